// The browser build of the show in headless Chromium: exact frames against the
// desktop capture, sound, keys, a missing picture, the scaled canvas, the download.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const b = require('./browser.js');

// Frames of every scene and of the moments between them.
const FRAMES = [0, 240, 1900, 2233, 3150, 4150, 4600, 5300, 5700, 6500, 9500, 11200];
const LAST_FRAME = 11200;
const SCREEN_BYTES = 640 * 480 * 2;

let server;
let browser;

test.before(async () => {
  assert.ok(fs.existsSync(path.join(b.SITE, 'zorvik.wasm')),
            `no site in ${b.SITE}: build it with ./web --no-serve`);
  server = await b.serve();
  browser = await b.launch();
});

test.after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
});

const frameOf = (page) => page.evaluate(() => Module._zorvik_frame());
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Clicks "Click to start" and waits until the show has stepped past frame.
async function startAndReach(page, frame) {
  assert.match(await page.$eval('#start', (e) => e.textContent), /Click to start/);
  await page.click('#start');
  await page.waitForFunction((f) => window.zorvikPage.status === 'running' && Module._zorvik_frame() > f,
                             { timeout: 20000 }, frame);
}

test('every listed frame equals the desktop capture: screen buffer and canvas', async () => {
  for (const frame of FRAMES) {
    const { page, log } = await b.open(browser, `${server.url}index.html#frame=${frame}&paused`, 'still');
    const want = b.captureFrame(frame);
    assert.strictEqual(await frameOf(page), frame);
    const screen = await b.screenBuffer(page);
    assert.strictEqual(screen.length, 640 * 480 * 2);
    assert.strictEqual(b.differences(screen, want.raw), 0, `frame ${frame}: RGB565 screen differs`);
    const canvas = await b.canvasRgb(page);
    assert.ok(canvas, `frame ${frame}: canvas not opaque`);
    assert.strictEqual(b.differences(canvas, want.rgb.rgb), 0, `frame ${frame}: canvas differs`);
    assert.ok(!log.some((l) => l.startsWith('pageerror')), log.join('\n'));
    // A still frame holds.
    await sleep(100);
    assert.strictEqual(await frameOf(page), frame);
    await page.close();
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

test('every 10th frame of the whole show equals the desktop capture', async () => {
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
  assert.strictEqual(want.length, LAST_FRAME / 10 + 1);
  const { page } = await b.open(browser, `${server.url}index.html#frame=0&paused`, 'still');
  const got = await page.evaluate((last, hashSource) => {
    const hash = new Function('return ' + hashSource)();
    const out = [];
    for (let f = 0; f <= last; f += 10) {
      Module._zorvik_still(f);
      const ptr = Module._zorvik_screen_pixels();
      out.push(hash(new Uint32Array(Module.HEAPU8.buffer, ptr, 640 * 480 / 2)));
    }
    return out;
  }, LAST_FRAME, screenHash.toString());
  const wrong = got.map((h, i) => (h === want[i] ? null : i * 10)).filter((f) => f !== null);
  assert.deepStrictEqual(wrong, [], `frames that differ: ${wrong.slice(0, 20).join(', ')}`);
  await page.close();
});

test('a missing picture is skipped as on the desktop', async () => {
  const missing = await b.serve(new Set(['gfx/zorvik.png']));
  try {
    const { page, log } = await b.open(browser, `${missing.url}index.html#frame=240&paused`, 'still');
    assert.ok(log.some((l) => l.includes("Couldn't load gfx/zorvik.png")), log.join('\n'));
    // The desktop capture in a copy of the assets without the logo.
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zorvik-missing-'));
    try {
      fs.cpSync(path.join(b.ROOT, 'gfx'), path.join(dir, 'gfx'), { recursive: true });
      fs.cpSync(path.join(b.ROOT, 'sfx'), path.join(dir, 'sfx'), { recursive: true });
      fs.rmSync(path.join(dir, 'gfx', 'zorvik.png'));
      const want = b.captureFrame(240, dir);
      const screen = await b.screenBuffer(page);
      assert.strictEqual(b.differences(screen, want.raw), 0);
      assert.notStrictEqual(b.differences(screen, b.captureFrame(240).raw), 0, 'the logo is in frame 240');
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
    await page.close();
  } finally {
    await missing.close();
  }
});

test('without its music the show runs silent on the page clock', async () => {
  const silent = await b.serve(new Set(['sfx/demo.ogg']));
  try {
    const { page, log } = await b.open(browser, `${silent.url}index.html`, 'ready');
    await startAndReach(page, 50);
    assert.strictEqual(await page.evaluate(() => window.zorvikPage.musicStatus), 'none');
    assert.ok(log.some((l) => l.includes("Music: Couldn't load")), log.join('\n'));
    assert.ok(!log.some((l) => l.startsWith('pageerror')), log.join('\n'));
    await page.close();
  } finally {
    await silent.close();
  }
});

test('the music plays and its clock drives the picture', async () => {
  const { page } = await b.open(browser, `${server.url}index.html#t=10`, 'ready');
  await startAndReach(page, 1000);
  const heard = await page.evaluate(async () => {
    const state = window.zorvikPage;
    const analyser = state.audio.createAnalyser();
    analyser.fftSize = 2048;
    state.source.connect(analyser);
    const data = new Float32Array(analyser.fftSize);
    let peak = 0;
    for (let i = 0; i < 20; i++) {
      await new Promise((resolve) => setTimeout(resolve, 25));
      analyser.getFloatTimeDomainData(data);
      for (const v of data) peak = Math.max(peak, Math.abs(v));
    }
    return { peak, state: state.audio.state };
  });
  assert.strictEqual(heard.state, 'running');
  assert.ok(heard.peak > 0.05, `signal peak ${heard.peak}`);
  // The frame shown follows the position of the music within a few frames.
  const lag = await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => {
    resolve(Module.zorvikClockMs() - Module._zorvik_frame() * 10);
  })));
  assert.ok(lag >= 0 && lag < 60, `picture ${lag} ms behind the music`);
  await page.close();
});

test('P pauses and resumes, Esc ends the show', async () => {
  const { page } = await b.open(browser, `${server.url}index.html#t=20`, 'ready');
  await startAndReach(page, 2000);
  await page.keyboard.press('p');
  await page.waitForFunction(() => Module._zorvik_paused() === 1);
  const held = await frameOf(page);
  await sleep(400);
  assert.strictEqual(await frameOf(page), held, 'the picture moves while paused');
  await page.keyboard.press('P');
  await page.waitForFunction(() => Module._zorvik_paused() === 0);
  // As on the desktop, the script catches up with the clock on resume.
  await page.waitForFunction((f) => Module._zorvik_frame() > f + 30, { timeout: 5000 }, held);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => window.zorvikPage.status === 'ended', { timeout: 5000 });
  assert.strictEqual(await page.evaluate(() => Module._zorvik_running()), 0);
  // The music stops with the show.
  await page.waitForFunction(() => window.zorvikPage.musicEnded, { timeout: 5000 });
  const last = await frameOf(page);
  await sleep(200);
  assert.strictEqual(await frameOf(page), last);
  await page.close();
});

test('the show ends on its last frame', async () => {
  const { page } = await b.open(browser, `${server.url}index.html#t=111.5`, 'ready');
  await page.click('#start');
  await page.waitForFunction(() => window.zorvikPage.status === 'ended', { timeout: 20000 });
  assert.strictEqual(await frameOf(page), LAST_FRAME);
  await page.close();
});

test('the whole download, music included, stays within 2.5 MB', async () => {
  const counted = await b.serve();
  try {
    const { page } = await b.open(browser, `${counted.url}index.html`, 'ready');
    await page.waitForFunction(() => window.zorvikPage.musicStatus !== 'loading');
    assert.strictEqual(await page.evaluate(() => window.zorvikPage.musicStatus), 'decoded');
    assert.ok(counted.stats.bytes <= 2.5e6, `${counted.stats.bytes} bytes`);
    await page.close();
  } finally {
    await counted.close();
  }
});

// The screenshot (kept in the site's work folder for a look) shows the canvas
// scaled to fit the window, aspect kept, every screen pixel a sharp 2x2 block.
test('the canvas is scaled to fit with sharp pixels', async () => {
  const { page } = await b.open(browser, `${server.url}index.html#frame=2233&paused`, 'still');
  await page.setViewport({ width: 1280, height: 1200 });
  const box = await page.$eval('canvas', (c) => {
    const r = c.getBoundingClientRect();
    return { x: r.x, y: r.y, w: r.width, h: r.height };
  });
  assert.deepStrictEqual(box, { x: 0, y: 120, w: 1280, h: 960 });
  const file = path.join(b.SITE, '.work', 'screenshot.png');
  fs.mkdirSync(path.dirname(file), { recursive: true });
  await page.$eval('#full', (e) => e.classList.add('hidden'));
  const shot = b.decodePng(await page.screenshot({ path: file }));
  const frame = b.captureFrame(2233).rgb.rgb;
  let wrong = 0;
  for (let y = 0; y < 960; y++) {
    for (let x = 0; x < 1280; x++) {
      const s = ((y + 120) * 1280 + x) * 3;
      const f = ((y >> 1) * 640 + (x >> 1)) * 3;
      if (shot.rgb[s] !== frame[f] || shot.rgb[s + 1] !== frame[f + 1] || shot.rgb[s + 2] !== frame[f + 2]) {
        wrong++;
      }
    }
  }
  assert.strictEqual(wrong, 0, `${wrong} screenshot pixels are not their screen pixel`);
  await page.close();
});
