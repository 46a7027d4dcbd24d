// Fuzz target: the bytes are the installer's English txt.plist, read through phrasebook's text
// copy into the host's text handles and package table. Nothing may crash, leak or stay alive.
#include "LocalizedTexts.h"

#include "fake_installer.h"
#include "fuzz_support.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static testkit::FakeInstaller installer(fuzz::Scratch() / "Installer", "Setup");
    static const std::string file = installer.folder() + "/English/InstallerTxt/txt.plist";
    if (!installer.ready())
        abort();
    testkit::WriteFile(file, std::string(reinterpret_cast<const char *>(data), size));

    testkit::LiveCounts before;
    XCodParamBlock *block = installer.block();
    block->message = kXCodRunMessage;
    block->subMessage = 0;
    block->languageCode = 0;
    // The smallest table the host gives, and text handles that must grow.
    installer.MakeTextRecords(kXCodPackageTableMinSize, 0xA5, 8);
    WriteLocalizedTexts(block);
    installer.DisposeTextRecords();
    fuzz::ExpectNothingLeft(before, "the text copy");
    return 0;
}
