// The address as a link to the moment on screen: written as the show is held or
// played, followed when it changes (a link opened in the tab, a hash typed in).
import { clock } from './clock.js';
import { linkMomentMs, linkHash, readLink, withoutBadDelay } from './links.js';
import { link, log, state } from './state.js';

function replaceHash(hash) {
  if (location.hash !== hash) history.replaceState(null, '', location.pathname + location.search + hash);
}

// While the show is held, the address names its moment; while it plays, none.
export function writeHash() {
  replaceHash(linkHash({ pausedMs: state.status === 'paused' ? clock.posMs : null, delayMs: state.delayMs }));
}

function sayBadDelay(text) {
  log(`#delay=${text} ignored: not a whole number of ms from -1000 to 10000`);
}

// A delay the page did not take leaves the address at once, so that no link
// copied from it passes it on; the rest of the link stays as written.
export function dropBadDelay() {
  if (link.badDelay === null) return;
  sayBadDelay(link.badDelay);
  replaceHash(withoutBadDelay(location.hash));
}

// Follows links opened in the page: the show moves to their moment (held there
// with &paused) and takes their delay. actions: pause(), seek(ms).
export function followAddress({ pause, seek }) {
  window.addEventListener('hashchange', () => {
    const h = readLink(location.hash);
    state.delayMs = h.delayMs;
    if (h.badDelay !== null) {
      sayBadDelay(h.badDelay);
      replaceHash(withoutBadDelay(location.hash));
    }
    const at = linkMomentMs(h);
    if (at === null || !['ready', 'running', 'paused', 'ended'].includes(state.status)) return;
    if (h.paused && state.status === 'running') pause();
    seek(at);
  });
}
