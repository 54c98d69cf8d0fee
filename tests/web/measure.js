// Measures the browser build in headless Chromium: load time, download size, and
// how far picture and sound are apart. Run after ./web --no-serve:
//   node tests/web/measure.js
'use strict';

const b = require('./browser.js');

async function main() {
  const server = await b.serve();
  const browser = await b.launch();
  try {
    // Load time: from navigation to the page being ready (music decoded, "Click to
    // start" shown), and to a still frame; the first load warms Chromium up.
    await (await b.open(browser, `${server.url}index.html#frame=0&paused`, 'still')).page.close();
    for (const [what, hash, status] of [['ready to start', '', 'ready'],
                                        ['still frame 5300', '#frame=5300&paused', 'still']]) {
      const times = [];
      const inPage = [];
      for (let i = 0; i < 5; i++) {
        const t0 = Date.now();
        const { page } = await b.open(browser, `${server.url}index.html${hash}`, status);
        times.push(Date.now() - t0);
        // From the start of navigation, by the page's own clock.
        inPage.push(Math.round(await page.evaluate(() => window.zorvikPage.readyAt)));
        await page.close();
      }
      times.sort((x, y) => x - y);
      inPage.sort((x, y) => x - y);
      console.log(`load to ${what}: median ${inPage[2]} ms, max ${inPage[4]} ms after navigation ` +
                  `(${times[2]} ms / ${times[4]} ms including opening the tab)`);
    }
    {
      const t0 = Date.now();
      const { page } = await b.open(browser, `${server.url}index.html`, 'ready');
      await page.waitForFunction(() => window.zorvikPage.musicStatus !== 'loading');
      console.log(`load until the music is decoded: ${Date.now() - t0} ms`);
      await page.close();
    }
    server.stats.bytes = 0;
    await (await b.open(browser, `${server.url}index.html`, 'ready')).page.close();
    console.log(`download of a full page load: ${server.stats.bytes} bytes`);

    // The encoded music against the desktop recording: the lag of the decoded Opus
    // behind the WAV, by cross-correlation around a few moments of the show.
    const { page } = await b.open(browser, `${server.url}index.html`, 'ready');
    const lags = await page.evaluate(async () => {
      const rate = 44050;
      const ctx = new OfflineAudioContext(2, rate, rate);
      const decode = async (url) => ctx.decodeAudioData(await (await fetch(url)).arrayBuffer());
      const wav = (await decode('.work/demo.wav')).getChannelData(0);
      const ogg = (await decode('sfx/demo.ogg')).getChannelData(0);
      const out = [];
      for (const second of [5, 30, 60, 100]) {
        const at = second * rate;
        const n = 4096;
        let best = 0;
        let bestLag = 0;
        for (let lag = -600; lag <= 600; lag++) {
          let sum = 0;
          for (let i = 0; i < n; i++) sum += wav[at + i] * ogg[at + i + lag];
          if (sum > best) {
            best = sum;
            bestLag = lag;
          }
        }
        out.push({ second, lagSamples: bestLag, lengthWav: wav.length, lengthOgg: ogg.length });
      }
      return out;
    });
    for (const l of lags) {
      console.log(`decoded Opus vs WAV at ${l.second} s: ${l.lagSamples} samples ` +
                  `(${(l.lagSamples / 44.05).toFixed(2)} ms); lengths ${l.lengthWav} / ${l.lengthOgg}`);
    }

    // Picture against sound while the show runs: at every animation frame, the
    // position of the sound being heard minus the time of the show frame drawn.
    await page.click('#start');
    await page.waitForFunction(() => window.zorvikPage.status === 'running' && Module._zorvik_frame() > 100);
    const offsets = await page.evaluate(() => new Promise((resolve) => {
      const seen = [];
      const ctx = window.zorvikPage.audio;
      const stamps = [];
      function tick() {
        seen.push(Module.zorvikClockMs() - Module._zorvik_frame() * 10);
        const ts = ctx.getOutputTimestamp();
        stamps.push(ts.contextTime > 0 ? 1 : 0);
        if (seen.length < 300) {
          requestAnimationFrame(tick);
        } else {
          resolve({ seen, stamps: stamps.reduce((x, y) => x + y, 0),
                    outputLatency: ctx.outputLatency, baseLatency: ctx.baseLatency });
        }
      }
      requestAnimationFrame(tick);
    }));
    const s = offsets.seen.slice().sort((x, y) => x - y);
    const mean = s.reduce((x, y) => x + y, 0) / s.length;
    console.log(`sound heard minus picture drawn over ${s.length} animation frames: ` +
                `mean ${mean.toFixed(2)} ms, min ${s[0].toFixed(2)}, median ${s[s.length >> 1].toFixed(2)}, ` +
                `max ${s[s.length - 1].toFixed(2)} ms`);
    console.log(`getOutputTimestamp usable on ${offsets.stamps} of ${s.length} frames; ` +
                `outputLatency ${offsets.outputLatency}, baseLatency ${offsets.baseLatency}`);
    await page.close();
  } finally {
    await browser.close();
    await server.close();
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
