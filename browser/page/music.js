// The show's music, the one part of the page that knows what it is made of: the
// module sfx/demo.xm itself, mixed by the desktop's module player compiled for the
// browser (music/worker.js, on a thread of its own), exactly as the desktop's
// mixer mixes it, and played by the page's audio graph from any moment of the show.
//
// The worker gives sample frames by position; this module asks for them a little
// ahead of the moment heard and schedules each stretch as a buffer at its place on
// the audio context's timeline, so that the stretches join sample for sample.
//
// createMusic({ audio, gain, log, showNote, progress }) takes
//   audio      the page's AudioContext, or null (there is then no music)
//   gain       the AudioNode the music plays into
//   log(text)  the page's log
//   showNote(text)     a note over the picture, for what the viewer should know
//   progress(percent)  called as it loads, 0 to 99
// and gives
//   load()     starts loading (once; later calls give the same promise). The
//              promise resolves true when the music can play, false when it
//              cannot (a note has said why); it never rejects.
//   ready      true once the music can play
//   hasMusic() false once it is known there is no music; true before
//   status     'loading', 'ready' or 'none'
//   start(ms, onStart)  plays from the show moment ms, stopping what played (call
//              it once ready, with the context running). onStart(at) is called
//              with the context time at which the sound of moment ms comes out,
//              once its first stretch is scheduled (at once past the music's end).
//   stop()     silences it; harmless when nothing plays
//   source     what plays now, null while nothing does
//   sourceStart  { at, ms } of the last start: context time (null until it is
//              scheduled) and show moment
// While zorvikPage.musicTap (tap()) is an array, every stretch handed to the audio
// graph is added to it as { from, at, samples }: its first sample frame, the context
// time it is scheduled to start at, and its interleaved 16-bit frames as read back
// from the graph's buffer.
import { fetchBytes } from './fetch.js';

// How far ahead of the moment heard the music is mixed and scheduled, in seconds.
const AHEAD_S = 1.5;
// Sample frames asked for at a time (about a third of a second).
const STRETCH_FRAMES = 16384;
// The first stretch is scheduled this far after it arrives, so that its first
// sample is on time, not late, in seconds.
const LEAD_S = 0.05;
// How long the player may take to accept the module before the show goes without it.
const LOAD_LIMIT_MS = 10000;

export function createMusic({ audio, gain, log, showNote, progress = () => {}, tap = () => null }) {
  let status = 'loading';
  let loaded = null;
  let worker = null;
  let rate = 0;
  let playback = null;
  let generation = 0;
  let sourceStart = null;

  // Starts the worker, so that its code arrives while the files download, or
  // takes over the one the page started as it opened.
  let workerFailed = null;
  function startWorker() {
    try {
      worker = window.zorvikMusicWorker || new Worker(new URL('../music/worker.js', import.meta.url));
      delete window.zorvikMusicWorker;
      workerFailed = worker.failed || null;
      worker.onerror = (e) => {
        if (e.preventDefault) e.preventDefault();
        workerFailed = e.message || 'it could not be loaded';
      };
    } catch (e) {
      workerFailed = String(e.message || e);
      worker = null;
    }
  }

  // The player and the module to the worker; resolves once the player has the
  // module, rejects with the reason it cannot play it.
  function hand([wasm, data]) {
    return new Promise((resolve, reject) => {
      let limit = 0;
      const failed = (why) => {
        clearTimeout(limit);
        if (worker) worker.terminate();
        worker = null;
        reject(new Error(why));
      };
      if (!worker || workerFailed) {
        failed(`the music player failed: ${workerFailed || 'this browser cannot run it'}`);
        return;
      }
      limit = setTimeout(() => failed('the music player did not start in time'), LOAD_LIMIT_MS);
      worker.onerror = (e) => {
        if (e.preventDefault) e.preventDefault();
        failed(`the music player failed: ${e.message || 'it could not be loaded'}`);
      };
      worker.onmessage = (event) => {
        const m = event.data;
        if (m.type === 'loaded') {
          clearTimeout(limit);
          rate = m.rate;
          worker.onmessage = (e) => arrived(e.data);
          worker.onerror = (e) => log(`the music player failed: ${e.message || e}`);
          resolve();
        } else if (m.type === 'failed') {
          failed(m.message);
        }
      };
      worker.postMessage({ type: 'load', wasm, module: data }, [wasm, data]);
    });
  }

  function load() {
    if (loaded) return loaded;
    if (!audio) {
      loaded = Promise.reject(new Error('this browser has no Web Audio'));
    } else {
      startWorker();
      loaded = Promise.all([
        fetchBytes('music/music.wasm'),
        fetchBytes('sfx/demo.xm', (got, total) => {
          progress(total ? Math.min(99, Math.floor((got * 100) / total)) : 0);
        }),
      ]).then(hand);
    }
    loaded = loaded
      .then(() => {
        status = 'ready';
        log(`music: the module, mixed at ${rate} Hz`);
        return true;
      }, (e) => {
        status = 'none';
        if (worker) worker.terminate();
        worker = null;
        showNote(`The music could not be loaded (${e.message || e}); the show plays silent.`);
        return false;
      });
    return loaded;
  }

  function stop() {
    const p = playback;
    playback = null;
    if (!p) return;
    clearInterval(p.timer);
    for (const source of p.sources) {
      try {
        source.stop();
      } catch (e) {
        // Never started: nothing to stop.
      }
      source.disconnect();
    }
  }

  function start(ms, onStart) {
    stop();
    const origin = Math.max(0, Math.round((ms * rate) / 1000));
    const p = { id: ++generation, origin, next: origin, atFrame: null, sources: [], pending: false,
                ended: false, onStart, timer: 0 };
    playback = p;
    sourceStart = { at: null, ms };
    p.timer = setInterval(() => topUp(p), 100);
    ask(p);
  }

  function ask(p) {
    if (p.pending || p.ended) return;
    p.pending = true;
    worker.postMessage({ type: 'render', id: p.id, from: p.next, count: STRETCH_FRAMES });
    p.next += STRETCH_FRAMES;
  }

  // Keeps AHEAD_S of music scheduled past the moment the context plays now.
  function topUp(p) {
    if (p !== playback || p.atFrame === null) return;
    const scheduledTo = (p.atFrame + (p.next - p.origin)) / rate;
    if (scheduledTo - audio.currentTime < AHEAD_S) ask(p);
  }

  function arrived(m) {
    const p = playback;
    if (m.type !== 'samples' || !p || m.id !== p.id) return;
    p.pending = false;
    const frames = m.data.length / 2;
    if (p.atFrame === null) {
      // On the context's sample grid, so that the stretches after it join exactly
      // when the context runs at the music's rate.
      p.atFrame = Math.ceil((audio.currentTime + LEAD_S) * rate);
      sourceStart = { at: p.atFrame / rate, ms: sourceStart.ms };
      p.onStart(sourceStart.at);
    }
    if (frames > 0) schedule(p, m.from, m.data, frames);
    if (m.ended) p.ended = true;
    topUp(p);
  }

  function schedule(p, from, data, frames) {
    const buffer = audio.createBuffer(2, frames, rate);
    for (let c = 0; c < 2; c++) {
      const channel = buffer.getChannelData(c);
      for (let i = 0; i < frames; i++) channel[i] = data[2 * i + c] / 32768;
    }
    const source = audio.createBufferSource();
    source.buffer = buffer;
    source.connect(gain);
    const at = (p.atFrame + (from - p.origin)) / rate;
    source.start(at);
    source.onended = () => {
      const i = p.sources.indexOf(source);
      if (i >= 0) p.sources.splice(i, 1);
      source.disconnect();
    };
    p.sources.push(source);
    const record = tap();
    if (Array.isArray(record)) record.push({ from, at, samples: readBack(buffer) });
  }

  // The interleaved 16-bit frames the audio graph holds in buffer.
  function readBack(buffer) {
    const left = buffer.getChannelData(0);
    const right = buffer.getChannelData(1);
    const out = new Int16Array(buffer.length * 2);
    for (let i = 0; i < buffer.length; i++) {
      out[2 * i] = Math.round(left[i] * 32768);
      out[2 * i + 1] = Math.round(right[i] * 32768);
    }
    return out;
  }

  return {
    load,
    start,
    stop,
    hasMusic: () => status !== 'none',
    get ready() {
      return status === 'ready';
    },
    get status() {
      return status;
    },
    get source() {
      return playback && { from: playback.origin };
    },
    get sourceStart() {
      return sourceStart;
    },
  };
}
