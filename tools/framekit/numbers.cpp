// Whole numbers from the command line.
#include "framekit/numbers.h"

#include <cerrno>
#include <cstdlib>

namespace framekit {

bool ParseWhole(const char *text, long min, long max, int &value) {
    if (text == nullptr || *text == '\0') {
        return false;
    }
    char *end = nullptr;
    // strtol sets errno only on failure, so a stale value left by an earlier call would otherwise
    // refuse a good number.
    errno = 0;
    long v = std::strtol(text, &end, 10);
    // "12x" leaves end on 'x' and fails.
    if (errno != 0 || *end != '\0' || v < min || v > max) {
        return false;
    }
    value = int(v);
    return true;
}

} // namespace framekit
