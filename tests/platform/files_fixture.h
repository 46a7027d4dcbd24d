// Shared by the File Manager tests: an emulated startup volume in a scratch folder (XCOD_ROOT),
// UTF-16 names, and short ways to make references and read names back.
#ifndef XCOD_FILES_FIXTURE_H
#define XCOD_FILES_FIXTURE_H

#include <CoreServices/CoreServices.h>
#include <XcodDebug/XcodFail.h>
#include <XcodDebug/XcodSysCalls.h>

#include <gtest/gtest.h>
#include <testkit.h>

#include <cstring>
#include <string>
#include <vector>

namespace files_test
{

// UTF-8 text as UTF-16 code units.
inline std::vector<UniChar> Uni(const std::string &utf8)
{
    // The input must be complete, well-formed UTF-8, because the lead byte alone decides how many
    // bytes each step reads.
    std::vector<UniChar> out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = (unsigned char)utf8[i];
        UInt32 cp;
        int n;
        if (c < 0x80) {
            cp = c;
            n = 1;
        } else if ((c & 0xE0) == 0xC0) {
            // The lead byte gives its low bits and each following byte adds six more: C3 A9 starts
            // as 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9.
            cp = c & 0x1F;
            n = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            n = 3;
        } else {
            cp = c & 0x07;
            n = 4;
        }
        for (int k = 1; k < n; k++)
            cp = (cp << 6) | ((unsigned char)utf8[i + k] & 0x3F);
        i += (size_t)n;
        if (cp >= 0x10000) {
            // Code points past the 16-bit range become a surrogate pair. For U+1F600 the remainder
            // is 0xF600, whose top bits 0x3D give D83D and whose low ten bits 0x200 give DE00.
            cp -= 0x10000;
            out.push_back((UniChar)(0xD800 + (cp >> 10)));
            out.push_back((UniChar)(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back((UniChar)cp);
        }
    }
    return out;
}

// The reverse of Uni for names the File Manager hands back. The length field bounds the loop, so
// no terminator is expected.
inline std::string Utf8(const HFSUniStr255 &name)
{
    std::string out;
    for (UInt16 i = 0; i < name.length; i++) {
        UInt32 cp = name.unicode[i];
        // A high surrogate is joined with the unit after it, which is taken to be the low half:
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. A high surrogate in last place has
        // no partner and is written alone in three bytes.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < name.length) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (name.unicode[i + 1] - 0xDC00);
            // Steps over the low half, which would otherwise be encoded a second time.
            i++;
        }
        if (cp < 0x80) {
            out += (char)cp;
        } else if (cp < 0x800) {
            out += (char)(0xC0 | (cp >> 6));
            out += (char)(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += (char)(0xE0 | (cp >> 12));
            out += (char)(0x80 | ((cp >> 6) & 0x3F));
            out += (char)(0x80 | (cp & 0x3F));
        } else {
            out += (char)(0xF0 | (cp >> 18));
            out += (char)(0x80 | ((cp >> 12) & 0x3F));
            out += (char)(0x80 | ((cp >> 6) & 0x3F));
            out += (char)(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// A Pascal string (kept alive by the returned object).
struct Str {
    // One length byte and up to 255 characters, so the text passed in must not exceed 255 bytes.
    // Bytes after the text stay unset, and readers must go by the length.
    unsigned char bytes[256];
    explicit Str(const std::string &text)
    {
        bytes[0] = (unsigned char)text.size();
        memcpy(bytes + 1, text.data(), text.size());
    }
    // The pointer is good only while the object lives; a temporary Str lasts until the end of the
    // full expression that makes it.
    operator const unsigned char *() const { return bytes; }
    operator unsigned char *() { return bytes; }
};

// Names match byte for byte, case included. The lengths are compared first, and then only the
// counted bytes, since what follows them in the name buffer is not part of the name.
inline bool SameSpec(const FSSpec &a, const FSSpec &b)
{
    return a.vRefNum == b.vRefNum && a.parID == b.parID && a.name[0] == b.name[0] &&
           memcmp(a.name + 1, b.name + 1, a.name[0]) == 0;
}

inline std::string Pascal(const unsigned char *p)
{
    return std::string((const char *)p + 1, p[0]);
}

// A scratch startup volume: XCOD_ROOT points at a fresh folder holding /Library/Test.
class Volume : public ::testing::Test
{
  protected:
    // Members are initialised in the order they are declared, so scratch has to stay ahead of
    // root, whose initialiser reads its path.
    testkit::ScratchDir scratch;
    testkit::EnvSetting root{"XCOD_ROOT", scratch.path().c_str()};
    testkit::LiveCounts counts;

    void SetUp() override
    {
        // Drops injections left over from earlier tests, so that the totals checked in TearDown
        // concern this test alone.
        XcodFailClear();
        XcodSysFailClear();
        testkit::MakeDirs(Host("/Library/Test"));
    }
    void TearDown() override
    {
        // A test that arms a failure must also make the call that uses it up, or the count
        // returned here is not zero and the test fails.
        EXPECT_EQ(XcodFailClear(), 0) << "failure injections never used";
        EXPECT_EQ(XcodSysFailClear(), 0) << "injected failures left unused";
        EXPECT_EQ(counts.Describe(), "") << "live counts changed";
    }

    // Host path of a Mac path on the emulated volume.
    std::string Host(const std::string &mac) const { return scratch.path() + mac; }

    FSRef Ref(const std::string &mac)
    {
        FSRef ref;
        // The item must already exist, because a reference can only be made to something on the
        // volume.
        OSStatus err = FSPathMakeRef((const UInt8 *)mac.c_str(), &ref, nullptr);
        EXPECT_EQ(err, noErr) << mac;
        return ref;
    }

    std::string PathOf(const FSRef &ref)
    {
        UInt8 path[4096];
        OSStatus err = FSRefMakePath(&ref, path, sizeof path);
        // An error comes back as text, so a comparison with an expected path fails with the code
        // in view, for example "error -43" for a missing file.
        return err == noErr ? std::string((const char *)path) : "error " + std::to_string(err);
    }

    OSErr Child(const FSRef &folder, const std::string &name, FSRef *out)
    {
        std::vector<UniChar> u = Uni(name);
        // The result code is returned rather than checked here, which lets tests expect failures
        // as well as success.
        return FSMakeFSRefUnicode(&folder, u.size(), u.data(), kTextEncodingUnknown, out);
    }

    OSErr CreateFile(const FSRef &folder, const std::string &name, FSRef *out = nullptr)
    {
        std::vector<UniChar> u = Uni(name);
        return FSCreateFileUnicode(&folder, u.size(), u.data(), kFSCatInfoNone, nullptr, out,
                                   nullptr);
    }

    OSErr CreateFolder(const FSRef &folder, const std::string &name, FSRef *out = nullptr)
    {
        std::vector<UniChar> u = Uni(name);
        return FSCreateDirectoryUnicode(&folder, u.size(), u.data(), kFSCatInfoNone, nullptr, out,
                                        nullptr, nullptr);
    }

    OSErr SetLocked(const FSRef &ref, bool locked)
    {
        FSCatalogInfo info;
        // Only nodeFlags is filled in; the mask passed below limits the call to that field, so the
        // rest of info may stay unset.
        info.nodeFlags = locked ? kFSNodeLockedMask : 0;
        return FSSetCatalogInfo(&ref, kFSCatInfoNodeFlags, &info);
    }
};

} // namespace files_test

#endif
