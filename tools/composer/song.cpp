// The score. A bar is 16 rows (1.5 s at 160 BPM); the groove's scenes are 32 rows each.
// The tempo changes only where a section begins, after a fill or a break. The scenes
// from 43 s last 2.8-2.9 s: the fourth round is played faster throughout, and the
// scene before it and its own last scene drop a sixteenth in a fill or a break, so that
// the music stays with the pictures.
#include "song.h"

#include "instruments.h"

namespace {

// The level of the whole tune.
constexpr double kLevel = 1.3;

// Drum lines, one bar each unless longer.
const char *const kKick13 = "k.......k.......";
const char *const kOomBeat = "k...s...k...s...";
const char *const kPolkaBeat = "k...s...k.k.s...";
const char *const kBusyBeat = "k...s..kk.k.s.g.";
const char *const kHats8 = "h.h.h.h.h.h.h.h.";
const char *const kHatsLift = "h.H.h.H.h.H.h.H.";
const char *const kHats16 = "hhHhhhHhhhHhhhHh";
const char *const kHats4 = "h...h...h...h...";

// Scene overlays on the hat line: a crash on every cut, the glasses clink 0.3 s in,
// the pencil marks the bill 1 s in.
const char *const kCrash = "C";
const char *const kClinkAt3 = "C..x";
const char *const kPencilAt11 = "C..........t";
// Bubbles rise in the second glasses scene and, two at once, in the fourth face scene.
const char *const kClinkAndBubble = "C..x.......b.........b.....b";
const char *const kTwoBubbles = "C.b...b.........b..b.......b";

// The fly buzzes about as it crosses the third glasses scene from right to left.
const char *const kFlyBuzz = "A3~/6 Bb3_/4 G3^/6 | A3~/4 C4_/6 F#3^/5 ./1";

Voice Line(const char *notes, int instrument, int volume, int shift = 0) {
    Voice v;
    v.notes = notes;
    v.instrument = instrument;
    v.volume = volume;
    v.shift = shift;
    return v;
}

Part Bars(int rows, const char *chords, ChordStyle chord_style, BassStyle bass_style) {
    Part p;
    p.rows = rows;
    p.chords = chords;
    p.chord_style = chord_style;
    p.bass_style = bass_style;
    return p;
}

// ---- Opening, G major: 0-19 s ----

std::vector<PatternSpec> Opening() {
    // Bar 1 a held chord under the fade-in; bar 2 a snare roll and a walk up to the
    // "ta-DA" as the logo lands (rows 24 and 26, 2.25 and 2.44 s).
    Part intro = Bars(32, "G/16 D7/8 G/8", ChordStyle::kHold, BassStyle::kNone);
    intro.chord_volume = 50;
    intro.lead = Line("./24 B4'/2 G5~/6", kLead, 30);
    intro.harmony = Line("D5~/8 B4~/8 A4~/8 ./8", kWhistle, 30);
    intro.bass = Line("G2/16 D3/4 E3/2 F#3/2 G2/2 G2/6", kBass, 50);
    intro.beat = "................ ggggssSSK.K.....";
    intro.hats = "................ ........C.......";

    // The logo waits: the tune first heard, light and bouncing.
    Part theme1 = Bars(32, "G/16 C/16", ChordStyle::kPah, BassStyle::kOompah);
    theme1.lead = Line("D5/4 B4/2 G4/2 B4/4 D5/4 | E5/6 D5/2 C5/4 E5/4", kLead, 26);
    theme1.harmony = Line("B4~/16 G4~/16", kWhistle, 24);
    theme1.beat = kKick13;
    theme1.hats = kHats8;

    Part theme2 = Bars(64, "D7/16 G/16 C/8 D7/8 G/16", ChordStyle::kPah, BassStyle::kOompah);
    theme2.lead = Line("D5/4 C5/2 A4/2 F#4/4 A4/4 | G4/6 A4/2 B4~/8 | C5/4 E5/4 D5/4 F#4/4 | "
                       "G4~/12 ./4",
                       kLead, 26);
    theme2.harmony = Line("A4~/16 | B4~/16 | G4~/8 A4~/8 | B4~/12 ./4", kWhistle, 24);
    theme2.beat = "k.......k....... k.......k....... k.......k....... k.......k...s.ss";
    theme2.hats = kHats8;

    // The logo rises and flies off: climbing sequence, snare building to a roll.
    Part rise = Bars(64, "C/16 D/16 Em/16 D7/16", ChordStyle::kPahPah, BassStyle::kWalk);
    rise.lead = Line("C5/2 D5 E5 G5 E5/4 C5 | D5/2 E5 F#5 A5 F#5/4 D5 | E5/2 F#5 G5 B5 G5/4 E5 | "
                     "F#5/4 A5 C6 D6~",
                     kLead, 28);
    rise.harmony =
        Line("C5/2 D5 E5 G5 E5/4 C5 | D5/2 E5 F#5 A5 F#5/4 D5 | E5/2 F#5 G5 B5 G5/4 E5 | "
             "F#5/4 A5 C6 D6~",
             kWhistle, 22, -2);
    rise.beat = "k...s...k...s... k...s...k...s... k.s.k.s.k.s.k.s. KgsgsgssSsSsSSSS";
    rise.hats = "h.h.h.h.h.h.h.h. h.h.h.h.h.h.h.h. hhHhhhHhhhHhhhHh ................";

    // The screen is empty for a second: the band stumbles (slower, a bend down, a hiccup
    // of a pickup) before the first round. 8 rows at 120 BPM last exactly 1 s.
    Part stumble = Bars(8, "D7/8", ChordStyle::kHold, BassStyle::kNone);
    stumble.lead = Line("A5_/4 ./2 D5'/2", kLead, 28);
    stumble.bass = Line("D3/4 ./2 D2'/2", kBass, 52);
    stumble.beat = "K.....SS";
    stumble.hats = "C.......";

    return {{"intro", kBpm, {intro, theme1}, "opening"},
            {"opening theme", 0, {theme2}},
            {"logo rises", 0, {rise}},
            {"stumble", 120, {stumble}, "stumble"}};
}

// ---- The five rounds, G major: 19-60.5 s; each round is face, glasses, bill ----

enum Scene { kFace, kGlasses, kBill };

Part Round(Scene scene, int round) {
    static const char *const kChords[3] = {"G/16 D7/16", "G/16 C/16", "D7/16 G/16"};
    static const char *const kTune[3] = {"D5/6 B4/2 G4/4 B4/4 | A4/6 F#4/2 D4/8",
                                         "G4/2 A4 B4 C5 D5/4 G5 | E5/6 D5/2 C5/8",
                                         "A4/4 C5 F#4 A4 | G4~/8 ./8"};
    // The fourth round is merrier: pushed on, with pickups and a higher ending.
    static const char *const kTune4[3] = {"D5!/6 B4/2 G4/4 B4/4 | A4~/6 F#4/2 D4/4 F#4/2 A4/2",
                                          "G4/2 A4 B4 C5 D5/4 G5~/4 | E5/6 D5/2 C5/2 D5/2 E5/4",
                                          "A4/4 C5 F#5 A5 | G5~/8 D5'/4 B4'/4"};
    Part p = Bars(32, kChords[scene], ChordStyle::kPah, BassStyle::kOompah);
    const char *tune = round >= 4 ? kTune4[scene] : kTune[scene];
    p.lead = Line(tune, kLead, 28);
    if (round >= 2) {
        p.harmony = Line(tune, kWhistle, round >= 3 ? 28 : 24, -2);
    }
    switch (round) {
    case 1:
        p.beat = kKick13;
        p.hats = kHats8;
        break;
    case 2:
        p.beat = kOomBeat;
        p.hats = kHats8;
        break;
    case 3:
        p.beat = kPolkaBeat;
        p.hats = kHatsLift;
        p.chord_style = ChordStyle::kPahPah;
        p.bass_style = BassStyle::kWalk;
        break;
    default:
        p.beat = kBusyBeat;
        p.hats = kHats16;
        p.chord_style = ChordStyle::kPahPah;
        p.bass_style = BassStyle::kWalk;
        break;
    }
    p.extra = scene == kGlasses ? kClinkAt3 : scene == kBill ? kPencilAt11 : kCrash;
    if (scene == kGlasses && round == 2) {
        p.extra = kClinkAndBubble;
    } else if (scene == kFace && round == 4) {
        p.extra = kTwoBubbles;
    }
    if (scene == kGlasses && round == 3) {
        p.effects = Line(kFlyBuzz, kFly, 40);
        p.effects.pan_from = 140;
        p.effects.pan_to = 30;
    }
    return p;
}

// The end of a section whose last bar is a sixteenth short: the bar's last tune,
// chords, drums and hats as given.
void ShortLastBar(Part &p, const char *tune, const char *chords, const char *beat,
                  const char *hats) {
    p.rows = 31;
    p.lead.notes = tune;
    if (p.harmony.notes) {
        p.harmony.notes = tune;
    }
    p.chords = chords;
    p.beat = beat;
    p.hats = hats;
}

std::vector<PatternSpec> Rounds() {
    // The last round's face: the tune whole, over G7 at the end to lead into C.
    Part last = Bars(64, "G/16 C/16 D7/16 G7/16", ChordStyle::kPahPah, BassStyle::kWalk);
    const char *tune = "D5!/6 B4/2 G4/4 B4/4 | E5/6 D5/2 C5/4 E5/4 | D5/4 C5/2 A4/2 F#4/4 A4/4 | "
                       "G4/4 B4/4 D5/4 F5/4";
    last.lead = Line(tune, kLead, 30);
    last.harmony = Line(tune, kWhistle, 28, -2);
    last.beat = "k...s...k.k.s... k...s...k.k.s... k...s...k.k.s... K.s.s.ssSsSsSSSS";
    last.hats = "C.H.h.H.h.H.h.H. h.H.h.H.h.H.h.H. h.H.h.H.h.H.h.H. ................";

    // Scene lengths from 43 s are 2.9, 2.9, 2.9 and 2.8 s. The third bill scene, 31 rows
    // at 160 BPM, ends the third round: the band stops on its last chord and a snare
    // roll leads into the fourth. That round, at 166 BPM, is 32, 32 and 31 rows: its
    // bill scene ends in a break, the band stopping on G while the tune picks up alone,
    // and the last round comes in at 160 BPM. Every pattern starts within 12 ms of its
    // scene.
    Part bill3 = Round(kBill, 3);
    ShortLastBar(bill3, "A4/4 C5 F#4 A4 | G4~/8 ./7", "D7/16 G/8 ./7",
                 "k...s...k.k.s... k...s...SsSsSSS", "h.H.h.H.h.H.h.H. h.H.h.H. .......");
    Part bill4 = Round(kBill, 4);
    ShortLastBar(bill4, "A4/4 C5 F#5 A5 | G5~/8 D5'/4 B4'/3", "D7/16 G/4 ./11",
                 "k...s..kk.k.s.g. K...S.S. .......", "hhHhhhHhhhHhhhHh h.h.h.h. .......");
    return {{"face 1", kBpm, {Round(kFace, 1)}, "rounds"},
            {"glasses 1", 0, {Round(kGlasses, 1)}},
            {"bill 1", 0, {Round(kBill, 1)}},
            {"face 2", 0, {Round(kFace, 2)}},
            {"glasses 2", 0, {Round(kGlasses, 2)}},
            {"bill 2", 0, {Round(kBill, 2)}},
            {"face 3", 0, {Round(kFace, 3)}},
            {"glasses 3", 0, {Round(kGlasses, 3)}},
            {"bill 3", 0, {bill3}},
            {"face 4", 166, {Round(kFace, 4)}, "fourth round"},
            {"glasses 4", 0, {Round(kGlasses, 4)}},
            {"bill 4", 0, {bill4}},
            {"face 5", kBpm, {last}, "last round"}};
}

// ---- Closing, C major: from 60.5 s; texts cross until 84.5 s, credits roll from 70.5 s ----
// It starts softly and builds to the last chorus.

const char *const kThemeA1 =
    "E5/4 D5/2 C5/2 E5/4 G5/4 | F5/4 D5/4 B4~/8 | C5/4 E5/4 G5/4 C6/4 | A5~/12 ./4";
const char *const kChordsA1 = "C/16 G7/16 C/16 F/16";
const char *const kThemeA2 =
    "A5/4 G5/2 F5/2 A5/4 C6/4 | G5/4 E5/4 C5~/8 | D5/4 E5/4 F5/4 B4/4 | C5~/12 ./4";
const char *const kChordsA2 = "F/16 C/16 G7/16 C/16";
const char *const kThemeB1 =
    "E5/6 C5/2 A4~/8 | B4/6 G4/2 E4~/8 | F4/4 A4/4 C5/4 F5/4 | D5/6 B4/2 G4~/8";
const char *const kChordsB1 = "Am/16 Em/16 F/16 G7/16";
const char *const kThemeB2 =
    "C5/4 E5/4 A5/4 G5/4 | F#5/6 E5/2 D5~/8 | D5/4 B4/4 G4/4 B4/4 | D5/4 F5/4 G5~/8";
const char *const kChordsB2 = "Am/16 D7/16 G/16 G7/16";
const char *const kBridge =
    "A4/2 C5/2 F5>/4 A5~/8 | G5_/4 E5/4 C5~/8 | D5/2 F5/2 A5/4 D6/4 C6/4 | B5/4 G5/4 F5/4 D5/4";
const char *const kChordsBridge = "F/16 C/16 Dm/16 G7/16";

// The warm tune on the whistle, softly: accordion on every beat, kick and a quiet hat.
Part Closing(const char *tune, const char *chords, bool full) {
    Part p = Bars(64, chords, full ? ChordStyle::kPahPah : ChordStyle::kBeats, BassStyle::kOompah);
    p.sharps = 0;
    p.chord_volume = full ? 58 : 50;
    p.lead = Line(tune, kWhistle, 48);
    if (full) {
        p.harmony = Line(tune, kLead, 22, -2);
        p.beat = kPolkaBeat;
        p.hats = kHatsLift;
        p.extra = "C";
    } else {
        p.beat = kKick13;
        p.hats = kHats4;
    }
    return p;
}

// The same tunes on the bright lead, lower, with the whistle a third below.
Part Credits(const char *tune, const char *chords) {
    Part p = Bars(64, chords, ChordStyle::kPah, BassStyle::kWalk);
    p.sharps = 0;
    p.lead = Line(tune, kLead, 26);
    p.harmony = Line(tune, kWhistle, 24, -2);
    p.beat = kOomBeat;
    p.hats = kHats8;
    return p;
}

std::vector<PatternSpec> Closing() {
    // Softly: half as loud as the rounds.
    Part a1 = Closing(kThemeA1, kChordsA1, false);
    a1.extra = kCrash;
    a1.loudness = 0.45;
    Part a2 = Closing(kThemeA2, kChordsA2, false);
    a2.beat = "k...g...k...s...";
    a2.hats = kHats8;
    a2.loudness = 0.5;

    Part b1 = Credits(kThemeB1, kChordsB1);
    b1.loudness = 0.7;
    Part b2 = Credits(kThemeB2, kChordsB2);
    b2.beat = "k...s...k...s... k...s...k...s... k...s...k...s... k...s...k.s.SsSS";
    b2.loudness = 0.8;

    Part bridge = Credits(kBridge, kChordsBridge);
    bridge.chord_style = ChordStyle::kHold;
    bridge.chord_volume = 46;
    bridge.beat = "k.......k...s...";
    bridge.loudness = 0.85;

    // Full voice.
    Part full1 = Closing(kThemeA1, kChordsA1, true);
    full1.loudness = 0.9;
    Part full2 = Closing(kThemeA2, kChordsA2, true);
    full2.loudness = 0.9;
    Part chorus = Closing(kThemeA1, kChordsA1, true);
    chorus.beat = kBusyBeat;
    chorus.hats = kHats16;
    chorus.extra = kCrash;
    chorus.loudness = 1.0;

    // Last orders: a cadence, the big chord at 110 s cut short, a hiccup on the tonic,
    // and quiet from 111.1 s while the show closes.
    Part cadence = Bars(16, "F/8 G7/8", ChordStyle::kPahPah, BassStyle::kWalk);
    cadence.sharps = 0;
    cadence.lead = Line("A5/4 C6/4 B5/4 D6/4", kWhistle, 48);
    cadence.harmony = Line("A5/4 C6/4 B5/4 D6/4", kLead, 22, -2);
    cadence.beat = "k...s...k.s.SSSS";
    cadence.hats = kHatsLift;
    cadence.loudness = 1.0;

    Part last = Bars(24, "C/8 ./16", ChordStyle::kHold, BassStyle::kNone);
    last.sharps = 0;
    last.chord_volume = 52;
    last.lead = Line("C6/8 ./2 C6'/2 ./12", kWhistle, 48);
    last.harmony = Line("E5/8 ./16", kLead, 24);
    last.bass = Line("C3/8 ./16", kBass, 54);
    last.beat = "K.......................";
    last.hats = "C.......................";
    // Every voice begins the chord from silence at the same moment: a little softer,
    // so that no player clips.
    last.loudness = 0.85;

    // One pattern a line, in playing order.
    // clang-format off
    return {{"closing A", 0, {a1}, "closing"},
            {"closing A2", 0, {a2}},
            {"credits B", 0, {b1}},
            {"credits B2", 0, {b2}},
            {"closing A full", 0, {full1}},
            {"closing A2 full", 0, {full2}},
            {"bridge", 0, {bridge}},
            {"last chorus", 0, {chorus}},
            {"ending", 0, {cadence, last}, "last orders"}};
    // clang-format on
}

} // namespace

std::vector<PatternSpec> Song() {
    std::vector<PatternSpec> song = Opening();
    for (std::vector<PatternSpec> part : {Rounds(), Closing()}) {
        song.insert(song.end(), part.begin(), part.end());
    }
    // Volumes above are written for balance; this brings the whole up to where its
    // loudest moments peak a few dB below full scale in the show's player.
    for (PatternSpec &spec : song) {
        for (Part &part : spec.parts) {
            part.loudness *= kLevel;
        }
    }
    return song;
}

bool ComposeModule(XmModule &module, std::string &error) {
    module = XmModule();
    module.name = "Zorvik";
    module.channels = kChannels;
    module.speed = kSpeed;
    module.bpm = kBpm;
    module.instruments = MakeInstruments();
    error = Arrange(Song(), module);
    return error.empty();
}
