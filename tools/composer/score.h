// A small score language and the arranger that turns it into XM patterns.
//
// Melodies are words separated by spaces, one per note: pitch, marks, then "/rows".
//   pitch  C4, F#5, Bb3 (octave 4 holds middle C); "." releases the note, "-" holds it
//   marks  ~ vibrato while held, > glide into the note, ' staccato (released at half
//          length), ! accent, ^ bend up while held, _ bend down while held
//   /rows  length in rows (16 rows make a bar); left out, the previous length is used
// "|" marks a bar line and is skipped. Chords: root, quality ("" major, "m" minor,
// "7" dominant seventh) and /rows, or "." for none. Drum lines: one letter per row,
// repeated to fill the part (spaces skipped).
//
// Every note is played out before the next one starts on its channel: the row before
// a new note (and a release) slides the old one down to silence, so that no player
// cuts a sounding sample off in one step.
#pragma once

#include <string>
#include <vector>

#include "xm_writer.h"

// Channels of the module.
enum Channel {
    kChLead,
    kChHarmony,
    kChBass,
    kChChords,
    kChBeat,
    kChHats,
    kChCymbal, // crashes, ringing on over the hats
    kChEffects,
    kChannels
};

// A melodic line on one channel.
struct Voice {
    const char *notes = nullptr; // melody words; null: the channel stays silent
    int instrument = 0;
    int volume = 48; // 0..64
    int shift = 0;   // diatonic steps added to every pitch (-2: a third below)
    // Panning (0 left .. 255 right) moved evenly from pan_from to pan_to over the
    // part; -1: the instrument's own.
    int pan_from = -1;
    int pan_to = -1;
};

// How the chord channel plays the progression.
enum class ChordStyle {
    kNone,
    kHold,   // each chord sounds until the next
    kPah,    // short stabs on beats 2 and 4
    kPahPah, // short stabs on every off-beat eighth
    kBeats   // every beat, held nearly to the next
};

// How the bass follows the progression when it has no line of its own.
enum class BassStyle {
    kNone,
    kHold,   // the root at each chord change
    kOompah, // root on beat 1, fifth below on beat 3
    kWalk    // root, third, fifth, sixth on the four beats
};

// A stretch of rows with one arrangement.
struct Part {
    int rows = 32;
    Voice lead;
    Voice harmony;
    Voice bass; // a written bass line; when null the style makes one
    const char *chords = "";
    ChordStyle chord_style = ChordStyle::kPah;
    int chord_volume = 60;
    BassStyle bass_style = BassStyle::kOompah;
    int bass_volume = 50;
    const char *beat = "";  // k K kick, s S snare, g ghost snare
    const char *hats = "";  // h H hat, o open hat, C crash, x clink, t pencil, b bubble
    const char *extra = ""; // letters placed over the hat line where not "."; a crash
                            // "C" rings on its own channel
    Voice effects;          // sound effects for the pictures
    int sharps = 1;         // key signature for shifted pitches: 0 (C major) or 1 (G major)
    double loudness = 1.0;  // scale of every note's volume
    double fade_from = 1.0; // loudness scale at the first row ...
    double fade_to = 1.0;   // ... and the last
};

// One pattern: parts played one after another, with the tempo set at its first row.
// The tempo changes only where a section of the tune begins.
struct PatternSpec {
    const char *name;
    int bpm; // 0: the tempo goes on as before
    std::vector<Part> parts;
    const char *section = nullptr; // the section this pattern begins, if any
};

// Builds the patterns (identical ones shared) and the order table into module.
// Returns an empty string, or what is wrong with the score (a tempo that changes
// where no section begins is wrong).
std::string Arrange(const std::vector<PatternSpec> &song, XmModule &module);

// Start time in seconds of each pattern of the song, in playing order, and its end;
// speed and bpm are the module's initial ones.
std::vector<double> PatternStarts(const std::vector<PatternSpec> &song, int speed, int bpm);
