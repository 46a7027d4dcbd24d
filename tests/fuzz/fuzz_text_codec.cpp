// Fuzz target: the bytes go through the Unicode Converter both ways in one of the layer's
// encodings (the first byte picks the encoding and the flags): as text to decode, and as UTF-16
// to encode with a small output buffer. Nothing may crash or stay alive, a converter never
// writes past its buffer, and an exact conversion reads back as the same text once composed.
#include "fuzz_support.h"

#include <CarbonCore/TextNormalize.h>
#include <CoreServices/CoreServices.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

const TextEncodingBase kBases[] = {kTextEncodingMacRoman,       kTextEncodingMacJapanese,
                                   kTextEncodingMacChineseTrad, kTextEncodingMacKorean,
                                   kTextEncodingMacChineseSimp, kTextEncodingWindowsLatin1};

void Fail(const char *what)
{
    fprintf(stderr, "text codec: %s\n", what);
    abort();
}

std::u32string Composed(const UniChar *chars, size_t length)
{
    std::u32string cps;
    if (!xtext::CodePoints(chars, length, cps))
        Fail("an exact conversion took an unpaired surrogate");
    return xtext::Normalize(cps, xtext::kCompose);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    TextEncodingBase base = kBases[data[0] % 6];
    OptionBits flags = (data[0] & 0x10) ? kUnicodeLooseMappingsMask : 0;
    ByteCount room = (ByteCount)(data[0] >> 5) * 16 + 1;
    data++;
    size--;
    testkit::LiveCounts before;

    TextToUnicodeInfo toUnicode = nullptr;
    UnicodeToTextInfo toText = nullptr;
    if (CreateTextToUnicodeInfoByEncoding(base, &toUnicode) != noErr ||
        CreateUnicodeToTextInfoByEncoding(base, &toText) != noErr)
        Fail("no converter for a known encoding");

    // Decoding into a buffer of `room` bytes, marked past its end.
    std::vector<UniChar> unicode(room / 2 + 8, 0xFEFE);
    ByteCount read = 0, written = 0;
    ConvertFromTextToUnicode(toUnicode, size, data, 0, 0, nullptr, nullptr, nullptr, room, &read,
                             &written, unicode.data());
    if (read > size || written > room || unicode[room / 2 + 1] != 0xFEFE)
        Fail("decoding went past its input or output");

    // Encoding the bytes as UTF-16.
    std::vector<UniChar> text(size / 2);
    for (size_t i = 0; i < text.size(); i++)
        text[i] = (UniChar)(data[2 * i] | (data[2 * i + 1] << 8));
    std::vector<char> bytes(room + 8, '\x5A');
    OSStatus err = ConvertFromUnicodeToText(toText, text.size() * 2, text.data(), flags, 0, nullptr,
                                            nullptr, nullptr, room, &read, &written, bytes.data());
    if (read > text.size() * 2 || read % 2 != 0 || written > room || bytes[room] != '\x5A')
        Fail("encoding went past its input or output");
    if (err == noErr && flags == 0) {
        std::vector<UniChar> back(written * 5 + 1); // a code may stand for five units
        ByteCount backRead = 0, backWritten = 0;
        if (ConvertFromTextToUnicode(toUnicode, written, bytes.data(), 0, 0, nullptr, nullptr,
                                     nullptr, back.size() * 2, &backRead, &backWritten,
                                     back.data()) != noErr ||
            Composed(back.data(), backWritten / 2) != Composed(text.data(), text.size()))
            Fail("an exact conversion does not read back as its text");
    }

    DisposeTextToUnicodeInfo(&toUnicode);
    DisposeUnicodeToTextInfo(&toText);
    fuzz::ExpectNothingLeft(before, "the text codec");
    return 0;
}
