// Preloaded into the show's binary for end-to-end runs: a clock the test chooses,
// a record of the pictures shown, a trace of the picture calls, and keys and
// failures injected on request. Every feature is off unless its variable is set.
//
// The clock (the first of these that is set chooses it; none: the real one):
//   ZORVIK_SHIM_TICK_MS  N: SDL_GetTicks moves on N ms at every call, from 0
//   ZORVIK_SHIM_SPEED    N: the clock follows the real monotonic clock N times
//                        faster, from ZORVIK_SHIM_START
//   ZORVIK_SHIM_STEP_MS  N: the clock moves on N ms after every SDL_Flip, from
//                        ZORVIK_SHIM_START
//   ZORVIK_SHIM_START    first clock reading in ms (default 5000); may lie near 2^32
//   ZORVIK_SHIM_STALL    "F:MS": after the first picture shown at frame >= F the
//                        stepping clock jumps MS ms further, once (a stalled process)
//
// Records of the pictures shown:
//   ZORVIK_SHIM_LOG      file that gets one line per SDL_Flip:
//                        "<flip> <clock ms> <frame> <MainProgram>"
//   ZORVIK_SHIM_DUMP     frame numbers (blank or comma separated); the first picture
//                        shown at or after each is written to ZORVIK_SHIM_DIR as
//                        frame-NNNNN.raw (header of ten 32-bit words, then rows)
//   ZORVIK_SHIM_DIR      directory for the dumps
//   ZORVIK_SHIM_TRACE    file that gets one line per picture call: "decode P",
//                        "convert P", "key P FLAG KEY TOPLEFT", "free P",
//                        "close-audio", "flip" (the first only), and "null FUNCTION"
//                        whenever a null picture reaches SDL
//
// What is done to the program:
//   ZORVIK_SHIM_KEYS     "MS:KEY,...": at the first event poll at least MS ms of
//                        clock after its first reading, hand the program KEY: "p",
//                        "esc", "x" (a key it ignores) as a key press, or "quit"
//                        as the window's close request; one event per poll call.
//                        While the keys have paused the show (an odd number of
//                        "p"), the stepping clock moves on at every poll that
//                        finds the queue empty, since no pictures are shown.
//   ZORVIK_SHIM_FAIL_CONVERT  N: the Nth SDL_DisplayFormat call (from 1) fails
//   ZORVIK_SHIM_EXIT_AT_FLIP  set: the process ends (_exit 0) right after its first
//                        SDL_Flip
//
// The frame number and run flag are read from the program's globals `frame` and
// `MainProgram`, found by the dynamic symbol table or else the executable's own
// symbol table.
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_mixer.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <unistd.h>

#include "runkit/preload.h"

namespace {

const int kMaxDumps = 256;
const int kMaxKeys = 64;

enum class Clock { Real, PerCall, Speed, PerFlip };

struct Key {
    Uint32 at_ms; // clock ms after the first reading
    int type;     // SDL_KEYDOWN or SDL_QUIT
    SDLKey sym;
};

struct ShimState {
    Clock clock = Clock::Real;
    Uint32 start = 5000;
    Uint32 step = 10;
    double speed = 0;
    timespec real_start{}; // first reading of the real clock, for the speed mode
    int stall_frame = -1;  // -1: no stall
    Uint32 stall_ms = 0;
    bool stalled = false;
    FILE *log = nullptr;
    FILE *trace = nullptr;
    int dumps[kMaxDumps];
    int dump_count = 0;
    int next_dump = 0;
    const char *dir = nullptr;
    const int *frame = nullptr;
    const int *main_program = nullptr;
    unsigned long flips = 0;
    long fail_convert = 0; // 0: no conversion fails
    bool exit_at_flip = false;
    Key keys[kMaxKeys];
    int key_count = 0;
    int next_key = 0;
    bool paused = false; // the keys handed out so far paused the show
};

using runkit::Real;

// Virtual clock in ms; SDL_GetTicks may also be called from the mixer's thread.
std::atomic<Uint32> virtual_ms{0};

// The value of a numeric variable, or 0 when it is not set.
unsigned long EnvNumber(const char *name) {
    const char *v = std::getenv(name);
    return v == nullptr ? 0 : std::strtoul(v, nullptr, 10);
}

void ParseDumps(ShimState &shim, const char *list) {
    while (list && *list && shim.dump_count < kMaxDumps) {
        char *end = nullptr;
        long f = std::strtol(list, &end, 10);
        if (end == list) {
            ++list;
            continue;
        }
        // Kept sorted so that the next frame to dump is always dumps[next_dump].
        int i = shim.dump_count++;
        while (i > 0 && shim.dumps[i - 1] > f) {
            shim.dumps[i] = shim.dumps[i - 1];
            --i;
        }
        shim.dumps[i] = static_cast<int>(f);
        list = end;
    }
}

void ParseKeys(ShimState &shim, const char *list) {
    while (list && *list && shim.key_count < kMaxKeys) {
        char *end = nullptr;
        unsigned long ms = std::strtoul(list, &end, 10);
        if (end == list || *end != ':') {
            break;
        }
        const char *name = end + 1;
        size_t len = std::strcspn(name, ", ");
        Key k{static_cast<Uint32>(ms), SDL_KEYDOWN, SDLK_x};
        if (len == 1 && name[0] == 'p') {
            k.sym = SDLK_p;
        } else if (len == 3 && std::strncmp(name, "esc", 3) == 0) {
            k.sym = SDLK_ESCAPE;
        } else if (len == 4 && std::strncmp(name, "quit", 4) == 0) {
            k.type = SDL_QUIT;
        }
        shim.keys[shim.key_count++] = k;
        list = name + len;
        while (*list == ',' || *list == ' ') {
            ++list;
        }
    }
}

ShimState Load() {
    ShimState shim;
    if (const char *s = std::getenv("ZORVIK_SHIM_START")) {
        shim.start = static_cast<Uint32>(std::strtoul(s, nullptr, 10));
    }
    if (std::getenv("ZORVIK_SHIM_TICK_MS")) {
        shim.clock = Clock::PerCall;
        shim.step = static_cast<Uint32>(EnvNumber("ZORVIK_SHIM_TICK_MS"));
        shim.start = 0;
    } else if (const char *s = std::getenv("ZORVIK_SHIM_SPEED")) {
        shim.clock = Clock::Speed;
        shim.speed = std::strtod(s, nullptr);
        clock_gettime(CLOCK_MONOTONIC, &shim.real_start);
    } else if (std::getenv("ZORVIK_SHIM_STEP_MS")) {
        shim.clock = Clock::PerFlip;
        shim.step = static_cast<Uint32>(EnvNumber("ZORVIK_SHIM_STEP_MS"));
    } else {
        shim.start = 0; // the real clock counts from SDL's start
    }
    if (const char *s = std::getenv("ZORVIK_SHIM_STALL")) {
        char *end = nullptr;
        shim.stall_frame = static_cast<int>(std::strtol(s, &end, 10));
        if (end && *end == ':') {
            shim.stall_ms = static_cast<Uint32>(std::strtoul(end + 1, nullptr, 10));
        }
    }
    if (const char *path = std::getenv("ZORVIK_SHIM_LOG")) {
        shim.log = std::fopen(path, "w");
    }
    if (const char *path = std::getenv("ZORVIK_SHIM_TRACE")) {
        shim.trace = std::fopen(path, "a");
        if (shim.trace != nullptr) {
            setvbuf(shim.trace, nullptr, _IOLBF, 0);
        }
    }
    ParseDumps(shim, std::getenv("ZORVIK_SHIM_DUMP"));
    ParseKeys(shim, std::getenv("ZORVIK_SHIM_KEYS"));
    shim.dir = std::getenv("ZORVIK_SHIM_DIR");
    shim.fail_convert = static_cast<long>(EnvNumber("ZORVIK_SHIM_FAIL_CONVERT"));
    shim.exit_at_flip = std::getenv("ZORVIK_SHIM_EXIT_AT_FLIP") != nullptr;
    shim.frame = runkit::FindShowInt("frame");
    shim.main_program = runkit::FindShowInt("MainProgram");
    virtual_ms.store(shim.start);
    return shim;
}

// The settings, read once at the first call that needs them.
ShimState &Shim() {
    static ShimState shim = Load();
    return shim;
}

// The clock's reading, without moving it.
Uint32 Now() {
    ShimState &shim = Shim();
    switch (shim.clock) {
    case Clock::Real: {
        static auto real = Real<Uint32()>("SDL_GetTicks");
        return real();
    }
    case Clock::Speed: {
        timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        double ms =
            (t.tv_sec - shim.real_start.tv_sec) * 1e3 + (t.tv_nsec - shim.real_start.tv_nsec) / 1e6;
        return shim.start + static_cast<Uint32>(static_cast<unsigned long long>(ms * shim.speed));
    }
    case Clock::PerCall:
    case Clock::PerFlip:
        break;
    }
    return virtual_ms.load();
}

// Moves a stepping clock on by ms.
void Advance(Uint32 ms) {
    if (Shim().clock == Clock::PerFlip) {
        virtual_ms.fetch_add(ms);
    }
}

void Trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
void Trace(const char *format, ...) {
    if (FILE *t = Shim().trace) {
        va_list args;
        va_start(args, format);
        std::vfprintf(t, format, args);
        va_end(args);
    }
}

// Records a null picture that reached an SDL call when it is one.
void TraceNull(const void *p, const char *function) {
    if (p == nullptr) {
        Trace("null %s\n", function);
    }
}

// The whole top-left pixel, as many bytes as the surface has per pixel.
Uint32 TopLeft(SDL_Surface *s) {
    Uint32 v = 0;
    SDL_LockSurface(s);
    const Uint8 *p = static_cast<const Uint8 *>(s->pixels);
    switch (s->format->BytesPerPixel) {
    case 1:
        v = p[0];
        break;
    case 2:
        v = *reinterpret_cast<const Uint16 *>(p);
        break;
    case 3:
        v = p[0] | (p[1] << 8) | (static_cast<Uint32>(p[2]) << 16);
        break;
    default:
        v = *reinterpret_cast<const Uint32 *>(p);
        break;
    }
    SDL_UnlockSurface(s);
    return v;
}

void Dump(SDL_Surface *s, int frame) {
    ShimState &shim = Shim();
    if (shim.dir == nullptr || s == nullptr) {
        return;
    }
    char path[4096];
    std::snprintf(path, sizeof path, "%s/frame-%05d.raw", shim.dir, frame);
    FILE *out = std::fopen(path, "wb");
    if (out == nullptr) {
        return;
    }
    bool locked = !SDL_MUSTLOCK(s) || SDL_LockSurface(s) == 0;
    if (locked && s->pixels) {
        const SDL_PixelFormat *f = s->format;
        Uint32 bytes = f->BytesPerPixel;
        Uint32 header[10] = {0x464b565a, // "ZVKF"
                             static_cast<Uint32>(s->w),
                             static_cast<Uint32>(s->h),
                             bytes,
                             f->Rmask,
                             f->Gmask,
                             f->Bmask,
                             static_cast<Uint32>(frame),
                             static_cast<Uint32>(shim.flips),
                             Now()};
        std::fwrite(header, sizeof header, 1, out);
        for (int y = 0; y < s->h; ++y) {
            std::fwrite(static_cast<const Uint8 *>(s->pixels) + y * s->pitch, bytes,
                        static_cast<size_t>(s->w), out);
        }
    }
    if (locked && SDL_MUSTLOCK(s)) {
        SDL_UnlockSurface(s);
    }
    std::fclose(out);
}

} // namespace

extern "C" Uint32 SDL_GetTicks(void) {
    ShimState &shim = Shim();
    if (shim.clock == Clock::PerCall) {
        return virtual_ms.fetch_add(shim.step) + shim.step;
    }
    return Now();
}

extern "C" int SDL_Flip(SDL_Surface *s) {
    static auto real = Real<int(SDL_Surface *)>("SDL_Flip");
    ShimState &shim = Shim();
    TraceNull(s, "SDL_Flip");
    int frame = shim.frame ? *shim.frame : -1;
    int run = shim.main_program ? *shim.main_program : -1;
    if (shim.log) {
        std::fprintf(shim.log, "%lu %u %d %d\n", shim.flips, Now(), frame, run);
        std::fflush(shim.log);
    }
    bool dumped = false;
    while (shim.next_dump < shim.dump_count && frame >= shim.dumps[shim.next_dump]) {
        if (!dumped) {
            Dump(s, frame);
            dumped = true;
        }
        ++shim.next_dump;
    }
    int result = real(s);
    if (++shim.flips == 1) {
        Trace("flip\n");
        if (shim.exit_at_flip) {
            _exit(0);
        }
    }
    Advance(shim.step);
    if (!shim.stalled && shim.stall_frame >= 0 && frame >= shim.stall_frame) {
        shim.stalled = true;
        Advance(shim.stall_ms);
    }
    return result;
}

extern "C" int SDL_PollEvent(SDL_Event *event) {
    static auto real = Real<int(SDL_Event *)>("SDL_PollEvent");
    ShimState &shim = Shim();
    if (shim.next_key < shim.key_count && Now() - shim.start >= shim.keys[shim.next_key].at_ms) {
        const Key &k = shim.keys[shim.next_key++];
        if (k.type == SDL_KEYDOWN && k.sym == SDLK_p) {
            shim.paused = !shim.paused;
        }
        if (event) {
            runkit::MakeEvent(event, static_cast<Uint8>(k.type), k.sym);
        }
        return 1;
    }
    int got = real(event);
    if (!got && shim.paused) {
        Advance(shim.step);
    }
    return got;
}

extern "C" SDL_Surface *SDL_DisplayFormat(SDL_Surface *surface) {
    static auto real = Real<SDL_Surface *(SDL_Surface *)>("SDL_DisplayFormat");
    static long calls = 0;
    TraceNull(surface, "SDL_DisplayFormat");
    if (++calls == Shim().fail_convert) {
        SDL_SetError("Conversion refused for the test");
        return nullptr;
    }
    SDL_Surface *result = real(surface);
    Trace("convert %p\n", static_cast<void *>(result));
    return result;
}

extern "C" int SDL_SetColorKey(SDL_Surface *surface, Uint32 flag, Uint32 key) {
    static auto real = Real<int(SDL_Surface *, Uint32, Uint32)>("SDL_SetColorKey");
    if (surface == nullptr) {
        TraceNull(surface, "SDL_SetColorKey");
    } else if (Shim().trace) {
        Trace("key %p %#x %#x %#x\n", static_cast<void *>(surface), static_cast<unsigned>(flag),
              static_cast<unsigned>(key), static_cast<unsigned>(TopLeft(surface)));
    }
    return real(surface, flag, key);
}

extern "C" void SDL_FreeSurface(SDL_Surface *surface) {
    static auto real = Real<void(SDL_Surface *)>("SDL_FreeSurface");
    if (surface == nullptr) {
        TraceNull(surface, "SDL_FreeSurface");
    } else {
        Trace("free %p\n", static_cast<void *>(surface));
    }
    real(surface);
}

extern "C" int SDL_UpperBlit(SDL_Surface *src, SDL_Rect *srcrect, SDL_Surface *dst,
                             SDL_Rect *dstrect) {
    static auto real =
        Real<int(SDL_Surface *, SDL_Rect *, SDL_Surface *, SDL_Rect *)>("SDL_UpperBlit");
    if (src == nullptr || dst == nullptr) {
        TraceNull(nullptr, "SDL_UpperBlit");
    }
    return real(src, srcrect, dst, dstrect);
}

extern "C" int SDL_SetAlpha(SDL_Surface *surface, Uint32 flag, Uint8 alpha) {
    static auto real = Real<int(SDL_Surface *, Uint32, Uint8)>("SDL_SetAlpha");
    TraceNull(surface, "SDL_SetAlpha");
    return real(surface, flag, alpha);
}

extern "C" int SDL_FillRect(SDL_Surface *dst, SDL_Rect *rect, Uint32 color) {
    static auto real = Real<int(SDL_Surface *, SDL_Rect *, Uint32)>("SDL_FillRect");
    TraceNull(dst, "SDL_FillRect");
    return real(dst, rect, color);
}

extern "C" SDL_Surface *IMG_Load_RW(SDL_RWops *src, int freesrc) {
    static auto real = Real<SDL_Surface *(SDL_RWops *, int)>("IMG_Load_RW");
    TraceNull(src, "IMG_Load_RW");
    SDL_Surface *result = real(src, freesrc);
    if (result != nullptr) {
        Trace("decode %p\n", static_cast<void *>(result));
    }
    return result;
}

extern "C" int Mix_FadeInMusic(Mix_Music *music, int loops, int ms) {
    static auto real = Real<int(Mix_Music *, int, int)>("Mix_FadeInMusic");
    TraceNull(music, "Mix_FadeInMusic");
    return real(music, loops, ms);
}

extern "C" void Mix_CloseAudio(void) {
    static auto real = Real<void()>("Mix_CloseAudio");
    Trace("close-audio\n");
    real();
}
