// Sample synthesis. Pitched samples are built around whole cycles so that their
// loops join without a click; note C-4 is tuned to sound middle C (261.63 Hz).
#include "instruments.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMiddleC = 261.6255653; // Hz
constexpr double kDrumRate = 22050.0;    // Hz, the rate unpitched samples are made at
// Highest notes the score plays (XM numbering, 49 = C-4), with room to spare: the
// melody and its bubbles, the bass, the chords' roots, the fly.
constexpr int kHighest = 80, kHighestBass = 60, kHighestChord = 56, kHighestFly = 64;

// Deterministic white noise in [-1, 1): xorshift32 from a fixed seed.
class Noise {
  public:
    explicit Noise(uint32_t seed) : state_(seed) {}
    double Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<double>(state_) / 2147483648.0 - 1.0;
    }

  private:
    uint32_t state_;
};

// Scales the signal so its peak reaches `peak` of full scale and quantises it. Notes
// that all begin from silence can peak together, hence a little room.
std::vector<int16_t> Quantise(const std::vector<double> &x, bool sixteen_bit, double peak = 0.95) {
    double max_abs = 0.0;
    for (double v : x) {
        max_abs = std::max(max_abs, std::fabs(v));
    }
    double full = sixteen_bit ? 32767.0 : 127.0;
    double gain = max_abs > 0.0 ? peak * full / max_abs : 0.0;
    std::vector<int16_t> out(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        out[i] = static_cast<int16_t>(std::lround(x[i] * gain));
    }
    return out;
}

// How every sample begins. libmikmod fades a new note in from the last value its
// voice played over the first 64 sample frames it mixes, and drops what is left of
// that fade where one of its buffers ends, so the same note would sound different
// with other buffer sizes. A sample that stays silent for those frames has nothing to
// fade; then it rises from silence along a half cosine over as many frames again, as
// the player's fade would have. kMixRate is the show's mixer rate; highest_note the
// highest note (XM numbering, 49 = C-4) the score plays the sample at.
constexpr double kMixRate = 44050.0;
constexpr double kSmoothFrames = 64.0;

size_t LeadIn(double rate_at_c4, int highest_note) {
    const double rate = rate_at_c4 * std::pow(2.0, (highest_note - 49) / 12.0);
    return static_cast<size_t>(std::ceil(kSmoothFrames * 1.25 * rate / kMixRate));
}

// Silence, then the first `frames` values of x rising from it.
std::vector<double> RiseFromSilence(const std::vector<double> &x, size_t frames) {
    std::vector<double> out(frames, 0.0);
    out.insert(out.end(), x.begin(), x.end());
    for (size_t i = 0; i < frames && i < x.size(); ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(frames);
        out[frames + i] *= 0.5 - 0.5 * std::cos(kPi * t);
    }
    return out;
}

// Fades the last `frames` values to zero along a half cosine, so a one-shot sample
// ends without a click.
void FadeTail(std::vector<double> &x, size_t frames) {
    frames = std::min(frames, x.size());
    for (size_t i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / static_cast<double>(frames);
        x[x.size() - 1 - i] *= 0.5 - 0.5 * std::cos(kPi * t);
    }
}

// One band-limited cycle of `length` frames from harmonic amplitudes (index 0 = fundamental),
// with Lanczos smoothing against ringing at the sharp edges.
std::vector<double> Cycle(size_t length, const std::vector<double> &harmonics) {
    std::vector<double> x(length, 0.0);
    size_t count = harmonics.size();
    for (size_t k = 1; k <= count; ++k) {
        double s = kPi * static_cast<double>(k) / static_cast<double>(count + 1);
        double sigma = std::sin(s) / s;
        for (size_t n = 0; n < length; ++n) {
            double phase = 2.0 * kPi * static_cast<double>(k * n) / static_cast<double>(length);
            x[n] += harmonics[k - 1] * sigma * std::sin(phase);
        }
    }
    return x;
}

// A sample whose part from loop_start repeats. A loop from the very start is
// preceded by its own last cycles rising from silence, so it joins the loop smoothly.
XmInstrument Looped(const char *name, std::vector<double> wave, size_t loop_start, bool sixteen,
                    double rate_at_c4, int highest_note) {
    const size_t lead_in = LeadIn(rate_at_c4, highest_note);
    if (loop_start == 0) {
        std::vector<double> tail(lead_in);
        for (size_t i = 0; i < lead_in; ++i) {
            tail[i] = wave[(wave.size() - lead_in % wave.size() + i) % wave.size()];
        }
        tail.insert(tail.end(), wave.begin(), wave.end());
        wave = tail;
        loop_start = lead_in;
    }
    wave = RiseFromSilence(wave, lead_in);
    loop_start += lead_in;
    XmInstrument in;
    in.name = name;
    in.sample.name = name;
    in.sample.sixteen_bit = sixteen;
    in.sample.data = Quantise(wave, sixteen);
    in.sample.loop = true;
    in.sample.loop_start = static_cast<uint32_t>(loop_start);
    in.sample.loop_length = static_cast<uint32_t>(wave.size() - loop_start);
    TuneSample(in.sample, rate_at_c4);
    return in;
}

XmInstrument OneShot(const char *name, std::vector<double> wave, bool sixteen,
                     int highest_note = 49) {
    FadeTail(wave, wave.size() / 5);
    wave = RiseFromSilence(wave, LeadIn(kDrumRate, highest_note));
    XmInstrument in;
    in.name = name;
    in.sample.name = name;
    in.sample.sixteen_bit = sixteen;
    in.sample.data = Quantise(wave, sixteen);
    TuneSample(in.sample, kDrumRate);
    return in;
}

XmInstrument Lead() {
    const size_t length = 128;
    std::vector<double> h(16);
    for (size_t k = 1; k <= h.size(); ++k) {
        double saw = 1.0 / static_cast<double>(k);
        double square = (k % 2) ? 1.0 / static_cast<double>(k) : 0.0;
        h[k - 1] = 0.55 * square + 0.45 * saw;
    }
    XmInstrument in = Looped("lead", Cycle(length, h), 0, true, kMiddleC * length, kHighest);
    in.volume_envelope = {{0, 64}, {12, 50}, {16, 0}};
    in.sustain_point = 1;
    in.fadeout = 0x400;
    in.sample.volume = 40;
    in.sample.panning = 32;
    return in;
}

XmInstrument Whistle() {
    const size_t length = 128;
    XmInstrument in = Looped("whistle", Cycle(length, {1.0, 0.12, 0.06, 0.02}), 0, true,
                             kMiddleC * length, kHighest);
    in.volume_envelope = {{0, 60}, {10, 50}, {14, 0}};
    in.sustain_point = 1;
    in.fadeout = 0x300;
    in.sample.volume = 44;
    in.sample.panning = 176;
    return in;
}

// Designed at C-2; the attack's upper harmonics fade towards a steady, warm spectrum
// that the loop (the last whole cycle) holds.
XmInstrument Bass() {
    const size_t period = 256;
    const double f0 = kMiddleC / 4.0;
    const double rate = f0 * period;
    const size_t attack_cycles = 14;
    const size_t harmonics = 28;
    std::vector<double> x((attack_cycles + 1) * period, 0.0);
    for (size_t n = 0; n < x.size(); ++n) {
        double t = static_cast<double>(std::min(n, attack_cycles * period)) / rate;
        double phase = 2.0 * kPi * static_cast<double>(n % period) / static_cast<double>(period);
        for (size_t k = 1; k <= harmonics; ++k) {
            double steady = std::exp(-0.6 * static_cast<double>(k - 1));
            double bright = std::exp(-t * 14.0 * static_cast<double>(k - 1));
            double a = (steady + (1.0 - steady) * bright) / static_cast<double>(k);
            x[n] += a * std::sin(phase * static_cast<double>(k));
        }
    }
    Noise noise(0x2545F491u); // the pick: 3 ms of soft noise
    double lp = 0.0;
    for (size_t n = 0; n < static_cast<size_t>(0.003 * rate); ++n) {
        lp += 0.5 * (noise.Next() - lp);
        x[n] += 0.5 * lp * (1.0 - static_cast<double>(n) / (0.003 * rate));
    }
    XmInstrument in =
        Looped("picked bass", x, attack_cycles * period, true, kMiddleC * period, kHighestBass);
    in.volume_envelope = {{0, 64}, {6, 52}, {24, 40}, {64, 28}, {160, 14}, {320, 4}};
    in.fadeout = 0x600;
    in.sample.volume = 56;
    in.sample.panning = 116;
    return in;
}

// A chord held by two reeds a few cents apart. The loop spans 100 root cycles; the
// intervals are just (every voice a whole number of cycles in the loop) and the
// second reed runs one cycle more per loop, which gives the slow musette beat.
XmInstrument Accordion(const char *name, const std::vector<int> &voices) {
    const size_t period = 48;
    const size_t length = 100 * period;
    std::vector<double> x(length, 0.0);
    for (int cycles : voices) {
        for (int reed = 0; reed < 2; ++reed) {
            size_t c = static_cast<size_t>(cycles + reed);
            double level = reed ? 0.6 : 1.0; // a softer second reed: a gentle beat
            for (size_t h = 1; h <= 12 && c * h < length / 2 - length / 10; ++h) {
                double a = level * (h % 2 ? 1.0 : 0.7) / static_cast<double>(h);
                for (size_t n = 0; n < length; ++n) {
                    double phase = 2.0 * kPi * static_cast<double>((c * h * n) % length) /
                                   static_cast<double>(length);
                    x[n] += a * std::sin(phase + 0.37 * static_cast<double>(h * c));
                }
            }
        }
    }
    XmInstrument in = Looped(name, x, 0, false, kMiddleC * period, kHighestChord);
    in.volume_envelope = {{0, 64}, {8, 50}, {12, 0}};
    in.sustain_point = 1;
    in.fadeout = 0x300;
    in.sample.volume = 30;
    in.sample.panning = 56;
    return in;
}

XmInstrument Kick() {
    std::vector<double> x(static_cast<size_t>(0.26 * kDrumRate));
    Noise noise(0x9E3779B9u);
    double phase = 0.0;
    for (size_t n = 0; n < x.size(); ++n) {
        double t = static_cast<double>(n) / kDrumRate;
        double f = 48.0 + 120.0 * std::exp(-t / 0.025);
        phase += 2.0 * kPi * f / kDrumRate;
        x[n] = std::sin(phase) * std::exp(-t / 0.11) + 0.25 * noise.Next() * std::exp(-t / 0.0015);
    }
    XmInstrument in = OneShot("kick", x, true);
    in.sample.volume = 60;
    return in;
}

// The crack that cuts through the mix is the wires: a strong band of noise around
// 3.5 kHz, between the chords' and the lead's harmonics below and the hats above.
XmInstrument Snare() {
    // Two-pole resonator: pole radius r at 3.5 kHz.
    const double kWireR = 0.85;
    const double kWireA1 = 2.0 * kWireR * std::cos(2.0 * kPi * 3500.0 / kDrumRate);
    std::vector<double> x(static_cast<size_t>(0.2 * kDrumRate));
    Noise noise(0x7F4A7C15u);
    double prev = 0.0, wire = 0.0, wire1 = 0.0, wire2 = 0.0;
    for (size_t n = 0; n < x.size(); ++n) {
        double t = static_cast<double>(n) / kDrumRate;
        double w = noise.Next();
        double bright = w - 0.55 * prev; // tilts the noise towards the highs
        prev = w;
        // The wires: a band of noise around 3.5 kHz (a resonator on the bright noise).
        wire = kWireA1 * wire1 - kWireR * kWireR * wire2 + (1.0 - kWireR) * bright;
        wire2 = wire1;
        wire1 = wire;
        x[n] = 0.55 * std::sin(2.0 * kPi * 190.0 * t) * std::exp(-t / 0.035) +
               0.25 * std::sin(2.0 * kPi * 335.0 * t) * std::exp(-t / 0.025) +
               0.75 * bright * std::exp(-t / 0.06) + 4.0 * wire * std::exp(-t / 0.08);
    }
    XmInstrument in = OneShot("snare", x, true);
    in.sample.volume = 44;
    in.sample.panning = 152;
    return in;
}

// High-passed noise (the difference of white noise taken `order` times) with an
// exponential decay of `decay` seconds.
std::vector<double> HatNoise(double seconds, double decay, uint32_t seed, int order = 2) {
    std::vector<double> x(static_cast<size_t>(seconds * kDrumRate));
    Noise noise(seed);
    std::vector<double> prev(static_cast<size_t>(order), 0.0);
    for (size_t n = 0; n < x.size(); ++n) {
        double t = static_cast<double>(n) / kDrumRate;
        double d = noise.Next();
        for (double &p : prev) {
            const double in = d;
            d -= p;
            p = in;
        }
        x[n] = d * std::exp(-t / decay);
    }
    return x;
}

XmInstrument Hat() {
    // Its noise rises steeply to the top of the band, over the snare's wires.
    XmInstrument in = OneShot("hat", HatNoise(0.08, 0.032, 0x1B873593u, 3), false);
    in.sample.volume = 26;
    in.sample.panning = 204;
    return in;
}

XmInstrument OpenHat() {
    // Its loud first noise rises over twice the usual frames: played low as a crash, it
    // meets the kick and the chords on a cut.
    XmInstrument in = OneShot("open hat", HatNoise(0.36, 0.1, 0xCC9E2D51u), false, 61);
    in.sample.volume = 24;
    in.sample.panning = 48;
    return in;
}

XmInstrument Clink() {
    struct Partial {
        double freq, amp, decay;
    };
    const Partial partials[] = {{2093.0, 1.0, 0.22},  {2099.0, 0.6, 0.2},  {3345.0, 0.5, 0.12},
                                {4874.0, 0.35, 0.08}, {6417.0, 0.2, 0.05}, {8200.0, 0.12, 0.03}};
    std::vector<double> x(static_cast<size_t>(0.34 * kDrumRate));
    Noise noise(0x85EBCA6Bu);
    for (size_t n = 0; n < x.size(); ++n) {
        double t = static_cast<double>(n) / kDrumRate;
        for (const Partial &p : partials) {
            x[n] += p.amp * std::sin(2.0 * kPi * p.freq * t) * std::exp(-t / p.decay);
        }
        x[n] += 0.4 * noise.Next() * std::exp(-t / 0.002); // the touch
    }
    XmInstrument in = OneShot("clink", x, false);
    in.sample.volume = 34;
    in.sample.panning = 160;
    return in;
}

// One stroke: rough band-passed noise that swells and stops, grain from paper fibre.
XmInstrument Scratch() {
    std::vector<double> x(static_cast<size_t>(0.16 * kDrumRate));
    Noise noise(0xC2B2AE35u);
    Noise grain(0x27D4EB2Fu);
    double lp = 0.0, hp_prev = 0.0, g = 1.0;
    for (size_t n = 0; n < x.size(); ++n) {
        double t = static_cast<double>(n) / kDrumRate;
        double w = noise.Next();
        lp += 0.45 * (w - lp);      // low-pass around 3 kHz
        double band = lp - hp_prev; // then high-pass
        hp_prev = lp;
        if (n % 90 == 0) {
            g = 0.6 + 0.4 * std::fabs(grain.Next());
        }
        double shape = std::min(1.0, t / 0.015) * std::min(1.0, (0.16 - t) / 0.04);
        x[n] = band * g * shape;
    }
    XmInstrument in = OneShot("pencil", x, false);
    in.sample.volume = 30;
    in.sample.panning = 200; // the bill hangs on the right
    return in;
}

// A looped buzz: a narrow pulse (every harmonic nearly as strong as the fundamental)
// whose loudness flutters once every twelve cycles, about 18 Hz at A-3.
XmInstrument Fly() {
    const size_t period = 64;
    const size_t wing_cycles = 12;
    std::vector<double> harmonics(28);
    for (size_t k = 1; k <= harmonics.size(); ++k) {
        harmonics[k - 1] = 1.0 / std::pow(static_cast<double>(k), 0.6);
    }
    std::vector<double> cycle = Cycle(period, harmonics);
    std::vector<double> x(period * wing_cycles);
    for (size_t n = 0; n < x.size(); ++n) {
        double wing = static_cast<double>(n) / static_cast<double>(x.size());
        x[n] = cycle[n % period] * (0.65 - 0.35 * std::cos(2.0 * kPi * wing));
    }
    XmInstrument in = Looped("fly", x, 0, true, kMiddleC * period, kHighestFly);
    in.volume_envelope = {{0, 64}, {6, 56}, {11, 0}};
    in.sustain_point = 1;
    in.sample.volume = 36;
    in.sample.panning = 128;
    return in;
}

// The whistle at a bubble's level: the blip's row has no room for a volume of its
// own beside its bend and the slide that ends it.
XmInstrument Bubble() {
    XmInstrument in = Whistle();
    in.name = in.sample.name = "bubble";
    in.sample.volume = 30;
    return in;
}

} // namespace

void TuneSample(XmSample &sample, double rate_at_c4) {
    double semitones = 12.0 * std::log2(rate_at_c4 / 8363.0);
    long whole = std::lround(semitones);
    long fine = std::lround((semitones - static_cast<double>(whole)) * 128.0);
    sample.relative_note = static_cast<int8_t>(std::clamp(whole, -96L, 95L));
    sample.finetune = static_cast<int8_t>(std::clamp(fine, -128L, 127L));
}

std::vector<XmInstrument> MakeInstruments() {
    // Just intonation: major 4:5:6, minor 10:12:15, dominant seventh 4:5:6:7,
    // scaled to 100 root cycles per loop.
    return {Lead(),
            Whistle(),
            Bass(),
            Accordion("accordion major", {100, 125, 150}),
            Accordion("accordion minor", {100, 120, 150}),
            Accordion("accordion seventh", {100, 125, 150, 175}),
            Kick(),
            Snare(),
            Hat(),
            OpenHat(),
            Clink(),
            Scratch(),
            Fly(),
            Bubble()};
}
