// MikMod driven the way SDL_mixer 1.2 drives it.
#include "framekit/modplayer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <mikmod.h>

#include "base/audiospec.h"

namespace framekit {

MixerSettings ShowMixerSettings() {
    // Mix_OpenAudio's chunk size counts sample frames, whatever the report line says.
    return MixerSettings{kAudioRate, kAudioChunk, 1000};
}

std::vector<int> FadeVolumes(const MixerSettings &s) {
    // SDL_mixer: ms_per_step = (int)(samples * 1000.0 / freq); steps = ms / ms_per_step.
    int ms_per_step = int(float(s.chunk_frames) * 1000.0 / s.rate);
    int steps = ms_per_step > 0 ? s.fade_ms / ms_per_step : 0;
    std::vector<int> volumes;
    for (int step = 1; step <= steps; ++step) {
        volumes.push_back(128 * step / steps);
    }
    return volumes;
}

ModPlayer::Status ModPlayer::Init(const MixerSettings &s, RegisterLoaders loaders) {
    Close();
    // SDL_mixer's MikMod set-up for a signed 16-bit stereo device.
    md_mode = DMODE_16BITS | DMODE_STEREO | DMODE_HQMIXER | DMODE_SOFT_MUSIC | DMODE_SURROUND;
    md_mixfreq = UWORD(s.rate);
    md_device = 0;
    md_volume = 96;
    md_musicvolume = 128;
    md_sndfxvolume = 128;
    md_pansep = 128;
    md_reverb = 0;
    // Registered once per process, as SDL_mixer does: registering again would link a
    // driver or loader to itself.
    if (char *drivers = MikMod_InfoDriver()) {
        MikMod_free(drivers);
    } else {
        MikMod_RegisterDriver(&drv_nos);
    }
    if (char *registered = MikMod_InfoLoader()) {
        MikMod_free(registered);
    } else {
        loaders();
    }
    if (MikMod_Init("")) {
        return Status::kInitFailed;
    }
    fade_ = FadeVolumes(s);
    fades_ = s.fade_ms != 0;
    chunk_frames_ = s.chunk_frames;
    buffer_ = 0;
    return Status::kOk;
}

ModPlayer::Status ModPlayer::Start(MODULE *module) {
    if (module == nullptr) {
        MikMod_Exit();
        return Status::kLoadFailed;
    }
    module_ = module;
    // SDL_mixer's flags: speed and panning effects honoured, no wrap at the end of
    // the order table (the restart position is never used), no backward jumps, no
    // fade-out; the module starts at the music volume (full).
    module->extspd = 1;
    module->panflag = 1;
    module->wrap = 0;
    module->loop = 0;
    module->fadeout = 0;
    module->initvolume = 128;
    Player_Start(module);
    // Fading in: the volume starts at 0, then the position is set to the start.
    // Without a fade the music starts at full volume.
    Player_SetVolume(fades_ ? 0 : 128);
    Player_SetPosition(0);
    halted_ = false;
    return Status::kOk;
}

ModPlayer::Status ModPlayer::OpenFile(const char *path, const MixerSettings &s,
                                      RegisterLoaders loaders) {
    Status status = Init(s, loaders);
    return status == Status::kOk ? Start(Player_Load(path, 64, 0)) : status;
}

namespace {

// Module bytes in memory as MikMod reads them (as its own memory reader does),
// noting whether the loader asked for anything past their end, and how far it
// read. MikMod loads a file cut short without complaint in places: in the sample
// data (the missing part left as it was), or in an instrument's header (that
// instrument and the ones after it left out).
struct MemoryReader {
    MREADER core; // first, so that MikMod's reader pointer is this reader's
    const unsigned char *data;
    long size;
    long pos;
    long read_end; // the end of the bytes read so far
    bool overrun;

    static MemoryReader *Of(MREADER *reader) { return reinterpret_cast<MemoryReader *>(reader); }

    static int Seek(MREADER *reader, long offset, int whence) {
        MemoryReader *r = Of(reader);
        switch (whence) {
        case SEEK_CUR:
            r->pos += offset;
            break;
        case SEEK_SET:
            r->pos = reader->iobase + offset;
            break;
        case SEEK_END:
            r->pos = r->size + offset;
            break;
        default:
            return -1;
        }
        if (r->pos < reader->iobase) {
            r->pos = reader->iobase;
            return -1;
        }
        if (r->pos > r->size) {
            r->overrun = true;
            r->pos = r->size;
        }
        return 0;
    }

    static long Tell(MREADER *reader) { return Of(reader)->pos - reader->iobase; }

    static BOOL Read(MREADER *reader, void *out, size_t count) {
        MemoryReader *r = Of(reader);
        if (count == 0) {
            return 0;
        }
        long n = long(std::min<size_t>(count, size_t(r->size - r->pos)));
        std::memcpy(out, r->data + r->pos, size_t(n));
        r->pos += n;
        r->read_end = std::max(r->read_end, r->pos);
        if (size_t(n) < count) {
            r->overrun = true;
            return 0;
        }
        return 1;
    }

    static int Get(MREADER *reader) {
        MemoryReader *r = Of(reader);
        if (r->pos >= r->size) {
            r->overrun = true;
            return EOF;
        }
        r->read_end = std::max(r->read_end, r->pos + 1);
        return r->data[r->pos++];
    }

    static BOOL Eof(MREADER *reader) { return Of(reader)->pos >= Of(reader)->size; }
};

} // namespace

ModPlayer::Status ModPlayer::OpenMemory(const void *data, long size, const MixerSettings &s,
                                        RegisterLoaders loaders) {
    Status status = Init(s, loaders);
    if (status != Status::kOk) {
        return status;
    }
    MemoryReader reader{{MemoryReader::Seek, MemoryReader::Tell, MemoryReader::Read,
                         MemoryReader::Get, MemoryReader::Eof, 0, 0},
                        static_cast<const unsigned char *>(data),
                        size,
                        0,
                        0,
                        false};
    MODULE *module = Player_LoadGeneric(&reader.core, 64, 0);
    // A whole module is read to its last byte, which is the file's.
    if (module != nullptr && (reader.overrun || reader.read_end != size)) {
        Player_Free(module);
        MikMod_Exit();
        return Status::kMisfit;
    }
    return Start(module);
}

const char *ModPlayer::Error() {
    return MikMod_strerror(MikMod_errno);
}

bool ModPlayer::Next(std::int16_t *out) {
    if (halted_) {
        return false;
    }
    if (std::size_t(buffer_) < fade_.size()) {
        Player_SetVolume(SWORD(fade_[std::size_t(buffer_)]));
    }
    // The mixer halts the music at the first callback that finds it ended.
    if (!Player_Active()) {
        halted_ = true;
        return false;
    }
    VC_WriteBytes(reinterpret_cast<SBYTE *>(out), ULONG(chunk_frames_ * 4));
    ++buffer_;
    return true;
}

void ModPlayer::Close() {
    if (module_ != nullptr) {
        Player_Stop();
        Player_Free(module_);
        module_ = nullptr;
        MikMod_Exit();
    }
    halted_ = true;
}

} // namespace framekit
