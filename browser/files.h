// The show's files in the browser: the page hands each file over whole, and
// SDL_RWFromFile opens them from memory. There is no other file system.
#pragma once

#include <string>

#include <SDL.h>

// The name a stream of this layer was opened by, or null for another stream.
const std::string *OpenedName(SDL_RWops *rw);
