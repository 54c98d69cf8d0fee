// Stand-in until the painters land.
#include "scenes/painters.h"

void DrawObr1() {}
void DrawObr2() {}
void DrawObr3() {}
void DrawObr4() {}
void DrawObr4Post() {}
void DrawCara(int, int) {}
