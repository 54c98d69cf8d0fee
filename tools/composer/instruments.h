// The module's instruments, every sample synthesised here from fixed formulas and
// fixed-seed noise, so the same build always writes the same bytes. None has an
// automatic vibrato (not every player applies one): the score writes vibrato as
// effects. Each has its own place in the stereo field.
#pragma once

#include "xm_writer.h"

// Instrument numbers as the patterns use them (1-based, in the module's order).
enum Instrument : uint8_t {
    kLead = 1,     // bright square/saw mix
    kWhistle,      // soft near-sine, for the closing theme
    kBass,         // picked bass: bright attack mellowing into a looped tone
    kAccordion,    // major triad, two reeds beating (musette)
    kAccordionMin, // minor triad, two reeds
    kAccordion7,   // dominant seventh chord, two reeds
    kKick,         // falling sine thump
    kSnare,        // tone body and bright noise
    kHat,          // short high noise tick
    kOpenHat,      // longer high noise, a crash when played low and loud
    kClink,        // two glasses touching: high inharmonic ring
    kScratch,      // a pencil stroke on paper: rough band of noise
    kFly,          // a buzzing fly: bright pulse fluttering with its wings
    kBubble,       // the whistle, softer, for a bubble's blip
    kInstrumentEnd
};

// All instruments, indexed by Instrument - 1.
std::vector<XmInstrument> MakeInstruments();

// Sets relative note and finetune so that note C-4 plays the sample at rate_at_c4 Hz.
void TuneSample(XmSample &sample, double rate_at_c4);
