// The show's music rendered offline, sample for sample as the show's mixer plays it,
// and the WAV files it is written to.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "framekit/modplayer.h"

namespace framekit {

// The first sample frame of frame number f (10 ms each) at rate frames per second.
long SampleOfFrame(int f, int rate);

// Plays the module at path from its start as the show's mixer does and keeps the
// sample frames [first, first + count): interleaved left/right signed 16-bit. Like
// the mixer, it plays the module once: the end of the order table stops it, whatever
// the restart position says. The callback in which the module ends is still mixed
// whole, with the voices as the module left them; after it the samples are silent.
// When halted_at is given it receives the first sample frame after that callback
// (the mixer halts the music there), or -1 when the module was still playing at the
// end of the range. Returns false with a message in error when MikMod cannot start
// or the module cannot be loaded.
bool RenderMusic(const std::string &path, const MixerSettings &settings, long first, long count,
                 std::vector<std::int16_t> &out, std::string &error, long *halted_at = nullptr);

// Writes interleaved 16-bit stereo samples as a PCM WAV file. Returns false on a
// failed write.
bool WriteWav(FILE *f, int rate, const std::vector<std::int16_t> &samples);

// Measures of interleaved 16-bit stereo sound over the sample frames [from, to)
// (clamped to the sound). Levels are in dB of full scale; silence gives -120.
double RmsDb(const std::vector<std::int16_t> &samples, long from, long to);
double PeakDb(const std::vector<std::int16_t> &samples, long from, long to);
// Samples at the extremes of the 16-bit range, where a mix has clipped.
long FullScaleCount(const std::vector<std::int16_t> &samples);
// Pearson correlation of the left and right channels: 1 for mono, 0 for unrelated.
double StereoCorrelation(const std::vector<std::int16_t> &samples, long from, long to);
// The first sample frame from which every 10 ms block up to the end peaks below
// threshold_db.
long QuietFrom(const std::vector<std::int16_t> &samples, int rate, double threshold_db);

// How two renders of the same music at different buffer sizes differ: the player
// may treat the samples next to a buffer's edge differently (a volume ramp cut
// short, say), so the difference is measured around every edge of either render.
struct EdgeDifference {
    double loudest_db = -120;      // the largest difference anywhere, dB of full scale
    double loudest_s = 0;          // where it is, seconds
    long edges = 0;                // buffer edges compared
    long edges_over_40 = 0;        // edges near which the difference reaches -40 dBFS
    long edges_over_20 = 0;        // ... and -20 dBFS
    std::vector<double> over_40_s; // where those edges are, seconds
};

// Compares interleaved 16-bit stereo renders a (chunk_a frames per buffer) and b
// (chunk_b) over the frames both hold.
EdgeDifference CompareAtBufferEdges(const std::vector<std::int16_t> &a, int chunk_a,
                                    const std::vector<std::int16_t> &b, int chunk_b, int rate);

} // namespace framekit
