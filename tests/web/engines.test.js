// The engine layer the browser tests stand on, tried in each real engine against a
// small page of its own: scripts in the page, real pointer and key input,
// screenshots, and Web Audio reaching this test's own sound server. ZORVIK_ENGINE
// picks one engine; without it all three run.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { after, before, describe, test } = require('node:test');
const { serve, decodePng } = require('./browser');
const { ENGINES, launchEngine, withEngine } = require('./engines');

const only = process.env.ZORVIK_ENGINE;
if (only && !ENGINES.includes(only)) {
  throw new Error(`ZORVIK_ENGINE=${only} is none of ${ENGINES.join(', ')}`);
}

// Background #204060; a button that counts clicks in its text; every key, pointer,
// touch and double click recorded; an AudioContext made at load (so before any
// gesture) that a click on "sound" resumes, with the time from that click to each
// state and to resume() settling.
const PAGE = `<!doctype html>
<html><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>engine check</title>
<style>
  html, body { margin: 0; height: 100%; background: #204060; overflow: hidden; }
  button { position: absolute; width: 160px; height: 60px; }
  #count { left: 40px; top: 40px; } #twice { left: 240px; top: 40px; } #sound { left: 440px; top: 40px; }
</style></head>
<body>
<button id="count">none</button><button id="twice">twice</button><button id="sound">sound</button>
<script>
  const rec = { keys: [], clicks: 0, trusted: [], dbl: 0, touches: [], move: null, audio: null };
  window.rec = rec;
  document.getElementById('count').addEventListener('click', (e) => {
    rec.clicks++;
    rec.trusted.push(e.isTrusted);
    e.target.textContent = 'clicked ' + rec.clicks;
  });
  document.getElementById('twice').addEventListener('dblclick', () => rec.dbl++);
  document.addEventListener('keydown', (e) => rec.keys.push(e.key));
  document.addEventListener('mousemove', (e) => { rec.move = [e.clientX, e.clientY]; });
  document.addEventListener('touchstart', (e) => rec.touches.push('start'));
  document.addEventListener('touchend', (e) => rec.touches.push('end'));
  const ctx = new AudioContext();
  const osc = ctx.createOscillator();
  const gain = ctx.createGain();
  gain.gain.value = 0.1;
  osc.connect(gain).connect(ctx.destination);
  osc.start();
  rec.audio = { initial: ctx.state, states: [] };
  let clicked = 0;
  ctx.addEventListener('statechange', () => {
    rec.audio.states.push([ctx.state, clicked ? performance.now() - clicked : null]);
  });
  document.getElementById('sound').addEventListener('click', () => {
    clicked = performance.now();
    rec.audio.resume = 'pending';
    ctx.resume().then(() => { rec.audio.resume = ['resolved', performance.now() - clicked]; },
                      (e) => { rec.audio.resume = ['rejected', String(e)]; });
  });
  window.ctx = ctx;
</script>
</body></html>`;

const KEYS = ['Enter', ' ', 'k', 'K', 'ArrowLeft', 'ArrowRight', ',', '.', 'm', 'f', 'Home', 'Escape', 'p', 'Tab'];

const BACKGROUND = [0x20, 0x40, 0x60];

// How each engine names the command that sets an impossible viewport.
const REFUSED = {
  chromium: /Emulation\.setDeviceMetricsOverride/,
  firefox: /browsingContext\.setViewport/,
  webkit: /WebKitWebDriver POST \/window\/rect: invalid argument/,
};

// The processes in a process group whose command line matches pattern.
function processes(group, pattern) {
  const found = [];
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const pgrp = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[2]);
      const args = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').join(' ');
      if (pgrp === group && pattern.test(args)) {
        found.push(Number(pid));
      }
    } catch {
      // Gone meanwhile.
    }
  }
  return found;
}

// What dies, found in the engine's process group, and how the operation that was
// waiting on it fails. The browser is the group's leader under puppeteer and
// MiniBrowser under its driver; the page's process is each engine's renderer.
const OUTPUT = '(its last output:\\n.|it wrote nothing)';
const ENDINGS = [
  { what: 'the browser',
    find: { chromium: (g) => [g], firefox: (g) => [g], webkit: (g) => processes(g, /MiniBrowser/) },
    message: { chromium: new RegExp(`chromium was killed by SIGKILL; ${OUTPUT}`),
               firefox: new RegExp(`firefox was killed by SIGKILL; ${OUTPUT}`),
               webkit: new RegExp(`WebKitWebDriver POST /execute/async: .*\\nwebkit: ${OUTPUT}`) } },
  { what: 'the page\'s process',
    find: { chromium: (g) => processes(g, /--type=renderer/), firefox: (g) => processes(g, /-isForBrowser/),
            webkit: (g) => processes(g, /WebKitWebProcess/) },
    message: { chromium: new RegExp(`chromium: the page crashed \\(Page crashed!\\); ${OUTPUT}`),
               firefox: new RegExp('firefox: the page lost a process of the browser ' +
                                   `\\(.*exited on signal 9.*\\); ${OUTPUT}`),
               webkit: new RegExp(`WebKitWebDriver POST /execute/async: .*\\nwebkit: ${OUTPUT}`) } },
];

function pixel(img, x, y) {
  const i = (y * img.width + x) * 3;
  return [...img.rgb.subarray(i, i + 3)];
}

let site = null;
let dir = null;

before(async () => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zorvik-engine-page-'));
  fs.writeFileSync(path.join(dir, 'index.html'), PAGE);
  fs.writeFileSync(path.join(dir, 'other.html'), '<!doctype html><title>other</title><p>other page</p>');
  site = await serve({ root: dir });
});

after(async () => {
  await site.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

for (const name of only ? [only] : ENGINES) {
  describe(name, () => {
    let engine = null;
    let tab = null;

    before(async () => {
      engine = await launchEngine(name);
      tab = await engine.open(site.url);
      await tab.waitFor(() => document.readyState === 'complete');
    });

    after(async () => {
      if (engine) {
        await engine.close();
      }
    });

    test('eval and waitFor answer alike in every engine', async () => {
      assert.equal(engine.name, name);
      assert.equal(await tab.eval((a, b) => a + b, 2, 3), 5);
      assert.deepEqual(await tab.eval((o) => ({ ...o, n: [1, null] }), { s: 'x' }), { s: 'x', n: [1, null] });
      assert.equal(await tab.eval(() => undefined), null);
      assert.equal(await tab.eval(() => new Promise((resolve) => setTimeout(() => resolve('later'), 50))), 'later');
      await assert.rejects(tab.eval(() => { throw new Error('from the page'); }), /from the page/);
      await assert.rejects(tab.eval(() => Promise.reject(new Error('refused'))), /refused/);
      assert.equal(await tab.eval(() => document.title), 'engine check');

      await tab.eval(() => setTimeout(() => { window.late = 'here'; }, 200));
      assert.equal(await tab.waitFor((want) => window.late === want && window.late, 'here'), 'here');
      await assert.rejects(tab.waitFor(() => window.never, null, { timeout: 300 }),
                           /timed out after 300 ms: \(\) => window\.never/);
    });

    test('pointer and keys are real input', async () => {
      await tab.click('#count');
      assert.equal(await tab.waitFor(() => document.getElementById('count').textContent === 'clicked 1' && 1), 1);
      await tab.click('#count');
      await tab.waitFor(() => rec.clicks === 2);
      assert.deepEqual(await tab.eval(() => rec.trusted), [true, true]);
      await assert.rejects(tab.click('#missing'), /no element matches #missing/);

      await tab.dblclick('#twice');
      await tab.waitFor(() => rec.dbl === 1);

      await tab.moveMouse(123, 345);
      assert.deepEqual(await tab.waitFor(() => rec.move && rec.move[0] === 123 && rec.move), [123, 345]);

      await tab.eval(() => { rec.keys = []; });
      for (const key of KEYS) {
        await tab.press(key);
      }
      assert.deepEqual(await tab.waitFor((n) => rec.keys.length >= n && rec.keys, KEYS.length), KEYS);

      if (name === 'chromium') {
        await assert.rejects(tab.tap('#count'), /touch: true/);
      } else {
        await assert.rejects(tab.tap('#count'), /Chromium only/);
        await assert.rejects(engine.open(site.url, { touch: true }), /Chromium only/);
      }
    });

    test('screenshots are the viewport, at any size', async () => {
      let img = decodePng(await tab.screenshot());
      assert.deepEqual([img.width, img.height], [800, 600]);
      assert.deepEqual(pixel(img, 5, 595), BACKGROUND);
      // The counting button (#count, 40,40 160x60) shows where the page puts it.
      assert.notDeepEqual(pixel(img, 120, 70), BACKGROUND);

      // Each shows a change made just before it.
      for (let v = 10; v <= 100; v += 10) {
        await tab.eval((red) => { document.body.style.background = `rgb(${red}, 64, 96)`; }, v);
        assert.deepEqual(pixel(decodePng(await tab.screenshot()), 5, 595), [v, 64, 96]);
      }
      await tab.eval(() => { document.body.style.background = ''; });

      await tab.setViewport(640, 480);
      assert.deepEqual(await tab.eval(() => [innerWidth, innerHeight]), [640, 480]);
      const file = path.join(dir, `${name}.png`);
      img = decodePng(await tab.screenshot(file));
      assert.deepEqual([img.width, img.height], [640, 480]);
      assert.deepEqual(decodePng(fs.readFileSync(file)).rgb, img.rgb);
      await tab.setViewport(800, 600);
    });

    test('a command the browser refuses fails with its output, and the browser goes on', async () => {
      // No browser takes a viewport of negative width.
      await assert.rejects(tab.setViewport(-100000, 300), (e) => {
        assert.match(e.message, REFUSED[name]);
        assert.match(e.message, new RegExp(`\\n${name}: (its last output:\\n.|it wrote nothing)`));
        return true;
      });
      await tab.setViewport(800, 600);
      assert.deepEqual(await tab.eval(() => [document.title, innerWidth, innerHeight]), ['engine check', 800, 600]);
    });

    test('a click starts the audio on this test\'s own sound server', async (t) => {
      await tab.goto(site.url);
      await tab.waitFor(() => window.rec && window.ctx);
      const info = await tab.eval(() => ({ initial: rec.audio.initial,
                                           outputTimestamp: typeof ctx.getOutputTimestamp === 'function',
                                           baseLatency: ctx.baseLatency ?? null }));
      // Nothing plays before a gesture: the page's context waits for the click.
      assert.equal(info.initial, 'suspended');
      assert.deepEqual(await engine.sound.streams(), []);

      await tab.click('#sound');
      const states = await tab.waitFor(() => ctx.state === 'running' && rec.audio.states, null, { timeout: 5000 });
      const resumed = await tab.waitFor(() => Array.isArray(rec.audio.resume) && rec.audio.resume, null,
                                        { timeout: 5000 });
      assert.equal(resumed[0], 'resolved');
      const t0 = await tab.eval(() => ctx.currentTime);
      const t1 = await tab.waitFor((from) => ctx.currentTime > from + 0.5 && ctx.currentTime, t0, { timeout: 5000 });
      assert.ok(t1 > t0 + 0.5);
      const streams = await engine.sound.streams();
      assert.ok(streams.length >= 1, 'the engine\'s sound server plays no stream');
      assert.ok(streams.some((s) => !s.corked));
      // Firefox is not asked for its output latency while the sound runs: the
      // first answer can stop the page for good (see browser/page/clock.js).
      const after = await tab.eval((ask) => ({ outputLatency: ask ? ctx.outputLatency ?? null : 'not asked',
                                               baseLatency: ctx.baseLatency ?? null,
                                               stamp: ask && ctx.getOutputTimestamp ? ctx.getOutputTimestamp() : null,
                                               currentTime: ctx.currentTime, now: performance.now() }),
                                   name !== 'firefox');
      const running = states.find((s) => s[0] === 'running');
      t.diagnostic(`${name}: getOutputTimestamp ${info.outputTimestamp ? 'exists' : 'missing'}; ` +
                   `baseLatency ${after.baseLatency}, outputLatency ${after.outputLatency}; ` +
                   `click to 'running' ${running[1] === null ? '?' : running[1].toFixed(1)} ms, ` +
                   `resume() settled after ${resumed[1].toFixed(1)} ms; states ${JSON.stringify(states)}; ` +
                   `at currentTime ${after.currentTime.toFixed(3)} s, performance.now ${after.now.toFixed(1)} ms, ` +
                   `getOutputTimestamp ${JSON.stringify(after.stamp)}; streams: ${JSON.stringify(streams)}`);
    });

    test('tabs navigate, stand side by side, close and open again', async () => {
      await tab.goto(`${site.url}other.html`);
      assert.equal(await tab.eval(() => document.title), 'other');
      const second = await engine.open(site.url, { width: 500, height: 400 });
      assert.deepEqual(await second.eval(() => [document.title, innerWidth, innerHeight]), ['engine check', 500, 400]);
      // The tab driven is the one in front, rendering.
      assert.deepEqual(await tab.eval(() => [document.title, innerWidth, innerHeight, document.visibilityState]),
                       ['other', 800, 600, 'visible']);
      await second.click('#count');
      await second.waitFor(() => rec.clicks === 1);
      await tab.close();
      await second.close();
      tab = await engine.open(site.url, { width: 500, height: 400 });
      assert.deepEqual(await tab.eval(() => [document.title, innerWidth, innerHeight]), ['engine check', 500, 400]);
    });

    test('close ends everything it started', async () => {
      const dirOf = engine.dir;
      assert.ok(fs.existsSync(dirOf));
      await engine.close();
      await engine.close();
      assert.equal(fs.existsSync(dirOf), false);
      engine = null;
    });
  });
}

if (!only || only === 'chromium') {
  test('chromium: touch emulation taps', async () => {
    await withEngine('chromium', { sound: false }, async (engine) => {
      const tab = await engine.open(site.url, { width: 390, height: 844, touch: true });
      assert.equal(await tab.eval(() => matchMedia('(pointer: coarse)').matches && 'ontouchstart' in window), true);
      await tab.tap('#count');
      await tab.waitFor(() => rec.clicks === 1);
      assert.deepEqual(await tab.eval(() => rec.touches), ['start', 'end']);
      await tab.setViewport(844, 390);
      assert.deepEqual(await tab.eval(() => [innerWidth, innerHeight, 'ontouchstart' in window]), [844, 390, true]);
    });
  });
}

if (!only || only === 'firefox') {
  // With no sound device anywhere, Firefox leaves resume() pending.
  test('firefox: with no sound device resume() never settles', async (t) => {
    await withEngine('firefox', { sound: false }, async (engine) => {
      assert.equal(engine.sound, null);
      const tab = await engine.open(site.url);
      await tab.waitFor(() => window.rec && window.ctx);
      await tab.click('#sound');
      await tab.waitFor(() => rec.audio.resume === 'pending');
      // Nothing changes over 3 s by the page's clock.
      await assert.rejects(tab.waitFor(() => rec.audio.resume !== 'pending' || ctx.currentTime > 0, null,
                                       { timeout: 3000 }),
                           /timed out after 3000 ms/);
      const seen = await tab.eval(() => ({ resume: rec.audio.resume, state: ctx.state, time: ctx.currentTime,
                                           states: rec.audio.states }));
      t.diagnostic(`firefox without a device, 3 s after the click: ${JSON.stringify(seen)}`);
      assert.equal(seen.resume, 'pending');
      assert.equal(seen.time, 0);
    });
  });
}

// A browser or page that dies under a waiting operation fails it at once, with the
// browser's last output; the wait asked for is far longer than the test's limit.
for (const name of only ? [only] : ENGINES) {
  for (const ending of ENDINGS) {
    test(`${name}: ${ending.what} dying fails the operation waiting on it`, async (t) => {
      const engine = await launchEngine(name, { sound: false });
      try {
        const tab = await engine.open(site.url);
        // The page asks for /waiting once the wait has begun in it.
        const waiting = tab.waitFor(() => {
          if (!window.asked) {
            window.asked = fetch('/waiting');
          }
          return false;
        }, null, { timeout: 600000 });
        let settled = false;
        waiting.then(() => { settled = true; }, () => { settled = true; });
        while (!site.stats.paths.has('waiting') && !settled) {
          await new Promise((resolve) => setTimeout(resolve, 20));
        }
        assert.ok(!settled, 'the wait ended before anything died');
        site.stats.paths.delete('waiting');
        const victims = ending.find[name](engine.group);
        assert.ok(victims.length > 0, `no process of ${ending.what} in group ${engine.group}`);
        for (const pid of victims) {
          process.kill(pid, 'SIGKILL');
        }
        const failed = await waiting.then(() => null, (e) => e);
        assert.ok(failed, 'the wait went on');
        t.diagnostic(failed.message);
        assert.match(failed.message, ending.message[name]);
        await assert.rejects(tab.eval(() => document.title));
      } finally {
        await engine.close();
      }
    });
  }
}
