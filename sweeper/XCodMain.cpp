// sweeper's entry: XCodMain reads the system version, takes the frame's common first steps, and
// then does the uninstall work of this plug-in.
#include <XCodPlugIn.h>

#include <Carbon/Carbon.h>

void XCodMain(XCodParamBlock *paramBlock)
{
    SInt32 osVersion = 0;
    if (Gestalt(gestaltSystemVersion, &osVersion) != noErr)
        osVersion = 0;
    if (!XCodCommonFirstSteps(paramBlock))
        return;
    (void)osVersion;
    // The uninstall run begins here.
}
