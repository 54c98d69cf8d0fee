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

// Puts each picture into the show's file system and has the show's code load it
// (zorvik_load_ahead in pictures.cpp), one picture a task, then calls done: the
// show's own start then takes them as loaded instead of decoding all of them in
// one long task. pictures: [name, ArrayBuffer], the file system keeps each buffer.
function loadAhead(pictures, done) {
  const picture = pictures.shift();
  if (!picture) {
    soon(done);
    return;
  }
  soon(() => {
    const path = 'gfx/' + picture[0];
    Module.FS.writeFile('/' + path, new Uint8Array(picture[1]), { canOwn: true });
    // Loading ahead only saves time: where it cannot run, the show's own start
    // loads the picture from the file as it would have.
    try {
      const at = Module._malloc(path.length + 1);
      if (at) {
        for (let i = 0; i < path.length; i++) Module.HEAPU8[at + i] = path.charCodeAt(i);
        Module.HEAPU8[at + path.length] = 0;
        Module._zorvik_load_ahead(at);
        Module._free(at);
      }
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
  // The pictures that arrived, [name, ArrayBuffer].
  const given = [];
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
    preRun: [() => {
      // Every picture listed goes into the file system; one that did not arrive is
      // left out, and the show skips it as on the desktop.
      Module.addRunDependency('pictures');
      Module.FS.mkdir('/gfx');
      Module.FS.mkdir('/sfx');
      hooks.pictures.then((list) => {
        for (const picture of list) {
          if (picture[1]) given.push(picture);
        }
        Module.removeRunDependency('pictures');
      });
    }],
    onRuntimeInitialized: () => loadAhead(given, () => {
      hooks.started();
      Module._zorvik_loaded_ahead_done();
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
