// Shared by the install engine's tests: a fixture on the emulated volume with a stamp date in a
// fixed zone, items owned by someone else to start from, and what an item's mark looks like
// (dates, owner, group and mode as the layer and the host report them).
#ifndef XCOD_TEST_INSTALL_SUPPORT_H
#define XCOD_TEST_INSTALL_SUPPORT_H

#include "test_uninstall_support.h"

#include "ZI_FileUtils.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

namespace install_test
{

using namespace uninstall_test;

constexpr UInt32 kStampLocal = 3600000000u; // 2018-01-29 in 1904 seconds, local wall time
constexpr uid_t kNobody = 65534;
constexpr UInt32 kUnixTo1904 = 2082844800u; // seconds from 1904 to 1970
constexpr gid_t kAdminGid = 4321;           // the "admin" group of the tests' group file

struct Dates {
    UInt32 create = 0, modify = 0, access = 0;
    bool operator==(const Dates &) const = default;
};

inline std::ostream &operator<<(std::ostream &out, const Dates &d)
{
    return out << "{create " << d.create << ", modify " << d.modify << ", access " << d.access
               << "}";
}

// The three dates' low seconds as the layer reports them.
inline Dates DatesOf(const std::string &path)
{
    FSRef ref = RefOf(path);
    FSCatalogInfo info;
    EXPECT_EQ(FSGetCatalogInfo(&ref,
                               kFSCatInfoCreateDate | kFSCatInfoContentMod | kFSCatInfoAccessDate,
                               &info, nullptr, nullptr, nullptr),
              noErr)
        << path;
    return {info.createDate.lowSeconds, info.contentModDate.lowSeconds, info.accessDate.lowSeconds};
}

inline void SetDates(const std::string &path, const Dates &d)
{
    FSRef ref = RefOf(path);
    FSCatalogInfo info;
    ASSERT_EQ(FSGetCatalogInfo(&ref, kFSCatInfoSettableInfo, &info, nullptr, nullptr, nullptr),
              noErr);
    info.createDate.lowSeconds = d.create;
    info.contentModDate.lowSeconds = d.modify;
    info.accessDate.lowSeconds = d.access;
    ASSERT_EQ(FSSetCatalogInfo(
                  &ref, kFSCatInfoCreateDate | kFSCatInfoContentMod | kFSCatInfoAccessDate, &info),
              noErr)
        << path;
}

inline struct stat HostStat(const std::string &hostPath)
{
    struct stat st;
    memset(&st, 0, sizeof st);
    EXPECT_EQ(lstat(hostPath.c_str(), &st), 0) << hostPath;
    return st;
}

// An item as the mark leaves it, or as it was before: dates, owner, group, mode.
struct Mark {
    Dates dates;
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    bool operator==(const Mark &) const = default;
};

inline std::ostream &operator<<(std::ostream &out, const Mark &m)
{
    return out << m.dates << " " << m.uid << ":" << m.gid << " " << std::oct << m.mode << std::dec;
}

// `path` is a Mac path; `host` where it lies on the host.
inline Mark MarkOf(const std::string &path, const std::string &host)
{
    struct stat st = HostStat(host);
    return {DatesOf(path), st.st_uid, st.st_gid, st.st_mode & 07777};
}

// The platform's groups for a while: a group file with an "admin" group of `adminGid`, or with
// none (adminGid -1). The cached "admin" entry is dropped when it starts and when it ends, so
// that the next look-up reads the groups then in force.
class AdminGroup
{
  public:
    explicit AdminGroup(gid_t adminGid)
        : file_(dir_ / "group"), setting_("XCOD_GROUP_FILE", file_.c_str())
    {
        std::string groups = "root:x:0:\nstaff:x:20:\n";
        if (adminGid != (gid_t)-1)
            groups += "admin:x:" + std::to_string(adminGid) + ":root\n";
        testkit::WriteFile(file_, groups);
        g_grp_admin = nullptr;
    }
    ~AdminGroup() { g_grp_admin = nullptr; }
    AdminGroup(const AdminGroup &) = delete;
    AdminGroup &operator=(const AdminGroup &) = delete;

  private:
    testkit::ScratchDir dir_;
    std::string file_;
    testkit::EnvSetting setting_;
};

// A fixture whose installer carries a stamp date in a fixed zone.
class InstallTest : public InstallerTest
{
  protected:
    explicit InstallTest(const std::string &installerFolder = "installer")
        : InstallerTest(installerFolder)
    {
        installer.SetStampDate(kStampLocal);
    }

    testkit::EnvSetting tz{"TZ", "Europe/Berlin"};
    AdminGroup adminGroup{kAdminGid};
    const UInt32 stampUTC = zGetLocalTime(kStampLocal);

    // The mark as it must be, for an item whose group was `groupBefore`: root, the admin group
    // when there is one (else the group stays), 0755, the stamp dates. A folder is listed after
    // it was marked, which makes its access date the time of the listing: pass its host path
    // and that date is taken as it is.
    Mark Marked(gid_t groupBefore, const std::string &folder = "") const
    {
        gid_t admin = GET_ADMIN_GID();
        Mark mark = {
            {stampUTC, stampUTC, stampUTC}, 0, admin != (gid_t)-1 ? admin : groupBefore, 0755};
        if (!folder.empty() && S_ISDIR(HostStat(folder).st_mode))
            mark.dates.access = (UInt32)(HostStat(folder).st_atime + kUnixTo1904);
        return mark;
    }

    // Gives a host item (not following links) to nobody, group nogroup-ish, mode 0600, and old
    // dates, so that every part of a mark shows.
    void Unmark(const std::string &mac, const std::string &host)
    {
        ASSERT_EQ(lchown(host.c_str(), kNobody, kNobody), 0) << host;
        struct stat st = HostStat(host);
        if (!S_ISLNK(st.st_mode)) {
            ASSERT_EQ(chmod(host.c_str(), S_ISDIR(st.st_mode) ? 0700 : 0600), 0);
            SetDates(mac, {1000, 2000, 3000});
        }
    }
};

} // namespace install_test

#endif
