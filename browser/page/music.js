// The show's music, the one part of the page that knows what it is made of: here
// the recording sfx/demo.ogg, fetched with progress, decoded by the page's audio
// context, and played from any moment of the show into the gain it is given.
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
//   status     'loading', 'decoded' or 'none'
//   start(ms)  plays from the show moment ms, stopping what played (call it once
//              ready, with the context running). Returns the context time at
//              which the sound of moment ms comes out: the clock's audio start.
//              From a moment past the music's end it plays nothing.
//   stop()     silences it; harmless when nothing plays
//   source     what plays now, null while nothing does
//   sourceStart  { at, ms } of the last start: context time and show moment
import { fetchBytes } from './fetch.js';

// How long decoding the music may take before the show goes without it.
const DECODE_LIMIT_MS = 20000;
// The music starts this far after it is asked for, so that its first sample is
// scheduled, not late, in seconds.
const AUDIO_LEAD_S = 0.05;

export function createMusic({ audio, gain, log, showNote, progress = () => {} }) {
  let status = 'loading';
  let buffer = null;
  let loaded = null;
  let source = null;
  let sourceStart = null;

  // Decodes the recording, within the limit.
  function decode(data) {
    if (!audio) throw new Error('this browser has no Web Audio');
    let limit = 0;
    return Promise.race([
      new Promise((resolve, reject) => {
        // The callback form: older WebKit returns no promise.
        const p = audio.decodeAudioData(data, resolve, reject);
        if (p && p.catch) p.catch(reject);
      }),
      new Promise((resolve, reject) => {
        limit = setTimeout(() => reject(new Error('decoding took too long')), DECODE_LIMIT_MS);
      }),
    ]).finally(() => clearTimeout(limit));
  }

  function load() {
    if (loaded) return loaded;
    loaded = fetchBytes('sfx/demo.ogg', (got, total) => {
      progress(total ? Math.min(99, Math.floor((got * 100) / total)) : 0);
    })
      .then(decode)
      .then((decoded) => {
        buffer = decoded;
        status = 'decoded';
        log(`music: ${decoded.duration.toFixed(1)} s at ${decoded.sampleRate} Hz`);
        return true;
      }, (e) => {
        status = 'none';
        showNote(`The music could not be loaded (${e.message || e}); the show plays silent.`);
        return false;
      });
    return loaded;
  }

  function stop() {
    const playing = source;
    source = null;
    if (playing) {
      try {
        playing.stop();
      } catch (e) {
        // Never started: nothing to stop.
      }
      playing.disconnect();
    }
  }

  function start(ms) {
    stop();
    const node = audio.createBufferSource();
    node.buffer = buffer;
    node.connect(gain);
    const at = audio.currentTime + AUDIO_LEAD_S;
    if (ms / 1000 < buffer.duration) node.start(at, ms / 1000);
    source = node;
    sourceStart = { at, ms };
    return at;
  }

  return {
    load,
    start,
    stop,
    hasMusic: () => status !== 'none',
    get ready() {
      return buffer !== null;
    },
    get status() {
      return status;
    },
    get source() {
      return source;
    },
    get sourceStart() {
      return sourceStart;
    },
  };
}
