// What the show asks of the platform under it. The desktop's answers are set by
// desktop/desktop.cpp before start-up; a platform that sets none (the browser's)
// gets what a null hook means, as each line says.
#pragma once

#include <SDL.h>

// Called with the display mode's flags just before the mode is set; null: nothing.
extern void (*PlatformBeforeVideoMode)(Uint32 flags);
// True when the opened sound device plays to a listener, so that the picture may
// follow the mixer's buffers; null: it does not.
extern bool (*PlatformSoundIsHeard)();
// Called when the music is about to start through the MUSIC_CMD command; null:
// nothing.
extern void (*PlatformMusicCommandStarts)();
// Called once the sound device is open and the picture follows the music; null:
// nothing.
extern void (*PlatformAudioOpened)();
