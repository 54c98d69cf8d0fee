// The bridge to the show's code: window.Module, the object the emscripten code
// zorvik.js reads its settings and the page's answers from and puts its own
// functions (Module._zorvik_*) on; and loading that code.
import { el } from './elements.js';
import { siteUrl } from './fetch.js';
import { state } from './state.js';

export const Module = {};

const view = el.canvas.getContext('2d');
const image = view.createImageData(640, 480);

// Runs fn in a task of its own, after what waits (no clamped timer).
const channel = new MessageChannel();
const queued = [];
channel.port1.onmessage = () => queued.shift()();
function soon(fn) {
  queued.push(fn);
  channel.port2.postMessage(null);
}

// name as a C string in the show's memory, for fn(address); fn's result. Null
// when there is no memory for it.
function withName(name, fn) {
  const at = Module._malloc(name.length + 1);
  if (!at) return null;
  try {
    for (let i = 0; i < name.length; i++) Module.HEAPU8[at + i] = name.charCodeAt(i);
    Module.HEAPU8[at + name.length] = 0;
    return fn(at);
  } finally {
    Module._free(at);
  }
}

// Hands each picture to the show's code as the file gfx/NAME and has it loaded
// (zorvik_load_ahead in pictures.cpp), one picture a task, then calls done: the
// show's own start then takes them as loaded instead of decoding all of them in
// one long task. pictures: [name, ArrayBuffer, the name of the picture it is a
// patch over or undefined], a base before its patches.
function loadAhead(pictures, done) {
  const picture = pictures.shift();
  if (!picture) {
    soon(done);
    return;
  }
  soon(() => {
    const path = 'gfx/' + picture[0];
    const bytes = new Uint8Array(picture[1]);
    try {
      withName(path, (name) => {
        if (picture[2]) withName('gfx/' + picture[2], (base) => Module._zorvik_picture_over(name, base));
        const at = Module._zorvik_file_space(name, bytes.length);
        if (bytes.length) Module.HEAPU8.set(bytes, at);
        // Loading ahead only saves time: where it does not load, the show's own
        // start tries the file and reports it as the desktop does.
        Module._zorvik_load_ahead(name);
      });
    } catch (e) {
      state.log.push(`${path} not loaded ahead: ${e}`);
    }
    loadAhead(pictures, done);
  });
}

// Fills in Module and makes it window.Module, where zorvik.js looks for it.
// hooks: print(text), fail(message), clockMs(), held(), hasMusic(), startMusic(),
// stopMusic(), ended(), pictures (a promise of [name, ArrayBuffer or null]) and
// started() once the code runs.
export function installBridge(hooks) {
  Object.assign(Module, {
    canvas: el.canvas,
    noInitialRun: true,
    // zorvik.wasm, by the name the build gave it.
    locateFile: (name) => siteUrl(name),
    print: (text) => hooks.print(text),
    printErr: (text) => {
      state.log.push(String(text));
      console.warn(text);
    },
    onAbort: (what) => hooks.fail(`The show could not start (${what}). Reload the page to try again.`),
    zorvikClockMs: () => hooks.clockMs(),
    zorvikHeld: () => hooks.held(),
    zorvikHasMusic: () => hooks.hasMusic(),
    zorvikStartMusic: () => hooks.startMusic(),
    zorvikStopMusic: () => hooks.stopMusic(),
    zorvikPresent: (ptr) => {
      image.data.set(Module.HEAPU8.subarray(ptr, ptr + 640 * 480 * 4));
      view.putImageData(image, 0, 0);
    },
    zorvikEnded: () => hooks.ended(),
    // The screen's RGB565 pixels, little-endian, row after row.
    zorvikScreen: () => {
      const ptr = Module._zorvik_screen_pixels();
      return ptr ? Module.HEAPU8.slice(ptr, ptr + 640 * 480 * 2) : null;
    },
    // A copy of the show's file name ('gfx/zorvik.png'), or null when it has none.
    zorvikFile: (name) => withName(name, (at) => {
      const size = Module._zorvik_file_size(at);
      if (size < 0) return null;
      const data = Module._zorvik_file_data(at);
      return Module.HEAPU8.slice(data, data + size);
    }),
    // Every picture listed that arrived goes to the show's code; one that did not
    // is left out, and the show skips it as on the desktop.
    onRuntimeInitialized: () => hooks.pictures.then((list) => {
      loadAhead(list.filter((picture) => picture[1]), () => {
        hooks.started();
        Module._zorvik_loaded_ahead_done();
      });
    }),
  });
  window.Module = Module;
}

// Loads zorvik.js, last, so that Module is set up when it runs.
export function loadCode(fail) {
  const code = document.createElement('script');
  code.src = siteUrl('zorvik.js');
  code.onerror = () => fail('The show could not be loaded (zorvik.js did not arrive). Reload the page to try again.');
  document.body.appendChild(code);
}
