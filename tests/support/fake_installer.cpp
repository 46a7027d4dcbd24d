// Test support: the fake installer application and its parameter block.
#include "fake_installer.h"

#include "testkit.h"

#include <CarbonCore/Files.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace testkit
{

namespace
{

// A failed allocation is recorded as a test failure that does not stop the test, and null is given
// back for the caller to store. The handle belongs to whoever stores it.
Handle Filled(Size size, UInt8 pattern)
{
    Handle h = NewHandle(size);
    EXPECT_NE(h, nullptr) << size << " bytes";
    if (h != nullptr)
        memset(*h, pattern, (size_t)size);
    return h;
}

} // namespace

FakeInstaller::FakeInstaller(const std::string &folder, const std::string &app) : folder_(folder)
{
    const std::string executable = folder + "/" + app + ".app/Contents/MacOS/" + app;
    // Zeroed before anything else, since a handle field that is not null is later taken for a
    // record to dispose of.
    memset(&block_, 0, sizeof block_);
    // The file has to exist before the next steps: neither the canonical path nor the FSRef can be
    // made for a missing one.
    WriteFile(executable, "#!/bin/sh\n");
    std::error_code error;
    realFolder_ = std::filesystem::canonical(folder_, error).string();
    EXPECT_FALSE(error) << folder_;
    FSRef ref;
    OSStatus err = FSPathMakeRef((const UInt8 *)executable.c_str(), &ref, nullptr);
    EXPECT_EQ(err, noErr) << executable;
    if (err == noErr) {
        err = FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, nullptr, &block_.installerSpec,
                               nullptr);
        EXPECT_EQ(err, noErr) << executable;
    }
    ready_ = err == noErr && !error;
}

// The block is packed: its handles are read and written as fields, never through pointers.
FakeInstaller::~FakeInstaller()
{
    DisposeTextRecords();
    Handle stamp = block_.stampRecord;
    if (stamp != nullptr)
        DisposeHandle(stamp);
    block_.stampRecord = nullptr;
}

void FakeInstaller::SetStampDate(UInt32 stampDate)
{
    if (block_.stampRecord == nullptr)
        block_.stampRecord = NewHandleClear(128);
    Handle stamp = block_.stampRecord;
    ASSERT_NE(stamp, nullptr);
    // Copied as bytes, in the machine's own byte order, so the offset needs no particular
    // alignment.
    memcpy(*stamp + kXCodStampDateOffset, &stampDate, sizeof stampDate);
}

void FakeInstaller::MakeTextRecords(Size tableSize, UInt8 pattern, Size textSize)
{
    DisposeTextRecords();
    block_.packageTexts = Filled(tableSize, pattern);
    block_.easyInstallText = Filled(textSize, pattern);
    block_.uninstallText = Filled(textSize, pattern);
}

void FakeInstaller::DisposeTextRecords()
{
    Handle handles[] = {block_.packageTexts, block_.easyInstallText, block_.uninstallText};
    for (Handle h : handles)
        if (h != nullptr)
            DisposeHandle(h);
    // Cleared so that a second call, such as the destructor's after a test's own, finds nothing to
    // dispose of twice.
    block_.packageTexts = block_.easyInstallText = block_.uninstallText = nullptr;
}

} // namespace testkit
