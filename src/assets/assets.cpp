// Stand-in until the assets land: no pictures, no music.
#include "assets/assets.h"

SDL_Surface *o1p1, *o1p2, *o2p1, *o3p1, *bublina, *lpivo, *ppivo, *moucha, *ucet, *cary;
SDL_Surface *oblicej[5];
SDL_Surface *zorvik, *text1, *text2, *credits;
char tmptxt[260];
Mix_Music *music;

void FileNameConversion(const char *, const char *, const char *, char *) {}
SDL_Surface *GetPix(const char *) {
    return nullptr;
}
void LoadGFX() {}
void StartMusic() {}
void ReleaseGFX() {}
