// The capture run.
#include "capture/capture.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "anim/sprite.h"
#include "assets/assets.h"
#include "framekit/framekit.h"
#include "framekit/image.h"
#include "framekit/output.h"
#include "framekit/progress.h"
#include "framekit/sound.h"
#include "scenes/schedule.h"
#include "shell/shell.h"

namespace capture {

namespace {

// Sprite copies at alpha 0 are fully opaque. sdl12-compat still sends a surface with
// per-surface alpha 255 through its general blender, where classic SDL 1.2 copies it
// straight; asking for the plain copy paints the same pixels at a fraction of the cost.
// The live show keeps its own calls; the storyboard tests hold the pictures identical.
int SetAlphaOpaqueAsCopy(SDL_Surface *surface, Uint32 flag, Uint8 value) {
    if ((flag & SDL_SRCALPHA) && value == SDL_ALPHA_OPAQUE) {
        return SDL_SetAlpha(surface, 0, value);
    }
    return SDL_SetAlpha(surface, flag, value);
}

using Clock = std::chrono::steady_clock;

// Seconds between two clock readings.
double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

int Fail(const std::string &message) {
    std::fprintf(stderr, "zorvik-capture: %s\n", message.c_str());
    return 1;
}

// Makes dir if needed and checks that files can be created in it.
bool PrepareFolder(const std::string &dir, std::string &error) {
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
        error = "cannot create folder " + dir + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "cannot write into " + dir + ": not a folder";
        return false;
    }
    if (access(dir.c_str(), W_OK | X_OK) != 0) {
        error = "cannot write into " + dir + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// A scratch file for the sound that ffmpeg reads beside the picture pipe.
std::string ScratchWavPath() {
    const char *dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/zorvik-capture-sound.wav";
}

// The module's path, built the way the show builds it.
std::string MusicPath() {
    char path[sizeof tmptxt] = {};
    FileNameConversion("sfx/", "demo", "xm", path);
    return path;
}

// The music for pictures from..from + count * k frames, or silence (with a warning)
// when the module cannot be played, as the show then runs silent.
std::vector<std::int16_t> RenderRangeMusic(const Options &o, int &rate) {
    framekit::MixerSettings settings = framekit::ShowMixerSettings();
    rate = settings.rate;
    int end_frame = o.from + PictureCount(o) * FramesPerPicture(o);
    long first = framekit::SampleOfFrame(o.from, rate);
    long count = framekit::SampleOfFrame(end_frame, rate) - first;
    std::vector<std::int16_t> samples;
    std::string error;
    if (!framekit::RenderMusic(MusicPath(), settings, first, count, samples, error)) {
        std::fprintf(stderr, "zorvik-capture: %s; the sound stays silent, as in the show\n",
                     error.c_str());
        samples.assign(std::size_t(count) * 2, 0);
    }
    return samples;
}

// An ffmpeg process reading a Y4M stream on a pipe and writing an MP4.
class Encoder {
  public:
    ~Encoder() { Stop(); }

    // Starts ffmpeg on the video pipe and the finished WAV file; out is the MP4.
    bool Start(const std::string &ffmpeg, const std::string &wav, const std::string &out,
               std::string &error) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            error = std::string("cannot start ffmpeg: ") + std::strerror(errno);
            return false;
        }
        std::vector<std::string> args = {
            ffmpeg,      "-nostdin",     "-hide_banner", "-loglevel", "error",    "-y",
            "-f",        "yuv4mpegpipe", "-i",           "pipe:0",    "-i",       wav,
            "-map",      "0:v:0",        "-map",         "1:a:0",     "-c:v",     "libx264",
            "-preset",   "veryfast",     "-crf",         "18",        "-pix_fmt", "yuv420p",
            "-c:a",      "aac",          "-b:a",         "192k",      "-ar",      "48000",
            "-movflags", "+faststart",   "-f",           "mp4",       out};
        pid_ = fork();
        if (pid_ < 0) {
            error = std::string("cannot start ffmpeg: ") + std::strerror(errno);
            close(fds[0]);
            close(fds[1]);
            return false;
        }
        if (pid_ == 0) {
            dup2(fds[0], 0);
            // ffmpeg's output never goes into a Y4M on standard output.
            dup2(2, 1);
            std::vector<char *> argv;
            for (std::string &a : args) {
                argv.push_back(&a[0]);
            }
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        framekit::SetHelperProcess(0, pid_, fds[1]);
        close(fds[0]);
        pipe_ = fdopen(fds[1], "wb");
        return pipe_ != nullptr;
    }

    FILE *pipe() const { return pipe_; }

    // Ends the video stream and waits for ffmpeg; false with a message when it failed.
    bool Finish(std::string &error) {
        bool wrote = pipe_ && std::fclose(pipe_) == 0;
        pipe_ = nullptr;
        int status = Wait();
        if (!wrote || status != 0) {
            error = "ffmpeg failed (exit status " + std::to_string(status) + ")";
            return false;
        }
        return true;
    }

    // Stops ffmpeg if it still runs.
    void Stop() {
        if (pipe_) {
            std::fclose(pipe_);
            pipe_ = nullptr;
        }
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            Wait();
        }
    }

  private:
    int Wait() {
        int status = 0;
        if (pid_ <= 0) {
            return -1;
        }
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        framekit::SetHelperProcess(0, 0, -1);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    pid_t pid_ = -1;
    FILE *pipe_ = nullptr;
};

// Writes the screen's own pixels, row after row without padding: 16-bit RGB565 in
// the machine's byte order (little-endian here), as ffmpeg's rawvideo rgb565le reads them.
bool WriteScreenPixels(FILE *f) {
    const std::size_t row_bytes = std::size_t(screen->w) * 2;
    if (std::size_t(screen->pitch) == row_bytes) {
        return std::fwrite(screen->pixels, 1, row_bytes * screen->h, f) == row_bytes * screen->h;
    }
    for (int y = 0; y < screen->h; ++y) {
        if (std::fwrite(static_cast<Uint8 *>(screen->pixels) + y * screen->pitch, 1, row_bytes,
                        f) != row_bytes) {
            return false;
        }
    }
    return true;
}

// Writes all of n bytes to fd, or fails.
bool WriteFd(int fd, const void *data, std::size_t n) {
    const char *p = static_cast<const char *>(data);
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) {
            continue;
        }
        if (w <= 0) {
            return false;
        }
        p += w;
        n -= std::size_t(w);
    }
    return true;
}

// Reads exactly n bytes from fd, or fails.
bool ReadFd(int fd, void *data, std::size_t n) {
    char *p = static_cast<char *>(data);
    while (n > 0) {
        ssize_t r = read(fd, p, n);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            return false;
        }
        p += r;
        n -= std::size_t(r);
    }
    return true;
}

// A second process that paints every other picture, so that two cores paint at
// once. It steps the script through every frame itself, exactly as this process
// does, and sends each finished screen over a pipe in picture order.
class PaintWorker {
  public:
    ~PaintWorker() { Stop(); }

    // Starts the worker on the odd pictures of o. Returns false when it could not
    // start; then this process paints every picture itself.
    bool Start(const Options &o) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            return false;
        }
        // Room for a whole picture in the pipe, so painting overlaps the hand-over.
        fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
        std::fflush(nullptr);
        pid_ = fork();
        if (pid_ < 0) {
            close(fds[0]);
            close(fds[1]);
            return false;
        }
        if (pid_ == 0) {
            framekit::RestoreDefaultSignals();
            // Only the picture pipe: the parent's files and the encoder's pipe stay
            // the parent's alone. _exit keeps their buffers from being written twice.
            for (int fd = 3; fd < 1024; ++fd) {
                if (fd != fds[1]) {
                    close(fd);
                }
            }
            framekit::FrameStepper stepper;
            const int k = FramesPerPicture(o);
            for (int i = 1; i < PictureCount(o); i += 2) {
                if (!stepper.StepTo(o.from + i * k)) {
                    _exit(1);
                }
                Render(frame);
                for (int y = 0; y < screen->h; ++y) {
                    if (!WriteFd(fds[1], static_cast<Uint8 *>(screen->pixels) + y * screen->pitch,
                                 std::size_t(screen->w) * 2)) {
                        _exit(1);
                    }
                }
            }
            _exit(0);
        }
        close(fds[1]);
        fd_ = fds[0];
        framekit::SetHelperProcess(1, pid_, fd_);
        return true;
    }

    bool active() const { return pid_ > 0; }

    // Puts the worker's next picture on screen; false when the worker failed.
    bool Receive() {
        for (int y = 0; y < screen->h; ++y) {
            if (!ReadFd(fd_, static_cast<Uint8 *>(screen->pixels) + y * screen->pitch,
                        std::size_t(screen->w) * 2)) {
                return false;
            }
        }
        return true;
    }

    // Ends the worker (at once, if it still runs) and reaps it.
    void Stop() {
        if (pid_ <= 0) {
            return;
        }
        close(fd_);
        kill(pid_, SIGKILL);
        int status;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        framekit::SetHelperProcess(1, 0, -1);
        pid_ = -1;
        fd_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

// Writes all of data to f.
bool WriteAll(FILE *f, const std::vector<std::uint8_t> &data) {
    return std::fwrite(data.data(), 1, data.size(), f) == data.size();
}

} // namespace

std::string FindFfmpeg() {
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) {
            end = dirs.size();
        }
        std::string dir = dirs.substr(start, end - start);
        std::string candidate = (dir.empty() ? "." : dir) + "/ffmpeg";
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return "";
}

int RunCapture(const Options &o) {
    std::string error;
    std::string ffmpeg;
    if (!o.mp4.empty()) {
        ffmpeg = FindFfmpeg();
        if (ffmpeg.empty()) {
            return Fail("--mp4 needs ffmpeg, which is not installed; install it (Debian: "
                        "apt-get install ffmpeg) or write --y4m and --wav and encode them "
                        "yourself");
        }
    }
    // Every output is checked before any work: a bad name fails at once.
    if (!o.png.empty() && !PrepareFolder(o.png, error)) {
        return Fail(error);
    }
    framekit::SafeOutput y4m_out, raw_out, wav_out, mp4_out, mp4_wav;
    if ((!o.y4m.empty() && !y4m_out.Open(o.y4m, error)) ||
        (!o.raw.empty() && !raw_out.Open(o.raw, error)) ||
        (!o.wav.empty() && !wav_out.Open(o.wav, error)) ||
        (!o.mp4.empty() && !mp4_out.Open(o.mp4, error)) ||
        (!o.mp4.empty() && !mp4_wav.Open(ScratchWavPath(), error))) {
        return Fail(error);
    }
    if (!framekit::OpenShow(error)) {
        return Fail(error);
    }
    SpriteSetAlpha = SetAlphaOpaqueAsCopy;

    const int k = FramesPerPicture(o);
    const int total = PictureCount(o);
    if (!o.wav.empty() || !o.mp4.empty()) {
        int rate = 0;
        std::vector<std::int16_t> samples = RenderRangeMusic(o, rate);
        for (framekit::SafeOutput *out : {&wav_out, &mp4_wav}) {
            if (out->file() && !framekit::WriteWav(out->file(), rate, samples)) {
                framekit::CloseShow();
                return Fail("cannot write " + out->temp_path() + ": " + std::strerror(errno));
            }
        }
        if (mp4_wav.file() && std::fflush(mp4_wav.file()) != 0) {
            framekit::CloseShow();
            return Fail("cannot write " + mp4_wav.temp_path() + ": " + std::strerror(errno));
        }
    }
    Encoder encoder;
    if (!o.mp4.empty() && !encoder.Start(ffmpeg, mp4_wav.temp_path(), mp4_out.temp_path(), error)) {
        framekit::CloseShow();
        return Fail(error);
    }

    framekit::RgbConverter rgb(screen->format);
    framekit::Y4mEncoder y4m(screen->format, o.chroma);
    framekit::Y4mEncoder mp4_y4m(screen->format, framekit::Chroma::k420jpeg);
    std::string header = y4m.Header(screen->w, screen->h, o.rate);
    if (y4m_out.file() && std::fputs(header.c_str(), y4m_out.file()) == EOF) {
        framekit::CloseShow();
        return Fail("cannot write " + o.y4m + ": " + std::strerror(errno));
    }
    if (encoder.pipe()) {
        std::fputs(mp4_y4m.Header(screen->w, screen->h, o.rate).c_str(), encoder.pipe());
    }

    PaintWorker worker;
    if (o.jobs > 1 && total > 1) {
        worker.Start(o);
    }
    framekit::FrameStepper stepper;
    framekit::Progress progress(total, k * int(kFrameMs));
    std::vector<std::uint8_t> pixels, frame_bytes;
    double script_s = 0, paint_s = 0, output_s = 0;
    Clock::time_point start = Clock::now();
    int status = 0;
    for (int i = 0; i < total && status == 0; ++i) {
        int f = o.from + i * k;
        Clock::time_point t0 = Clock::now();
        Clock::time_point t1 = t0;
        if (worker.active() && i % 2 == 1) {
            if (!worker.Receive()) {
                status = Fail("the painting worker stopped before frame " + std::to_string(f));
                break;
            }
        } else {
            if (!stepper.StepTo(f)) {
                status = Fail("the script stopped before frame " + std::to_string(f));
                break;
            }
            t1 = Clock::now();
            Render(frame);
        }
        Clock::time_point t2 = Clock::now();
        if (!o.png.empty()) {
            char name[32];
            std::snprintf(name, sizeof name, "/frame_%05d.png", f);
            framekit::SafeOutput png;
            rgb.ToRgb(screen, pixels);
            if (!png.Open(o.png + name, error) ||
                !framekit::WritePng(png.file(), pixels.data(), screen->w, screen->h, error) ||
                !png.Commit(error)) {
                status = Fail(error);
            }
        }
        if (status == 0 && y4m_out.file()) {
            y4m.Encode(screen, frame_bytes);
            if (!WriteAll(y4m_out.file(), frame_bytes)) {
                status = Fail("cannot write " + o.y4m + ": " + std::strerror(errno));
            }
        }
        if (status == 0 && raw_out.file()) {
            if (!WriteScreenPixels(raw_out.file())) {
                status = Fail("cannot write " + o.raw + ": " + std::strerror(errno));
            }
        }
        if (status == 0 && encoder.pipe()) {
            // The Y4M frame just written serves the encoder too when it is 4:2:0.
            if (!y4m_out.file() || o.chroma != framekit::Chroma::k420jpeg) {
                mp4_y4m.Encode(screen, frame_bytes);
            }
            if (!WriteAll(encoder.pipe(), frame_bytes)) {
                status = Fail("ffmpeg stopped reading the pictures");
            }
        }
        Clock::time_point t3 = Clock::now();
        script_s += Seconds(t0, t1);
        paint_s += Seconds(t1, t2);
        output_s += Seconds(t2, t3);
        progress.Update(i + 1);
    }
    progress.Finish();
    double wall = Seconds(start, Clock::now());
    worker.Stop();
    framekit::CloseShow();
    if (status != 0) {
        return status;
    }

    if ((y4m_out.file() && !y4m_out.Commit(error)) || (raw_out.file() && !raw_out.Commit(error)) ||
        (wav_out.file() && !wav_out.Commit(error))) {
        return Fail(error);
    }
    if (!o.mp4.empty()) {
        // ffmpeg has written the temporary file; close ours and move it into place.
        bool encoded = encoder.Finish(error) && mp4_out.Commit(error);
        mp4_wav.Abandon();
        if (!encoded) {
            return Fail(error);
        }
    }
    if (o.stats) {
        double show_s = double(total) * k * kFrameMs / 1000.0;
        std::fprintf(stderr,
                     "%d pictures in %.2f s: %.0f pictures/s, %.1fx real time\n"
                     "  script (Compute) %.3f s, painting (Render%s) %.3f s, output %.3f s\n",
                     total, wall, total / wall, show_s / wall, script_s,
                     o.jobs > 1 && total > 1 ? ", or waiting for the worker's" : "", paint_s,
                     output_s);
    }
    return 0;
}

} // namespace capture
