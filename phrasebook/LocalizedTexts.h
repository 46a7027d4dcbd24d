// phrasebook's own work on a run message: the installer's localized texts ("txt.plist" of the
// host's language, English as the fallback) copied into the host's text handles and package table.
#ifndef PHRASEBOOK_LOCALIZEDTEXTS_H
#define PHRASEBOOK_LOCALIZEDTEXTS_H

#include "XCodParamBlock.h"

// Writes the easy-install text (system encoding), the names and descriptions of packages "1" to
// "3" (Pascal strings in the system encoding) and the uninstall text (UTF-8) into the block. Does
// nothing on sub-message 6 or when the text file cannot be loaded. A text that cannot be
// converted or does not fit leaves its handle or field as the host gave it.
void WriteLocalizedTexts(XCodParamBlock *paramBlock);

#endif
