// A look at the music module's structure before the mixer gets it.
#pragma once

#include <SDL.h>

// True when the stream holds an XM module ("Extended Module: ") whose header,
// patterns, instruments or sample data, as it declares them, do not all fit in
// it, or that declares a header, instrument header or sample header smaller than
// its fixed fields: a module cut short, which the module player would read past
// its end. A stream that is not signed as an XM module is left for the mixer to
// judge. The stream is rewound.
bool XmEndsEarly(SDL_RWops *stream);
