// Inside CFBundle and CFPlugIn: the bundle record they share. Not for callers of the layer.
#ifndef XCOD_CFBUNDLEINTERNAL_H
#define XCOD_CFBUNDLEINTERNAL_H

#include "CFInternal.h"

#include <string>

struct XcodCFBundle : XcodCFObject {
    XcodCFBundle() : XcodCFObject(kXcodCFTypeBundle) {}
    ~XcodCFBundle() override;

    std::string path; // Mac path of the bundle folder
    CFURLRef url = nullptr;
    CFDictionaryRef info = nullptr;
    bool isLayerFramework = false; // the layer's own ApplicationServices framework
    void *handle = nullptr;        // dlopen handle of the executable, once loaded
    std::string loadedFile;        // the loader's name of the executable's file
    bool isPlugIn = false;         // CFPlugInCreate registered its factories
};

// The plug-in side forgets the factories of a bundle that goes (CFPlugIn.cpp).
void XcodPlugInForgetBundle(XcodCFBundle *bundle);
// The symbol of that name in the bundle's own executable (loaded first), or null.
void *XcodBundleSymbol(XcodCFBundle *bundle, const char *name);

#endif
