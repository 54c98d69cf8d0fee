// The platform's hooks, null until a platform sets them.
#include "base/platform.h"

void (*PlatformBeforeVideoMode)(Uint32) = nullptr;
bool (*PlatformSoundIsHeard)() = nullptr;
void (*PlatformMusicCommandStarts)() = nullptr;
void (*PlatformAudioOpened)() = nullptr;
