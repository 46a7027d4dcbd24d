// Gestalt: what the machine answers about itself. The system version ('sysv', 0xMMmb in
// binary-coded decimal) comes from the machine's settings (XCOD_SYSTEM_VERSION).
#ifndef XCOD_GESTALT_H
#define XCOD_GESTALT_H

#include <CarbonCore/MacErrors.h>
#include <CarbonCore/MacTypes.h>

XCOD_EXTERN_C_BEGIN

// Four-character codes written out in hex ('sysv' and so on), so that no includer meets a
// multi-character constant.
enum {
    gestaltSystemVersion = 0x73797376,       // 'sysv': 0x1070 for 10.7.0
    gestaltSystemVersionMajor = 0x73797331,  // 'sys1': 10
    gestaltSystemVersionMinor = 0x73797332,  // 'sys2': 7
    gestaltSystemVersionBugFix = 0x73797333, // 'sys3': 0
};

// noErr and the answer in *response; gestaltUndefSelectorErr for a selector it does not know or
// when the machine's setting makes the call fail (*response is then left alone); paramErr for a
// null response.
XCOD_API OSErr Gestalt(OSType selector, SInt32 *response);

XCOD_EXTERN_C_END

#endif
