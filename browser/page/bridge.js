// The bridge to the show's code: window.Module, the object the emscripten code
// zorvik.js reads its settings and the page's answers from and puts its own
// functions (Module._zorvik_*) on; and loading that code.
import { el } from './elements.js';
import { state } from './state.js';

export const Module = {};

// Runs fn in a task of its own, after what waits (no clamped timer).
const channel = new MessageChannel();
const queued = [];
channel.port1.onmessage = () => queued.shift()();
function soon(fn) {
  queued.push(fn);
  channel.port2.postMessage(null);
}

// Loads each picture into the show's code in a task of its own (see
// zorvik_load_ahead in pictures.cpp), then calls done: the show's own start then
// takes them as they are instead of loading all of them in one go.
function loadAhead(paths, done) {
  const path = paths.shift();
  if (path === undefined) {
    soon(done);
    return;
  }
  soon(() => {
    const at = Module._malloc(path.length + 1);
    if (at) {
      for (let i = 0; i < path.length; i++) Module.HEAPU8[at + i] = path.charCodeAt(i);
      Module.HEAPU8[at + path.length] = 0;
      Module._zorvik_load_ahead(at);
      Module._free(at);
    }
    loadAhead(paths, done);
  });
}

const view = el.canvas.getContext('2d');
const image = view.createImageData(640, 480);

// Fills in Module and makes it window.Module, where zorvik.js looks for it.
// hooks: print(text), fail(message), clockMs(), held(), hasMusic(), startMusic(),
// stopMusic(), ended(), pictures (a promise of [name, ArrayBuffer or null]) and
// started() once the code runs.
export function installBridge(hooks) {
  // The pictures' files, as the show names them.
  const pictureFiles = [];
  Object.assign(Module, {
    canvas: el.canvas,
    noInitialRun: true,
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
      // One file a task; the file system keeps each buffer as it is.
      hooks.pictures.then((list) => {
        const given = list.filter(([, data]) => data);
        (function next() {
          const picture = given.shift();
          if (!picture) {
            Module.removeRunDependency('pictures');
            return;
          }
          soon(() => {
            Module.FS.writeFile('/gfx/' + picture[0], new Uint8Array(picture[1]), { canOwn: true });
            pictureFiles.push('gfx/' + picture[0]);
            next();
          });
        })();
      });
    }],
    onRuntimeInitialized: () => loadAhead(pictureFiles, () => {
      hooks.started();
      Module._zorvik_loaded_ahead_done();
    }),
  });
  window.Module = Module;
}

// Hands the pictures (a promise of [name, ArrayBuffer or null]) to the picture
// worker (pictures/worker.js) to be decoded there, off the page's thread, each as
// the show's own decoder would. Resolves to the same list with each picture
// decoded, or as it came where the worker left it to the show; without a worker
// (none in this engine, or one that fails or does not answer) to the list as it
// came, and the show decodes them itself.
export function decodePictures(pictures) {
  let worker;
  try {
    worker = new Worker('pictures/worker.js');
  } catch (e) {
    return pictures;
  }
  let failed = false;
  let fail = () => {
    failed = true;
  };
  worker.onerror = () => fail();
  fetch('pictures/decoder.wasm')
    .then((r) => {
      if (!r.ok) throw new Error(`HTTP ${r.status}`);
      return r.arrayBuffer();
    })
    .then((wasm) => worker.postMessage({ wasm }, [wasm]), () => worker.postMessage({ none: true }));
  return pictures.then((list) => new Promise((resolve) => {
    const decoded = new Map();
    const given = list.filter(([, data]) => data);
    let answers = 0;
    let timer = 0;
    const finish = (done) => {
      clearTimeout(timer);
      worker.terminate();
      resolve(done ? list.map(([name, data]) => [name, data && decoded.get(name)]) : list);
    };
    if (failed || !given.length) {
      finish(false);
      return;
    }
    // Within a few seconds of the last picture's arrival, or the show decodes them.
    timer = setTimeout(() => finish(false), 5000);
    fail = () => finish(false);
    worker.onmessage = ({ data: answer }) => {
      decoded.set(answer.name, answer.data);
      if (++answers === given.length) finish(true);
    };
    // Copies, not handed over: the show still has them should the worker fail.
    for (const [name, data] of given) worker.postMessage({ name, data });
  }));
}

// Loads zorvik.js, last, so that Module is set up when it runs.
export function loadCode(fail) {
  const code = document.createElement('script');
  code.src = 'zorvik.js';
  code.onerror = () => fail('The show could not be loaded (zorvik.js did not arrive). Reload the page to try again.');
  document.body.appendChild(code);
}
