// The music command's leftovers.
#pragma once

#ifdef __linux__
// Stops what a music command left playing: the mixer stops the command itself when
// the audio closes, but a command that hands the music to a child of its own (a
// wrapper script, say) leaves that child playing on. Such orphans are adopted by the
// show (see StartMusic); whatever is still its child in its own process group at
// exit is asked to stop and then reaped, killed after about a second.
void StopOrphanedPlayers();
#endif
