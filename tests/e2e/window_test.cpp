// The built show in a real window, started from the repository root.
#include <gtest/gtest.h>

#include "support/window_check.h"

TEST(WindowTest, OpeningScreenAndEsc) {
    CheckOpeningScreenAndEsc(ZORVIK_BINARY, ZORVIK_SOURCE_DIR);
}
