// phrasebook's entry: XCodMain takes the frame's common first steps and then writes the
// installer's localized texts into the host's records.
#include <XCodPlugIn.h>

#include "LocalizedTexts.h"

void XCodMain(XCodParamBlock *paramBlock)
{
    if (!XCodCommonFirstSteps(paramBlock))
        return;
    WriteLocalizedTexts(paramBlock);
}
