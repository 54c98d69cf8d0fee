// Waypoint paths: the pool and the interpolation along a chain of waypoints.
#include "anim/waypoint.h"

#include <limits>

// The interpolation rounds the fraction and its products to a 64-bit significand
// (x87 extended precision); single pixels and alpha levels depend on it. A platform
// whose long double is narrower would move pictures silently, so refuse to build.
static_assert(std::numeric_limits<long double>::digits == 64,
              "KeyPos needs long double with a 64-bit significand (x87 extended)");

CWP pt[kWaypointCount];

void KeyPos(int t, const CWP *path, int &x, int &y, Uint8 &alpha) {
    if (!path) {
        return;
    }
    const CWP *q = path;
    const CWP *p = nullptr;
    while (t > q->time) {
        p = q;
        q = q->next;
        if (!q) {
            break;
        }
    }
    if (!p) {
        // At or before the first waypoint.
        x = q->x;
        y = q->y;
        alpha = q->alpha;
        return;
    }
    if (!q) {
        // After the last waypoint.
        x = p->x;
        y = p->y;
        alpha = p->alpha;
        return;
    }
    // p->time < t <= q->time, so 0 < f <= 1. The differences are taken in 64 bits:
    // they equal the 32-bit ones wherever those do not overflow, and convert to the
    // extended format exactly. f is formed once and never narrowed; each product is
    // rounded in the extended format and truncated toward zero, which moves a
    // fractional offset toward p.
    const long double f = static_cast<long double>(static_cast<long long>(t) - p->time) /
                          static_cast<long double>(static_cast<long long>(q->time) - p->time);
    const long long dx = static_cast<long long>(q->x) - p->x;
    const long long dy = static_cast<long long>(q->y) - p->y;
    const int da = static_cast<int>(q->alpha) - static_cast<int>(p->alpha);
    x = static_cast<int>(p->x + static_cast<long long>(f * static_cast<long double>(dx)));
    y = static_cast<int>(p->y + static_cast<long long>(f * static_cast<long double>(dy)));
    alpha = static_cast<Uint8>(p->alpha + static_cast<int>(f * static_cast<long double>(da)));
}

void PohybBublina(int index, int start, int x, int y0, int y1, int duration) {
    // Both entries must lie in the pool; anything else is ignored rather than
    // written past its end.
    if (index < 0 || index > kWaypointCount - 2) {
        return;
    }
    // start + duration wraps like the 32-bit sum it is instead of overflowing.
    const int end =
        static_cast<int>(static_cast<unsigned>(start) + static_cast<unsigned>(duration));
    pt[index].Set(x, y0, 0, start, &pt[index + 1]);
    pt[index + 1].Set(x, y1, 150, end, nullptr);
}
