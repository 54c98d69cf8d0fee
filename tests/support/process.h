// The show's binary run headless, and scratch folders in the build tree; starting,
// waiting for and stopping programs come from runkit.
#pragma once

#include <string>
#include <vector>

#include "runkit/process.h"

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
