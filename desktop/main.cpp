// Process entry on the desktop: bring the show up, run it to its end, shut it down.
#include "desktop/desktop.h"
#include "shell/shell.h"

int main(int argc, char **argv) {
    UseDesktopPlatform();
    Uint32 base = StartUp(argc, argv);
    while (MainProgram) {
        LoopPass(base);
    }
    ShutDown();
}
