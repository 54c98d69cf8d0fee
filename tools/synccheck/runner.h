// Plays the real show through an audio device and records what the device gets,
// with the time every picture and every piece of sound arrived.
#pragma once

#include <string>
#include <vector>

#include "synccheck/analysis.h"

namespace synccheck {

// A PulseAudio server of our own with a null sink, in a private runtime folder.
class PulseServer {
  public:
    ~PulseServer();
    // Starts the server and waits for its socket. Returns false with a message.
    bool Start(std::string &error);
    void Stop();
    const std::string &runtime_dir() const { return runtime_dir_; }
    static const char *SinkName() { return "zorvik_sync"; }

  private:
    std::string runtime_dir_;
    bool started_ = false;
};

struct RunOptions {
    std::string device = "disk";  // "disk" (SDL's disk driver) or "pulse"
    std::string show;             // the show's binary
    std::string preload;          // the flip recorder preloaded into it
    std::string root;             // the show's working directory (gfx/, sfx/)
    double seconds = 0;           // stop the show (as a close request) after this; 0: its end
    long pause_at_ms = -1;        // press P this long after the first picture...
    long pause_for_ms = 0;        // ...and again this long later
    std::string work_dir;         // for the log files and the FIFO
    std::vector<std::string> env; // more environment for the show ("NAME=value")
    const PulseServer *pulse = nullptr;
};

struct RunData {
    Recording rec;
    std::vector<Flip> flips;
    int status = -1;               // the show's exit status, 128 + signal when killed
    long long device_open_ns = -1; // disk device: monotonic ns when the show opened it
    std::string stderr_text;
};

// Runs the show once as options say. Returns false with a message when it could
// not be started or recorded.
bool RunShow(const RunOptions &options, RunData &data, std::string &error);

} // namespace synccheck
