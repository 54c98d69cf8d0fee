// Assets: the show's pictures (loaded from gfx/) and its music (sfx/demo.xm).
#pragma once

#include <cstddef>

#include <SDL.h>
#include <SDL_mixer.h>

// Picture handles, in the display's pixel format; null until loaded or when a
// picture could not be loaded.
extern SDL_Surface *o1p1;       // face scene, lower left ornament (40x36)
extern SDL_Surface *o1p2;       // face scene, lower right ornament (84x44)
extern SDL_Surface *o2p1;       // glasses scene ornament (28x32)
extern SDL_Surface *o3p1;       // bill scene ornament (58x119)
extern SDL_Surface *bublina;    // rising bubble, colour-keyed
extern SDL_Surface *lpivo;      // left glass, colour-keyed
extern SDL_Surface *ppivo;      // right glass, colour-keyed
extern SDL_Surface *moucha;     // the fly, colour-keyed
extern SDL_Surface *ucet;       // the bill
extern SDL_Surface *cary;       // one tally mark on the bill
extern SDL_Surface *oblicej[5]; // the face, one per round
extern SDL_Surface *zorvik;     // the logo
extern SDL_Surface *text1;      // first closing text
extern SDL_Surface *text2;      // second closing text
extern SDL_Surface *credits;    // the credits column

// Buffer in which file paths are built (260 bytes); after start-up it holds the module's path.
extern char tmptxt[260];

// The loaded music module; null when it could not be loaded.
extern Mix_Music *music;

// Writes dir, name, a dot and ext into out ("%s%s.%s"); with an empty ext, only
// dir and name. At most size bytes are written, the terminating zero included: a
// longer name is cut short.
void FileNameConversion(const char *dir, const char *name, const char *ext, char *out,
                        std::size_t size);
// The same into an array (such as tmptxt), bounded by its size.
template <std::size_t N>
void FileNameConversion(const char *dir, const char *name, const char *ext, char (&out)[N]) {
    FileNameConversion(dir, name, ext, out, N);
}

// Loads gfx/<name>.png converted to the display format, or returns null (a PNG that
// ends before its last chunk is refused unread); reports on stderr.
SDL_Surface *GetPix(const char *name);

// Loads all 19 pictures in order and colour-keys the four sprites by their top-left pixel.
void LoadGFX();

// Chooses the player (MUSIC_CMD), loads sfx/demo.xm and fades it in over one second.
// With MUSIC_CMD set, the platform is told before the music starts
// (PlatformMusicCommandStarts): the desktop stops at exit what the command leaves.
void StartMusic();

// Frees every loaded picture exactly once.
void ReleaseGFX();
