// What the page knows, in one object that every part reads and writes and that
// is shown to the outside as window.zorvikPage; the link the page was opened
// with; the page's log and the notes over the picture.
import { el } from './elements.js';
import { readLink } from './links.js';

// The link the page was opened with, and the frame it holds alone (or null).
export const link = readLink(location.hash);
export const still = link.still ? link.frame : null;

// status: loading, ready, running, paused, ended, still or error. The music's
// own figures (musicStatus, source, sourceStart) are added by main.js, read from
// the music.
export const state = {
  status: 'loading', clockMode: null, noSound: false, audio: null, gain: null, musicWanted: false,
  muted: false, delayMs: link.delayMs, log: [], notes: [], error: null, readyAt: 0, lastFrame: 11200,
  loading: { code: true, pictures: true, picturesDone: 0, picturesTotal: 0, music: still === null, musicPercent: 0 },
};

export function log(text) {
  state.log.push(String(text));
  console.log(text);
}

// A line over the top of the picture, for ms milliseconds or until dropped.
export function showNote(text, ms = 8000) {
  state.notes.push(text);
  log(text);
  renderNotes();
  if (ms) setTimeout(() => dropNote(text), ms);
}

export function dropNote(text) {
  const i = state.notes.indexOf(text);
  if (i >= 0) state.notes.splice(i, 1);
  renderNotes();
}

function renderNotes() {
  el.note.textContent = state.notes.join(' ');
  el.note.classList.toggle('hidden', state.notes.length === 0);
}
