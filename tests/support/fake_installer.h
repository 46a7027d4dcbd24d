// Test support: a fake installer application in a scratch folder and the host's parameter block
// for it, with the host records a test asks for (the stamp record, and the text handles and the
// package table filled with a pattern).
#ifndef XCOD_FAKE_INSTALLER_H
#define XCOD_FAKE_INSTALLER_H

#include "XCodParamBlock.h"

#include <CarbonCore/MacMemory.h>

#include <string>

namespace testkit
{

class FakeInstaller
{
  public:
    // Writes <folder>/<app>.app/Contents/MacOS/<app> and points installerSpec at it (the
    // installer folder is four levels above the executable); the rest of the block is zero.
    explicit FakeInstaller(const std::string &folder, const std::string &app = "Ormel Installer");
    ~FakeInstaller(); // disposes the host records still set
    FakeInstaller(const FakeInstaller &) = delete;
    FakeInstaller &operator=(const FakeInstaller &) = delete;

    bool ready() const { return ready_; } // installerSpec was made
    XCodParamBlock *block() { return &block_; }
    const std::string &folder() const { return folder_; }         // as given
    const std::string &realFolder() const { return realFolder_; } // as the File Manager reports it

    // A cleared 128-byte stampRecord, made on first use, with the date at kXCodStampDateOffset.
    void SetStampDate(UInt32 stampDate);
    // packageTexts of tableSize bytes, easyInstallText and uninstallText of textSize bytes, all
    // filled with `pattern`; earlier ones are disposed of first.
    void MakeTextRecords(Size tableSize, UInt8 pattern, Size textSize);
    void DisposeTextRecords();

  private:
    std::string folder_;
    std::string realFolder_;
    bool ready_ = false;
    // Aligned as a host's allocation is, so that tests may read the 4-byte fields in place.
    alignas(4) XCodParamBlock block_;
};

} // namespace testkit

#endif
