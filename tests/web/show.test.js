// The browser build of the show as a player, in one real engine: ZORVIK_ENGINE is
// chromium, firefox or webkit (each its own CTest entry). Exact frames against the
// desktop capture, the picture in step with the music, seeking by the bar, by
// keys and by links, pause and resume, the end and a replay, missing files. The
// checks of the site itself (its folder, a sub-path, file://, a slow download, a
// phone's touch screen) run in Chromium only. Screenshots for a look go to
// ZORVIK_SHOTS (default build/web-shots).
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const b = require('./browser.js');
const { assertInStep, startTap } = require('./instep.js');
const engines = require('./engines.js');

const ENGINE = process.env.ZORVIK_ENGINE || 'chromium';
const CHROMIUM_ONLY = ENGINE === 'chromium' ? false : 'checked in Chromium';
const SHOTS = process.env.ZORVIK_SHOTS || path.join(b.ROOT, 'build', 'web-shots');
// Frames of every scene and of the moments between them.
const FRAMES = [0, 240, 1900, 2233, 3150, 4150, 4600, 5300, 5700, 6500, 9500, 11200];
const SCREEN_BYTES = 640 * 480 * 2;

let server;
let engine;

test.before(async () => {
  assert.ok(fs.existsSync(path.join(b.SITE, 'sw.js')), `no site in ${b.SITE}: build it with ./web --no-serve`);
  fs.mkdirSync(SHOTS, { recursive: true });
  server = await b.serve();
  engine = await engines.launchEngine(ENGINE, { sound: true });
});

test.after(async () => {
  if (engine) await engine.close();
  if (server) await server.close();
});

const shot = (tab, name) => tab.screenshot(path.join(SHOTS, `${ENGINE}-${name}.png`));

// Opens url and waits until the page reports status.
const openAt = (url, status, options) => b.openAt(engine, url, status, options);

const frameOf = (tab) => tab.eval(() => Module._zorvik_frame());
const statusOf = (tab) => tab.eval(() => window.zorvikPage.status);

// Waits until the page has drawn n more animation frames: time for a picture
// that should hold still to move.
const frames = (tab, n) => tab.eval((count) => new Promise((resolve) => {
  (function next(left) {
    if (left === 0) resolve();
    else requestAnimationFrame(() => next(left - 1));
  })(count);
}), n);

// Waits until the music has been heard for ms milliseconds since it last started,
// by the page's audio clock (its start is known once scheduled).
const heardFor = (tab, ms) => tab.waitFor((want) => {
  const s = window.zorvikPage;
  return s.sourceStart !== null && s.sourceStart.at !== null && s.audio.currentTime >= s.sourceStart.at + want / 1000;
}, ms, { timeout: ms + 15000 });

// Starts the show from its prompt with a real click and waits until it runs. From
// then on the page records what it hands to its audio graph (zorvikPage.musicTap),
// which assertInStep reads.
async function start(tab) {
  await startTap(tab);
  await tab.click('#start');
  await tab.waitFor(() => window.zorvikPage.status === 'running');
}

// The loudest sample of the music leaving the page over ms milliseconds, from
// settle milliseconds on (what the analyser held before has gone by then). A
// silent source keeps the analyser running when no music flows into it.
async function peak(tab, ms = 300, settle = 150) {
  return tab.eval((span, wait) => new Promise((resolve) => {
    const s = window.zorvikPage;
    if (!s.analyser) {
      s.analyser = s.audio.createAnalyser();
      s.analyser.fftSize = 2048;
      s.gain.connect(s.analyser);
      const keepAlive = s.audio.createConstantSource();
      keepAlive.offset.value = 0;
      keepAlive.connect(s.analyser);
      keepAlive.start();
    }
    const data = new Float32Array(s.analyser.fftSize);
    let top = 0;
    const from = performance.now() + wait;
    const until = from + span;
    (function look() {
      if (performance.now() >= from) {
        s.analyser.getFloatTimeDomainData(data);
        for (const v of data) top = Math.max(top, Math.abs(v));
      }
      if (performance.now() < until) setTimeout(look, 20);
      else resolve(top);
    })();
  }), ms, settle);
}

test('every listed frame equals the desktop capture: screen buffer and canvas', async () => {
  for (const frame of FRAMES) {
    const tab = await openAt(`${server.url}index.html#frame=${frame}&paused`, 'still');
    try {
      const want = b.captureFrame(frame);
      assert.strictEqual(await frameOf(tab), frame);
      const screen = await b.screenBuffer(tab);
      assert.strictEqual(screen.length, SCREEN_BYTES);
      assert.strictEqual(b.differences(screen, want.raw), 0, `frame ${frame}: RGB565 screen differs`);
      const canvas = await b.canvasRgb(tab);
      assert.ok(canvas, `frame ${frame}: canvas not opaque`);
      assert.strictEqual(b.differences(canvas, want.rgb.rgb), 0, `frame ${frame}: canvas differs`);
      // A still frame holds.
      await frames(tab, 6);
      assert.strictEqual(await frameOf(tab), frame);
    } finally {
      await tab.close();
    }
  }
});

// Counts the page's reads of the output latency (outputLatency and
// getOutputTimestamp) from now on, answering them as an engine without the figure
// would, so that a read Firefox must not get cannot stop the page.
function countLatencyReads(tab) {
  return tab.eval(() => {
    const proto = (window.AudioContext || window.webkitAudioContext).prototype;
    window.latencyReads = 0;
    Object.defineProperty(proto, 'outputLatency', {
      configurable: true,
      get() {
        window.latencyReads++;
        return 0;
      },
    });
    proto.getOutputTimestamp = () => {
      window.latencyReads++;
      return { contextTime: 0, performanceTime: 0 };
    };
  });
}

test('after the start the picture follows the music', async () => {
  const tab = await openAt(`${server.url}index.html`, 'ready');
  try {
    await shot(tab, 'prompt');
    if (ENGINE === 'firefox') await countLatencyReads(tab);
    await start(tab);
    assert.strictEqual(await tab.eval(() => window.zorvikPage.clockMode), 'audio');
    await tab.waitFor(() => Module._zorvik_frame() >= 500, null, { timeout: 15000 });
    if (ENGINE === 'firefox') {
      assert.strictEqual(await tab.eval(() => window.latencyReads), 0, 'the page asked Firefox for its output latency');
    }
    await assertInStep(engine, tab, 'after 5 s');
    assert.ok(await peak(tab) > 0.01, 'the music is silent');
    await tab.moveMouse(200, 200);
    await shot(tab, 'running');
  } finally {
    await tab.close();
  }
});

test('seeking by the bar and by a link moves the picture and the music together', async () => {
  const tab = await openAt(`${server.url}index.html`, 'ready');
  try {
    const last = await tab.eval(() => Module._zorvik_last_frame());
    await start(tab);
    // The middle of the bar is the middle of the show.
    await tab.moveMouse(100, 100);
    await tab.click('#seek');
    const half = last * 5;
    const started = await tab.eval(() => window.zorvikPage.sourceStart.ms);
    assert.ok(Math.abs(started - half) < 200, `music started at ${started} ms, not near ${half}`);
    assert.ok(Math.abs((await frameOf(tab)) * 10 - half) < 400, 'picture not near the middle');
    await heardFor(tab, 1000);
    await assertInStep(engine, tab, 'after a seek by the bar');

    // A link to a moment, in m:ss, while the show plays.
    await tab.eval(() => {
      location.hash = 't=1:02.5';
    });
    await tab.waitFor(() => window.zorvikPage.sourceStart.ms === 62500);
    assert.ok((await frameOf(tab)) >= 6250);
    await heardFor(tab, 1000);
    await assertInStep(engine, tab, 'after a seek by a link');
    assert.strictEqual(await statusOf(tab), 'running');

    // Backwards, and held there: the frame of that moment, no sound, the address
    // naming the moment.
    await tab.eval(() => {
      location.hash = 't=30&paused';
    });
    await tab.waitFor(() => window.zorvikPage.status === 'paused');
    assert.strictEqual(await frameOf(tab), 3000);
    assert.strictEqual(await tab.eval(() => window.zorvikPage.source), null);
    assert.match(await tab.eval(() => location.hash), /^#t=30\.00&paused$/);
  } finally {
    await tab.close();
  }
});

test('pause stops the sound with the picture; resume goes on in step', async () => {
  const tab = await openAt(`${server.url}index.html#t=30`, 'ready');
  try {
    await start(tab);
    await heardFor(tab, 500);
    assert.ok(await peak(tab) > 0.01, 'the music is silent while playing');
    await tab.press('k');
    await tab.waitFor(() => window.zorvikPage.status === 'paused');
    const held = await frameOf(tab);
    const hash = await tab.eval(() => location.hash);
    assert.strictEqual(hash, `#t=${(held / 100).toFixed(2)}&paused`, 'the address names the moment held');
    assert.strictEqual(await peak(tab), 0, 'sound while paused');
    await frames(tab, 20);
    assert.strictEqual(await frameOf(tab), held, 'the picture moves while paused');
    await shot(tab, 'paused');

    await tab.press(' ');
    await tab.waitFor(() => window.zorvikPage.status === 'running');
    assert.strictEqual(await tab.eval(() => window.zorvikPage.sourceStart.ms), held * 10, 'music resumed elsewhere');
    await heardFor(tab, 1000);
    assert.ok((await frameOf(tab)) > held + 50);
    await assertInStep(engine, tab, 'after the resume');
    assert.strictEqual(await tab.eval(() => location.hash), '', 'the address names a moment while playing');
  } finally {
    await tab.close();
  }
});

test('keys: arrows seek, comma and full stop step frames, M mutes, Home, P, Esc and a replay', async () => {
  const tab = await openAt(`${server.url}index.html#t=20&paused`, 'paused');
  try {
    assert.strictEqual(await frameOf(tab), 2000);
    // Held: the arrows and the frame steps move the held picture.
    for (const [key, frame] of [['ArrowRight', 2500], ['ArrowLeft', 2000], ['.', 2001], ['.', 2002], [',', 2001],
                                ['Home', 0]]) {
      await tab.press(key);
      assert.strictEqual(await frameOf(tab), frame, `after ${key}`);
    }
    assert.strictEqual(await statusOf(tab), 'paused');
    // Muted before the first play: the sound output opens muted.
    await tab.press('m');
    assert.strictEqual(await tab.eval(() => window.zorvikPage.muted), true);

    // K plays from the held moment; P freezes the picture only, as on the desktop.
    await tab.press('k');
    await tab.waitFor(() => window.zorvikPage.status === 'running' && Module._zorvik_frame() > 100);
    assert.strictEqual(await tab.eval(() => window.zorvikPage.gain.gain.value), 0);
    await tab.press('M');
    assert.strictEqual(await tab.eval(() => window.zorvikPage.muted || window.zorvikPage.gain.gain.value), 1);
    await tab.press('p');
    await tab.waitFor(() => Module._zorvik_paused() === 1);
    const frozen = await frameOf(tab);
    await frames(tab, 20);
    assert.strictEqual(await frameOf(tab), frozen);
    assert.ok(await peak(tab) > 0.01, 'the music stopped with P');
    await tab.press('p');
    await tab.waitFor((f) => Module._zorvik_frame() > f + 25, frozen);

    // Esc ends the show; the music stops and the page offers to play it again.
    await tab.press('Escape');
    await tab.waitFor(() => window.zorvikPage.status === 'ended');
    assert.strictEqual(await tab.eval(() => Module._zorvik_running()), 0);
    assert.strictEqual(await tab.eval(() => window.zorvikPage.source), null);
    assert.match(await tab.eval(() => document.activeElement.textContent), /Play again/);
    await tab.press('Enter');
    await tab.waitFor(() => window.zorvikPage.status === 'running');
    const again = await frameOf(tab);
    assert.ok(again < 300, `replay at frame ${again}`);
  } finally {
    await tab.close();
  }
});

test('the show ends on its last frame and plays again from the start', async () => {
  const tab = await openAt(`${server.url}index.html#t=111.5`, 'ready');
  try {
    const last = await tab.eval(() => Module._zorvik_last_frame());
    await start(tab);
    await tab.waitFor(() => window.zorvikPage.status === 'ended', null, { timeout: 10000 });
    assert.strictEqual(await frameOf(tab), last);
    await shot(tab, 'ended');
    await tab.click('#start');
    await tab.waitFor(() => window.zorvikPage.status === 'running' && Module._zorvik_frame() > 50);
    await assertInStep(engine, tab, 'after a replay');
  } finally {
    await tab.close();
  }
});

// The module missing, empty, cut short or not a module at all: the show runs silent
// on the page clock with a note, as the desktop runs without it.
test('without a module it can play the show runs silent on the page clock, and says so', async () => {
  const module = fs.readFileSync(path.join(b.ROOT, 'sfx', 'demo.xm'));
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zorvik-module-'));
  const cases = [
    ['missing', null],
    ['empty', Buffer.alloc(0)],
    ['cut short', module.subarray(0, Math.floor(module.length / 3))],
    ['not a module', Buffer.from('<!doctype html><title>Not here</title>'.repeat(40))],
  ];
  try {
    for (const [what, bytes] of cases) {
      const file = path.join(dir, `${what.replace(/ /g, '-')}.xm`);
      if (bytes) fs.writeFileSync(file, bytes);
      const silent = await b.serve(bytes ? { extra: { 'sfx/demo.xm': file } } : { missing: ['sfx/demo.xm'] });
      const tab = await openAt(`${silent.url}index.html`, 'ready');
      try {
        assert.strictEqual(await tab.eval(() => window.zorvikPage.musicStatus), 'none', what);
        assert.match(await tab.eval(() => document.getElementById('note').textContent), /music could not be (loaded|played)/,
                     what);
        await start(tab);
        await tab.waitFor(() => Module._zorvik_frame() > 50);
        assert.strictEqual(await tab.eval(() => window.zorvikPage.clockMode), 'page', what);
      } finally {
        await tab.close();
        await silent.close();
      }
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// What the page hands to its audio graph, read back from the buffers it schedules,
// from a moment reached by a link: the desktop capture's samples at that moment.
test('the music handed to the audio graph equals the desktop capture, sample for sample', async () => {
  const { rate, samples: want } = b.captureWav();
  const tab = await openAt(`${server.url}index.html#t=30`, 'ready');
  try {
    await tab.eval(() => {
      window.zorvikPage.musicTap = [];
    });
    await start(tab);
    const from = 30 * rate;
    const frames = 3 * rate;
    await tab.waitFor((end) => window.zorvikPage.musicTap.reduce((n, t) => Math.max(n, t.from + t.samples.length / 2), 0) >= end,
                      from + frames, { timeout: 15000 });
    const stretches = await tab.eval(() => window.zorvikPage.musicTap.map((t) => ({ from: t.from, samples: Array.from(t.samples) })));
    stretches.sort((x, y) => x.from - y.from);
    assert.strictEqual(stretches[0].from, from, 'the music did not start at the moment of the link');
    let at = from;
    const got = [];
    for (const t of stretches) {
      assert.strictEqual(t.from, at, `a gap or an overlap at sample frame ${at}`);
      got.push(...t.samples);
      at += t.samples.length / 2;
    }
    const differ = [];
    for (let i = 0; i < frames * 2 && differ.length < 10; i++) {
      if (got[i] !== want[from * 2 + i]) differ.push(`frame ${from + (i >> 1)}: ${got[i]} for ${want[from * 2 + i]}`);
    }
    assert.deepStrictEqual(differ, [], 'samples differ from the capture');
  } finally {
    await tab.close();
  }
});

// The site sends the later faces as patches over the first: without the first,
// they cannot be laid together, and the show skips all five (as the desktop
// skips pictures it cannot load) and says why.
test('a face patch whose base is missing is skipped with its base, and says why', { skip: CHROMIUM_ONLY }, async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zorvik-nobase-'));
  const site = await b.serve({ missing: ['gfx/obr1_oblicej1.png'] });
  try {
    fs.cpSync(path.join(b.ROOT, 'gfx'), path.join(dir, 'gfx'), { recursive: true });
    fs.cpSync(path.join(b.ROOT, 'sfx'), path.join(dir, 'sfx'), { recursive: true });
    for (let i = 1; i <= 5; i++) fs.rmSync(path.join(dir, 'gfx', `obr1_oblicej${i}.png`));
    const tab = await openAt(`${site.url}index.html#frame=5700&paused`, 'still');
    try {
      const log = await tab.eval(() => window.zorvikPage.log.join('\n'));
      assert.match(log, /Missing pictures: gfx\/obr1_oblicej1.png/);
      assert.match(log, /Couldn't load gfx\/obr1_oblicej5.png: gfx\/obr1_oblicej1.png, the picture it is a patch over, did not load/);
      const screen = await b.screenBuffer(tab);
      assert.strictEqual(b.differences(screen, b.captureFrame(5700, dir).raw), 0);
      assert.notStrictEqual(b.differences(screen, b.captureFrame(5700).raw), 0, 'no face in frame 5700');
    } finally {
      await tab.close();
    }
  } finally {
    await site.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// A picture missing, empty, cut short or not a picture: the show skips it as the
// desktop does with the same file, frame for frame, and the page says which.
test('a missing or broken picture is skipped as on the desktop, with a word on the page', { skip: CHROMIUM_ONLY }, async () => {
  const logo = fs.readFileSync(path.join(b.ROOT, 'gfx', 'zorvik.png'));
  const cases = [
    ['missing', null, /Missing pictures: gfx\/zorvik.png/],
    ['empty', Buffer.alloc(0), null],
    ['cut short', logo.subarray(0, Math.floor(logo.length / 2)), null],
    ['not a picture', Buffer.from('<!doctype html><title>Not here</title>'.repeat(40)), null],
  ];
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zorvik-broken-'));
  try {
    // The desktop's assets, each case's logo in place of the real one.
    fs.cpSync(path.join(b.ROOT, 'gfx'), path.join(dir, 'gfx'), { recursive: true });
    fs.cpSync(path.join(b.ROOT, 'sfx'), path.join(dir, 'sfx'), { recursive: true });
    const bad = path.join(dir, 'gfx', 'zorvik.png');
    for (const [what, bytes, note] of cases) {
      if (bytes) fs.writeFileSync(bad, bytes);
      else fs.rmSync(bad);
      const site = await b.serve(bytes ? { extra: { 'gfx/zorvik.png': bad } } : { missing: ['gfx/zorvik.png'] });
      const tab = await openAt(`${site.url}index.html#frame=240&paused`, 'still');
      try {
        const log = await tab.eval(() => window.zorvikPage.log.join('\n'));
        assert.match(log, /Couldn't load gfx\/zorvik.png/, what);
        if (note) assert.match(log, note, what);
        const screen = await b.screenBuffer(tab);
        assert.strictEqual(b.differences(screen, b.captureFrame(240, dir).raw), 0, what);
        assert.notStrictEqual(b.differences(screen, b.captureFrame(240).raw), 0, `${what}: the logo is in frame 240`);
      } finally {
        await tab.close();
        await site.close();
      }
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// FNV-1a over the 32-bit little-endian words of a screen.
function screenHash(words) {
  let h = 0x811c9dc5;
  for (let i = 0; i < words.length; i++) {
    h = Math.imul(h ^ words[i], 0x01000193) >>> 0;
  }
  return h;
}

test('every 10th frame of the whole show equals the desktop capture', { skip: CHROMIUM_ONLY }, async () => {
  const want = await new Promise((resolve, reject) => {
    const hashes = [];
    let pending = Buffer.alloc(0);
    const child = spawn(b.CAPTURE, ['--rate', '10', '--raw', '-'],
                        { cwd: b.ROOT, stdio: ['ignore', 'pipe', 'ignore'],
                          env: { ...process.env, SDL_VIDEODRIVER: 'dummy', SDL_AUDIODRIVER: 'dummy' } });
    child.stdout.on('data', (chunk) => {
      pending = Buffer.concat([pending, chunk]);
      while (pending.length >= SCREEN_BYTES) {
        const one = Buffer.from(pending.subarray(0, SCREEN_BYTES));
        hashes.push(screenHash(new Uint32Array(one.buffer, one.byteOffset, SCREEN_BYTES / 4)));
        pending = pending.subarray(SCREEN_BYTES);
      }
    });
    child.on('error', reject);
    child.on('close', (code) => (code === 0 ? resolve(hashes) : reject(new Error(`capture exit ${code}`))));
  });
  const tab = await openAt(`${server.url}index.html#frame=0&paused`, 'still');
  try {
    const last = await tab.eval(() => Module._zorvik_last_frame());
    assert.strictEqual(want.length, last / 10 + 1);
    const got = await tab.eval((end, hashSource) => {
      const hash = new Function('return ' + hashSource)();
      const out = [];
      for (let f = 0; f <= end; f += 10) {
        Module._zorvik_still(f);
        const ptr = Module._zorvik_screen_pixels();
        out.push(hash(new Uint32Array(Module.HEAPU8.buffer, ptr, 640 * 480 / 2)));
      }
      return out;
    }, last, screenHash.toString());
    const wrong = got.map((h, i) => (h === want[i] ? null : i * 10)).filter((f) => f !== null);
    assert.deepStrictEqual(wrong, [], `frames that differ: ${wrong.slice(0, 20).join(', ')}`);
  } finally {
    await tab.close();
  }
});

test('with no sound device the show runs silent on the page clock, with a note', { skip: ENGINE === 'firefox' ? false : 'Firefox is the engine that waits for ever' }, async () => {
  const mute = await engines.launchEngine(ENGINE, { sound: false });
  try {
    const tab = await b.openAt(mute, `${server.url}index.html`, 'ready');
    await tab.click('#start');
    await tab.waitFor(() => window.zorvikPage.status === 'running', null, { timeout: 5000 });
    assert.strictEqual(await tab.eval(() => window.zorvikPage.clockMode), 'page');
    assert.match(await tab.eval(() => document.getElementById('note').textContent), /No sound/);
    // A second by the page's own clock.
    const [t0, f0] = await tab.eval(() => [performance.now(), Module._zorvik_frame()]);
    const [t1, f1] = await tab.waitFor((from) => performance.now() >= from + 1000 &&
                                      [performance.now(), Module._zorvik_frame()], t0);
    const moved = f1 - f0;
    const due = (t1 - t0) / 10;
    assert.ok(moved > due * 0.8 && moved < due * 1.2, `${moved} frames in ${due} frames' time`);
    await shot(tab, 'no-sound');
  } finally {
    await mute.close();
  }
});
