// The arranger: melody words, chord progressions and drum letters become pattern cells.
#include "score.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "instruments.h"

namespace {

// Effect numbers and the parameters used for the marks.
constexpr uint8_t kFxPortaUp = 0x1, kFxPortaDown = 0x2, kFxGlide = 0x3, kFxPanning = 0x8,
                  kFxVolumeSlide = 0xA, kFxTempo = 0xF, kFxExtraFine = 0x21;
// The largest volume step (of 64) that libmikmod takes without smoothing it, at full
// instrument volume: a sixth of its full scale, less a margin for rounding.
constexpr int kLargestStep = 10;
// Vibrato is written as pitch slides, never as the vibrato effect (4xy): libmikmod
// 3.3.11 and 3.3.13 play that effect differently (the later one moves the pitch on
// the first tick of a row as well, and rounds the lower half of its wave away from
// the note), while both follow the slides alike. A wobble swings the pitch evenly
// about the note, a row each way: its first row steps down (an extra fine slide, on
// the row's first tick), then the rows move up and down in turn. Pitches are in
// sixty-fourths of a semitone.
struct Wobble {
    uint8_t first; // extra fine slide down, to the bottom of the swing
    uint8_t up;    // effect and parameter of a row that moves up ...
    uint8_t up_param;
    uint8_t down; // ... and of one that moves down again
    uint8_t down_param;
};
// "~": a slide of 4 on every tick after the first, 20 a row: 10 (about 16 cents)
// either side of the note, two rows a cycle (5.3 Hz at the show's 160 BPM).
constexpr Wobble kVibrato{0x2A, kFxPortaUp, 0x01, kFxPortaDown, 0x01};
// Long plain notes of the lead instruments come alive after kLivelyAfter rows: 4
// (about 6 cents) either side, by extra fine steps on each row's first tick.
constexpr Wobble kLively{0x24, kFxExtraFine, 0x18, kFxExtraFine, 0x28};
constexpr int kLivelyAfter = 3;
constexpr int kLivelyFrom = 6; // rows a note must last
// Volume column commands: slide down by x on each tick after the first, set panning.
constexpr uint8_t kVolSlideDown = 0x60, kVolPanning = 0xC0;
constexpr uint8_t kBendUpParam = 0x04, kBendDownParam = 0x03, kGlideParam = 0x10;
constexpr uint8_t kBubbleParam = 0x30; // 3 semitones a tick

constexpr int kSemitone[7] = {0, 2, 4, 5, 7, 9, 11}; // C D E F G A B
constexpr const char kLetters[] = "CDEFGAB";
constexpr int kSharpOrder[7] = {3, 0, 4, 1, 5, 2, 6}; // F C G D A E B as letter indices

// A channel's column of cells plus, per row, the unfaded volume of the note last set,
// so that fades can scale held notes too.
struct Line {
    std::vector<XmCell> cells;
    std::vector<int> base; // -1 where no note starts
    explicit Line(int rows)
        : cells(static_cast<size_t>(rows)), base(static_cast<size_t>(rows), -1) {}
};

void SetNote(Line &line, int row, int note, int instrument, int volume) {
    XmCell &c = line.cells[static_cast<size_t>(row)];
    c.note = static_cast<uint8_t>(note);
    c.instr = static_cast<uint8_t>(instrument);
    c.volume = static_cast<uint8_t>(0x10 + volume);
    line.base[static_cast<size_t>(row)] = volume;
}

void Release(Line &line, int row) {
    if (row < static_cast<int>(line.cells.size()) && line.cells[static_cast<size_t>(row)].Empty()) {
        line.cells[static_cast<size_t>(row)].note = kKeyOff;
    }
}

void SetEffect(Line &line, int row, uint8_t effect, uint8_t param) {
    XmCell &c = line.cells[static_cast<size_t>(row)];
    if (!c.effect) {
        c.effect = effect;
        c.param = param;
    }
}

// The `index`-th row of a wobble, if the row's effect column is free.
void SetWobble(Line &line, int row, const Wobble &w, int index) {
    if (index == 0) {
        SetEffect(line, row, kFxExtraFine, w.first);
    } else if (index % 2) {
        SetEffect(line, row, w.up, w.up_param);
    } else {
        SetEffect(line, row, w.down, w.down_param);
    }
}

// Whether a cell's effect is a wobble's, which a note's ending may take over.
bool IsWobble(const XmCell &c) {
    return c.effect == kFxExtraFine ||
           ((c.effect == kFxPortaUp || c.effect == kFxPortaDown) && c.param == 0x01);
}

bool IsSharp(int letter, int sharps) {
    for (int i = 0; i < sharps && i < 7; ++i) {
        if (kSharpOrder[i] == letter) {
            return true;
        }
    }
    return false;
}

// Reads a pitch at *p ("F#4"), moved `shift` scale steps; returns the XM note or 0.
int ParsePitch(const char *&p, int shift, int sharps) {
    const char *at = std::strchr(kLetters, *p);
    if (!*p || !at) {
        return 0;
    }
    int letter = static_cast<int>(at - kLetters);
    ++p;
    int accidental = 0;
    if (*p == '#' || *p == 'b') {
        accidental = *p == '#' ? 1 : -1;
        ++p;
    }
    if (*p < '0' || *p > '7') {
        return 0;
    }
    int octave = *p++ - '0';
    if (shift) {
        int moved = letter + shift;
        octave += moved >= 0 ? moved / 7 : -((6 - moved) / 7);
        letter = ((moved % 7) + 7) % 7;
        accidental = IsSharp(letter, sharps) ? 1 : 0;
    }
    int note = 12 * octave + kSemitone[letter] + accidental + 1;
    return note >= 1 && note <= 96 ? note : 0;
}

std::vector<std::string> Words(const char *text) {
    std::istringstream in(text ? text : "");
    std::vector<std::string> words;
    std::string w;
    while (in >> w) {
        if (w != "|") {
            words.push_back(w);
        }
    }
    return words;
}

// Splits "head/rows"; keeps *rows when no length is written.
bool SplitLength(const std::string &word, std::string &head, int &rows) {
    size_t slash = word.find('/');
    head = word.substr(0, slash);
    if (slash == std::string::npos) {
        return rows > 0;
    }
    char *end = nullptr;
    long n = std::strtol(word.c_str() + slash + 1, &end, 10);
    if (*end || n < 1 || n > 256) {
        return false;
    }
    rows = static_cast<int>(n);
    return true;
}

std::string WriteMelody(const Voice &v, int sharps, Line &line) {
    int total = static_cast<int>(line.cells.size());
    int row = 0, rows = 0;
    for (const std::string &word : Words(v.notes)) {
        std::string head;
        if (!SplitLength(word, head, rows) || head.empty()) {
            return "bad word \"" + word + "\"";
        }
        if (row + rows > total) {
            return "line longer than its part at \"" + word + "\"";
        }
        if (head == ".") {
            Release(line, row);
        } else if (head != "-") {
            const char *p = head.c_str();
            int note = ParsePitch(p, v.shift, sharps);
            if (!note) {
                return "bad pitch \"" + word + "\"";
            }
            std::string marks = p;
            if (marks.find_first_not_of("~>'!^_") != std::string::npos) {
                return "bad mark in \"" + word + "\"";
            }
            bool accent = marks.find('!') != std::string::npos;
            int volume = accent ? std::min(64, v.volume + 12) : v.volume;
            bool glide = marks.find('>') != std::string::npos;
            SetNote(line, row, note, glide ? 0 : v.instrument, volume);
            int held = rows;
            if (marks.find('\'') != std::string::npos) {
                held = (rows + 1) / 2;
                Release(line, row + held);
            }
            bool plain = marks.find_first_of("~>^_") == std::string::npos;
            bool lively =
                plain && held >= kLivelyFrom && (v.instrument == kLead || v.instrument == kWhistle);
            int wobble = 0; // wobble rows written so far
            for (int r = 0; r < held; ++r) {
                if (glide && r < 4) {
                    SetEffect(line, row + r, kFxGlide, r == 0 ? kGlideParam : 0);
                } else if (r > 0 && marks.find('~') != std::string::npos) {
                    SetWobble(line, row + r, kVibrato, wobble++);
                } else if (r > 0 && marks.find('^') != std::string::npos) {
                    SetEffect(line, row + r, kFxPortaUp, kBendUpParam);
                } else if (r > 0 && marks.find('_') != std::string::npos) {
                    SetEffect(line, row + r, kFxPortaDown, kBendDownParam);
                } else if (lively && r >= kLivelyAfter) {
                    SetWobble(line, row + r, kLively, wobble++);
                }
            }
        }
        row += rows;
    }
    if (row != total) {
        return "line of " + std::to_string(row) + " rows in a part of " + std::to_string(total);
    }
    if (v.pan_from >= 0) {
        // The volume column where it is free, else the effect column.
        for (int r = 0; r < total; ++r) {
            int pan = v.pan_from + (v.pan_to - v.pan_from) * r / std::max(1, total - 1);
            pan = std::clamp(pan, 0, 255);
            XmCell &c = line.cells[static_cast<size_t>(r)];
            if (!c.volume) {
                c.volume = static_cast<uint8_t>(kVolPanning + (pan >> 4));
            } else {
                SetEffect(line, r, kFxPanning, static_cast<uint8_t>(pan));
            }
        }
    }
    return "";
}

struct Chord {
    int start;
    int root;    // pitch class 0..11, -1 for no chord
    int quality; // 0 major, 1 minor, 2 seventh
};

std::string ReadChords(const char *text, int total, std::vector<Chord> &chords) {
    int row = 0, rows = 0;
    for (const std::string &word : Words(text)) {
        std::string head;
        if (!SplitLength(word, head, rows) || head.empty()) {
            return "bad chord \"" + word + "\"";
        }
        Chord c{row, -1, 0};
        if (head != ".") {
            const char *at = std::strchr(kLetters, head[0]);
            if (!at) {
                return "bad chord \"" + word + "\"";
            }
            size_t i = 1;
            c.root = kSemitone[at - kLetters];
            if (i < head.size() && (head[i] == '#' || head[i] == 'b')) {
                c.root = (c.root + (head[i] == '#' ? 1 : 11)) % 12;
                ++i;
            }
            std::string q = head.substr(i);
            if (q.empty()) {
                c.quality = 0;
            } else if (q == "m") {
                c.quality = 1;
            } else if (q == "7") {
                c.quality = 2;
            } else {
                return "bad chord \"" + word + "\"";
            }
        }
        chords.push_back(c);
        row += rows;
    }
    if (row != total && !chords.empty()) {
        return "progression of " + std::to_string(row) + " rows in a part of " +
               std::to_string(total);
    }
    return "";
}

const Chord *ChordAt(const std::vector<Chord> &chords, int row) {
    const Chord *found = nullptr;
    for (const Chord &c : chords) {
        if (c.start <= row) {
            found = &c;
        }
    }
    return found && found->root >= 0 ? found : nullptr;
}

void WriteChords(const Part &part, const std::vector<Chord> &chords, Line &line) {
    static const int kInstrument[3] = {kAccordion, kAccordionMin, kAccordion7};
    for (int r = 0; r < part.rows; ++r) {
        const Chord *c = ChordAt(chords, r);
        bool starts = false;
        for (const Chord &k : chords) {
            starts = starts || k.start == r;
        }
        int length = 0;
        switch (part.chord_style) {
        case ChordStyle::kNone:
            break;
        case ChordStyle::kHold:
            if (starts && !c) {
                Release(line, r);
            }
            length = starts ? 256 : 0;
            break;
        case ChordStyle::kPah:
            length = (r % 16 == 4 || r % 16 == 12) ? 3 : 0;
            break;
        case ChordStyle::kPahPah:
            length = r % 4 == 2 ? 1 : 0;
            break;
        case ChordStyle::kBeats:
            length = r % 4 == 0 ? 3 : 0;
            break;
        }
        if (c && length) {
            // Root between F3 and E4 keeps the close voicing in the middle register.
            int note = 42 + (c->root + 7) % 12;
            SetNote(line, r, note, kInstrument[c->quality], part.chord_volume);
            if (length < 256) {
                Release(line, r + length);
            }
        }
    }
}

void WriteBass(const Part &part, const std::vector<Chord> &chords, Line &line) {
    int beat_in_chord = 0;
    for (int r = 0; r < part.rows; ++r) {
        const Chord *c = ChordAt(chords, r);
        bool starts = false;
        for (const Chord &k : chords) {
            starts = starts || k.start == r;
        }
        if (starts) {
            beat_in_chord = 0;
            if (!c) {
                Release(line, r);
            }
        }
        if (!c) {
            continue;
        }
        int root = 30 + (c->root + 7) % 12; // F2 .. E3
        int note = 0;
        switch (part.bass_style) {
        case BassStyle::kNone:
            break;
        case BassStyle::kHold:
            note = starts ? root : 0;
            break;
        case BassStyle::kOompah:
            if (r % 16 == 0 || (starts && r % 8 == 0)) {
                note = root;
            } else if (r % 16 == 8) {
                note = root - 5;
            }
            break;
        case BassStyle::kWalk:
            if (r % 4 == 0) {
                static const int kStep[3][4] = {{0, 4, 7, 9}, {0, 3, 7, 8}, {0, 4, 7, 10}};
                note = root + kStep[c->quality][beat_in_chord % 4];
                ++beat_in_chord;
            }
            break;
        }
        if (note) {
            SetNote(line, r, note, kBass, part.bass_volume);
        }
    }
}

std::string Letters(const char *text) {
    std::string s;
    for (const char *p = text; p && *p; ++p) {
        if (*p != ' ' && *p != '|') {
            s += *p;
        }
    }
    return s;
}

std::string WriteDrums(const Part &part, Line &beat, Line &hats, Line &cymbal) {
    std::string b = Letters(part.beat), h = Letters(part.hats), x = Letters(part.extra);
    if (x.size() > static_cast<size_t>(part.rows)) {
        return "extra line longer than its part";
    }
    for (int r = 0; r < part.rows; ++r) {
        char k = b.empty() ? '.' : b[static_cast<size_t>(r) % b.size()];
        switch (k) {
        case 'k':
            SetNote(beat, r, 49, kKick, 50);
            break;
        case 'K':
            SetNote(beat, r, 49, kKick, 64);
            break;
        case 's':
            SetNote(beat, r, 49, kSnare, 44);
            break;
        case 'S':
            SetNote(beat, r, 49, kSnare, 60);
            break;
        case 'g':
            SetNote(beat, r, 49, kSnare, 16);
            break;
        case '.':
            break;
        default:
            return std::string("bad beat letter ") + k;
        }
        char t = h.empty() ? '.' : h[static_cast<size_t>(r) % h.size()];
        if (static_cast<size_t>(r) < x.size() && x[static_cast<size_t>(r)] != '.') {
            t = x[static_cast<size_t>(r)];
        }
        switch (t) {
        case 'h':
            SetNote(hats, r, 49, kHat, 56);
            break;
        case 'H':
            SetNote(hats, r, 49, kHat, 64);
            break;
        case 'o':
            SetNote(hats, r, 49, kOpenHat, 34);
            break;
        case 'C':
            SetNote(cymbal, r, 46, kOpenHat, 64);
            break;
        case 'x':
            SetNote(hats, r, 49, kClink, 50);
            break;
        case 't':
            SetNote(hats, r, 49, kScratch, 46);
            break;
        case 'b': // a bubble: a high whistle blip bending up fast, at the sample's volume
            SetNote(hats, r, 73, kBubble, 30);
            hats.cells[static_cast<size_t>(r)].volume = 0;
            hats.base[static_cast<size_t>(r)] = -1;
            SetEffect(hats, r, kFxPortaUp, kBubbleParam);
            Release(hats, r + 1);
            break;
        case '.':
            break;
        default:
            return std::string("bad hat letter ") + t;
        }
    }
    return "";
}

// Scales note volumes by the part's loudness and fade and, while fading, keeps lowering
// the held note on melodic channels row by row.
void ApplyFade(const Part &part, Line &line, bool held_notes) {
    if (part.fade_from == 1.0 && part.fade_to == 1.0) {
        if (part.loudness != 1.0) {
            for (int r = 0; r < part.rows; ++r) {
                int base = line.base[static_cast<size_t>(r)];
                if (base >= 0) {
                    line.cells[static_cast<size_t>(r)].volume = static_cast<uint8_t>(
                        0x10 + std::min(64L, std::lround(base * part.loudness)));
                }
            }
        }
        return;
    }
    int last = -1;
    for (int r = 0; r < part.rows; ++r) {
        double f = part.loudness * (part.fade_from + (part.fade_to - part.fade_from) * r /
                                                         std::max(1, part.rows - 1));
        XmCell &c = line.cells[static_cast<size_t>(r)];
        if (line.base[static_cast<size_t>(r)] >= 0) {
            last = line.base[static_cast<size_t>(r)];
        } else if (!held_notes || last < 0 || c.volume || c.note == kKeyOff) {
            if (c.note == kKeyOff) {
                last = -1;
            }
            continue;
        }
        c.volume = static_cast<uint8_t>(0x10 + std::min(64L, std::lround(last * f)));
    }
}

std::string BuildPart(const Part &part, std::vector<Line> &lines) {
    std::string err;
    if (part.lead.notes && !(err = WriteMelody(part.lead, part.sharps, lines[kChLead])).empty()) {
        return "lead: " + err;
    }
    if (part.harmony.notes &&
        !(err = WriteMelody(part.harmony, part.sharps, lines[kChHarmony])).empty()) {
        return "harmony: " + err;
    }
    std::vector<Chord> chords;
    if (!(err = ReadChords(part.chords, part.rows, chords)).empty()) {
        return err;
    }
    // A channel the part leaves out falls silent rather than holding the last note.
    if (!part.lead.notes) {
        Release(lines[kChLead], 0);
    }
    if (!part.harmony.notes) {
        Release(lines[kChHarmony], 0);
    }
    if (part.effects.notes &&
        !(err = WriteMelody(part.effects, part.sharps, lines[kChEffects])).empty()) {
        return "effects: " + err;
    }
    if (chords.empty() || part.chord_style == ChordStyle::kNone) {
        Release(lines[kChChords], 0);
    }
    if (!part.bass.notes && (chords.empty() || part.bass_style == BassStyle::kNone)) {
        Release(lines[kChBass], 0);
    }
    WriteChords(part, chords, lines[kChChords]);
    if (part.bass.notes) {
        if (!(err = WriteMelody(part.bass, part.sharps, lines[kChBass])).empty()) {
            return "bass: " + err;
        }
    } else {
        WriteBass(part, chords, lines[kChBass]);
    }
    if (!(err = WriteDrums(part, lines[kChBeat], lines[kChHats], lines[kChCymbal])).empty()) {
        return err;
    }
    // Crashes mark the cuts at full strength, however soft the part.
    for (int ch = 0; ch < kChannels; ++ch) {
        if (ch != kChCymbal) {
            ApplyFade(part, lines[static_cast<size_t>(ch)], ch < kChBeat || ch == kChEffects);
        }
    }
    return "";
}

// Plays every note out on its channel before the next one starts there, so that the
// next begins from silence. libmikmod smooths a volume change of more than a sixth of
// full volume over the 64 sample frames that follow it and drops that smoothing where
// one of its buffers ends; a change from silence into a new note it smooths the same
// way. Both would make the music depend on the buffer size, so a note never ends in
// one step: the row before a new note, the pattern's last row and a release row slide
// it down to silence in five steps of at most a sixth, over two rows when it is louder
// than five such steps cover. A release is a slide rather than a key-off, which the
// player follows at once for a sample without an envelope. A glide joins its note to
// the one before and is left alone.
void PlayOut(XmPattern &pattern, int channels) {
    auto at = [&](int row, int ch) -> XmCell & {
        return pattern.cells[static_cast<size_t>(row * channels + ch)];
    };
    // A slide down by `step` on each tick after the first, in the volume column where
    // it is free, else in the effect column (over a wobble, which no longer matters).
    auto slide = [&](XmCell &c, int step) {
        // A panning in the volume column gives way: the pan holds until the next.
        if (!c.volume || (c.volume >= kVolPanning && c.volume <= kVolPanning + 0xF)) {
            c.volume = static_cast<uint8_t>(kVolSlideDown + step);
        } else if (!c.effect || IsWobble(c)) {
            c.effect = kFxVolumeSlide;
            c.param = static_cast<uint8_t>(step);
        } else {
            return false;
        }
        return true;
    };
    for (int ch = 0; ch < channels; ++ch) {
        bool sounding = false;
        int volume = 64, began = 0;
        for (int r = 0; r < pattern.rows; ++r) {
            XmCell &c = at(r, ch);
            bool release = c.note == kKeyOff && sounding;
            if (c.note >= 1 && c.note <= 96) {
                sounding = true;
                volume = 64;
                began = r;
            }
            if (c.volume >= 0x10 && c.volume <= 0x50) {
                volume = c.volume - 0x10;
            }
            bool last = r + 1 == pattern.rows;
            bool next_note = !last && at(r + 1, ch).note >= 1 && at(r + 1, ch).note <= 96 &&
                             at(r + 1, ch).effect != kFxGlide;
            if (!(release || (sounding && (last || next_note)))) {
                continue;
            }
            sounding = false;
            // A release slides out like any other end; the key-off stays only where
            // there is no room for the slide.
            if (release) {
                c.note = 0;
            }
            const int ticks = 5; // sliding ticks in a row at the show's speed
            bool slid = false;
            if (volume > ticks * kLargestStep && r > began) {
                const int step = (volume + 2 * ticks - 1) / (2 * ticks);
                slid = slide(at(r - 1, ch), step) && slide(c, step);
            }
            if (!slid) {
                slid = slide(c, std::clamp((volume + ticks - 1) / ticks, 1, kLargestStep));
            }
            if (!slid && release) {
                c.note = kKeyOff;
            }
        }
    }
}

bool SamePattern(const XmPattern &a, const XmPattern &b) {
    if (a.rows != b.rows) {
        return false;
    }
    for (size_t i = 0; i < a.cells.size(); ++i) {
        const XmCell &x = a.cells[i], &y = b.cells[i];
        if (x.note != y.note || x.instr != y.instr || x.volume != y.volume ||
            x.effect != y.effect || x.param != y.param) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string Arrange(const std::vector<PatternSpec> &song, XmModule &module) {
    module.channels = kChannels;
    module.patterns.clear();
    module.orders.clear();
    int bpm = module.bpm;
    for (const PatternSpec &spec : song) {
        if (spec.bpm && spec.bpm != bpm && !spec.section) {
            return std::string(spec.name) + ": the tempo changes where no section begins";
        }
        bpm = spec.bpm ? spec.bpm : bpm;
        XmPattern pattern;
        pattern.rows = 0;
        for (const Part &part : spec.parts) {
            std::vector<Line> lines(kChannels, Line(part.rows));
            std::string err = BuildPart(part, lines);
            if (!err.empty()) {
                return std::string(spec.name) + ": " + err;
            }
            for (int r = 0; r < part.rows; ++r) {
                for (int ch = 0; ch < kChannels; ++ch) {
                    pattern.cells.push_back(
                        lines[static_cast<size_t>(ch)].cells[static_cast<size_t>(r)]);
                }
            }
            pattern.rows += part.rows;
        }
        if (pattern.rows < 1 || pattern.rows > 256) {
            return std::string(spec.name) + ": pattern of " + std::to_string(pattern.rows) +
                   " rows";
        }
        if (spec.bpm) {
            XmCell &first = pattern.cells[kChBeat];
            first.effect = kFxTempo;
            first.param = static_cast<uint8_t>(spec.bpm);
        }
        PlayOut(pattern, kChannels);
        size_t index = 0;
        while (index < module.patterns.size() && !SamePattern(module.patterns[index], pattern)) {
            ++index;
        }
        if (index == module.patterns.size()) {
            module.patterns.push_back(pattern);
        }
        if (index > 255 || module.orders.size() >= 256) {
            return "too many patterns";
        }
        module.orders.push_back(static_cast<uint8_t>(index));
    }
    return "";
}

std::vector<double> PatternStarts(const std::vector<PatternSpec> &song, int speed, int bpm) {
    std::vector<double> starts;
    double t = 0.0;
    for (const PatternSpec &spec : song) {
        if (spec.bpm) {
            bpm = spec.bpm;
        }
        starts.push_back(t);
        int rows = 0;
        for (const Part &p : spec.parts) {
            rows += p.rows;
        }
        t += rows * speed * 2.5 / bpm;
    }
    starts.push_back(t);
    return starts;
}
