// The least a copy of a tree can cost on Linux when it keeps what FSCopyObject keeps: the Linux
// calls its steps for one file need (the source's status, attributes and bytes; the new file made
// with the busy type and the creation date, both forks, the Finder information given back, the
// dates and the mode), made directly, one descriptor per file, nothing else. With `checked`, each
// step that takes a reference first reads the status of the name in its folder, as a reference that
// names another process's files must be checked (ten a file, where the engine's calls take one).
// What the engine costs beyond this is the layer's own.
#ifndef XCOD_BENCH_COPY_CALLS_ALONE_H
#define XCOD_BENCH_COPY_CALLS_ALONE_H

#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace callsalone
{

inline bool CopyFile(int from, int into, const char *name, bool checked)
{
    struct statx sx;
    if (statx(from, name, AT_SYMLINK_NOFOLLOW, STATX_ALL, &sx) != 0) // the bulk read
        return false;
    auto check = [&](int folder) {
        struct statx again;
        if (checked)
            statx(folder, name, AT_SYMLINK_NOFOLLOW, STATX_ALL, &again);
    };
    int source = openat(from, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (source < 0)
        return false;
    char names[1024], finderInfo[32], rsrc[65536], data[4096];
    flistxattr(source, names, sizeof names);
    ssize_t info = fgetxattr(source, "user.com.apple.FinderInfo", finderInfo, sizeof finderInfo);
    if (checked) {
        struct statx folder;
        statx(into, "", AT_EMPTY_PATH, STATX_ALL, &folder);
    }
    int copy = openat(into, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0744);
    bool ok = copy >= 0;
    if (ok) {
        char busy[32] = {'b', 'z', 'y', ' '}, created[36] = {0};
        fsetxattr(copy, "user.com.apple.FinderInfo", busy, sizeof busy, 0);
        fsetxattr(copy, "user.xcod.crtime", created, sizeof created, 0);
        struct statx made;
        statx(copy, "", AT_EMPTY_PATH, STATX_ALL, &made);
        check(from), check(into), check(into), check(from); // forks listed, made, opened
        ssize_t n = read(source, data, sizeof data);
        ok = n >= 0 && write(copy, data, (size_t)n) == n;
        check(from), check(into), check(into), check(from); // the resource fork's the same
        ssize_t r = fgetxattr(source, "user.com.apple.ResourceFork", rsrc, sizeof rsrc);
        fsetxattr(copy, "user.com.apple.ResourceFork", "", 0, XATTR_CREATE);
        if (r > 0)
            fsetxattr(copy, "user.com.apple.ResourceFork", rsrc, (size_t)r, 0);
        check(into); // catalog information
        if (info > 0)
            fsetxattr(copy, "user.com.apple.FinderInfo", finderInfo, (size_t)info, 0);
        struct timespec times[2] = {{0, UTIME_OMIT}, {0, 0}};
        times[1].tv_sec = (time_t)sx.stx_mtime.tv_sec;
        times[1].tv_nsec = (long)sx.stx_mtime.tv_nsec;
        futimens(copy, times);
        fchmod(copy, sx.stx_mode & 07777);
        close(copy);
    }
    close(source);
    return ok;
}

// Copies the folder `from` into the new folder `into` (both descriptors); false on a failure.
inline bool CopyFolder(int from, int into, bool checked)
{
    DIR *listing = fdopendir(dup(from));
    if (listing == nullptr)
        return false;
    bool ok = true;
    while (struct dirent *entry = readdir(listing)) {
        if (entry->d_name[0] == '.')
            continue;
        if (entry->d_type != DT_DIR) {
            ok = CopyFile(from, into, entry->d_name, checked) && ok;
            continue;
        }
        mkdirat(into, entry->d_name, 0755);
        int inner = openat(from, entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int made = openat(into, entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ok = inner >= 0 && made >= 0 && CopyFolder(inner, made, checked) && ok;
        if (inner >= 0)
            close(inner);
        if (made >= 0)
            close(made);
    }
    closedir(listing);
    return ok;
}

inline bool Copy(const std::string &source, const std::string &dest, bool checked)
{
    if (mkdir(dest.c_str(), 0755) != 0)
        return false;
    int from = open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int into = open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool ok = from >= 0 && into >= 0 && CopyFolder(from, into, checked);
    if (from >= 0)
        close(from);
    if (into >= 0)
        close(into);
    return ok;
}

} // namespace callsalone

#endif
