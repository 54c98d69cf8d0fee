// Shared by the browser tests and the measuring command: a local server for the
// built site, Chromium's flags, opening the page in an engine (engines.js), the
// desktop capture tool, and PNG decoding.
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const http2 = require('node:http2');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { execFileSync } = require('node:child_process');

const ROOT = path.resolve(__dirname, '..', '..');
const SITE = process.env.ZORVIK_SITE || path.join(ROOT, 'build-web');
const CAPTURE = process.env.ZORVIK_CAPTURE || path.join(ROOT, 'build', 'tools', 'capture', 'zorvik-capture');
const CHROMIUM = process.env.ZORVIK_CHROMIUM || '/usr/bin/chromium';

const TYPES = {
  '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm',
  '.png': 'image/png', '.txt': 'text/plain', '.webmanifest': 'application/manifest+json',
};
// What static hosts send compressed.
const COMPRESSED = new Set(['.html', '.js', '.wasm', '.txt', '.webmanifest', '.xm']);

// Serves the site (or another folder, root) on 127.0.0.1 at a free port (or port),
// under the folder prefix ('/' or '/some/path/'). Paths in missing answer 404; a
// path in slow is sent in pieces over slow.ms milliseconds; extra maps more paths
// to files outside the site; a path for which hold(path) is true is never
// answered (a request that hangs). With gzip, text, code and the module are sent
// compressed to a browser that takes it, and with h2 over HTTP/2 (TLS), as static
// hosts send them. With host, files may be kept by the browser but are revalidated
// on every use (an ETag, answered 304 when unchanged), as many static hosts send
// them; without, nothing is kept. With clean, the server has clean addresses:
// /x.html (index.html too) is redirected to /x (/), which serves x.html. Counts
// the bytes sent and the requests, and records the paths asked for.
async function serve({ missing = new Set(), prefix = '/', slow = null, extra = {}, root = SITE, port = 0,
                       gzip = false, h2 = false, host = false, clean = false, hold = () => false } = {}) {
  // Files are given by their plain names (sfx/demo.xm), which the site's page
  // maps to the names the build gave them.
  const built = builtNames(root);
  const asBuilt = (rel) => built[rel] || rel;
  const plainOf = Object.fromEntries(Object.entries(built).map(([plain, name]) => [name, plain]));
  missing = new Set([...missing].map(asBuilt));
  if (slow) slow = { ...slow, path: asBuilt(slow.path) };
  extra = Object.fromEntries(Object.entries(extra).map(([rel, file]) => [asBuilt(rel), file]));
  // offline, offlineBytes, offlineRequests: what the offline worker (sw.js) fetched
  // to keep; redirects: the redirects sent; versions: the HTTP versions asked over.
  const stats = { bytes: 0, requests: 0, paths: new Set(), outside: [], offline: new Set(), offlineBytes: 0,
                  offlineRequests: 0, redirects: 0, versions: new Set() };
  const handler = (req, res) => {
    stats.versions.add(req.httpVersion);
    const pathname = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (!pathname.startsWith(prefix)) {
      stats.outside.push(pathname);
      res.writeHead(404);
      res.end();
      return;
    }
    let rel = pathname.slice(prefix.length);
    const forOffline = /\/sw\.js$/.test(req.headers.referer || '');
    if (forOffline) stats.offlineRequests++;
    else stats.requests++;
    if (clean && /(^|\/)[^/]+\.html$/.test(rel)) {
      stats.redirects++;
      res.writeHead(301, { Location: prefix + rel.replace(/(^|\/)index\.html$/, '$1').replace(/\.html$/, '') });
      res.end();
      return;
    }
    if (rel === '' || rel.endsWith('/')) rel += 'index.html';
    else if (clean && !path.extname(rel) && fs.existsSync(path.join(root, `${rel}.html`))) rel += '.html';
    if (forOffline) stats.offline.add(rel);
    else stats.paths.add(rel);
    if (hold(plainOf[rel] || rel)) return;
    const file = extra[rel] || path.join(root, rel);
    if (missing.has(rel) || (!extra[rel] && !file.startsWith(root + path.sep)) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404);
      res.end();
      return;
    }
    let body = fs.readFileSync(file);
    const headers = { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream', 'Cache-Control': 'no-store' };
    if (host) {
      const tag = `"${require('node:crypto').createHash('sha1').update(body).digest('hex')}"`;
      headers['Cache-Control'] = 'public, max-age=0, must-revalidate';
      headers.ETag = tag;
      if (req.headers['if-none-match'] === tag) {
        res.writeHead(304, headers);
        res.end();
        return;
      }
    }
    if (gzip && /\bgzip\b/.test(req.headers['accept-encoding'] || '') && COMPRESSED.has(path.extname(file))) {
      body = zlib.gzipSync(body, { level: 9 });
      headers['Content-Encoding'] = 'gzip';
    }
    headers['Content-Length'] = body.length;
    if (forOffline) stats.offlineBytes += body.length;
    else stats.bytes += body.length;
    res.writeHead(200, headers);
    if (slow && slow.path === rel) {
      const pieces = 20;
      let i = 0;
      const timer = setInterval(() => {
        const from = Math.floor((body.length * i) / pieces);
        const to = Math.floor((body.length * (i + 1)) / pieces);
        res.write(body.subarray(from, to));
        if (++i === pieces) {
          clearInterval(timer);
          res.end();
        }
      }, slow.ms / pieces);
      res.on('close', () => clearInterval(timer));
      return;
    }
    res.end(body);
  };
  // Over HTTP/2 the browser must take a certificate made for the occasion
  // (Chromium: --ignore-certificate-errors).
  const server = h2 ? http2.createSecureServer({ ...testCertificate(), allowHTTP1: true }, handler)
    : http.createServer(handler);
  const sessions = new Set();
  server.on('session', (session) => {
    sessions.add(session);
    session.on('close', () => sessions.delete(session));
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  // A server that a failed test left open must not keep Node running after the
  // tests: the test runner would wait for it without end.
  server.unref();
  return { url: `${h2 ? 'https' : 'http'}://127.0.0.1:${server.address().port}${prefix}`, stats,
           close: () => new Promise((resolve) => {
             server.closeAllConnections && server.closeAllConnections();
             for (const session of sessions) session.destroy();
             server.close(resolve);
           }) };
}

// The site's files, plain name to the name the build gave it, from the page's
// import map; empty for a folder without one.
function builtNames(root) {
  const page = path.join(root, 'index.html');
  const map = fs.existsSync(page) && fs.readFileSync(page, 'utf8').match(/<script type="importmap">([^<]*)<\/script>/);
  if (!map) return {};
  return Object.fromEntries(Object.entries(JSON.parse(map[1]).imports).map(([k, v]) => [k.slice(2), v.slice(2)]));
}

// A key and a self-signed certificate for 127.0.0.1, made once per process.
let certificate = null;
function testCertificate() {
  if (certificate) return certificate;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zorvik-cert-'));
  try {
    execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', '/CN=127.0.0.1',
                             '-keyout', path.join(dir, 'key.pem'), '-out', path.join(dir, 'cert.pem')], { stdio: 'ignore' });
    certificate = { key: fs.readFileSync(path.join(dir, 'key.pem')), cert: fs.readFileSync(path.join(dir, 'cert.pem')) };
    return certificate;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// Headless Chromium's flags: no sandbox (it runs as root here), no GPU, and no
// traffic of its own.
const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
                       '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// Opens url in a new tab of an engines.js engine and waits until the page
// reports status.
async function openAt(engine, url, status, options) {
  const tab = await engine.open(url, options);
  await tab.waitFor((s) => window.zorvikPage && window.zorvikPage.status === s, status);
  return tab;
}

// The desktop capture of one frame, run in dir (whose gfx/ and sfx/ it reads):
// the raw RGB565 screen and the decoded PNG.
function captureFrame(frame, dir = ROOT) {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'zorvik-capture-'));
  try {
    const raw = path.join(out, 'frame.raw');
    execFileSync(CAPTURE, ['--rate', '100', '--from', String(frame), '--to', String(frame), '--raw', raw,
                           '--png', out],
                 { cwd: dir, stdio: 'ignore', env: { ...process.env, SDL_VIDEODRIVER: 'dummy', SDL_AUDIODRIVER: 'dummy' } });
    const png = path.join(out, `frame_${String(frame).padStart(5, '0')}.png`);
    return { raw: fs.readFileSync(raw), rgb: decodePng(fs.readFileSync(png)) };
  } finally {
    fs.rmSync(out, { recursive: true, force: true });
  }
}

// The desktop capture's music for the whole show, made once per process:
// { rate, samples }, its WAV file's sample frames per second and interleaved
// 16-bit stereo samples.
let wavMusic = null;
function captureWav() {
  if (wavMusic) return wavMusic;
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'zorvik-wav-'));
  try {
    const file = path.join(out, 'music.wav');
    execFileSync(CAPTURE, ['--wav', file], { cwd: ROOT, stdio: 'ignore',
                                             env: { ...process.env, SDL_VIDEODRIVER: 'dummy', SDL_AUDIODRIVER: 'dummy' } });
    const wav = fs.readFileSync(file);
    // The chunks after the RIFF header: fmt (with the rate), then data.
    const rate = wav.readUInt32LE(24);
    let pos = 12;
    while (pos + 8 <= wav.length && wav.toString('latin1', pos, pos + 4) !== 'data') pos += 8 + wav.readUInt32LE(pos + 4);
    if (pos + 8 > wav.length) throw new Error('the capture wrote a WAV file without data');
    const data = wav.subarray(pos + 8, pos + 8 + wav.readUInt32LE(pos + 4));
    wavMusic = { rate, samples: new Int16Array(data.buffer.slice(data.byteOffset, data.byteOffset + data.length)) };
    return wavMusic;
  } finally {
    fs.rmSync(out, { recursive: true, force: true });
  }
}

// Decodes an 8-bit RGB or RGBA, non-interlaced PNG into { width, height, rgb },
// dropping alpha.
function decodePng(buf) {
  let pos = 8;
  let width = 0;
  let height = 0;
  let bpp = 3;
  const idat = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos);
    const type = buf.toString('latin1', pos + 4, pos + 8);
    const data = buf.subarray(pos + 8, pos + 8 + len);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      if (data[8] !== 8 || (data[9] !== 2 && data[9] !== 6) || data[12] !== 0) {
        throw new Error('only 8-bit RGB or RGBA non-interlaced PNGs are read here');
      }
      bpp = data[9] === 6 ? 4 : 3;
    } else if (type === 'IDAT') {
      idat.push(data);
    }
    pos += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * bpp;
  const px = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= bpp ? px[y * stride + x - bpp] : 0;
      const b = y > 0 ? px[(y - 1) * stride + x] : 0;
      const c = x >= bpp && y > 0 ? px[(y - 1) * stride + x - bpp] : 0;
      let v = line[x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      px[y * stride + x] = v & 255;
    }
  }
  if (bpp === 3) {
    return { width, height, rgb: px };
  }
  const rgb = Buffer.alloc(width * height * 3);
  for (let i = 0, j = 0; i < px.length; i += 4, j += 3) {
    px.copy(rgb, j, i, i + 3);
  }
  return { width, height, rgb };
}

// The page's RGB565 screen buffer; tab is an engines.js tab.
async function screenBuffer(tab) {
  const b64 = await tab.eval(() => {
    const bytes = Module.zorvikScreen();
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(s);
  });
  return Buffer.from(b64, 'base64');
}

// The first canvas of the page as 8-bit RGB (its alpha must be opaque); tab is an
// engines.js tab.
async function canvasRgb(tab) {
  const b64 = await tab.eval(() => {
    const c = document.querySelector('canvas');
    const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    const rgb = new Uint8Array((data.length / 4) * 3);
    let opaque = true;
    for (let i = 0, j = 0; i < data.length; i += 4, j += 3) {
      rgb[j] = data[i];
      rgb[j + 1] = data[i + 1];
      rgb[j + 2] = data[i + 2];
      opaque = opaque && data[i + 3] === 255;
    }
    if (!opaque) {
      return null;
    }
    let s = '';
    for (let i = 0; i < rgb.length; i += 0x8000) {
      s += String.fromCharCode.apply(null, rgb.subarray(i, i + 0x8000));
    }
    return btoa(s);
  });
  return b64 === null ? null : Buffer.from(b64, 'base64');
}

// Number of places where two equally long buffers differ.
function differences(a, b) {
  let n = Math.abs(a.length - b.length);
  for (let i = 0; i < Math.min(a.length, b.length); i++) {
    if (a[i] !== b[i]) n++;
  }
  return n;
}

// The middle of values (the upper one of the two for an even count).
function median(values) {
  const sorted = [...values].sort((x, y) => x - y);
  return sorted[Math.floor(sorted.length / 2)];
}

// Takes --runs N out of a measuring command's arguments args: N, or 3 without.
function takeRuns(args) {
  let runs = 3;
  const runsAt = args.indexOf('--runs');
  if (runsAt >= 0) {
    runs = Number(args[runsAt + 1]);
    args.splice(runsAt, 2);
    if (!Number.isInteger(runs) || runs < 1) throw new Error('--runs takes a whole number of runs, 1 or more');
  }
  return runs;
}

module.exports = { median, takeRuns, ROOT, SITE, CAPTURE, CHROMIUM, CHROMIUM_ARGS, serve, builtNames, openAt, captureFrame, captureWav, decodePng,
                   screenBuffer, canvasRgb, differences };
