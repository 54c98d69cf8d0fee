// Keeps the whole site once it has been visited, so that the show plays with no
// network and can be added to a home screen.
//
// The build writes PAGE (the digest of the page, index.html), FILES (every file
// the page loads, each named by its content: name.DIGEST.ext, DIGEST the first 16
// hex digits of its SHA-256) and BUILD (a digest of the page and this worker)
// below. Every build therefore has a worker of
// its own and a cache named after it. A new build fills its cache whole before it
// takes over, each file checked against its name, then removes the caches of the
// builds before it, so a page never mixes one build's code with another's
// pictures: a file missing or not what its name says stops the install, and the
// build before stays. Requests for the page and its files are answered from the
// cache; anything else goes to the network as usual.
'use strict';

const BUILD = '@BUILD@';
const PAGE = '@PAGE@';
const FILES = ['@FILES@'];

// The site may live under any path: its caches are named by where it lives, so two
// copies on one host do not remove each other's.
const SCOPE = new URL('./', self.location).href;
const PREFIX = `zorvik ${SCOPE} `;
const CACHE = PREFIX + BUILD;
const KEPT = new Set(FILES.map((f) => new URL(f, SCOPE).href));

// The first 16 hex digits of the SHA-256 of bytes.
function digest(bytes) {
  return crypto.subtle.digest('SHA-256', bytes).then((d) =>
    Array.from(new Uint8Array(d).slice(0, 8), (b) => b.toString(16).padStart(2, '0')).join(''));
}

// What a file's name says it holds.
function named(url) {
  const m = /\.([0-9a-f]{16})\.[^./]+$/.exec(url);
  return m ? m[1] : null;
}

// A response to keep of bytes, with the headers of r that describe them.
function keepable(bytes, r) {
  const headers = { 'Content-Type': r.headers.get('Content-Type') || 'application/octet-stream',
                    'Content-Length': String(bytes.byteLength) };
  return new Response(bytes, { status: 200, headers });
}

// A response to keep of r if it holds what want says, else null. Made afresh: a
// response that was redirected is never kept as it is (a navigation refuses one).
function checked(r, want) {
  return r.arrayBuffer().then((bytes) => digest(bytes).then((got) => (got === want ? keepable(bytes, r) : null)));
}

// url fetched as the request's cache mode says, and checked. From the browser's
// cache, a failure is no answer: an earlier attempt may have left one there.
function fetchChecked(url, want, cache) {
  return fetch(new Request(url, { cache })).then((r) => {
    if (!r.ok && cache === 'force-cache') return null;
    if (!r.ok) throw new Error(`${url}: HTTP ${r.status}`);
    return checked(r, want);
  }, (e) => {
    if (cache === 'force-cache') return null;
    throw e;
  });
}

// A file named by its content, to keep: as an earlier build kept it, else as the
// page just fetched it (the browser's cache, however old: the name is the
// content), else from the server. A file that is not what its name says is not
// kept, and stops the install.
function fileToKeep(url) {
  const want = named(url);
  return caches.match(url)
    .then((kept) => (kept ? checked(kept, want) : null))
    .then((r) => r || fetchChecked(url, want, 'force-cache'))
    .then((r) => r || fetchChecked(url, want, 'reload'))
    .then((r) => {
      if (!r) throw new Error(`${url} is not what its name says`);
      return [url, r];
    });
}

self.addEventListener('install', (event) => {
  event.waitUntil(
    caches
      .open(CACHE)
      .then((cache) => Promise.all([
        // The page, asked of the server past the browser's cache, by the site's
        // own address: a host with clean addresses sends index.html from there.
        fetchChecked(SCOPE, PAGE, 'no-cache').then((r) => {
          if (!r) throw new Error('the page on the server is not the one this worker keeps');
          return [SCOPE, r];
        }),
        ...[...KEPT].map(fileToKeep),
      ])
        .then((all) => Promise.all(all.map(([url, r]) => cache.put(url, r))))
        .catch((e) => caches.delete(CACHE).then(() => {
          throw e;
        })))
      .then(() => self.skipWaiting()),
  );
});

self.addEventListener('activate', (event) => {
  event.waitUntil(
    caches
      .keys()
      .then((names) =>
        Promise.all(names.filter((n) => n.startsWith(PREFIX) && n !== CACHE).map((n) => caches.delete(n))),
      )
      .then(() => self.clients.claim()),
  );
});

// The key a request is kept under, or null for anything the worker leaves alone:
// the page, asked for by the site's address or as index.html (with or without
// .html), is kept under the site's address.
function keyOf(request) {
  if (request.method !== 'GET' || !request.url.startsWith(SCOPE)) return null;
  const url = new URL(request.url);
  url.search = '';
  url.hash = '';
  const rel = url.href.slice(SCOPE.length);
  if (rel === '' || rel === 'index.html' || rel === 'index') return SCOPE;
  return KEPT.has(url.href) ? url.href : null;
}

self.addEventListener('fetch', (event) => {
  const key = keyOf(event.request);
  if (key === null) return;
  event.respondWith(
    caches
      .open(CACHE)
      .then((cache) => cache.match(key))
      .then((kept) => kept || fetch(event.request)),
  );
});
