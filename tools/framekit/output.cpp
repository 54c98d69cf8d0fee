// Temporary-then-rename output files and their removal on an interrupt.
#include "framekit/output.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace framekit {

namespace {

// Paths the signal handler removes. Fixed storage: the handler may only touch
// memory that needs no allocation.
const int kWatchSlots = 8;
// Counts the terminating NUL, so paths of kPathMax bytes or more are refused.
const std::size_t kPathMax = 4096;
char watched_path[kWatchSlots][kPathMax];
// A slot's flag is set after its path has been copied in, and cleared to forget it; the path bytes
// are left in place.
volatile sig_atomic_t watched_used[kWatchSlots];
const int kHelperSlots = 2;
volatile pid_t helper_pid[kHelperSlots];
// -1 means no pipe to close; a zero helper_pid means the slot has no helper.
volatile int helper_pipe[kHelperSlots] = {-1, -1};

// Stops the helper, removes the watched files, then dies of the same signal.
extern "C" void OnInterrupt(int sig) {
    for (int i = 0; i < kHelperSlots; ++i) {
        pid_t helper = helper_pid[i];
        if (helper > 0) {
            // Its work is thrown away: end its pipe and stop it at once, so that it
            // neither waits for more pictures nor writes on after the cleanup.
            if (helper_pipe[i] >= 0) {
                close(helper_pipe[i]);
            }
            kill(helper, SIGKILL);
            int status;
            // Reaping after SIGKILL means the helper has exited, and is not left as a zombie,
            // before its files are unlinked.
            waitpid(helper, &status, 0);
        }
    }
    for (int i = 0; i < kWatchSlots; ++i) {
        if (watched_used[i]) {
            unlink(watched_path[i]);
        }
    }
    // With the default action back, the re-raised signal ends the process, so the parent sees
    // death by that signal rather than a normal exit.
    signal(sig, SIG_DFL);
    raise(sig);
}

} // namespace

void InstallInterruptCleanup() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    // All three are blocked while the handler runs, so a second interrupt waits instead of
    // entering the cleanup again.
    sigaddset(&sa.sa_mask, SIGINT);
    sigaddset(&sa.sa_mask, SIGTERM);
    sigaddset(&sa.sa_mask, SIGHUP);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

void SetHelperProcess(int slot, pid_t pid, int pipe_fd) {
    if (slot >= 0 && slot < kHelperSlots) {
        // The pipe is stored before the pid, so a handler that sees the new pid also sees its
        // pipe.
        helper_pipe[slot] = pipe_fd;
        helper_pid[slot] = pid;
    }
}

void RestoreDefaultSignals() {
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    signal(SIGXFSZ, SIG_DFL);
    for (int i = 0; i < kHelperSlots; ++i) {
        // Clears the tables copied from the parent by fork, so the child never kills the parent's
        // helpers or unlinks its files.
        helper_pid[i] = 0;
        helper_pipe[i] = -1;
    }
    for (int i = 0; i < kWatchSlots; ++i) {
        watched_used[i] = 0;
    }
}

int WatchTempFile(const std::string &path) {
    // One byte must stay free for the NUL copied below.
    if (path.size() >= kPathMax) {
        return -1;
    }
    for (int i = 0; i < kWatchSlots; ++i) {
        if (!watched_used[i]) {
            std::memcpy(watched_path[i], path.c_str(), path.size() + 1);
            watched_used[i] = 1;
            return i;
        }
    }
    return -1;
}

void UnwatchTempFile(int slot) {
    if (slot >= 0 && slot < kWatchSlots) {
        watched_used[slot] = 0;
    }
}

SafeOutput::~SafeOutput() {
    Abandon();
}

bool SafeOutput::Open(const std::string &path, std::string &error) {
    Abandon();
    final_ = path;
    // Standard output is never watched or renamed; temp_ simply holds "-".
    if (path == "-") {
        temp_ = path;
        file_ = stdout;
        return true;
    }
    // Devices, pipes and the like are written in place: renaming a file over them
    // would replace the device itself.
    struct stat st;
    // A failed stat (no such path yet) falls through to the temporary-name route.
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        temp_ = path;
        file_ = std::fopen(path.c_str(), "wb");
        if (file_ == nullptr) {
            error = "cannot write " + path + ": " + std::strerror(errno);
            return false;
        }
        direct_ = true;
        return true;
    }
    // The pid keeps concurrent runs apart: with pid 1234, "out.png" is written as
    // "out.png.1234.part".
    temp_ = path + "." + std::to_string(getpid()) + ".part";
    slot_ = WatchTempFile(temp_);
    if (slot_ < 0) {
        error = "cannot write " + path + ": name too long";
        return false;
    }
    file_ = std::fopen(temp_.c_str(), "wb");
    if (file_ == nullptr) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        UnwatchTempFile(slot_);
        slot_ = -1;
        return false;
    }
    return true;
}

bool SafeOutput::Commit(std::string &error) {
    if (file_ == nullptr) {
        error = "cannot write " + final_ + ": not open";
        return false;
    }
    // Standard output is flushed but stays open; a direct file is also closed.
    if (file_ == stdout || direct_) {
        bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
        if (direct_) {
            ok = std::fclose(file_) == 0 && ok;
        }
        file_ = nullptr;
        direct_ = false;
        if (!ok) {
            error = "cannot write " + final_ + ": " + std::strerror(errno);
        }
        return ok;
    }
    bool written = !std::ferror(file_);
    // Saved before fclose, which may change errno even when it succeeds.
    int saved = errno;
    if (std::fclose(file_) != 0) {
        written = false;
        saved = errno;
    }
    file_ = nullptr;
    if (!written) {
        error = "cannot write " + final_ + ": " + std::strerror(saved);
        unlink(temp_.c_str());
        UnwatchTempFile(slot_);
        slot_ = -1;
        return false;
    }
    // The rename replaces the final name in one step, so readers find either the old file or the
    // whole new one.
    if (std::rename(temp_.c_str(), final_.c_str()) != 0) {
        error = "cannot write " + final_ + ": " + std::strerror(errno);
        unlink(temp_.c_str());
        UnwatchTempFile(slot_);
        slot_ = -1;
        return false;
    }
    UnwatchTempFile(slot_);
    slot_ = -1;
    return true;
}

void SafeOutput::Abandon() {
    // Standard output is never closed, and a direct file is the target itself, so only a temporary
    // file is unlinked.
    if (file_ != nullptr && file_ != stdout) {
        std::fclose(file_);
        if (!direct_) {
            unlink(temp_.c_str());
        }
    }
    file_ = nullptr;
    direct_ = false;
    // UnwatchTempFile ignores -1, so calling Abandon again, as the destructor does, changes
    // nothing further.
    UnwatchTempFile(slot_);
    slot_ = -1;
}

} // namespace framekit
