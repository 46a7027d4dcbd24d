// The Mac's name rules on the emulated volumes: a name is found, and taken, whatever its case and
// its composition (NFC or NFD); a new case of an item's own name is a rename; XCOD_CASE_SENSITIVE
// asks for a case-sensitive volume, where only the composition does not count; the HFS Plus table
// decides what is one name; names that are not UTF-8 keep their bytes.
#include "files_fixture.h"

#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using namespace files_test;

class Names : public Volume
{
  protected:
    OSErr Rename(const FSRef &ref, const std::string &name, FSRef *out = nullptr)
    {
        std::vector<UniChar> u = Uni(name);
        return FSRenameUnicode(&ref, u.size(), u.data(), kTextEncodingUnknown, out);
    }
};

const std::string kComposed = "caf\xC3\xA9";    // café, é as one code point
const std::string kDecomposed = "cafe\xCC\x81"; // café, e and a combining acute

TEST_F(Names, OneNameWhateverItsCaseAndComposition)
{
    FSRef test = Ref("/Library/Test"), foo, cafe;
    ASSERT_EQ(CreateFile(test, "foo", &foo), noErr);
    ASSERT_EQ(CreateFolder(test, kComposed, &cafe), noErr);
    struct Row {
        std::string name, finds;
        OSErr create;
    } rows[] = {
        {"FOO", "/Library/Test/foo", dupFNErr},
        {"Foo", "/Library/Test/foo", dupFNErr},
        {"foo", "/Library/Test/foo", dupFNErr},
        {kDecomposed, "/Library/Test/" + kComposed, dupFNErr},
        {"CAF\xC3\x89", "/Library/Test/" + kComposed, dupFNErr}, // CAFÉ
        {"fooo", "", noErr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        FSRef found;
        OSErr err = Child(test, row.name, &found);
        EXPECT_EQ(err, row.finds.empty() ? (OSErr)fnfErr : (OSErr)noErr);
        if (err == noErr) {
            EXPECT_EQ(PathOf(found), row.finds);
        }
        EXPECT_EQ(CreateFile(test, row.name), row.create);
        EXPECT_EQ(CreateFolder(test, row.name), dupFNErr) << "taken now in every case";
    }
    // An FSSpec of another case leads to the file too.
    FSSpec spec;
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&test, kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr), noErr);
    ASSERT_EQ(FSMakeFSSpec(0, (SInt32)info.nodeID, Str("FOO"), &spec), noErr);
    FSRef bySpec;
    ASSERT_EQ(FSpMakeFSRef(&spec, &bySpec), noErr);
    EXPECT_EQ(FSCompareFSRefs(&bySpec, &foo), noErr);

    // A new case of its own name is a rename; another item's name is taken.
    FSRef renamed;
    ASSERT_EQ(Rename(foo, "FOO", &renamed), noErr);
    EXPECT_EQ(PathOf(renamed), "/Library/Test/FOO");
    FSRef bar;
    ASSERT_EQ(CreateFile(test, "bar", &bar), noErr);
    EXPECT_EQ(Rename(bar, "foo"), dupFNErr);
    EXPECT_EQ(Rename(bar, kDecomposed), dupFNErr);
    // Moving beside another spelling of the name is refused.
    FSRef sub, other;
    ASSERT_EQ(CreateFolder(test, "sub", &sub), noErr);
    ASSERT_EQ(CreateFile(sub, "BAR", &other), noErr);
    EXPECT_EQ(FSMoveObject(&bar, &sub, nullptr), dupFNErr);
    // Once deleted, the name is free again.
    ASSERT_EQ(FSDeleteObject(&other), noErr);
    EXPECT_EQ(FSMoveObject(&bar, &sub, nullptr), noErr);
    EXPECT_EQ(CreateFile(sub, "Bar"), dupFNErr);
}

TEST_F(Names, ACaseSensitiveVolumeOnRequest)
{
    testkit::EnvSetting sensitive("XCOD_CASE_SENSITIVE", "1");
    FSRef test = Ref("/Library/Test"), found;
    ASSERT_EQ(CreateFile(test, "foo"), noErr);
    EXPECT_EQ(Child(test, "FOO", &found), fnfErr);
    EXPECT_EQ(CreateFile(test, "FOO"), noErr);
    ASSERT_EQ(CreateFile(test, kComposed), noErr);
    EXPECT_EQ(CreateFile(test, kDecomposed), dupFNErr) << "the composition still does not count";
    ASSERT_EQ(Child(test, kDecomposed, &found), noErr);
    EXPECT_EQ(PathOf(found), "/Library/Test/" + kComposed);
    GetVolParmsInfoBuffer parms;
    HParamBlockRec pb;
    memset(&pb, 0, sizeof pb);
    pb.ioParam.ioBuffer = (Ptr)&parms;
    pb.ioParam.ioReqCount = sizeof parms;
    ASSERT_EQ(PBHGetVolParmsSync(&pb), noErr);
    EXPECT_NE(parms.vMExtendedAttributes & (1 << bIsCaseSensitive), 0);
    testkit::EnvSetting insensitive("XCOD_CASE_SENSITIVE", nullptr);
    ASSERT_EQ(PBHGetVolParmsSync(&pb), noErr);
    EXPECT_EQ(parms.vMExtendedAttributes & (1 << bIsCaseSensitive), 0);
    EXPECT_NE(parms.vMExtendedAttributes & (1 << bIsCasePreserving), 0);
}

TEST_F(Names, PathsFindEachComponentByTheRules)
{
    testkit::MakeDirs(Host("/Library/Printers/" + kComposed));
    testkit::WriteFile(Host("/Library/Printers/" + kComposed + "/x"), "x");
    testkit::WriteFile(Host("/Library/Printers/Exact"), "1");
    testkit::WriteFile(Host("/Library/Printers/EXACT"), "2");
    ASSERT_EQ(symlink("../PRINTERS", Host("/Library/Test/link").c_str()), 0);
    const std::string x = "/Library/Printers/" + kComposed + "/x";
    struct Row {
        std::string path;
        bool caseSensitive;
        std::string finds; // empty: fnfErr
    } rows[] = {
        {x, false, x},
        {"/Library/PRINTERS/" + kComposed + "/x", false, x},
        {"/Library/printers/CAF\xC3\x89/X", false, x},
        {"/Library/Printers/" + kDecomposed + "/x", false, x},
        {"/Library/PRINTERS/" + kDecomposed + "/X", false, x},
        {"/Library/Test/link/" + kDecomposed + "/x", false, x},
        {"/Library/printers/", false, "/Library/Printers"},
        // An exact name comes first, whatever other spellings the folder holds.
        {"/Library/Printers/EXACT", false, "/Library/Printers/EXACT"},
        {"/Library/Printers/Exact", false, "/Library/Printers/Exact"},
        {"/Library/PRINTERS/nothing", false, ""},
        {"/Library/Printers/" + kDecomposed + "/x/y", false, ""},
        {"/Library/Nothing/x", false, ""},
        // Case-sensitive: only the composition does not count.
        {"/Library/Printers/" + kDecomposed + "/x", true, x},
        {"/Library/PRINTERS/" + kComposed + "/x", true, ""},
        {"/Library/Printers/" + kComposed + "/X", true, ""},
        {"/Library/Test/link/" + kComposed + "/x", true, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.path + (row.caseSensitive ? " (case-sensitive)" : ""));
        testkit::EnvSetting sensitive("XCOD_CASE_SENSITIVE", row.caseSensitive ? "1" : nullptr);
        FSRef ref;
        OSStatus err = FSPathMakeRef((const UInt8 *)row.path.c_str(), &ref, nullptr);
        if (row.finds.empty()) {
            EXPECT_NE(err, noErr);
            continue;
        }
        ASSERT_EQ(err, noErr);
        EXPECT_EQ(PathOf(ref), row.finds);
    }
    // A missing component is fnfErr, and a file taken for a folder dirNFErr, as for exact names.
    FSRef ref;
    EXPECT_EQ(FSPathMakeRef((const UInt8 *)"/Library/PRINTERS/nothing", &ref, nullptr), fnfErr);
    EXPECT_EQ(FSPathMakeRef((const UInt8 *)"/Library/nothing/x", &ref, nullptr), fnfErr);
    EXPECT_EQ(FSPathMakeRefWithOptions((const UInt8 *)"/Library/printers/exact", 0, &ref, nullptr),
              noErr);
}

TEST_F(Names, NamesChangedByOthersAreSeen)
{
    FSRef test = Ref("/Library/Test"), found;
    ASSERT_EQ(CreateFile(test, "one"), noErr);
    EXPECT_EQ(Child(test, "ONE", &found), noErr);
    // Another process renames and adds files: the folder's index follows.
    ASSERT_EQ(rename(Host("/Library/Test/one").c_str(), Host("/Library/Test/Two").c_str()), 0);
    testkit::WriteFile(Host("/Library/Test/Three"), "3");
    EXPECT_EQ(Child(test, "ONE", &found), fnfErr);
    ASSERT_EQ(Child(test, "two", &found), noErr);
    EXPECT_EQ(PathOf(found), "/Library/Test/Two");
    EXPECT_EQ(CreateFile(test, "three"), dupFNErr);
}

// The HFS Plus rules on the volume: a Kelvin sign and K are two names, a zero-width joiner is
// ignored; a case-sensitive volume ignores nothing and merges no compatibility form either.
TEST_F(Names, TheHfsPlusTableDecidesWhatIsOneName)
{
    const std::string kelvin = "\xE2\x84\xAA", joined = "a\xE2\x80\x8D"
                                                        "b";
    for (const char *sensitive : {(const char *)nullptr, "1"}) {
        SCOPED_TRACE(sensitive == nullptr ? "case-insensitive" : "case-sensitive");
        testkit::EnvSetting setting("XCOD_CASE_SENSITIVE", sensitive);
        const std::string dir = std::string("/Library/Test/") + (sensitive ? "s" : "i");
        testkit::MakeDirs(Host(dir));
        FSRef test = Ref(dir), found;
        ASSERT_EQ(CreateFile(test, "K"), noErr);
        EXPECT_EQ(CreateFile(test, kelvin), noErr);
        EXPECT_EQ(CreateFile(test, "k"), sensitive ? (OSErr)noErr : (OSErr)dupFNErr);
        ASSERT_EQ(CreateFile(test, "ab"), noErr);
        EXPECT_EQ(CreateFile(test, joined), sensitive ? (OSErr)noErr : (OSErr)dupFNErr);
        if (!sensitive) {
            ASSERT_EQ(Child(test, joined, &found), noErr);
            EXPECT_EQ(PathOf(found), dir + "/ab");
        }
    }
}

// Names that are not UTF-8 keep their bytes through the catalog: each byte outside valid UTF-8
// shows as U+DC80-U+DCFF, and such a name given to a call means those bytes.
TEST_F(Names, NamesThatAreNotUtf8KeepTheirBytes)
{
    const std::string ff = "a\xFF", fe = "a\xFE", replacement = "a\xEF\xBF\xBD";
    testkit::WriteFile(Host("/Library/Test/" + ff), "ff");
    testkit::WriteFile(Host("/Library/Test/" + fe), "fe");
    testkit::WriteFile(Host("/Library/Test/" + replacement), "replacement");
    FSRef test = Ref("/Library/Test");
    FSIterator it;
    ASSERT_EQ(FSOpenIterator(&test, kFSIterateFlat, &it), noErr);
    ItemCount n = 0;
    FSRef refs[8];
    HFSUniStr255 names[8];
    EXPECT_EQ(
        FSGetCatalogInfoBulk(it, 8, &n, nullptr, kFSCatInfoNone, nullptr, refs, nullptr, names),
        errFSNoMoreItems);
    EXPECT_EQ(FSCloseIterator(it), noErr);
    ASSERT_EQ(n, 3u);
    std::set<std::u16string> listed;
    for (ItemCount i = 0; i < n; i++) {
        std::u16string name(names[i].unicode, names[i].unicode + names[i].length);
        listed.insert(name);
        // The name leads back to the item it was listed for.
        FSRef again;
        ASSERT_EQ(FSMakeFSRefUnicode(&test, names[i].length, names[i].unicode, kTextEncodingUnknown,
                                     &again),
                  noErr);
        EXPECT_EQ(FSCompareFSRefs(&again, &refs[i]), noErr);
        // So does its FSSpec, whose name is shortened (no system encoding holds the bytes).
        FSSpec spec;
        ASSERT_EQ(FSGetCatalogInfo(&refs[i], kFSCatInfoNone, nullptr, nullptr, &spec, nullptr),
                  noErr);
        ASSERT_EQ(FSpMakeFSRef(&spec, &again), noErr);
        EXPECT_EQ(FSCompareFSRefs(&again, &refs[i]), noErr);
    }
    EXPECT_EQ(listed, (std::set<std::u16string>{u"a\xDCFF", u"a\xDCFE", u"a\xFFFD"}));

    // Made and renamed with such names: the bytes they stand for.
    const UniChar fd[] = {'a', 0xDCFD}, bff[] = {'b', 0xDCFF};
    FSRef made, renamed;
    ASSERT_EQ(FSCreateFileUnicode(&test, 2, fd, kFSCatInfoNone, nullptr, &made, nullptr), noErr);
    EXPECT_TRUE(testkit::Exists(Host("/Library/Test/a\xFD")));
    EXPECT_EQ(FSCreateFileUnicode(&test, 2, fd, kFSCatInfoNone, nullptr, nullptr, nullptr),
              dupFNErr);
    ASSERT_EQ(FSRenameUnicode(&made, 2, bff, kTextEncodingUnknown, &renamed), noErr);
    EXPECT_TRUE(testkit::Exists(Host("/Library/Test/b\xFF")));
    EXPECT_EQ(testkit::ReadFile(Host("/Library/Test/" + ff)), "ff");
    HFSUniStr255 name;
    ASSERT_EQ(FSGetCatalogInfo(&renamed, kFSCatInfoNone, nullptr, &name, nullptr, nullptr), noErr);
    EXPECT_EQ(std::u16string(name.unicode, name.unicode + name.length), u"b\xDCFF");
    // A surrogate that stands for no byte, or escaped bytes that spell UTF-8 ("é"), are refused.
    const UniChar high[] = {'a', 0xD800}, low[] = {'a', 0xDC41}, spelled[] = {0xDCC3, 0xDCA9};
    for (const UniChar *refused : {high, low, spelled})
        EXPECT_EQ(FSCreateFileUnicode(&test, 2, refused, kFSCatInfoNone, nullptr, nullptr, nullptr),
                  bdNamErr);
    EXPECT_EQ(FSDeleteObject(&renamed), noErr);
    EXPECT_FALSE(testkit::Exists(Host("/Library/Test/b\xFF")));
}

// A drop box (a folder the user may write and search, not read), as that user: a name is found by
// its exact spelling and by its usual other spellings without a listing. Each status call the
// create makes fails in turn: the create answers an error and makes nothing, or does what it
// would without the failure; never a second spelling of the name the box holds.
TEST_F(Names, ADropBoxIsSearchedForTheUsualSpellingsWithoutAListing)
{
    if (!testkit::CanDropPrivileges())
        GTEST_SKIP() << "needs root to drop to another user";
    ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
    testkit::WriteFile(Host("/Library/Test/box/Taken"), "theirs");
    ASSERT_EQ(chmod(Host("/Library/Test/box").c_str(), 0733), 0);
    std::string got = testkit::AsUser([this]() {
        std::string out;
        FSRef box = Ref("/Library/Test/box"), found;
        out += "find " + std::to_string(Child(box, "TAKEN", &found));
        out += " " + PathOf(found);
        out += " taken " + std::to_string(CreateFile(box, "taken"));
        for (const char *name : {"taken", "fresh"}) {
            const bool clash = std::string(name) == "taken";
            for (int n = 1;; n++) {
                unsigned long before = XcodSysCallCount("statx");
                XcodSysFailNth("statx", n, EIO);
                OSErr err = CreateFile(box, name);
                bool failed = XcodSysCallCount("statx") - before >= (unsigned long)n;
                XcodSysFailClear();
                struct stat st;
                bool made = lstat(Host(std::string("/Library/Test/box/") + name).c_str(), &st) == 0;
                const OSErr unfailed = clash ? (OSErr)dupFNErr : (OSErr)noErr;
                if ((clash && made) || (err == noErr) != made || (!failed && err != unfailed))
                    out += std::string(" ") + name + "#" + std::to_string(n) + "=" +
                           std::to_string(err) + (made ? " made" : "");
                if (made)
                    unlink(Host(std::string("/Library/Test/box/") + name).c_str());
                if (!failed)
                    break;
            }
        }
        return out;
    });
    EXPECT_EQ(got, "find 0 /Library/Test/box/Taken taken -48");
    EXPECT_EQ(testkit::ReadFile(Host("/Library/Test/box/Taken")), "theirs");
}

// A folder that cannot be read for the other spellings of a name refuses the rename or the move
// with the error rather than letting it make a second spelling of a name: each Linux open the call
// makes is failed in turn (a fresh folder each time, listed by no one yet), until the call makes
// fewer opens than the one to fail, and is then refused as the same name.
TEST_F(Names, AFolderThatCannotBeReadForOtherSpellingsMakesNoSecondSpelling)
{
    for (const char *call : {"rename", "move"}) {
        SCOPED_TRACE(call);
        const bool rename = std::string(call) == "rename";
        unsigned long n = 1;
        for (;; n++) {
            SCOPED_TRACE(n);
            const std::string dir = "/Library/Test/" + std::string(call) + std::to_string(n);
            testkit::WriteFile(Host(dir + "/in/Foo"), "keep");
            testkit::WriteFile(Host(dir + (rename ? "/in/bar" : "/foo")), "other");
            FSRef item = Ref(dir + (rename ? "/in/bar" : "/foo")), into = Ref(dir + "/in");
            unsigned long before = XcodSysCallCount("openat");
            ASSERT_EQ(XcodSysFailNth("openat", (int)n, EIO), 0);
            OSErr err = rename ? Rename(item, "FOO") : FSMoveObject(&item, &into, nullptr);
            bool failed = XcodSysCallCount("openat") - before >= n;
            EXPECT_EQ(testkit::ReadFile(Host(dir + "/in/Foo")), "keep");
            EXPECT_FALSE(testkit::Exists(Host(dir + "/in/FOO")));
            EXPECT_FALSE(testkit::Exists(Host(dir + "/in/foo")));
            if (!failed) {
                EXPECT_EQ(XcodSysFailClear(), 1);
                EXPECT_EQ(err, dupFNErr);
                break;
            }
            EXPECT_NE(err, noErr);
        }
        EXPECT_GT(n, 1u) << "the call opened nothing";
    }
}

} // namespace
