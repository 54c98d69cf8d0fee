// Where the music is heard against the picture: the recorded sound matched to the
// music the show should play, sample times from the reads that delivered them.
#pragma once

#include <cstdint>
#include <vector>

namespace synccheck {

// Sound recorded from the show's audio output, in sample frames of one channel
// mixed down from stereo.
struct Recording {
    int rate = 44100;        // sample frames per second
    std::vector<float> mono; // (left + right) / 2, full scale 1.0
    // One entry per read: monotonic time in ns when it arrived, and how many
    // sample frames had arrived in all after it.
    std::vector<long long> read_ns;
    std::vector<long> read_end;
    // true: a read arrives as its last frame is heard (a sink monitor);
    // false: a read arrives as the device takes its first frame (the disk device).
    bool arrival = true;
};

// The first picture of each new frame number: monotonic ns and frame.
struct Flip {
    long long ns;
    int frame;
};

// Appends interleaved signed 16-bit stereo bytes (any length; a trailing part
// frame is kept for the next call) and notes the read that delivered them.
void AddRead(Recording &rec, const std::uint8_t *bytes, long size, long long ns,
             std::vector<std::uint8_t> &carry);

// Monotonic ns at which recording frame p was heard. The reads around p give the
// stream's time origin; the earliest of them counts, since a late read only means
// the reader was late.
double HeardNs(const Recording &rec, double p);

// Recording frame heard at monotonic time ns (the inverse of HeardNs).
double FrameHeardAt(const Recording &rec, double ns);

// Monotonic ns at which frame f was due on the show's clock: frame numbers count
// 10 ms steps from the clock's origin, and a picture is never shown before its
// due time, so the earliest flips around f tell the origin. Frame 0 is shown from
// start-up on and does not count.
double DueNs(const std::vector<Flip> &flips, int f);

// Converts mono samples from one rate to another by linear interpolation.
std::vector<float> Resample(const std::vector<float> &in, int from, int to);

// Finds where ref[ref_pos, ref_pos + len) lies in rec within [lo, hi] (start
// positions in rec). Returns the best start and its normalised correlation, or
// found = -1 when the range is empty or either side is silent.
struct Match {
    double found = -1;
    double corr = 0;
};
Match Locate(const std::vector<float> &ref, long ref_pos, long len, const std::vector<float> &rec,
             long lo, long hi);

// The fade-in as heard: gain of the recording against the full-volume music in
// consecutive windows of window_ms from the music's first frame (rec_start in the
// recording, ref at the recording's rate).
std::vector<double> FadeGains(const std::vector<float> &ref, const std::vector<float> &rec,
                              double rec_start, int rate, int window_ms, int windows);

// Number of rises in a gain curve (each window louder than the one before by more
// than min_rise): the steps of a stepped fade that the windows resolve.
int CountRises(const std::vector<double> &gains, double min_rise);

} // namespace synccheck
