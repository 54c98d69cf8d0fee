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

// Fetches every picture gfx/list.txt names, a line each: its name and, for a
// picture sent as a patch over another, that one's name. Resolves to [name,
// ArrayBuffer or null, base name or undefined] for each; a missing one is left
// null, with a note.
export function loadPictures() {
  return fetchBytes('gfx/list.txt')
    .then((data) => new TextDecoder().decode(data))
    .catch((e) => {
      showNote(`The pictures could not be loaded (${e.message}).`);
      return '';
    })
    .then((text) => {
      const png = /^[\w.-]+\.png$/;
      const lines = text.split('\n').map((line) => line.trim().split(/\s+/))
        .filter(([name, base, more]) => png.test(name) && (base === undefined || png.test(base)) && more === undefined);
      state.loading.picturesTotal = lines.length;
      showLoading();
      return Promise.all(lines.map(([name, base]) => fetchBytes('gfx/' + name)
        .catch((e) => {
          log(`missing picture: ${e.message}`);
          return null;
        })
        .then((data) => {
          state.loading.picturesDone++;
          showLoading();
          return [name, data, base];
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
