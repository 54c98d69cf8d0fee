// Measures the browser build in one engine (ZORVIK_ENGINE: chromium, the default,
// firefox or webkit): load time, download size, and how far picture and sound are
// apart. Run after ./web --no-serve:
//   ZORVIK_ENGINE=webkit node tests/web/measure.js
'use strict';

const b = require('./browser.js');
const engines = require('./engines.js');

const ENGINE = process.env.ZORVIK_ENGINE || 'chromium';

async function main() {
  const server = await b.serve();
  const engine = await engines.launchEngine(ENGINE, { sound: true });
  try {
    // Load time: from navigation to the page being ready (music decoded, Start
    // offered), and to a still frame; the first load warms the engine up.
    await (await b.openAt(engine, `${server.url}index.html#frame=0&paused`, 'still')).close();
    for (const [what, hash, status] of [['ready to start', '', 'ready'],
                                        ['still frame 5300', '#frame=5300&paused', 'still']]) {
      const inPage = [];
      for (let i = 0; i < 5; i++) {
        const tab = await b.openAt(engine, `${server.url}index.html${hash}`, status);
        // From the start of navigation, by the page's own clock.
        inPage.push(Math.round(await tab.eval(() => window.zorvikPage.readyAt)));
        await tab.close();
      }
      inPage.sort((x, y) => x - y);
      console.log(`${ENGINE}: load to ${what}: median ${inPage[2]} ms, max ${inPage[4]} ms after navigation`);
    }
    server.stats.bytes = 0;
    await (await b.openAt(engine, `${server.url}index.html`, 'ready')).close();
    console.log(`${ENGINE}: download of a full page load: ${server.stats.bytes} bytes`);

    const tab = await b.openAt(engine, `${server.url}index.html`, 'ready');
    // Picture against sound while the show runs: at every animation frame for 5 s,
    // the position of the music heard (by currentTime less the output latency)
    // minus the moment of the frame on screen.
    await tab.click('#start');
    await tab.waitFor(() => window.zorvikPage.status === 'running' && Module._zorvik_frame() > 100);
    // Firefox is not asked for its output latency (the first answer can stop the
    // page for good, see browser/page/clock.js): its stream's latency on the sound
    // server stands for it.
    let known = null;
    if (ENGINE === 'firefox') {
      known = (await engine.sound.newestLatency()) ?? 0;
    }
    const r = await tab.eval((latency) => new Promise((resolve) => {
      const s = window.zorvikPage;
      const ctx = s.audio;
      const seen = [];
      const until = performance.now() + 5000;
      (function tick() {
        if (s.clockMode === 'audio') {
          const heard = ctx.currentTime - (latency !== null ? latency : (ctx.outputLatency || ctx.baseLatency || 0));
          seen.push(s.sourceStart.ms + (heard - s.sourceStart.at) * 1000 - Module._zorvik_frame() * 10);
        }
        if (performance.now() < until) requestAnimationFrame(tick);
        else {
          resolve({ seen, mode: s.clockMode, outputLatency: latency !== null ? `${latency} (its stream's)` : ctx.outputLatency,
                    baseLatency: ctx.baseLatency, timestamps: !!ctx.getOutputTimestamp });
        }
      })();
    }), known);
    const s = r.seen.slice().sort((x, y) => x - y);
    if (s.length) {
      const mean = s.reduce((x, y) => x + y, 0) / s.length;
      console.log(`${ENGINE}: music heard minus picture shown over ${s.length} animation frames: ` +
                  `mean ${mean.toFixed(2)} ms, min ${s[0].toFixed(2)}, median ${s[s.length >> 1].toFixed(2)}, ` +
                  `max ${s[s.length - 1].toFixed(2)} ms`);
    }
    console.log(`${ENGINE}: clock ${r.mode}; outputLatency ${r.outputLatency}, baseLatency ${r.baseLatency}, ` +
                `getOutputTimestamp ${r.timestamps ? 'present' : 'absent'}`);
    await tab.close();
  } finally {
    await engine.close();
    await server.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
