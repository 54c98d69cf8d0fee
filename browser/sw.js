// Keeps the whole site once it has been visited, so that the show plays with no
// network and can be added to a home screen.
//
// The build writes BUILD (a digest of every file of the site) and FILES (the site's
// files, relative to this one) below. Every build therefore has a worker of its own
// and a cache named after it: a new build fills its cache whole before it takes
// over, then removes the caches of the builds before it, so a page never mixes one
// build's code with another's pictures. Requests for the site's files are answered
// from the cache; anything else goes to the network as usual.
'use strict';

const BUILD = '@BUILD@';
const FILES = ['@FILES@'];

// The site may live under any path: its caches are named by where it lives, so two
// copies on one host do not remove each other's.
const SCOPE = new URL('./', self.location).href;
const PREFIX = `zorvik ${SCOPE} `;
const CACHE = PREFIX + BUILD;

self.addEventListener('install', (event) => {
  event.waitUntil(
    caches
      .open(CACHE)
      // Past the browser's own cache: the files must be this build's.
      .then((cache) => cache.addAll(FILES.map((f) => new Request(f, { cache: 'reload' }))))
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

// The site's file a request names, or null for anything else.
function siteFile(request) {
  if (request.method !== 'GET' || !request.url.startsWith(SCOPE)) return null;
  const url = new URL(request.url);
  const rel = decodeURIComponent(url.pathname.slice(new URL(SCOPE).pathname.length)) || 'index.html';
  return FILES.includes(rel) ? rel : null;
}

self.addEventListener('fetch', (event) => {
  const file = siteFile(event.request);
  if (file === null) return;
  event.respondWith(
    caches
      .open(CACHE)
      .then((cache) => cache.match(file))
      .then((kept) => kept || fetch(event.request)),
  );
});
