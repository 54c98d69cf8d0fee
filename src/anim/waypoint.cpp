// Waypoint paths: the pool and the interpolation along a chain of waypoints.
#include "anim/waypoint.h"

namespace {

using Wide = unsigned __int128;

// Number of significant bits of v.
int BitWidth(Wide v) {
    int n = 0;
    for (; v; v >>= 1) {
        ++n;
    }
    return n;
}

// A non-negative value significand * 2^-exponent, the significand below 2^64: the
// x87 extended-precision format, whose results single pixels and alpha levels of
// the show depend on. Computed on integers so every platform gets the same ones.
struct Extended {
    Wide significand;
    int exponent;
};

// Rounds v * 2^-exponent to a 64-bit significand, to nearest with ties to even.
// inexact says the true value lies a little above v * 2^-exponent.
Extended RoundToExtended(Wide v, int exponent, bool inexact) {
    int drop = BitWidth(v) - 64;
    if (drop <= 0) {
        return Extended{v, exponent};
    }
    Wide kept = v >> drop;
    const Wide lost = v - (kept << drop);
    const Wide half = Wide{1} << (drop - 1);
    if (lost > half || (lost == half && (inexact || (kept & 1) != 0))) {
        ++kept;
        if (BitWidth(kept) > 64) {
            kept >>= 1;
            ++drop;
        }
    }
    return Extended{kept, exponent - drop};
}

// The rounded quotient num / den for 0 < num <= den < 2^33. The dividend is
// widened so the quotient keeps at least 66 bits before rounding.
Extended Fraction(long long num, long long den) {
    const Wide n = static_cast<Wide>(num);
    const Wide d = static_cast<Wide>(den);
    const int widen = 66 + BitWidth(d) - BitWidth(n);
    const Wide dividend = n << widen;
    return RoundToExtended(dividend / d, widen, dividend % d != 0);
}

// The product f * d rounded to the extended format, truncated toward zero.
long long ScaleTruncated(const Extended &f, long long d) {
    const bool negative = d < 0;
    const Wide magnitude = static_cast<Wide>(negative ? -d : d);
    const Extended p = RoundToExtended(f.significand * magnitude, f.exponent, false);
    const Wide whole = p.exponent <= 0 ? p.significand << -p.exponent : p.significand >> p.exponent;
    const long long value = static_cast<long long>(whole);
    return negative ? -value : value;
}

} // namespace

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
    // they equal the 32-bit ones wherever those do not overflow. f is rounded once
    // to the extended format, each product is rounded in it and truncated toward
    // zero, which moves a fractional offset toward p.
    const Extended f =
        Fraction(static_cast<long long>(t) - p->time, static_cast<long long>(q->time) - p->time);
    const long long dx = static_cast<long long>(q->x) - p->x;
    const long long dy = static_cast<long long>(q->y) - p->y;
    const int da = static_cast<int>(q->alpha) - static_cast<int>(p->alpha);
    x = static_cast<int>(p->x + ScaleTruncated(f, dx));
    y = static_cast<int>(p->y + ScaleTruncated(f, dy));
    alpha = static_cast<Uint8>(p->alpha + static_cast<int>(ScaleTruncated(f, da)));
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
