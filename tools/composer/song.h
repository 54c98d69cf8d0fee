// The show's tune: an opening under the logo, a groove for the five pub rounds that
// turns with every scene, a closing theme under the texts and credits, and a tail.
#pragma once

#include <vector>

#include "score.h"
#include "xm_writer.h"

// Ticks per row and starting tempo: 6 ticks at 160 BPM make a 93.75 ms row, so a
// 3-second scene is 32 rows.
constexpr int kSpeed = 6;
constexpr int kBpm = 160;

// The song as patterns, in playing order.
std::vector<PatternSpec> Song();

// The whole module; on failure returns false with the reason in error.
bool ComposeModule(XmModule &module, std::string &error);
