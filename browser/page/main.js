// The page around the show: a player. It loads the pictures, the music and the
// code with progress, keeps the clock that drives the show (the music as it is
// heard, or the page's own clock when there is no sound), and gives the show a
// video player's controls: play and pause, a seek bar with the scenes as chapters,
// mute, full screen, keys, touch and links to a moment (links.js). This file sets
// the parts going, in order; window.zorvikPage is the page's state for a look
// from outside.
import { dropBadDelay, followAddress } from './address.js';
import { installBridge, loadCode } from './bridge.js';
import { clock, followPageClock, positionMs } from './clock.js';
import { bindControls, setSilent } from './controls.js';
import { bindKeys } from './keys.js';
import { loadPictures, showLoading } from './loading.js';
import { createMusic } from './music.js';
import { keepForOffline } from './offline.js';
import { openAudio } from './sound.js';
import { log, showNote, state, still } from './state.js';
import * as transport from './transport.js';

// Opened from disk, the browser refuses every fetch, and index.html has said how
// to serve the page instead (an engine that loads module scripts from a file
// still gets here).
if (location.protocol !== 'file:') run();

function run() {
  window.zorvikPage = state;
  dropBadDelay();

  // The pictures download while the code loads.
  const pictures = loadPictures();

  // The sound output opens at Start, within the viewer's gesture, at the music's
  // rate when it is known by then, and muted if the viewer muted it before.
  const music = createMusic({
    output: (rate) => {
      if (!state.audio) {
        Object.assign(state, openAudio(log, rate));
        if (state.gain) state.gain.gain.value = state.muted ? 0 : 1;
      }
      return state;
    },
    log, showNote,
    lost: (why) => {
      followPageClock();
      state.clockMode = clock.mode;
      setSilent('no music');
      showNote(`The music stopped (${why}); the show goes on silent.`);
    },
    progress: (percent) => {
      state.loading.musicPercent = percent;
      showLoading();
    },
    tap: () => state.musicTap,
  });
  // The music's figures, for a look from outside (musicWalked: whether the
  // music's worker is through with its walk ahead of the tune).
  Object.defineProperties(state, {
    musicStatus: { enumerable: true, get: () => (still === null ? music.status : 'none') },
    source: { enumerable: true, get: () => music.source },
    sourceStart: { enumerable: true, get: () => music.sourceStart },
    musicWalked: { enumerable: true, get: () => music.walked },
  });
  transport.useMusic(music);

  installBridge({
    print: log,
    fail: transport.fail,
    clockMs: positionMs,
    held: () => !clock.playing,
    hasMusic: () => still === null && music.hasMusic(),
    startMusic: () => {
      state.musicWanted = true;
    },
    stopMusic: transport.stopMusic,
    ended: transport.ended,
    pictures,
    started: transport.begin,
  });
  loadCode(transport.fail);

  // Loading the page again is harmless unless the show plays.
  transport.whenReady(keepForOffline({ log, mayReload: () => state.status !== 'running' }));
  // The music's walk ahead, half a second's work, waits until the page has loaded.
  transport.whenReady(() => music.scoutAhead());

  followAddress(transport);
  bindControls(transport);
  bindKeys(transport);
}
