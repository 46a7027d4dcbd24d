// Test support: scratch folders, environment settings restored at scope exit, child processes
// with their output captured, and snapshots of the layer's live counts.
#ifndef XCOD_TESTKIT_H
#define XCOD_TESTKIT_H

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testkit
{

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when the object goes.
class ScratchDir
{
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    const std::string &path() const { return path_; }
    // path() + "/" + relative
    std::string operator/(const std::string &relative) const;

  private:
    std::string path_;
};

// Sets (or, with a null value, unsets) an environment variable and restores it at scope exit.
class EnvSetting
{
  public:
    EnvSetting(const char *name, const char *value);
    ~EnvSetting();
    EnvSetting(const EnvSetting &) = delete;
    EnvSetting &operator=(const EnvSetting &) = delete;

  private:
    std::string name_;
    bool had_;
    std::string old_;
};

// Host-side file helpers (they do not go through the layer).
void WriteFile(const std::string &path, const std::string &content); // makes parent folders
std::string ReadFile(const std::string &path);                       // "" when missing
bool Exists(const std::string &path);                                // lstat succeeds
std::vector<std::string> Names(const std::string &folder); // its entries, sorted; none when missing
void MakeDirs(const std::string &path);
void RemoveTree(const std::string &path);

struct ProcessResult {
    int status = -1; // exit code, or 128 + signal number
    std::string out;
    std::string err;
};

// Runs argv (argv[0] looked up on PATH when it has no "/") with extra environment settings
// ("NAME=VALUE"; "NAME=" with nothing after "=" unsets NAME), and waits for it.
ProcessResult Run(const std::vector<std::string> &argv, const std::vector<std::string> &env = {});

// Runs `body` in a forked child that has dropped to the unprivileged user and group `id` (nobody
// by default) and gives back what it returned; "could not drop privileges" when the child could not
// become that user. Only root can drop: callers skip otherwise.
std::string AsUser(const std::function<std::string()> &body, unsigned id = 65534);
bool CanDropPrivileges(); // the process runs as root

// The layer's live counts at a moment; Diff lists the names whose count differs.
class LiveCounts
{
  public:
    LiveCounts(); // takes the snapshot
    std::map<std::string, long> Changed() const;
    std::string Describe() const; // "" when nothing changed, else "name: before -> after, ..."

  private:
    std::map<std::string, long> counts_;
};

// Paths of the build.
std::string BuildDir();
std::string SourceDir();

// Bytes as upper-case hex digits, two a byte ("8160").
std::string Hex(const std::string &bytes);

} // namespace testkit

#endif
