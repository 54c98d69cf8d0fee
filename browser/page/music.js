// The show's music, the one part of the page that knows what it is made of: the
// module sfx/demo.xm itself, mixed by the desktop's module player compiled for the
// browser (music/worker.js, on a thread of its own), exactly as the desktop's
// mixer mixes it, and played by the page's audio graph from any moment of the show.
//
// The worker gives sample frames by position; this module asks for them a little
// ahead of the moment heard and schedules each stretch as a buffer at its place on
// the audio context's timeline, so that the stretches join sample for sample.
//
// createMusic({ output, log, showNote, progress, tap, lost }) takes
//   output(rate)  the page's sound output { audio, gain } (audio null when the
//              browser gives none), opened at rate (the music's; null while it is
//              not known) unless it is open already: audio is the AudioContext,
//              gain the AudioNode the music plays into. It is asked for only by
//              output() below, at the start: making a context holds the page's
//              thread for a long moment, and one made before the viewer's
//              gesture could not play anyway
//   log(text)  the page's log
//   showNote(text)     a note over the picture, for what the viewer should know
//   progress(percent)  called as it loads, 0 to 99
//   lost(why)  called when the music stops for good after it was ready (the
//              player failed, or stopped answering): the show goes on without it
// and gives
//   load()     starts loading (once; later calls give the same promise). The
//              promise resolves true when the music can play, false when it
//              cannot (a note has said why); it never rejects. It settles within
//              a few seconds of the last byte of its files, or of a file's
//              download standing still.
//   ready      true once the music can play
//   hasMusic() false once it is known there is no music; true before
//   status     'loading', 'ready' or 'none'
//   output()   the AudioContext the music will play on, opened now unless it
//              is open (at the music's rate, or the browser's while the music's
//              is not known yet), or null when there is no music or no Web Audio;
//              call it within the viewer's gesture
//   start(ms, onStart, onLate)  plays from the show moment ms, stopping what
//              played (call it once ready, with the context running). onStart(at)
//              is called with the context time at which the sound of moment ms
//              comes out, once its first stretch is scheduled (at once past the
//              music's end). onLate() is called when that has not happened within
//              LATE_MS: the page's clock is to run on from ms from then, and the
//              music, once it comes, joins it (at is then in the past).
//              Starts coalesce: the stretch the player works on for an earlier
//              start is dropped, and only the newest start is rendered.
//   stop()     silences it; harmless when nothing plays
//   source     what plays now, null while nothing does
//   sourceStart  { at, ms } of the last start: context time (null until it is
//              scheduled) and show moment
// While zorvikPage.musicTap (tap()) is an array, every stretch handed to the audio
// graph is added to it as { from, at, samples }: its first sample frame, the context
// time its first sample is scheduled at (a late start plays only its part that is
// due), and its interleaved 16-bit frames as read back from the graph's buffer.
import { fetchBytes, siteUrl } from './fetch.js';
import { hasAudio } from './sound.js';

// How far ahead of the moment heard the music is mixed and scheduled, in seconds.
const AHEAD_S = 1.5;
// Sample frames asked for at a time (about a third of a second).
const STRETCH_FRAMES = 16384;
// The first stretch is scheduled this far after it arrives, so that its first
// sample is on time, not late, in seconds.
const LEAD_S = 0.05;
// How long the worker may take to answer the module once the module and the
// player's code are in (its own code may still be on the way), and then how long
// it may take to accept it, before the show goes without it.
const START_LIMIT_MS = 4000;
const LOAD_LIMIT_MS = 10000;
// How long a file of the music may go without a byte arriving.
const STALL_LIMIT_MS = 5000;
// How long the player may take to answer a request for samples before the show
// goes without it.
const ANSWER_LIMIT_MS = 4000;
// How long a start waits for its first stretch before it says it is late (the
// picture then goes on by the page's clock meanwhile).
const LATE_MS = 500;

// Fetches a file of the music like fetchBytes, but gives up when nothing of it
// arrives for STALL_LIMIT_MS: a request the server holds would hold the show.
function fetchMusicFile(url, progress = () => {}) {
  const abort = typeof AbortController === 'function' ? new AbortController() : null;
  let timer = 0;
  return new Promise((resolve, reject) => {
    const alive = () => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        reject(new Error(`${url}: nothing arrived for ${STALL_LIMIT_MS / 1000} s`));
        if (abort) abort.abort();
      }, STALL_LIMIT_MS);
    };
    alive();
    fetchBytes(url, (got, total) => {
      alive();
      progress(got, total);
    }, abort && abort.signal).then(resolve, reject);
  }).finally(() => clearTimeout(timer));
}

export function createMusic({ output, log, showNote, progress = () => {}, tap = () => null, lost = () => {} }) {
  let status = 'loading';
  let loaded = null;
  let worker = null;
  let audio = null;
  let gain = null;
  let rate = 0;
  let playback = null;
  let generation = 0;
  let sourceStart = null;
  // The request for samples the worker has not answered yet: its watchdog timer.
  let asked = null;
  // Whether the worker has walked the whole tune ahead (see scoutAhead).
  let walked = false;

  // Starts the worker, so that its code arrives while the files download, or
  // takes over the one the page started as it opened.
  let workerFailed = null;
  function startWorker() {
    try {
      worker = window.zorvikMusicWorker || new Worker(siteUrl('music/worker.js'), { type: 'module' });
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
      limit = setTimeout(() => failed('the music player did not start in time'), START_LIMIT_MS);
      worker.onerror = (e) => {
        if (e.preventDefault) e.preventDefault();
        failed(`the music player failed: ${e.message || 'it could not be loaded'}`);
      };
      worker.onmessageerror = () => failed('the music player failed: its answer could not be read');
      worker.onmessage = (event) => {
        const m = event.data;
        if (m.type === 'loading') {
          clearTimeout(limit);
          limit = setTimeout(() => failed('the music player did not take the module in time'), LOAD_LIMIT_MS);
        } else if (m.type === 'loaded') {
          clearTimeout(limit);
          rate = m.rate;
          worker.onmessage = (e) => arrived(e.data);
          worker.onerror = (e) => {
            if (e.preventDefault) e.preventDefault();
            lose(`the music player failed: ${e.message || 'it stopped'}`);
          };
          worker.onmessageerror = () => lose('the music player failed: its answer could not be read');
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
    if (!hasAudio()) {
      loaded = Promise.reject(new Error('this browser has no Web Audio'));
    } else {
      startWorker();
      loaded = Promise.all([
        fetchMusicFile('music/music.wasm'),
        fetchMusicFile('sfx/demo.xm', (got, total) => {
          progress(total ? Math.min(99, Math.floor((got * 100) / total)) : 0);
        }),
      ]).then(hand);
    }
    loaded = loaded
      .then(() => {
        if (status === 'none') return false;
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

  // The music stops for good: the player failed or stopped answering.
  function lose(why) {
    if (status === 'none') return;
    status = 'none';
    stop();
    clearTimeout(asked);
    asked = null;
    if (worker) {
      worker.onmessage = worker.onerror = worker.onmessageerror = null;
      worker.terminate();
    }
    worker = null;
    log(`music lost: ${why}`);
    lost(why);
  }

  function stop() {
    const p = playback;
    playback = null;
    // The stretch the player works on is no longer wanted: it drops it within a
    // few milliseconds, so that the next start need not wait for it.
    if (asked !== null && worker) worker.postMessage({ type: 'cancel' });
    if (!p) return;
    clearInterval(p.timer);
    clearTimeout(p.late);
    for (const source of p.sources) {
      try {
        source.stop();
      } catch (e) {
        // Never started: nothing to stop.
      }
      source.disconnect();
    }
  }

  function start(ms, onStart, onLate = () => {}) {
    stop();
    if (status !== 'ready' || !audio) return;
    const origin = Math.max(0, Math.round((ms * rate) / 1000));
    const p = { id: ++generation, origin, next: origin, atFrame: null, firstFrame: 0, sources: [],
                pending: false, ended: false, onStart, timer: 0, late: 0, lateAt: null };
    playback = p;
    sourceStart = { at: null, ms };
    p.timer = setInterval(() => topUp(p), 100);
    p.late = setTimeout(() => {
      if (p !== playback || p.atFrame !== null) return;
      p.lateAt = performance.now();
      onLate();
    }, LATE_MS);
    ask(p);
  }

  // Asks the worker for p's next stretch, unless it works on a request already
  // (the newest playback asks once that is answered), with a deadline for the answer.
  function ask(p) {
    if (p.pending || p.ended || asked !== null || p !== playback) return;
    p.pending = true;
    asked = setTimeout(() => lose(`the music player stopped answering for ${ANSWER_LIMIT_MS} ms`), ANSWER_LIMIT_MS);
    worker.postMessage({ type: 'render', id: p.id, from: p.next, count: STRETCH_FRAMES });
    p.next += STRETCH_FRAMES;
  }

  // Keeps AHEAD_S of music scheduled past the moment the context plays now; a
  // playback that has not started asks at once.
  function topUp(p) {
    if (p !== playback) return;
    if (p.atFrame === null) {
      ask(p);
      return;
    }
    const scheduledTo = (p.atFrame + (p.next - p.origin)) / rate;
    if (scheduledTo - audio.currentTime < AHEAD_S) ask(p);
  }

  function arrived(m) {
    if (m.type === 'walked') {
      walked = true;
      return;
    }
    if (m.type === 'fault') {
      lose(`the music player failed while mixing: ${m.message}`);
      return;
    }
    if (m.type !== 'samples') return;
    clearTimeout(asked);
    asked = null;
    const p = playback;
    if (!p) return;
    if (m.id === p.id && m.cancelled) {
      // Dropped though still wanted: asked for again.
      p.pending = false;
      p.next = m.from;
    }
    if (m.id !== p.id || m.cancelled) {
      // A stretch for a start since replaced: the newest asks now.
      topUp(p);
      return;
    }
    p.pending = false;
    const frames = m.data.length / 2;
    if (p.atFrame === null) {
      // On the music's sample grid in context time, so that the stretches after it
      // join exactly (the context converts them when it runs at another rate).
      p.firstFrame = Math.ceil((audio.currentTime + LEAD_S) * rate);
      p.atFrame = p.firstFrame;
      if (p.lateAt !== null) {
        // The page's clock ran on from the moment since onLate: the music joins it
        // where it will be when the first sound comes out.
        p.atFrame -= Math.round(((performance.now() - p.lateAt) / 1000 + LEAD_S) * rate);
        const wanted = p.origin + (p.firstFrame - p.atFrame);
        if (wanted >= m.from + frames && !m.ended) {
          // All of this stretch is past: ask for the one that is due.
          p.next = wanted;
          topUp(p);
        }
      }
      sourceStart = { at: p.atFrame / rate, ms: sourceStart.ms };
      clearTimeout(p.late);
      p.onStart(sourceStart.at);
      // The page may have started the music again from elsewhere.
      if (p !== playback) return;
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
    // A stretch that begins before the first sound (a late start joining the
    // page's clock) plays from the part that is due.
    const startFrame = p.atFrame + (from - p.origin);
    const at = startFrame / rate;
    if (startFrame >= p.firstFrame) source.start(at);
    else if (startFrame + frames > p.firstFrame) source.start(p.firstFrame / rate, (p.firstFrame - startFrame) / rate);
    else return;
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
    output() {
      if (status === 'none') return null;
      if (!audio) {
        ({ audio, gain } = output(rate || null));
        if (audio) log(`music: played on a context at ${audio.sampleRate} Hz`);
      }
      return audio;
    },
    start,
    stop,
    // Has the worker walk the tune ahead once the music it loads is in: seeks
    // are quick after it (walked).
    scoutAhead() {
      if (loaded) loaded.then((ok) => {
        if (ok && worker) worker.postMessage({ type: 'scout' });
      });
    },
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
    get walked() {
      return walked;
    },
  };
}
