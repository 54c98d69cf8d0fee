// The capture run.
#include "capture/capture.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "anim/sprite.h"
#include "assets/assets.h"
#include "capture/handoff.h"
#include "framekit/framekit.h"
#include "framekit/framing.h"
#include "framekit/image.h"
#include "framekit/output.h"
#include "framekit/progress.h"
#include "framekit/sound.h"
#include "runkit/process.h"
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

// Prints the reason a capture stops; false, for the steps to return.
bool Fail(const std::string &message) {
    std::fprintf(stderr, "zorvik-capture: %s\n", message.c_str());
    return false;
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
            ffmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "yuv4mpegpipe",
            "-i", "pipe:0", "-i", wav, "-map", "0:v:0", "-map", "1:a:0", "-c:v", "libx264",
            "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p",
            // The stream's own colour: BT.601 matrix, limited range, as the pictures
            // are converted; without the tags players guess BT.709 for HD sizes.
            "-colorspace", "smpte170m", "-color_primaries", "smpte170m", "-color_trc", "smpte170m",
            "-color_range", "tv", "-c:a", "aac", "-b:a", "192k", "-ar", "48000", "-movflags",
            "+faststart", "-f", "mp4", out};
        // ffmpeg's output goes to standard error, never into a Y4M on standard output.
        pid_ = SpawnProgram(args, {}, "", 2, 2, -1, fds[0]);
        if (pid_ < 0) {
            error = std::string("cannot start ffmpeg: ") + std::strerror(errno);
            close(fds[0]);
            close(fds[1]);
            return false;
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
            StopProgram(pid_, kStopGraceMs);
            pid_ = -1;
            framekit::SetHelperProcess(0, 0, -1);
        }
    }

  private:
    // How long ffmpeg has to end on SIGTERM before it is killed.
    static const int kStopGraceMs = 10000;

    int Wait() {
        if (pid_ <= 0) {
            return -1;
        }
        const int status = WaitProgram(pid_, -1);
        pid_ = -1;
        framekit::SetHelperProcess(0, 0, -1);
        return status;
    }

    int pid_ = -1;
    FILE *pipe_ = nullptr;
};

// Writes the picture's pixels, row after row without padding: 16-bit RGB565 in
// the machine's byte order (little-endian here), as ffmpeg's rawvideo rgb565le reads them.
bool WritePixels(FILE *f, const framekit::Picture565 &p) {
    const std::size_t row_bytes = std::size_t(p.w) * 2;
    if (std::size_t(p.pitch) == row_bytes) {
        return std::fwrite(p.pixels, 1, row_bytes * p.h, f) == row_bytes * p.h;
    }
    for (int y = 0; y < p.h; ++y) {
        if (std::fwrite(p.pixels + std::size_t(y) * p.pitch, 1, row_bytes, f) != row_bytes) {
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
        StopProgram(pid_, 0);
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

// The output frame the options ask for, around the screen.
framekit::Framing FramingOf(const Options &o) {
    if (o.fit_w > 0) {
        return framekit::FittedFraming(kScreenWidth, kScreenHeight, o.fit_w, o.fit_h);
    }
    return framekit::ScaledFraming(kScreenWidth, kScreenHeight, o.scale);
}

// One capture run, step by step: outputs opened, the show set up, the sound
// written, the video started, every picture painted and written, the files moved
// into place. Each step returns false after printing why the run stops.
class Session {
  public:
    explicit Session(const Options &o)
        : o_(o), framing_(FramingOf(o)), enlarger_(framing_), y4m_(o.chroma),
          mp4_y4m_(framekit::Chroma::k420jpeg) {}
    ~Session() { CloseShow(); }

    // Runs every step; the process exit status.
    int Run() {
        bool ok = OpenOutputs() && OpenShow() && WriteSound() && StartVideo() && WritePictures();
        CloseShow();
        ok = ok && CommitOutputs();
        if (ok && o_.stats) {
            PrintStats();
        }
        return ok ? 0 : 1;
    }

  private:
    // Every output is checked before any work: a bad name fails at once.
    bool OpenOutputs() {
        std::string error;
        if (!o_.mp4.empty()) {
            ffmpeg_ = FindFfmpeg();
            if (ffmpeg_.empty()) {
                return Fail("--mp4 needs ffmpeg, which is not installed; install it (Debian: "
                            "apt-get install ffmpeg) or write --y4m and --wav and encode them "
                            "yourself");
            }
        }
        if (!o_.png.empty() && !PrepareFolder(o_.png, error)) {
            return Fail(error);
        }
        if ((!o_.y4m.empty() && !y4m_out_.Open(o_.y4m, error)) ||
            (!o_.raw.empty() && !raw_out_.Open(o_.raw, error)) ||
            (!o_.wav.empty() && !wav_out_.Open(o_.wav, error)) ||
            (!o_.mp4.empty() && !mp4_out_.Open(o_.mp4, error)) ||
            (!o_.mp4.empty() && !mp4_wav_.Open(ScratchWavPath(), error))) {
            return Fail(error);
        }
        return true;
    }

    bool OpenShow() {
        std::string error;
        if (!framekit::OpenShow(error)) {
            return Fail(error);
        }
        show_open_ = true;
        show_set_alpha_ = SpriteSetAlpha;
        SpriteSetAlpha = SetAlphaOpaqueAsCopy;
        rgb_.emplace(screen->format);
        return true;
    }

    // Screen-sized surfaces like the screen, painted in turn while the writing
    // thread reads the ones painted before.
    bool MakeCanvases(int count) {
        const SDL_PixelFormat *f = screen->format;
        for (int i = 0; i < count; ++i) {
            SDL_Surface *s = SDL_CreateRGBSurface(SDL_SWSURFACE, screen->w, screen->h,
                                                  f->BitsPerPixel, f->Rmask, f->Gmask, f->Bmask, 0);
            if (s == nullptr) {
                return Fail(std::string("out of memory for pictures: ") + SDL_GetError());
            }
            canvases_.push_back(s);
        }
        display_ = screen;
        return true;
    }

    // Puts the display surface back as the screen and frees the canvases.
    void ReleaseCanvases() {
        if (display_ != nullptr) {
            screen = display_;
            display_ = nullptr;
        }
        for (SDL_Surface *s : canvases_) {
            SDL_FreeSurface(s);
        }
        canvases_.clear();
    }

    void CloseShow() {
        worker_.Stop();
        ReleaseCanvases();
        if (show_open_) {
            framekit::CloseShow();
            SpriteSetAlpha = show_set_alpha_;
            show_open_ = false;
        }
    }

    // The music for the WAV and for the encoder's scratch file.
    bool WriteSound() {
        if (o_.wav.empty() && o_.mp4.empty()) {
            return true;
        }
        int rate = 0;
        std::vector<std::int16_t> samples = RenderRangeMusic(o_, rate);
        for (framekit::SafeOutput *out : {&wav_out_, &mp4_wav_}) {
            if (out->file() && !framekit::WriteWav(out->file(), rate, samples)) {
                return Fail("cannot write " + out->temp_path() + ": " + std::strerror(errno));
            }
        }
        if (mp4_wav_.file() && std::fflush(mp4_wav_.file()) != 0) {
            return Fail("cannot write " + mp4_wav_.temp_path() + ": " + std::strerror(errno));
        }
        return true;
    }

    // Starts ffmpeg and writes the Y4M stream headers.
    bool StartVideo() {
        std::string error;
        if (!o_.mp4.empty() &&
            !encoder_.Start(ffmpeg_, mp4_wav_.temp_path(), mp4_out_.temp_path(), error)) {
            return Fail(error);
        }
        const int w = framing_.width, h = framing_.height;
        if (y4m_out_.file() &&
            std::fputs(y4m_.Header(w, h, o_.rate).c_str(), y4m_out_.file()) == EOF) {
            return Fail("cannot write " + o_.y4m + ": " + std::strerror(errno));
        }
        if (encoder_.pipe()) {
            std::fputs(mp4_y4m_.Header(w, h, o_.rate).c_str(), encoder_.pipe());
        }
        return true;
    }

    // Paints every picture of the range and hands it to the outputs, which write
    // it on a second thread while the next picture is painted.
    bool WritePictures() {
        const int k = FramesPerPicture(o_);
        const int total = PictureCount(o_);
        if (o_.jobs > 1 && total > 1) {
            worker_.Start(o_);
        }
        // After the fork: the worker steps the script from frame 0 on its own, and
        // the writing thread lives in this process only.
        stepper_.emplace();
        // Raw pictures at their own size are a plain copy: no thread pays for that.
        std::optional<PictureHandoff> handoff;
        if (!o_.png.empty() || !o_.y4m.empty() || !o_.mp4.empty() || framing_.factor != 1 ||
            framing_.width != kScreenWidth || framing_.height != kScreenHeight) {
            if (!MakeCanvases(PictureHandoff::kQueued + 1)) {
                return false;
            }
            handoff.emplace(
                [this](const framekit::Picture565 &p, int f) { return WritePicture(p, f); });
        }
        framekit::Progress progress(total, k * int(kFrameMs));
        Clock::time_point start = Clock::now();
        bool ok = true;
        for (int i = 0; i < total && ok; ++i) {
            const int f = o_.from + i * k;
            Clock::time_point t0 = Clock::now();
            Clock::time_point t1 = t0;
            if (!canvases_.empty()) {
                // Painted on the canvases in turn: the queued ones stay as they were.
                screen = canvases_[std::size_t(i) % canvases_.size()];
            }
            ok = PaintPicture(i, f, t1);
            Clock::time_point t2 = Clock::now();
            const framekit::Picture565 painted = framekit::PictureOf(screen);
            ok = ok && (handoff ? handoff->Submit(painted, f) : WritePicture(painted, f));
            Clock::time_point t3 = Clock::now();
            script_s_ += Seconds(t0, t1);
            paint_s_ += Seconds(t1, t2);
            (handoff ? wait_s_ : output_s_) += Seconds(t2, t3);
            progress.Update(i + 1);
        }
        threaded_ = handoff.has_value();
        if (handoff) {
            ok = handoff->Finish() && ok;
            output_s_ = handoff->write_seconds();
        }
        progress.Finish();
        wall_s_ = Seconds(start, Clock::now());
        return ok;
    }

    // Puts picture i (frame f) on screen: painted here, or by the worker for odd
    // pictures when it runs. stepped is when the script had reached the frame.
    bool PaintPicture(int i, int f, Clock::time_point &stepped) {
        if (worker_.active() && i % 2 == 1) {
            return worker_.Receive() ||
                   Fail("the painting worker stopped before frame " + std::to_string(f));
        }
        if (!stepper_->StepTo(f)) {
            return Fail("the script stopped before frame " + std::to_string(f));
        }
        stepped = Clock::now();
        Render(frame);
        return true;
    }

    // Writes the picture of frame f, on its output frame, to every picture output.
    bool WritePicture(const framekit::Picture565 &painted, int f) {
        const framekit::Picture565 picture = enlarger_.Apply(painted);
        std::string error;
        if (!o_.png.empty()) {
            char name[32];
            std::snprintf(name, sizeof name, "/frame_%05d.png", f);
            if (!framekit::WritePngFile(o_.png + name, picture, *rgb_, error)) {
                return Fail(error);
            }
        }
        if (y4m_out_.file()) {
            y4m_.Encode(picture, frame_bytes_);
            if (!WriteAll(y4m_out_.file(), frame_bytes_)) {
                return Fail("cannot write " + o_.y4m + ": " + std::strerror(errno));
            }
        }
        if (raw_out_.file() && !WritePixels(raw_out_.file(), picture)) {
            return Fail("cannot write " + o_.raw + ": " + std::strerror(errno));
        }
        if (encoder_.pipe()) {
            // The Y4M frame just written serves the encoder too when it is 4:2:0.
            if (!y4m_out_.file() || o_.chroma != framekit::Chroma::k420jpeg) {
                mp4_y4m_.Encode(picture, frame_bytes_);
            }
            if (!WriteAll(encoder_.pipe(), frame_bytes_)) {
                return Fail("ffmpeg stopped reading the pictures");
            }
        }
        return true;
    }

    // Moves the finished files into place; the MP4 once ffmpeg has written it.
    bool CommitOutputs() {
        std::string error;
        if ((y4m_out_.file() && !y4m_out_.Commit(error)) ||
            (raw_out_.file() && !raw_out_.Commit(error)) ||
            (wav_out_.file() && !wav_out_.Commit(error))) {
            return Fail(error);
        }
        if (!o_.mp4.empty()) {
            bool encoded = encoder_.Finish(error) && mp4_out_.Commit(error);
            mp4_wav_.Abandon();
            if (!encoded) {
                return Fail(error);
            }
        }
        return true;
    }

    void PrintStats() const {
        const int total = PictureCount(o_);
        const double show_s = double(total) * FramesPerPicture(o_) * kFrameMs / 1000.0;
        std::fprintf(stderr,
                     "%d pictures of %dx%d in %.2f s: %.0f pictures/s, %.1fx real time\n"
                     "  script (Compute) %.3f s, painting (Render%s) %.3f s, output %.3f s\n",
                     total, framing_.width, framing_.height, wall_s_, total / wall_s_,
                     show_s / wall_s_, script_s_,
                     o_.jobs > 1 && total > 1 ? ", or waiting for the worker's" : "", paint_s_,
                     output_s_);
        if (threaded_) {
            std::fprintf(stderr,
                         "  the output ran on a second thread; the painting waited %.3f s for "
                         "it\n",
                         wait_s_);
        }
    }

    const Options &o_;
    const framekit::Framing framing_;
    framekit::Enlarger enlarger_;
    std::string ffmpeg_;
    framekit::SafeOutput y4m_out_, raw_out_, wav_out_, mp4_out_, mp4_wav_;
    bool show_open_ = false;
    decltype(SpriteSetAlpha) show_set_alpha_ = nullptr; // the show's own, put back at the end
    Encoder encoder_;
    PaintWorker worker_;
    std::optional<framekit::FrameStepper> stepper_;
    std::optional<framekit::RgbConverter> rgb_;
    framekit::Y4mEncoder y4m_, mp4_y4m_;
    std::vector<std::uint8_t> frame_bytes_;
    std::vector<SDL_Surface *> canvases_; // painted in turn when the output has a thread
    SDL_Surface *display_ = nullptr;      // the screen while a canvas stands in for it
    bool threaded_ = false;               // the output was written on a second thread
    double script_s_ = 0, paint_s_ = 0, output_s_ = 0, wait_s_ = 0, wall_s_ = 0;
};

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
    Session session(o);
    return session.Run();
}

} // namespace capture
