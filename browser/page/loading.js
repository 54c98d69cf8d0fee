// Loading: the line on the prompt that says what the page still waits for, and
// the pictures, fetched while the code loads.
import { el } from './elements.js';
import { fetchBytes } from './fetch.js';
import { log, showNote, state } from './state.js';

// Says on the prompt what is still loading (state.loading), while the page waits
// for it; once the prompt offers the start, or the show is held or runs, the line
// is the page's and this leaves it alone.
export function showLoading() {
  if (state.status !== 'loading') return;
  const l = state.loading;
  const left = [];
  if (l.code) left.push('the code');
  if (l.pictures) left.push(l.picturesTotal ? `the pictures (${l.picturesDone} of ${l.picturesTotal})` : 'the pictures');
  if (l.music) left.push(`the music (${l.musicPercent}%)`);
  el.status.textContent = left.length ? 'Loading ' + left.join(', ') + '…' : '';
}

// Fetches every picture gfx/list.txt names. Resolves to [name, ArrayBuffer or
// null] for each; a missing one is left null, with a note.
export function loadPictures() {
  return fetchBytes('gfx/list.txt')
    .then((data) => new TextDecoder().decode(data))
    .catch((e) => {
      showNote(`The pictures could not be loaded (${e.message}).`);
      return '';
    })
    .then((text) => {
      const names = text.split('\n').map((n) => n.trim()).filter((n) => /^[\w.-]+\.png$/.test(n));
      state.loading.picturesTotal = names.length;
      showLoading();
      return Promise.all(names.map((name) => fetchBytes('gfx/' + name)
        .catch((e) => {
          log(`missing picture: ${e.message}`);
          return null;
        })
        .then((data) => {
          state.loading.picturesDone++;
          showLoading();
          return [name, data];
        })));
    })
    .then((list) => {
      const missing = list.filter(([, data]) => !data).map(([name]) => 'gfx/' + name);
      if (missing.length) showNote(`Missing pictures: ${missing.join(', ')}; the show goes on without them.`);
      state.loading.pictures = false;
      showLoading();
      return list;
    });
}
