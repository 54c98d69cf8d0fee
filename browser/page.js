// The page around the show: a player. It loads the pictures, the music and the
// code with progress, keeps the clock that drives the show (the music as it is
// heard, or the page's own clock when there is no sound), and gives the show a
// video player's controls: play and pause, a seek bar with the scenes as chapters,
// mute, full screen, keys, touch and links to a moment (#t=SECONDS or #t=M:SS,
// with &paused to hold there). #frame=N&paused shows frame N alone and holds it.
'use strict';

(function () {
  const $ = (id) => document.getElementById(id);
  const player = $('player');
  const canvas = $('screen');
  const view = canvas.getContext('2d');
  const image = view.createImageData(640, 480);
  const promptBox = $('prompt');
  const startButton = $('start');
  const startLabel = $('startLabel');
  const statusLine = $('status');
  const note = $('note');
  const controls = $('controls');
  const seekBar = $('seek');
  const played = $('played');
  const knob = $('knob');
  const timeText = $('time');
  const playButton = $('play');
  const muteButton = $('mute');
  const fullButton = $('full');

  // How long the sound may take to start running after the click before the show
  // runs silent on the page's clock, in milliseconds.
  const AUDIO_START_LIMIT_MS = 2000;
  // How long decoding the music may take before the show goes without it.
  const DECODE_LIMIT_MS = 20000;
  // The music starts this far after it is asked for, so that its first sample is
  // scheduled, not late, in seconds.
  const AUDIO_LEAD_S = 0.05;
  // An output timestamp that differs more than this from currentTime is not
  // believed (WebKit's performanceTime runs ahead by the context time), in seconds.
  const TIMESTAMP_TRUST_S = 0.5;
  // Controls hide after this long without a movement while the show plays.
  const IDLE_MS = 2500;
  const SEEK_STEP_MS = 5000;

  // A moment as written in a link: seconds ("90", "90.5") or m:ss ("1:30", "1:02:03").
  function parseMoment(text) {
    if (text === null || text === undefined) return null;
    const parts = String(text).trim().split(':');
    if (parts.length > 3 || !/^\d+(\.\d*)?$/.test(parts[parts.length - 1]) ||
        parts.slice(0, -1).some((p) => !/^\d+$/.test(p))) {
      return null;
    }
    return parts.reduce((sum, p) => sum * 60 + Number(p), 0);
  }

  function readHash() {
    const h = new URLSearchParams(location.hash.replace(/^#/, ''));
    const frame = h.has('frame') ? Math.max(0, parseInt(h.get('frame'), 10) || 0) : null;
    const delay = Number(h.get('delay'));
    return {
      frame,
      still: frame !== null && h.has('paused'),
      t: parseMoment(h.get('t')),
      paused: h.has('paused'),
      delayMs: Number.isFinite(delay) ? delay : 0,
    };
  }

  const link = readHash();
  const still = link.still ? link.frame : null;

  const state = {
    status: 'loading', musicStatus: still === null ? 'loading' : 'none', clockMode: null, noSound: false,
    audio: null, gain: null, music: null, sourceStart: null, musicWanted: false, source: null,
    muted: false, delayMs: link.delayMs, log: [], notes: [], error: null, readyAt: 0, lastFrame: 11200,
    loading: { code: true, pictures: true, picturesDone: 0, picturesTotal: 0, music: still === null, musicPercent: 0 },
  };
  window.zorvikPage = state;

  function log(text) {
    state.log.push(String(text));
    console.log(text);
  }

  // A line over the top of the picture, for ms milliseconds or until dropped.
  function showNote(text, ms = 8000) {
    state.notes.push(text);
    log(text);
    renderNotes();
    if (ms) setTimeout(() => dropNote(text), ms);
  }
  function dropNote(text) {
    const i = state.notes.indexOf(text);
    if (i >= 0) state.notes.splice(i, 1);
    renderNotes();
  }
  function renderNotes() {
    note.textContent = state.notes.join(' ');
    note.classList.toggle('hidden', state.notes.length === 0);
  }

  // Stops everything with a message in place of the picture's prompt.
  function fail(message, html) {
    if (state.status === 'error') return;
    state.status = 'error';
    player.dataset.status = 'error';
    state.error = message;
    log('error: ' + message);
    stopSource();
    clock.playing = false;
    promptBox.classList.add('error');
    promptBox.classList.remove('hidden');
    startButton.classList.add('hidden');
    if (html) statusLine.innerHTML = html;
    else statusLine.textContent = message;
  }

  // ---- The clock -----------------------------------------------------------
  // Show time in milliseconds, frame n at n * 10. While the music plays it is the
  // position of the sound being heard now; without sound the page's own clock;
  // paused, where it was left.
  const clock = { playing: false, posMs: 0, mode: 'page', perfAt: 0, audioAt: 0, timestampBad: false };

  // Gecko (Firefox, its forks, Firefox for Android) answers outputLatency, and
  // getOutputTimestamp, which reads it, by asking its sound server while it holds
  // the lock of the page's audio graph, and asks again at every read until an
  // answer is not 0. If the sound server is waiting on that graph for the next
  // buffer just then, neither can go on: the page's thread stops for good and the
  // tab answers nothing more (on a busy machine, the first read after the music
  // started did so in 3 of 14 starts of the show, and in 4 of 20 of a page that
  // read it once). Gecko's stamps put the moment heard now at currentTime anyway,
  // so there the page asks for neither and follows currentTime; #delay= moves it.
  const ASK_LATENCY = !/\bGecko\/\d/.test(navigator.userAgent);

  // The context time of the sound being heard now, in seconds.
  function heardSeconds(ctx) {
    const delay = state.delayMs / 1000;
    if (!ASK_LATENCY) return ctx.currentTime - delay;
    const latency = (ctx.outputLatency || ctx.baseLatency || 0) + delay;
    let heard = ctx.currentTime - latency;
    if (ctx.getOutputTimestamp && !clock.timestampBad) {
      const ts = ctx.getOutputTimestamp();
      if (ts && ts.contextTime > 0 && ts.performanceTime > 0) {
        const now = performance.now();
        const t = ts.contextTime + (now - ts.performanceTime) / 1000;
        // A stamp from the future, or one far from currentTime, is wrong; once
        // wrong, the engine's stamps are not used again.
        if (ts.performanceTime > now + 100 || Math.abs(t - ctx.currentTime) > TIMESTAMP_TRUST_S) {
          clock.timestampBad = true;
          log('output timestamps disagree with currentTime: the clock follows currentTime');
        } else {
          heard = t - delay;
        }
      }
    }
    return heard;
  }

  function positionMs() {
    if (!clock.playing) return clock.posMs;
    if (clock.mode === 'audio') {
      return clock.posMs + Math.max(0, (heardSeconds(state.audio) - clock.audioAt) * 1000);
    }
    return clock.posMs + (performance.now() - clock.perfAt);
  }

  // Opened from disk, the browser refuses every fetch: say so instead of loading.
  if (location.protocol === 'file:') {
    fail('opened from a file',
         'This page has to be served over HTTP; opened from a file, the browser will not let it load ' +
         'the show. In the source tree, run <code>./web</code> and open the address it prints, or put ' +
         'this folder on any web server.');
    return;
  }

  // ---- Loading -------------------------------------------------------------
  // Fetches url into an ArrayBuffer, reporting progress (bytes, total or 0).
  function fetchBytes(url, progress) {
    return fetch(url).then((r) => {
      if (!r.ok) throw new Error(`${url}: HTTP ${r.status}`);
      const total = Number(r.headers.get('Content-Length')) || 0;
      if (!progress || !r.body || !r.body.getReader) return r.arrayBuffer();
      const reader = r.body.getReader();
      const chunks = [];
      let got = 0;
      const pump = () => reader.read().then(({ done, value }) => {
        if (done) {
          const out = new Uint8Array(got);
          let at = 0;
          for (const c of chunks) {
            out.set(c, at);
            at += c.length;
          }
          return out.buffer;
        }
        chunks.push(value);
        got += value.length;
        progress(got, total);
        return pump();
      });
      return pump();
    }, (e) => {
      throw new Error(`${url}: ${e.message || e}`);
    });
  }

  function showLoading() {
    if (state.status !== 'loading' && state.status !== 'paused') return;
    const l = state.loading;
    const left = [];
    if (l.code) left.push('the code');
    if (l.pictures) left.push(l.picturesTotal ? `the pictures (${l.picturesDone} of ${l.picturesTotal})` : 'the pictures');
    if (l.music) left.push(`the music (${l.musicPercent}%)`);
    if (state.status === 'loading') {
      statusLine.textContent = left.length ? 'Loading ' + left.join(', ') + '…' : '';
    }
  }

  // The pictures download while the code loads.
  const pictures = fetchBytes('gfx/list.txt')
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

  const AudioContextClass = window.AudioContext || window.webkitAudioContext;
  if (still === null && AudioContextClass) {
    try {
      state.audio = new AudioContextClass({ latencyHint: 'interactive' });
      state.gain = state.audio.createGain();
      state.gain.connect(state.audio.destination);
    } catch (e) {
      log('no audio context: ' + e);
      state.audio = null;
    }
  }

  // The music: fetched with progress, then decoded; settles either way.
  let musicDecodeLimit = 0;
  const musicSettled = still !== null ? Promise.resolve() : fetchBytes('sfx/demo.ogg', (got, total) => {
    state.loading.musicPercent = total ? Math.min(99, Math.floor((got * 100) / total)) : 0;
    showLoading();
  })
    .then((data) => {
      if (!state.audio) throw new Error('this browser has no Web Audio');
      return Promise.race([
        new Promise((resolve, reject) => {
          // The callback form: older WebKit returns no promise.
          const p = state.audio.decodeAudioData(data, resolve, reject);
          if (p && p.catch) p.catch(reject);
        }),
        new Promise((resolve, reject) => {
          musicDecodeLimit = setTimeout(() => reject(new Error('decoding took too long')), DECODE_LIMIT_MS);
        }),
      ]);
    })
    .then((buffer) => {
      state.music = buffer;
      state.musicStatus = 'decoded';
    }, (e) => {
      state.musicStatus = 'none';
      showNote(`The music could not be loaded (${e.message || e}); the show plays silent.`);
    })
    .then(() => {
      clearTimeout(musicDecodeLimit);
      state.loading.music = false;
      state.loading.musicPercent = 100;
      showLoading();
      maybeReady();
    });

  // ---- The show's module ---------------------------------------------------
  window.Module = {
    canvas: canvas,
    noInitialRun: true,
    print: (text) => log(text),
    printErr: (text) => {
      state.log.push(String(text));
      console.warn(text);
    },
    onAbort: (what) => fail(`The show could not start (${what}). Reload the page to try again.`),
    zorvikClockMs: positionMs,
    zorvikHeld: () => !clock.playing,
    zorvikHasMusic: () => still === null && state.musicStatus !== 'none',
    zorvikStartMusic: () => {
      state.musicWanted = true;
    },
    zorvikStopMusic: () => stopSource(),
    zorvikPresent: (ptr) => {
      image.data.set(Module.HEAPU8.subarray(ptr, ptr + 640 * 480 * 4));
      view.putImageData(image, 0, 0);
    },
    zorvikEnded: () => ended(),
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
          if (data) Module.FS.writeFile('/gfx/' + name, new Uint8Array(data));
        }
        Module.removeRunDependency('pictures');
      });
    }],
    onRuntimeInitialized: () => {
      state.loading.code = false;
      if (still !== null) {
        player.classList.add('still');
        Module.callMain([String(still)]);
        state.readyAt = performance.now();
        state.status = 'still';
        return;
      }
      state.lastFrame = Module._zorvik_last_frame();
      Module.callMain([]);
      buildChapters();
      const at = link.t !== null ? link.t * 1000 : (link.frame !== null ? link.frame * 10 : 0);
      moveTo(at);
      if (link.paused) {
        // A link to a moment held there: the picture, the controls and a play button.
        state.status = 'paused';
        promptBox.classList.add('hidden');
        state.readyAt = performance.now();
      } else {
        showLoading();
      }
      maybeReady();
      updateUi();
    },
  };

  // The code comes last, so that Module is set up when it runs.
  const code = document.createElement('script');
  code.src = 'zorvik.js';
  code.onerror = () => fail('The show could not be loaded (zorvik.js did not arrive). Reload the page to try again.');
  document.body.appendChild(code);

  // The prompt becomes a start button once the code, the pictures and the music are in.
  function maybeReady() {
    if (state.status !== 'loading' || state.loading.code || state.loading.pictures || state.loading.music) return;
    state.status = 'ready';
    state.readyAt = performance.now();
    startButton.disabled = false;
    startLabel.textContent = 'Start';
    statusLine.textContent = '';
    startButton.focus({ preventScroll: true });
  }

  // ---- Playing -------------------------------------------------------------
  function stopSource() {
    const source = state.source;
    state.source = null;
    if (source) {
      try {
        source.stop();
      } catch (e) {
        // Never started: nothing to stop.
      }
      source.disconnect();
    }
  }

  // Plays the music from the show moment ms, heard from AUDIO_LEAD_S on.
  function startSource(ms) {
    stopSource();
    const ctx = state.audio;
    const source = ctx.createBufferSource();
    source.buffer = state.music;
    source.connect(state.gain);
    const at = ctx.currentTime + AUDIO_LEAD_S;
    if (ms / 1000 < state.music.duration) source.start(at, ms / 1000);
    clock.audioAt = at;
    state.source = source;
    // Where the music was started: context time and show moment, for a look from outside.
    state.sourceStart = { at, ms };
  }

  // Resumes the audio context (called within the user's gesture) and resolves
  // true once it runs, false when it does not within the limit.
  function audioRuns() {
    const ctx = state.audio;
    if (!ctx) return Promise.resolve(false);
    if (ctx.state !== 'running') {
      try {
        const p = ctx.resume();
        if (p && p.catch) p.catch((e) => log('audio not resumed: ' + e));
      } catch (e) {
        log('audio not resumed: ' + e);
      }
    }
    const t0 = performance.now();
    const c0 = ctx.currentTime;
    return new Promise((resolve) => {
      (function poll() {
        if (ctx.state === 'running' && ctx.currentTime > c0) resolve(true);
        else if (performance.now() - t0 > AUDIO_START_LIMIT_MS) resolve(false);
        else setTimeout(poll, 20);
      })();
    });
  }

  let starting = false;
  function play() {
    if (state.status === 'ended') {
      moveTo(0);
    } else if (state.status !== 'ready' && state.status !== 'paused') {
      return;
    }
    if (starting) return;
    starting = true;
    const sound = audioRuns();
    promptBox.classList.add('hidden');
    const waiting = 'Waiting for the music…';
    if (state.loading.music) showNote(waiting, 0);
    Promise.all([sound, musicSettled]).then(([audioOk]) => {
      starting = false;
      dropNote(waiting);
      if (state.status === 'error' || state.status === 'running') return;
      const useAudio = audioOk && state.music !== null && state.musicWanted;
      if (!audioOk && !state.noSound) {
        state.noSound = true;
        showNote('No sound: the browser gives this page no sound output, so the show plays silent.');
        setSilent('no sound');
      } else if (!useAudio) {
        setSilent('no music');
      }
      clock.mode = useAudio ? 'audio' : 'page';
      state.clockMode = clock.mode;
      if (useAudio) startSource(clock.posMs);
      else clock.perfAt = performance.now();
      clock.playing = true;
      state.status = 'running';
      writeHash();
      wake();
      updateUi();
    });
  }

  function pause() {
    if (state.status !== 'running') return;
    // Held on a whole frame, the one on screen at that moment.
    const ms = Math.floor(positionMs() / 10) * 10;
    clock.playing = false;
    stopSource();
    moveTo(ms);
    state.status = 'paused';
    writeHash();
    wake();
    updateUi();
  }

  function toggle() {
    if (state.status === 'running') pause();
    else play();
  }

  // The show's last frame ended it (or Esc did): the music stops, replay offered.
  function ended() {
    clock.posMs = Module._zorvik_frame() * 10;
    clock.playing = false;
    state.status = 'ended';
    stopSource();
    if (document.fullscreenElement === player) document.exitFullscreen().catch(() => {});
    startLabel.textContent = 'Play again';
    startButton.disabled = false;
    statusLine.textContent = '';
    promptBox.classList.remove('hidden');
    startButton.focus({ preventScroll: true });
    writeHash();
    wake();
    updateUi();
  }

  // Moves the show (and the music, while it plays) to the moment ms.
  function moveTo(ms) {
    const last = state.lastFrame * 10 - 10;
    const target = Math.max(0, Math.min(last, Math.round(ms)));
    const wasEnded = state.status === 'ended';
    Module._zorvik_seek(target);
    clock.posMs = target;
    if (clock.playing) {
      if (clock.mode === 'audio') startSource(target);
      else clock.perfAt = performance.now();
    }
    if (wasEnded) {
      state.status = 'paused';
      promptBox.classList.add('hidden');
    }
  }

  function seek(ms) {
    if (!['ready', 'running', 'paused', 'ended'].includes(state.status)) return;
    moveTo(ms);
    writeHash();
    updateUi();
  }

  function stepFrame(by) {
    if (state.status !== 'paused') return;
    seek((Module._zorvik_frame() + by) * 10);
  }

  // Marks the controls as playing without sound.
  function setSilent(why) {
    const label = $('nosound');
    label.textContent = why;
    label.classList.remove('hidden');
    muteButton.disabled = true;
  }

  function setMuted(muted) {
    state.muted = muted;
    if (state.gain) state.gain.gain.value = muted ? 0 : 1;
    player.classList.toggle('muted', muted);
    muteButton.setAttribute('aria-label', muted ? 'Unmute (m)' : 'Mute (m)');
  }

  // ---- Links ---------------------------------------------------------------
  // While the show is held, the address names its moment; while it plays, none.
  function writeHash() {
    const parts = [];
    if (state.status === 'paused') parts.push(`t=${(clock.posMs / 1000).toFixed(2)}`, 'paused');
    if (state.delayMs) parts.push(`delay=${state.delayMs}`);
    const hash = parts.length ? '#' + parts.join('&') : '';
    if (location.hash !== hash) history.replaceState(null, '', location.pathname + location.search + hash);
  }

  window.addEventListener('hashchange', () => {
    const h = readHash();
    state.delayMs = h.delayMs;
    const at = h.t !== null ? h.t * 1000 : (h.frame !== null ? h.frame * 10 : null);
    if (at === null || !['ready', 'running', 'paused', 'ended'].includes(state.status)) return;
    if (h.paused && state.status === 'running') pause();
    seek(at);
  });

  // ---- Full screen ---------------------------------------------------------
  const fullElement = () => document.fullscreenElement || document.webkitFullscreenElement || null;
  const canFull = !!(player.requestFullscreen || player.webkitRequestFullscreen);
  if (!canFull) fullButton.classList.add('hidden');

  function fullScreen() {
    if (fullElement()) {
      (document.exitFullscreen || document.webkitExitFullscreen).call(document);
    } else if (player.requestFullscreen) {
      player.requestFullscreen().catch((e) => log('no full screen: ' + e));
    } else if (player.webkitRequestFullscreen) {
      player.webkitRequestFullscreen();
    }
  }
  function onFullChange() {
    const full = fullElement() !== null;
    player.classList.toggle('full', full);
    fullButton.setAttribute('aria-label', full ? 'Leave full screen (f)' : 'Full screen (f)');
    wake();
  }
  document.addEventListener('fullscreenchange', onFullChange);
  document.addEventListener('webkitfullscreenchange', onFullChange);

  // ---- Controls ------------------------------------------------------------
  function formatTime(ms) {
    const s = Math.floor(ms / 1000);
    return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
  }

  function buildChapters() {
    const box = $('chapters');
    const n = Module._zorvik_scene_count();
    for (let i = 0; i < n; i++) {
      const start = Module._zorvik_scene_start(i);
      if (start <= 0) continue;
      const mark = document.createElement('div');
      mark.className = 'chapter';
      mark.style.left = `${(start * 100) / state.lastFrame}%`;
      box.appendChild(mark);
    }
  }

  let shownSecond = -1;
  let dragMs = null;
  function updateUi() {
    player.dataset.status = state.status;
    if (state.status === 'still' || (state.status === 'loading' && state.loading.code)) return;
    const total = state.lastFrame * 10;
    const ms = dragMs !== null ? dragMs : Math.min(total, state.status === 'ended' ? total : positionMs());
    const fraction = `${(ms * 100) / total}%`;
    played.style.width = fraction;
    knob.style.left = fraction;
    const second = Math.floor(ms / 1000);
    if (second !== shownSecond) {
      shownSecond = second;
      timeText.textContent = `${formatTime(ms)} / ${formatTime(total)}`;
      seekBar.setAttribute('aria-valuenow', String(second));
      seekBar.setAttribute('aria-valuemax', String(total / 1000));
      seekBar.setAttribute('aria-valuetext', `${formatTime(ms)} of ${formatTime(total)}`);
    }
    const playing = state.status === 'running';
    player.classList.toggle('playing', playing);
    playButton.setAttribute('aria-label', playing ? 'Pause (k)' : 'Play (k)');
    playButton.title = playing ? 'Pause (k)' : 'Play (k)';
  }
  (function animate() {
    updateUi();
    requestAnimationFrame(animate);
  })();

  // The controls show while the show is held, and for a while after every
  // movement or tap while it plays.
  let idleTimer = 0;
  function wake() {
    player.classList.remove('idle');
    clearTimeout(idleTimer);
    idleTimer = setTimeout(() => {
      if (state.status === 'running' && !dragging && !controls.querySelector(':focus-visible')) {
        player.classList.add('idle');
      }
    }, IDLE_MS);
  }

  startButton.addEventListener('click', () => play());
  playButton.addEventListener('click', () => toggle());
  muteButton.addEventListener('click', () => setMuted(!state.muted));
  fullButton.addEventListener('click', () => fullScreen());

  // The seek bar: a press or a drag picks a moment; it is taken on release.
  let dragging = false;
  function msAt(e) {
    const r = $('track').getBoundingClientRect();
    const f = Math.max(0, Math.min(1, (e.clientX - r.left) / r.width));
    return f * state.lastFrame * 10;
  }
  seekBar.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    dragging = true;
    try {
      seekBar.setPointerCapture(e.pointerId);
    } catch (err) {
      // A synthetic pointer may not be capturable; the drag still works.
    }
    dragMs = msAt(e);
    wake();
    e.preventDefault();
  });
  seekBar.addEventListener('pointermove', (e) => {
    if (dragging) dragMs = msAt(e);
  });
  seekBar.addEventListener('pointerup', (e) => {
    if (!dragging) return;
    dragging = false;
    dragMs = null;
    seek(msAt(e));
    wake();
  });
  seekBar.addEventListener('pointercancel', () => {
    dragging = false;
    dragMs = null;
  });

  // The picture: a tap shows the controls, a double tap (or a double click)
  // toggles full screen.
  let lastTap = 0;
  let lastPointer = 'mouse';
  const picture = $('box');
  picture.addEventListener('pointerup', (e) => {
    lastPointer = e.pointerType;
    if (e.target !== canvas && e.target !== promptBox && e.target !== note) return;
    if (e.pointerType !== 'mouse') {
      const now = performance.now();
      if (now - lastTap < 350) {
        lastTap = 0;
        fullScreen();
      } else {
        lastTap = now;
      }
    }
    wake();
  });
  picture.addEventListener('dblclick', (e) => {
    if (lastPointer === 'mouse' && (e.target === canvas || e.target === note)) fullScreen();
  });
  player.addEventListener('pointermove', (e) => {
    if (e.pointerType === 'mouse') wake();
  });
  controls.addEventListener('focusin', () => wake());

  // Keys as video players have them; Esc and P as on the desktop.
  window.addEventListener('keydown', (e) => {
    if (e.ctrlKey || e.altKey || e.metaKey || state.status === 'still') return;
    const onButton = e.target && e.target.tagName === 'BUTTON';
    // Enter and Space on a focused button press that button.
    if (onButton && (e.key === 'Enter' || e.key === ' ')) return;
    const held = state.status === 'running' || state.status === 'paused';
    switch (e.key) {
      case ' ':
      case 'k':
      case 'K':
        toggle();
        break;
      case 'Enter':
        if (state.status !== 'ready' && state.status !== 'ended') return;
        play();
        break;
      case 'ArrowLeft':
        seek(positionMs() - SEEK_STEP_MS);
        break;
      case 'ArrowRight':
        seek(positionMs() + SEEK_STEP_MS);
        break;
      case ',':
        stepFrame(-1);
        break;
      case '.':
        stepFrame(1);
        break;
      case 'm':
      case 'M':
        if (!muteButton.disabled) setMuted(!state.muted);
        break;
      case 'f':
      case 'F':
        fullScreen();
        break;
      case 'Home':
        seek(0);
        break;
      case 'Escape':
        // In full screen the browser takes Esc to leave it.
        if (fullElement() || !held) return;
        Module._zorvik_key(27);
        break;
      case 'p':
      case 'P':
        if (state.status !== 'running') return;
        Module._zorvik_key(112);
        break;
      default:
        return;
    }
    e.preventDefault();
    wake();
  });
})();
