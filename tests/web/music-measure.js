// Measures the browser's music player under Node (not a test): its size, the time
// to start it, to render the whole music, to keep states ahead, and to seek with
// and without them, and the memory the kept states take. Build the site first:
//   ./web --no-serve && node tests/web/music-measure.js
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const { pathToFileURL } = require('node:url');
const b = require('./browser.js');

const MUSIC = path.join(b.SITE, 'music');
// The player as the build named it (by its content), or its plain name.
const PLAYER = path.join(b.SITE, b.builtNames(b.SITE)['music/music.wasm'] || 'music/music.wasm');

// Milliseconds fn takes.
function timed(fn) {
  const start = performance.now();
  fn();
  return performance.now() - start;
}

function spread(times) {
  const sorted = [...times].sort((x, y) => x - y);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))].toFixed(1);
  return `median ${at(0.5)} ms, 90% ${at(0.9)} ms, max ${at(1)} ms`;
}

// Seeks to count targets spread over the music (a fixed sequence, so runs compare).
function seekTimes(player, buffers, count) {
  const times = [];
  let x = 12345;
  for (let i = 0; i < count; i++) {
    x = (x * 1103515245 + 12345) % 2147483648;
    const target = x % buffers;
    times.push(timed(() => player.seek(target)));
    player.next();
  }
  return times;
}

async function main() {
  const m = await import(pathToFileURL(path.join(b.ROOT, 'browser', 'music', 'player.js')).href);
  const wasmBytes = fs.readFileSync(PLAYER);
  const js = fs.readFileSync(path.join(b.ROOT, 'browser', 'music', 'player.js'));
  const xm = new Uint8Array(fs.readFileSync(path.join(b.ROOT, 'sfx', 'demo.xm')));
  const gz = (bytes) => zlib.gzipSync(bytes, { level: 9 }).length;
  console.log(`music.wasm ${wasmBytes.length} bytes (gzip -9 ${gz(wasmBytes)}), player.js ${js.length} bytes ` +
              `(gzip -9 ${gz(js)}); together gzipped ${gz(wasmBytes) + gz(js)}`);

  let start = performance.now();
  const wasm = await WebAssembly.compile(wasmBytes);
  const compileMs = performance.now() - start;
  start = performance.now();
  const player = await m.loadPlayer(wasm, xm);
  console.log(`compile ${compileMs.toFixed(1)} ms, load the module ${(performance.now() - start).toFixed(1)} ms`);

  let buffers = 0;
  const renderMs = timed(() => {
    while (player.next()) buffers++;
  });
  const seconds = (buffers * m.BUFFER_FRAMES) / m.RATE;
  console.log(`whole music: ${buffers} buffers (${seconds.toFixed(1)} s) in ${renderMs.toFixed(0)} ms, ` +
              `${(seconds / (renderMs / 1000)).toFixed(0)}x real time (states kept on the way)`);

  const fresh = await m.loadPlayer(wasm, xm);
  console.log(`seek without kept states (each renders from the nearest earlier place): ${spread(seekTimes(fresh, buffers, 30))}`);

  const ahead = await m.loadPlayer(wasm, xm);
  let calls = 0;
  const keepMs = timed(() => {
    while (ahead.keepAhead(20)) calls++;
  });
  console.log(`keepAhead: the whole pass in ${keepMs.toFixed(0)} ms (${calls + 1} calls of 20 ms), ` +
              `states kept ${(ahead.keptBytes / 1e6).toFixed(2)} MB`);
  console.log(`seek after keepAhead: ${spread(seekTimes(ahead, buffers, 200))}`);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
