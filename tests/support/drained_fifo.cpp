// A FIFO emptied by a thread: its read end polled together with a stop signal.
#include "support/drained_fifo.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

DrainedFifo::DrainedFifo(const std::string &dir, const std::string &name)
    : path_(dir + "/" + name) {
    unlink(path_.c_str());
    if (mkfifo(path_.c_str(), 0600) != 0) {
        error_ = "cannot make the FIFO " + path_ + ": " + std::strerror(errno);
        return;
    }
    // Opened without blocking, the read end first: the write end then opens at
    // once, and with it held here the reader never sees an end of the stream.
    read_fd_ = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    write_fd_ = read_fd_ < 0 ? -1 : open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    stop_fd_ = eventfd(0, EFD_CLOEXEC);
    if (read_fd_ < 0 || write_fd_ < 0 || stop_fd_ < 0) {
        error_ = "cannot open the FIFO " + path_ + ": " + std::strerror(errno);
        return;
    }
    thread_ = std::thread(&DrainedFifo::Drain, this);
}

DrainedFifo::~DrainedFifo() {
    if (thread_.joinable()) {
        const std::uint64_t one = 1;
        while (write(stop_fd_, &one, sizeof one) < 0 && errno == EINTR) {
        }
        thread_.join();
    }
    for (int fd : {read_fd_, write_fd_, stop_fd_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    unlink(path_.c_str());
}

void DrainedFifo::Drain() {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        pollfd fds[2] = {{read_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        for (;;) {
            const ssize_t n = read(read_fd_, buffer.data(), buffer.size());
            if (n > 0) {
                drained_ += n;
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            break; // EAGAIN: empty for now
        }
    }
}
