// Child programs: what a start that fails leaves behind, and a child fed on its input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "runkit/process.h"

namespace {

// True when fd is an open descriptor of this process.
bool IsOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

// A run whose second pipe cannot be made closes the first: with every descriptor
// below top taken and room for two more, the output pipe fits and the error pipe
// does not; no descriptor from top on may stay open after it.
TEST(RunkitTest, RunThatCannotStartLeavesNoDescriptorOpen) {
    int top = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        top = std::max(top, std::stoi(entry.path().filename().string()) + 1);
    }
    std::vector<int> fillers; // the gaps below top, taken
    for (int fd = open("/dev/null", O_RDONLY); fd >= 0; fd = open("/dev/null", O_RDONLY)) {
        if (fd >= top) {
            close(fd);
            break;
        }
        fillers.push_back(fd);
    }
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(top + 2);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    const RunResult r = RunProgram({"true"}, {}, "");
    const bool leaked = IsOpen(top) || IsOpen(top + 1);
    setrlimit(RLIMIT_NOFILE, &saved);
    for (int fd : fillers) {
        close(fd);
    }
    EXPECT_EQ(r.status, -1) << "the run cannot have started";
    EXPECT_FALSE(leaked) << "the output pipe stayed open";
}

// A start that failed gives -1; waiting for it must not wait for some other child
// of this process in its place (waitpid reads -1 as any child).
TEST(RunkitTest, WaitingForAFailedStartTakesNoOtherChild) {
    const int child = SpawnProgram({"true"}, {}, "", 2, 2);
    ASSERT_GT(child, 0);
    // Until it has ended, left to reap (WNOWAIT).
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(WaitProgram(-1, 100), -2);
    EXPECT_EQ(WaitProgram(child, 10000), 0) << "the child was reaped by the wait for -1";
}

// A child reading from a pipe the caller writes, waited for without a limit.
TEST(RunkitTest, SpawnedProgramReadsTheGivenInput) {
    int in[2], out[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const int child = SpawnProgram({"cat"}, {}, "", out[1], 2, -1, in[0]);
    close(in[0]);
    close(out[1]);
    ASSERT_GT(child, 0);
    const std::string text = "picture and music\n";
    EXPECT_EQ(write(in[1], text.data(), text.size()), ssize_t(text.size()));
    close(in[1]);
    std::string got;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) {
        got.append(buf, std::size_t(n));
    }
    close(out[0]);
    EXPECT_EQ(WaitProgram(child, -1), 0);
    EXPECT_EQ(got, text);
}

} // namespace
