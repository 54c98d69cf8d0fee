// The page around the show: a player. It loads the pictures, the music and the
// code with progress, keeps the clock that drives the show (the music as it is
// heard, or the page's own clock when there is no sound), and gives the show a
// video player's controls: play and pause, a seek bar with the scenes as chapters,
// mute, full screen, keys, touch and links to a moment (links.js). This file sets
// the parts going, in order; window.zorvikPage is the page's state for a look
// from outside.
import { dropBadDelay, followAddress } from './address.js';
import { installBridge, loadCode } from './bridge.js';
import { clock, positionMs } from './clock.js';
import { bindControls } from './controls.js';
import { bindKeys } from './keys.js';
import { loadPictures, showLoading } from './loading.js';
import { createMusic } from './music.js';
import * as player from './player.js';
import { keepForOffline } from './offline.js';
import { openAudio } from './sound.js';
import { log, showNote, state, still } from './state.js';

// Opened from disk, the browser refuses every fetch, and index.html has said how
// to serve the page instead (an engine that loads module scripts from a file
// still gets here).
if (location.protocol !== 'file:') run();

function run() {
  window.zorvikPage = state;
  dropBadDelay();

  // The pictures download while the code loads.
  const pictures = loadPictures();

  // The sound output is opened at the viewer's first press, click or key, not as
  // the page loads: the browser's first audio context can hold the page's thread
  // for a long while as its sound service starts, and a context made before a
  // gesture would wait for one to play anyway.
  const output = {
    available: still === null && !!(window.AudioContext || window.webkitAudioContext),
    open() {
      if (output.available && !state.audio && !output.tried) {
        output.tried = true;
        Object.assign(state, openAudio(log));
        if (state.gain && state.muted) state.gain.gain.value = 0;
      }
      return { audio: state.audio, gain: state.gain };
    },
  };
  const gestures = ['pointerdown', 'keydown', 'click'];
  const onGesture = () => {
    for (const type of gestures) window.removeEventListener(type, onGesture, true);
    output.open();
  };
  for (const type of gestures) window.addEventListener(type, onGesture, true);
  const music = createMusic({
    output, log, showNote,
    progress: (percent) => {
      state.loading.musicPercent = percent;
      showLoading();
    },
    tap: () => state.musicTap,
  });
  // The music's figures, for a look from outside.
  Object.defineProperties(state, {
    musicStatus: { enumerable: true, get: () => (still === null ? music.status : 'none') },
    source: { enumerable: true, get: () => music.source },
    sourceStart: { enumerable: true, get: () => music.sourceStart },
  });
  player.useMusic(music);

  installBridge({
    print: log,
    fail: player.fail,
    clockMs: positionMs,
    held: () => !clock.playing,
    hasMusic: () => still === null && music.hasMusic(),
    startMusic: () => {
      state.musicWanted = true;
    },
    stopMusic: player.stopMusic,
    ended: player.ended,
    pictures,
    started: player.begin,
  });
  loadCode(player.fail);

  // Loading the page again is harmless unless the show plays.
  player.whenReady(keepForOffline({ log, mayReload: () => state.status !== 'running' }));

  followAddress(player);
  bindControls(player);
  bindKeys(player);
}
