/* Preloaded into the show for end-to-end runs. Every feature is off unless its
 * environment variable is set:
 *   ZORVIK_SHIM_TICK_MS=N      SDL_GetTicks advances N ms per call, from 0.
 *   ZORVIK_SHIM_SPEED=N        SDL_GetTicks runs N times as fast as the real clock.
 *   ZORVIK_SHIM_TRACE=path     appends one line per picture call to path:
 *                              "decode P", "convert P", "key P FLAG KEY TOPLEFT", "free P",
 *                              "close-audio", "flip" (first only), "null FUNCTION"
 *                              whenever a null picture reaches SDL.
 *   ZORVIK_SHIM_FAIL_CONVERT=N the Nth SDL_DisplayFormat call (from 1) fails.
 *   ZORVIK_SHIM_EXIT_AT_FLIP=1 the process ends (_exit 0) right after its first flip. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_mixer.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

/* trace_file stays null when ZORVIK_SHIM_TRACE is unset or the open fails; trace_opened makes that
   choice once, so later calls neither read the environment again nor retry the open. */
static FILE *trace_file;
static int trace_opened;

static FILE *Trace(void) {
    if (!trace_opened) {
        const char *path = getenv("ZORVIK_SHIM_TRACE");
        trace_opened = 1;
        if (path != NULL) {
            trace_file = fopen(path, "a");
            if (trace_file != NULL) {
                /* Line buffering writes each record to the file at once, so nothing is lost when
                   SDL_Flip ends the process with _exit, which skips stdio flushing. */
                setvbuf(trace_file, NULL, _IOLBF, 0);
            }
        }
    }
    return trace_file;
}

static void TraceNull(const char *function) {
    if (Trace()) {
        fprintf(Trace(), "null %s\n", function);
    }
}

/* RTLD_NEXT finds the next definition after this preloaded one, which is the library function
   being wrapped; each wrapper keeps that result in its own static pointer so the lookup is done
   once. */
static void *Next(const char *name) {
    return dlsym(RTLD_NEXT, name);
}

Uint32 SDL_GetTicks(void) {
    static Uint32 (*real)(void);
    static Uint32 now;
    /* The variable is read on every call, so the stepped clock takes effect without a cache. */
    const char *step = getenv("ZORVIK_SHIM_TICK_MS");
    if (step != NULL) {
        /* Example with a step of 100: successive calls return 100, 200, 300; the real clock is
           never read in this mode, and the sum wraps modulo 2^32. */
        now += (Uint32)atoi(step);
        return now;
    }
    const char *speed = getenv("ZORVIK_SHIM_SPEED");
    if (real == NULL) {
        real = (Uint32(*)(void))Next("SDL_GetTicks");
    }
    /* The real reading is scaled as a Uint32, so the product wraps on overflow; with a speed of
       16, a real reading of 1000 ms returns 16000. */
    return speed != NULL ? real() * (Uint32)atoi(speed) : real();
}

SDL_Surface *SDL_DisplayFormat(SDL_Surface *surface) {
    static SDL_Surface *(*real)(SDL_Surface *);
    /* Every call is counted, including ones handed a null surface, so N refers to the Nth call
       overall. */
    static int calls;
    const char *fail = getenv("ZORVIK_SHIM_FAIL_CONVERT");
    SDL_Surface *result;
    if (real == NULL) {
        real = (SDL_Surface * (*)(SDL_Surface *)) Next("SDL_DisplayFormat");
    }
    if (surface == NULL) {
        TraceNull("SDL_DisplayFormat");
    }
    ++calls;
    /* Only exactly the Nth call is refused; later calls reach SDL again. A refused call writes no
       "convert" line, so the trace's conversion list skips that picture. */
    if (fail != NULL && atoi(fail) == calls) {
        SDL_SetError("Conversion refused for the test");
        return NULL;
    }
    result = real(surface);
    if (Trace()) {
        fprintf(Trace(), "convert %p\n", (void *)result);
    }
    return result;
}

/* The whole top-left pixel, as many bytes as the surface has per pixel. */
static Uint32 TopLeft(SDL_Surface *s) {
    const Uint8 *p;
    Uint32 v = 0;
    /* Locking makes the pixel memory valid to read for surfaces that need it. */
    SDL_LockSurface(s);
    p = (const Uint8 *)s->pixels;
    switch (s->format->BytesPerPixel) {
    case 1:
        v = p[0];
        break;
    case 2:
        v = *(const Uint16 *)p;
        break;
    case 3:
        /* The three bytes are assembled low byte first, the same order the 2- and 4-byte cases
           read on a little-endian host. */
        v = p[0] | (p[1] << 8) | ((Uint32)p[2] << 16);
        break;
    default:
        /* Any other size is read as 4 bytes. */
        v = *(const Uint32 *)p;
        break;
    }
    SDL_UnlockSurface(s);
    return v;
}

int SDL_SetColorKey(SDL_Surface *surface, Uint32 flag, Uint32 key) {
    static int (*real)(SDL_Surface *, Uint32, Uint32);
    if (real == NULL) {
        real = (int (*)(SDL_Surface *, Uint32, Uint32))Next("SDL_SetColorKey");
    }
    if (surface == NULL) {
        TraceNull("SDL_SetColorKey");
        /* A null surface returns before TopLeft, which would dereference it. */
        return real(surface, flag, key);
    }
    if (Trace()) {
        /* The top-left pixel is logged beside the key so a reader can check the key was taken from
           that pixel. */
        fprintf(Trace(), "key %p %#x %#x %#x\n", (void *)surface, (unsigned)flag, (unsigned)key,
                (unsigned)TopLeft(surface));
    }
    return real(surface, flag, key);
}

void SDL_FreeSurface(SDL_Surface *surface) {
    static void (*real)(SDL_Surface *);
    if (real == NULL) {
        real = (void (*)(SDL_Surface *))Next("SDL_FreeSurface");
    }
    if (surface == NULL) {
        /* A null free is logged as "null SDL_FreeSurface" and never as a "free" line. */
        TraceNull("SDL_FreeSurface");
    } else if (Trace()) {
        fprintf(Trace(), "free %p\n", (void *)surface);
    }
    real(surface);
}

int SDL_UpperBlit(SDL_Surface *src, SDL_Rect *srcrect, SDL_Surface *dst, SDL_Rect *dstrect) {
    static int (*real)(SDL_Surface *, SDL_Rect *, SDL_Surface *, SDL_Rect *);
    if (real == NULL) {
        real = (int (*)(SDL_Surface *, SDL_Rect *, SDL_Surface *, SDL_Rect *))Next("SDL_UpperBlit");
    }
    /* A null on either side is reported under the single name SDL_UpperBlit. */
    if (src == NULL || dst == NULL) {
        TraceNull("SDL_UpperBlit");
    }
    return real(src, srcrect, dst, dstrect);
}

int SDL_SetAlpha(SDL_Surface *surface, Uint32 flag, Uint8 alpha) {
    static int (*real)(SDL_Surface *, Uint32, Uint8);
    if (real == NULL) {
        real = (int (*)(SDL_Surface *, Uint32, Uint8))Next("SDL_SetAlpha");
    }
    if (surface == NULL) {
        TraceNull("SDL_SetAlpha");
    }
    return real(surface, flag, alpha);
}

int SDL_FillRect(SDL_Surface *dst, SDL_Rect *rect, Uint32 color) {
    static int (*real)(SDL_Surface *, SDL_Rect *, Uint32);
    if (real == NULL) {
        real = (int (*)(SDL_Surface *, SDL_Rect *, Uint32))Next("SDL_FillRect");
    }
    if (dst == NULL) {
        TraceNull("SDL_FillRect");
    }
    return real(dst, rect, color);
}

SDL_Surface *IMG_Load_RW(SDL_RWops *src, int freesrc) {
    static SDL_Surface *(*real)(SDL_RWops *, int);
    if (real == NULL) {
        real = (SDL_Surface * (*)(SDL_RWops *, int)) Next("IMG_Load_RW");
    }
    SDL_Surface *result;
    if (src == NULL) {
        TraceNull("IMG_Load_RW");
    }
    result = real(src, freesrc);
    /* Failed decodes write no line, so only pictures that exist are tracked as decoded. */
    if (result != NULL && Trace()) {
        fprintf(Trace(), "decode %p\n", (void *)result);
    }
    return result;
}

int Mix_FadeInMusic(Mix_Music *music, int loops, int ms) {
    static int (*real)(Mix_Music *, int, int);
    if (real == NULL) {
        real = (int (*)(Mix_Music *, int, int))Next("Mix_FadeInMusic");
    }
    if (music == NULL) {
        TraceNull("Mix_FadeInMusic");
    }
    return real(music, loops, ms);
}

void Mix_CloseAudio(void) {
    static void (*real)(void);
    if (real == NULL) {
        real = (void (*)(void))Next("Mix_CloseAudio");
    }
    if (Trace()) {
        fprintf(Trace(), "close-audio\n");
    }
    real();
}

int SDL_Flip(SDL_Surface *screen) {
    static int (*real)(SDL_Surface *);
    static int flips;
    int result;
    if (real == NULL) {
        real = (int (*)(SDL_Surface *))Next("SDL_Flip");
    }
    if (screen == NULL) {
        TraceNull("SDL_Flip");
    }
    result = real(screen);
    /* The count rises after the real flip, so the first frame has been shown before the trace line
       and the optional exit. */
    if (++flips == 1) {
        if (Trace()) {
            fprintf(Trace(), "flip\n");
        }
        if (getenv("ZORVIK_SHIM_EXIT_AT_FLIP") != NULL) {
            /* _exit ends with status 0 without running atexit handlers or flushing stdio, which
               the line-buffered trace does not need. */
            _exit(0);
        }
    }
    return result;
}
