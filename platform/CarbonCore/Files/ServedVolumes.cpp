// Served volumes. XCOD_SERVED_VOLUMES lists folders, each the root of a volume served by a file
// server of its own: "MACPATH=ADDRESS[,copyfile][,grade=N]" entries separated by ';'. The network
// file systems of the mount table (NFS, SMB/CIFS, SSHFS; /proc/self/mountinfo, or the file that
// XCOD_MOUNT_TABLE names, in the same format) are served volumes too, with their server's address.
// Served volumes are numbered from -200 down as they are first met; each one's root is folder 2.
// The table is rebuilt when a setting changes, when a folder it names appears, and when an object
// on a device not seen before is asked about (a new mount); the file of XCOD_MOUNT_TABLE is read
// again when it changes. Otherwise a lookup costs a few comparisons, and only objects on the device
// of a served volume have their path looked at.
#include "FilesInternal.h"

#include <posix/PosixInternal.h>

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <netdb.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace fm
{

namespace
{

const FSVolumeRefNum kFirstServedVolume = -200;

struct Table {
    bool pending = false; // an entry's folder is missing: look again next time
    std::string setting, root, mountFile;
    std::vector<ServedVolume> volumes;
    std::set<UInt64> devices; // devices seen when the table was built
    bool Serves(UInt64 dev) const
    {
        for (const ServedVolume &v : volumes) {
            if (v.dev == dev)
                return true;
        }
        return false;
    }
};
typedef std::shared_ptr<const Table> TablePtr;

// The table is built without the lock held (building resolves paths, which may ask the table
// again: that thread then sees the table as it was).
std::mutex gLock;
TablePtr gTable;
bool gStale = true;
thread_local bool tBuilding = false;
std::map<std::string, FSVolumeRefNum> gNumbers; // root path -> number, for the process's life
std::vector<std::string> gOrder;                // roots in the order first met
FSVolumeRefNum gNextNumber = kFirstServedVolume;
struct stat gMountStamp;

const char *Value(xp::SettingName name)
{
    const char *value = xp::Setting(name);
    return value != nullptr ? value : "";
}

FSVolumeRefNum NumberOf(const std::string &root)
{
    auto it = gNumbers.find(root);
    if (it != gNumbers.end())
        return it->second;
    FSVolumeRefNum vol = gNextNumber--;
    gNumbers[root] = vol;
    gOrder.push_back(root);
    return vol;
}

bool ParseAddress(const std::string &text, UInt32 *out)
{
    struct in_addr a;
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
        return false;
    *out = ntohl(a.s_addr);
    return true;
}

// A server's host name or IPv4 address as an address; 0 when it cannot be found.
UInt32 HostAddress(const std::string &host)
{
    UInt32 address = 0;
    if (host.empty() || ParseAddress(host, &address))
        return address;
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    struct addrinfo *found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
        return 0;
    address = ntohl(((struct sockaddr_in *)found->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(found);
    return address;
}

void Warn(const std::string &entry, const char *why)
{
    fprintf(stderr, "xcod: XCOD_SERVED_VOLUMES: entry \"%s\" ignored: %s\n", entry.c_str(), why);
}

// The folder at a Mac path as a served volume's root; false while it is not a folder.
bool RootOf(const std::string &macPath, ServedVolume *vol)
{
    Node node;
    if (ResolvePath(macPath, true, &node) != noErr || !node.st.isDir())
        return false;
    vol->root = PathOf(node);
    vol->dev = node.st.key.dev;
    vol->ino = node.st.key.ino;
    return !vol->root.empty();
}

// The entries of XCOD_SERVED_VOLUMES; malformed ones are told once, when the setting is new.
void ReadSetting(const std::string &setting, bool fresh, Table *table)
{
    size_t at = 0;
    while (at <= setting.size()) {
        size_t end = setting.find(';', at);
        if (end == std::string::npos)
            end = setting.size();
        std::string entry = setting.substr(at, end - at);
        at = end + 1;
        if (entry.empty())
            continue;
        size_t eq = entry.find('=');
        if (eq == std::string::npos || eq == 0 || entry[0] != '/') {
            if (fresh)
                Warn(entry, "not MACPATH=ADDRESS with an absolute Mac path");
            continue;
        }
        ServedVolume vol;
        std::vector<std::string> parts;
        for (size_t p = eq + 1; p <= entry.size();) {
            size_t comma = entry.find(',', p);
            if (comma == std::string::npos)
                comma = entry.size();
            parts.push_back(entry.substr(p, comma - p));
            p = comma + 1;
        }
        const char *why = nullptr;
        if (!ParseAddress(parts[0], &vol.address))
            why = "the address is not an IPv4 address";
        for (size_t k = 1; k < parts.size() && why == nullptr; k++) {
            if (parts[k] == "copyfile") {
                vol.copyFile = true;
            } else if (parts[k].compare(0, 6, "grade=") == 0) {
                errno = 0;
                char *stop = nullptr;
                long long grade = strtoll(parts[k].c_str() + 6, &stop, 10);
                if (errno != 0 || stop == parts[k].c_str() + 6 || *stop != '\0' ||
                    grade < INT32_MIN || grade > INT32_MAX)
                    why = "the grade is not a 32-bit number";
                vol.grade = (SInt32)grade;
            } else {
                why = "unknown option (copyfile, grade=N)";
            }
        }
        if (why != nullptr) {
            if (fresh)
                Warn(entry, why);
            continue;
        }
        if (!RootOf(entry.substr(0, eq), &vol)) {
            table->pending = true;
            continue;
        }
        table->volumes.push_back(vol);
    }
}

// Undoes the octal escapes (\040 and the like) of a mount table's fields.
std::string Unescape(const std::string &field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); i++) {
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' &&
            field[i + 1] <= '3') {
            out += (char)(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) |
                          (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

bool IsNetworkType(const std::string &type)
{
    static const char *const kinds[] = {"nfs",   "nfs4",       "cifs", "smb3",
                                        "smbfs", "fuse.sshfs", "sshfs"};
    for (const char *k : kinds) {
        if (type == k)
            return true;
    }
    return false;
}

// The server of a network mount: the addr= option where the kernel shows one, else the host part
// of the source ("host:/export", "//host/share", "user@host:path").
UInt32 ServerOf(const std::string &source, const std::string &options)
{
    size_t p = 0;
    while (p <= options.size()) {
        size_t comma = options.find(',', p);
        if (comma == std::string::npos)
            comma = options.size();
        std::string opt = options.substr(p, comma - p);
        UInt32 address;
        if (opt.compare(0, 5, "addr=") == 0 && ParseAddress(opt.substr(5), &address))
            return address;
        p = comma + 1;
    }
    std::string host = source;
    if (host.compare(0, 2, "//") == 0) {
        host = host.substr(2);
        host = host.substr(0, host.find('/'));
    } else {
        size_t atSign = host.find('@');
        if (atSign != std::string::npos)
            host = host.substr(atSign + 1);
        host = host.substr(0, host.find(':'));
    }
    return HostAddress(host);
}

// The network mounts of a mountinfo-format table.
void ReadMounts(const std::string &text, Table *table)
{
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::vector<std::string> fields;
        for (size_t p = at; p < end;) {
            size_t space = text.find(' ', p);
            if (space == std::string::npos || space > end)
                space = end;
            fields.push_back(text.substr(p, space - p));
            p = space + 1;
        }
        at = end + 1;
        size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-")
            dash++;
        if (fields.size() < 5 || dash + 2 >= fields.size() || !IsNetworkType(fields[dash + 1]))
            continue;
        ServedVolume vol;
        std::string options = dash + 3 < fields.size() ? fields[dash + 3] : "";
        vol.address = ServerOf(Unescape(fields[dash + 2]), options);
        if (RootOf(xp::MacPathOf(Unescape(fields[4])), &vol))
            table->volumes.push_back(vol);
    }
}

// True when the file of XCOD_MOUNT_TABLE changed since it was last read.
bool MountFileChanged(const std::string &mountFile)
{
    struct stat st;
    if (!xp::StatHostFile(mountFile.c_str(), &st))
        memset(&st, 0, sizeof st);
    bool changed = st.st_ino != gMountStamp.st_ino || st.st_size != gMountStamp.st_size ||
                   st.st_mtim.tv_sec != gMountStamp.st_mtim.tv_sec ||
                   st.st_mtim.tv_nsec != gMountStamp.st_mtim.tv_nsec;
    gMountStamp = st;
    return changed;
}

TablePtr Build(const std::string &setting, bool fresh, const std::string &root,
               const std::string &mountFile)
{
    auto table = std::make_shared<Table>();
    table->setting = setting;
    table->root = root;
    table->mountFile = mountFile;
    ReadSetting(setting, fresh, table.get());
    // The kernel's own table of this process's mounts, where no setting names another.
    std::string mounts;
    if (xp::ReadHostFile(mountFile.empty() ? "/proc/self/mountinfo" : mountFile.c_str(), &mounts))
        ReadMounts(mounts, table.get());
    for (const ServedVolume &vol : table->volumes)
        table->devices.insert(vol.dev);
    return table;
}

// The table, brought up to date; `dev` (when not 0) is a device about to be asked about.
TablePtr Current(UInt64 dev = 0)
{
    // Compared as they stand: a lookup allocates nothing while the table is good.
    const char *setting = Value(xp::kSettingServedVolumes);
    const char *root = Value(xp::kSettingRoot);
    const char *mountFile = Value(xp::kSettingMountTable);
    bool fresh;
    {
        std::lock_guard<std::mutex> hold(gLock);
        if (gTable != nullptr &&
            (gTable->setting != setting || gTable->root != root || gTable->mountFile != mountFile ||
             gTable->pending || (dev != 0 && gTable->devices.count(dev) == 0)))
            gStale = true;
        if (*mountFile != '\0' && MountFileChanged(mountFile))
            gStale = true;
        if (!gStale || tBuilding)
            return gTable != nullptr ? gTable : std::make_shared<const Table>();
        fresh = gTable == nullptr || gTable->setting != setting;
    }
    tBuilding = true;
    TablePtr built = Build(setting, fresh, root, mountFile);
    tBuilding = false;
    auto table = std::const_pointer_cast<Table>(built);
    if (dev != 0)
        table->devices.insert(dev);
    std::lock_guard<std::mutex> hold(gLock);
    for (ServedVolume &vol : table->volumes)
        vol.vol = NumberOf(vol.root);
    // Devices seen stay seen while the settings stay.
    if (gTable != nullptr && gTable->setting == setting && gTable->root == root &&
        gTable->mountFile == mountFile)
        table->devices.insert(gTable->devices.begin(), gTable->devices.end());
    gTable = table;
    gStale = false;
    return gTable;
}

bool Within(const std::string &path, const std::string &root)
{
    if (path.compare(0, root.size(), root) != 0)
        return false;
    return path.size() == root.size() || root == "/" || path[root.size()] == '/';
}

bool InGroup(gid_t gid)
{
    if (getegid() == gid)
        return true;
    gid_t groups[NGROUPS_MAX];
    int n = getgroups(NGROUPS_MAX, groups);
    for (int i = 0; i < n; i++) {
        if (groups[i] == gid)
            return true;
    }
    return false;
}

} // namespace

bool ServedVolumeOf(const Node &node, ServedVolume *out)
{
    TablePtr table = Current(node.st.key.dev);
    if (!table->Serves(node.st.key.dev))
        return false;
    std::string path = PathOf(node);
    const ServedVolume *best = nullptr;
    for (const ServedVolume &vol : table->volumes) {
        if (vol.dev == node.st.key.dev && Within(path, vol.root) &&
            (best == nullptr || vol.root.size() > best->root.size()))
            best = &vol;
    }
    if (best != nullptr && out != nullptr)
        *out = *best;
    return best != nullptr;
}

bool ServedVolumeNumbered(FSVolumeRefNum vol, ServedVolume *out)
{
    if (vol > kFirstServedVolume)
        return false;
    for (const ServedVolume &v : Current()->volumes) {
        if (v.vol == vol) {
            if (out != nullptr)
                *out = v;
            return true;
        }
    }
    return false;
}

bool IsServedRootKey(const Key &key)
{
    for (const ServedVolume &vol : Current(key.dev)->volumes) {
        if (vol.dev == key.dev && vol.ino == key.ino)
            return true;
    }
    return false;
}

int ServedVolumeCount()
{
    return (int)Current()->volumes.size();
}

FSVolumeRefNum ServedVolumeAt(int index)
{
    TablePtr table = Current();
    std::lock_guard<std::mutex> hold(gLock);
    // In the order first met.
    int n = 0;
    for (const std::string &root : gOrder) {
        for (const ServedVolume &vol : table->volumes) {
            if (vol.root == root && n++ == index)
                return vol.vol;
        }
    }
    return 0;
}

FSVolumeRefNum VolumeOfNode(const Node &node)
{
    ServedVolume vol;
    if (ServedVolumeOf(node, &vol))
        return vol.vol;
    return VolumeOf(node.st.key.dev);
}

UInt8 ServerRights(const Stat &st, bool *isOwner)
{
    int shift = 0;
    *isOwner = st.uid == geteuid();
    if (*isOwner)
        shift = 6;
    else if (InGroup(st.gid))
        shift = 3;
    unsigned bits = (st.mode >> shift) & 7;
    UInt8 rights = 0;
    if (bits & 4)
        rights |= kSeeFolders | kSeeFiles;
    if ((bits & 2) && (bits & 1))
        rights |= kMakeChanges;
    return rights;
}

OSErr ServedAccess(const Node &node, UInt8 need, bool checkParent)
{
    ServedVolume vol;
    if (!ServedVolumeOf(node, &vol))
        return noErr;
    Stat st = node.st;
    if (checkParent &&
        ((node.st.key.dev == vol.dev && node.st.key.ino == vol.ino) || !StatAt(node.dir, "", &st)))
        return noErr;
    bool owner;
    return (ServerRights(st, &owner) & need) == need ? (OSErr)noErr : (OSErr)afpAccessDenied;
}

} // namespace fm
