// zorvik-render: plays a module through libxmp into a 16-bit stereo WAV file and
// prints the level of every second (RMS and peak in dB of full scale).
//   zorvik-render IN.xm OUT.wav
#include <xmp.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRate = 44100;

void PutU32(std::vector<uint8_t> &b, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

void PutU16(std::vector<uint8_t> &b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

double Db(double v) {
    return v > 0.0 ? 20.0 * std::log10(v / 32768.0) : -120.0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: zorvik-render IN.xm OUT.wav\n");
        return 2;
    }
    xmp_context ctx = xmp_create_context();
    if (!ctx || xmp_load_module(ctx, argv[1]) != 0) {
        std::fprintf(stderr, "zorvik-render: cannot load %s\n", argv[1]);
        if (ctx) {
            xmp_free_context(ctx);
        }
        return 1;
    }
    xmp_start_player(ctx, kRate, 0);
    std::vector<int16_t> pcm;
    xmp_frame_info fi;
    while (xmp_play_frame(ctx) == 0) {
        xmp_get_frame_info(ctx, &fi);
        if (fi.loop_count > 0) {
            break;
        }
        const int16_t *buf = static_cast<const int16_t *>(fi.buffer);
        pcm.insert(pcm.end(), buf, buf + fi.buffer_size / 2);
    }
    xmp_end_player(ctx);
    xmp_release_module(ctx);
    xmp_free_context(ctx);

    size_t clipped = 0;
    for (size_t s = 0; s < pcm.size(); s += 2 * kRate) {
        size_t end = std::min(pcm.size(), s + 2 * kRate);
        double sum = 0.0, peak = 0.0;
        for (size_t i = s; i < end; ++i) {
            double v = pcm[i];
            sum += v * v;
            peak = std::max(peak, std::fabs(v));
            clipped += (pcm[i] == 32767 || pcm[i] == -32768) ? 1 : 0;
        }
        std::printf("%4zu s  rms %6.1f dB  peak %6.1f dB\n", s / (2 * kRate),
                    Db(std::sqrt(sum / static_cast<double>(end - s))), Db(peak));
    }
    std::printf("%.2f s, %zu samples at full scale\n",
                static_cast<double>(pcm.size()) / (2.0 * kRate), clipped);

    std::vector<uint8_t> wav;
    uint32_t data_bytes = static_cast<uint32_t>(pcm.size() * 2);
    for (char c : {'R', 'I', 'F', 'F'}) {
        wav.push_back(static_cast<uint8_t>(c));
    }
    PutU32(wav, 36 + data_bytes);
    for (char c : {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '}) {
        wav.push_back(static_cast<uint8_t>(c));
    }
    PutU32(wav, 16);
    PutU16(wav, 1); // PCM
    PutU16(wav, 2);
    PutU32(wav, kRate);
    PutU32(wav, kRate * 4);
    PutU16(wav, 4);
    PutU16(wav, 16);
    for (char c : {'d', 'a', 't', 'a'}) {
        wav.push_back(static_cast<uint8_t>(c));
    }
    PutU32(wav, data_bytes);
    for (int16_t v : pcm) {
        PutU16(wav, static_cast<uint16_t>(v));
    }
    FILE *f = std::fopen(argv[2], "wb");
    bool ok = f && std::fwrite(wav.data(), 1, wav.size(), f) == wav.size();
    ok = f && std::fclose(f) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "zorvik-render: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
