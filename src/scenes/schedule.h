// Scene schedule: the complete picture of one frame.
#pragma once

#include <vector>

// Paints frame's scene background and overlays, every active sprite slot in index
// order, and from frame 6050 on the closing mask over them, onto screen. A frame
// outside 0-6049 gets the closing background. Keeps no state between calls.
void Render(int frame);

// The first frame of every scene in showing order: the opening screen, the rounds'
// scenes and, last, the closing scene.
std::vector<int> SceneStarts();
