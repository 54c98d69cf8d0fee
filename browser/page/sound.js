// The page's sound output: one audio context, with a gain in front of the
// speakers (the mute) that the music plays into, and a way to get it running.

// How long the sound may take to start running after the click before the show
// runs silent on the page's clock, in milliseconds.
const AUDIO_START_LIMIT_MS = 2000;

function contextClass() {
  return window.AudioContext || window.webkitAudioContext || null;
}

// Whether the browser has Web Audio at all.
export function hasAudio() {
  return contextClass() !== null;
}

// The context and its gain, or nulls when the browser gives none. rate is the
// music's own (the player says it), or null while it is not known: a context at
// that rate plays the music's stretches back to back sample for sample, and the
// browser converts the whole to the device's rate. A browser that gives another
// rate converts each stretch (music.js makes them at the music's rate).
export function openAudio(log, rate) {
  const AudioContextClass = contextClass();
  if (!AudioContextClass) return { audio: null, gain: null };
  try {
    let audio;
    try {
      audio = new AudioContextClass(rate ? { latencyHint: 'interactive', sampleRate: rate }
        : { latencyHint: 'interactive' });
    } catch (e) {
      log(`no audio context at ${rate} Hz (${e}): the browser's own rate`);
      audio = new AudioContextClass({ latencyHint: 'interactive' });
    }
    if (rate && audio.sampleRate !== rate) {
      log(`the audio context runs at ${audio.sampleRate} Hz, not the music's ${rate} Hz: the browser converts it`);
    }
    const gain = audio.createGain();
    gain.connect(audio.destination);
    return { audio, gain };
  } catch (e) {
    log('no audio context: ' + e);
    return { audio: null, gain: null };
  }
}

// Resumes the audio context ctx (call it within the user's gesture) and resolves
// true once it runs, false when it does not within the limit or there is none.
export function audioRuns(ctx, log) {
  if (!ctx) return Promise.resolve(false);
  if (ctx.state !== 'running') {
    try {
      const p = ctx.resume();
      if (p && p.catch) p.catch((e) => log('audio not resumed: ' + e));
    } catch (e) {
      log('audio not resumed: ' + e);
    }
  }
  const t0 = performance.now();
  const c0 = ctx.currentTime;
  return new Promise((resolve) => {
    (function poll() {
      if (ctx.state === 'running' && ctx.currentTime > c0) resolve(true);
      else if (performance.now() - t0 > AUDIO_START_LIMIT_MS) resolve(false);
      else setTimeout(poll, 20);
    })();
  });
}
