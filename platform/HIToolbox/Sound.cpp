// SysBeep: one line on standard error per beep, and the beep count.
#include "Sound.h"

#include <XcodDebug/XcodCounters.h>

#include <cstdio>

void SysBeep(short duration)
{
    fprintf(stderr, "[beep] SysBeep(%d)\n", duration);
    fflush(stderr);
    XcodEventAdd(kXcodEventBeeps);
}
