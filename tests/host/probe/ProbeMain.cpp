// A probe plug-in for the host's tests: after the frame's common first steps it prints what it
// finds in the parameter block as one line of JSON ("probe: {...}"), and writes the answers the
// variables "EasyText", "UninstallHex" and "Package2Name" ask for. The variable "Leak" makes it
// keep a handle on purpose, so that the host's leak report can be seen to work.
#include <XCodPlugIn.h>

#include <Carbon/Carbon.h>
#include <posix/XcodPosix.h>

#include <stdio.h>
#include <string.h>

static Handle ProbeVariable(XCodParamBlock *pb, const char *name)
{
    if (pb->hostProcs == NULL || pb->hostProcs->getVariable == NULL)
        return NULL;
    Str255 pname;
    pname[0] = (unsigned char)strlen(name);
    memcpy(pname + 1, name, pname[0]);
    Handle value = NULL;
    pb->hostProcs->getVariable(pname, &value);
    return value;
}

// The variable's bytes as a JSON string of hex digits, or null.
static void PrintVariable(XCodParamBlock *pb, const char *name)
{
    Handle h = ProbeVariable(pb, name);
    printf("\"%s\":", name);
    if (h == NULL) {
        printf("null,");
        return;
    }
    printf("\"");
    for (Size i = 0; i < GetHandleSize(h); i++)
        printf("%02x", (unsigned char)(*h)[i]);
    printf("\",");
}

static void SetText(Handle text, const char *bytes, size_t length)
{
    SetHandleSize(text, (Size)length);
    if (MemError() == noErr)
        memcpy(*text, bytes, length);
}

static size_t Unhex(Handle hex, char *out, size_t size)
{
    size_t n = 0;
    for (Size i = 0; i + 1 < GetHandleSize(hex) && n < size; i += 2) {
        unsigned int byte = 0;
        char pair[3] = {(*hex)[i], (*hex)[i + 1], 0};
        sscanf(pair, "%2x", &byte);
        out[n++] = (char)byte;
    }
    return n;
}

void XCodMain(XCodParamBlock *pb)
{
    if (!XCodCommonFirstSteps(pb))
        return;

    UInt32 stamp = 0;
    memcpy(&stamp, *pb->stampRecord + kXCodStampDateOffset, sizeof stamp);
    FSRef ref;
    UInt8 path[1024] = "";
    OSErr specErr = FSpMakeFSRef(&pb->installerSpec, &ref);
    if (specErr == noErr)
        FSRefMakePath(&ref, path, sizeof path);

    printf("probe: {\"message\":%d,\"subMessage\":%d,\"flags\":%u,\"languageCode\":%u,"
           "\"stampDate\":%u,\"stampRecordSize\":%ld,\"packageTableSize\":%ld,"
           "\"installerPath\":\"%s\",\"specError\":%d,\"getVariable\":%s,",
           pb->message, pb->subMessage, (unsigned)pb->flags, (unsigned)pb->languageCode,
           (unsigned)stamp, (long)GetHandleSize(pb->stampRecord),
           (long)GetHandleSize(pb->packageTexts), (const char *)path, specErr,
           pb->hostProcs != NULL && pb->hostProcs->getVariable != NULL ? "true" : "false");
    SInt32 version = 0;
    OSErr versionErr = Gestalt(gestaltSystemVersion, &version);
    const char *root = XPRootSetting();
    printf("\"systemVersion\":%ld,\"systemEncoding\":%lu,\"root\":\"%s\",",
           versionErr == noErr ? (long)version : (long)versionErr,
           (unsigned long)CFStringGetSystemEncoding(), root != NULL ? root : "");
    PrintVariable(pb, "InstallDir");
    PrintVariable(pb, "Empty");
    printf("\"end\":0}\n");

    Handle easy = ProbeVariable(pb, "EasyText");
    if (easy != NULL)
        SetText(pb->easyInstallText, *easy, (size_t)GetHandleSize(easy));
    Handle uninstallHex = ProbeVariable(pb, "UninstallHex");
    if (uninstallHex != NULL) {
        char bytes[256];
        SetText(pb->uninstallText, bytes, Unhex(uninstallHex, bytes, sizeof bytes));
    }
    Handle name = ProbeVariable(pb, "Package2Name");
    if (name != NULL && GetHandleSize(pb->packageTexts) >= kXCodPackageTableMinSize) {
        unsigned char *field = (unsigned char *)*pb->packageTexts + kXCodPackageTextSize;
        memset(field, 0, sizeof(Str63));
        Size length = GetHandleSize(name) < 63 ? GetHandleSize(name) : 63;
        field[0] = (unsigned char)length;
        memcpy(field + 1, *name, (size_t)length);
    }
    if (ProbeVariable(pb, "Leak") != NULL)
        (void)NewHandle(16);
}
