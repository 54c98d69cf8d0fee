// Walks an XM module's declared sizes: header, patterns, instruments, samples.
#include "assets/module_check.h"

#include <cstring>

namespace {

Uint32 Le32(const Uint8 *p) {
    return Uint32(p[0]) | (Uint32(p[1]) << 8) | (Uint32(p[2]) << 16) | (Uint32(p[3]) << 24);
}

Uint16 Le16(const Uint8 *p) {
    return Uint16(p[0] | (p[1] << 8));
}

// Reads len bytes at pos into out; false when they are not all in the stream.
bool ReadAt(SDL_RWops *s, long long size, long long pos, Uint8 *out, int len) {
    if (pos < 0 || pos + len > size || SDL_RWseek(s, int(pos), RW_SEEK_SET) < 0) {
        return false;
    }
    return SDL_RWread(s, out, len, 1) == 1;
}

// Smallest sizes the format allows, below which a player still reads the fixed
// fields and would run past what the module declares: the header from offset 60
// (20 bytes of fields and the 256-entry order table), an instrument header that
// has samples (up to its sample header size, note map, envelopes and settings,
// 243 bytes) and a sample header (length, loop, volume, type, name: 40 bytes).
constexpr long long kMinHeader = 276;
constexpr long long kMinInstrumentWithSamples = 243;
constexpr long long kMinSampleHeader = 40;

// The module's parts one after another, each checked to lie inside the stream.
bool XmFits(SDL_RWops *s, long long size) {
    Uint8 b[64];
    // Fixed header (60 bytes), then the header size, counted from offset 60.
    if (!ReadAt(s, size, 60, b, 20)) {
        return false;
    }
    const long long header = Le32(b);
    const int patterns = Le16(b + 10);
    const int instruments = Le16(b + 12);
    long long pos = 60 + header;
    if (header < kMinHeader || pos > size) {
        return false;
    }
    for (int i = 0; i < patterns; ++i) {
        // Pattern header: its length, packing type, rows, packed data size.
        if (!ReadAt(s, size, pos, b, 9)) {
            return false;
        }
        const long long length = Le32(b);
        const long long data = Le16(b + 7);
        if (length < 9) {
            return false;
        }
        pos += length + data;
        if (pos > size) {
            return false;
        }
    }
    for (int i = 0; i < instruments; ++i) {
        // Instrument header: its size, name, type, sample count and, with samples,
        // the size of each sample header.
        if (!ReadAt(s, size, pos, b, 29)) {
            return false;
        }
        const long long inst_size = Le32(b);
        const int samples = Le16(b + 27);
        if (inst_size < 29 || (samples > 0 && inst_size < kMinInstrumentWithSamples)) {
            return false;
        }
        long long sample_header = kMinSampleHeader;
        if (samples > 0) {
            if (!ReadAt(s, size, pos + 29, b, 4)) {
                return false;
            }
            sample_header = Le32(b);
            if (sample_header < kMinSampleHeader) {
                return false;
            }
        }
        pos += inst_size;
        if (pos > size) {
            return false;
        }
        long long data = 0;
        for (int k = 0; k < samples; ++k) {
            // Each sample header starts with the sample's length in bytes.
            if (!ReadAt(s, size, pos + k * sample_header, b, 4)) {
                return false;
            }
            data += Le32(b);
        }
        pos += samples * sample_header + data;
        if (pos > size) {
            return false;
        }
    }
    return true;
}

} // namespace

bool XmEndsEarly(SDL_RWops *stream) {
    static const char kSignature[] = "Extended Module: ";
    if (stream == nullptr) {
        return false;
    }
    const long long size = SDL_RWseek(stream, 0, RW_SEEK_END);
    SDL_RWseek(stream, 0, RW_SEEK_SET);
    Uint8 head[17];
    if (size < 17 || SDL_RWread(stream, head, 17, 1) != 1 ||
        std::memcmp(head, kSignature, 17) != 0) {
        SDL_RWseek(stream, 0, RW_SEEK_SET);
        return false;
    }
    const bool early = !XmFits(stream, size);
    SDL_RWseek(stream, 0, RW_SEEK_SET);
    return early;
}
