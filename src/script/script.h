// Timeline script: arms and disarms sprite slots at fixed frames and ends the show.
#pragma once

// Frame at which the show ends (112 s after start).
const int kLastFrame = 11200;

// Runs the script's events for frame (each fires only on its trigger frame).
void Compute(int frame);

// Puts everything the script and the loop change back as the process starts it,
// for a fresh run in the same process (tools, tests, benchmarks): every sprite slot
// off, without picture, path or copies, alpha 200 and fade off; the waypoint pool
// zero-filled; MainProgram 1 and frame 0. The pictures are left alone.
void ResetShow();
