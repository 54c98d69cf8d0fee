// The three browser engines the browser tests drive, behind one small interface:
// Chromium and Firefox through puppeteer-core (DevTools protocol and WebDriver
// BiDi), WebKitGTK through WebKitWebDriver and its MiniBrowser on a private Xvfb.
// Each engine gets its own temporary folder (profile, sound server, settings),
// removed on close.
//
//   const engine = await launchEngine('firefox', { sound: true });
//   const tab = await engine.open(url, { width: 800, height: 600 });
//   await tab.click('#start');
//   await tab.waitFor(() => window.zorvikPage && window.zorvikPage.status === 'playing');
//   const t = await tab.eval((n) => ctx.currentTime * n, 1000);
//   await engine.close();
//
// The programs are Debian's unless ZORVIK_CHROMIUM, ZORVIK_FIREFOX,
// ZORVIK_WEBKIT_DRIVER or ZORVIK_MINIBROWSER name others (say, the firefox-esr of
// another Debian root, which runs on this system's libraries).
//
// engine.group is the process group the browser runs in. An operation the browser
// refuses fails with the browser's last output in its message; a browser that
// exits, or a page whose process dies, fails whatever waits on it at once.
//
// sound: true gives the browser a PulseAudio server of the engine's own with one
// null sink (engine.sound: { address, sink, env, streams(), newestLatency() }); false leaves it no
// sound output at all (engine.sound is null). eval and waitFor take functions that
// run in the page with JSON arguments and give back JSON (undefined comes back as
// null). Input is real input: click, dblclick and moveMouse are pointer events at
// viewport coordinates, press a key as a keyboard sends it, tap a touch (Chromium
// opened with touch: true only). Chromium and Firefox hide a tab that another one
// was opened over (no animation frames): a tab is brought to the front whenever
// it is driven. MiniBrowser's windows all render; they are no narrower than about
// 450 px.
'use strict';

const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const execFile = require('node:util').promisify(require('node:child_process').execFile);
const { CHROMIUM, CHROMIUM_ARGS } = require('./browser');

const ENGINES = ['chromium', 'firefox', 'webkit'];
const FIREFOX = process.env.ZORVIK_FIREFOX || '/usr/bin/firefox-esr';
const WEBKIT_DRIVER = process.env.ZORVIK_WEBKIT_DRIVER || '/usr/bin/WebKitWebDriver';
const MINIBROWSER = process.env.ZORVIK_MINIBROWSER || '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const SINK = 'zorvik';
const KEEP_AWAKE = 'zorvik-keep-awake';
// How long puppeteer waits for any one answer: a browser that stopped answering
// fails a test well within its CTest limit.
const PROTOCOL_TIMEOUT = 90000;

// Firefox settings on top of puppeteer's test profile: no traffic of its own to
// anywhere (studies, telemetry, captive portal and connectivity probes, remote
// settings, add-on and plugin downloads), and autoplay left at its default so that
// a page's audio starts only from a real gesture.
const FIREFOX_PREFS = {
  'app.shield.optoutstudies.enabled': false,
  'app.update.auto': false,
  'app.update.enabled': false,
  'browser.discovery.enabled': false,
  'browser.newtabpage.activity-stream.feeds.telemetry': false,
  'browser.newtabpage.activity-stream.telemetry': false,
  'browser.ping-centre.telemetry': false,
  'browser.region.network.url': '',
  'browser.region.update.enabled': false,
  'browser.safebrowsing.provider.google4.updateURL': '',
  'browser.safebrowsing.provider.mozilla.updateURL': '',
  'browser.topsites.contile.enabled': false,
  'datareporting.usage.uploadEnabled': false,
  'extensions.blocklist.enabled': false,
  'extensions.getAddons.showPane': false,
  'media.gmp-gmpopenh264.enabled': false,
  'media.gmp-gmpopenh264.autoupdate': false,
  'media.gmp-widevinecdm.enabled': false,
  'network.captive-portal-service.enabled': false,
  'network.connectivity-service.enabled': false,
  'network.dns.disablePrefetch': true,
  'network.prefetch-next': false,
  'toolkit.telemetry.archive.enabled': false,
  'toolkit.telemetry.enabled': false,
  'toolkit.telemetry.server': '',
  'toolkit.telemetry.unified': false,
};

// W3C WebDriver key values for the named keys the tests press; single characters
// stand for themselves.
const WEBDRIVER_KEYS = {
  Backspace: '\uE003', Tab: '\uE004', Enter: '\uE007', Shift: '\uE008', Control: '\uE009', Alt: '\uE00A',
  Escape: '\uE00C', PageUp: '\uE00E', PageDown: '\uE00F', End: '\uE010', Home: '\uE011',
  ArrowLeft: '\uE012', ArrowUp: '\uE013', ArrowRight: '\uE014', ArrowDown: '\uE015', Delete: '\uE017',
};

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Processes started here must not outlive this Node process, whatever happens to
// the test. Each child leads a process group of its own; the groups still running
// are killed on exit, and a watchdog shell kills them too when Node goes without
// an exit (a signal, a test runner's time limit): it keeps the list of live groups
// on its standard input and acts when that closes.
const children = new Map();
process.on('exit', () => {
  for (const pgid of children.keys()) {
    try {
      process.kill(-pgid, 'SIGKILL');
    } catch {
      // Already gone.
    }
  }
});

const WATCHDOG = `groups=' '
while read -r line; do
  case $line in
    +*) groups="$groups\${line#+} " ;;
    -*) groups=$(printf '%s' "$groups" | sed "s/ \${line#-} / /") ;;
  esac
done
for g in $groups; do kill -s KILL -- "-$g" 2>/dev/null; done`;
let watchdog = null;

function watch(pgid, alive) {
  if (!watchdog) {
    watchdog = spawn('sh', ['-c', WATCHDOG], { detached: true, stdio: ['pipe', 'ignore', 'ignore'] });
    watchdog.on('error', () => {});
    watchdog.unref();
    watchdog.stdin.unref();
  }
  watchdog.stdin.write(`${alive ? '+' : '-'}${pgid}\n`);
}

// Starts a child as the leader of a new process group, all of which is ours to
// end (the WebDriver's browser and its helper processes live in the driver's).
function start(file, args, { env, log, fd3 = false } = {}) {
  const out = log ? fs.openSync(log, 'a') : 'ignore';
  const child = spawn(file, args, { env, detached: true,
                                    stdio: ['ignore', out, out].concat(fd3 ? ['pipe'] : []) });
  if (log) {
    fs.closeSync(out);
  }
  const pgid = child.pid;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const spawned = new Promise((resolve, reject) => {
    child.once('spawn', resolve);
    child.once('error', (e) => reject(new Error(`cannot start ${file}: ${e.message}`)));
  });
  const signal = (sig) => {
    try {
      process.kill(-pgid, sig);
    } catch {
      // Already gone.
    }
  };
  if (pgid !== undefined) {
    children.set(pgid, true);
    watch(pgid, true);
  }
  // Ends the group: politely, then for sure, and waits for the leader to go.
  const stop = async () => {
    if (pgid === undefined || !children.has(pgid)) {
      return;
    }
    if (child.exitCode === null && child.signalCode === null) {
      signal('SIGTERM');
      if (!await Promise.race([exited.then(() => true), sleep(3000).then(() => false)])) {
        signal('SIGKILL');
        await exited;
      }
    }
    // Whatever the leader left behind in its group goes with it.
    signal('SIGKILL');
    children.delete(pgid);
    watch(pgid, false);
  };
  return { child, spawned, exited, stop };
}

function readLog(file) {
  try {
    return fs.readFileSync(file, 'utf8').trim().split('\n').slice(-20).join('\n');
  } catch {
    return '';
  }
}

// Keeps the last lines a process writes on the given streams, and hands each to
// onLine; the function returned gives them.
function outputTail(streams, onLine = () => {}, keep = 20) {
  const lines = [];
  const add = (line) => {
    if (line.trim()) {
      lines.push(line.length > 400 ? line.slice(0, 400) + '…' : line);
      if (lines.length > keep) {
        lines.shift();
      }
      onLine(line);
    }
  };
  for (const stream of streams) {
    let partial = '';
    stream.on('data', (chunk) => {
      const parts = (partial + chunk).split('\n');
      partial = parts.pop();
      parts.forEach(add);
    });
    stream.on('end', () => add(partial));
  }
  return () => lines.join('\n');
}

// A promise that fails once reject() is called and counts as handled meanwhile.
function failure() {
  let reject;
  const promise = new Promise((resolve, no) => {
    reject = no;
  });
  promise.catch(() => {});
  return { promise, reject };
}

// A TCP port that was free a moment ago.
function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// The sound the browser gets. With sound, a PulseAudio server of its own with one
// null sink; without, a server address that leads nowhere. Either way ALSA has no
// device at all (an empty configuration) and no client starts a server of its own.
//
// An idle null sink renders ahead in blocks of 2 s, and a stream that starts then
// may wait that long for its first turn (Firefox's resume() took up to 1.96 s).
// A sound card answers at once: so a silent stream with a short latency keeps the
// sink awake, and the server counts as ready once the sink's latency is short.
async function soundSetup(dir, sound) {
  const alsaConf = path.join(dir, 'alsa.conf');
  fs.writeFileSync(alsaConf, '');
  const clientConf = path.join(dir, 'pulse-client.conf');
  fs.writeFileSync(clientConf, 'autospawn = no\n');
  const runtime = path.join(dir, 'run');
  fs.mkdirSync(runtime, { mode: 0o700 });
  const socket = path.join(runtime, 'pulse', 'native');
  const env = { ALSA_CONFIG_PATH: alsaConf, PULSE_CLIENTCONFIG: clientConf, PULSE_SERVER: `unix:${socket}`,
                XDG_RUNTIME_DIR: runtime };
  if (!sound) {
    return { env, server: null, settle: async () => {}, stop: async () => {} };
  }
  const clientEnv = { ...process.env, ...env };
  const serverEnv = { ...clientEnv, HOME: runtime };
  delete serverEnv.PULSE_SERVER;
  const log = path.join(dir, 'pulseaudio.log');
  const pulse = start('pulseaudio', ['-n', '--daemonize=no', '--exit-idle-time=-1', '--disallow-exit',
                                     '--log-target=stderr', '-L', 'module-native-protocol-unix',
                                     '-L', `module-null-sink sink_name=${SINK}`],
                      { env: serverEnv, log });
  let keepAwake = null;
  const stop = async () => {
    if (keepAwake) {
      await keepAwake.stop();
    }
    await pulse.stop();
  };
  const pactl = async (...args) => {
    const { stdout } = await execFile('pactl', args, { env: clientEnv, timeout: 5000 });
    return stdout;
  };
  try {
    await pulse.spawned;
    // Ready when a client gets an answer on the socket.
    const deadline = Date.now() + 20000;
    for (;;) {
      if (pulse.child.exitCode !== null) {
        throw new Error(`pulseaudio stopped at start: ${readLog(log)}`);
      }
      if (fs.existsSync(socket) && await pactl('info').then(() => true, () => false)) {
        break;
      }
      if (Date.now() > deadline) {
        throw new Error(`pulseaudio did not answer within 20 s: ${readLog(log)}`);
      }
      await sleep(20);
    }
    keepAwake = start('pacat', [`--client-name=${KEEP_AWAKE}`, '--raw', '--format=s16le', '--rate=44100',
                                '--channels=2', '--latency-msec=20', '/dev/zero'],
                      { env: clientEnv, log: path.join(dir, 'pacat.log') });
    await keepAwake.spawned;
  } catch (e) {
    await stop();
    throw e;
  }
  const inputs = async () => JSON.parse(await pactl('-f', 'json', 'list', 'sink-inputs'));
  const settle = async () => {
    const deadline = Date.now() + 5000;
    for (;;) {
      const awake = (await inputs()).find((i) => i.properties['application.name'] === KEEP_AWAKE);
      if (awake && awake.sink_latency_usec < 100000) {
        return;
      }
      if (Date.now() > deadline || keepAwake.child.exitCode !== null) {
        throw new Error(`the null sink did not wake up: ${JSON.stringify(awake)} ${readLog(path.join(dir, 'pacat.log'))}`);
      }
      await sleep(50);
    }
  };
  // The streams the browser plays: [{ index, application, corked, latency }].
  const streams = async () => (await inputs())
    .filter((i) => i.properties['application.name'] !== KEEP_AWAKE)
    .map((i) => ({ index: i.index, application: i.properties['application.name'] || '', corked: i.corked,
                   latency: (i.buffer_latency_usec + i.sink_latency_usec) / 1e6 }));
  // The latency of the newest stream playing, in seconds (the page's: one of a tab
  // closed before may still be going); null when none plays.
  const newestLatency = async () => {
    const playing = (await streams()).filter((s) => !s.corked);
    return playing.length ? playing.reduce((a, b) => (b.index > a.index ? b : a)).latency : null;
  };
  return { env, server: { address: env.PULSE_SERVER, sink: SINK, env: { ...env }, streams, newestLatency }, settle, stop };
}

// Source of a page-side wrapper that runs the function given as source text with
// args, awaits it and hands back ['ok', JSON text] or ['error', message]
// (undefined turns into null, as in JSON).
function pageCall(source, args) {
  return `(async () => {
    try {
      const value = await (${source}).apply(null, ${JSON.stringify(args)});
      return ['ok', JSON.stringify(value === undefined ? null : value)];
    } catch (e) {
      return ['error', String(e && e.stack ? e.message + '\\n' + e.stack : e)];
    }
  })()`;
}

function pageResult(reply, fn) {
  if (!Array.isArray(reply) || reply.length !== 2) {
    throw new Error(`the page gave no answer to ${describe(fn)}`);
  }
  if (reply[0] === 'error') {
    throw new Error(`in the page: ${reply[1]}`);
  }
  return reply[1] === undefined ? null : JSON.parse(reply[1]);
}

function describe(fn) {
  const src = fn.toString().replace(/\s+/g, ' ');
  return src.length > 200 ? src.slice(0, 200) + '…' : src;
}

// Polls fn(arg) in the page every interval ms until it gives something truthy;
// ['timeout', null] when time runs out first.
async function pollInPage(fn, arg, timeout, interval) {
  const deadline = performance.now() + timeout;
  for (;;) {
    const value = await fn(arg);
    if (value) {
      return ['done', value];
    }
    if (performance.now() >= deadline) {
      return ['timeout', null];
    }
    await new Promise((resolve) => setTimeout(resolve, interval));
  }
}

// The viewport centre of the element matching selector, scrolled into view.
function centreOf(selector) {
  const el = document.querySelector(selector);
  if (!el) {
    throw new Error(`no element matches ${selector}`);
  }
  el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  const r = el.getBoundingClientRect();
  if (r.width <= 0 || r.height <= 0) {
    throw new Error(`${selector} is not displayed`);
  }
  return { x: Math.floor(r.left + r.width / 2), y: Math.floor(r.top + r.height / 2) };
}

// What every tab does the same way whatever drives it, on top of an engine's
// run(source), pointer(x, y, count), key(key) and touch(x, y).
class Tab {
  constructor(engine) {
    this.engine = engine;
    // The Error every operation on this tab fails with once its page has crashed.
    this.broken = null;
    this.breaking = failure();
  }

  breakWith(how) {
    if (!this.broken) {
      this.broken = new Error(`${this.engine.name}: the page ${how}; ${this.engine.lastWords()}`);
      this.breaking.reject(this.broken);
    }
  }

  async eval(fn, ...args) {
    if (typeof fn !== 'function') {
      throw new TypeError('eval takes a function');
    }
    return pageResult(await this.run(pageCall(fn.toString(), args)), fn);
  }

  async waitFor(fn, arg, { timeout = 20000, interval = 50 } = {}) {
    if (typeof fn !== 'function') {
      throw new TypeError('waitFor takes a function');
    }
    const poll = `(arg, timeout, interval) => (${pollInPage.toString()})((${fn.toString()}), arg, timeout, interval)`;
    let reply;
    try {
      reply = pageResult(await this.run(pageCall(poll, [arg === undefined ? null : arg, timeout, interval])), fn);
    } catch (e) {
      throw new Error(`waitFor ${describe(fn)}: ${e.message}`);
    }
    if (reply[0] !== 'done') {
      throw new Error(`waitFor timed out after ${timeout} ms: ${describe(fn)}`);
    }
    return reply[1];
  }

  async click(selector) {
    const { x, y } = await this.eval(centreOf, selector);
    await this.pointer(x, y, 1);
  }

  async dblclick(selector) {
    const { x, y } = await this.eval(centreOf, selector);
    await this.pointer(x, y, 2);
  }

  async tap(selector) {
    const { x, y } = await this.eval(centreOf, selector);
    await this.touch(x, y);
  }
}

// A page under puppeteer (Chromium or Firefox).
class PuppeteerTab extends Tab {
  constructor(engine, page, touch) {
    super(engine);
    this.page = page;
    this.touchEnabled = touch;
    // Chromium's word that the page's renderer died.
    page.on('error', (e) => this.breakWith(`crashed (${e.message})`));
  }

  drive(op) {
    return this.engine.drive(async () => {
      await this.front();
      return op();
    }, this);
  }

  // Only the tab in front renders (the others are hidden: no animation frames,
  // throttled timers), so the tab being driven is brought there first.
  async front() {
    if (this.engine.front !== this) {
      await this.page.bringToFront();
      this.engine.front = this;
    }
  }

  run(source) {
    return this.drive(() => this.page.evaluate(source));
  }

  pointer(x, y, count) {
    return this.drive(() => this.page.mouse.click(x, y, { count }));
  }

  async touch(x, y) {
    if (this.engine.name !== 'chromium') {
      throw new Error(`${this.engine.name}: touch is emulated in Chromium only`);
    }
    if (!this.touchEnabled) {
      throw new Error('tap needs a tab opened with { touch: true }');
    }
    return this.drive(() => this.page.touchscreen.tap(x, y));
  }

  press(key) {
    return this.drive(() => this.page.keyboard.press(key));
  }

  moveMouse(x, y) {
    return this.drive(() => this.page.mouse.move(x, y));
  }

  setViewport(width, height) {
    return this.drive(() => this.resize(width, height));
  }

  // Firefox gets the viewport's size alone. puppeteer's setViewport also sets the
  // screen's orientation there, a command that Firefox ESR 140 does not know; a
  // desktop page here has no use for it.
  async resize(width, height) {
    if (this.engine.name !== 'firefox') {
      await this.page.setViewport({ width, height, hasTouch: this.touchEnabled, isMobile: this.touchEnabled });
      return;
    }
    const context = this.page.mainFrame().browsingContext;
    if (!context || typeof context.setViewport !== 'function') {
      throw new Error('firefox: this puppeteer-core gives no browsing context to size the viewport of');
    }
    await context.setViewport({ viewport: { width, height } });
  }

  async screenshot(file) {
    const png = Buffer.from(await this.drive(() => this.page.screenshot({ type: 'png' })));
    if (file) {
      fs.writeFileSync(file, png);
    }
    return png;
  }

  async goto(url) {
    await this.drive(() => this.page.goto(url));
  }

  // A tab whose page crashed, or whose browser has gone, closes without a word.
  async close() {
    if (this.engine.front === this) {
      this.engine.front = null;
    }
    this.engine.tabs.delete(this);
    if (this.page.isClosed()) {
      return;
    }
    if (this.broken || this.engine.gone) {
      await Promise.race([this.page.close().catch(() => {}), sleep(5000)]);
      return;
    }
    await this.engine.drive(() => this.page.close());
  }
}

// A window of MiniBrowser under WebKitWebDriver.
class WebDriverTab extends Tab {
  constructor(engine, handle) {
    super(engine);
    this.handle = handle;
  }

  // Commands go to this tab's window.
  async cmd(method, route, body, limit) {
    await this.engine.select(this.handle);
    return this.engine.request(method, route, body, limit);
  }

  run(source) {
    return this.cmd('POST', '/execute/async', {
      script: `const done = arguments[arguments.length - 1];
               ${source}.then(done, (e) => done(['error', String(e)]));`,
      args: [],
    }, this.engine.scriptLimit + 5000);
  }

  async waitFor(fn, arg, options = {}) {
    await this.engine.allowScript((options.timeout ?? 20000) + 10000);
    return super.waitFor(fn, arg, options);
  }

  actions(actions) {
    return this.cmd('POST', '/actions', { actions });
  }

  pointer(x, y, count) {
    const clicks = [];
    for (let i = 0; i < count; i++) {
      clicks.push({ type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 });
    }
    return this.actions([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
                           actions: [{ type: 'pointerMove', duration: 0, origin: 'viewport', x, y }, ...clicks] }]);
  }

  touch() {
    throw new Error('tap: touch is emulated in Chromium only');
  }

  press(key) {
    const value = WEBDRIVER_KEYS[key] || key;
    if ([...value].length !== 1) {
      throw new Error(`press: no WebDriver key for ${JSON.stringify(key)}`);
    }
    return this.actions([{ type: 'key', id: 'keyboard',
                           actions: [{ type: 'keyDown', value }, { type: 'keyUp', value }] }]);
  }

  moveMouse(x, y) {
    return this.actions([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
                           actions: [{ type: 'pointerMove', duration: 0, origin: 'viewport',
                                       x: Math.round(x), y: Math.round(y) }] }]);
  }

  // Sizes the window so that its viewport is width x height: the window's own
  // parts (MiniBrowser's toolbar) are measured and added.
  async setViewport(width, height) {
    for (let attempt = 0; attempt < 4; attempt++) {
      const inner = await this.viewport();
      if (inner.width === width && inner.height === height) {
        return;
      }
      const rect = await this.cmd('GET', '/window/rect');
      await this.cmd('POST', '/window/rect', { width: rect.width + width - inner.width,
                                               height: rect.height + height - inner.height });
      // The page learns its new size after the window has it: wait for it.
      await this.engine.allowScript(15000);
      await super.waitFor((want) => innerWidth === want[0] && innerHeight === want[1], [width, height],
                          { timeout: 3000 }).catch(() => {});
    }
    const inner = await this.viewport();
    throw new Error(`WebKit: cannot size the viewport to ${width}x${height} (it is ${inner.width}x${inner.height}; ` +
                    'MiniBrowser\'s toolbar keeps its window some 450 px wide at least)');
  }

  viewport() {
    return this.eval(() => ({ width: innerWidth, height: innerHeight }));
  }

  // WebKit paints the screenshot from what the page last rendered: without a
  // rendering update in between, a change made just before may be missing (1 of 60
  // screenshots after a style change). Two animation frames make sure one has
  // passed; a page that is not rendering at all gets half a second.
  async screenshot(file) {
    await this.eval(() => new Promise((resolve) => {
      requestAnimationFrame(() => requestAnimationFrame(resolve));
      setTimeout(resolve, 500);
    }));
    const png = Buffer.from(await this.cmd('GET', '/screenshot'), 'base64');
    if (file) {
      fs.writeFileSync(file, png);
    }
    return png;
  }

  async goto(url) {
    await this.cmd('POST', '/url', { url }, 60000);
  }

  // The window stays open for the next open(): closing the last one would end the
  // session.
  async close() {
    if (this.handle !== null) {
      await this.goto('about:blank');
      this.engine.spare.push(this.handle);
      this.handle = null;
    }
  }
}

class Engine {
  constructor(name, dir, sound) {
    this.name = name;
    this.dir = dir;
    this.soundSetup = sound;
    // { address, sink, env } of the engine's own PulseAudio server, or null.
    this.sound = sound.server;
    this.closing = null;
    // The Error every operation fails with once the browser has gone on its own.
    this.gone = null;
    this.going = failure();
  }

  // The browser's last lines of output.
  lastOutput() {
    return '';
  }

  // The same, for a message.
  lastWords() {
    const text = this.lastOutput();
    return text ? `its last output:\n${text}` : 'it wrote nothing';
  }

  // Whether the browser is on its way out without close().
  dying() {
    return false;
  }

  // The browser went away without close(): whatever waits on it fails now.
  lose(how) {
    if (!this.closing && !this.gone) {
      this.gone = new Error(`${this.name} ${how}; ${this.lastWords()}`);
      this.going.reject(this.gone);
    }
  }

  // One operation on the browser, for a tab or for the engine. An error it gives
  // carries the browser's last output; a browser that goes away, or the tab's page
  // crashing, fails it at once instead of leaving it waiting for an answer that
  // will not come.
  async drive(op, tab = null) {
    const endings = tab ? [this.going.promise, tab.breaking.promise] : [this.going.promise];
    try {
      if (this.gone || (tab && tab.broken)) {
        throw this.gone || tab.broken;
      }
      return await Promise.race([op(), ...endings]);
    } catch (e) {
      // An answer lost with the browser comes before the word that it went.
      if (!this.gone && this.dying()) {
        await Promise.race([this.going.promise.catch(() => {}), sleep(5000)]);
      }
      const ending = this.gone || (tab && tab.broken);
      if (ending) {
        throw e === ending ? ending : new Error(`${e.message}\n${ending.message}`, { cause: e });
      }
      throw new Error(`${e.message}\n${this.name}: ${this.lastWords()}`, { cause: e });
    }
  }

  close() {
    if (!this.closing) {
      this.closing = (async () => {
        const errors = [];
        for (const step of this.shutdown()) {
          try {
            await step();
          } catch (e) {
            errors.push(e);
          }
        }
        fs.rmSync(this.dir, { recursive: true, force: true });
        if (errors.length) {
          throw errors[0];
        }
      })();
    }
    return this.closing;
  }
}

class PuppeteerEngine extends Engine {
  constructor(name, dir, sound, browser) {
    super(name, dir, sound);
    this.browser = browser;
    this.first = true;
    this.front = null;
    // The tabs open, for the word that a page's process died.
    this.tabs = new Set();
    // puppeteer starts the browser as a process group's leader: the watchdog ends
    // that group if this process goes without closing it.
    const proc = browser.process();
    this.pgid = proc ? proc.pid : undefined;
    this.group = this.pgid;
    this.lastOutput = proc ? outputTail([proc.stdout, proc.stderr], (line) => this.heard(line)) : () => '';
    if (this.pgid !== undefined) {
      watch(this.pgid, true);
      this.watchBrowser(proc);
    }
  }

  // Firefox gives no word to the driver when the process of a tab's page dies: a
  // script running there gets no answer until puppeteer's time limit (and Firefox
  // ESR 140 loads the page again in a new process). Its output reports every child process that ends on a
  // signal, though; as that cannot be matched to a tab, every open tab breaks.
  // Chromium tells each tab (its 'error' event).
  heard(line) {
    if (this.name === 'firefox' && !this.closing && /WARNING: process \d+ exited on signal \d+/.test(line)) {
      for (const tab of this.tabs) {
        tab.breakWith(`lost a process of the browser (${line.trim()})`);
      }
    }
  }

  dying() {
    const proc = this.browser.process();
    return !this.browser.connected || (proc && (proc.exitCode !== null || proc.signalCode !== null));
  }

  // The browser process exiting, or its connection closing, without close(). The
  // message waits a moment for the exit status and the last of the output.
  watchBrowser(proc) {
    const exited = new Promise((resolve) => {
      if (proc.exitCode !== null || proc.signalCode !== null) {
        resolve();
      }
      proc.once('exit', resolve);
    });
    const drained = new Promise((resolve) => proc.once('close', resolve));
    const lost = async (how) => {
      if (await Promise.race([exited.then(() => true), sleep(3000).then(() => false)])) {
        await Promise.race([drained, sleep(1000)]);
        how = proc.signalCode ? `was killed by ${proc.signalCode}` : `exited with status ${proc.exitCode}`;
      }
      this.lose(how);
    };
    proc.once('exit', () => lost());
    this.browser.once('disconnected', () => lost('closed its connection'));
  }

  async open(url, { width = 800, height = 600, touch = false } = {}) {
    if (touch && this.name !== 'chromium') {
      throw new Error(`${this.name}: touch is emulated in Chromium only`);
    }
    // The first tab is the blank one the browser started with: in Firefox a second
    // tab would leave the first in the background, where pages are throttled.
    const page = await this.drive(async () => {
      if (this.first) {
        this.first = false;
        const pages = await this.browser.pages();
        if (pages.length) {
          return pages[0];
        }
      }
      return this.browser.newPage();
    });
    const tab = new PuppeteerTab(this, page, touch);
    this.tabs.add(tab);
    await tab.setViewport(width, height);
    await tab.goto(url);
    return tab;
  }

  // A browser that does not close within 20 s, or has gone already, is ended with
  // its process group.
  shutdown() {
    return [
      async () => {
        if (!this.gone) {
          await Promise.race([this.browser.close(), sleep(20000)]);
        }
        if (this.pgid !== undefined) {
          try {
            process.kill(-this.pgid, 'SIGKILL');
          } catch {
            // Already gone.
          }
          watch(this.pgid, false);
        }
      },
      () => this.soundSetup.stop(),
    ];
  }
}

class WebDriverEngine extends Engine {
  constructor(name, dir, sound, { xvfb, driver, base, display }) {
    super(name, dir, sound);
    this.xvfb = xvfb;
    this.driver = driver;
    this.base = base;
    this.display = display;
    this.session = null;
    this.current = null;
    this.spare = [];
    this.scriptLimit = 0;
    this.log = path.join(dir, 'webdriver.log');
    this.group = driver.child.pid;
    driver.exited.then(() => {
      const { exitCode, signalCode } = driver.child;
      this.lose(`(WebKitWebDriver) ${signalCode ? `was killed by ${signalCode}` : `exited with status ${exitCode}`}`);
    });
  }

  dying() {
    return this.driver.child.exitCode !== null || this.driver.child.signalCode !== null;
  }

  // MiniBrowser writes where its driver does.
  lastOutput() {
    return readLog(this.log);
  }

  // One WebDriver command with a time limit; the answer's value, or an Error that
  // says which command failed and why.
  request(method, route, body, limit = 30000) {
    return this.drive(() => this.send(method, route, body, limit));
  }

  async send(method, route, body, limit) {
    const url = `${this.base}${this.session ? '/session/' + this.session : ''}${route}`;
    let res;
    try {
      res = await fetch(url, { method, headers: { 'Content-Type': 'application/json' },
                               body: body === undefined ? undefined : JSON.stringify(body),
                               signal: AbortSignal.timeout(limit) });
    } catch (e) {
      const why = e.name === 'TimeoutError' ? `no answer within ${limit / 1000} s` : e.message;
      throw new Error(`WebKitWebDriver ${method} ${route || '/'}: ${why}`);
    }
    const text = await res.text();
    let reply;
    try {
      reply = JSON.parse(text);
    } catch {
      throw new Error(`WebKitWebDriver ${method} ${route}: HTTP ${res.status}: ${text.slice(0, 200)}`);
    }
    if (!res.ok || (reply.value && reply.value.error)) {
      const v = reply.value || {};
      throw new Error(`WebKitWebDriver ${method} ${route}: ${v.error || res.status}: ${v.message || text.slice(0, 200)}`);
    }
    return reply.value;
  }

  // The script time limit, raised when a command needs more.
  async allowScript(ms) {
    if (ms > this.scriptLimit) {
      await this.request('POST', '/timeouts', { script: ms });
      this.scriptLimit = ms;
    }
  }

  async select(handle) {
    if (handle === null) {
      throw new Error('WebKit: the tab is closed');
    }
    if (handle !== this.current) {
      await this.request('POST', '/window', { handle });
      this.current = handle;
    }
  }

  async open(url, { width = 800, height = 600, touch = false } = {}) {
    if (touch) {
      throw new Error('webkit: touch is emulated in Chromium only');
    }
    let handle = this.spare.shift();
    if (!handle) {
      handle = (await this.request('POST', '/window/new', { type: 'window' })).handle;
    }
    const tab = new WebDriverTab(this, handle);
    await tab.setViewport(width, height);
    await tab.goto(url);
    return tab;
  }

  shutdown() {
    return [
      // A session whose browser has gone cannot be ended; stopping the driver ends
      // whatever is left of it.
      async () => {
        if (this.session) {
          await this.request('DELETE', '', undefined, 10000).catch(() => {});
          this.session = null;
        }
      },
      () => this.driver.stop(),
      () => this.xvfb.stop(),
      () => this.soundSetup.stop(),
    ];
  }
}

async function launchChromium(dir, sound, extraArgs = []) {
  const puppeteer = await import('puppeteer-core');
  const profile = path.join(dir, 'profile');
  return puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    // Heard on the engine's own sink, as the other engines are: puppeteer mutes
    // a headless Chromium otherwise.
    ignoreDefaultArgs: ['--mute-audio'],
    args: [...CHROMIUM_ARGS, `--user-data-dir=${profile}`, ...extraArgs],
    protocolTimeout: PROTOCOL_TIMEOUT,
    env: { ...process.env, ...sound.env },
  });
}

async function launchFirefox(dir, sound) {
  const puppeteer = await import('puppeteer-core');
  const profile = path.join(dir, 'profile');
  fs.mkdirSync(profile);
  return puppeteer.launch({
    browser: 'firefox',
    executablePath: FIREFOX,
    headless: true,
    args: ['--profile', profile],
    extraPrefsFirefox: FIREFOX_PREFS,
    protocolTimeout: PROTOCOL_TIMEOUT,
    env: { ...process.env, ...sound.env, MOZ_CRASHREPORTER_DISABLE: '1' },
  });
}

// Xvfb on a display number it picks itself (-displayfd), then WebKitWebDriver on
// a free port, then a MiniBrowser session.
async function launchWebKit(dir, sound) {
  if (typeof fetch !== 'function') {
    throw new Error('WebKit is driven with Node\'s own fetch, and this Node has none ' +
                    `(NODE_OPTIONS=${process.env.NODE_OPTIONS || ''})`);
  }
  const xvfb = start('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1200x24', '-nolisten', 'tcp', '-noreset'],
                     { env: process.env, log: path.join(dir, 'xvfb.log'), fd3: true });
  const parts = { xvfb };
  const fail = async (message) => {
    if (parts.driver) {
      await parts.driver.stop();
    }
    await xvfb.stop();
    throw new Error(message);
  };
  try {
    await xvfb.spawned;
  } catch (e) {
    await fail(e.message);
  }
  const display = await Promise.race([
    new Promise((resolve) => {
      let text = '';
      xvfb.child.stdio[3].on('data', (d) => {
        text += d;
        if (text.includes('\n')) resolve(`:${text.trim()}`);
      });
    }),
    xvfb.exited.then(() => null),
    sleep(20000).then(() => null),
  ]);
  if (!display) {
    await fail(`Xvfb gave no display: ${readLog(path.join(dir, 'xvfb.log'))}`);
  }
  parts.display = display;

  const env = { ...process.env, ...sound.env, DISPLAY: display };
  delete env.WAYLAND_DISPLAY;
  const log = path.join(dir, 'webdriver.log');
  for (let attempt = 0; ; attempt++) {
    const port = await freePort();
    parts.driver = start(WEBKIT_DRIVER, [`--port=${port}`], { env, log });
    parts.base = `http://127.0.0.1:${port}`;
    try {
      await parts.driver.spawned;
    } catch (e) {
      await fail(e.message);
    }
    const deadline = Date.now() + 10000;
    let up = false;
    while (!up && parts.driver.child.exitCode === null && Date.now() < deadline) {
      up = await fetch(`${parts.base}/status`, { signal: AbortSignal.timeout(1000) }).then((r) => r.ok, () => false);
      if (!up) await sleep(20);
    }
    if (up) break;
    await parts.driver.stop();
    parts.driver = null;
    // The port may have been taken between looking and listening: try another.
    if (attempt === 2) {
      await fail(`WebKitWebDriver did not start: ${readLog(log)}`);
    }
  }

  const engine = new WebDriverEngine('webkit', dir, sound, parts);
  try {
    const session = await engine.request('POST', '/session', {
      capabilities: { alwaysMatch: { browserName: 'MiniBrowser',
                                     'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] } } },
    }, 30000);
    engine.session = session.sessionId;
    engine.spare.push(await engine.request('GET', '/window'));
    await engine.allowScript(120000);
  } catch (e) {
    await engine.close().catch(() => {});
    throw new Error(`WebKit: no MiniBrowser session on display ${display} (${e.message}); ` +
                    `driver log: ${readLog(log)}`);
  }
  return engine;
}

// Starts the named engine with a fresh profile; sound as described in the header;
// chromiumArgs are added to Chromium's command line.
async function launchEngine(name, { sound = true, chromiumArgs = [] } = {}) {
  if (!ENGINES.includes(name)) {
    throw new Error(`unknown engine ${JSON.stringify(name)} (one of ${ENGINES.join(', ')})`);
  }
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `zorvik-${name}-`));
  let audio = null;
  try {
    audio = await soundSetup(dir, sound);
    const engine = name === 'webkit' ? await launchWebKit(dir, audio)
      : new PuppeteerEngine(name, dir, audio, await (name === 'chromium' ? launchChromium(dir, audio, chromiumArgs)
        : launchFirefox(dir, audio)));
    try {
      await audio.settle();
    } catch (e) {
      await engine.close().catch(() => {});
      throw e;
    }
    return engine;
  } catch (e) {
    if (audio) {
      await audio.stop().catch(() => {});
    }
    fs.rmSync(dir, { recursive: true, force: true });
    throw e;
  }
}

// Runs fn(engine) and closes the engine whatever happens.
async function withEngine(name, opts, fn) {
  const engine = await launchEngine(name, opts);
  try {
    return await fn(engine);
  } finally {
    await engine.close();
  }
}

module.exports = { ENGINES, launchEngine, withEngine };
