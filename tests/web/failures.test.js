// The show when its music fails, in one real engine (ZORVIK_ENGINE: chromium,
// firefox or webkit): the music's worker made to fail at each stage by the server,
// which serves a changed copy of it, and the files of the music held back without
// an answer. Each time the show starts or goes on by the page's clock, with a note
// saying why. A burst of seeks, which ends at the last one, in step; and an audio
// context at another rate than the music's, which still plays the music as it is.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const b = require('./browser.js');
const { assertInStep, startTap } = require('./instep.js');
const engines = require('./engines.js');
const { record, onset, align } = require('./heard.js');

const ENGINE = process.env.ZORVIK_ENGINE || 'chromium';
// The worker's file on the site, and the music's files.
const WORKER = 'music/worker.js';
const PLAYER = 'music/music.wasm';
const MODULE = 'sfx/demo.xm';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// A file of the site by its plain name, under the name the build gave it.
const onSite = (rel) => path.join(b.SITE, b.builtNames(b.SITE)[rel] || rel);

let engine;
let dir;
// The music player's module: its rate, buffers and the states it keeps.
let player;

// The site served with the server options given, without its offline worker: a
// server of a later test may get the same port, and so the same origin, where
// that worker would hand over the files an earlier test changed.
function serve(options = {}) {
  return b.serve({ ...options, missing: ['sw.js', ...(options.missing || [])] });
}

test.before(async () => {
  player = await import(pathToFileURL(path.join(b.ROOT, 'browser', 'music', 'player.js')).href);
  assert.ok(fs.existsSync(onSite(WORKER)), `no site in ${b.SITE}: build it with ./web --no-serve`);
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zorvik-failures-'));
  engine = await engines.launchEngine(ENGINE, { sound: true });
});

test.after(async () => {
  if (engine) await engine.close();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// A copy of the site's worker with code of the test's ahead of it, served in its
// place: the code wraps what the worker reaches (postMessage, WebAssembly) to fail
// the way a case names.
function changedWorker(name, ahead) {
  const file = path.join(dir, `${name}.js`);
  fs.writeFileSync(file, ahead === null ? 'this is not a script at all (\n'
    : `${ahead}\n${fs.readFileSync(onSite(WORKER), 'utf8')}`);
  return { extra: { [WORKER]: file } };
}

// The worker's messages to the page, through a filter: keep(message, post) posts
// it or not, and may do more.
const filtered = (keep) => `{
  const post = self.postMessage.bind(self);
  const keep = ${keep};
  self.postMessage = (m, t) => keep(m, () => post(m, t));
}`;

// Records, from the page's own animation frames, when the status became running
// and every moment the frame on screen changed.
const watchFrames = (tab) => tab.eval(() => {
  const seen = { runningAt: null, moves: [] };
  window.zorvikWatch = seen;
  let last = -1;
  (function look() {
    const now = performance.now();
    if (seen.runningAt === null && window.zorvikPage.status === 'running') seen.runningAt = now;
    const f = Module._zorvik_frame();
    if (f !== last) {
      seen.moves.push([now, f]);
      last = f;
    }
    requestAnimationFrame(look);
  })();
});

// The longest time, in ms, the frame stood still while the show ran, up to now.
const longestStill = (tab) => tab.eval(() => {
  const { runningAt, moves } = window.zorvikWatch;
  let longest = 0;
  let from = runningAt;
  for (const [t] of moves) {
    if (t < runningAt) continue;
    longest = Math.max(longest, t - from);
    from = t;
  }
  return Math.max(longest, performance.now() - from);
});

// Waits a second by the page's clock: the frame moves at its pace at least (on a
// busy machine it may catch up on frames it was late with).
async function movesOnItsOwn(tab, what) {
  const [t0, f0] = await tab.eval(() => [performance.now(), Module._zorvik_frame()]);
  const [t1, f1] = await tab.waitFor((from) => performance.now() >= from + 1000 &&
                                    [performance.now(), Module._zorvik_frame()], t0);
  const due = (t1 - t0) / 10;
  assert.ok(f1 - f0 > due * 0.6, `${what}: ${f1 - f0} frames in ${due.toFixed(0)} frames' time`);
}

const noteOf = (tab) => tab.eval(() => document.getElementById('note').textContent);

// The page opened, waiting until the Start button is offered: at most limitMs after
// the code and the pictures are in (the page is otherwise ready).
async function openUntilStart(url, limitMs, what) {
  const tab = await engine.open(url);
  const otherwise = await tab.waitFor(() => window.zorvikPage && !window.zorvikPage.loading.code &&
                                      !window.zorvikPage.loading.pictures && performance.now(), null, { timeout: 30000 });
  const ready = await tab.waitFor(() => window.zorvikPage.status === 'ready' && window.zorvikPage.readyAt, null,
                                  { timeout: 30000 });
  assert.ok(ready - otherwise < limitMs, `${what}: Start offered ${(ready - otherwise).toFixed(0)} ms after the rest`);
  return tab;
}

// Failures before the music can play: the Start button comes within a few seconds
// of the rest of the page, with a note, and the show runs on the page's clock.
const BEFORE = [
  ['the worker cannot start (no such file)', () => ({ missing: [WORKER] })],
  ['the worker cannot start (not a script)', () => changedWorker('not-a-script', null)],
  ['the worker throws while loading', () => changedWorker('throws-loading', `
    WebAssembly.compile = () => {
      setTimeout(() => { throw new Error('a fault while loading'); });
      return new Promise(() => {});
    };`)],
  ['the worker never answers the module', () => changedWorker('silent-loading', filtered('() => {}'))],
  ['the player is held back by the server', () => ({ hold: (rel) => rel === PLAYER })],
  ['the module is held back by the server', () => ({ hold: (rel) => rel === MODULE })],
  ["the worker's code is held back by the server", () => ({ hold: (rel) => rel === WORKER })],
];

for (const [what, how] of BEFORE) {
  // Firefox holds the page's load event until the worker's code arrives, and the
  // driver opens a page by that event.
  const skip = ENGINE === 'firefox' && what.startsWith("the worker's code") ? 'the driver waits for the load event' : false;
  test(`${what}: the show plays silent on the page's clock, with a note`, { skip }, async () => {
    const server = await serve(how());
    let tab = null;
    try {
      tab = await openUntilStart(`${server.url}index.html#t=20`, 7000, what);
      assert.strictEqual(await tab.eval(() => window.zorvikPage.musicStatus), 'none', what);
      assert.match(await noteOf(tab), /music could not be loaded/, what);
      await watchFrames(tab);
      await tab.click('#start');
      await tab.waitFor(() => window.zorvikPage.status === 'running', null, { timeout: 5000 });
      assert.strictEqual(await tab.eval(() => window.zorvikPage.clockMode), 'page', what);
      await movesOnItsOwn(tab, what);
    } finally {
      if (tab) await tab.close();
      await server.close();
    }
  });
}

// Failures once the music plays (or is about to): within a second the picture
// goes on by the page's clock, with a note.
const PLAYING = [
  ['the worker dies once it has loaded', changedWorker.bind(null, 'dies', filtered(`(m, post) => {
    post();
    if (m.type === 'loaded') self.close();
  }`))],
  ['the worker throws once it plays', changedWorker.bind(null, 'throws', filtered(`(m, post) => {
    post();
    if (m.type === 'samples') setTimeout(() => { throw new Error('a fault after loading'); }, 1500);
  }`))],
  ['the worker stops answering while it plays', changedWorker.bind(null, 'stops', filtered(`(() => {
    let answered = 0;
    return (m, post) => {
      if (m.type !== 'samples' || ++answered <= 5) post();
    };
  })()`))],
  ['the player faults while it mixes', changedWorker.bind(null, 'faults', `{
    // Every copy of the player fails to mix from 1.5 s after the first request.
    let failAt = Infinity;
    self.addEventListener('message', (e) => {
      if (e.data.type === 'render' && failAt === Infinity) failAt = Date.now() + 1500;
    });
    const Instance = WebAssembly.Instance;
    WebAssembly.Instance = function (module, imports) {
      const real = new Instance(module, imports);
      const exports = Object.assign({}, real.exports);
      exports.music_next = (...args) => {
        if (Date.now() > failAt) throw new WebAssembly.RuntimeError('unreachable (a fault while mixing)');
        return real.exports.music_next(...args);
      };
      return { exports };
    };
  }`)],
];

for (const [what, how] of PLAYING) {
  test(`${what}: within a second the show goes on by the page's clock, with a note`, async () => {
    const server = await serve(how());
    let tab = null;
    try {
      tab = await b.openAt(engine, `${server.url}index.html#t=20`, 'ready');
      assert.strictEqual(await tab.eval(() => window.zorvikPage.musicStatus), 'ready', `${what}: ${await noteOf(tab)}`);
      await watchFrames(tab);
      await tab.click('#start');
      await tab.waitFor(() => window.zorvikPage.status === 'running', null, { timeout: 5000 });
      await tab.waitFor(() => window.zorvikPage.musicStatus === 'none', null, { timeout: 10000 });
      assert.match(await noteOf(tab), /music stopped/, what);
      assert.strictEqual(await tab.eval(() => window.zorvikPage.clockMode), 'page', what);
      await movesOnItsOwn(tab, what);
      const still = await longestStill(tab);
      assert.ok(still < 1000, `${what}: the picture stood still for ${still.toFixed(0)} ms`);
      assert.strictEqual(await tab.eval(() => window.zorvikPage.status), 'running', what);
    } finally {
      if (tab) await tab.close();
      await server.close();
    }
  });
}

// A burst of seeks right after the start, and one well into the show, with the
// music queued ahead of the moment heard.
const BURSTS = [
  ['right after the start', 0],
  ['two seconds into the show', 2000],
];

for (const [when, playMs] of BURSTS) {
  test(`a burst of fifty seeks in a second ${when} ends at the last one, in step, and the picture never waits for the backlog`, async () => {
    // A player that takes 6 ms for every buffer it mixes, as on a slow machine: a
    // stretch (16 buffers) takes about 100 ms, and fifty of them in turn would hold
    // the picture for five seconds. The player the worker plays from is its first
    // instance of the mixer; the one that walks the tune ahead in idle time keeps
    // its pace.
    const bufferMs = 6;
    const server = await serve(changedWorker('slow', `{
      const Instance = WebAssembly.Instance;
      let first = true;
      WebAssembly.Instance = function (module, imports) {
        const real = new Instance(module, imports);
        if (!first) return real;
        first = false;
        const exports = { ...real.exports };
        const next = exports.music_next;
        exports.music_next = () => {
          const until = performance.now() + ${bufferMs};
          while (performance.now() < until);
          return next();
        };
        return { exports };
      };
    }`));
    let tab = null;
    try {
      tab = await b.openAt(engine, `${server.url}index.html#t=10`, 'ready');
      // The worker walks the tune ahead once the page is ready, keeping the
      // player's state on the way; until it is through, a seek far ahead walks
      // there itself, with the slow player. The burst comes after the walk.
      await tab.waitFor(() => window.zorvikPage.musicWalked, null, { timeout: 30000 });
      await startTap(tab);
      await tab.click('#start');
      await tab.waitFor(() => window.zorvikPage.status === 'running' && window.zorvikPage.sourceStart.at !== null);
      if (playMs) {
        await tab.waitFor((ms) => window.zorvikPage.audio.currentTime > window.zorvikPage.sourceStart.at + ms / 1000,
                          playMs);
      }
      await watchFrames(tab);
      // Right, right, left, ... as a held key and a hand on the arrows give them:
      // 5 s on each, 90 s on in all.
      const [first, last] = await tab.eval(() => new Promise((resolve) => {
        const from = Module._zorvik_frame() * 10;
        let n = 0;
        const timer = setInterval(() => {
          const key = n % 3 === 2 ? 'ArrowLeft' : 'ArrowRight';
          window.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
          if (++n === 50) {
            clearInterval(timer);
            window.zorvikWatch.lastSeekAt = performance.now();
            resolve([from, Module._zorvik_frame() * 10]);
          }
        }, 20);
      }));
      assert.ok(Math.abs(last - first - 90000) < 3000, `the burst went from ${first} ms to ${last} ms`);
      const waited = await tab.waitFor((to) => {
        const s = window.zorvikPage;
        return s.sourceStart.at !== null && Math.abs(s.sourceStart.ms - Module._zorvik_frame() * 10) < 1000 &&
          s.sourceStart.ms >= to - 1000 && [s.sourceStart.ms, performance.now() - window.zorvikWatch.lastSeekAt];
      }, last, { timeout: 10000 });
      assert.ok(Math.abs(waited[0] - last) <= 10, `the music started at ${waited[0]} ms, the last seek went to ${last}`);
      assert.ok(waited[1] < 2000, `the music of the last seek was scheduled ${waited[1].toFixed(0)} ms after it`);
      // After the last seek the picture waits for the music of that seek alone:
      // the stretch the player was making for an earlier one is dropped. That is
      // the player's way to the seek's moment from the state it kept last before
      // it, then the stretch (16 buffers), then the stretch's lead before it plays
      // and the output's latency, which the picture waits for to stay in step,
      // and a busy machine's frames: room of 250 ms for those (seen in all: about
      // 150 ms in Chromium and Firefox, 220 ms in WebKit; on a slower 2-core
      // machine WebKit took 177-337 ms, the page before its downloads were made
      // small as well).
      const target = Math.floor((last * player.RATE) / 1000 / player.BUFFER_FRAMES);
      const way = target % player.KEEP_EVERY;
      const renderMs = (way + 16384 / player.BUFFER_FRAMES) * bufferMs;
      const still = await longestStill(tab);
      console.log(`# the picture stood still for ${still.toFixed(0)} ms at most (the music's way ${way} buffers)`);
      assert.ok(still < renderMs + 250, `the picture stood still for ${still.toFixed(0)} ms`);
      // The music heard for a while: from its first sound, or, where it came late
      // and joined the picture's clock, from the moment it joined (its first
      // stretch plays from the part that is due then).
      await tab.eval(() => {
        const s = window.zorvikPage;
        window.zorvikWatch.heardFrom = Math.max(s.sourceStart.at, s.audio.currentTime);
      });
      await tab.waitFor(() => window.zorvikPage.audio.currentTime > window.zorvikWatch.heardFrom + 0.4);
      await assertInStep(engine, tab, 'after the burst');
      assert.strictEqual(await tab.eval(() => window.zorvikPage.musicStatus), 'ready');
    } finally {
      if (tab) await tab.close();
      await server.close();
    }
  });
}

test("a context at another rate than the music's plays the music as the capture has it, in step", async () => {
  const page = path.join(dir, 'index-48000.html');
  // The page's audio context made at 48000 Hz whatever it asks for.
  fs.writeFileSync(page, fs.readFileSync(path.join(b.SITE, 'index.html'), 'utf8').replace('<head>', `<head><script>
    (function () {
      var Real = window.AudioContext || window.webkitAudioContext;
      function At48000(options) {
        return new Real(Object.assign({}, options, { sampleRate: 48000 }));
      }
      At48000.prototype = Real.prototype;
      window.AudioContext = window.webkitAudioContext = At48000;
    })();
  </script>`));
  const server = await serve({ extra: { 'index.html': page } });
  const { rate, samples: capture } = b.captureWav();
  let tab = null;
  try {
    tab = await b.openAt(engine, `${server.url}index.html#t=30`, 'ready');
    const recording = record(engine, rate);
    await sleep(300);
    await tab.click('#start');
    await tab.waitFor(() => window.zorvikPage.status === 'running' && window.zorvikPage.sourceStart.at !== null);
    assert.strictEqual(await tab.eval(() => window.zorvikPage.audio.sampleRate), 48000);
    assert.match(await tab.eval(() => window.zorvikPage.log.join('\n')), /runs at 48000 Hz, not the music's 44050 Hz/);
    await tab.waitFor(() => window.zorvikPage.audio.currentTime > window.zorvikPage.sourceStart.at + 2.5, null,
                      { timeout: 15000 });
    // WebKit's first sound comes out up to a second late.
    await sleep(1500);
    const heard = await recording.stop();
    const first = onset(heard);
    assert.ok(first >= 0, 'nothing was heard');
    // How closely short windows of the recording every 0.2 s follow the capture,
    // each found in the capture on its own: music on another grid (played at
    // 48000 samples a second) matches nowhere, and a gap in the output of a busy
    // machine spoils a window or moves the later ones, not all of them.
    const windows = [];
    for (let k = 1; k <= 10; k++) {
      const at = first + Math.round(0.2 * k * rate);
      if ((at + 1024) * 2 > heard.length) break;
      windows.push(align(heard, at, capture, at - first + 30 * rate, Math.round(0.3 * rate), 1024).db);
    }
    assert.ok(Math.max(...windows) > 20,
              `the music heard follows the capture at ${windows.map((d) => d.toFixed(0)).join('/')} dB only`);
  } finally {
    if (tab) await tab.close();
    await server.close();
  }
});
