// phrasebook's entry: XCodMain takes the frame's common first steps and then writes the
// installer's localized texts into the host's records.
#include <XCodPlugIn.h>

void XCodMain(XCodParamBlock *paramBlock)
{
    if (!XCodCommonFirstSteps(paramBlock))
        return;
    // The localized texts are written from here on.
}
