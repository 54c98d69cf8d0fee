// Offline module rendering with MikMod, set up the way SDL_mixer 1.2 sets it up.
#include "framekit/sound.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <mikmod.h>

#include "shell/shell.h"

namespace framekit {

// Frames are 10 ms, so frame f starts at f*rate/100, truncated; the long long product keeps f*rate
// from overflowing int, e.g. f = 360000 at 44100 Hz. Frame 1 at 22050 Hz gives 220.
long SampleOfFrame(int f, int rate) {
    return long((long long)f * rate / 100);
}

bool RenderMusic(const std::string &path, const MixerSettings &s, long first, long count,
                 std::vector<std::int16_t> &out, std::string &error, long *halted_at) {
    // Two int16 per frame, all zero to start, so frames after the module halts, and any never
    // reached, stay silent.
    out.assign(std::size_t(count) * 2, 0);
    if (halted_at) {
        *halted_at = -1;
    }
    ModPlayer player;
    // An init failure reports MikMod's error alone; a load failure or kMisfit also names the file.
    switch (player.OpenFile(path.c_str(), s, MikMod_RegisterAllLoaders)) {
    case ModPlayer::Status::kOk:
        break;
    case ModPlayer::Status::kInitFailed:
        error = std::string("MikMod: ") + ModPlayer::Error();
        return false;
    case ModPlayer::Status::kLoadFailed:
    case ModPlayer::Status::kMisfit:
        error = "couldn't load " + path + ": " + ModPlayer::Error();
        return false;
    }
    const long chunk = s.chunk_frames;
    std::vector<std::int16_t> buffer(std::size_t(chunk) * 2);
    long end = first + count;
    // The module is mixed from frame 0 in steps of chunk_frames; chunks wholly before first are
    // mixed and thrown away, so out matches a mixer that has run from the start.
    for (long at = 0; at < end; at += chunk) {
        // When Next fails, halted_at gets this chunk's start, the first frame after the last chunk
        // mixed; out keeps its zeros from there on.
        if (!player.Next(buffer.data())) {
            if (halted_at) {
                *halted_at = at;
            }
            break;
        }
        // Overlap of this chunk [at, at+chunk) with the wanted range [first, end): with chunk
        // 1024, first 1500 and a later end, at = 1024 copies frames 1500..2047 to out index 0.
        long lo = std::max(at, first), hi = std::min(at + chunk, end);
        if (lo < hi) {
            // Four bytes per stereo frame.
            std::memcpy(out.data() + (lo - first) * 2, buffer.data() + (lo - at) * 2,
                        std::size_t(hi - lo) * 4);
        }
    }
    return true;
}

namespace {

// Bytes are written low first whatever the host order, as WAV requires.
void Put32(std::uint8_t *p, std::uint32_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
    p[2] = std::uint8_t(v >> 16);
    p[3] = std::uint8_t(v >> 24);
}

void Put16(std::uint8_t *p, std::uint16_t v) {
    p[0] = std::uint8_t(v);
    p[1] = std::uint8_t(v >> 8);
}

} // namespace

bool WriteWav(FILE *f, int rate, const std::vector<std::int16_t> &samples) {
    const std::uint32_t data_bytes = std::uint32_t(samples.size() * 2);
    std::uint8_t h[44];
    std::memcpy(h, "RIFF", 4);
    // The RIFF size counts everything after this field: the 36 remaining header bytes plus the
    // data.
    Put32(h + 4, 36 + data_bytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    Put32(h + 16, 16);
    Put16(h + 20, 1); // PCM
    Put16(h + 22, 2); // stereo
    Put32(h + 24, std::uint32_t(rate));
    // Byte rate and block align follow from two channels of two bytes each: rate * 4 and 4.
    Put32(h + 28, std::uint32_t(rate) * 4);
    Put16(h + 32, 4);
    Put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    Put32(h + 40, data_bytes);
    if (std::fwrite(h, 1, sizeof h, f) != sizeof h) {
        return false;
    }
    // WAV is little-endian, like the samples in memory here.
    std::vector<std::uint8_t> bytes(data_bytes);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        Put16(bytes.data() + 2 * i, std::uint16_t(samples[i]));
    }
    return std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
}

namespace {

long Frames(const std::vector<std::int16_t> &samples) {
    return long(samples.size() / 2);
}

// Levels are relative to 32768: a peak of 16384 gives -6.02 dB, 32767 just under 0 dB; zero maps
// to the -120 floor.
double Db(double level) {
    return level > 0.0 ? 20.0 * std::log10(level / 32768.0) : -120.0;
}

} // namespace

double RmsDb(const std::vector<std::int16_t> &samples, long from, long to) {
    // Clamping to the frames held and to from <= to turns reversed or out-of-range bounds into an
    // empty range, which gives -120.
    from = std::clamp(from, 0L, Frames(samples));
    to = std::clamp(to, from, Frames(samples));
    double sum = 0.0;
    for (std::size_t i = std::size_t(from) * 2; i < std::size_t(to) * 2; ++i) {
        sum += double(samples[i]) * samples[i];
    }
    // The mean square is over both channels' samples, two per frame, before the root.
    return to > from ? Db(std::sqrt(sum / double((to - from) * 2))) : -120.0;
}

double PeakDb(const std::vector<std::int16_t> &samples, long from, long to) {
    from = std::clamp(from, 0L, Frames(samples));
    to = std::clamp(to, from, Frames(samples));
    int peak = 0;
    for (std::size_t i = std::size_t(from) * 2; i < std::size_t(to) * 2; ++i) {
        peak = std::max(peak, std::abs(int(samples[i])));
    }
    return Db(peak);
}

long FullScaleCount(const std::vector<std::int16_t> &samples) {
    return long(std::count_if(samples.begin(), samples.end(),
                              [](std::int16_t v) { return v == 32767 || v == -32768; }));
}

double StereoCorrelation(const std::vector<std::int16_t> &samples, long from, long to) {
    from = std::clamp(from, 0L, Frames(samples));
    to = std::clamp(to, from, Frames(samples));
    double n = double(to - from);
    // Fewer than two frames give no variance, so they count as fully correlated.
    if (n < 2) {
        return 1.0;
    }
    double sl = 0, sr = 0, sll = 0, srr = 0, slr = 0;
    for (long i = from; i < to; ++i) {
        double l = samples[std::size_t(i) * 2], r = samples[std::size_t(i) * 2 + 1];
        sl += l;
        sr += r;
        sll += l * l;
        srr += r * r;
        slr += l * r;
    }
    // Sums of squared deviations, as sum of squares minus n times the squared mean.
    double vl = sll - sl * sl / n, vr = srr - sr * sr / n;
    // A channel with no variance can't be correlated: when both have zero variance the result is
    // 1, otherwise 0.
    if (vl <= 0.0 || vr <= 0.0) {
        return vl == vr ? 1.0 : 0.0;
    }
    return (slr - sl * sr / n) / std::sqrt(vl * vr);
}

long QuietFrom(const std::vector<std::int16_t> &samples, int rate, double threshold_db) {
    // Blocks are 10 ms, at least 1 frame. The scan walks back from the end and stops at the first
    // block whose peak reaches the threshold; at 44100 Hz blocks are 441 frames, an all-quiet
    // sound returns 0, and a loud last block returns Frames(samples).
    const long block = std::max(1, rate / 100);
    long quiet = Frames(samples);
    for (long end = Frames(samples); end > 0; end -= block) {
        long start = std::max(0L, end - block);
        if (PeakDb(samples, start, end) >= threshold_db) {
            break;
        }
        quiet = start;
    }
    return quiet;
}

EdgeDifference CompareAtBufferEdges(const std::vector<std::int16_t> &a, int chunk_a,
                                    const std::vector<std::int16_t> &b, int chunk_b, int rate) {
    EdgeDifference d;
    // Only the frames both renders hold are compared.
    const long frames = std::min(Frames(a), Frames(b));
    auto diff = [&](long i) {
        const std::size_t k = std::size_t(i) * 2;
        // A frame's difference is the larger of its left and right absolute differences.
        return std::max(std::abs(int(a[k]) - int(b[k])), std::abs(int(a[k + 1]) - int(b[k + 1])));
    };
    int loudest = 0;
    for (long i = 0; i < frames; ++i) {
        const int v = diff(i);
        // Strict > keeps the first frame that reaches the loudest difference.
        if (v > loudest) {
            loudest = v;
            d.loudest_s = double(i) / rate;
        }
    }
    d.loudest_db = Db(loudest);
    // The player smooths over 64 sample frames from a buffer's start; a little
    // either side covers interpolation.
    const long before = 8, after = 72;
    std::vector<long> edges;
    // Edges are the multiples of each chunk below the common length; chunks 512 and 1024 give 512,
    // 1024, 1536, ..., the shared multiples merged by the sort and unique.
    for (long e = chunk_a; e < frames; e += chunk_a) {
        edges.push_back(e);
    }
    for (long e = chunk_b; e < frames; e += chunk_b) {
        edges.push_back(e);
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    d.edges = long(edges.size());
    for (long e : edges) {
        int peak = 0;
        // The window runs from 8 frames before the edge to 72 after it, clipped to [0, frames).
        for (long i = std::max(0L, e - before); i < std::min(frames, e + after); ++i) {
            peak = std::max(peak, diff(i));
        }
        // The thresholds nest: an edge at -20 dBFS or above is counted over -40 as well.
        if (Db(peak) >= -40.0) {
            ++d.edges_over_40;
            d.over_40_s.push_back(double(e) / rate);
        }
        if (Db(peak) >= -20.0) {
            ++d.edges_over_20;
        }
    }
    return d;
}

} // namespace framekit
