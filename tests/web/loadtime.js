// Measures how soon the page is ready on slow networks and slow phones, in Chromium
// with its cache off and the offline worker bypassed, as a new visitor meets it:
// the time to the first picture, the time to the Start button being enabled and the
// bytes transferred, on emulated networks, for the built site and, when given, an
// earlier build of it side by side; then what a first visit costs at the server,
// the offline copy included, with the browser's cache on as a new visitor's is.
//   node tests/web/loadtime.js [SITE [EARLIER_SITE]] [--runs N] [--host] [--clean]
// SITE defaults to build-web/. Times are from the start of navigation (the median
// of the runs); bytes are what the server sent (bodies) for one load. The server
// sends the files as ./web's does (as they are, over HTTP/1.1, at most six at a
// time per browser) or, with --host, as static hosts do (compressed, all at once
// over HTTP/2); either way with an ETag, to be revalidated on each use, as many
// hosts send them (the first visit is served over HTTP/1.1: see measureSites).
// With --clean it has clean addresses (index.html redirected to the folder's
// address).
'use strict';

const path = require('node:path');
const b = require('./browser.js');

// Chromium's network presets, as its developer tools name them, and a CPU slowed
// down as a mid-range phone's is against a desktop's.
const NETWORKS = [
  { name: 'localhost', net: null, cpu: 1 },
  { name: 'Fast 4G, 4x slower CPU', net: { latency: 170, down: 9e6, up: 1.5e6 }, cpu: 4 },
  { name: 'Slow 4G', net: { latency: 563, down: 1.6e6, up: 0.75e6 }, cpu: 1 },
  { name: 'Slow 4G, 4x slower CPU', net: { latency: 563, down: 1.6e6, up: 0.75e6 }, cpu: 4 },
];

// Records, by the page's own clock, the first picture drawn on the canvas and the
// moment the Start button is enabled, whatever the page's code.
function watchPage() {
  window.zorvikLoad = { picture: null, start: null };
  const draw = CanvasRenderingContext2D.prototype.putImageData;
  CanvasRenderingContext2D.prototype.putImageData = function (...args) {
    if (window.zorvikLoad.picture === null) window.zorvikLoad.picture = performance.now();
    return draw.apply(this, args);
  };
  const check = () => {
    const start = document.getElementById('start');
    if (window.zorvikLoad.start === null && start && !start.disabled) window.zorvikLoad.start = performance.now();
  };
  new MutationObserver(check).observe(document, { subtree: true, attributes: true, childList: true });
}

async function conditions(session, { net, cpu }) {
  await session.send('Network.enable');
  await session.send('Network.setCacheDisabled', { cacheDisabled: true });
  await session.send('Network.setBypassServiceWorker', { bypass: true }).catch(() => {});
  await session.send('Network.emulateNetworkConditions', net
    ? { offline: false, latency: net.latency, downloadThroughput: net.down / 8, uploadThroughput: net.up / 8 }
    : { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
  await session.send('Emulation.setCPUThrottlingRate', { rate: cpu }).catch(() => {});
}

async function loadOnce(browser, url, setting) {
  const context = await browser.createBrowserContext();
  try {
    const page = await context.newPage();
    const session = await page.createCDPSession();
    await conditions(session, setting);
    // The music's worker fetches on its own: the same conditions there.
    page.on('workercreated', (worker) => {
      if (worker.client) conditions(worker.client, setting).catch(() => {});
    });
    await page.evaluateOnNewDocument(watchPage);
    await page.goto(url, { waitUntil: 'load', timeout: 120000 });
    await page.waitForFunction(() => window.zorvikLoad && window.zorvikLoad.start !== null,
                               { timeout: 120000, polling: 50 });
    return await page.evaluate(() => window.zorvikLoad);
  } finally {
    await context.close();
  }
}

// A first visit with the browser's cache on and the offline worker at work, until
// the worker has kept the site and controls the page: what the server sent for
// the page and for the offline copy, in bytes and requests.
async function firstVisit(browser, server) {
  const context = await browser.createBrowserContext();
  try {
    const page = await context.newPage();
    for (const k of ['bytes', 'requests', 'offlineBytes', 'offlineRequests']) server.stats[k] = 0;
    await page.goto(server.url, { waitUntil: 'load', timeout: 120000 });
    await page.waitForFunction(() => navigator.serviceWorker.controller !== null, { timeout: 120000, polling: 100 });
    // Anything still on its way.
    await new Promise((resolve) => setTimeout(resolve, 1000));
    const { bytes, requests, offlineBytes, offlineRequests } = server.stats;
    return { bytes, requests, offlineBytes, offlineRequests };
  } finally {
    await context.close();
  }
}

// Times every site on every network, the sites taking turns load by load (the
// browser serves whichever comes first a little slower, however warm it is), then
// what a first visit to each costs at the server.
async function measureSites(browser, sites, runs, host, clean) {
  const servers = [];
  const results = sites.map(() => []);
  try {
    for (const site of sites) servers.push(await b.serve({ root: site, gzip: host, h2: host, host: true, clean }));
    // A first load of each warms the browser up.
    for (const server of servers) await loadOnce(browser, `${server.url}index.html`, NETWORKS[0]);
    for (const setting of NETWORKS) {
      const times = sites.map(() => ({ pictures: [], starts: [], bytes: 0 }));
      for (let i = 0; i < runs; i++) {
        // Each run in the other order.
        const order = servers.map((_, k) => k);
        if (i % 2 === 1) order.reverse();
        for (const k of order) {
          servers[k].stats.bytes = 0;
          const t = await loadOnce(browser, `${servers[k].url}index.html`, setting);
          times[k].pictures.push(t.picture);
          times[k].starts.push(t.start);
          times[k].bytes = servers[k].stats.bytes;
        }
      }
      times.forEach((t, k) => results[k].push({ picture: b.median(t.pictures), start: b.median(t.starts), bytes: t.bytes }));
    }
  } finally {
    for (const server of servers) await server.close();
  }
  // Over HTTP/1.1 even with --host: Chromium keeps nothing in its cache from a
  // server whose certificate it was told to ignore, as the HTTP/2 one's is.
  for (let k = 0; k < sites.length; k++) {
    const plain = await b.serve({ root: sites[k], gzip: host, host: true, clean });
    try {
      results[k].visit = await firstVisit(browser, plain);
    } finally {
      await plain.close();
    }
  }
  return results;
}

async function main() {
  const args = process.argv.slice(2);
  const hostAt = args.indexOf('--host');
  const host = hostAt >= 0;
  if (host) args.splice(hostAt, 1);
  const cleanAt = args.indexOf('--clean');
  const clean = cleanAt >= 0;
  if (clean) args.splice(cleanAt, 1);
  const runs = b.takeRuns(args);
  const sites = (args.length ? args : [b.SITE]).map((s) => path.resolve(s));
  const puppeteer = await import('puppeteer-core');
  const browser = await puppeteer.launch({ executablePath: b.CHROMIUM, headless: true,
                                           args: [...b.CHROMIUM_ARGS, ...(host ? ['--ignore-certificate-errors'] : [])] });
  try {
    const results = await measureSites(browser, sites, runs, host, clean);
    const s = (ms) => `${(ms / 1000).toFixed(2)} s`.padStart(8);
    const mb = (n) => `${(n / 1e6).toFixed(2)} MB`.padStart(8);
    console.log(`Median of ${runs} loads; times from the start of navigation; ${host ? 'served as a static host serves (compressed, HTTP/2)' : 'served as ./web serves (as they are, HTTP/1.1)'}${clean ? ', with clean addresses' : ''}.`);
    console.log(sites.map((site, i) => `${i === 0 ? 'this build' : 'earlier'}: ${site}`).join('\n'));
    const head = ['network, CPU'.padEnd(24), ...sites.map((_, i) =>
      `${i === 0 ? 'this build' : 'earlier'}: picture     Start  transferred`)];
    console.log(head.join(' | '));
    NETWORKS.forEach((setting, row) => {
      console.log([setting.name.padEnd(24), ...results.map((r) =>
        `          ${s(r[row].picture)}  ${s(r[row].start)}     ${mb(r[row].bytes)}`)].join(' | '));
    });
    console.log('A first visit, cache on, until the offline copy is kept (at the server: bytes in requests):');
    sites.forEach((site, i) => {
      const v = results[i].visit;
      console.log(`  ${i === 0 ? 'this build' : 'earlier   '}: page ${mb(v.bytes)} in ${v.requests}, offline copy ` +
                  `${mb(v.offlineBytes)} in ${v.offlineRequests}, in all ${mb(v.bytes + v.offlineBytes)} in ` +
                  `${v.requests + v.offlineRequests}`);
    });
  } finally {
    await browser.close();
  }
}

main().catch((e) => {
  console.error(e.stack || String(e));
  process.exit(1);
});
