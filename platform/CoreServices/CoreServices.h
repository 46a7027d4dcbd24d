// The umbrella header of the core services: base types, result codes, the File and Folder
// Managers, and (where they exist) the Memory Manager, Gestalt, the Resource Manager, the date
// utilities, the Script Manager, the text encodings and the Unicode Converter, Launch Services and
// Core Foundation.
#ifndef XCOD_CORESERVICES_H
#define XCOD_CORESERVICES_H

#include <CarbonCore/MacTypes.h>
#include <CarbonCore/MacErrors.h>
#if __has_include(<CoreFoundation/CoreFoundation.h>)
#include <CoreFoundation/CoreFoundation.h>
#endif
#if __has_include(<CarbonCore/DateTimeUtils.h>)
#include <CarbonCore/DateTimeUtils.h>
#endif
#include <CarbonCore/Files.h>
#include <CarbonCore/Folders.h>
#if __has_include(<CarbonCore/MacMemory.h>)
#include <CarbonCore/MacMemory.h>
#endif
#if __has_include(<CarbonCore/Gestalt.h>)
#include <CarbonCore/Gestalt.h>
#endif
#if __has_include(<CarbonCore/Resources.h>)
#include <CarbonCore/Resources.h>
#endif
#if __has_include(<CarbonCore/TextUtils.h>)
#include <CarbonCore/TextUtils.h>
#endif
#include <CarbonCore/TextCommon.h>
#include <CarbonCore/Script.h>
#include <CarbonCore/UnicodeConverter.h>
#if __has_include(<LaunchServices/LaunchServices.h>)
#include <LaunchServices/LaunchServices.h>
#endif

#endif
