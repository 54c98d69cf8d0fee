// The show's clock: show time in milliseconds, frame n at n * 10. While the music
// plays it is the position of the sound being heard now; without sound the page's
// own clock; paused, where it was left. transport.js moves it (posMs, playing,
// mode, and perfAt or audioAt where it started); the show reads positionMs().
import { log, state } from './state.js';

// An output timestamp that differs more than this from currentTime is not
// believed (WebKit's performanceTime runs ahead by the context time), in seconds.
const TIMESTAMP_TRUST_S = 0.5;

// mode 'audio': posMs at the context time audioAt; mode 'page': posMs at the
// performance.now() perfAt.
export const clock = { playing: false, posMs: 0, mode: 'page', perfAt: 0, audioAt: 0, timestampBad: false };

// Gecko (Firefox, its forks, Firefox for Android) answers outputLatency, and
// getOutputTimestamp, which reads it, by asking its sound server while it holds
// the lock of the page's audio graph, and asks again at every read until an
// answer is not 0. If the sound server is waiting on that graph for the next
// buffer just then, neither can go on: the page's thread stops for good and the
// tab answers nothing more (on a busy machine, the first read after the music
// started did so in 3 of 14 starts of the show, and in 4 of 20 of a page that
// read it once). Gecko's stamps put the moment heard now at currentTime anyway,
// so there the page asks for neither and follows currentTime; #delay= moves it.
const ASK_LATENCY = !/\bGecko\/\d/.test(navigator.userAgent);

// The context time of the sound being heard now, in seconds.
function heardSeconds(ctx) {
  const delay = state.delayMs / 1000;
  if (!ASK_LATENCY) return ctx.currentTime - delay;
  const latency = (ctx.outputLatency || ctx.baseLatency || 0) + delay;
  let heard = ctx.currentTime - latency;
  if (ctx.getOutputTimestamp && !clock.timestampBad) {
    const ts = ctx.getOutputTimestamp();
    if (ts && ts.contextTime > 0 && ts.performanceTime > 0) {
      const now = performance.now();
      const t = ts.contextTime + (now - ts.performanceTime) / 1000;
      // A stamp from the future, or one far from currentTime, is wrong; once
      // wrong, the engine's stamps are not used again.
      if (ts.performanceTime > now + 100 || Math.abs(t - ctx.currentTime) > TIMESTAMP_TRUST_S) {
        clock.timestampBad = true;
        log('output timestamps disagree with currentTime: the clock follows currentTime');
      } else {
        heard = t - delay;
      }
    }
  }
  return heard;
}

// The show moment now, in milliseconds.
export function positionMs() {
  if (!clock.playing) return clock.posMs;
  if (clock.mode === 'audio') {
    return clock.posMs + Math.max(0, (heardSeconds(state.audio) - clock.audioAt) * 1000);
  }
  return clock.posMs + (performance.now() - clock.perfAt);
}

// The clock goes on by the page's own clock from the moment shown now (the music
// stopped for good).
export function followPageClock() {
  if (clock.mode === 'page') return;
  clock.posMs = positionMs();
  clock.perfAt = performance.now();
  clock.mode = 'page';
}
