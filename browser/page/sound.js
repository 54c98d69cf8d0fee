// The page's sound output: one audio context, with a gain in front of the
// speakers (the mute) that the music plays into, and a way to get it running.

// How long the sound may take to start running after the click before the show
// runs silent on the page's clock, in milliseconds.
const AUDIO_START_LIMIT_MS = 2000;

// The rate the show's mixer runs at, as the desktop asks its sound device for it.
// A context at that rate plays the music's stretches back to back sample for
// sample; the browser converts the whole to the device's rate.
const MUSIC_RATE = 44050;

// The context (at the music's rate where the browser allows it) and its gain, or
// nulls when the browser gives none.
export function openAudio(log) {
  const AudioContextClass = window.AudioContext || window.webkitAudioContext;
  if (!AudioContextClass) return { audio: null, gain: null };
  try {
    let audio;
    try {
      audio = new AudioContextClass({ latencyHint: 'interactive', sampleRate: MUSIC_RATE });
    } catch (e) {
      log(`no audio context at ${MUSIC_RATE} Hz (${e}): the browser's own rate`);
      audio = new AudioContextClass({ latencyHint: 'interactive' });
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
