// The transport: the start once everything is in, play and pause, seeking, the
// end and a replay, and stopping everything with a message. It moves the
// clock and starts and stops the music with it; the show's code is told through
// Module, the controls and the address are brought up to date.
import { writeHash } from './address.js';
import { Module } from './bridge.js';
import { clock, positionMs } from './clock.js';
import { buildChapters, setSilent, updateUi, wake } from './controls.js';
import { el } from './elements.js';
import { linkMomentMs } from './links.js';
import { showLoading } from './loading.js';
import { audioRuns } from './sound.js';
import { dropNote, link, log, showNote, state, still } from './state.js';

let music = null;
let musicSettled = Promise.resolve();
const readyHooks = [];

// fn runs once the page is ready: the start offered, or a held picture shown.
export function whenReady(fn) {
  readyHooks.push(fn);
}

function markReady() {
  state.readyAt = performance.now();
  for (const fn of readyHooks.splice(0)) fn();
}

// Takes the music (music.js) and, unless the page holds a still frame, starts
// loading it; the prompt waits for it.
export function useMusic(m) {
  music = m;
  if (still !== null) return;
  musicSettled = m.load().then(() => {
    state.loading.music = false;
    state.loading.musicPercent = 100;
    showLoading();
    maybeReady();
  });
}

export function stopMusic() {
  if (music) music.stop();
}

// Plays the music from the show moment ms, and sets the clock by it: held until
// the music's first stretch is scheduled, then following it. While a first
// stretch is late the page's clock runs on (musicLate), and the music joins it.
let musicLate = false;
function startMusic(ms) {
  musicLate = false;
  if (!music.ready) {
    clock.mode = 'page';
    clock.perfAt = performance.now();
    return;
  }
  clock.mode = 'audio';
  clock.audioAt = Infinity;
  music.start(ms, (at) => {
    musicLate = false;
    clock.mode = 'audio';
    clock.audioAt = at;
  }, () => {
    if (!clock.playing) return;
    log('the music is late: the picture goes on meanwhile');
    musicLate = true;
    clock.mode = 'page';
    clock.perfAt = performance.now();
  });
}

// Stops everything with a message in place of the picture's prompt.
export function fail(message) {
  if (state.status === 'error') return;
  state.status = 'error';
  el.player.dataset.status = 'error';
  state.error = message;
  log('error: ' + message);
  stopMusic();
  clock.playing = false;
  el.prompt.classList.add('error');
  el.prompt.classList.remove('hidden');
  el.start.classList.add('hidden');
  el.status.textContent = message;
}

// The show's code runs: a still frame is shown and held; otherwise the show goes
// to the moment the link names, held there when it says so. The show's start-up
// and its first picture come in two tasks, so that neither holds the page's
// thread for long.
export function begin() {
  if (still !== null) {
    state.loading.code = false;
    el.player.classList.add('still');
    Module.callMain([String(still)]);
    markReady();
    state.status = 'still';
    return;
  }
  state.lastFrame = Module._zorvik_last_frame();
  Module.callMain([]);
  setTimeout(showFirstPicture, 0);
}

function showFirstPicture() {
  state.loading.code = false;
  if (state.status === 'error') return;
  buildChapters();
  const at = linkMomentMs(link);
  moveTo(at === null ? 0 : at);
  if (link.paused) {
    // A link to a moment held there: the picture, the controls and a play button.
    state.status = 'paused';
    el.prompt.classList.add('hidden');
    markReady();
  } else {
    showLoading();
  }
  maybeReady();
  updateUi();
}

// The prompt becomes a start button once the code, the pictures and the music are in.
export function maybeReady() {
  if (state.status !== 'loading' || state.loading.code || state.loading.pictures || state.loading.music) return;
  state.status = 'ready';
  markReady();
  el.start.disabled = false;
  el.startLabel.textContent = 'Start';
  el.status.textContent = '';
  el.start.focus({ preventScroll: true });
}

let starting = false;
export function play() {
  if (state.status === 'ended') {
    moveTo(0);
  } else if (state.status !== 'ready' && state.status !== 'paused') {
    return;
  }
  if (starting) return;
  starting = true;
  const sound = audioRuns(music.output(), log);
  el.prompt.classList.add('hidden');
  const waiting = 'Waiting for the music…';
  if (state.loading.music) showNote(waiting, 0);
  Promise.all([sound, musicSettled]).then(([audioOk]) => {
    starting = false;
    dropNote(waiting);
    if (state.status === 'error' || state.status === 'running') return;
    const useAudio = audioOk && music.ready && state.musicWanted;
    if (!audioOk && music.ready && !state.noSound) {
      state.noSound = true;
      showNote('No sound: the browser gives this page no sound output, so the show plays silent.');
      setSilent('no sound');
    } else if (!useAudio) {
      setSilent('no music');
    }
    clock.mode = useAudio ? 'audio' : 'page';
    state.clockMode = clock.mode;
    if (useAudio) startMusic(clock.posMs);
    else clock.perfAt = performance.now();
    clock.playing = true;
    state.status = 'running';
    writeHash();
    wake();
    updateUi();
  });
}

export function pause() {
  if (state.status !== 'running') return;
  // Held on a whole frame, the one on screen at that moment.
  const ms = Math.floor(positionMs() / 10) * 10;
  clock.playing = false;
  stopMusic();
  moveTo(ms);
  state.status = 'paused';
  writeHash();
  wake();
  updateUi();
}

export function toggle() {
  if (state.status === 'running') pause();
  else play();
}

// The show's last frame ended it (or Esc did): the music stops, replay offered.
export function ended() {
  clock.posMs = Module._zorvik_frame() * 10;
  clock.playing = false;
  state.status = 'ended';
  stopMusic();
  if (document.fullscreenElement === el.player) document.exitFullscreen().catch(() => {});
  el.startLabel.textContent = 'Play again';
  el.start.disabled = false;
  el.status.textContent = '';
  el.prompt.classList.remove('hidden');
  el.start.focus({ preventScroll: true });
  writeHash();
  wake();
  updateUi();
}

// Moves the show (and the music, while it plays) to the moment ms.
function moveTo(ms) {
  const last = state.lastFrame * 10 - 10;
  const target = Math.max(0, Math.min(last, Math.round(ms)));
  const wasEnded = state.status === 'ended';
  Module._zorvik_seek(target);
  clock.posMs = target;
  if (clock.playing) {
    if (clock.mode === 'audio' || musicLate) startMusic(target);
    else clock.perfAt = performance.now();
  }
  if (wasEnded) {
    state.status = 'paused';
    el.prompt.classList.add('hidden');
  }
}

export function seek(ms) {
  if (!['ready', 'running', 'paused', 'ended'].includes(state.status)) return;
  moveTo(ms);
  writeHash();
  updateUi();
}

export function stepFrame(by) {
  if (state.status !== 'paused') return;
  seek((Module._zorvik_frame() + by) * 10);
}
