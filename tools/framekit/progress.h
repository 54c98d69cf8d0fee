// A progress line for long renders, on standard error when it is a terminal.
#pragma once

#include <chrono>

namespace framekit {

// Shows "frames done/total, speed as a multiple of real time, time left" on one
// line of standard error, rewritten in place at most a few times per second.
// Silent when standard error is not a terminal.
class Progress {
  public:
    // total: pictures to render; show_ms_per_picture: show time one picture covers.
    Progress(int total, int show_ms_per_picture);
    // done pictures are finished.
    void Update(int done);
    // Ends the line, if one was drawn.
    void Finish();

  private:
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    bool drawn_ = false;
    int total_;
    int ms_per_picture_;
    Clock::time_point start_;
    Clock::time_point last_;
};

} // namespace framekit
