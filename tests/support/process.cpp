// The show's binary run headless; scratch folders under the build tree.
#include "support/process.h"

#include <cstdlib>
#include <filesystem>

#include <unistd.h>

RunResult RunZorvik(const std::vector<std::string> &args, const std::vector<std::string> &env,
                    const std::string &cwd, int timeout_s) {
    // The binary's path becomes argv[0], then args; the dummy drivers come before the caller's env
    // entries, and cwd and timeout go to RunProgram as given.
    std::vector<std::string> argv{ZORVIK_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> full_env{"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};
    full_env.insert(full_env.end(), env.begin(), env.end());
    return RunProgram(argv, full_env, cwd, timeout_s);
}

TempDir::TempDir() {
    std::string tmpl = std::string(ZORVIK_BINARY_DIR) + "/tmp-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so it needs a writable, nul-terminated copy; if it
    // fails, path_ stays empty and nothing is removed later.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    std::filesystem::create_directories(ZORVIK_BINARY_DIR);
    if (mkdtemp(buf.data()) != nullptr) {
        path_ = buf.data();
    }
}

TempDir::~TempDir() {
    // The error_code form keeps remove_all from throwing out of the destructor.
    std::error_code ec;
    if (!path_.empty()) {
        std::filesystem::remove_all(path_, ec);
    }
}
