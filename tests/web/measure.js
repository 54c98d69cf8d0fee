// Measures the browser build in one engine (ZORVIK_ENGINE: chromium, the default,
// firefox or webkit): load time, download size, the encoded music against the
// desktop recording, and how far picture and sound are apart. Run after
// ./web --no-serve (and ./test, or a build of zorvik-capture, for the recording):
//   ZORVIK_ENGINE=webkit node tests/web/measure.js
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const b = require('./browser.js');
const engines = require('./engines.js');

const ENGINE = process.env.ZORVIK_ENGINE || 'chromium';
const WAV = path.join(b.ROOT, 'build', 'web-work', 'demo.wav');

async function main() {
  const server = await b.serve({ extra: fs.existsSync(WAV) ? { 'demo.wav': WAV } : {} });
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
    if (fs.existsSync(WAV)) {
      // The encoded music against the desktop recording: the lag of the decoded
      // Opus behind the WAV, by cross-correlation around a few moments of the show.
      const lags = await tab.eval(async () => {
        const rate = 44050;
        const ctx = new OfflineAudioContext(2, rate, rate);
        const decode = async (url) => ctx.decodeAudioData(await (await fetch(url)).arrayBuffer());
        const wav = (await decode('demo.wav')).getChannelData(0);
        const ogg = (await decode('sfx/demo.ogg')).getChannelData(0);
        const out = [];
        for (const second of [5, 30, 60, 100]) {
          const at = second * rate;
          let best = 0;
          let bestLag = 0;
          for (let lag = -600; lag <= 600; lag++) {
            let sum = 0;
            for (let i = 0; i < 4096; i++) sum += wav[at + i] * ogg[at + i + lag];
            if (sum > best) {
              best = sum;
              bestLag = lag;
            }
          }
          out.push({ second, lagSamples: bestLag });
        }
        return out;
      });
      for (const l of lags) {
        console.log(`${ENGINE}: decoded Opus vs WAV at ${l.second} s: ${l.lagSamples} samples ` +
                    `(${(l.lagSamples / 44.05).toFixed(2)} ms)`);
      }
    } else {
      console.log(`${ENGINE}: no ${WAV}: the music's encoding is not compared`);
    }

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
