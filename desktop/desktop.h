// The desktop platform (Linux, SDL 1.2 through sdl12-compat): what the show asks of
// its platform (base/platform.h), answered for the desktop.
#pragma once

#include <SDL.h>

// Sets the platform hooks to the desktop's functions below. Called by main before
// start-up.
void UseDesktopPlatform();

// Sets SDL12COMPAT_SYNC_TO_VBLANK to 1 for a double-buffered mode unless the user set it.
void PaceFlipsByDisplay(Uint32 flags);

// True unless SDL's audio driver is "dummy", which plays to nobody.
bool SoundDriverIsHeard();

// Adopts whatever the music command leaves behind (the show becomes their
// subreaper) and stops it at exit with StopOrphanedPlayers.
void AdoptMusicPlayers();

// Stops what a music command left playing: the mixer stops the command itself when
// the audio closes, but a command that hands the music to a child of its own (a
// wrapper script, say) leaves that child playing on. Such orphans are adopted by the
// show (AdoptMusicPlayers); whatever is still its child in its own process group at
// exit is asked to stop and then reaped, killed after about a second.
void StopOrphanedPlayers();
