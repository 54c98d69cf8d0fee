// A FIFO that a thread of the test empties as fast as anything writes into it:
// somewhere to point SDL's disk audio driver (SDL_DISKAUDIOFILE) that takes the
// sound without keeping it. Newer SDL refuses a device such as /dev/null there
// and accepts only a regular file or a pipe; a plain file would grow by some
// 34 MB a second of unpaced sound.
#pragma once

#include <atomic>
#include <string>
#include <thread>

class DrainedFifo {
  public:
    // Makes the FIFO dir/name (replacing whatever has that name) and starts
    // emptying it. Writers may open and close it any number of times while the
    // object lives; each open returns at once.
    explicit DrainedFifo(const std::string &dir, const std::string &name = "audio.fifo");
    // Stops the thread and removes the FIFO.
    ~DrainedFifo();
    DrainedFifo(const DrainedFifo &) = delete;
    DrainedFifo &operator=(const DrainedFifo &) = delete;

    // False, with error() saying why, when the FIFO could not be made or opened.
    bool ok() const { return error_.empty(); }
    const std::string &error() const { return error_; }
    const std::string &path() const { return path_; }
    // Bytes taken out of the FIFO so far.
    long long drained() const { return drained_; }

  private:
    void Drain();

    std::string path_, error_;
    int read_fd_ = -1;  // the end the thread empties
    int write_fd_ = -1; // held open so that a writer closing is no end of the stream
    int stop_fd_ = -1;  // an eventfd the destructor signals
    std::atomic<long long> drained_{0};
    std::thread thread_;
};
