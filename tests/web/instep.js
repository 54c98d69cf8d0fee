// Whether the picture is in step with the music, judged by what the page handed to
// its audio graph (zorvikPage.musicTap, which startTap turns on), not by what its
// clock believes.
'use strict';

const assert = require('node:assert');
const b = require('./browser.js');

// How far the frame shown may be from the music heard.
const IN_STEP_MS = 45;

// From now on the page records every stretch it hands to its audio graph.
const startTap = (tab) => tab.eval(() => {
  window.zorvikPage.musicTap = window.zorvikPage.musicTap || [];
});

// The output latency of the sound the page plays, in seconds, for engines that
// must not be asked: reading outputLatency in Firefox can stop its page for good
// (see browser/page/clock.js). There the latency of its stream on the engine's own sound
// server stands for it: the figure Firefox itself gives (27 to 33 ms here, against
// 26 to 35 ms on the server, which moves between buffers, so a few are averaged).
// null: ask the engine.
async function outsideLatency(engine) {
  if (engine.name !== 'firefox') return null;
  const seen = [];
  for (let i = 0; i < 5; i++) {
    const latency = await engine.sound.newestLatency();
    assert.ok(latency !== null, 'the browser plays no stream on its sound server');
    seen.push(latency);
  }
  return seen.reduce((x, y) => x + y, 0) / seen.length;
}

// Over a few animation frames: the show moment of the music heard minus the moment
// of the frame on screen, in milliseconds. The last stretch of musicTap scheduled
// at context time T over context time t holds the capture's samples from S on, so
// the sample heard at t is S + (t - T) * rate. null where no stretch handed over
// plays at t.
async function offsets(engine, tab, count = 12) {
  const latency = await outsideLatency(engine);
  const { rate } = b.captureWav();
  return tab.eval((n, known, sampleRate) => new Promise((resolve) => {
    const out = [];
    (function sample() {
      requestAnimationFrame(() => {
        const s = window.zorvikPage;
        const ctx = s.audio;
        const heard = ctx.currentTime - (known !== null ? known : (ctx.outputLatency || ctx.baseLatency || 0));
        const tap = s.musicTap || [];
        let playing = null;
        for (let i = tap.length - 1; i >= 0 && playing === null; i--) {
          const t = tap[i];
          if (t.at <= heard && heard < t.at + t.samples.length / 2 / sampleRate) playing = t;
        }
        const frameMs = Module._zorvik_frame() * 10;
        out.push(playing === null ? null : (playing.from / sampleRate + heard - playing.at) * 1000 - frameMs);
        if (out.length < n) setTimeout(sample, 40);
        else resolve(out);
      });
    })();
  }), count, latency, rate);
}

// In step: the middle of the samples within IN_STEP_MS, and no more than one
// sample outside it or at a moment no stretch handed over holds. The reference,
// currentTime, moves in steps of the audio callback, and a single late callback
// (or a stretch mixed late) on a busy machine moves one sample; a picture that
// lags or runs ahead moves them all, and music that is not there misses them all.
async function assertInStep(engine, tab, what) {
  const seen = await offsets(engine, tab);
  const held = seen.filter((v) => v !== null);
  const sorted = [...held].sort((x, y) => x - y);
  const median = (sorted[(sorted.length - 1) >> 1] + sorted[sorted.length >> 1]) / 2;
  const outside = seen.filter((v) => v === null || Math.abs(v) > IN_STEP_MS).length;
  assert.ok(held.length > 0 && Math.abs(median) <= IN_STEP_MS && outside <= 1,
            `${what}: music minus picture ${seen.map((v) => (v === null ? 'none' : v.toFixed(1))).join(', ')} ms ` +
            `(median ${median.toFixed(1)}, ${outside} outside ±${IN_STEP_MS})`);
}

module.exports = { IN_STEP_MS, startTap, offsets, assertInStep };
