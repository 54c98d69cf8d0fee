// Preloaded into the show by zorvik-synccheck: records when each new frame number
// is first shown, and presses P on the show's behalf to pause and resume it.
//
//   ZORVIK_SYNC_FLIPLOG  file that gets "<monotonic ns> <frame>" for the first
//                        SDL_Flip of every new frame number
//   ZORVIK_SYNC_PAUSE    "AT:FOR": P is pressed AT ms after the first picture and
//                        again FOR ms later
//
// The frame number is read from the show's global `frame`.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "runkit/preload.h"

namespace {

using runkit::MonotonicNs;
using runkit::Real;

struct State {
    FILE *log = nullptr;
    const int *frame = nullptr;
    int last_frame = -1;
    long long first_flip_ns = -1;
    long long press_ns[2] = {-1, -1}; // the two P presses, after the first flip
    int presses_done = 0;
};

State &Get() {
    static State s = [] {
        State st;
        if (const char *path = std::getenv("ZORVIK_SYNC_FLIPLOG")) {
            st.log = std::fopen(path, "w");
        }
        st.frame = runkit::FindShowInt("frame");
        long at = 0, len = 0;
        if (const char *p = std::getenv("ZORVIK_SYNC_PAUSE");
            p != nullptr && std::sscanf(p, "%ld:%ld", &at, &len) == 2) {
            st.press_ns[0] = at * 1000000LL;
            st.press_ns[1] = (at + len) * 1000000LL;
        } else {
            st.presses_done = 2;
        }
        return st;
    }();
    return s;
}

} // namespace

extern "C" int SDL_Flip(SDL_Surface *screen) {
    static auto real = Real<int(SDL_Surface *)>("SDL_Flip");
    int result = real(screen);
    State &s = Get();
    const long long now = MonotonicNs();
    if (s.first_flip_ns < 0) {
        s.first_flip_ns = now;
    }
    const int f = s.frame ? *s.frame : -1;
    if (s.log != nullptr && f != s.last_frame) {
        std::fprintf(s.log, "%lld %d\n", now, f);
        std::fflush(s.log);
        s.last_frame = f;
    }
    return result;
}

extern "C" int SDL_PollEvent(SDL_Event *event) {
    static auto real = Real<int(SDL_Event *)>("SDL_PollEvent");
    State &s = Get();
    if (event != nullptr && s.presses_done < 2 && s.first_flip_ns >= 0 &&
        MonotonicNs() - s.first_flip_ns >= s.press_ns[s.presses_done]) {
        ++s.presses_done;
        runkit::MakeEvent(event, SDL_KEYDOWN, SDLK_p);
        return 1;
    }
    return real(event);
}
