// The umbrella header of the Carbon managers as the system's code includes it.
#ifndef XCOD_CARBON_H
#define XCOD_CARBON_H

#include <CoreServices/CoreServices.h>

#if __has_include(<HIServices/Processes.h>)
#include <HIServices/Processes.h>
#endif
#if __has_include(<HIToolbox/HIToolbox.h>)
#include <HIToolbox/HIToolbox.h>
#endif

#endif
