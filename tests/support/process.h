// Runs a program to its end and collects its exit status and output.
#pragma once

#include <string>
#include <vector>

struct RunResult {
    int status = -1; // exit status, or 128 + signal number when killed by a signal
    bool timed_out = false;
    std::string out; // everything written to standard output
    std::string err; // everything written to standard error
};

// Runs argv[0] with the given arguments in directory cwd, with the current
// environment plus env ("NAME=value"; "NAME=" with no '=' after it, i.e. "-NAME",
// removes NAME). Kills it after timeout_s seconds.
RunResult RunProgram(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                     const std::string &cwd, int timeout_s = 60);

// Runs the show's binary from the repository root (or cwd), headless.
RunResult RunZorvik(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
                    const std::string &cwd = ZORVIK_SOURCE_DIR, int timeout_s = 60);

// A fresh empty directory under the build tree, removed when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};
