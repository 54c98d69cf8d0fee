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

// How far the clock has learnt the queue ahead of the device. A buffer mixed at
// least half a buffer's time after the one before is one the device waited for
// (paced); buffers mixed in a quick run fill a queue. Each stage names the buffer
// that moves it on.
enum class QueueStage {
    kNoBuffer, // nothing mixed yet; the first buffer moves on to kFilling
    kFilling,  // the device takes a run of buffers to fill its queue, each of which
               // teaches it; the first paced buffer moves on to kLearning
    kLearning, // the first kWindow paced buffers still teach the queue; the last of
               // them moves on to kKept
    kKept,     // the queue is kept: only a run of buffers taken at once after the
               // device ran dry or was kept waiting makes it deeper
};

// How far the picture may follow the music. Moved on by the paced buffers that hold
// music, and by the sound server's answers.
enum class MusicStage {
    kSilent,           // no paced buffer has held music yet; the first that does moves
                       // on to kWaitingForServer when the server is expected to answer
                       // and has not, otherwise to kHeard or kHeardByServer
    kWaitingForServer, // the music sounds: its origin is counted but not yet given out,
                       // until the server's first answer (kHeardByServer) or kServerWait
                       // more paced buffers (kHeard)
    kHeard,            // the origin is given out, from the counted queue; a paced buffer
                       // after the server's first answer moves on to kHeardByServer
    kHeardByServer,    // the origin is given out, from the server's figure
};

// The count, written on the audio thread, and by the main thread under the audio
// lock while no buffer is being mixed.
struct Count {
    int rate = 0;        // sample frames per second the device plays
    int frame_bytes = 4; // bytes of one sample frame
    int delay_ms = 0;    // the listener's own delay (ZORVIK_AUDIO_DELAY_MS)
    QueueStage queue_stage = QueueStage::kNoBuffer;
    int paced_left_to_learn = kWindow; // in kLearning: paced buffers that still teach
    Uint64 handed_bytes = 0;           // bytes handed to the device so far
    Uint32 first_buffer_ms = 0;        // when the first buffer was mixed
    Uint32 previous_buffer_ms = 0;     // when the buffer before this one was mixed
    Uint64 paced_bytes = 0;            // handed_bytes before the last paced buffer
    Uint32 paced_ms = 0;               // and when that buffer was mixed
    double queue_ms = 0;               // the most music seen queued ahead of the device
    Sint64 music_bytes = -1;           // handed_bytes where the music began; -1: not yet
    int paced_waiting_for_server = 0;  // paced music buffers mixed in kWaitingForServer
    // Per paced music buffer, the last kWindow of them: its time less the music
    // handed over before it, in ms, the time the music began as that buffer tells it.
    double music_began_ms[kWindow] = {};
    int began_count = 0;
    int began_next = 0;
};

Count count;
std::atomic<bool> following{false}; // FollowMusic was called
// Moved on by the audio thread; read by the main thread (the origin) and the
// server's thread (answers count once the music sounds); set back to kSilent only
// under answers_lock.
std::atomic<MusicStage> music_stage{MusicStage::kSilent};
std::atomic<bool> expect_server{false};   // the sound server will tell its latency
std::atomic<Uint32> music_origin_ms{0};   // ticks at which the music's first frame is heard
std::atomic<double> published_queue{0.0}; // count.queue_ms, for reading elsewhere
std::atomic<double> server_ms{-1.0};      // the middle of the server's last answers; -1: none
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

// Forgets everything counted and answered, under the audio lock, and starts from
// fresh.
void Restart(const Count &fresh, bool follow) {
    SDL_LockAudio();
    count = fresh;
    published_queue.store(0.0);
    {
        // With the answers, under their lock: an answer stored before this is
        // forgotten with them, and one that comes after finds the music silent.
        std::lock_guard<std::mutex> hold(answers_lock);
        music_stage.store(MusicStage::kSilent);
        server_ms.store(-1.0);
        answers = Answers{};
    }
    expect_server.store(false);
    following.store(follow);
    SDL_UnlockAudio();
}

// Learns the queue from the bytes handed over since byte count from_bytes at time
// at_ms, less the time since: what the device holds ahead of the buffer mixed at
// now_ms.
void LearnQueue(Count &c, double bytes_per_ms, Uint64 from_bytes, Uint32 at_ms, Uint32 now_ms) {
    const double queued_ms =
        double(c.handed_bytes - from_bytes) / bytes_per_ms - double(Uint32(now_ms - at_ms));
    if (queued_ms > c.queue_ms) {
        c.queue_ms = queued_ms;
        published_queue.store(queued_ms);
    }
}

// One buffer's lesson about the queue, and the stage it moves the queue on to.
//
// What the device holds ahead of a buffer: everything handed over since the first
// buffer less what it has played since, at its rate. Its largest value is the
// queue: a buffer mixed late, or a device that ran dry or runs slow, only makes the
// difference smaller. It is learnt while the device starts: the run that fills the
// queue, then the first buffers it waits for (the second of two buffers mixed at
// once, the rate conversion asking for one more, is heard no later than the next one
// the device waits for). Then it is kept, so that a buffer asked for early by chance
// does not move the music later for good.
//
// Once kept, a run of buffers taken at once means the device had that much room: it
// ran dry and starts again (a sound server then often keeps a deeper queue than it
// did), or it was kept waiting. What the run hands over, counted from the last paced
// buffer and less the time since, is queued ahead of this buffer; more than the
// queue learnt means the queue grew. A device never takes more than it holds, so
// this cannot make the queue look longer than it is.
void CountQueue(Count &c, double bytes_per_ms, Uint32 now_ms, bool paced) {
    switch (c.queue_stage) {
    case QueueStage::kNoBuffer:
        c.first_buffer_ms = now_ms;
        c.queue_stage = QueueStage::kFilling;
        LearnQueue(c, bytes_per_ms, 0, c.first_buffer_ms, now_ms);
        break;
    case QueueStage::kFilling:
        LearnQueue(c, bytes_per_ms, 0, c.first_buffer_ms, now_ms);
        if (paced) {
            c.queue_stage = QueueStage::kLearning;
            if (--c.paced_left_to_learn == 0) {
                c.queue_stage = QueueStage::kKept;
            }
        }
        break;
    case QueueStage::kLearning:
        if (paced) {
            LearnQueue(c, bytes_per_ms, 0, c.first_buffer_ms, now_ms);
            if (--c.paced_left_to_learn == 0) {
                c.queue_stage = QueueStage::kKept;
            }
        }
        break;
    case QueueStage::kKept:
        if (!paced) {
            LearnQueue(c, bytes_per_ms, c.paced_bytes, c.paced_ms, now_ms);
        }
        break;
    }
    if (paced) {
        c.paced_bytes = c.handed_bytes;
        c.paced_ms = now_ms;
    }
}

// The stage a paced music buffer moves the music on to, given the server's figure
// (negative: none yet).
MusicStage NextMusicStage(Count &c, MusicStage stage, double server) {
    if (server >= 0) {
        return MusicStage::kHeardByServer;
    }
    switch (stage) {
    case MusicStage::kSilent:
        // The server's first answer comes within one of its rounds of the music
        // starting: the picture waits for it rather than start on the count and then
        // stand still.
        if (!expect_server.load()) {
            return MusicStage::kHeard;
        }
        c.paced_waiting_for_server = 1;
        return MusicStage::kWaitingForServer;
    case MusicStage::kWaitingForServer:
        // An answer that does not come is not waited for long.
        return ++c.paced_waiting_for_server > kServerWait ? MusicStage::kHeard
                                                          : MusicStage::kWaitingForServer;
    default:
        return stage;
    }
}

} // namespace

void MusicClockBuffer(Uint32 now_ms, int len, bool music_playing) {
    Count &c = count;
    if (c.rate <= 0) {
        return;
    }
    if (c.music_bytes < 0 && music_playing) {
        c.music_bytes = Sint64(c.handed_bytes);
    }
    // Only a buffer the device waited for tells when it plays: buffers mixed in a
    // quick run fill a queue (at the start, or two per device buffer when the rates
    // differ) and are heard later than their time suggests.
    const double bytes_per_ms = double(c.rate) * c.frame_bytes / 1000.0;
    const double buffer_ms = double(len) / bytes_per_ms;
    const bool paced = c.queue_stage != QueueStage::kNoBuffer &&
                       double(Uint32(now_ms - c.previous_buffer_ms)) >= buffer_ms / 2;
    c.previous_buffer_ms = now_ms;
    CountQueue(c, bytes_per_ms, now_ms, paced);
    if (c.music_bytes >= 0 && paced) {
        const double played_ms = double(Sint64(c.handed_bytes) - c.music_bytes) / bytes_per_ms;
        c.music_began_ms[c.began_next] = double(now_ms) - played_ms;
        c.began_next = (c.began_next + 1) % kWindow;
        if (c.began_count < kWindow) {
            ++c.began_count;
        }
        const double earliest =
            *std::min_element(c.music_began_ms, c.music_began_ms + c.began_count);
        const double server = server_ms.load();
        const double ahead_ms =
            server >= 0 ? server + buffer_ms : c.queue_ms + MusicLatencyMs(c.rate);
        const double heard_ms = earliest + ahead_ms + c.delay_ms;
        music_origin_ms.store(Uint32(Sint64(heard_ms + 0.5)));
        music_stage.store(NextMusicStage(c, music_stage.load(), server));
    }
    c.handed_bytes += Uint64(len);
}

int MusicLatencyMs(int rate) {
    // What no count shows: the device's own output delay and the resampling between
    // the mixer and the device. Half a buffer, from measurements on SDL's disk driver
    // and on a PulseAudio null sink with 0, 100 and 200 ms of requested buffering.
    return rate > 0 ? int(Sint64(kAudioChunk) * 1000 / (2 * rate)) : 0;
}

void ReportOutputLatency(double ms) {
    // The stage is read under the answers' lock, which a restart clears it under, so
    // that an answer about the stream before a restart is never kept after it.
    std::lock_guard<std::mutex> hold(answers_lock);
    // Before the music sounds, the stream may still be filling, and the server's
    // figure then says nothing of when it will be heard.
    if (music_stage.load() == MusicStage::kSilent) {
        return;
    }
    // The stream's fill moves between two requests of the server; the middle of the
    // last answers is steadier than any one.
    Answers &a = answers;
    a.last[a.next] = ms;
    a.next = (a.next + 1) % kAnswers;
    a.count = a.count < kAnswers ? a.count + 1 : kAnswers;
    double middle[kAnswers];
    std::copy(a.last, a.last + a.count, middle);
    std::nth_element(middle, middle + a.count / 2, middle + a.count);
    server_ms.store(middle[a.count / 2]);
}

void ExpectOutputLatency() {
    expect_server.store(true);
}

double MusicQueueMs() {
    return published_queue.load();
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
    Count fresh;
    fresh.rate = rate;
    fresh.frame_bytes = frame_bytes > 0 ? frame_bytes : 4;
    fresh.delay_ms = delay_ms;
    Restart(fresh, true);
    Mix_SetPostMix(PostMix, nullptr);
}

void MusicDeviceSpec(int rate, int frame_bytes) {
    SDL_LockAudio();
    count.rate = rate;
    count.frame_bytes = frame_bytes > 0 ? frame_bytes : 4;
    SDL_UnlockAudio();
}

bool MusicOrigin(Uint32 &origin_ms) {
    const MusicStage stage = music_stage.load();
    if (stage != MusicStage::kHeard && stage != MusicStage::kHeardByServer) {
        return false;
    }
    origin_ms = music_origin_ms.load();
    return true;
}

void StopFollowingMusic() {
    Mix_SetPostMix(nullptr, nullptr);
    Restart(Count{}, false);
}

bool FollowingMusic() {
    return following.load();
}
