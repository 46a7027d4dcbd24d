// The headless user: what XCOD_UI_SCRIPT says the user does at each alert or sheet, in turn, for
// the whole process ("ok", "cancel" or a four-character command ID, separated by commas). A script
// that changes starts again from its first entry.
#include "HIToolboxInternal.h"

#include <posix/Settings.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unistd.h>

namespace xcod::hitoolbox
{

namespace
{

std::mutex gLock;
std::string gScript;
size_t gNext = 0; // offset of the next entry in gScript

std::string Trimmed(const std::string &text)
{
    size_t a = text.find_first_not_of(" \t");
    if (a == std::string::npos)
        return std::string();
    size_t b = text.find_last_not_of(" \t");
    return text.substr(a, b - a + 1);
}

} // namespace

UserStep NextUserStep()
{
    const char *setting = xp::Setting(xp::kSettingUserScript);
    if (setting == nullptr || *setting == '\0')
        return {UserStep::pressDefault, 0};
    std::lock_guard<std::mutex> guard(gLock);
    if (gScript != setting) {
        gScript = setting;
        gNext = 0;
    }
    while (gNext <= gScript.size()) {
        size_t comma = gScript.find(',', gNext);
        if (comma == std::string::npos)
            comma = gScript.size();
        std::string entry = gScript.substr(gNext, comma - gNext);
        gNext = comma + 1;
        if (entry.size() == 4) {
            UInt32 code = 0;
            for (unsigned char c : entry)
                code = code << 8 | c;
            return {code == kHICommandOK ? UserStep::ok : UserStep::other, code};
        }
        std::string word = Trimmed(entry);
        if (word == "ok")
            return {UserStep::ok, kHICommandOK};
        if (word == "cancel")
            return {UserStep::cancel, kHICommandCancel};
        if (!word.empty() || comma < gScript.size())
            fprintf(stderr,
                    "XCOD_UI_SCRIPT: \"%s\" is not ok, cancel or a four-character command; "
                    "skipped\n",
                    entry.c_str());
    }
    return {UserStep::none, 0};
}

void WaitForever()
{
    fprintf(stderr, "[modal loop] waiting for the user\n");
    fflush(stderr);
    for (;;)
        pause();
}

} // namespace xcod::hitoolbox
