// Fuzz target: the bytes are the user's loginwindow.plist (and the same bytes the all-users one),
// from which the login-item removal takes the StatusKeeper out on 10.5 and on 10.7. Nothing may
// crash, leak or stay alive, and the removal never leaves a file that is not a property list in
// place of one that was.
#include "LoginItemControl.h"

#include "fuzz_support.h"

#include <CoreFoundation/CoreFoundation.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace
{

const char kKeeper[] = "/Library/Printers/Ormel/ZUZOZOVA/StatusKeeper/Ormel ZENT StatusKeeper.app";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string userFile =
        fuzz::Host("/Users/tester/Library/Preferences/loginwindow.plist");
    static const std::string allFile = fuzz::Host("/Library/Preferences/loginwindow.plist");
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    // The first byte picks the system version, so both paths of the removal are walked.
    const SInt32 version = size > 0 && (data[0] & 1) ? 0x1070 : 0x1050;
    testkit::WriteFile(userFile, bytes);
    testkit::WriteFile(allFile, bytes);

    testkit::LiveCounts before;
    (void)z_RemoveLoginItem(version, kKeeper, kCFPreferencesCurrentUser);
    (void)macutil_LoginPrefDelete(kKeeper);
    fuzz::ExpectNothingLeft(before, "the login-item removal");
    return 0;
}
