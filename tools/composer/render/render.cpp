// zorvik-render: plays a module the way the show plays it, and through a second,
// independent player, and writes what each gives as a 16-bit stereo WAV file.
//   zorvik-render IN.xm OUT.wav [XMP.wav]
// OUT.wav is libmikmod set up as the show's mixer (SDL_mixer) sets it up: the show's
// rate, volume, flags and callback size, one pass through the order table, up to
// the callback at which the mixer halts the music. XMP.wav, when given, is libxmp at
// 44100 Hz, played once through. For each it prints the level of every two seconds
// and a summary: peak, samples at full scale, left/right correlation and the time
// from which it stays below -60 dB of full scale.
#include <xmp.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "framekit/output.h"
#include "framekit/sound.h"

namespace {

constexpr int kXmpRate = 44100;
constexpr long kLongestSeconds = 600; // a module still playing then is cut there
constexpr int kOtherBuffers[] = {1000, 1111, 512, 2048};
constexpr std::size_t kEdgesListed = 12;

// The module through libxmp until it ends or loops; empty when it cannot be loaded.
std::vector<std::int16_t> RenderWithXmp(const char *path) {
    std::vector<std::int16_t> pcm;
    xmp_context ctx = xmp_create_context();
    if (!ctx) {
        return pcm;
    }
    if (xmp_load_module(ctx, path) != 0) {
        xmp_free_context(ctx);
        return pcm;
    }
    xmp_start_player(ctx, kXmpRate, 0);
    xmp_frame_info fi;
    while (xmp_play_frame(ctx) == 0) {
        xmp_get_frame_info(ctx, &fi);
        if (fi.loop_count > 0 || pcm.size() / 2 > std::size_t(kLongestSeconds * kXmpRate)) {
            break;
        }
        const std::int16_t *buf = static_cast<const std::int16_t *>(fi.buffer);
        pcm.insert(pcm.end(), buf, buf + fi.buffer_size / 2);
    }
    xmp_end_player(ctx);
    xmp_release_module(ctx);
    xmp_free_context(ctx);
    return pcm;
}

void Report(const char *player, const std::vector<std::int16_t> &pcm, int rate) {
    long frames = long(pcm.size() / 2);
    std::printf("%s, %d Hz:\n", player, rate);
    for (long s = 0; s < frames; s += 2L * rate) {
        std::printf("%4ld s  rms %6.1f dB  peak %6.1f dB\n", s / rate,
                    framekit::RmsDb(pcm, s, s + 2L * rate),
                    framekit::PeakDb(pcm, s, s + 2L * rate));
    }
    std::printf("%.2f s, peak %.2f dB, %ld samples at full scale, L/R correlation %.3f, "
                "below -60 dB from %.2f s\n\n",
                double(frames) / rate, framekit::PeakDb(pcm, 0, frames),
                framekit::FullScaleCount(pcm), framekit::StereoCorrelation(pcm, 0, frames),
                double(framekit::QuietFrom(pcm, rate, -60.0)) / rate);
}

bool Save(const char *path, int rate, const std::vector<std::int16_t> &pcm) {
    framekit::SafeOutput out;
    std::string error;
    if (!out.Open(path, error) || !framekit::WriteWav(out.file(), rate, pcm) ||
        !out.Commit(error)) {
        std::fprintf(stderr, "zorvik-render: %s\n",
                     error.empty() ? (std::string("cannot write ") + path).c_str() : error.c_str());
        return false;
    }
    return true;
}

// The music played with other buffer sizes against the show's: the player treats
// the samples next to a buffer's edge on their own, so music written for it sounds
// the same whatever the size. Without the fade-in, whose steps follow the buffers.
bool CompareBufferSizes(const char *path, framekit::MixerSettings settings) {
    settings.fade_ms = 0;
    std::vector<std::int16_t> ref;
    std::string error;
    if (!framekit::RenderMusic(path, settings, 0, kLongestSeconds * settings.rate, ref, error)) {
        std::fprintf(stderr, "zorvik-render: %s\n", error.c_str());
        return false;
    }
    std::printf("Buffer sizes against %d frames (no fade-in), difference at the buffer edges:\n",
                settings.chunk_frames);
    for (int chunk : kOtherBuffers) {
        framekit::MixerSettings other = settings;
        other.chunk_frames = chunk;
        std::vector<std::int16_t> pcm;
        if (!framekit::RenderMusic(path, other, 0, kLongestSeconds * settings.rate, pcm, error)) {
            std::fprintf(stderr, "zorvik-render: %s\n", error.c_str());
            return false;
        }
        const framekit::EdgeDifference d =
            framekit::CompareAtBufferEdges(ref, settings.chunk_frames, pcm, chunk, settings.rate);
        std::printf("%5d frames: loudest %6.1f dB at %7.3f s; %ld of %ld edges reach -40 dB, "
                    "%ld reach -20 dB\n",
                    chunk, d.loudest_db, d.loudest_s, d.edges_over_40, d.edges, d.edges_over_20);
        for (std::size_t i = 0; i < d.over_40_s.size() && i < kEdgesListed; ++i) {
            std::printf("%s%.3f", i == 0 ? "             at " : " ", d.over_40_s[i]);
        }
        if (!d.over_40_s.empty()) {
            std::printf("%s s\n", d.over_40_s.size() > kEdgesListed ? " ..." : "");
        }
    }
    std::printf("\n");
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: zorvik-render IN.xm OUT.wav [XMP.wav]\n");
        return 2;
    }
    framekit::InstallInterruptCleanup();

    framekit::MixerSettings settings = framekit::ShowMixerSettings();
    std::vector<std::int16_t> mikmod;
    std::string error;
    long halted = -1;
    if (!framekit::RenderMusic(argv[1], settings, 0, kLongestSeconds * settings.rate, mikmod, error,
                               &halted)) {
        std::fprintf(stderr, "zorvik-render: %s\n", error.c_str());
        return 1;
    }
    if (halted >= 0) {
        mikmod.resize(std::size_t(halted) * 2);
    }
    Report("libmikmod as the show's mixer plays it", mikmod, settings.rate);
    if (!Save(argv[2], settings.rate, mikmod)) {
        return 1;
    }
    if (!CompareBufferSizes(argv[1], settings)) {
        return 1;
    }

    if (argc == 4) {
        std::vector<std::int16_t> xmp = RenderWithXmp(argv[1]);
        if (xmp.empty()) {
            std::fprintf(stderr, "zorvik-render: libxmp cannot load %s\n", argv[1]);
            return 1;
        }
        Report("libxmp", xmp, kXmpRate);
        if (!Save(argv[3], kXmpRate, xmp)) {
            return 1;
        }
    }
    return 0;
}
