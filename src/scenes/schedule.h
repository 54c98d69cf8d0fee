// Scene schedule: the complete picture of one frame.
#pragma once

// Paints frame's scene background and overlays, every active sprite slot in index
// order, and from frame 6050 on the closing mask over them, onto screen.
void Render(int frame);
