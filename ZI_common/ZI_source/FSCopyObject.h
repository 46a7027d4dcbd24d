// The copy engine's recursive delete, which the whole library uses. Every verified File Manager
// call that fails writes one diagnostic line to standard output.
#ifndef ZI_FSCOPYOBJECT_H
#define ZI_FSCOPYOBJECT_H

#include <Carbon/Carbon.h>

// --- Recursive delete ---

// Deletes one object: a file, or a folder with everything inside it at any depth, unlocking
// locked items on the way. Writes the "Deleting" trace line first. The first failure ends the
// walk and is returned unchanged (fBsyErr for a busy file); what was deleted before it stays
// deleted. paramErr for a null reference.
OSErr FSDeleteObjects(const FSRef *source);

#endif
