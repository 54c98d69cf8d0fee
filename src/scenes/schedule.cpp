// Stand-in until the schedule lands: the opening screen on every frame.
#include "scenes/schedule.h"

#include "shell/shell.h"

void Render(int) {
    SDL_FillRect(screen, nullptr, oranz);
}
