// Links to a moment of the show, read and written by browser/page/links.js, under
// Node alone: whatever a link holds, the page gets a sane moment and a delay the
// desktop would take too, and writes back no delay it did not take.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const path = require('node:path');
const { pathToFileURL } = require('node:url');

const BROWSER = path.join(__dirname, '..', '..', 'browser');
const load = () => import(pathToFileURL(path.join(BROWSER, 'page', 'links.js')).href);

const LONG = '9'.repeat(5000);

// hash, then what readLink gives for it (fields left out: as for an empty link).
const READ = [
  ['', {}],
  ['#t=90', { t: 90 }],
  ['t=90.5', { t: 90.5 }],
  ['#t=1:02.5', { t: 62.5 }],
  ['#t=1:02:03', { t: 3723 }],
  ['#t=%201:30%20&paused', { t: 90, paused: true }],
  ['#t=abc', {}],
  ['#t=-5', {}],
  ['#t=1e3', {}],
  ['#t=1:60', {}],
  ['#t=99:99:99', {}],
  ['#t=1:2:3:4', {}],
  ['#t=', {}],
  [`#t=${LONG}`, {}],
  ['#frame=240', { frame: 240 }],
  ['#frame=240&paused', { frame: 240, still: true, paused: true }],
  ['#paused&frame=7', { frame: 7, still: true, paused: true }],
  ['#frame=240&paused=0', { frame: 240, still: true, paused: true }],
  ['#frame=240&pausedx', { frame: 240 }],
  ['#frame240&paused', { paused: true }],
  ['#t=x#frame=1&paused', { paused: true }],
  ['#t=5&x=#frame=1&paused', { t: 5, paused: true }],
  ['#frame=1%26paused', { frame: 1 }],
  ['#frame=-1&paused', { frame: 0, still: true, paused: true }],
  ['#frame=abc', { frame: 0 }],
  [`#frame=${LONG}`, { frame: Number.MAX_SAFE_INTEGER }],
  ['#t=30&frame=5', { t: 30, frame: 5 }],
  ['#delay=250', { delayMs: 250 }],
  ['#delay=-1000', { delayMs: -1000 }],
  ['#delay=10000', { delayMs: 10000 }],
  ['#delay=%2B40', { delayMs: 40 }],
  ['#delay=0', {}],
  ['#delay=10001', { badDelay: '10001' }],
  ['#delay=-1001', { badDelay: '-1001' }],
  ['#delay=1e9', { badDelay: '1e9' }],
  ['#delay=abc', { badDelay: 'abc' }],
  ['#delay=12.5', { badDelay: '12.5' }],
  ['#delay=', { badDelay: '' }],
  ['#delay=Infinity', { badDelay: 'Infinity' }],
  [`#delay=${LONG}`, { badDelay: LONG }],
  [`#t=20&paused&delay=1e9`, { t: 20, paused: true, badDelay: '1e9' }],
  ['#%zz&t=5', { t: 5 }],
];

const EMPTY = { frame: null, still: false, t: null, paused: false, delayMs: 0, badDelay: null };

test('readLink takes what a link asks for, and nothing malformed', async () => {
  const { readLink } = await load();
  for (const [hash, want] of READ) {
    assert.deepStrictEqual(readLink(hash), { ...EMPTY, ...want }, hash.slice(0, 60));
  }
});

// index.html reads the link before the page's modules load, to start the music's
// worker unless the link holds a frame alone; it must read every link as readLink.
test('the page\'s first look at a link reads a held frame as readLink does', async () => {
  const { readLink } = await load();
  const html = fs.readFileSync(path.join(BROWSER, 'index.html'), 'utf8');
  const source = html.match(/^( *)function heldFrame\(hash\) \{\n[\s\S]*?\n\1\}$/m);
  assert.ok(source, 'index.html has no function heldFrame(hash)');
  const heldFrame = new Function(`${source[0]}\nreturn heldFrame;`)();
  const hashes = READ.map(([hash]) => hash).concat(['#frame=3&t=1&paused&delay=9', '#FRAME=3&paused', 'frame=3&paused']);
  for (const hash of hashes) {
    assert.strictEqual(heldFrame(hash), readLink(hash).still, hash.slice(0, 60));
  }
});

test('a link goes to its moment: #t= first, else #frame=, else none', async () => {
  const { linkMomentMs, readLink } = await load();
  for (const [hash, ms] of [['#t=1:02.5', 62500], ['#frame=240', 2400], ['#t=3&frame=240', 3000],
                            ['#t=abc&frame=7', 70], ['#t=abc', null], ['', null]]) {
    assert.strictEqual(linkMomentMs(readLink(hash)), ms, hash);
  }
});

test('the address written names the held moment and a delay taken, and reads back the same', async () => {
  const { linkHash, readLink } = await load();
  for (const [pausedMs, delayMs, hash] of [
    [null, 0, ''], [30000, 0, '#t=30.00&paused'], [62510, 0, '#t=62.51&paused'], [null, 250, '#delay=250'],
    [0, -1000, '#t=0.00&paused&delay=-1000'],
  ]) {
    assert.strictEqual(linkHash({ pausedMs, delayMs }), hash);
    const back = readLink(hash);
    assert.deepStrictEqual([back.t === null ? null : back.t * 1000, back.paused, back.delayMs],
                           [pausedMs, pausedMs !== null, delayMs], hash);
  }
});

test('a delay not taken leaves the address; the rest stays as written', async () => {
  const { withoutBadDelay } = await load();
  for (const [hash, want] of [
    ['#t=1:02.5&delay=1e9&paused', '#t=1:02.5&paused'],
    ['#delay=abc', ''],
    [`#delay=${LONG}&frame=3`, '#frame=3'],
    ['#delay=20&t=5', '#delay=20&t=5'],
    ['#t=5&delay=20&delay=x', '#t=5&delay=20'],
    ['', ''],
  ]) {
    assert.strictEqual(withoutBadDelay(hash), want, hash.slice(0, 60));
  }
});
