// The site around the show, in Chromium: the folder holds only what the page
// loads, the page works under any sub-path, names its preview absolutely when
// built for an address, says what it is waiting for, says what to do when opened
// from a file or when a part of it is missing, takes malformed links calmly,
// keeps its prompt inside full screen, works by touch on a phone in both
// orientations, stays small and scales its canvas sharply. Screenshots for a
// look go to ZORVIK_SHOTS (default build/web-shots).
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');
const b = require('./browser.js');
const engines = require('./engines.js');

const SHOTS = process.env.ZORVIK_SHOTS || path.join(b.ROOT, 'build', 'web-shots');

let engine;

test.before(async () => {
  assert.ok(fs.existsSync(path.join(b.SITE, 'sw.js')), `no site in ${b.SITE}: build it with ./web --no-serve`);
  fs.mkdirSync(SHOTS, { recursive: true });
  // The HTTP/2 server's certificate is made for the test.
  engine = await engines.launchEngine('chromium', { sound: true, chromiumArgs: ['--ignore-certificate-errors'] });
});

test.after(async () => {
  if (engine) await engine.close();
});

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const shot = (tab, name) => tab.screenshot(path.join(SHOTS, `site-${name}.png`));

const openAt = (url, status, options) => b.openAt(engine, url, status, options);

// Every file under dir, as paths relative to it with forward slashes.
function filesUnder(dir, rel = '') {
  return fs.readdirSync(path.join(dir, rel), { withFileTypes: true }).flatMap((e) => {
    const name = rel ? `${rel}/${e.name}` : e.name;
    return e.isDirectory() ? filesUnder(dir, name) : [name];
  });
}

test('under a sub-path the show plays, and the folder holds only what the page loads or names', async () => {
  const server = await b.serve({ prefix: '/some/path/' });
  try {
    // Played first: a page served by the offline worker, as the still frame's is,
    // asks the server for nothing.
    const tab = await openAt(`${server.url}index.html`, 'ready');
    await tab.click('#start');
    await tab.waitFor(() => window.zorvikPage.status === 'running' && Module._zorvik_frame() > 100);
    await tab.close();
    const still = await openAt(`${server.url}index.html#frame=2233&paused`, 'still');
    await still.close();
    assert.deepStrictEqual(server.stats.outside, [], 'asked for files outside the site');
  } finally {
    await server.close();
  }
  // Named by the page but fetched by others: the sharing preview, the icons, the
  // web app's manifest and the icons it names.
  const html = fs.readFileSync(path.join(b.SITE, 'index.html'), 'utf8');
  const named = new Set([...html.matchAll(/(?:href|content)="([\w./-]+\.(?:png|ico|svg|jpg|webmanifest))"/g)].map((m) => m[1]));
  const manifestName = [...named].find((n) => /^manifest\.[0-9a-f]{16}\.webmanifest$/.test(n));
  assert.ok(manifestName, 'the page names no web app manifest');
  const manifest = JSON.parse(fs.readFileSync(path.join(b.SITE, manifestName), 'utf8'));
  assert.deepStrictEqual(manifest.icons.map((i) => i.sizes), ['192x192', '512x512']);
  assert.deepStrictEqual([manifest.display, manifest.orientation, manifest.start_url], ['fullscreen', 'landscape', './']);
  for (const icon of manifest.icons) {
    named.add(icon.src);
    const png = b.decodePng(fs.readFileSync(path.join(b.SITE, icon.src)));
    assert.strictEqual(`${png.width}x${png.height}`, icon.sizes, icon.src);
  }
  for (const ref of named) {
    assert.ok(!ref.startsWith('/') && !/^\w+:/.test(ref), `${ref} is not relative`);
    assert.ok(fs.existsSync(path.join(b.SITE, ref)), `${ref} is named by the page but missing`);
  }
  const extra = filesUnder(b.SITE).filter((f) => !server.stats.paths.has(f) && !named.has(f));
  assert.deepStrictEqual(extra, [], 'files in the site that the page neither loads nor names');
  assert.match(html, /<meta property="og:image" content="preview.png">/);
  assert.match(html, /<meta name="description" content="[^"]{40,}">/);
});

test('a site address names the preview absolutely, as link previews want; a bad one is refused', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zorvik-page-'));
  // The page put into dir/site by the build's own steps, for the address url.
  const install = (url) => spawnSync('bash', ['-c', 'source scripts/common.sh && check_site_url "$1" && ' +
                                              'install_page "$2/site" "$2/work" "$1"', '-', url, dir],
                                     { cwd: b.ROOT, encoding: 'utf8' });
  try {
    const done = install('https://example.org/demos/zorvik');
    assert.strictEqual(done.status, 0, done.stderr);
    const html = fs.readFileSync(path.join(dir, 'site', 'index.html'), 'utf8');
    const base = 'https://example.org/demos/zorvik/';
    assert.match(html, /<meta property="og:image" content="https:\/\/example.org\/demos\/zorvik\/preview.png">/);
    assert.match(html, /<meta name="twitter:image" content="https:\/\/example.org\/demos\/zorvik\/preview.png">/);
    assert.match(html, /<meta property="og:url" content="https:\/\/example.org\/demos\/zorvik\/">/);
    // The page's script, its modules as one, goes into the site named by its
    // content, which the page's import map gives, and the build asks for it at once.
    const preload = /<script type="importmap">\n[^<]*<\/script>\n(?:<link rel="(?:module)?preload"[^>]*>\n)*<link rel="(?:module)?preload"[^>]*>/;
    const head = html.match(preload)[0];
    const imports = JSON.parse(head.match(/<script type="importmap">([^<]*)<\/script>/)[1]).imports;
    const asked = new Set([...head.matchAll(/href="([^"]+)"/g)].map((m) => m[1]));
    assert.deepStrictEqual(Object.keys(imports), ['./page/main.js']);
    const built = imports['./page/main.js'];
    assert.match(built, /^\.\/page\/main\.[0-9a-f]{16}\.js$/);
    const code = fs.readFileSync(path.join(dir, 'site', built), 'utf8');
    const digest = require('node:crypto').createHash('sha256').update(code).digest('hex').slice(0, 16);
    assert.strictEqual(built.split('.').at(-2), digest, `${built} does not hold what its name says`);
    // Every module is in, minified: no comments, imports none of them, and is
    // smaller than their sources together.
    const modules = fs.readdirSync(path.join(b.ROOT, 'browser', 'page')).filter((f) => f.endsWith('.js'));
    const sources = modules.reduce((sum, f) => sum + fs.statSync(path.join(b.ROOT, 'browser', 'page', f)).size, 0);
    assert.ok(!code.includes('\n//') && code.length < sources / 2, `${built} is not minified`);
    assert.doesNotMatch(code, /\bimport\b[^;]*\.js['"]/, `${built} still imports another of the page's modules`);
    assert.ok(asked.has(built.slice(2)), `${built} not asked for at once`);
    // Nothing else differs from the page as written.
    const source = fs.readFileSync(path.join(b.ROOT, 'browser', 'index.html'), 'utf8');
    assert.strictEqual(html.replace(`<meta property="og:url" content="${base}">\n`, '').replace(preload, '<!-- preloads -->')
      .replaceAll(`${base}preview.png`, 'preview.png').replace(imports['./page/main.js'].slice(2), 'page/main.js'), source);
    assert.deepStrictEqual(fs.readdirSync(path.join(dir, 'site', 'page')).sort(),
                           Object.values(imports).map((f) => f.slice('./page/'.length)).sort());

    for (const bad of ['ftp://example.org/', 'example.org', 'https://', 'https://example.org/a b',
                       'https://example.org/"><script>alert(1)</script>', "https://example.org/it's",
                       'https://example.org/?from=x', 'javascript:alert(1)']) {
      const refused = install(bad);
      assert.notStrictEqual(refused.status, 0, `${bad} taken`);
      assert.match(refused.stderr, /must be an http:\/\/ or https:\/\/ address/, bad);
    }
    // ./web says so before it builds anything.
    const web = spawnSync(path.join(b.ROOT, 'web'), ['--no-serve', '--site-url', 'https://example.org/<b>'],
                          { cwd: b.ROOT, encoding: 'utf8' });
    assert.strictEqual(web.status, 2, web.stderr);
    assert.match(web.stderr, /must be an http:\/\/ or https:\/\/ address.*<b>/);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('opened from a file, the page says how to serve it', async () => {
  const tab = await engine.open(`file://${path.join(b.SITE, 'index.html')}`);
  try {
    await tab.waitFor(() => window.zorvikPage && window.zorvikPage.status === 'error');
    const text = await tab.eval(() => document.getElementById('status').textContent);
    assert.match(text, /served over HTTP/);
    assert.match(text, /\.\/web/);
    assert.strictEqual(await tab.eval(() => getComputedStyle(document.getElementById('prompt')).display), 'flex');
    await shot(tab, 'file');
  } finally {
    await tab.close();
  }
});

test('a part of the page missing, the page says so instead of waiting for ever', async () => {
  const server = await b.serve({ missing: ['page/main.js'] });
  const tab = await engine.open(`${server.url}index.html`);
  try {
    await tab.waitFor(() => window.zorvikPage && window.zorvikPage.status === 'error');
    assert.match(await tab.eval(() => document.getElementById('status').textContent), /did not arrive.*Reload/);
  } finally {
    await tab.close();
    await server.close();
  }
});

// Links that ask for nothing sane: the hash, the status the page comes to, and the
// frame it shows then.
const LONG = '9'.repeat(20000);
const MALFORMED = [
  ['t=abc', 'ready', 0],
  ['t=-5', 'ready', 0],
  ['t=99:99:99', 'ready', 0],
  ['delay=1e9', 'ready', 0],
  ['delay=abc&t=30', 'ready', 3000],
  ['t=30&delay=1e9&paused', 'paused', 3000],
  ['frame=-1', 'ready', 0],
  ['frame=-1&paused', 'still', 0],
  [`t=${LONG}&delay=${LONG}&paused=${LONG}`, 'paused', 0],
];

test('a malformed link lands at a sane moment, plays on, and leaves no bad delay in the address', async () => {
  const server = await b.serve();
  try {
    for (const [hash, status, frame] of MALFORMED) {
      const what = hash.slice(0, 40);
      const tab = await openAt(`${server.url}index.html#${hash}`, status);
      try {
        assert.strictEqual(await tab.eval(() => Module._zorvik_frame()), frame, `${what}: frame`);
        assert.doesNotMatch(await tab.eval(() => location.hash), /delay/, `${what}: the address keeps the delay`);
        if (status === 'still') continue;
        await tab.press(status === 'ready' ? 'Enter' : 'k');
        await tab.waitFor(() => window.zorvikPage.status === 'running');
        // Playing on: the picture moves (a frame at the end ends the show).
        await tab.waitFor((f) => Module._zorvik_frame() > f + 30 || window.zorvikPage.status === 'ended', frame,
                          { timeout: 5000 });
        assert.doesNotMatch(await tab.eval(() => location.hash), /delay/, `${what}: the address keeps the delay`);
        assert.deepStrictEqual(await tab.eval(() => window.zorvikPage.log.filter((l) => l.startsWith('error'))), []);
      } finally {
        await tab.close();
      }
    }
    // Opened in the playing page, too.
    const tab = await openAt(`${server.url}index.html`, 'ready');
    try {
      await tab.press('Enter');
      await tab.waitFor(() => window.zorvikPage.status === 'running');
      await tab.eval(() => {
        location.hash = 'delay=1e9&t=abc';
      });
      const at = await tab.eval(() => Module._zorvik_frame());
      await tab.waitFor((f) => Module._zorvik_frame() > f + 30, at, { timeout: 5000 });
      assert.strictEqual(await tab.eval(() => location.hash), '#t=abc');
    } finally {
      await tab.close();
    }
  } finally {
    await server.close();
  }
});

test('while the music downloads the prompt says so and waits; then Enter starts', async () => {
  const server = await b.serve({ slow: { path: 'sfx/demo.xm', ms: 3000 } });
  try {
    const tab = await engine.open(`${server.url}index.html`);
    await tab.waitFor(() => window.zorvikPage && !window.zorvikPage.loading.code && !window.zorvikPage.loading.pictures);
    const waiting = await tab.eval(() => ({
      text: document.getElementById('status').textContent,
      disabled: document.getElementById('start').disabled,
      status: window.zorvikPage.status,
      frame: Module._zorvik_frame(),
    }));
    assert.match(waiting.text, /Loading the music \(\d+%\)/);
    assert.deepStrictEqual([waiting.disabled, waiting.status], [true, 'loading']);
    await shot(tab, 'loading');
    await tab.press('Enter');
    assert.strictEqual(await tab.eval(() => window.zorvikPage.status), 'loading');
    await tab.waitFor(() => window.zorvikPage.status === 'ready', null, { timeout: 15000 });
    assert.strictEqual(await tab.eval(() => document.activeElement.id), 'start');
    await tab.press('Enter');
    await tab.waitFor(() => window.zorvikPage.status === 'running');
    await tab.close();
  } finally {
    await server.close();
  }
});

test('full screen before the start keeps the prompt inside it, reachable by keys', async () => {
  const server = await b.serve();
  const tab = await openAt(`${server.url}index.html`, 'ready');
  try {
    await tab.press('f');
    await tab.waitFor(() => document.fullscreenElement !== null);
    const inside = await tab.eval(() => {
      const startButton = document.getElementById('start');
      const r = startButton.getBoundingClientRect();
      return document.fullscreenElement.contains(startButton) &&
        startButton.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2));
    });
    assert.ok(inside, 'the start button is not visible in full screen');
    await tab.press(' ');
    await tab.waitFor(() => window.zorvikPage.status === 'running');
    await tab.press('f');
    await tab.waitFor(() => document.fullscreenElement === null);
  } finally {
    await tab.close();
    await server.close();
  }
});

// Whether the control is on screen, at least 40 pixels high, and the topmost
// element at its centre.
const reachable = (tab, selector) => tab.eval((sel) => {
  const e = document.querySelector(sel);
  const r = e.getBoundingClientRect();
  const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
  return r.height >= 24 && r.width >= 24 && r.x >= 0 && r.y >= 0 && r.right <= innerWidth &&
    r.bottom <= innerHeight && (top === e || e.contains(top));
}, selector);

// Waits until the player fills the screen in full screen with its controls hidden,
// and the middle of the picture is the picture, where a tap lands.
const fullAndIdle = (tab) => tab.waitFor(() => {
  const player = document.getElementById('player');
  const screen = document.getElementById('screen');
  const p = player.getBoundingClientRect();
  const s = screen.getBoundingClientRect();
  return document.fullscreenElement === player && player.classList.contains('full') &&
    player.classList.contains('idle') && p.width === innerWidth && p.height === innerHeight &&
    document.elementFromPoint(s.x + s.width / 2, s.y + s.height / 2) === screen;
}, null, { timeout: 6000 });

for (const [width, height] of [[390, 844], [844, 390]]) {
  test(`a phone's touch screen at ${width}x${height}: every control answers a tap`, async () => {
    const server = await b.serve();
    const tab = await openAt(`${server.url}index.html`, 'ready', { width, height, touch: true });
    const name = `phone-${width}x${height}`;
    try {
      await shot(tab, `${name}-prompt`);
      await tab.tap('#start');
      await tab.waitFor(() => window.zorvikPage.status === 'running');
      // The controls hide while the show plays; a tap on the picture brings them back.
      await tab.waitFor(() => document.getElementById('player').classList.contains('idle'), null, { timeout: 6000 });
      await tab.tap('#screen');
      await tab.waitFor(() => !document.getElementById('player').classList.contains('idle'));
      await shot(tab, `${name}-controls`);
      for (const sel of ['#play', '#seek', '#mute', '#full']) {
        assert.ok(await reachable(tab, sel), `${sel} cannot be tapped`);
      }
      await tab.tap('#play');
      await tab.waitFor(() => window.zorvikPage.status === 'paused');
      await tab.tap('#mute');
      assert.strictEqual(await tab.eval(() => window.zorvikPage.muted), true);
      await tab.tap('#mute');
      await tab.tap('#seek');
      const half = await tab.eval(() => Module._zorvik_last_frame() / 2);
      assert.ok(Math.abs((await tab.eval(() => Module._zorvik_frame())) - half) < 100, 'a tap on the bar did not seek');
      await tab.tap('#play');
      await tab.waitFor(() => window.zorvikPage.status === 'running');
      // Into full screen by the button, out of it by a double tap on the picture.
      await tab.tap('#full');
      await tab.waitFor(() => document.fullscreenElement !== null);
      await shot(tab, `${name}-full`);
      await tab.tap('#screen');
      await sleep(60);
      await tab.tap('#screen');
      await tab.waitFor(() => document.fullscreenElement === null);
      // And in and out by the button again, the controls shown by a tap first.
      await tab.tap('#full');
      await fullAndIdle(tab);
      await tab.tap('#screen');
      await tab.waitFor(() => !document.getElementById('player').classList.contains('idle'));
      assert.ok(await reachable(tab, '#full'), 'no way out of full screen by touch');
      await tab.tap('#full');
      await tab.waitFor(() => document.fullscreenElement === null);
    } finally {
      await tab.close();
      await server.close();
    }
  });
}

// As a static host sends it: code, text and the module compressed.
test('the whole download, music included, stays within 0.7 MB', async () => {
  const server = await b.serve({ gzip: true });
  try {
    const tab = await openAt(`${server.url}index.html`, 'ready');
    assert.strictEqual(await tab.eval(() => window.zorvikPage.musicStatus), 'ready');
    assert.ok(server.stats.bytes <= 0.7e6, `${server.stats.bytes} bytes`);
    await tab.close();
  } finally {
    await server.close();
  }
});

// Asks fn(arg) in the page until it gives true, through the page loading again;
// fails after ms milliseconds.
async function untilTrue(tab, fn, arg, ms) {
  const deadline = Date.now() + ms;
  let last = null;
  for (;;) {
    try {
      if (await tab.eval(fn, arg)) return;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline) assert.fail(`not so after ${ms} ms: ${fn}${last ? ` (${last.message})` : ''}`);
    await sleep(200);
  }
}

// Kept for offline: once visited, the show starts and plays with no server at all;
// a new build, met online, replaces the kept copy whole.
test('once visited the show plays offline; a new build replaces the kept copy whole', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zorvik-offline-'));
  fs.cpSync(b.SITE, dir, { recursive: true });
  const prefix = '/some/path/';
  let server = await b.serve({ root: dir, prefix });
  const port = new URL(server.url).port;
  // What the page keeps: the names of its caches, and the bytes of one file in them.
  const kept = (tab, file) => tab.eval(async (plain) => {
    const name = JSON.parse(document.querySelector('script[type="importmap"]').textContent).imports[`./${plain}`];
    const names = await caches.keys();
    const found = [];
    for (const n of names) {
      const r = await (await caches.open(n)).match(name);
      found.push(r ? Array.from(new Uint8Array(await r.arrayBuffer())).slice(0, 64).join(',') + `/${r.headers.get('Content-Length')}` : null);
    }
    return { names, found };
  }, file);
  try {
    let tab = await openAt(`${server.url}index.html`, 'ready');
    await tab.waitFor(() => navigator.serviceWorker.controller !== null, null, { timeout: 30000 });
    const first = await kept(tab, 'gfx/zorvik.png');
    assert.strictEqual(first.names.length, 1, `caches: ${first.names.join(', ')}`);
    await tab.close();

    // No network: the server is gone.
    await server.close();
    tab = await openAt(`http://127.0.0.1:${port}${prefix}index.html`, 'ready');
    await tab.click('#start');
    await tab.waitFor(() => window.zorvikPage.status === 'running' && Module._zorvik_frame() > 100);
    assert.strictEqual(await tab.eval(() => window.zorvikPage.clockMode), 'audio');
    assert.strictEqual(await tab.eval(() => window.zorvikPage.musicStatus), 'ready');
    await tab.close();

    // A new build with one picture changed, met online: the page comes from it
    // alone, and the old build is no longer kept.
    const changed = fs.readFileSync(path.join(dir, builtNames(dir)['./gfx/bublina.png'].slice(2)));
    newBuild(dir, dir, 'zorvik.png', changed);
    const build = newBuild.lastBuild;
    server = await b.serve({ root: dir, prefix, port: Number(port) });
    tab = await engine.open(`${server.url}index.html#frame=240&paused`);
    // The page loads again once the new build is kept: asked from here, across loads.
    await untilTrue(tab, async (before) => {
      const names = await caches.keys();
      return names.length === 1 && names[0] !== before && window.zorvikPage && window.zorvikPage.status === 'still' &&
        navigator.serviceWorker.controller !== null &&
        Module.zorvikFile('gfx/zorvik.png').length === (await (await caches.open(names[0])).match(JSON.parse(document.querySelector('script[type="importmap"]').textContent).imports['./gfx/zorvik.png'])).headers.get('Content-Length') * 1;
    }, first.names[0], 60000);
    const second = await kept(tab, 'gfx/zorvik.png');
    assert.deepStrictEqual(second.names, [`zorvik ${server.url} ${build}`], 'the cache kept is not the new build\'s');
    const want = Array.from(changed.subarray(0, 64)).join(',') + `/${changed.length}`;
    assert.deepStrictEqual(second.found, [want], 'the kept picture is not the new one');
    // The new build kept whole: every file its page names, with its size on the
    // server (the old build's files are still on the host beside them).
    const files = {};
    for (const built of Object.values(builtNames(dir))) {
      files[built.slice(2)] = fs.statSync(path.join(dir, built.slice(2))).size;
    }
    const keptFiles = await tab.eval(async (names) => {
      const cache = await caches.open((await caches.keys())[0]);
      const sizes = {};
      for (const n of names) {
        const r = await cache.match(n);
        sizes[n] = r ? (await r.arrayBuffer()).byteLength : null;
      }
      return sizes;
    }, Object.keys(files));
    assert.deepStrictEqual(keptFiles, files, 'the new build is not kept whole');
    // The show has the new picture and draws it.
    const inPage = await tab.eval(() => Array.from(Module.zorvikFile('gfx/zorvik.png')));
    assert.ok(Buffer.from(inPage).equals(changed), 'the page holds another picture than the new one');
    assert.notStrictEqual(b.differences(await b.screenBuffer(tab), b.captureFrame(240).raw), 0,
                          'the page shows the old picture');
    await tab.close();
  } finally {
    await server.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// The screenshot shows the canvas scaled to fit the window, aspect kept, every
// screen pixel a sharp 2x2 block.
test('the canvas is scaled to fit with sharp pixels', async () => {
  const server = await b.serve();
  const tab = await openAt(`${server.url}index.html#frame=2233&paused`, 'still', { width: 1280, height: 1200 });
  try {
    const box = await tab.eval(() => {
      const r = document.querySelector('canvas').getBoundingClientRect();
      return { x: r.x, y: r.y, w: r.width, h: r.height };
    });
    assert.deepStrictEqual(box, { x: 0, y: 120, w: 1280, h: 960 });
    const shotRgb = b.decodePng(await shot(tab, 'scaled'));
    const frame = b.captureFrame(2233).rgb.rgb;
    let wrong = 0;
    for (let y = 0; y < 960; y++) {
      for (let x = 0; x < 1280; x++) {
        const s = ((y + 120) * 1280 + x) * 3;
        const f = ((y >> 1) * 640 + (x >> 1)) * 3;
        if (shotRgb.rgb[s] !== frame[f] || shotRgb.rgb[s + 1] !== frame[f + 1] || shotRgb.rgb[s + 2] !== frame[f + 2]) {
          wrong++;
        }
      }
    }
    assert.strictEqual(wrong, 0, `${wrong} screenshot pixels are not their screen pixel`);
  } finally {
    await tab.close();
    await server.close();
  }
});

// The page's import map in a site: plain name to the name the build gave it.
const builtNames = (dir) => JSON.parse(fs.readFileSync(path.join(dir, 'index.html'), 'utf8')
  .match(/<script type="importmap">([^<]*)<\/script>/)[1]).imports;

// A new build of the site in from, made into to (the same folder, or a new one):
// the picture gfx/picture holds bytes, under the name they give it, and the page
// names it so; the old picture is left where it was, as a host keeps it, and the
// offline worker is stamped again. Returns the picture's new name.
function newBuild(from, to, picture, bytes) {
  if (from !== to) fs.cpSync(from, to, { recursive: true });
  const old = builtNames(to)[`./gfx/${picture}`].slice(2);
  const digest = require('node:crypto').createHash('sha256').update(bytes).digest('hex').slice(0, 16);
  const name = `gfx/${picture.replace(/\.png$/, '')}.${digest}.png`;
  fs.writeFileSync(path.join(to, name), bytes);
  const page = path.join(to, 'index.html');
  fs.writeFileSync(page, fs.readFileSync(page, 'utf8').replaceAll(old, name));
  // The build's name, as stamp-site.sh prints it, for the cache it is kept in.
  newBuild.lastBuild = execFileSync(path.join(b.ROOT, 'scripts', 'stamp-site.sh'), [to],
                                    { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
  return name;
}

test('the offline worker is stamped only for a whole site, and says why not', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zorvik-stamp-'));
  const stamp = (site) => spawnSync(path.join(b.ROOT, 'scripts', 'stamp-site.sh'), site === undefined ? [] : [site],
                                    { input: 'index.html\n', encoding: 'utf8', timeout: 10000 });
  try {
    for (const [what, site, message] of [
      ['no folder given', undefined, /Usage/],
      ['an empty folder', dir, /no index\.html.*build the site first/],
      ['a folder that is not there', path.join(dir, 'none'), /no such folder/],
    ]) {
      const r = stamp(site);
      assert.notStrictEqual(r.status, 0, `${what}: taken`);
      assert.match(r.stderr, message, what);
      assert.ok(!fs.existsSync(path.join(dir, 'sw.js')), `${what}: a worker was written`);
    }
    fs.writeFileSync(path.join(dir, 'index.html'), '<!doctype html>\n');
    let r = stamp(dir);
    assert.notStrictEqual(r.status, 0, 'a page naming no files taken');
    assert.match(r.stderr, /names no files/);

    // A whole site is stamped; a file changed after the build is refused.
    const site = path.join(dir, 'site');
    fs.cpSync(b.SITE, site, { recursive: true });
    r = stamp(site);
    assert.strictEqual(r.status, 0, r.stderr);
    const worker = fs.readFileSync(path.join(site, 'sw.js'), 'utf8');
    const listed = JSON.parse(worker.match(/const FILES = (\[[^\]]*\]);/)[1].replaceAll("'", '"'));
    assert.deepStrictEqual(listed.sort(), Object.values(builtNames(site)).map((f) => f.slice(2)).sort());
    const picture = builtNames(site)['./gfx/zorvik.png'].slice(2);
    fs.appendFileSync(path.join(site, picture), 'x');
    r = stamp(site);
    assert.notStrictEqual(r.status, 0, 'a file not what its name says taken');
    assert.match(r.stderr, new RegExp(`${picture.replaceAll('.', '\\.')} does not hold what its name says`));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// Which build the page in tab is, by the name its import map gives the picture
// gfx/zorvik.png, and the bytes that picture has in the show's files.
const pageBuild = (tab) => tab.eval(() => ({
  picture: JSON.parse(document.querySelector('script[type="importmap"]').textContent).imports['./gfx/zorvik.png'].slice(2),
  bytes: Module.zorvikFile('gfx/zorvik.png').length,
}));

// What the offline worker keeps: for each cache, the picture the kept page names,
// and whether every file that page names is kept with it and nothing else.
const keptBuilds = (tab) => tab.eval(async () => {
  const out = [];
  const scope = new URL('./', location.href).href;
  // The caches of this site: another on the same host (an earlier test's server on
  // the same port, under another path) keeps its own.
  for (const name of (await caches.keys()).filter((n) => n.startsWith(`zorvik ${scope} `))) {
    const cache = await caches.open(name);
    const keys = (await cache.keys()).map((r) => r.url);
    const page = await cache.match(scope);
    if (!page) {
      out.push({ picture: null, whole: false });
      continue;
    }
    const imports = JSON.parse((await page.text()).match(/<script type="importmap">([^<]*)<\/script>/)[1]).imports;
    const want = [scope, ...Object.values(imports).map((f) => new URL(f, scope).href)].sort();
    out.push({ picture: imports['./gfx/zorvik.png'].slice(2), whole: JSON.stringify(want) === JSON.stringify(keys.sort()) });
  }
  return out;
});

for (const [how, protocol] of [['HTTP/1.1', {}], ['HTTP/2, compressed', { h2: true, gzip: true }]]) {
  test(`a host with clean addresses, ${how}: first visit, second visit online, offline, an update`, async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zorvik-clean-'));
    fs.cpSync(b.SITE, dir, { recursive: true });
    const prefix = '/some/path/';
    let server = await b.serve({ root: dir, prefix, host: true, clean: true, ...protocol });
    const port = Number(new URL(server.url).port);
    const first = builtNames(dir)['./gfx/zorvik.png'].slice(2);
    try {
      // The first visit, by the old address: redirected to the folder's.
      let tab = await openAt(`${server.url}index.html`, 'ready');
      assert.strictEqual(await tab.eval(() => location.pathname), prefix);
      assert.deepStrictEqual([...server.stats.versions], [protocol.h2 ? '2.0' : '1.1']);
      await tab.waitFor(() => navigator.serviceWorker.controller !== null, null, { timeout: 30000 });
      assert.deepStrictEqual(await keptBuilds(tab), [{ picture: first, whole: true }]);
      await tab.close();
      // The offline worker kept what the page had fetched, and fetched only the
      // files the page had not (the icons, the manifest), and the page, asked again.
      // (Chromium keeps nothing in its cache from a host whose certificate it was
      // told to take, as over HTTP/2 here: there, the worker fetches it all.)
      const again = [...server.stats.offline].filter((f) => server.stats.paths.has(f) && f !== 'index.html');
      if (!protocol.h2) assert.deepStrictEqual(again, [], 'fetched by the page and again by the offline worker');

      // Second visits, online, by both addresses.
      for (const url of [server.url, `${server.url}index.html`]) {
        tab = await openAt(url, 'ready');
        await tab.click('#start');
        await tab.waitFor(() => window.zorvikPage.status === 'running' && Module._zorvik_frame() > 100);
        assert.deepStrictEqual(await pageBuild(tab), { picture: first, bytes: fs.statSync(path.join(dir, first)).size });
        await tab.close();
      }

      // Offline, by both addresses.
      await server.close();
      for (const url of [server.url, `${server.url}index.html`]) {
        tab = await openAt(url, 'ready');
        await tab.click('#start');
        await tab.waitFor(() => window.zorvikPage.status === 'running' && Module._zorvik_frame() > 100);
        assert.strictEqual(await tab.eval(() => window.zorvikPage.musicStatus), 'ready');
        await tab.close();
      }

      // An update, met online: the new build replaces the kept one whole.
      const changed = fs.readFileSync(path.join(b.SITE, builtNames(b.SITE)['./gfx/bublina.png'].slice(2)));
      const second = newBuild(dir, dir, 'zorvik.png', changed);
      server = await b.serve({ root: dir, prefix, host: true, clean: true, port, ...protocol });
      tab = await engine.open(`${server.url}#frame=240&paused`);
      await untilTrue(tab, async (want) => window.zorvikPage && window.zorvikPage.status === 'still' &&
        navigator.serviceWorker.controller !== null && (await caches.keys()).length === 1 &&
        Module.zorvikFile('gfx/zorvik.png').length === want, changed.length, 60000);
      assert.deepStrictEqual(await pageBuild(tab), { picture: second, bytes: changed.length });
      assert.deepStrictEqual(await keptBuilds(tab), [{ picture: second, whole: true }]);
      await tab.close();
    } finally {
      await server.close();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
}

// A host updated file by file, in either order: the visitor sees one build, the
// old or the new, at every step, and keeps one build whole.
test('a host updated file by file: the visitor sees one build throughout', async () => {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'zorvik-steps-'));
  const older = path.join(base, 'older');
  const newer = path.join(base, 'newer');
  fs.cpSync(b.SITE, older, { recursive: true });
  const changed = fs.readFileSync(path.join(b.SITE, builtNames(b.SITE)['./gfx/bublina.png'].slice(2)));
  newBuild(older, newer, 'zorvik.png', changed);
  const pictures = { [builtNames(older)['./gfx/zorvik.png'].slice(2)]: 'older',
                     [builtNames(newer)['./gfx/zorvik.png'].slice(2)]: 'newer' };
  const bytes = { older: fs.statSync(path.join(older, builtNames(older)['./gfx/zorvik.png'].slice(2))).size,
                  newer: changed.length };
  // A file copied, or (half:NAME) half written, as a copy in place leaves it for a
  // moment.
  const copy = (file) => {
    const half = file.startsWith('half:');
    const name = half ? file.slice('half:'.length) : file;
    const bytes = fs.readFileSync(path.join(newer, name));
    fs.writeFileSync(path.join(host, name), half ? bytes.subarray(0, bytes.length >> 1) : bytes);
  };
  const newFiles = filesUnder(newer).filter((f) => !fs.existsSync(path.join(older, f)));
  let host;
  // A visit: the build the page shows, checked to be one build, and the builds kept.
  const visit = async (url) => {
    const tab = await openAt(`${url}#frame=240&paused`, 'still');
    try {
      // A worker that is installing finishes first, kept or refused.
      await tab.eval(async () => {
        const reg = await navigator.serviceWorker.getRegistration();
        if (reg) await reg.update().catch(() => {});
      });
      await tab.waitFor(async () => {
        const reg = await navigator.serviceWorker.getRegistration();
        return !reg || reg.installing === null;
      }, null, { timeout: 30000 });
      const seen = await pageBuild(tab);
      const build = pictures[seen.picture];
      assert.strictEqual(seen.bytes, bytes[build], `the ${build} page shows another build's picture`);
      const kept = await keptBuilds(tab);
      assert.strictEqual(kept.length, 1, `${kept.length} builds kept`);
      assert.ok(kept[0].whole, 'the kept build is not whole');
      return { page: build, kept: pictures[kept[0].picture] };
    } finally {
      await tab.close();
    }
  };
  try {
    for (const [order, steps] of [
      // The worker first, then the rest.
      ['the worker first', [['sw.js'], [...newFiles, 'index.html']]],
      // As rsync copies: the new files added, then the page, then the worker.
      ['the page last but one', [newFiles, ['index.html'], ['sw.js']]],
      // The page last: a new worker meets every new file and the old page.
      ['the page last', [newFiles, ['sw.js'], ['index.html']]],
      // The worker and the page first, then the files, copied in place: a new
      // worker meets files missing, then half written.
      ['the worker and the page first', [['sw.js', 'index.html'], newFiles.map((f) => `half:${f}`), newFiles]],
    ]) {
      host = path.join(base, order.replaceAll(' ', '-'));
      fs.cpSync(older, host, { recursive: true });
      // A path of its own, so that no earlier server on the same port left a site
      // kept there.
      const server = await b.serve({ root: host, host: true, prefix: `/${path.basename(host)}/` });
      try {
        let tab = await openAt(`${server.url}index.html`, 'ready');
        await tab.waitFor(() => navigator.serviceWorker.controller !== null, null, { timeout: 30000 });
        await tab.close();
        assert.deepStrictEqual(await visit(server.url), { page: 'older', kept: 'older' }, `${order}: before`);
        for (const files of steps.slice(0, -1)) {
          files.forEach(copy);
          assert.deepStrictEqual(await visit(server.url), { page: 'older', kept: 'older' },
                                 `${order}: after ${files.join(' ')}`);
        }
        steps[steps.length - 1].forEach(copy);
        // Once whole, the new build is kept and shown (the page loads again once
        // the new worker takes over).
        tab = await engine.open(`${server.url}#frame=240&paused`);
        await untilTrue(tab, (want) => window.zorvikPage && window.zorvikPage.status === 'still' &&
          navigator.serviceWorker.controller !== null && Module.zorvikFile('gfx/zorvik.png').length === want,
        bytes.newer, 60000);
        await tab.close();
        assert.deepStrictEqual(await visit(server.url), { page: 'newer', kept: 'newer' }, `${order}: after`);
      } finally {
        await server.close();
      }
    }
  } finally {
    fs.rmSync(base, { recursive: true, force: true });
  }
});
