// Starting, waiting for and stopping child programs, for the tests and the tools
// that run the show or other programs.
#pragma once

#include <string>
#include <vector>

struct RunResult {
    int status = -1; // exit status, or 128 + signal number when killed by a signal
    bool timed_out = false;
    std::string out; // everything written to standard output
    std::string err; // everything written to standard error
};

// Runs argv[0] (looked up in PATH when it has no '/') with the given arguments in
// directory cwd, with the current environment plus env ("NAME=value"; "-NAME"
// removes NAME). Kills it after timeout_s seconds.
RunResult RunProgram(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                     const std::string &cwd, int timeout_s = 60);

// Starts argv as RunProgram does (an empty cwd keeps the current directory),
// without waiting: standard input from in_fd (/dev/null when -1), standard output
// to out_fd and standard error to err_fd. Of the other descriptors only keep_fd
// stays open in it. Returns its process id, or -1 when it could not be started.
int SpawnProgram(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                 const std::string &cwd, int out_fd, int err_fd, int keep_fd = -1, int in_fd = -1);

// SpawnProgram with standard output to out_file and standard error to err_file (to
// out_file as well when err_file is empty), both created or emptied.
int StartProgram(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                 const std::string &cwd, const std::string &out_file,
                 const std::string &err_file = "", int keep_fd = -1);

// Waits up to timeout_ms (without limit when negative) for a started program to
// end and returns its status as RunResult::status has it, -1 if it is still
// running then, or -2 when pid is no child of this process (the -1 of a start
// that failed included: no other child is waited for in its place).
int WaitProgram(int pid, int timeout_ms);

// Sends a started program SIGTERM and waits up to grace_ms for it, then kills it
// (at once with grace_ms 0). Returns its status as RunResult::status has it, or -2
// when pid is no child of this process (a failed start's -1 signals nothing).
int StopProgram(int pid, int grace_ms = 0);
