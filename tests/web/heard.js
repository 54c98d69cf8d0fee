// What an engine lets the listener hear: its null sink (engines.js) recorded from
// the sink's monitor, and a recording matched against the desktop capture's music.
'use strict';

const { spawn } = require('node:child_process');

// Records the engine's sink at rate until stop(): the interleaved 16-bit frames.
function record(engine, rate) {
  const child = spawn('parec', ['-d', `${engine.sound.sink}.monitor`, '--format=s16le', `--rate=${rate}`,
                                '--channels=2', '--raw', '--latency-msec=200'],
                      { env: { ...process.env, ...engine.sound.env }, stdio: ['ignore', 'pipe', 'ignore'] });
  const chunks = [];
  child.stdout.on('data', (c) => chunks.push(c));
  return {
    stop: () => new Promise((resolve) => {
      child.on('close', () => {
        const all = Buffer.concat(chunks);
        resolve(new Int16Array(all.buffer.slice(all.byteOffset, all.byteOffset + (all.length & ~3))));
      });
      child.kill('SIGTERM');
    }),
  };
}

// Mono, as floats.
const mono = (s, from, n) => {
  const out = new Float64Array(n);
  for (let i = 0; i < n; i++) out[i] = (s[2 * (from + i)] + s[2 * (from + i) + 1]) / 2;
  return out;
};

// The first frame from which the recording is no longer silent, or -1.
function onset(rec) {
  for (let i = 0; i < rec.length / 2; i++) {
    if (Math.abs(rec[2 * i]) > 64 || Math.abs(rec[2 * i + 1]) > 64) return i;
  }
  return -1;
}

// Where in the capture cap the recording's len frames from recAt are: the capture
// frame within near ± span that matches them best, and how closely, in dB (the
// capture at the gain that fits best against what differs from it).
function align(rec, recAt, cap, near, span, len) {
  const r = mono(rec, recAt, len);
  const from = Math.max(0, near - span);
  const w = mono(cap, from, Math.min(2 * span + len, cap.length / 2 - from));
  let best = { at: -1, score: -Infinity, dot: 0, ww: 0 };
  for (let c = 0; c + len <= w.length; c++) {
    let dot = 0;
    let ww = 0;
    for (let i = 0; i < len; i++) {
      dot += r[i] * w[c + i];
      ww += w[c + i] * w[c + i];
    }
    const score = dot / Math.sqrt(ww || 1);
    if (score > best.score) best = { at: from + c, score, dot, ww };
  }
  const g = best.ww ? best.dot / best.ww : 0;
  let sig = 0;
  let err = 0;
  for (let i = 0; i < len; i++) {
    const want = g * w[best.at - from + i];
    sig += want * want;
    err += (r[i] - want) ** 2;
  }
  return { at: best.at, db: 10 * Math.log10(Math.max(sig, 1e-9) / Math.max(err, 1e-9)) };
}

module.exports = { record, onset, align };
