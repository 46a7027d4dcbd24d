// Structure checks of property-list bytes, made before libplist parses them (see the .cpp).
#ifndef XCOD_CFPROPERTYLISTCHECK_H
#define XCOD_CFPROPERTYLISTCHECK_H

#include "CFInternal.h"

#include <string>

// XML in UTF-8 (an optional byte-order mark first): true when it is one complete, well-formed
// property list no deeper than kXcodPropertyListMaxDepth; else false with the reason in *why.
bool XcodPlistCheckXML(const char *bytes, size_t length, std::string *why);
// The same for a binary property list ("bplist00").
bool XcodPlistCheckBinary(const UInt8 *bytes, size_t length, std::string *why);

#endif
