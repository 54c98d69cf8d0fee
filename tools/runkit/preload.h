// Pieces shared by the libraries preloaded into the show's binary (LD_PRELOAD): the
// tests' clock and recorder and the sync check's flip clock. They wrap SDL calls,
// read the show's globals and hand it events.
#pragma once

#include <SDL.h>

#include <dlfcn.h>

namespace runkit {

// The call this library stands in for, as the libraries after it define it.
template <typename F> F *Real(const char *name) {
    return reinterpret_cast<F *>(dlsym(RTLD_NEXT, name));
}

// The show's global int called name: from the dynamic symbol table, else from the
// executable's own symbol table (for a binary that does not export it). Null when
// neither holds it.
const int *FindShowInt(const char *name);

// Makes event a press of key sym, or the window's close request when type is
// SDL_QUIT; every other field zero.
void MakeEvent(SDL_Event *event, Uint8 type, SDLKey sym);

// The monotonic clock in nanoseconds.
long long MonotonicNs();

} // namespace runkit
