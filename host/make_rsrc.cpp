// Build tool: writes the host's alert file ZI_PlugIn.rsrc, a resource file holding the
// installer's stop alert 5000 and its item list (an OK button and a static text).
//
//   xcod-make-rsrc OUTPUT
#include "ResourceFileWriter.h"

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: xcod-make-rsrc OUTPUT\n");
        return 2;
    }
    enum { kAlertID = 5000, kCtrlButton = 4, kStaticText = 8, kItemDisable = 128 };
    const std::string items = rsrc::ItemListData({
        {kCtrlButton, "OK"},
        {kStaticText | kItemDisable,
         "The installer cannot use this plug-in with the message it was sent."},
    });
    const std::string file = rsrc::WriteResourceFile({
        {rsrc::kAlertType, kAlertID, "", 0, rsrc::AlertData(kAlertID)},
        {rsrc::kItemListType, kAlertID, "", 0, items},
    });

    FILE *out = fopen(argv[1], "wb");
    if (out == nullptr) {
        perror(argv[1]);
        return 1;
    }
    bool ok = fwrite(file.data(), 1, file.size(), out) == file.size();
    ok = fclose(out) == 0 && ok;
    if (!ok) {
        perror(argv[1]);
        remove(argv[1]);
        return 1;
    }
    return 0;
}
