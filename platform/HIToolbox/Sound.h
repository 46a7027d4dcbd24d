// The system beep. Without a sound device the beep is a line on standard error, and it is counted
// (kXcodEventBeeps) so that tests and the host can see it.
#ifndef XCOD_SOUND_H
#define XCOD_SOUND_H

#include <CarbonCore/MacTypes.h>

XCOD_EXTERN_C_BEGIN

// duration is in ticks, as the platform has it; it only appears in the line.
XCOD_API void SysBeep(short duration);

XCOD_EXTERN_C_END

#endif
