// Pictures handed to a second thread that writes them, so that writing pictures
// overlaps painting the next ones.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "framekit/image.h"

namespace capture {

class PictureHandoff {
  public:
    // Writes one picture of frame number frame; false after printing why it failed.
    using Writer = std::function<bool(const framekit::Picture565 &picture, int frame)>;

    // Starts the writing thread.
    explicit PictureHandoff(Writer writer);
    // Waits for the last picture and ends the thread.
    ~PictureHandoff();
    PictureHandoff(const PictureHandoff &) = delete;
    PictureHandoff &operator=(const PictureHandoff &) = delete;

    // Queues picture, first waiting for room when the thread is kQueued pictures
    // behind. The pixels are not copied: they must stay as they are until kQueued
    // more pictures have been submitted, or Finish has returned. (Painting on
    // kQueued + 1 canvases in turn does that.) False once a write has failed; the
    // picture is then dropped.
    bool Submit(const framekit::Picture565 &picture, int frame);
    // Waits until every picture is written and ends the thread; false when a write
    // failed.
    bool Finish();

    // Seconds the thread spent writing, and Submit spent waiting for it.
    double write_seconds() const { return write_s_; }
    double wait_seconds() const { return wait_s_; }

    // Pictures that may wait for the thread: a few, so that a thread the system
    // schedules late catches up without stopping the painting.
    static const int kQueued = 6;

  private:
    // A picture waiting to be written, or being written.
    struct Slot {
        framekit::Picture565 picture;
        int frame = 0;
    };

    void Loop();

    Writer writer_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Slot slots_[kQueued];
    int first_ = 0;  // the slot the thread writes next
    int queued_ = 0; // slots from first_ on that hold a picture
    bool stop_ = false;
    bool failed_ = false;
    double write_s_ = 0;
    double wait_s_ = 0;
    std::thread thread_;
};

} // namespace capture
