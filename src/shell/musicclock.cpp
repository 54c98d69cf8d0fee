// Post-mix hook that finds where the music is heard, on the audio thread.
#include "shell/musicclock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <SDL_mixer.h>

#include "base/audiospec.h"

namespace {

// Buffers over which the earliest origin is kept: about a fifth of a second. A
// buffer that was mixed late only tells that the mixer was late, so the earliest
// of the recent origins is the device's; a short window lets the origin follow a
// device that takes the music slower than real time.
const int kWindow = 8;
// Buffers the origin waits for the sound server's first answer: about 0.3 s.
const int kServerWait = 12;

struct Counter {
    int rate = 0;
    int frame_bytes = 4;
    int delay_ms = 0;          // the listener's own delay (ZORVIK_AUDIO_DELAY_MS)
    Uint64 bytes = 0;          // bytes handed over so far
    Sint64 music_first = -1;   // byte count at which the music began
    Uint32 first_ms = 0;       // when the first buffer was mixed
    Uint32 last_ms = 0;        // when the previous buffer was mixed
    bool any = false;          // a buffer was mixed before
    bool starting = true;      // no buffer yet that the device waited for
    int learning = kWindow;    // buffers the device waits for that still teach the queue
    Uint64 run_bytes = 0;      // bytes handed over before the last buffer the device waited for
    Uint32 run_ms = 0;         // and when that buffer was mixed
    int waited_for_server = 0; // music buffers mixed while waiting for the server's answer
    double queue_ms = 0;       // the most music seen queued ahead of the device
    // Per paced buffer: its time less the music played before it, in ms.
    double anchors[kWindow] = {};
    int count = 0;
    int next = 0;
};

// Written on the audio thread, and by the main thread under the audio lock while
// no buffer is being mixed.
Counter counter;
std::atomic<bool> following{false}; // FollowMusic was called
std::atomic<bool> heard{false};     // the music has been mixed
std::atomic<bool> sounding{false};  // the music has been mixed into a buffer the device waited for
std::atomic<bool> expect_server{false}; // the sound server will tell its latency
std::atomic<Uint32> origin{0};          // ticks at which its first frame is heard
std::atomic<double> queue{0.0};         // counter.queue_ms, for reading elsewhere
std::atomic<double> reported{-1.0}; // the server's latency, middle of the last answers; -1: none
// The server's last answers, written by the thread that asks it.
std::mutex answers_lock;
const int kAnswers = 5;
struct Answers {
    double last[kAnswers] = {};
    int count = 0;
    int next = 0;
} answers;

void PostMix(void *, Uint8 *, int len) {
    MusicClockBuffer(SDL_GetTicks(), len, Mix_PlayingMusic() != 0);
}

// Forgets everything counted and answered, under the audio lock, and starts from c.
void Restart(const Counter &c, bool follow) {
    SDL_LockAudio();
    counter = c;
    heard.store(false);
    queue.store(0.0);
    {
        std::lock_guard<std::mutex> hold(answers_lock);
        reported.store(-1.0);
        answers = Answers{};
    }
    sounding.store(false);
    expect_server.store(false);
    following.store(follow);
    SDL_UnlockAudio();
}

} // namespace

void MusicClockBuffer(Uint32 now_ms, int len, bool music_playing) {
    Counter &c = counter;
    if (c.rate <= 0) {
        return;
    }
    if (!c.any) {
        c.first_ms = now_ms;
    }
    if (c.music_first < 0 && music_playing) {
        c.music_first = Sint64(c.bytes);
    }
    // Only a buffer the device waited for tells when it plays: buffers mixed in a
    // quick run fill a queue (at the start, or two per device buffer when the
    // rates differ) and are heard later than their time suggests.
    const double bytes_per_ms = double(c.rate) * c.frame_bytes / 1000.0;
    const double buffer_ms = double(len) / bytes_per_ms;
    const bool paced = c.any && double(Uint32(now_ms - c.last_ms)) >= buffer_ms / 2;
    c.last_ms = now_ms;
    c.any = true;
    // What the device holds ahead of this buffer: everything handed over since the
    // first buffer less what it has played since, at its rate. Its largest value is
    // the queue: a buffer mixed late, or a device that ran dry or runs slow, only
    // makes the difference smaller. It is learnt while the device starts: the run
    // that fills the queue, then the first buffers it waits for (the second of two
    // buffers mixed at once, the rate conversion asking for one more, is heard no
    // later than the next one the device waits for). Then it is kept, so that a
    // buffer asked for early by chance does not move the music later for good.
    c.starting = c.starting && !paced;
    // What was handed over since byte count from at time at_ms, less the time since.
    auto learn = [&](Uint64 from, Uint32 at_ms) {
        const double queued_ms =
            double(c.bytes - from) / bytes_per_ms - double(Uint32(now_ms - at_ms));
        if (queued_ms > c.queue_ms) {
            c.queue_ms = queued_ms;
            queue.store(queued_ms);
        }
    };
    if (c.starting || (paced && c.learning > 0)) {
        learn(0, c.first_ms);
    }
    if (paced && c.learning > 0) {
        --c.learning;
    }
    // Once learnt, a run of buffers taken at once means the device had that much room: it
    // ran dry and starts again (a sound server then often keeps a deeper queue than
    // it did), or it was kept waiting. What the run hands over, counted from the
    // buffer the device last waited for and less the time since, is queued ahead of
    // this buffer; more than the queue learnt means the queue grew. A device never
    // takes more than it holds, so this cannot make the queue look longer than it is.
    if (c.learning == 0 && !paced) {
        learn(c.run_bytes, c.run_ms);
    }
    if (paced) {
        c.run_bytes = c.bytes;
        c.run_ms = now_ms;
    }
    if (c.music_first >= 0 && paced) {
        // When this buffer's first frame is heard, less the music already played.
        const double played_ms = double(Sint64(c.bytes) - c.music_first) / bytes_per_ms;
        c.anchors[c.next] = double(now_ms) - played_ms;
        c.next = (c.next + 1) % kWindow;
        if (c.count < kWindow) {
            ++c.count;
        }
        double earliest = c.anchors[0];
        for (int i = 1; i < c.count; ++i) {
            if (c.anchors[i] < earliest) {
                earliest = c.anchors[i];
            }
        }
        const double server_ms = reported.load();
        const double ahead_ms =
            server_ms >= 0 ? server_ms + buffer_ms : c.queue_ms + MusicLatencyMs(c.rate);
        const double heard_ms = earliest + ahead_ms + c.delay_ms;
        origin.store(Uint32(Sint64(heard_ms + 0.5)));
        sounding.store(true);
        // The server's first answer comes within one of its rounds of the music
        // starting: the picture waits for it rather than start on the count and
        // then stand still. An answer that does not come is not waited for long.
        if (server_ms >= 0 || !expect_server.load() || ++c.waited_for_server > kServerWait) {
            heard.store(true);
        }
    }
    c.bytes += Uint64(len);
}

int MusicLatencyMs(int rate) {
    // What no count shows: the device's own output delay and the resampling between
    // the mixer and the device. Half a buffer, from measurements on SDL's disk driver
    // and on a PulseAudio null sink with 0, 100 and 200 ms of requested buffering.
    return rate > 0 ? int(Sint64(kAudioChunk) * 1000 / (2 * rate)) : 0;
}

void ReportOutputLatency(double ms) {
    // Before the music sounds, the stream may still be filling, and the server's
    // figure then says nothing of when it will be heard.
    if (!sounding.load()) {
        return;
    }
    // The stream's fill moves between two requests of the server; the middle of the
    // last answers is steadier than any one.
    std::lock_guard<std::mutex> hold(answers_lock);
    Answers &a = answers;
    a.last[a.next] = ms;
    a.next = (a.next + 1) % kAnswers;
    a.count = a.count < kAnswers ? a.count + 1 : kAnswers;
    double middle[kAnswers];
    std::copy(a.last, a.last + a.count, middle);
    std::nth_element(middle, middle + a.count / 2, middle + a.count);
    reported.store(middle[a.count / 2]);
}

void ExpectOutputLatency() {
    expect_server.store(true);
}

double MusicQueueMs() {
    return queue.load();
}

int AudioDelayMs(const char *text, bool &ok) {
    ok = true;
    if (text == nullptr) {
        return 0;
    }
    char *end = nullptr;
    errno = 0;
    const long ms = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || ms < -1000 || ms > 10000) {
        ok = false;
        return 0;
    }
    return int(ms);
}

void FollowMusic(int rate, int frame_bytes) {
    const char *text = std::getenv("ZORVIK_AUDIO_DELAY_MS");
    bool ok = true;
    const int delay_ms = AudioDelayMs(text, ok);
    if (!ok) {
        std::fprintf(stderr,
                     "ZORVIK_AUDIO_DELAY_MS=%s ignored: not a whole number of ms from -1000 to "
                     "10000\n",
                     text);
    }
    Counter fresh;
    fresh.rate = rate;
    fresh.frame_bytes = frame_bytes > 0 ? frame_bytes : 4;
    fresh.delay_ms = delay_ms;
    Restart(fresh, true);
    Mix_SetPostMix(PostMix, nullptr);
}

void MusicDeviceSpec(int rate, int frame_bytes) {
    SDL_LockAudio();
    counter.rate = rate;
    counter.frame_bytes = frame_bytes > 0 ? frame_bytes : 4;
    SDL_UnlockAudio();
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
    Restart(Counter{}, false);
}

bool FollowingMusic() {
    return following.load();
}
