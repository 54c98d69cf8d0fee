// Serialises an XmModule into the FastTracker 2 XM layout, little-endian throughout.
#include "xm_writer.h"

#include <algorithm>

namespace {

// Header sizes as FastTracker 2 writes them; players read fixed-size blocks.
constexpr uint32_t kHeaderSize = 276;           // from this field to the end of the order table
constexpr uint32_t kPatternHeaderSize = 9;      // size field, packing type, rows, packed size
constexpr uint32_t kInstrumentHeaderSize = 263; // with samples
constexpr uint32_t kSampleHeaderSize = 40;

class Bytes {
  public:
    void U8(uint8_t v) { out_.push_back(v); }
    void U16(uint16_t v) {
        U8(static_cast<uint8_t>(v & 0xFF));
        U8(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v) {
        U16(static_cast<uint16_t>(v & 0xFFFF));
        U16(static_cast<uint16_t>(v >> 16));
    }
    // Writes s cut or padded with pad to exactly n bytes.
    void Text(const std::string &s, size_t n, char pad) {
        for (size_t i = 0; i < n; ++i) {
            U8(static_cast<uint8_t>(i < s.size() ? s[i] : pad));
        }
    }
    void Zeros(size_t n) { out_.insert(out_.end(), n, 0); }
    void Append(const std::vector<uint8_t> &v) { out_.insert(out_.end(), v.begin(), v.end()); }
    size_t Size() const { return out_.size(); }
    std::vector<uint8_t> Take() { return std::move(out_); }

  private:
    std::vector<uint8_t> out_;
};

bool Valid(const XmModule &m) {
    if (m.channels < 1 || m.channels > 32 || m.channels % 2 != 0) {
        return false;
    }
    if (m.orders.empty() || m.orders.size() > 256 || m.patterns.empty() ||
        m.patterns.size() > 256 || m.instruments.empty() || m.instruments.size() > 128) {
        return false;
    }
    if (m.speed < 1 || m.speed > 31 || m.bpm < 32 || m.bpm > 255) {
        return false;
    }
    for (uint8_t o : m.orders) {
        if (o >= m.patterns.size()) {
            return false;
        }
    }
    for (const XmPattern &p : m.patterns) {
        if (p.rows < 1 || p.rows > 256 ||
            p.cells.size() != static_cast<size_t>(p.rows) * static_cast<size_t>(m.channels)) {
            return false;
        }
    }
    for (const XmInstrument &in : m.instruments) {
        const XmSample &s = in.sample;
        if (s.data.empty() || in.volume_envelope.size() > 12 || s.volume > 64 ||
            in.sustain_point >= static_cast<int>(in.volume_envelope.size())) {
            return false;
        }
        if (s.loop && (s.loop_length == 0 || s.loop_start + s.loop_length > s.data.size())) {
            return false;
        }
    }
    return true;
}

// FT2 packing: a byte with the top bit set says which of the five fields follow.
std::vector<uint8_t> PackPattern(const XmPattern &p) {
    Bytes b;
    for (const XmCell &c : p.cells) {
        uint8_t mask = 0x80;
        mask |= c.note ? 0x01 : 0;
        mask |= c.instr ? 0x02 : 0;
        mask |= c.volume ? 0x04 : 0;
        mask |= c.effect ? 0x08 : 0;
        mask |= c.param ? 0x10 : 0;
        if (mask == 0x9F) {
            b.U8(c.note); // all five present: the plain form is shorter
            b.U8(c.instr);
            b.U8(c.volume);
            b.U8(c.effect);
            b.U8(c.param);
            continue;
        }
        b.U8(mask);
        if (c.note) {
            b.U8(c.note);
        }
        if (c.instr) {
            b.U8(c.instr);
        }
        if (c.volume) {
            b.U8(c.volume);
        }
        if (c.effect) {
            b.U8(c.effect);
        }
        if (c.param) {
            b.U8(c.param);
        }
    }
    return b.Take();
}

// Sample data as differences from the previous value, in the sample's own width.
void WriteSampleData(Bytes &b, const XmSample &s) {
    int prev = 0;
    for (int16_t v : s.data) {
        int d = v - prev;
        prev = v;
        if (s.sixteen_bit) {
            b.U16(static_cast<uint16_t>(d & 0xFFFF));
        } else {
            b.U8(static_cast<uint8_t>(d & 0xFF));
        }
    }
}

} // namespace

std::vector<uint8_t> WriteXm(const XmModule &m) {
    if (!Valid(m)) {
        return {};
    }
    Bytes b;
    b.Text("Extended Module: ", 17, ' ');
    b.Text(m.name, 20, ' ');
    b.U8(0x1A);
    b.Text("FastTracker v2.00", 20, ' ');
    b.U16(0x0104);
    b.U32(kHeaderSize);
    b.U16(static_cast<uint16_t>(m.orders.size()));
    b.U16(0); // restart position
    b.U16(static_cast<uint16_t>(m.channels));
    b.U16(static_cast<uint16_t>(m.patterns.size()));
    b.U16(static_cast<uint16_t>(m.instruments.size()));
    b.U16(1); // linear frequency table
    b.U16(static_cast<uint16_t>(m.speed));
    b.U16(static_cast<uint16_t>(m.bpm));
    for (size_t i = 0; i < 256; ++i) {
        b.U8(i < m.orders.size() ? m.orders[i] : 0);
    }

    for (const XmPattern &p : m.patterns) {
        std::vector<uint8_t> packed = PackPattern(p);
        b.U32(kPatternHeaderSize);
        b.U8(0); // packing type
        b.U16(static_cast<uint16_t>(p.rows));
        b.U16(static_cast<uint16_t>(packed.size()));
        b.Append(packed);
    }

    for (const XmInstrument &in : m.instruments) {
        const XmSample &s = in.sample;
        size_t start = b.Size();
        b.U32(kInstrumentHeaderSize);
        b.Text(in.name, 22, '\0');
        b.U8(0);  // type
        b.U16(1); // one sample
        b.U32(kSampleHeaderSize);
        b.Zeros(96); // every note plays sample 0
        for (size_t i = 0; i < 12; ++i) {
            XmEnvelopePoint pt =
                i < in.volume_envelope.size() ? in.volume_envelope[i] : XmEnvelopePoint{0, 0};
            b.U16(pt.x);
            b.U16(pt.y);
        }
        b.Zeros(48); // panning envelope points
        b.U8(static_cast<uint8_t>(in.volume_envelope.size()));
        b.U8(0); // panning points
        b.U8(static_cast<uint8_t>(std::max(in.sustain_point, 0)));
        b.U8(0); // volume loop start
        b.U8(0); // volume loop end
        b.U8(0); // panning sustain
        b.U8(0); // panning loop start
        b.U8(0); // panning loop end
        uint8_t vol_type = 0;
        if (!in.volume_envelope.empty()) {
            vol_type = in.sustain_point >= 0 ? 0x03 : 0x01;
        }
        b.U8(vol_type);
        b.U8(0); // panning envelope off
        b.U8(in.vibrato_type);
        b.U8(in.vibrato_sweep);
        b.U8(in.vibrato_depth);
        b.U8(in.vibrato_rate);
        b.U16(in.fadeout);
        b.Zeros(kInstrumentHeaderSize - (b.Size() - start)); // reserved

        uint32_t width = s.sixteen_bit ? 2 : 1;
        b.U32(static_cast<uint32_t>(s.data.size()) * width);
        b.U32(s.loop ? s.loop_start * width : 0);
        b.U32(s.loop ? s.loop_length * width : 0);
        b.U8(s.volume);
        b.U8(static_cast<uint8_t>(s.finetune));
        b.U8(static_cast<uint8_t>((s.loop ? 0x01 : 0x00) | (s.sixteen_bit ? 0x10 : 0x00)));
        b.U8(s.panning);
        b.U8(static_cast<uint8_t>(s.relative_note));
        b.U8(0); // delta-encoded
        b.Text(s.name, 22, '\0');
        WriteSampleData(b, s);
    }
    return b.Take();
}
