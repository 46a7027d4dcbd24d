// The umbrella header of the human-interface managers: dialogs and alerts, the beep, and (where
// they exist) windows, sheets and Carbon events.
#ifndef XCOD_HITOOLBOX_H
#define XCOD_HITOOLBOX_H

#include <HIToolbox/Dialogs.h>
#include <HIToolbox/Sound.h>
#if __has_include(<HIToolbox/MacWindows.h>)
#include <HIToolbox/MacWindows.h>
#endif
#if __has_include(<HIToolbox/CarbonEvents.h>)
#include <HIToolbox/CarbonEvents.h>
#endif

#endif
