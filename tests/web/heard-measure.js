// Measures what each engine lets the listener hear of a start, a resume and a seek
// (not a test): the engine plays to its own PulseAudio null sink (engines.js),
// whose monitor is recorded, and the recording is matched against the desktop
// capture's music. For each: the capture's moment at which sound begins in the
// recording (the moment started from, when nothing is lost) and how closely the
// recording follows the capture from there (signal to difference, dB). Build the
// site and the capture tool first:
//   ./web --no-serve && node tests/web/heard-measure.js [chromium firefox webkit] [--runs N]
'use strict';

const b = require('./browser.js');
const engines = require('./engines.js');
const { record, onset, align } = require('./heard.js');

const args = process.argv.slice(2);
const runsAt = args.indexOf('--runs');
const RUNS = runsAt >= 0 ? Number(args.splice(runsAt, 2)[1]) : 2;
const NAMES = args.length ? args : ['chromium', 'firefox', 'webkit'];
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Where the new music begins in a recording in which other music played before
// it (a seek while playing; the tune repeats itself, so the music before may
// resemble the capture near fromS too): the recording 1.5 s after the action is
// surely the new music, and is found in the capture near fromS; from there back, 5 ms
// at a time, the recording goes on matching the capture at the same offset (better
// than 15 dB) down to where the new music begins. Its first frame, or -1. Where
// the old music still played, the new music's offset matches nothing.
function newMusicStart(samples, actionAt, cap, rate, fromS) {
  const late = actionAt + Math.round(1.5 * rate);
  if ((late + 2048) * 2 > samples.length) return -1;
  const anchor = align(samples, late, cap, Math.round((fromS + 1.5) * rate), Math.round(1.5 * rate), 2048);
  if (anchor.db < 15) return -1;
  const offset = anchor.at - late;
  // A short gap in the output (a stretch played late) breaks the match for a
  // moment: the walk goes on past up to 0.3 s that do not match.
  const step = Math.round(0.005 * rate);
  const gapSteps = Math.round(0.3 / 0.005);
  let first = late;
  let missed = 0;
  for (let at = late - step; at >= 0 && missed <= gapSteps; at -= step) {
    const m = align(samples, at, cap, at + offset, 8, 1024);
    if (m.db < 15) {
      missed++;
    } else {
      missed = 0;
      first = at;
    }
  }
  // The walk is 5 ms coarse: the new music begins where the silence before it
  // ends (the old music stops before it begins), if that is within one step.
  const silent = (i) => Math.abs(samples[2 * i]) <= 64 && Math.abs(samples[2 * i + 1]) <= 64;
  for (let i = first; i > first - step && i > 0; i--) {
    if (silent(i - 1)) return i;
  }
  return first;
}

// What was heard of the music from the show moment fromS after action(tab). With
// playing set, music plays before the action, and what is heard of the new music
// begins where the recording last joined the capture (newMusicStart).
async function heard(engine, tab, cap, rate, fromS, action, playing = false) {
  const rec = record(engine, rate);
  await sleep(400);
  const actionAt = Math.round(0.4 * rate);
  await action(tab);
  await sleep(3000);
  const samples = await rec.stop();
  const first = playing ? newMusicStart(samples, actionAt, cap, rate, fromS) : onset(samples);
  if (first < 0) return 'nothing heard';
  // The capture's moment at the first sound, then how closely 25 ms windows every
  // 0.2 s follow the capture for 2 s from there, each found in the capture on its
  // own (a gap in the output spoils a window or moves the later ones).
  const began = align(samples, first, cap, Math.round(fromS * rate), Math.round(1.2 * rate), 2048);
  const windows = [];
  for (let k = 1; k <= 10; k++) {
    const at = first + Math.round(0.2 * k * rate);
    if ((at + 1024) * 2 > samples.length) break;
    windows.push(align(samples, at, cap, began.at + (at - first), Math.round(0.6 * rate), 1024).db);
  }
  windows.sort((x, y) => x - y);
  return `heard from ${(began.at / rate).toFixed(3)} s (started at ${fromS} s; ${began.db.toFixed(0)} dB there), ` +
    `windows after it ${windows.map((d) => d.toFixed(0)).join('/')} dB`;
}

async function main() {
  const { rate, samples: cap } = b.captureWav();
  const server = await b.serve();
  try {
    for (const name of NAMES) {
      for (let run = 0; run < RUNS; run++) {
        const engine = await engines.launchEngine(name, { sound: true });
        try {
          const tab = await b.openAt(engine, `${server.url}index.html#t=30`, 'ready');
          const start = await heard(engine, tab, cap, rate, 30, async (t) => {
            await t.click('#start');
          });
          await sleep(500);
          await tab.press('k');
          await tab.waitFor(() => window.zorvikPage.status === 'paused');
          const held = await tab.eval(() => Module._zorvik_frame() * 10);
          await sleep(1500);
          const resume = await heard(engine, tab, cap, rate, held / 1000, async (t) => {
            await t.press('k');
          });
          await sleep(500);
          const seek = await heard(engine, tab, cap, rate, 60, async (t) => {
            await t.eval(() => {
              location.hash = '#t=60';
            });
          }, true);
          console.log(`${name} run ${run + 1}: start: ${start}; resume: ${resume}; seek (a link to 60 s): ${seek}`);
        } finally {
          await engine.close();
        }
      }
    }
  } finally {
    await server.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
