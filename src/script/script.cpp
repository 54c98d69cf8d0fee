// Stand-in until the script lands: only the end of the show.
#include "script/script.h"

#include "shell/shell.h"

void Compute(int f) {
    if (f == kLastFrame) {
        MainProgram = 0;
    }
}
