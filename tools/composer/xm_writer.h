// A FastTracker 2 extended module (XM) in memory, and its byte image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Note value that releases a sounding note (key off).
constexpr uint8_t kKeyOff = 97;

// One pattern cell; 0 in a field means "nothing there".
struct XmCell {
    uint8_t note = 0;   // 1 = C-0 .. 96 = B-7, kKeyOff releases
    uint8_t instr = 0;  // 1-based instrument number
    uint8_t volume = 0; // volume column byte: 0x10 + 0..64 sets the volume
    uint8_t effect = 0; // effect type (0x0F = speed/BPM, 0x0E = extended, ...)
    uint8_t param = 0;  // effect parameter
    bool Empty() const { return !note && !instr && !volume && !effect && !param; }
};

// Rows of cells, one cell per channel in each row.
struct XmPattern {
    int rows = 64;
    std::vector<XmCell> cells; // rows * channels, row-major
};

// One 8- or 16-bit PCM sample, signed, stored raw (the writer delta-encodes it).
struct XmSample {
    std::string name;
    std::vector<int16_t> data; // one value per frame; 8-bit samples keep -128..127
    bool sixteen_bit = true;
    bool loop = false; // forward loop from loop_start over loop_length frames
    uint32_t loop_start = 0;
    uint32_t loop_length = 0;
    uint8_t volume = 64;   // 0..64
    int8_t finetune = 0;   // 1/128 semitone
    uint8_t panning = 128; // 0 left .. 255 right
    int8_t relative_note = 0;
};

// An envelope point: x in ticks, y 0..64.
struct XmEnvelopePoint {
    uint16_t x;
    uint16_t y;
};

// An instrument with one sample played for every note.
struct XmInstrument {
    std::string name;
    XmSample sample;
    std::vector<XmEnvelopePoint> volume_envelope; // empty: no envelope (up to 12 points)
    int sustain_point = -1;                       // index into volume_envelope, -1: none
    uint8_t vibrato_type = 0;                     // 0 sine, 1 square, 2 ramp down, 3 ramp up
    uint8_t vibrato_sweep = 0;                    // ticks until full depth
    uint8_t vibrato_depth = 0;                    // 0..15
    uint8_t vibrato_rate = 0;                     // 0..63
    uint16_t fadeout = 0;                         // volume lost per tick after key off, 0..0xFFF
};

// A whole module.
struct XmModule {
    std::string name;
    int channels = 6;
    int speed = 6; // ticks per row
    int bpm = 125; // a tick lasts 2.5 / bpm seconds
    std::vector<XmPattern> patterns;
    std::vector<uint8_t> orders; // pattern numbers in playing order
    std::vector<XmInstrument> instruments;
};

// The module as an XM file: header of 276 bytes with the full 256-entry order table,
// packed patterns, instruments of 263 bytes each followed by their 40-byte sample
// header and delta-encoded data, linear frequency table, tracker "FastTracker v2.00".
std::vector<uint8_t> WriteXm(const XmModule &module);
