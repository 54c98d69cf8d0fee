// The show's pictures as the tests know them: their names in load order and which
// of them carry a colour key.
#pragma once

// The 19 picture names (gfx/<name>.png) in load order.
inline constexpr const char *kPictureNames[19] = {
    "obr1_p1",       "obr1_p2",       "obr2_p1",       "obr3_p1",       "bublina",
    "obr2_pivo1",    "obr2_pivo2",    "obr2_moucha",   "obr3_ucet",     "obr3_cary",
    "obr1_oblicej1", "obr1_oblicej2", "obr1_oblicej3", "obr1_oblicej4", "obr1_oblicej5",
    "zorvik",        "text1",         "text2",         "credits3"};

// True for the pictures loaded with a colour key: the four sprites, entries 4 to 7.
inline bool PictureKeyed(int index) {
    return index >= 4 && index <= 7;
}
