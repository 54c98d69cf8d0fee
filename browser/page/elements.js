// The page's elements, by the names the parts of the page use. index.html holds
// them all; module scripts run once it has been read.
const $ = (id) => document.getElementById(id);

export const el = {
  player: $('player'),
  box: $('box'),
  canvas: $('screen'),
  prompt: $('prompt'),
  start: $('start'),
  startLabel: $('startLabel'),
  status: $('status'),
  note: $('note'),
  controls: $('controls'),
  seek: $('seek'),
  track: $('track'),
  played: $('played'),
  chapters: $('chapters'),
  knob: $('knob'),
  time: $('time'),
  play: $('play'),
  mute: $('mute'),
  full: $('full'),
  noSound: $('nosound'),
};
