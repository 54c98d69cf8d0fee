// The browser's music player: the desktop tools' module player, driven from
// JavaScript (player.js) one mixer buffer at a time.
//
// Its whole state is in the linear memory: MikMod's globals, the malloc heap and
// the C library's random state. A copy of the memory up to the heap's top, taken
// between calls, therefore brings a player (this one or another instance of the
// same binary) back exactly, with the rest of the memory zeroed.
#include <cstdint>
#include <cstdlib>

#include <unistd.h>

#include <mikmod.h>

#include "framekit/modplayer.h"
#include "base/audiospec.h"

namespace {

// Created by the first load, so that nothing runs before it.
framekit::ModPlayer *player;
unsigned char *input;
std::int16_t samples[kAudioChunk * 2];

// The show's music is an XM module: the other loaders would only add weight.
void RegisterXmLoader() {
    MikMod_RegisterLoader(&load_xm);
}

} // namespace

extern "C" {

// Room for a module file of size bytes, to be filled before music_load.
unsigned char *music_input(int size) {
    std::free(input);
    input = static_cast<unsigned char *>(std::malloc(size > 0 ? std::size_t(size) : 1));
    return input;
}

// Loads the module in the input room and starts it as the desktop's mixer does.
// Returns 0, or the message saying why the module was refused.
const char *music_load(int size) {
    if (input == nullptr || size <= 0) {
        return "the file is empty";
    }
    if (player == nullptr) {
        player = new framekit::ModPlayer;
    }
    // MikMod picks its vibrato and tremolo's random waveforms with random(), whose
    // numbers differ between C libraries; the show's module uses none of them, so
    // what is played here equals the desktop sample for sample.
    framekit::ModPlayer::Status status =
        player->OpenMemory(input, size, framekit::ShowMixerSettings(), RegisterXmLoader);
    std::free(input);
    input = nullptr;
    switch (status) {
    case framekit::ModPlayer::Status::kOk:
        return nullptr;
    case framekit::ModPlayer::Status::kMisfit:
        return "the module and the file differ in length: the file is cut short or has more after "
               "the module";
    default:
        return framekit::ModPlayer::Error();
    }
}

// Mixes the next buffer into music_samples(): 1 when mixed, 0 once the mixer has
// halted the music.
int music_next() {
    return player != nullptr && player->Next(samples) ? 1 : 0;
}

const std::int16_t *music_samples() {
    return samples;
}

// Buffers mixed so far.
int music_buffer() {
    return player != nullptr ? int(player->buffer()) : 0;
}

// The mixer's sample frames per second and per buffer.
int music_rate() {
    return framekit::ShowMixerSettings().rate;
}

int music_buffer_frames() {
    return framekit::ShowMixerSettings().chunk_frames;
}

// The end of the memory in use.
std::uintptr_t music_heap_top() {
    return reinterpret_cast<std::uintptr_t>(sbrk(0));
}

} // extern "C"
