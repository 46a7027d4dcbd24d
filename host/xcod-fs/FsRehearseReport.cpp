// The terminal form of xcod-fs rehearse's report: for each system version the stages' results,
// a table of what the install put down, of what the uninstall left (with the entry that would
// remove each, or "no entry") and of what it touched beyond the install, then the daemon and the
// login items. Built from the same JSON the --json report carries.
#include "FsRehearse.h"

#include <string>
#include <vector>

namespace fs
{
namespace rehearse
{
namespace
{

using Json = nlohmann::ordered_json;
using Rows = std::vector<std::vector<std::string>>;

// Rows in columns as wide as their widest cell, each line indented; the last column unpadded.
std::string Table(const Rows &rows, const char *indent)
{
    std::vector<size_t> widths;
    for (const auto &row : rows)
        for (size_t i = 0; i < row.size(); ++i) {
            // Rows may differ in length, so a column is added the first time a row reaches it;
            // since i rises by one, a single push is enough.
            if (widths.size() <= i)
                widths.push_back(0);
            widths[i] = std::max(widths[i], row[i].size());
        }
    std::string out;
    for (const auto &row : rows) {
        std::string line = indent;
        for (size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // Widths are the maximum over these same rows, so the subtraction cannot wrap below
            // zero. In a column whose widest cell is 12, a 5-character cell gets 12 - 5 + 2 = 9
            // spaces, which leaves at least two between columns.
            if (i + 1 < row.size())
                line += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        out += line + "\n";
    }
    return out;
}

std::string Count(size_t n, const char *what)
{
    // Zero takes the plural ("0 items"). Only nouns that add a plain s fit here.
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

std::string Text(const Json &value)
{
    // dump() would put quotes around a string, so strings are taken out directly; numbers go
    // through dump(), and null becomes an empty cell.
    return value.is_string() ? value.get<std::string>() : value.is_null() ? "" : value.dump();
}

std::string EntryText(const Json &entry)
{
    // The lookup gives null when no target in the list holds the path.
    if (!entry.is_object())
        return "no entry";
    // "InstallFilesList.plist" and the others by the name `run` takes them.
    const std::string list = Text(entry["list"]);
    const std::string name = list == "InstallFilesList.plist"      ? "install"
                             : list == "UninstallFilesList.plist"  ? "uninstall"
                             : list == "SetVersionFilesList.plist" ? "set-versions"
                                                                   : list;
    // A stamp carries only list and index, so it reads "set-versions entry 2", without the
    // operation in parentheses.
    return name + " entry " + Text(entry["index"]) +
           (entry.contains("operation") ? " (" + Text(entry["operation"]) + ")" : "");
}

std::string ResultText(const Json &stage)
{
    std::string text = Text(stage["result"]);
    if (stage["resultName"].is_string())
        text += " (" + Text(stage["resultName"]) + ")";
    return text;
}

std::string StageText(const Json &stage)
{
    const std::string name = Text(stage["stage"]);
    std::string text;
    if (name == "sweeper") {
        // The status is 128 plus the signal number when a signal ended the child: a run killed at
        // its time limit shows 137 (128 + 9). It is -1 when the child could not be run.
        text = "xcod-host exit " + Text(stage["exitStatus"]);
    } else if (name == "at work") {
        const Json &daemon = stage["daemon"];
        text = daemon.is_object()
                   ? "daemon " + Text(daemon["path"]) +
                         (daemon["pid"].is_null() ? std::string(" not started")
                                                  : " started (pid " + Text(daemon["pid"]) + ")")
                   : std::string("no daemon installed");
        // An application counts once although it is put into two lists, the current user's and all
        // users'.
        text += "; " + Count(stage["loginItemsAdded"].size(), "login item") + " added";
        for (const Json &e : stage["errors"])
            text += "; " + Text(e);
    } else {
        const size_t n = stage["entries"].size();
        text = ResultText(stage) + ", " + std::to_string(n) + (n == 1 ? " entry" : " entries") +
               " run";
    }
    // The at work stage has no reason key, and operator[] on a const Json must not be given a
    // missing key, hence the contains() test first.
    if (stage.contains("reason") && stage["reason"].is_string())
        text += ": " + Text(stage["reason"]);
    return text + (stage["ok"].get<bool>() ? "" : "  [error]");
}

} // namespace

// Takes three shapes of report: without a volume folder there is only the version, the error and
// the verdict; a failed layout or parameter block adds volume and kept; a full life has all the
// sections. An error can also come with a full life, when a later snapshot failed.
std::string RehearsalTable(const Json &r)
{
    std::string out = "rehearsal on " + Text(r["systemVersion"]) + ": " +
                      (r["clean"].get<bool>() ? "clean" : "NOT clean") + "\n";
    if (r.contains("volume"))
        out += "  volume: " + Text(r["volume"]) +
               (r["kept"].get<bool>() ? " (kept)" : " (removed)") + "\n";
    if (r.contains("error"))
        out += "  error: " + Text(r["error"]) + "\n";
    // The sections below are stored together with stages, so this one test covers them all.
    if (!r.contains("stages"))
        return out + "\n";

    Rows stages = {{"stage", "result"}};
    for (const Json &stage : r["stages"])
        stages.push_back({Text(stage["stage"]), StageText(stage)});
    out += Table(stages, "  ");

    const Json &installed = r["installed"];
    out += "installed: " + Count(installed["items"].get<size_t>(), "item") + ", " +
           Count(installed["bytes"].get<size_t>(), "byte") + "\n";
    Rows items = {{"item", "type", "bytes", "owner", "mode", "from"}};
    for (const Json &item : installed["list"])
        items.push_back(
            {Text(item["path"]), Text(item["type"]), Text(item["bytes"]), Text(item["owner"]),
             Text(item["mode"]),
             EntryText(item["from"]) + (item["stampedBy"].is_object()
                                            ? ", stamped by " + EntryText(item["stampedBy"])
                                            : std::string())});
    // The header is always row 0, so more than one row means there is something to list.
    if (items.size() > 1)
        out += Table(items, "  ");
    // These changes carry no error mark, because they do not count towards the verdict by
    // themselves.
    for (const Json &c : r["changedByInstall"])
        out += "  changed by the install: " + Text(c["path"]) + " " + Text(c["change"]) +
               (Text(c["detail"]).empty() ? "" : " (" + Text(c["detail"]) + ")") + "\n";

    out += "left by the uninstall: " +
           (r["left"].empty() ? std::string("nothing")
                              : Count(r["left"].size(), "item") + "  [error]") +
           "\n";
    Rows left = {{"item", "type", "installed by", "removed by"}};
    // Here from names only an entry whose target holds the path, so a folder made on the way to a
    // target reads "no entry", though the installed table names the entry below it. An entry under
    // "removed by" covers the path, yet the item is still there.
    for (const Json &item : r["left"])
        left.push_back(
            {Text(item["path"]), Text(item["type"]),
             item["inTrash"].get<bool>() ? "moved to the Trash" : EntryText(item["from"]),
             EntryText(item["removedBy"])});
    if (left.size() > 1)
        out += Table(left, "  ");

    // The comparison is with the volume before the install, so a change the install made and the
    // uninstall did not undo is counted here too.
    out += "touched that the install did not put there: " +
           (r["overreach"].empty() ? std::string("nothing")
                                   : Count(r["overreach"].size(), "item") + "  [error]") +
           "\n";
    Rows touched = {{"item", "change"}};
    for (const Json &item : r["overreach"])
        touched.push_back(
            {Text(item["path"]), Text(item["change"]) + (Text(item["detail"]).empty()
                                                             ? std::string()
                                                             : " (" + Text(item["detail"]) + ")")});
    if (touched.size() > 1)
        out += Table(touched, "  ");

    // A daemon that could not be started counts as stopped, with no ending given; the at work
    // stage tells of that failure.
    const Json &daemon = r["daemon"];
    out += "daemon: " +
           (daemon.is_null() ? std::string("none installed")
            : daemon["stopped"].get<bool>()
                ? "stopped (" + Text(daemon["path"]) + ", " + Text(daemon["ended"]) + ")"
                : "still running after the uninstall (" + Text(daemon["path"]) + ")  [error]") +
           "\n";
    const Json &login = r["loginItems"];
    out += "login items: ";
    // With nothing added, gone can be true as well, so this case is told apart first.
    if (login["added"].empty())
        out += "none added\n";
    else if (login["gone"].get<bool>())
        out += "gone\n";
    else {
        // An application still in both lists gets two lines, one for each file.
        out += "left  [error]\n";
        for (const Json &item : login["remaining"])
            out += "  " + Text(item["path"]) + " in " + Text(item["file"]) + "\n";
    }
    return out + "\n";
}

} // namespace rehearse
} // namespace fs
