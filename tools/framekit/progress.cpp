// The progress line.
#include "framekit/progress.h"

#include <cstdio>

#include <unistd.h>

namespace framekit {

// Whether standard error is a terminal is checked only here; last_ starts equal to start_, so an
// Update within the first 250 ms draws only once done has reached total.
Progress::Progress(int total, int show_ms_per_picture)
    : enabled_(isatty(2) == 1), total_(total), ms_per_picture_(show_ms_per_picture),
      start_(Clock::now()), last_(start_) {}

void Progress::Update(int done) {
    if (!enabled_) {
        return;
    }
    Clock::time_point now = Clock::now();
    // A few redraws a second are enough, and the last one always shows.
    if (done < total_ && now - last_ < std::chrono::milliseconds(250)) {
        return;
    }
    last_ = now;
    double elapsed = std::chrono::duration<double>(now - start_).count();
    double show_s = double(done) * ms_per_picture_ / 1000.0;
    double speed = elapsed > 0 ? show_s / elapsed : 0;
    // Time left scales the elapsed time by the pictures still to do: 20 s for 100 of 400 gives 60
    // s, printed as 1:00.
    int left_s = done > 0 ? int(elapsed * (total_ - done) / done + 0.5) : 0;
    std::fprintf(stderr, "\rframes %d/%d  %.1fx real time  %d:%02d left ", done, total_, speed,
                 left_s / 60, left_s % 60);
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::Finish() {
    if (drawn_) {
        std::fputc('\n', stderr);
        drawn_ = false;
    }
}

} // namespace framekit
