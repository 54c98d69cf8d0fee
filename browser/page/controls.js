// The player's controls: the seek bar with the scenes as chapters, the time, the
// play, mute and full screen buttons, taps on the picture, and hiding all of it
// while the show plays untouched. What the buttons and the bar do is handed in
// by bindControls; the rest here only shows state.
import { Module } from './bridge.js';
import { positionMs } from './clock.js';
import { el } from './elements.js';
import { log, state } from './state.js';

// Controls hide after this long without a movement while the show plays.
const IDLE_MS = 2500;
// How often the controls look at the state while the show does not play.
const IDLE_LOOK_MS = 100;

function formatTime(ms) {
  const s = Math.floor(ms / 1000);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

// A mark on the bar where each scene but the first begins.
export function buildChapters() {
  const n = Module._zorvik_scene_count();
  for (let i = 0; i < n; i++) {
    const start = Module._zorvik_scene_start(i);
    if (start <= 0) continue;
    const mark = document.createElement('div');
    mark.className = 'chapter';
    mark.style.left = `${(start * 100) / state.lastFrame}%`;
    el.chapters.appendChild(mark);
  }
}

let dragMs = null;
let dragging = false;

// What the controls show now: each value is written to the page only when it
// changes, so that a frame with nothing new costs the page no style or layout.
const shown = new Map();
function put(key, value, write) {
  if (shown.get(key) === value) return;
  shown.set(key, value);
  write(value);
}

// Brings the controls up to date with the state and the clock.
export function updateUi() {
  put('status', state.status, (v) => {
    el.player.dataset.status = v;
  });
  if (state.status === 'still' || (state.status === 'loading' && state.loading.code)) return;
  const total = state.lastFrame * 10;
  const ms = dragMs !== null ? dragMs : Math.min(total, state.status === 'ended' ? total : positionMs());
  // The bar moves by whole pixels of a wide screen at most.
  put('fraction', `${Math.round((ms * 10000) / total) / 100}%`, (fraction) => {
    el.played.style.width = fraction;
    el.knob.style.left = fraction;
  });
  const second = Math.floor(ms / 1000);
  put('second', `${second}/${total}`, () => {
    el.time.textContent = `${formatTime(ms)} / ${formatTime(total)}`;
    el.seek.setAttribute('aria-valuenow', String(second));
    el.seek.setAttribute('aria-valuemax', String(total / 1000));
    el.seek.setAttribute('aria-valuetext', `${formatTime(ms)} of ${formatTime(total)}`);
  });
  put('playing', state.status === 'running', (playing) => {
    el.player.classList.toggle('playing', playing);
    el.play.setAttribute('aria-label', playing ? 'Pause (k)' : 'Play (k)');
    el.play.title = playing ? 'Pause (k)' : 'Play (k)';
  });
}

// The controls show while the show is held, and for a while after every
// movement or tap while it plays.
let idleTimer = 0;
export function wake() {
  el.player.classList.remove('idle');
  clearTimeout(idleTimer);
  idleTimer = setTimeout(() => {
    if (state.status === 'running' && !dragging && !el.controls.querySelector(':focus-visible')) {
      el.player.classList.add('idle');
    }
  }, IDLE_MS);
}

// Marks the controls as playing without sound, and says why.
export function setSilent(why) {
  el.noSound.textContent = why;
  el.noSound.classList.remove('hidden');
  el.mute.disabled = true;
}

export function setMuted(muted) {
  state.muted = muted;
  if (state.gain) state.gain.gain.value = muted ? 0 : 1;
  el.player.classList.toggle('muted', muted);
  el.mute.setAttribute('aria-label', muted ? 'Unmute (m)' : 'Mute (m)');
}

// ---- Full screen ------------------------------------------------------------
export const fullElement = () => document.fullscreenElement || document.webkitFullscreenElement || null;

export function fullScreen() {
  if (fullElement()) {
    (document.exitFullscreen || document.webkitExitFullscreen).call(document);
  } else if (el.player.requestFullscreen) {
    el.player.requestFullscreen().catch((e) => log('no full screen: ' + e));
  } else if (el.player.webkitRequestFullscreen) {
    el.player.webkitRequestFullscreen();
  }
}

function onFullChange() {
  const full = fullElement() !== null;
  el.player.classList.toggle('full', full);
  el.full.setAttribute('aria-label', full ? 'Leave full screen (f)' : 'Full screen (f)');
  wake();
}

// Sets the controls going: the buttons, the bar and taps do what actions say
// (play(), toggle(), seek(ms)), and the bar follows the clock.
export function bindControls({ play, toggle, seek }) {
  if (!(el.player.requestFullscreen || el.player.webkitRequestFullscreen)) el.full.classList.add('hidden');
  document.addEventListener('fullscreenchange', onFullChange);
  document.addEventListener('webkitfullscreenchange', onFullChange);

  // At every frame while the show plays or the bar is dragged; otherwise a look
  // a few times a second, which asks the browser for no frames of its own.
  (function follow() {
    updateUi();
    if (state.status === 'running' || dragging) requestAnimationFrame(follow);
    else setTimeout(follow, IDLE_LOOK_MS);
  })();

  el.start.addEventListener('click', () => play());
  el.play.addEventListener('click', () => toggle());
  el.mute.addEventListener('click', () => setMuted(!state.muted));
  el.full.addEventListener('click', () => fullScreen());

  // The seek bar: a press or a drag picks a moment; it is taken on release.
  function msAt(e) {
    const r = el.track.getBoundingClientRect();
    const f = Math.max(0, Math.min(1, (e.clientX - r.left) / r.width));
    return f * state.lastFrame * 10;
  }
  el.seek.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    dragging = true;
    try {
      el.seek.setPointerCapture(e.pointerId);
    } catch (err) {
      // A synthetic pointer may not be capturable; the drag still works.
    }
    dragMs = msAt(e);
    wake();
    updateUi();
    e.preventDefault();
  });
  el.seek.addEventListener('pointermove', (e) => {
    if (!dragging) return;
    dragMs = msAt(e);
    updateUi();
  });
  el.seek.addEventListener('pointerup', (e) => {
    if (!dragging) return;
    dragging = false;
    dragMs = null;
    seek(msAt(e));
    wake();
  });
  el.seek.addEventListener('pointercancel', () => {
    dragging = false;
    dragMs = null;
  });

  // The picture: a tap shows the controls, a double tap (or a double click)
  // toggles full screen.
  let lastTap = 0;
  let lastPointer = 'mouse';
  el.box.addEventListener('pointerup', (e) => {
    lastPointer = e.pointerType;
    if (e.target !== el.canvas && e.target !== el.prompt && e.target !== el.note) return;
    if (e.pointerType !== 'mouse') {
      const now = performance.now();
      if (now - lastTap < 350) {
        lastTap = 0;
        fullScreen();
      } else {
        lastTap = now;
      }
    }
    wake();
  });
  el.box.addEventListener('dblclick', (e) => {
    if (lastPointer === 'mouse' && (e.target === el.canvas || e.target === el.note)) fullScreen();
  });
  el.player.addEventListener('pointermove', (e) => {
    if (e.pointerType === 'mouse') wake();
  });
  el.controls.addEventListener('focusin', () => wake());
}
