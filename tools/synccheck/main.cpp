// zorvik-synccheck: plays the real show through an audio device, records what the
// device plays and reports how far the music is heard from its picture.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "framekit/sound.h"
#include "synccheck/analysis.h"
#include "synccheck/runner.h"

namespace {

// Printed to stdout for a lone --help (exit 0) and to stderr when the arguments do not parse (exit
// 2); a failing check exits 1.
const char kUsage[] =
    "Usage: zorvik-synccheck [--device disk|pulse] [--runs N] [--seconds S]\n"
    "                        [--pause AT_MS:FOR_MS] [--limit MS] [--fade-steps N]\n"
    "                        [--pulse-latency MS] [--delay MS] [--every MS]\n"
    "                        [--show PATH] [--preload PATH] [--root DIR]\n"
    "Plays the show N times (default 1) through SDL's disk driver or a PulseAudio\n"
    "null sink of its own, for S seconds (default: the whole show), and prints the\n"
    "offset of the music from the picture in ms (positive: the music is late) at\n"
    "points through the show, every 5000 ms or --every MS (a multiple of 10).\n"
    "Exits 1 when an offset lies beyond --limit (default 45), when the fade-in\n"
    "rises in fewer than --fade-steps steps (disk only; 0, the default, skips that\n"
    "check) or when a run fails. --pulse-latency asks the show's sound stream for\n"
    "that much buffering (PULSE_LATENCY_MSEC); --delay starts the show with\n"
    "ZORVIK_AUDIO_DELAY_MS=MS, and the picture is then expected MS behind the\n"
    "music: the offsets are checked against -MS. On the disk device each run also\n"
    "tells when frame 1 was shown after the show opened the device. With\n"
    "ZORVIK_SYNC_KEEP set to a folder, each run's recording and the music it was\n"
    "matched to are kept there as raw 16-bit mono at 44100 Hz, for listening.\n";

// Settings for the whole check. The fields under run go to each run of the show; the rest steer
// how the runs are measured and judged.
struct Options {
    synccheck::RunOptions run;
    int runs = 1;
    double limit_ms = 45;
    int fade_steps = 0;
    // The picture is then expected this far behind the music, so runs are judged against an offset
    // of -delay_ms.
    long delay_ms = 0;    // ZORVIK_AUDIO_DELAY_MS given to the show
    // Must be a multiple of 10 because show frames are 10 ms steps; main passes every_ms / 10 as a
    // frame count, so 5000 ms becomes a point every 500 frames.
    long every_ms = 5000; // between measured points
};

// Every option takes exactly one value, and the loop steps over it at the end of each pass. A flag
// given last with no value, any unknown flag, or a --device other than disk or pulse makes the
// whole parse fail.
bool ParseArgs(int argc, char **argv, Options &o) {
    // Defaults come from build-time macros and are replaced by --show, --preload and --root.
    o.run.show = ZORVIK_SYNC_SHOW;
    o.run.preload = ZORVIK_SYNC_PRELOAD;
    o.run.root = ZORVIK_SYNC_ROOT;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (v == nullptr) {
            return false;
        }
        char *end = nullptr;
        // An unsupported device name does not match this branch and falls through to the final
        // else, which rejects the arguments.
        if (a == "--device" && (std::strcmp(v, "disk") == 0 || std::strcmp(v, "pulse") == 0)) {
            o.run.device = v;
        } else if (a == "--runs") {
            o.runs = int(std::strtol(v, &end, 10));
            if (*end != '\0' || o.runs < 1) {
                return false;
            }
        } else if (a == "--seconds") {
            o.run.seconds = std::strtod(v, &end);
            if (*end != '\0' || o.run.seconds < 0) {
                return false;
            }
        } else if (a == "--pause") {
            // Both numbers are required, and neither may be negative. They reach the preload as
            // ZORVIK_SYNC_PAUSE through the run options.
            if (std::sscanf(v, "%ld:%ld", &o.run.pause_at_ms, &o.run.pause_for_ms) != 2 ||
                o.run.pause_at_ms < 0 || o.run.pause_for_ms < 0) {
                return false;
            }
        } else if (a == "--limit") {
            o.limit_ms = std::strtod(v, &end);
            if (*end != '\0' || o.limit_ms <= 0) {
                return false;
            }
        } else if (a == "--fade-steps") {
            o.fade_steps = int(std::strtol(v, &end, 10));
            if (*end != '\0' || o.fade_steps < 0) {
                return false;
            }
        } else if (a == "--every") {
            o.every_ms = std::strtol(v, &end, 10);
            if (*end != '\0' || o.every_ms < 500 || o.every_ms % 10 != 0) {
                return false;
            }
        } else if (a == "--pulse-latency" || a == "--delay") {
            const long ms = std::strtol(v, &end, 10);
            // An empty value is checked on its own: strtol then leaves end at v, so the *end test
            // alone would pass it as 0.
            if (*end != '\0' || *v == '\0' || ms < 0 || ms > 5000) {
                return false;
            }
            if (a == "--delay") {
                o.delay_ms = ms;
                o.run.env.push_back("ZORVIK_AUDIO_DELAY_MS=" + std::to_string(ms));
            } else {
                o.run.env.push_back("PULSE_LATENCY_MSEC=" + std::to_string(ms));
            }
        } else if (a == "--show") {
            o.run.show = v;
        } else if (a == "--preload") {
            o.run.preload = v;
        } else if (a == "--root") {
            o.run.root = v;
        } else {
            return false;
        }
        ++i;
    }
    return true;
}

// The music the show should play from frame 0 up to frame end, mono at rate: with
// the show's fade-in, or at full volume for measuring the fade.
bool RenderReference(const std::string &root, int rate, bool fade, int end, std::vector<float> &out,
                     std::string &error) {
    // The show's own mixer settings. Only the fade is changed here, so the reference matches what
    // the show renders.
    framekit::MixerSettings s = framekit::ShowMixerSettings();
    if (!fade) {
        s.fade_ms = 0;
    }
    std::vector<std::int16_t> pcm;
    // A length in sample frames at the mixer's rate, not at the recording's rate; the result is
    // resampled afterwards.
    const long frames = framekit::SampleOfFrame(end, s.rate);
    if (!framekit::RenderMusic(root + "/sfx/demo.xm", s, 0, frames, pcm, error)) {
        return false;
    }
    std::vector<float> mono(static_cast<std::size_t>(frames));
    for (long i = 0; i < frames; ++i) {
        // pcm is interleaved stereo. The mix-down is the same (left + right) / 65536 that AddRead
        // applies to the recording, so both sides share one scale.
        mono[std::size_t(i)] =
            float(pcm[std::size_t(2 * i)] + pcm[std::size_t(2 * i + 1)]) / 65536.0f;
    }
    // Brings the music to the recording's rate. Resample returns the input unchanged when the two
    // rates are equal.
    out = synccheck::Resample(mono, s.rate, rate);
    return true;
}

// One run's verdict. ok is set only once at least one point matched; min_ms and max_ms are
// meaningful only then.
struct RunResult {
    bool ok = false;
    double min_ms = 0, max_ms = 0;
    // The offset farthest from expected.
    double Worst(double expected = 0) const {
        // Returns the signed extreme that lies farther from expected, with ties going to the
        // maximum. Example: min -10, max 30, expected -20 gives lo 10 and hi 50, so the result is
        // 50.
        const double lo = min_ms - expected, hi = max_ms - expected;
        return std::fabs(lo) > std::fabs(hi) ? lo : hi;
    }
    int fade_rises = -1;
    bool unmatched = false; // a point where the recording did not hold the music
    int missing = 0;        // such points
    int gaps = 0;           // ... of them where the device played silence
    std::vector<double> offsets;
};

// Milliseconds of the recording from rec_from on, over the length of the music
// ref[ref_from, ref_from + len), that are silent (in 20 ms windows below -60 dB of
// full scale) where the music is not (above -40 dB).
int SilentMs(const std::vector<float> &rec, const std::vector<float> &ref, long rec_from,
             long ref_from, long len, int rate) {
    // Works in 20 ms windows, 882 samples at 44100 Hz. A window that runs past the end of either
    // signal gets rms -1 and is never counted.
    const long window = rate / 50;
    auto rms = [window](const std::vector<float> &x, long at) {
        if (at < 0 || at + window > long(x.size())) {
            return -1.0;
        }
        double sum = 0;
        for (long i = at; i < at + window; ++i) {
            sum += double(x[std::size_t(i)]) * x[std::size_t(i)];
        }
        return std::sqrt(sum / double(window));
    };
    int silent = 0;
    for (long k = 0; k + window <= len; k += window) {
        const double heard = rms(rec, rec_from + k), played = rms(ref, ref_from + k);
        // 0.001 and 0.01 of full scale are the -60 dB and -40 dB of the comment above.
        if (heard >= 0 && heard < 0.001 && played > 0.01) {
            silent += 20;
        }
    }
    return silent;
}

// Measures one run: the music's start found near the first picture, then every
// 5 s of the show near where the previous point put it.
RunResult Analyse(const synccheck::RunData &d, const std::vector<float> &ref,
                  const std::vector<float> &ref_full, int run, int every) {
    RunResult r;
    const synccheck::Recording &rec = d.rec;
    const int rate = rec.rate;
    // Without pictures there are no due times, and without sound there is nothing to match, so
    // such a run is returned with ok still false.
    if (d.flips.empty() || rec.mono.empty()) {
        std::printf("run %d: %s\n", run, d.flips.empty() ? "no pictures shown" : "no sound");
        return r;
    }
    if (const char *keep = std::getenv("ZORVIK_SYNC_KEEP")) {
        // The recording as 16-bit mono and the music it is matched to, for listening.
        const std::string base = std::string(keep) + "/run" + std::to_string(run);
        for (const auto &[name, data] : {std::pair{"-rec.raw", &rec.mono}, {"-ref.raw", &ref}}) {
            if (FILE *f = std::fopen((base + name).c_str(), "wb")) {
                for (float x : *data) {
                    const std::int16_t v = std::int16_t(std::lround(x * 32767));
                    std::fwrite(&v, 2, 1, f);
                }
                std::fclose(f);
            }
        }
    }
    const int last_frame = d.flips.back().frame;
    // Frame 0 is always measured. Later points need at least 150 frames (1.5 s) of show after
    // them. Example: every 500 and last frame 2000 give points 0, 500, 1000 and 1500.
    std::vector<int> points = {0};
    for (int f = every; f + 150 <= last_frame; f += every) {
        points.push_back(f);
    }
    double offset_ms = 0;
    double music_start = -1;
    bool first = true;
    std::printf("run %d:", run);
    for (int f : points) {
        const double due = synccheck::DueNs(d.flips, f);
        if (due < 0) {
            continue; // paused over this frame: no picture to compare with
        }
        // Frames are 10 ms, so frame f's music starts at f * rate / 100. Each point matches len =
        // rate samples, one second of music.
        const long ref_pos = long(double(f) * rate / 100);
        const long len = rate;
        // Where the recording would hold this frame's music if it were on time.
        const double expect = synccheck::FrameHeardAt(rec, due);
        // The first point searches from 1 s before to 3 s after where the music would be if on
        // time. Each later point searches ±400 ms around the offset of the last match.
        const double lo = first ? expect - 1.0 * rate : expect + (offset_ms - 400) * rate / 1000;
        const double hi = first ? expect + 3.0 * rate : expect + (offset_ms + 400) * rate / 1000;
        const synccheck::Match m =
            synccheck::Locate(ref, ref_pos, len, rec.mono, long(lo), long(hi));
        // A correlation below 0.6 counts as not found. offset_ms keeps its last matched value, so
        // the next search window is still centred on it.
        if (m.found < 0 || m.corr < 0.6) {
            // Silence where the music should sound is a device that ran dry (or was
            // suspended), not music heard somewhere else.
            const long from = long(expect + offset_ms * rate / 1000);
            // The silence test looks where the last offset says the music should be, not where the
            // match landed.
            const int gap_ms = SilentMs(rec.mono, ref, from, ref_pos, len, rate);
            if (gap_ms > 0) {
                std::printf(" [frame %d: gap, %d ms silent]", f, gap_ms);
                ++r.gaps;
            } else {
                std::printf(" [frame %d: no match, correlation %.2f]", f, m.corr);
            }
            r.unmatched = true;
            ++r.missing;
            continue;
        }
        // Positive means the music was heard after its picture was due.
        offset_ms = (synccheck::HeardNs(rec, m.found) - due) / 1e6;
        if (first) {
            // Kept as the recording position of the music's frame 0, where the fade-in measurement
            // starts.
            music_start = m.found;
            r.min_ms = r.max_ms = offset_ms;
            first = false;
            r.ok = true;
        }
        r.min_ms = std::min(r.min_ms, offset_ms);
        r.max_ms = std::max(r.max_ms, offset_ms);
        r.offsets.push_back(offset_ms);
        std::printf(" %+.1f@%d", offset_ms, f);
    }
    std::printf("\n");
    if (!r.ok) {
        return r;
    }
    std::printf("run %d: offset %+.1f to %+.1f ms, exit status %d\n", run, r.min_ms, r.max_ms,
                d.status);
    // Only the disk device is measured for the fade. fade_rises stays -1 otherwise, which main
    // reads as "not measured".
    if (!rec.arrival) {
        const std::vector<double> gains =
            synccheck::FadeGains(ref_full, rec.mono, music_start, rate, 50, 24);
        r.fade_rises = synccheck::CountRises(gains, 0.02);
        std::printf("run %d: fade-in gain per 50 ms:", run);
        for (double g : gains) {
            std::printf(" %.2f", g);
        }
        std::printf(" (%d rises)\n", r.fade_rises);
    }
    return r;
}

} // namespace

int main(int argc, char **argv) {
    Options o;
    // --help is recognised only as the sole argument; anywhere else ParseArgs rejects it as
    // unknown.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!ParseArgs(argc, argv, o)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const int rate = 44100;
    std::vector<float> ref, ref_full;
    std::string error;
    // The whole show with its fade, and the first two seconds, the fade's, without.
    if (!RenderReference(o.run.root, rate, true, 11300, ref, error) ||
        !RenderReference(o.run.root, rate, false, 200, ref_full, error)) {
        std::fprintf(stderr, "zorvik-synccheck: %s\n", error.c_str());
        return 2;
    }
    // Declared at main's scope so the server outlives every run; it is started only for the pulse
    // device.
    synccheck::PulseServer pulse;
    if (o.run.device == "pulse") {
        if (!pulse.Start(error)) {
            std::fprintf(stderr, "zorvik-synccheck: %s\n", error.c_str());
            return 2;
        }
        o.run.pulse = &pulse;
    }
    char templ[] = "/tmp/zorvik-sync-XXXXXX";
    // mkdtemp replaces the X's in templ in place, so templ then names the created folder.
    if (mkdtemp(templ) == nullptr) {
        std::perror("zorvik-synccheck: mkdtemp");
        return 2;
    }
    o.run.work_dir = templ;

    bool pass = true;
    double worst = 0;
    std::vector<double> all;
    int gaps = 0, unmatched = 0, failed_runs = 0;
    for (int run = 1; run <= o.runs; ++run) {
        synccheck::RunData data;
        // A run that could not be carried out ends the loop, and the remaining runs are skipped.
        if (!synccheck::RunShow(o.run, data, error)) {
            std::fprintf(stderr, "zorvik-synccheck: %s\n", error.c_str());
            pass = false;
            break;
        }
        // every_ms / 10 turns milliseconds into show frames.
        const RunResult r = Analyse(data, ref, ref_full, run, o.every_ms / 10);
        all.insert(all.end(), r.offsets.begin(), r.offsets.end());
        gaps += r.gaps;
        unmatched += r.missing;
        // device_open_ns is negative when no opening time was recorded. The report uses the first
        // flip whose frame is at least 1.
        if (data.device_open_ns >= 0) {
            for (const synccheck::Flip &f : data.flips) {
                if (f.frame >= 1) {
                    std::printf("run %d: frame 1 shown %.1f ms after the device opened\n", run,
                                double(f.ns - data.device_open_ns) / 1e6);
                    break;
                }
            }
        }
        // A failed run still adds its matched offsets and its gap and unmatched counts to the
        // totals above. It is left out of the worst offset and the limit check.
        if (!r.ok || r.unmatched || data.status != 0) {
            const std::string &err = data.stderr_text;
            std::printf("run %d: failed (exit status %d)\n%s%s", run, data.status, err.c_str(),
                        err.empty() || err.back() == '\n' ? "" : "\n");
            pass = false;
            ++failed_runs;
            continue;
        }
        const double expected = -double(o.delay_ms);
        if (std::fabs(r.Worst(expected)) > std::fabs(worst)) {
            worst = r.Worst(expected);
        }
        if (std::fabs(r.Worst(expected)) > o.limit_ms) {
            pass = false;
        }
        // fade_rises of -1 (not measured) never fails the fade check.
        if (o.fade_steps > 0 && r.fade_rises >= 0 && r.fade_rises < o.fade_steps) {
            pass = false;
        }
    }
    if (!all.empty()) {
        // How the offsets spread, from the expected one: the median, and the 95th
        // percentile and the largest of their sizes.
        std::vector<double> d;
        for (double x : all) {
            // Shifting by +delay_ms measures each offset from the expected -delay_ms.
            d.push_back(x + double(o.delay_ms));
        }
        std::vector<double> sizes;
        for (double x : d) {
            sizes.push_back(std::fabs(x));
        }
        std::sort(d.begin(), d.end());
        std::sort(sizes.begin(), sizes.end());
        const std::size_t n = d.size();
        // d[n / 2] is the upper median when n is even. The 95% index is ceil(0.95 n) - 1; for n =
        // 20 that is 18, the 19th of 20 sizes.
        std::printf("%zu points: median %+.1f ms, 95%% within %.1f ms, largest %.1f ms; "
                    "%d points not found, %d of them in silence (the device ran dry)\n",
                    n, d[n / 2], sizes[std::min(n - 1, (n * 95 + 99) / 100 - 1)], sizes.back(),
                    unmatched, gaps);
    }
    // A failed run (music not found, the show's own failure) has no worst offset of
    // its own: say how many there were, so that the line does not read as a pass.
    std::printf("%s: worst offset %+.1f ms from %+ld ms over %d run(s) on %s (limit %.0f ms)",
                pass ? "PASS" : "FAIL", worst, -o.delay_ms, o.runs, o.run.device.c_str(),
                o.limit_ms);
    if (failed_runs > 0) {
        std::printf("; %d run(s) failed, not counted in the worst offset", failed_runs);
    }
    std::printf("\n");
    std::error_code ignored;
    // Errors are ignored: the exit status depends only on the checks.
    std::filesystem::remove_all(templ, ignored);
    return pass ? 0 : 1;
}
