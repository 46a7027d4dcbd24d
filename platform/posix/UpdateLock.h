// Inside the layer: the update lock of a preferences domain's file (posix/UpdateLock.cpp), held
// from reading the file to renaming its new version into place, so that updates of one domain by
// several processes follow one another. Not for callers of the layer.
#ifndef XCOD_CFPREFERENCES_INTERNAL_H
#define XCOD_CFPREFERENCES_INTERNAL_H

#include <string>

// Takes the lock of the domain file at the Mac path (on the startup volume set now), waiting for
// any other process or thread that holds it; a thread that holds it already takes it once more.
// Where no lock can be had without harm (no folder, a folder this process may not write, a lock
// file that is not the domain's own), the update goes on unlocked, as before: still true. False
// (errno set) only when a call fails for another reason; nothing is then held. Never called with
// the preferences' own mutex held.
bool XcodDomainLockTake(const std::string &macFile);
// Lets go of one take of the lock; the last one removes the lock file and unlocks it.
void XcodDomainLockDrop(const std::string &macFile);

#endif
