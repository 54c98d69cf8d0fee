// Timeline script: arms and disarms sprite slots at fixed frames and ends the show.
#pragma once

// Frame at which the show ends (112 s after start).
const int kLastFrame = 11200;

// Runs the script's events for frame (each fires only on its trigger frame).
void Compute(int frame);
