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

// What was heard of the music from the show moment fromS after action(tab).
async function heard(engine, tab, cap, rate, fromS, action) {
  const rec = record(engine, rate);
  await sleep(400);
  await action(tab);
  await sleep(3000);
  const samples = await rec.stop();
  const first = onset(samples);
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
          });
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
