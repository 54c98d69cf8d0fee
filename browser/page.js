// The page around the show: pictures into the file system, the music, the clock
// that drives the show, the canvas, keys and the start click.
'use strict';

(function () {
  const canvas = document.getElementById('screen');
  const view = canvas.getContext('2d');
  const image = view.createImageData(640, 480);
  const startBox = document.getElementById('start');

  // index.html#t=SECONDS starts at that moment; #frame=N&paused shows frame N and holds it.
  const hash = new URLSearchParams(location.hash.replace(/^#/, ''));
  const still = hash.has('frame') && hash.has('paused') ? Math.max(0, parseInt(hash.get('frame'), 10) || 0) : null;
  const startSeconds = Math.max(0, parseFloat(hash.get('t')) || 0);

  const state = { status: 'loading', musicStatus: 'loading', ended: false, audio: null, music: null,
                  musicReady: null, musicEnded: false, source: null,
                  startAt: 0, clockStart: 0 };
  window.zorvikPage = state;

  // The pictures download while the code loads.
  const pictures = fetch('gfx/list.txt')
    .then((r) => (r.ok ? r.text() : ''))
    .catch(() => '')
    .then((text) => Promise.all(text.split('\n').filter((n) => n).map((name) =>
      fetch('gfx/' + name)
        .then((r) => (r.ok ? r.arrayBuffer() : null))
        .catch(() => null)
        .then((data) => [name, data]))));

  const music = still === null
    ? fetch('sfx/demo.ogg').then((r) => (r.ok ? r.arrayBuffer() : null)).catch(() => null)
    : Promise.resolve(null);

  // The show's clock in milliseconds, frame 0 at 0. While the music plays it is the
  // position of the sound being heard now; otherwise the page's own clock.
  function clockMs() {
    const ctx = state.audio;
    if (ctx && state.source) {
      let heard = ctx.currentTime - (ctx.outputLatency || ctx.baseLatency || 0);
      if (ctx.getOutputTimestamp) {
        const ts = ctx.getOutputTimestamp();
        if (ts.contextTime > 0 && ts.performanceTime > 0) {
          heard = ts.contextTime + (performance.now() - ts.performanceTime) / 1000;
        }
      }
      return Math.max(0, (heard - state.startAt) * 1000) + startSeconds * 1000;
    }
    return performance.now() - state.clockStart + startSeconds * 1000;
  }

  window.Module = {
    canvas: canvas,
    noInitialRun: true,
    print: (text) => console.log(text),
    printErr: (text) => console.warn(text),
    zorvikClockMs: clockMs,
    zorvikHasMusic: () => state.music !== null && still === null,
    zorvikStartMusic: () => {
      const ctx = state.audio;
      if (!ctx || !state.music || state.source) {
        return;
      }
      const source = ctx.createBufferSource();
      source.buffer = state.music;
      source.connect(ctx.destination);
      source.onended = () => {
        state.musicEnded = true;
      };
      state.startAt = ctx.currentTime + 0.1;
      source.start(state.startAt, startSeconds);
      state.source = source;
    },
    zorvikStopMusic: () => {
      if (state.source) {
        state.source.stop();
        state.source.disconnect();
      }
    },
    zorvikPresent: (ptr) => {
      image.data.set(Module.HEAPU8.subarray(ptr, ptr + 640 * 480 * 4));
      view.putImageData(image, 0, 0);
    },
    zorvikEnded: () => {
      state.ended = true;
      state.status = 'ended';
    },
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
      pictures.then((list) => {
        for (const [name, data] of list) {
          if (data) {
            Module.FS.writeFile('/gfx/' + name, new Uint8Array(data));
          } else {
            console.warn('missing picture: gfx/' + name);
          }
        }
        Module.removeRunDependency('pictures');
      });
    }],
    onRuntimeInitialized: () => {
      if (still !== null) {
        Module.callMain([String(still)]);
        state.readyAt = performance.now();
        state.status = 'still';
        return;
      }
      const ctx = new AudioContext({ latencyHint: 'interactive' });
      state.audio = ctx;
      // The music decodes while the page waits for the click.
      state.musicReady = music
        .then((data) => (data ? ctx.decodeAudioData(data) : null))
        .catch((e) => {
          console.warn('music not decoded: ' + e);
          return null;
        })
        .then((buffer) => {
          state.music = buffer;
          state.musicStatus = buffer ? 'decoded' : 'none';
        });
      state.readyAt = performance.now();
      state.status = 'ready';
      startBox.classList.remove('hidden');
      startBox.addEventListener('click', start, { once: true });
    },
  };

  function start() {
    startBox.classList.add('hidden');
    Promise.all([state.audio.resume(), state.musicReady]).finally(() => {
      state.clockStart = performance.now();
      state.status = 'running';
      wake();
      Module.callMain([]);
    });
  }

  function fullScreen() {
    const stage = document.getElementById('stage');
    if (document.fullscreenElement) {
      document.exitFullscreen();
    } else if (stage.requestFullscreen) {
      stage.requestFullscreen().catch(() => {});
    }
  }
  document.getElementById('full').addEventListener('click', fullScreen);

  // The button fades out while the show runs and comes back when the mouse moves.
  let quietTimer = 0;
  function wake() {
    document.body.classList.remove('quiet');
    clearTimeout(quietTimer);
    quietTimer = setTimeout(() => {
      if (state.status === 'running') document.body.classList.add('quiet');
    }, 2000);
  }
  window.addEventListener('mousemove', wake);

  // Esc ends the show and P pauses it, as on the desktop; F toggles full screen.
  window.addEventListener('keydown', (e) => {
    if (e.key === 'f' || e.key === 'F') {
      fullScreen();
    } else if (state.status === 'running' && Module._zorvik_key) {
      if (e.key === 'Escape') {
        Module._zorvik_key(27);
      } else if (e.key === 'p' || e.key === 'P') {
        Module._zorvik_key(112);
      } else {
        return;
      }
    } else {
      return;
    }
    e.preventDefault();
  });
})();
