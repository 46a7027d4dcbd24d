// The Script Manager's system script and region, and text encodings made of script information:
// the five system encodings with their script, language and region codes.
#include <CarbonCore/Script.h>
#include <CarbonCore/TextCommon.h>
#include <posix/XcodPosix.h>

#include <cstring>

namespace
{

// Answers script and region queries from one constant table of five encodings, and packs base,
// variant and format into a single text encoding value. A row is chosen by the configured
// encoding's name for the system variables, or by script, language and region codes when script
// information is turned into an encoding. Nothing here changes after start-up, so the calls need
// no order among themselves.
struct SystemScript {
    const char *setting; // XCOD_SYSTEM_ENCODING's name
    ScriptCode script;
    LangCode language;
    RegionCode region;
    TextEncodingBase base;
};

// The first row doubles as the fallback of SystemEntry. No code repeats within a column, so a
// script, language or region code picks at most one row.
const SystemScript kScripts[] = {
    {"macroman", smRoman, langEnglish, verUS, kTextEncodingMacRoman},
    {"macjapanese", smJapanese, langJapanese, verJapan, kTextEncodingMacJapanese},
    {"macchinesetrad", smTradChinese, langTradChinese, verTaiwan, kTextEncodingMacChineseTrad},
    {"mackorean", smKorean, langKorean, verKorea, kTextEncodingMacKorean},
    {"macchinesesimp", smSimpChinese, langSimpChinese, verChina, kTextEncodingMacChineseSimp},
};

const SystemScript &SystemEntry()
{
    const char *name = XPSystemEncodingName();
    for (const SystemScript &entry : kScripts) {
        if (strcmp(entry.setting, name) == 0)
            return entry;
    }
    // A name that matches no row gives MacRoman, so callers need no failure path.
    return kScripts[0];
}

// The entry whose code `field` of the entries equals `value`; null when none.
template <typename T> const SystemScript *Find(T SystemScript::*field, SInt16 value)
{
    for (const SystemScript &entry : kScripts) {
        if (entry.*field == value)
            return &entry;
    }
    return nullptr;
}

} // namespace

extern "C" {

long GetScriptManagerVariable(short selector)
{
    switch (selector) {
    case smSysScript:
    case smKeyScript:
        return SystemEntry().script;
    case smRegionCode: {
        SInt16 region;
        // A region that XPSystemRegion supplies wins over the one tied to the encoding; without
        // it, macjapanese for instance gives verJapan, 14.
        if (XPSystemRegion(&region) == 0)
            return region;
        return SystemEntry().region;
    }
    default:
        return 0;
    }
}

TextEncoding CreateTextEncoding(TextEncodingBase encodingBase, TextEncodingVariant encodingVariant,
                                TextEncodingFormat encodingFormat)
{
    // Bits 0 to 15 hold the base, 16 to 21 the variant and 26 to 31 the format; larger values are
    // cut by the masks. Variant 1 with format 2 adds 0x08010000 to the base.
    return (encodingBase & 0xFFFF) | ((encodingVariant & 0x3F) << 16) |
           ((encodingFormat & 0x3F) << 26);
}

TextEncodingBase GetTextEncodingBase(TextEncoding encoding)
{
    return encoding & 0xFFFF;
}

TextEncodingVariant GetTextEncodingVariant(TextEncoding encoding)
{
    return (encoding >> 16) & 0x3F;
}

TextEncodingFormat GetTextEncodingFormat(TextEncoding encoding)
{
    return (encoding >> 26) & 0x3F;
}

OSStatus UpgradeScriptInfoToTextEncoding(ScriptCode iTextScriptID, LangCode iTextLanguageID,
                                         RegionCode iRegionID, ConstStr255Param iTextFontname,
                                         TextEncoding *oEncoding)
{
    (void)iTextFontname;
    if (oEncoding == nullptr)
        return paramErr;
    // Each code given must name a known entry, and all of them the same one.
    const SystemScript *chosen = nullptr;
    const struct {
        SInt16 value;
        const SystemScript *entry;
    } given[] = {
        {iTextScriptID, Find(&SystemScript::script, iTextScriptID)},
        {iTextLanguageID, Find(&SystemScript::language, iTextLanguageID)},
        {iRegionID, Find(&SystemScript::region, iRegionID)},
    };
    // Rows are compared by address: smJapanese alone picks the macjapanese row, while smJapanese
    // with langKorean finds two different rows and is refused.
    for (const auto &code : given) {
        if (code.value == kTextScriptDontCare)
            continue;
        if (code.entry == nullptr || (chosen != nullptr && chosen != code.entry))
            return paramErr;
        chosen = code.entry;
    }
    // With all three codes left as don't-care there is nothing to choose by, and oEncoding stays
    // untouched.
    if (chosen == nullptr)
        return paramErr;
    *oEncoding =
        CreateTextEncoding(chosen->base, kTextEncodingDefaultVariant, kTextEncodingDefaultFormat);
    return noErr;
}

} // extern "C"
