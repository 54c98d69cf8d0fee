// The page's music mixer, off the thread that draws: the module player (player.js)
// in a worker of its own (a module worker: the site's copy imports player.js by
// the name the build gave it). The page sends the module once, then asks for stretches
// of sample frames by position; the worker answers each with the frames, exactly as
// the desktop's mixer gives them. Once the page has loaded and says so, it walks
// the tune ahead between requests, keeping the player's state on the way, so that
// a stretch asked for anywhere is quick.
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
//   page -> worker  {type: 'cancel'}   (the render asked for is no longer wanted)
//   worker -> page  {type: 'samples', id, from, data: (empty), ended: false, cancelled: true}
//                   (the render in hand was dropped; nothing if none was)
//   page -> worker  {type: 'scout'}   (walk the tune ahead: the page has loaded,
//                   and the walk, half a second's work, no longer slows it)
//   worker -> page  {type: 'walked'}   (the walk is over, through to the end or
//                   stopped by a fault, after which seeks merely stay slow)
// The page sends a render only once the one before it was answered, so the worker
// never works through requests that are already stale; and a render works in
// slices of a few milliseconds, between which a cancel is heard, so a stale one
// is dropped within a slice.
import { BUFFER_FRAMES, RATE, loadPlayer } from './player.js';

// How long a render works before it lets a cancel in, in milliseconds.
const SLICE_MS = 4;
const now = () => performance.now();

let player = null;
// The last buffer the player gave, to answer a stretch that starts inside it.
let held = { index: -1, samples: null };
let scouting = false;

// Lets the messages that wait in (a cancel), and resolves after them: a message
// to itself, which, unlike a timer, no engine holds back.
const turns = new MessageChannel();
const waiting = [];
turns.port1.onmessage = () => waiting.shift()();
const nextTurn = () => new Promise((resolve) => {
  waiting.push(resolve);
  turns.port2.postMessage(null);
});

// The render in hand: { cancelled, player } (the player it renders with).
let job = null;
// When the render's current slice ends.
let sliceEnd = 0;

// Once the slice is over, lets the messages that wait in and starts the next:
// false when the render in hand, mine, is to stop (cancelled, or the player
// replaced meanwhile).
async function goOn(mine) {
  if (now() < sliceEnd) return true;
  await nextTurn();
  sliceEnd = now() + SLICE_MS;
  return !mine.cancelled && player === mine.player;
}

// The samples of buffer index, or null past the music's end; undefined when the
// render was stopped on the way.
async function bufferAt(index, mine) {
  if (held.index === index) return held.samples;
  while (player.buffer !== index && !player.seekStep(index, 8)) {
    if (!(await goOn(mine))) return undefined;
  }
  const samples = player.next();
  held = { index, samples };
  return samples;
}

// Frames from on, count of them: { data, ended }, or null when stopped. Works in
// slices, letting messages in between.
async function render(from, count, mine) {
  const out = new Int16Array(count * 2);
  let filled = 0;
  let ended = false;
  sliceEnd = now() + SLICE_MS;
  while (filled < count) {
    if (!(await goOn(mine))) return null;
    const frame = from + filled;
    const index = Math.floor(frame / BUFFER_FRAMES);
    const samples = await bufferAt(index, mine);
    if (samples === undefined) return null;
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
// are answered between the steps (and a render's slices go on between them).
function scout() {
  if (scouting || player === null) return;
  scouting = true;
  setTimeout(function step() {
    if (player === null || !player.keepAhead(8)) {
      scouting = false;
      if (player !== null) self.postMessage({ type: 'walked' });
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
    } catch (e) {
      player = null;
      self.postMessage({ type: 'failed', message: String((e && e.message) || e) });
    }
  } else if (message.type === 'render') {
    const mine = { cancelled: false, player };
    job = mine;
    const from = Math.max(0, Math.floor(message.from));
    try {
      if (!player) throw new Error('no music is loaded');
      const count = Math.max(0, Math.floor(message.count));
      const done = await render(from, count, mine);
      if (player !== mine.player) return;
      if (done === null) {
        self.postMessage({ type: 'samples', id: message.id, from, data: new Int16Array(0), ended: false, cancelled: true });
        return;
      }
      // The player stops early, as at the music's end, when it fails.
      if (player.error) throw player.error;
      self.postMessage({ type: 'samples', id: message.id, from, data: done.data, ended: done.ended }, [done.data.buffer]);
    } catch (e) {
      if (player) player.dispose();
      player = null;
      self.postMessage({ type: 'fault', id: message.id, message: String((e && e.message) || e) });
    } finally {
      if (job === mine) job = null;
    }
  } else if (message.type === 'scout') {
    scout();
  } else if (message.type === 'cancel') {
    if (job) job.cancelled = true;
  }
};
