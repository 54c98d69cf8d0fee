// The page's music mixer, off the thread that draws: the module player (player.js)
// in a worker of its own (a module worker: the site's copy imports player.js by
// the name the build gave it). The page sends the module once, then asks for stretches
// of sample frames by position; the worker answers each with the frames, exactly as
// the desktop's mixer gives them. Between requests it walks the tune ahead, keeping
// the player's state on the way, so that a stretch asked for anywhere is quick.
//
//   page -> worker  {type: 'load', wasm: ArrayBuffer, module: ArrayBuffer}
//                   (the compiled player, music.wasm, and the module file)
//   worker -> page  {type: 'loading'} at once, then
//                   {type: 'loaded', rate} | {type: 'failed', message}
//   page -> worker  {type: 'render', id, from, count}      (sample frames)
//   worker -> page  {type: 'samples', id, from, data: Int16Array, ended}
//                   (data holds up to count stereo frames, fewer where the music ended)
//                 | {type: 'fault', id, message}
//                   (the player failed while mixing: there is no more music)
// The page sends a render only once the one before it was answered, so the worker
// never works through requests that are already stale.
import { BUFFER_FRAMES, RATE, loadPlayer } from './player.js';

let player = null;
// The last buffer the player gave, to answer a stretch that starts inside it.
let held = { index: -1, samples: null };
let scouting = false;

// The samples of buffer index, or null past the music's end.
function bufferAt(index) {
  if (held.index === index) return held.samples;
  if (player.buffer !== index) player.seek(index);
  const samples = player.next();
  held = { index, samples };
  return samples;
}

function render(from, count) {
  const out = new Int16Array(count * 2);
  let filled = 0;
  let ended = false;
  while (filled < count) {
    const frame = from + filled;
    const index = Math.floor(frame / BUFFER_FRAMES);
    const samples = bufferAt(index);
    if (samples === null) {
      ended = true;
      break;
    }
    const offset = frame - index * BUFFER_FRAMES;
    const n = Math.min(BUFFER_FRAMES - offset, count - filled);
    out.set(samples.subarray(offset * 2, (offset + n) * 2), filled * 2);
    filled += n;
  }
  return { data: filled === count ? out : out.slice(0, filled * 2), ended };
}

// Idle-time walk through the tune, a few milliseconds at a time so that requests
// are answered between the steps.
function scout() {
  if (scouting || player === null) return;
  scouting = true;
  setTimeout(function step() {
    if (player === null || !player.keepAhead(8)) {
      scouting = false;
      return;
    }
    setTimeout(step, 0);
  }, 0);
}

self.onmessage = async (event) => {
  const message = event.data;
  if (message.type === 'load') {
    self.postMessage({ type: 'loading' });
    try {
      if (player) player.dispose();
      player = await loadPlayer(message.wasm, new Uint8Array(message.module));
      held = { index: -1, samples: null };
      self.postMessage({ type: 'loaded', rate: RATE });
      scout();
    } catch (e) {
      player = null;
      self.postMessage({ type: 'failed', message: String((e && e.message) || e) });
    }
  } else if (message.type === 'render') {
    try {
      if (!player) throw new Error('no music is loaded');
      const from = Math.max(0, Math.floor(message.from));
      const count = Math.max(0, Math.floor(message.count));
      const { data, ended } = render(from, count);
      // The player stops early, as at the music's end, when it fails.
      if (player.error) throw player.error;
      self.postMessage({ type: 'samples', id: message.id, from, data, ended }, [data.buffer]);
    } catch (e) {
      if (player) player.dispose();
      player = null;
      self.postMessage({ type: 'fault', id: message.id, message: String((e && e.message) || e) });
    }
  }
};
