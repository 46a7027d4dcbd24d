// The umbrella header of the human-interface managers: Carbon events, windows and sheets, dialogs
// and alerts, and the beep.
#ifndef XCOD_HITOOLBOX_H
#define XCOD_HITOOLBOX_H

#include <HIToolbox/CarbonEvents.h>
#include <HIToolbox/Dialogs.h>
#include <HIToolbox/MacWindows.h>
#include <HIToolbox/Sound.h>

#endif
