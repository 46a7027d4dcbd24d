// The Mac's name rules on the emulated volumes: a name is the same name whatever its composition
// (NFC or NFD) and, unless XCOD_CASE_SENSITIVE asks for a case-sensitive volume, whatever its case,
// by the HFS Plus rules (TextNormalize).
// Each folder's names are indexed by their key when first needed and the index is kept up to date
// by the layer's own changes, so a lookup costs the same in a folder of any size. Internal to the
// layer.
#ifndef XCOD_NAME_RULES_H
#define XCOD_NAME_RULES_H

#include <CarbonCore/MacTypes.h>

#include <string>

namespace xp
{
struct Key;
struct Node;
} // namespace xp

namespace fm
{

using xp::Key;
using xp::Node;

// True when the volumes are case-sensitive (XCOD_CASE_SENSITIVE set to 1).
bool CaseSensitiveNames();
// The on-disk name in `folder` that is the same Mac name as `name` but spelled otherwise; false
// when there is none, or when the folder cannot be read: then `*err` (when asked for) tells why,
// noErr otherwise. A folder the caller may search but not read is not listed: only the likely other
// spellings are looked for (TextNormalize's LikelySpellings).
bool OtherSpelling(const Node &folder, const std::string &name, std::string *found,
                   OSErr *err = nullptr);
// The same for a folder resolved within the current call, whose status is taken as it stands.
bool OtherSpellingResolved(const Node &folder, const std::string &name, std::string *found,
                           OSErr *err = nullptr);
// True when an index of the folder `folder` is kept (only then do its names need updating).
bool NameIndexKept(const Key &folder);
// The layer's own changes to a folder's names.
void NameAdded(const Node &folder, const std::string &name);
void NameRemoved(const Node &folder, const std::string &name);
// A folder deleted through the layer: its index goes too.
void FolderGone(const Node &folder);

} // namespace fm

#endif
