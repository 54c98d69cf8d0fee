// Process entry: bring the show up, run it to its end, shut it down.
#include "shell/shell.h"

int main(int argc, char **argv) {
    Uint32 base = StartUp(argc, argv);
    while (MainProgram) {
        LoopPass(base);
    }
    ShutDown();
}
