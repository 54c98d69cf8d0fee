// Numbers on the tools' command lines.
#pragma once

namespace framekit {

// Parses text as a whole decimal number from min to max; false on anything else
// (empty, trailing characters, out of range).
bool ParseWhole(const char *text, long min, long max, int &value);

} // namespace framekit
