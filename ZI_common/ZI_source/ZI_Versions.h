// Version stamping of installed property-list files, and the size of an installed object.
#ifndef ZI_VERSIONS_H
#define ZI_VERSIONS_H

#include <Carbon/Carbon.h>
#include "XCodParamBlock.h"

// Writes the keys and values of newValues into the dictionary of the property-list file at
// plistPath (keys it does not name stay), saves it in the XML format and marks the file again.
// Only a file that carries the installer's stamp (creation date equal to the stamp date) is
// touched. 0 when updated, missing or not the installer's; -100 for a null argument, a path that
// does not convert, a file that cannot be read as a dictionary (left unchanged) or a write that
// fails; else the result of the marking.
SInt32 SetVersions(XCodParamBlock *paramBlock, CFStringRef plistPath, CFDictionaryRef newValues);

// The bytes of a file, or of every file in a folder tree, ".DS_Store" files left out; symbolic
// links are not followed and count as themselves. The sum wraps at 2^32 (a tree of 2 GiB to
// 4 GiB answers a negative value). 0 for anything that cannot be measured.
SInt32 GetObjectSize(const char *path);

#endif
