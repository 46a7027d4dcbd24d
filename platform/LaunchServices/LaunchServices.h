// The umbrella header of Launch Services as the system's code includes it: item information,
// application launch and, where they exist, the shared file lists.
#ifndef XCOD_LAUNCHSERVICES_H
#define XCOD_LAUNCHSERVICES_H

#include <LaunchServices/LSInfo.h>
#if __has_include(<LaunchServices/LSOpen.h>)
#include <LaunchServices/LSOpen.h>
#endif
#if __has_include(<LaunchServices/LSSharedFileList.h>)
#include <LaunchServices/LSSharedFileList.h>
#endif

#endif
