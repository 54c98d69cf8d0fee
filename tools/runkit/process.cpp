// Child programs: started with chosen output streams and environment, waited for
// with a deadline, stopped.
#include "runkit/process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// In a forked child: takes in_fd (/dev/null when -1) as its input, out_fd and
// err_fd as its output streams, closes every other descriptor but keep_fd, applies
// env, and runs argv in cwd. Never returns.
[[noreturn]] void ExecChild(const std::vector<std::string> &argv,
                            const std::vector<std::string> &env, const std::string &cwd, int in_fd,
                            int out_fd, int err_fd, int keep_fd) {
    dup2(in_fd >= 0 ? in_fd : open("/dev/null", O_RDONLY), 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    for (int fd = 3; fd < 256; ++fd) {
        if (fd != keep_fd) {
            close(fd);
        }
    }
    for (const std::string &e : env) {
        if (!e.empty() && e[0] == '-') {
            unsetenv(e.c_str() + 1);
        } else {
            std::string::size_type eq = e.find('=');
            setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
    }
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) {
        _exit(126);
    }
    std::vector<char *> args;
    for (const std::string &a : argv) {
        args.push_back(const_cast<char *>(a.c_str()));
    }
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

int StatusOf(int wstatus) {
    if (WIFEXITED(wstatus)) {
        return WEXITSTATUS(wstatus);
    }
    if (WIFSIGNALED(wstatus)) {
        return 128 + WTERMSIG(wstatus);
    }
    return -1;
}

// Waits for pid to end, however long, through interrupted waits; its status as
// RunResult::status has it, or -2 when pid is no child of this process.
int Reap(pid_t pid) {
    int wstatus = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &wstatus, 0);
        if (r == pid) {
            break;
        }
        if (r < 0 && errno != EINTR) {
            return -2;
        }
    }
    return StatusOf(wstatus);
}

} // namespace

RunResult RunProgram(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                     const std::string &cwd, int timeout_s) {
    RunResult result;
    int outp[2], errp[2];
    if (pipe(outp) != 0) {
        return result;
    }
    if (pipe(errp) != 0) {
        close(outp[0]);
        close(outp[1]);
        return result;
    }
    pid_t pid = fork();
    if (pid == 0) {
        ExecChild(argv, env, cwd, -1, outp[1], errp[1], -1);
    }
    if (pid < 0) {
        for (int fd : {outp[0], outp[1], errp[0], errp[1]}) {
            close(fd);
        }
        return result;
    }
    close(outp[1]);
    close(errp[1]);
    struct pollfd fds[2] = {{outp[0], POLLIN, 0}, {errp[0], POLLIN, 0}};
    std::string *sinks[2] = {&result.out, &result.err};
    int open_fds = 2;
    // Measured on the monotonic clock in milliseconds: whole seconds of time() would
    // cut the limit short by up to a second.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    char buf[4096];
    while (open_fds > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        int r = poll(fds, 2, static_cast<int>(left));
        if (r < 0 && errno == EINTR) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    sinks[i]->append(buf, static_cast<size_t>(n));
                } else {
                    close(fds[i].fd);
                    fds[i].fd = -1;
                    --open_fds;
                }
            }
        }
    }
    for (auto &f : fds) {
        if (f.fd >= 0) {
            close(f.fd);
        }
    }
    result.status = Reap(pid);
    return result;
}

int SpawnProgram(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                 const std::string &cwd, int out_fd, int err_fd, int keep_fd, int in_fd) {
    pid_t pid = fork();
    if (pid == 0) {
        ExecChild(argv, env, cwd, in_fd, out_fd, err_fd, keep_fd);
    }
    return pid < 0 ? -1 : static_cast<int>(pid);
}

int StartProgram(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                 const std::string &cwd, const std::string &out_file, const std::string &err_file,
                 int keep_fd) {
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err =
            err_file.empty() ? out : open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ExecChild(argv, env, cwd, -1, out, err, keep_fd);
    }
    return pid < 0 ? -1 : static_cast<int>(pid);
}

int WaitProgram(int pid, int timeout_ms) {
    // waitpid reads 0 and below as "any child" of a group: a failed start's -1 would
    // reap a child that is none of the caller's business.
    if (pid <= 0) {
        return -2;
    }
    if (timeout_ms < 0) {
        return Reap(pid);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int wstatus = 0;
        const pid_t r = waitpid(pid, &wstatus, WNOHANG);
        if (r == pid) {
            return StatusOf(wstatus);
        }
        if (r < 0 && errno != EINTR) {
            return -2;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return -1;
        }
        // Short naps: a tool timing the program's end reads it within a few ms.
        usleep(2000);
    }
}

int StopProgram(int pid, int grace_ms) {
    // kill reads -1 as every process this one may signal.
    if (pid <= 0) {
        return -2;
    }
    if (grace_ms > 0) {
        kill(pid, SIGTERM);
        int status = WaitProgram(pid, grace_ms);
        if (status != -1) {
            return status;
        }
    }
    kill(pid, SIGKILL);
    return Reap(pid);
}
