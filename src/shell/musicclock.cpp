// Post-mix hook that finds where the music is heard, on the audio thread.
#include "shell/musicclock.h"

#include <atomic>

#include <SDL_mixer.h>

#include "shell/shell.h"

namespace {

// Buffers over which the earliest origin is kept: about a fifth of a second. A
// buffer that was mixed late only tells that the mixer was late, so the earliest
// of the recent origins is the device's; a short window lets the origin follow a
// device that takes the music slower than real time.
const int kWindow = 8;

struct Counter {
    int rate = 0;
    int frame_bytes = 4;
    Uint64 frames = 0;       // sample frames handed over so far
    Sint64 music_first = -1; // frame count at which the music began
    Uint32 last_ms = 0;      // when the previous buffer was mixed
    bool any = false;        // a buffer was mixed before
    double origins[kWindow] = {};
    int count = 0;
    int next = 0;
};

Counter counter;                    // written on the audio thread, or under its lock
std::atomic<bool> following{false}; // FollowMusic was called
std::atomic<bool> heard{false};     // the music has been mixed
std::atomic<Uint32> origin{0};      // ticks at which its first frame is heard

void PostMix(void *, Uint8 *, int len) {
    MusicClockBuffer(SDL_GetTicks(), len, Mix_PlayingMusic() != 0);
}

} // namespace

void MusicClockBuffer(Uint32 now_ms, int len, bool music_playing) {
    Counter &c = counter;
    if (c.rate <= 0) {
        return;
    }
    if (c.music_first < 0 && music_playing) {
        c.music_first = Sint64(c.frames);
    }
    // Only a buffer the device waited for tells when it plays: buffers mixed in a
    // quick run fill a queue (at the start, or two per device buffer when the
    // rates differ) and are heard later than their time suggests.
    const double buffer_ms = double(len / c.frame_bytes) * 1000.0 / c.rate;
    const bool paced = c.any && double(Uint32(now_ms - c.last_ms)) >= buffer_ms / 2;
    c.last_ms = now_ms;
    c.any = true;
    if (c.music_first >= 0 && paced) {
        // When this buffer's first frame is heard, less the music already played.
        const double played_ms = double(Sint64(c.frames) - c.music_first) * 1000.0 / c.rate;
        c.origins[c.next] = double(now_ms) + MusicLatencyMs(c.rate) - played_ms;
        c.next = (c.next + 1) % kWindow;
        if (c.count < kWindow) {
            ++c.count;
        }
        double earliest = c.origins[0];
        for (int i = 1; i < c.count; ++i) {
            if (c.origins[i] < earliest) {
                earliest = c.origins[i];
            }
        }
        origin.store(Uint32(Sint64(earliest + 0.5)));
        heard.store(true);
    }
    c.frames += Uint64(len / c.frame_bytes);
}

int MusicLatencyMs(int rate) {
    // Two buffers: the one the device plays now and the one the rate conversion
    // between the mixer and the device holds back.
    return rate > 0 ? int(Sint64(2 * kAudioChunk) * 1000 / rate) : 0;
}

void FollowMusic(int rate, int frame_bytes) {
    SDL_LockAudio();
    counter = Counter{};
    counter.rate = rate;
    counter.frame_bytes = frame_bytes > 0 ? frame_bytes : 4;
    heard.store(false);
    following.store(true);
    SDL_UnlockAudio();
    Mix_SetPostMix(PostMix, nullptr);
}

bool MusicOrigin(Uint32 &origin_ms) {
    if (!heard.load()) {
        return false;
    }
    origin_ms = origin.load();
    return true;
}

void StopFollowingMusic() {
    Mix_SetPostMix(nullptr, nullptr);
    SDL_LockAudio();
    counter = Counter{};
    heard.store(false);
    following.store(false);
    SDL_UnlockAudio();
}

bool FollowingMusic() {
    return following.load();
}
