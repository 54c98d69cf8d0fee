// Running the show under a recorded audio device: SDL's disk driver writing into
// a FIFO, or PulseAudio's null sink recorded from its monitor.
#include "synccheck/runner.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "runkit/process.h"

namespace synccheck {

namespace {

long long NowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Reads a stream of 16-bit stereo into rec until it ends, timing every read.
void Record(int fd, Recording *rec) {
    std::vector<std::uint8_t> buffer(1 << 16), carry;
    for (;;) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        const long long t = NowNs();
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        AddRead(*rec, buffer.data(), long(n), t, carry);
    }
    close(fd);
}

std::vector<Flip> ReadFlips(const std::string &path) {
    std::vector<Flip> flips;
    std::ifstream in(path);
    Flip f{};
    while (in >> f.ns >> f.frame) {
        flips.push_back(f);
    }
    return flips;
}

} // namespace

PulseServer::~PulseServer() {
    Stop();
}

bool PulseServer::Start(std::string &error) {
    char templ[] = "/tmp/zorvik-pulse-XXXXXX";
    if (mkdtemp(templ) == nullptr) {
        error = std::string("cannot make a runtime folder: ") + std::strerror(errno);
        return false;
    }
    runtime_dir_ = templ;
    const std::string log = runtime_dir_ + "/server.log";
    const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string sink = std::string("module-null-sink sink_name=") + SinkName();
    const pid_t pid = SpawnProgram(
        {"pulseaudio", "-n", "--daemonize=yes", "--exit-idle-time=-1", "--disallow-exit", "-L",
         "module-native-protocol-unix", "-L", sink},
        {"XDG_RUNTIME_DIR=" + runtime_dir_, "HOME=" + runtime_dir_}, "", log_fd, log_fd);
    close(log_fd);
    if (pid < 0 || WaitProgram(pid, 20000) != 0) {
        error = "pulseaudio did not start: " + ReadFile(log);
        return false;
    }
    started_ = true;
    const std::string socket = runtime_dir_ + "/pulse/native";
    for (int i = 0; i < 500; ++i) {
        struct stat st;
        if (stat(socket.c_str(), &st) == 0) {
            return true;
        }
        usleep(10000);
    }
    error = "pulseaudio made no socket: " + ReadFile(log);
    return false;
}

void PulseServer::Stop() {
    if (started_) {
        const int null_fd = open("/dev/null", O_WRONLY);
        const pid_t pid = SpawnProgram({"pulseaudio", "--kill"},
                                       {"XDG_RUNTIME_DIR=" + runtime_dir_, "HOME=" + runtime_dir_},
                                       "", null_fd, null_fd);
        close(null_fd);
        WaitProgram(pid, 10000);
        started_ = false;
    }
    if (!runtime_dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(runtime_dir_, ignored);
        runtime_dir_.clear();
    }
}

bool RunShow(const RunOptions &o, RunData &data, std::string &error) {
    const bool pulse = o.device == "pulse";
    if (pulse && o.pulse == nullptr) {
        error = "no sound server";
        return false;
    }
    const std::string flip_log = o.work_dir + "/flips.log";
    const std::string show_err = o.work_dir + "/show.err";
    std::vector<std::string> env = {"SDL_VIDEODRIVER=dummy", "LD_PRELOAD=" + o.preload,
                                    "ZORVIK_SYNC_FLIPLOG=" + flip_log};
    if (o.pause_at_ms >= 0) {
        env.push_back("ZORVIK_SYNC_PAUSE=" + std::to_string(o.pause_at_ms) + ":" +
                      std::to_string(o.pause_for_ms));
    }

    data.rec = Recording{};
    data.rec.rate = 44100;
    int record_fd = -1;
    pid_t recorder = -1;
    if (pulse) {
        data.rec.arrival = true;
        int fds[2];
        if (pipe(fds) != 0) {
            error = "pipe failed";
            return false;
        }
        const int null_fd = open("/dev/null", O_WRONLY);
        recorder = SpawnProgram(
            {"parec", "-d", std::string(PulseServer::SinkName()) + ".monitor", "--latency-msec=5",
             "--format=s16le", "--rate=44100", "--channels=2", "--raw"},
            {"XDG_RUNTIME_DIR=" + o.pulse->runtime_dir(), "HOME=" + o.pulse->runtime_dir()}, "",
            fds[1], null_fd);
        close(fds[1]);
        close(null_fd);
        record_fd = fds[0];
        env.push_back("SDL_AUDIODRIVER=pulseaudio");
        env.push_back("XDG_RUNTIME_DIR=" + o.pulse->runtime_dir());
        env.push_back("PULSE_SINK=" + std::string(PulseServer::SinkName()));
        usleep(300000); // let the recorder connect before anything plays
    } else {
        data.rec.arrival = false;
        const std::string fifo = o.work_dir + "/audio.fifo";
        unlink(fifo.c_str());
        if (mkfifo(fifo.c_str(), 0600) != 0) {
            error = std::string("mkfifo failed: ") + std::strerror(errno);
            return false;
        }
        env.push_back("SDL_AUDIODRIVER=disk");
        env.push_back("SDL_DISKAUDIOFILE=" + fifo);
    }
    // The disk device's FIFO is opened by the reader itself: the open waits for the
    // show to open its end, and the show's close ends the recording.
    const std::string fifo_path = o.work_dir + "/audio.fifo";
    std::thread reader([&data, record_fd, fifo_path] {
        const int fd = record_fd >= 0 ? record_fd : open(fifo_path.c_str(), O_RDONLY);
        if (record_fd < 0 && fd >= 0) {
            data.device_open_ns = NowNs(); // the open returns as the show opens its end
        }
        if (fd >= 0) {
            Record(fd, &data.rec);
        }
    });

    env.insert(env.end(), o.env.begin(), o.env.end());
    const int err_fd = open(show_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int null_fd = open("/dev/null", O_WRONLY);
    const pid_t show = SpawnProgram({o.show}, env, o.root, null_fd, err_fd);
    close(err_fd);
    close(null_fd);
    const long limit_ms = o.seconds > 0 ? long(o.seconds * 1000) : 130000;
    int status = WaitProgram(show, limit_ms);
    if (status == -1) {
        // A close request: SDL turns SIGTERM into one, and the show ends as for Esc.
        status = StopProgram(show, 5000);
    }
    data.status = status;

    usleep(500000); // the last sound reaches the recorder
    if (pulse) {
        StopProgram(recorder, 2000);
    } else {
        // A show that never opened its audio leaves the reader waiting in open:
        // a writer of our own that closes at once releases it.
        const int w = open(fifo_path.c_str(), O_WRONLY | O_NONBLOCK);
        if (w >= 0) {
            close(w);
        }
    }
    reader.join();
    data.flips = ReadFlips(flip_log);
    data.stderr_text = ReadFile(show_err);
    return true;
}

} // namespace synccheck
