// How long the sound server takes from the show's stream to the speaker, asked of
// the server itself. The mixer's buffers tell the clock what it hands over; what the
// device queued before the mixer ran, and a sink's own delay (a wireless headset's
// codec, say), only the server knows.
#pragma once

// Starts asking the sound server, ten times a second, for the delay of this
// process's playback stream (what the stream holds plus the sink's latency) and
// hands each answer to the music clock (ReportOutputLatency). Does nothing unless
// SDL plays through PulseAudio or PipeWire, or when the server cannot be reached;
// stops asking once the picture no longer follows the music (FollowingMusic), and
// lets the server go at exit.
void WatchServerLatency();
