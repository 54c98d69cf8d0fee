// Keeps the site for offline use (sw.js) once the page is ready, so that the worker
// fetching every file never competes with the page's own first load.
//
// A page that a worker of an earlier build served is that build throughout. When a
// newer build's worker takes over (it has kept the new files whole by then), a page
// that has not started playing loads again, now wholly from the new build; a page
// that is playing already holds everything it needs and plays on.

// log: the page's log; mayReload(): whether loading the page again now is harmless.
export function keepForOffline({ log, mayReload }) {
  if (!('serviceWorker' in navigator) || !window.isSecureContext) return () => {};
  const container = navigator.serviceWorker;
  const servedByEarlier = container.controller !== null;
  let reloading = false;
  container.addEventListener('controllerchange', () => {
    if (!servedByEarlier || reloading) return;
    if (mayReload()) {
      reloading = true;
      log('a new build of the show has been kept: loading it');
      location.reload();
    } else {
      log('a new build of the show has been kept: it plays from the next visit');
    }
  });
  // Called when the page is ready.
  return () => {
    container.register('sw.js').then(
      () => log('kept for offline use'),
      (e) => log(`not kept for offline use: ${e.message || e}`),
    );
  };
}
