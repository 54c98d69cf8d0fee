// The bridge to the show's code: window.Module, the object the emscripten code
// zorvik.js reads its settings and the page's answers from and puts its own
// functions (Module._zorvik_*) on; and loading that code.
import { el } from './elements.js';
import { siteUrl } from './fetch.js';
import { state } from './state.js';

export const Module = {};

const view = el.canvas.getContext('2d');
const image = view.createImageData(640, 480);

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
    preRun: [() => {
      // Every picture listed goes into the file system; one that did not arrive is
      // left out, and the show skips it as on the desktop.
      Module.addRunDependency('pictures');
      Module.FS.mkdir('/gfx');
      Module.FS.mkdir('/sfx');
      hooks.pictures.then((list) => {
        for (const [name, data] of list) {
          if (data) Module.FS.writeFile('/gfx/' + name, new Uint8Array(data));
        }
        Module.removeRunDependency('pictures');
      });
    }],
    onRuntimeInitialized: () => hooks.started(),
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
