// The browser's music player (browser/music/player.js with the built site's
// music/music.wasm) under Node: the whole music equals the desktop capture sample for sample;
// after a seek, before and after the idle-time pass that keeps states, the next
// seconds equal it at that place; a damaged or missing module is refused with a
// message.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { pathToFileURL } = require('node:url');
const b = require('./browser.js');

const MUSIC = path.join(b.SITE, 'music');
// The player as the build named it (by its content), or its plain name.
const PLAYER = path.join(b.SITE, b.builtNames(b.SITE)['music/music.wasm'] || 'music/music.wasm');
const MODULE_FILE = path.join(b.ROOT, 'sfx', 'demo.xm');

let m; // player.js
let wasm; // its compiled music.wasm
let xm; // the module file
let desktop; // the desktop capture's samples, interleaved left/right

test.before(async () => {
  assert.ok(fs.existsSync(PLAYER), `no music player in ${MUSIC}: build the site with ./web --no-serve`);
  m = await import(pathToFileURL(path.join(b.ROOT, 'browser', 'music', 'player.js')).href);
  wasm = await WebAssembly.compile(fs.readFileSync(PLAYER));
  xm = new Uint8Array(fs.readFileSync(MODULE_FILE));
  const music = b.captureWav();
  assert.strictEqual(music.rate, m.RATE);
  desktop = music.samples;
});

const SAMPLES = () => m.BUFFER_FRAMES * 2;
const bufferAt = (seconds) => Math.floor((seconds * m.RATE) / m.BUFFER_FRAMES);
// Buffers in the desktop capture, the last one possibly partial.
const desktopBuffers = () => Math.ceil(desktop.length / SAMPLES());

// The first sample where the buffers from index on differ from the desktop's, or
// -1; the desktop capture ends with the show, which may end inside a buffer.
function firstDifference(buffers, index) {
  for (let i = 0; i < buffers.length; i++) {
    const at = (index + i) * SAMPLES();
    const n = Math.min(SAMPLES(), desktop.length - at);
    for (let j = 0; j < n; j++) {
      if (buffers[i][j] !== desktop[at + j]) return at + j;
    }
  }
  return -1;
}

// Up to count buffers from the player, fewer where the music ends.
function take(player, count) {
  const buffers = [];
  for (let i = 0; i < count; i++) {
    const buffer = player.next();
    if (buffer === null) break;
    buffers.push(buffer);
  }
  return buffers;
}

test('the whole music equals the desktop capture sample for sample, then the player halts', async () => {
  const player = await m.loadPlayer(wasm, xm);
  const buffers = take(player, 100000);
  // Compared once all are made: each buffer is a copy of its own.
  assert.strictEqual(firstDifference(buffers, 0), -1, 'a sample differs from the desktop capture');
  assert.ok(buffers.length >= desktopBuffers(), `the music stops after ${buffers.length} buffers, inside the show`);
  assert.ok(buffers.every((buffer) => buffer instanceof Int16Array && buffer.length === SAMPLES()));
  // Halted for good, where it halted.
  assert.strictEqual(player.buffer, buffers.length);
  assert.strictEqual(player.next(), null);
  assert.strictEqual(player.buffer, buffers.length);
  assert.strictEqual(player.error, null);
  player.dispose();
  assert.strictEqual(player.next(), null);
  assert.strictEqual(player.keepAhead(10), false);
});

// Seeks in order on one player (to: the buffer index), each followed by 3 s
// compared with the desktop.
const SEEKS = [
  { name: '30 s, ahead of anything kept', to: () => bufferAt(30) },
  { name: '41.5 s, between kept states', to: () => bufferAt(41.5) },
  { name: 'back to the start', to: () => 0 },
  { name: 'where a state is kept', to: () => 3 * m.KEEP_EVERY },
  { name: 'the buffer before it', to: () => 3 * m.KEEP_EVERY - 1 },
  { name: 'the same place again', to: () => 3 * m.KEEP_EVERY - 1 },
  { name: 'just before the end of the show', to: () => desktopBuffers() - 40 },
  { name: 'back to 1 s, after the music ended', to: () => bufferAt(1) },
  { name: 'past the end', to: () => desktopBuffers() + 100000 },
  { name: '10 s, after going past the end', to: () => bufferAt(10) },
];

async function checkSeeks(player, label) {
  for (const seek of SEEKS) {
    const index = seek.to();
    player.seek(index);
    const buffers = take(player, bufferAt(3));
    const what = `${label}, ${seek.name} (buffer ${index})`;
    if (index >= desktopBuffers() + 100) {
      assert.strictEqual(buffers.length, 0, `${what}: the music goes on`);
      continue;
    }
    assert.ok(buffers.length > 0, `${what}: no music`);
    assert.strictEqual(firstDifference(buffers, index), -1, `${what}: differs from the desktop`);
    assert.strictEqual(player.buffer, index + buffers.length, what);
  }
}

test('after a seek the music equals the desktop capture there, before, during and after keepAhead', async () => {
  const fresh = await m.loadPlayer(wasm, xm);
  await checkSeeks(fresh, 'nothing kept ahead');

  // Seeks in the middle of the keeping pass, and after it, with the states it
  // kept in a second instance of the player.
  const kept = await m.loadPlayer(wasm, xm);
  let more = kept.keepAhead(0);
  await checkSeeks(kept, 'keeping half done');
  while (more) more = kept.keepAhead(50);
  assert.strictEqual(kept.keepAhead(50), false);
  await checkSeeks(kept, 'all kept ahead');

  // A seek taking a fraction: the same buffer as a whole index.
  kept.seek(bufferAt(20) + 0.7);
  assert.strictEqual(kept.buffer, bufferAt(20));
  assert.strictEqual(firstDifference(take(kept, 1), bufferAt(20)), -1);
});

// Ways a module file arrives damaged, and what the refusal says.
const DAMAGED = [
  { name: 'empty', bytes: () => new Uint8Array(0), message: /empty/ },
  { name: 'cut inside the header', bytes: () => xm.subarray(0, 100), message: /header/ },
  { name: 'cut inside the patterns', bytes: () => xm.subarray(0, 2000), message: /pattern/ },
  { name: 'cut inside the samples', bytes: () => xm.subarray(0, 60000), message: /cut short/ },
  { name: 'cut inside the last instrument\'s header', bytes: () => xm.subarray(0, xm.length - 2000), message: /cut short/ },
  { name: 'cut inside the last sample', bytes: () => xm.subarray(0, xm.length - 100), message: /cut short/ },
  { name: 'one byte short', bytes: () => xm.subarray(0, xm.length - 1), message: /cut short/ },
  { name: 'with more after the module', bytes: () => new Uint8Array([...xm, 0]), message: /more after/ },
  { name: 'a web server\'s 404 page', bytes: () => new TextEncoder().encode('<html><body>404 Not Found</body></html>'),
    message: /format not recognized/ },
  { name: 'not bytes at all', bytes: () => 'sfx/demo.xm', message: /bytes/ },
];

test('a damaged or missing module is refused with a message', async () => {
  for (const damaged of DAMAGED) {
    await assert.rejects(m.loadPlayer(wasm, damaged.bytes()), (e) => {
      assert.ok(e instanceof Error, damaged.name);
      assert.match(e.message, damaged.message, damaged.name);
      return true;
    });
  }
  await assert.rejects(m.loadPlayer(new Uint8Array([0, 97, 115, 109, 1]), xm), /music player cannot start/);
});

// Numbers in the module's header (offsets in the XM layout) set to extremes.
const FIELDS = [
  { name: 'song length', at: 64 },
  { name: 'restart position', at: 66 },
  { name: 'channels', at: 68 },
  { name: 'patterns', at: 70 },
  { name: 'instruments', at: 72 },
  { name: 'tempo', at: 76 },
  { name: 'BPM', at: 78 },
  { name: 'first order', at: 80 },
];

test('a module with extreme numbers in its header is refused or plays to an end without fault', async () => {
  for (const field of FIELDS) {
    for (const value of [0, 0xffff]) {
      const what = `${field.name} ${value}`;
      const bytes = xm.slice();
      new DataView(bytes.buffer).setUint16(field.at, value, true);
      let player;
      try {
        player = await m.loadPlayer(wasm, bytes);
      } catch (e) {
        assert.match(e.message, /^the music file (cannot be played|is damaged): \w/, what);
        continue;
      }
      // At most 20 minutes of music.
      const played = take(player, bufferAt(1200)).length;
      assert.strictEqual(player.error, null, `${what}: ${player.error}`);
      assert.ok(played < bufferAt(1200), `${what}: the music does not end`);
      player.dispose();
    }
  }
});
