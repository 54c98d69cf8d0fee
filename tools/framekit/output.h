// Output files that never show up half-written under their final name.
#pragma once

#include <cstdio>
#include <string>

#include <sys/types.h>

namespace framekit {

// Makes SIGINT, SIGTERM and SIGHUP remove every temporary file still open (and stop
// a registered helper process) before the process dies of the signal. SIGPIPE and
// SIGXFSZ are ignored so that a closed pipe or a file size limit shows up as a write
// error instead.
void InstallInterruptCleanup();

// Lets the interrupt cleanup stop and reap a helper process (an encoder or a
// painting worker, talking through the pipe end pipe_fd) before it removes the
// files. Two slots, 0 and 1; pid 0 forgets the slot's process.
void SetHelperProcess(int slot, pid_t pid, int pipe_fd);

// In a forked helper: plain default signal handling, no files or helpers of the
// parent to clean up.
void RestoreDefaultSignals();

// A file written under a temporary name beside its final one ("<name>.<pid>.part")
// and renamed into place by Commit. Until then an interrupt, or the object going
// away, removes it. The name "-" stands for standard output, and an existing
// path that is not a regular file (a device such as /dev/null, a pipe) is written
// in place: neither can be half-written under a name of ours.
class SafeOutput {
  public:
    SafeOutput() = default;
    ~SafeOutput();
    SafeOutput(const SafeOutput &) = delete;
    SafeOutput &operator=(const SafeOutput &) = delete;

    // Creates the temporary file. Returns false with a message in error when it
    // cannot be created (missing folder, no permission, ...).
    bool Open(const std::string &path, std::string &error);
    // The stream to write to, while open.
    FILE *file() const { return file_; }
    // The name the data is written under until Commit.
    const std::string &temp_path() const { return temp_; }
    // Closes the file and renames it to its final name. Returns false with a
    // message in error on a failed write, close or rename; the file is then removed.
    bool Commit(std::string &error);
    // Closes and removes the temporary file.
    void Abandon();

  private:
    std::string final_;
    std::string temp_;
    FILE *file_ = nullptr;
    int slot_ = -1;       // entry in the interrupt cleanup's table
    bool direct_ = false; // written in place (device or pipe), no rename
};

// Registers a temporary path that the interrupt cleanup removes; returns its slot,
// or -1 when the table is full.
int WatchTempFile(const std::string &path);
// Forgets the path in slot (after it was renamed or removed).
void UnwatchTempFile(int slot);

} // namespace framekit
