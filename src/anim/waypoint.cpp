// Stand-in until the waypoint paths land: positions never move.
#include "anim/waypoint.h"

CWP pt[kWaypointCount];

void KeyPos(int, const CWP *, int &, int &, Uint8 &) {}

void PohybBublina(int, int, int, int, int, int) {}
