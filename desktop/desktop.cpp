// The desktop platform: flips paced by the display, the sound driver's name, and
// the players a music command leaves behind.
#include "desktop/desktop.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/platform.h"
#include "desktop/serverlatency.h"

void UseDesktopPlatform() {
    PlatformBeforeVideoMode = PaceFlipsByDisplay;
    PlatformSoundIsHeard = SoundDriverIsHeard;
    PlatformMusicCommandStarts = AdoptMusicPlayers;
    PlatformAudioOpened = WatchServerLatency;
}

// Asks sdl12-compat to pace flips by the display, as classic SDL 1.2 does for a
// double-buffered mode; without it the never-sleeping loop spins a core. A value
// the user set wins.
void PaceFlipsByDisplay(Uint32 flags) {
    if ((flags & SDL_DOUBLEBUF) && std::getenv("SDL12COMPAT_SYNC_TO_VBLANK") == nullptr) {
        setenv("SDL12COMPAT_SYNC_TO_VBLANK", "1", 0);
    }
}

bool SoundDriverIsHeard() {
    char name[32] = "";
    return SDL_AudioDriverName(name, sizeof name) != nullptr && std::strcmp(name, "dummy") != 0;
}

void AdoptMusicPlayers() {
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    std::atexit(StopOrphanedPlayers);
}

void StopOrphanedPlayers() {
    const pid_t self = getpid();
    const pid_t group = getpgrp();
    pid_t players[64];
    int count = 0;
    if (DIR *proc = opendir("/proc")) {
        while (dirent *entry = readdir(proc)) {
            char path[300];
            std::snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
            FILE *f = entry->d_name[0] >= '1' && entry->d_name[0] <= '9' ? std::fopen(path, "r")
                                                                         : nullptr;
            if (f == nullptr) {
                continue;
            }
            char line[512] = "";
            const bool read = std::fgets(line, sizeof line, f) != nullptr;
            std::fclose(f);
            // "pid (name) state ppid pgrp ...": the name may hold spaces and parentheses.
            const char *close = read ? std::strrchr(line, ')') : nullptr;
            int pid = 0, ppid = 0, pgrp = 0;
            char state = 0;
            if (close != nullptr && std::sscanf(line, "%d", &pid) == 1 &&
                std::sscanf(close + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 && ppid == self &&
                pgrp == group && count < 64) {
                players[count++] = pid;
            }
        }
        closedir(proc);
    }
    for (int i = 0; i < count; ++i) {
        kill(players[i], SIGTERM);
    }
    for (int i = 0; i < count; ++i) {
        int waited_ms = 0;
        while (waitpid(players[i], nullptr, WNOHANG) == 0) {
            if (waited_ms >= 1000) {
                kill(players[i], SIGKILL);
                waitpid(players[i], nullptr, 0);
                break;
            }
            usleep(10000);
            waited_ms += 10;
        }
    }
}
