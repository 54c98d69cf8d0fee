// Matching the recorded sound to the music, and the times of frames and samples.
#include "synccheck/analysis.h"

#include <algorithm>
#include <cmath>

namespace synccheck {

void AddRead(Recording &rec, const std::uint8_t *bytes, long size, long long ns,
             std::vector<std::uint8_t> &carry) {
    carry.insert(carry.end(), bytes, bytes + size);
    const std::size_t frames = carry.size() / 4;
    for (std::size_t i = 0; i < frames; ++i) {
        const std::uint8_t *p = carry.data() + 4 * i;
        const int left = std::int16_t(p[0] | (p[1] << 8));
        const int right = std::int16_t(p[2] | (p[3] << 8));
        rec.mono.push_back(float(left + right) / 65536.0f);
    }
    carry.erase(carry.begin(), carry.begin() + long(frames * 4));
    if (frames > 0) {
        rec.read_ns.push_back(ns);
        rec.read_end.push_back(long(rec.mono.size()));
    }
}

namespace {

// Time origin implied by read i: when the stream's frame 0 would have been heard.
// A device that takes a buffer at once may reach the reader in several reads one
// right after the other; the buffer was taken when the first of them arrived.
double OriginOfRead(const Recording &rec, std::size_t i) {
    if (rec.arrival) {
        return double(rec.read_ns[i]) - double(rec.read_end[i]) * 1e9 / rec.rate;
    }
    const long long kSameWriteNs = 2000000;
    while (i > 0 && rec.read_ns[i] - rec.read_ns[i - 1] < kSameWriteNs) {
        --i;
    }
    const long start = i == 0 ? 0 : rec.read_end[i - 1];
    return double(rec.read_ns[i]) - double(start) * 1e9 / rec.rate;
}

// The earliest origin of the reads that delivered frames within half a second of p.
double OriginNear(const Recording &rec, double p) {
    const double reach = rec.rate * 0.5;
    auto first = std::lower_bound(rec.read_end.begin(), rec.read_end.end(), long(p - reach));
    double best = 0;
    bool have = false;
    for (auto it = first; it != rec.read_end.end(); ++it) {
        const std::size_t i = std::size_t(it - rec.read_end.begin());
        const long start = i == 0 ? 0 : rec.read_end[i - 1];
        if (start > p + reach) {
            break;
        }
        const double o = OriginOfRead(rec, i);
        if (!have || o < best) {
            best = o;
            have = true;
        }
    }
    if (!have && !rec.read_ns.empty()) {
        best = OriginOfRead(rec, rec.read_ns.size() - 1);
    }
    return best;
}

} // namespace

double HeardNs(const Recording &rec, double p) {
    return OriginNear(rec, p) + p * 1e9 / rec.rate;
}

double FrameHeardAt(const Recording &rec, double ns) {
    // A few passes: the origin depends, slowly, on where in the stream we are.
    double p = 0;
    for (int pass = 0; pass < 3; ++pass) {
        p = (ns - OriginNear(rec, p)) * rec.rate / 1e9;
    }
    return p;
}

double DueNs(const std::vector<Flip> &flips, int f) {
    // The origin of the clock from the flips within 50 frames of f.
    double best = 0;
    bool have = false;
    for (const Flip &fl : flips) {
        // Frame 0 is left out: it is shown from start-up on, and may wait there
        // for the sound to start, before the clock runs.
        if (fl.frame < 1 || fl.frame < f - 50 || fl.frame > f + 50) {
            continue;
        }
        const double o = double(fl.ns) - fl.frame * 1e7;
        if (!have || o < best) {
            best = o;
            have = true;
        }
    }
    if (!have) {
        return -1;
    }
    return best + f * 1e7;
}

std::vector<float> Resample(const std::vector<float> &in, int from, int to) {
    if (in.empty() || from == to) {
        return in;
    }
    const std::size_t n = std::size_t(double(in.size()) * to / from);
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double x = double(i) * from / to;
        const std::size_t k = std::size_t(x);
        const double t = x - double(k);
        const float a = in[std::min(k, in.size() - 1)];
        const float b = in[std::min(k + 1, in.size() - 1)];
        out[i] = float(a + (b - a) * t);
    }
    return out;
}

namespace {

// Averages of `factor` consecutive samples of in[from, from + count): a cheap
// low-pass and decimation of just the stretch a search looks at.
std::vector<float> Decimate(const std::vector<float> &in, long from, long count, int factor) {
    std::vector<float> out(std::size_t(count / factor));
    for (std::size_t i = 0; i < out.size(); ++i) {
        float sum = 0;
        for (int k = 0; k < factor; ++k) {
            sum += in[std::size_t(from) + i * std::size_t(factor) + std::size_t(k)];
        }
        out[i] = sum / float(factor);
    }
    return out;
}

// Normalised correlation of a[ap, ap + len) with b[bp, bp + len); 0 if either is silent.
double Correlate(const std::vector<float> &a, long ap, const std::vector<float> &b, long bp,
                 long len) {
    double ab = 0, aa = 0, bb = 0;
    for (long i = 0; i < len; ++i) {
        const double x = a[std::size_t(ap + i)], y = b[std::size_t(bp + i)];
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    if (aa <= 1e-12 || bb <= 1e-12) {
        return 0;
    }
    return ab / std::sqrt(aa * bb);
}

// Best start in [lo, hi] by normalised correlation; -1 when none fits.
Match Search(const std::vector<float> &ref, long ref_pos, long len, const std::vector<float> &rec,
             long lo, long hi) {
    Match best;
    lo = std::max(lo, 0L);
    hi = std::min(hi, long(rec.size()) - len);
    if (ref_pos < 0 || ref_pos + len > long(ref.size()) || lo > hi || len <= 0) {
        return best;
    }
    for (long s = lo; s <= hi; ++s) {
        const double c = Correlate(ref, ref_pos, rec, s, len);
        if (best.found < 0 || c > best.corr) {
            best.found = double(s);
            best.corr = c;
        }
    }
    return best;
}

} // namespace

Match Locate(const std::vector<float> &ref, long ref_pos, long len, const std::vector<float> &rec,
             long lo, long hi) {
    const int factor = 8;
    lo = std::max(lo, 0L);
    hi = std::min(hi, long(rec.size()) - len);
    if (ref_pos < 0 || ref_pos + len > long(ref.size()) || lo > hi || len < factor) {
        return Match{};
    }
    // Coarsely on the two stretches decimated, both from their own starts, then
    // sample by sample around the best.
    const std::vector<float> ref_d = Decimate(ref, ref_pos, len, factor);
    const std::vector<float> rec_d = Decimate(rec, lo, hi - lo + len, factor);
    const long len_d = long(ref_d.size());
    Match coarse = Search(ref_d, 0, len_d, rec_d, 0, long(rec_d.size()) - len_d);
    if (coarse.found < 0 || coarse.corr <= 0) {
        return Match{};
    }
    const long centre = lo + long(coarse.found) * factor;
    Match fine = Search(ref, ref_pos, len, rec, std::max(lo, centre - 2 * factor),
                        std::min(hi, centre + 2 * factor));
    if (fine.found < 0) {
        return Match{};
    }
    // Refine to a fraction of a sample with a parabola through the neighbours.
    const long s = long(fine.found);
    if (s > 0 && s + 1 + len <= long(rec.size())) {
        const double cm = Correlate(ref, ref_pos, rec, s - 1, len);
        const double cp = Correlate(ref, ref_pos, rec, s + 1, len);
        const double denom = cm - 2 * fine.corr + cp;
        if (denom < 0) {
            fine.found = double(s) + 0.5 * (cm - cp) / denom;
        }
    }
    return fine;
}

std::vector<double> FadeGains(const std::vector<float> &ref, const std::vector<float> &rec,
                              double rec_start, int rate, int window_ms, int windows) {
    std::vector<double> gains;
    const long w = long(rate) * window_ms / 1000;
    for (int i = 0; i < windows; ++i) {
        const long r0 = long(i) * w;
        const long p0 = long(std::lround(rec_start)) + r0;
        if (p0 < 0 || p0 + w > long(rec.size()) || r0 + w > long(ref.size())) {
            break;
        }
        double er = 0, ep = 0;
        for (long k = 0; k < w; ++k) {
            er += double(ref[std::size_t(r0 + k)]) * ref[std::size_t(r0 + k)];
            ep += double(rec[std::size_t(p0 + k)]) * rec[std::size_t(p0 + k)];
        }
        gains.push_back(er > 1e-12 ? std::sqrt(ep / er) : 0.0);
    }
    return gains;
}

int CountRises(const std::vector<double> &gains, double min_rise) {
    int rises = 0;
    for (std::size_t i = 1; i < gains.size(); ++i) {
        if (gains[i] > gains[i - 1] + min_rise) {
            ++rises;
        }
    }
    return rises;
}

} // namespace synccheck
