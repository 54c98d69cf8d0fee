// The writing thread.
#include "capture/handoff.h"

#include <chrono>

namespace capture {

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

PictureHandoff::PictureHandoff(Writer writer)
    : writer_(std::move(writer)), thread_(&PictureHandoff::Loop, this) {}

PictureHandoff::~PictureHandoff() {
    Finish();
}

bool PictureHandoff::Submit(const framekit::Picture565 &picture, int frame) {
    std::unique_lock<std::mutex> lock(mutex_);
    Clock::time_point start = Clock::now();
    changed_.wait(lock, [this] { return queued_ < kQueued || failed_; });
    wait_s_ += SecondsSince(start);
    if (failed_ || stop_) {
        return false;
    }
    // The thread leaves slots past its queue alone.
    Slot &slot = slots_[(first_ + queued_) % kQueued];
    slot.picture = picture;
    slot.frame = frame;
    ++queued_;
    changed_.notify_all();
    return true;
}

bool PictureHandoff::Finish() {
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return queued_ == 0; });
        stop_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    return !failed_;
}

void PictureHandoff::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return queued_ > 0 || stop_; });
        if (queued_ == 0) {
            return;
        }
        // Submit fills only slots outside the queue, so this one stays as it is.
        const Slot &slot = slots_[first_];
        lock.unlock();
        Clock::time_point start = Clock::now();
        // After a failure the rest of the queue is dropped unwritten.
        bool ok = !failed_ && writer_(slot.picture, slot.frame);
        double spent = SecondsSince(start);
        lock.lock();
        write_s_ += spent;
        failed_ = failed_ || !ok;
        first_ = (first_ + 1) % kQueued;
        --queued_;
        changed_.notify_all();
    }
}

} // namespace capture
