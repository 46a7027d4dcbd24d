// The Script Manager's variables: the system script and region follow the machine's settings
// (XCOD_SYSTEM_ENCODING, XCOD_SYSTEM_REGION), with the script, language and region codes of the
// five system encodings.
#ifndef XCOD_SCRIPT_H
#define XCOD_SCRIPT_H

#include <CarbonCore/MacTypes.h>

XCOD_EXTERN_C_BEGIN

// Selectors of GetScriptManagerVariable.
enum {
    smVersion = 0,
    smSysScript = 18,
    smKeyScript = 22,
    smRegionCode = 40,
};

// Script codes.
enum {
    smRoman = 0,
    smJapanese = 1,
    smTradChinese = 2,
    smKorean = 3,
    smSimpChinese = 25,
};

// Language codes.
enum {
    langEnglish = 0,
    langJapanese = 11,
    langTradChinese = 19,
    langKorean = 23,
    langSimpChinese = 33,
};

// Region codes.
enum {
    verUS = 0,
    verJapan = 14,
    verKorea = 51,
    verChina = 52,
    verTaiwan = 53,
};

// The variable's value; 0 for a selector the layer does not keep.
XCOD_API long GetScriptManagerVariable(short selector);

XCOD_EXTERN_C_END

#endif
