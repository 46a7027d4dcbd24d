// The machine's settings: every environment variable the layer reads, each one row of the table in
// Settings.cpp (its name, meaning and default), read only there. While a platform call runs on a
// thread, each setting keeps for the whole call the value it had when the outermost one began (the
// layer's own, XCOD_..., are read then; TMPDIR and TZ at the call's first ask), so that everything
// the call does under it sees the same values; outside any call they are read afresh, so a change
// between calls is seen. Not for the system's code, which asks through XcodPosix.h.
#ifndef XCOD_SETTINGS_H
#define XCOD_SETTINGS_H

namespace xp
{

// One per row of the table, in its order.
enum SettingName {
    kSettingRoot,
    kSettingSystemVersion,
    kSettingSystemEncoding,
    kSettingSystemRegion,
    kSettingLogin,
    kSettingLaunchctl,
    kSettingServedVolumes,
    kSettingMountTable,
    kSettingGroupFile,
    kSettingCaseSensitive,
    kSettingDoubleFiles,
    kSettingTrace,
    kSettingUserScript,
    kSettingProcessList,
    kSettingTemporaryFolder,
    kSettingTimeZone,
    kSettingCount
};

// The setting's value as getenv gives it: null when unset, "" when set empty.
const char *Setting(SettingName name);

// A platform call in progress on this thread: the outermost one takes the settings' snapshot and
// releases it when it ends.
class SettingsScope
{
  public:
    SettingsScope();
    ~SettingsScope();
    SettingsScope(const SettingsScope &) = delete;
    SettingsScope &operator=(const SettingsScope &) = delete;

    // True for the thread's outermost call.
    bool Outermost() const { return outermost_; }

  private:
    bool outermost_;
};

} // namespace xp

#endif
