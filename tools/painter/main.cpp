// zorvik-painter OUTDIR: paints the show's 19 pictures and writes them into OUTDIR as PNG files.
// zorvik-painter --icon SIZE FILE: paints the program's icon, SIZE x SIZE, into FILE.
// zorvik-painter --versions: prints the versions of cairo, pixman and FreeType in use.
#include "pictures.h"

#include "framekit/numbers.h"
#include "framekit/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/stat.h>

const PictureJob kPictures[19] = {
    {"obr1_p1", 40, 36, PaintCrownCork},
    {"obr1_p2", 84, 44, PaintPretzel},
    {"obr2_p1", 28, 32, PaintFoamDrip},
    {"obr3_p1", 58, 119, PaintPencil},
    {"bublina", 40, 40, PaintBubble},
    {"obr2_pivo1", 136, 272, PaintLeftGlass},
    {"obr2_pivo2", 136, 272, PaintRightGlass},
    {"obr2_moucha", 46, 34, PaintFly},
    {"obr3_ucet", 212, 352, PaintBill},
    {"obr3_cary", 30, 58, PaintTallyMark},
    {"obr1_oblicej1", 315, 410, PaintFace1},
    {"obr1_oblicej2", 315, 410, PaintFace2},
    {"obr1_oblicej3", 315, 410, PaintFace3},
    {"obr1_oblicej4", 315, 410, PaintFace4},
    {"obr1_oblicej5", 315, 410, PaintFace5},
    {"zorvik", 420, 100, PaintLogo},
    {"text1", 880, 40, PaintText1},
    {"text2", 280, 22, PaintText2},
    {"credits3", 246, 1000, PaintCredits},
};

namespace {

// Largest icon size painted; desktop icon themes go up to 256 pixels and beyond.
const int kMaxIconSize = 1024;

int PaintIconFile(const char *size_text, const std::string &path) {
    int size;
    if (!framekit::ParseWhole(size_text, 16, kMaxIconSize, size)) {
        std::fprintf(stderr, "zorvik-painter: --icon takes a size from 16 to %d, not '%s'\n",
                     kMaxIconSize, size_text);
        return 2;
    }
    Canvas canvas(size, size, true);
    PaintIcon(canvas);
    return WritePng(canvas, path) ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "--versions") == 0) {
        std::fputs(LibraryVersions().c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    bool icon = argc == 4 && std::strcmp(argv[1], "--icon") == 0 && argv[3][0] != '\0';
    if (!icon && (argc != 2 || argv[1][0] == '\0')) {
        std::fprintf(stderr, "usage: zorvik-painter OUTDIR\n"
                             "       zorvik-painter --icon SIZE FILE\n"
                             "       zorvik-painter --versions\n");
        return 2;
    }
    framekit::InstallInterruptCleanup();
    if (icon) {
        return PaintIconFile(argv[2], argv[3]);
    }
    if (!LoadFonts()) {
        ReleaseFonts();
        return 1;
    }
    std::string dir = argv[1];
    // A new output folder is made here; its parent must exist.
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "zorvik-painter: cannot make %s: %s\n", dir.c_str(),
                     std::strerror(errno));
        ReleaseFonts();
        return 1;
    }
    if (dir.back() != '/') {
        dir += '/';
    }
    int failed = 0;
    for (const PictureJob &job : kPictures) {
        Canvas canvas(job.w, job.h);
        job.paint(canvas);
        if (!WritePng(canvas, dir + job.name + ".png")) {
            ++failed;
        }
    }
    ReleaseFonts();
    return failed == 0 ? 0 : 1;
}
