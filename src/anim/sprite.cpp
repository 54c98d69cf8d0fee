// Stand-in until the sprite slots land: slots draw nothing.
#include "anim/sprite.h"

CIB tt[kSlotCount];

CIB::CIB() {
    image = nullptr;
    path = nullptr;
    alpha = 200;
    fade = false;
}
CIB::~CIB() {
    Dispose();
}
void CIB::Activate(CWP *path_, int copies_, bool fade_) {
    active = true;
    copies = copies_;
    fade = fade_;
    path = path_;
}
void CIB::Deactivate() {
    active = false;
}
void CIB::Dispose() {
    image = nullptr;
}
void CIB::Draw(int) {}
