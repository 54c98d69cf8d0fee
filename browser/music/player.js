// The show's music module played as the desktop's mixer plays it, sample for
// sample: MikMod compiled to WebAssembly (music.wasm) behind a small player.
// It needs nothing but WebAssembly (no fetch, no TextDecoder, performance.now
// where there is one), so the same file serves Node, a page, a module Worker or
// an AudioWorklet.
//
//   const player = await loadPlayer(wasmBytesOrModule, moduleFileBytes);
//   player.next()      // Int16Array of BUFFER_FRAMES stereo frames, or null at the end
//   player.seek(i)     // next() then gives buffer i
//   player.seekStep(i, n) // the same in steps of at most n buffers: true once there
//   player.keepAhead(ms) // idle-time work that keeps seeking short

// Sample frames per second, and per buffer: the desktop mixer's rate and callback
// (music.wasm is built with them and checked against them).
export const RATE = 44050;
export const BUFFER_FRAMES = 1024;

// Buffers between the states kept for seeking: about 5 s of music.
export const KEEP_EVERY = Math.round((5 * RATE) / BUFFER_FRAMES);

const PAGE = 65536;
// Milliseconds, from any clock that counts them (worklets have no performance).
const now = globalThis.performance ? () => globalThis.performance.now() : () => Date.now();
// The unit in which kept states differ from the start's.
const BLOCK = 1024;

// A WebAssembly.Module from bytes or a module.
async function compile(wasm) {
  if (wasm instanceof WebAssembly.Module) {
    return wasm;
  }
  try {
    return await WebAssembly.compile(wasm);
  } catch (e) {
    throw new Error(`the music player cannot start: ${e.message}`);
  }
}

// One running copy of the player. Its whole state is its memory up to the heap's
// top, so a copy of that (a state) taken between calls restores it, in this copy
// or another of the same binary.
class Engine {
  constructor(module) {
    const imports = {
      env: {
        // Memory views are made afresh on every use.
        emscripten_notify_memory_growth() {},
      },
      wasi_snapshot_preview1: {
        proc_exit(code) {
          throw new Error(`the music player stopped (exit ${code})`);
        },
      },
    };
    this.instance = new WebAssembly.Instance(module, imports);
    this.api = this.instance.exports;
    this.memory = this.api.memory;
    this.api._initialize();
    if (this.api.music_rate() !== RATE || this.api.music_buffer_frames() !== BUFFER_FRAMES) {
      throw new Error(`music.wasm mixes ${this.api.music_buffer_frames()} frames at ${this.api.music_rate()} Hz, ` +
                      `not ${BUFFER_FRAMES} at ${RATE}: player.js and music.wasm are from different builds`);
    }
  }

  // Loads module file bytes; returns null, or MikMod's reason for refusing them.
  load(bytes) {
    const at = this.api.music_input(bytes.length);
    if (at === 0) {
      return 'not enough memory for the file';
    }
    new Uint8Array(this.memory.buffer, at, bytes.length).set(bytes);
    const error = this.api.music_load(bytes.length);
    return error === 0 ? null : this.string(error);
  }

  // A message from the player: plain ASCII (worklets have no TextDecoder).
  string(at) {
    const heap = new Uint8Array(this.memory.buffer);
    let text = '';
    for (let i = at; i < heap.length && heap[i] !== 0; i++) {
      text += String.fromCharCode(heap[i]);
    }
    return text;
  }

  // Mixes the next buffer; returns false once the music has halted.
  mix() {
    return this.api.music_next() !== 0;
  }

  samples() {
    return new Int16Array(this.memory.buffer, this.api.music_samples(), BUFFER_FRAMES * 2);
  }

  get buffer() {
    return this.api.music_buffer();
  }

  // The whole state: the memory up to the heap's top.
  state() {
    return new Uint8Array(this.memory.buffer, 0, this.api.music_heap_top()).slice();
  }

  // The state as the blocks that differ from a whole state (the start's): once a
  // module is loaded, most of the memory is its samples, which playing never
  // changes.
  changes(base) {
    const length = this.api.music_heap_top();
    const heap = new Int32Array(this.memory.buffer, 0, Math.ceil(length / 4));
    const from = new Int32Array(base.buffer, 0, base.length >> 2);
    const blocks = [];
    for (let block = 0; block * BLOCK < length; block++) {
      const start = (block * BLOCK) >> 2;
      const end = Math.min(start + (BLOCK >> 2), heap.length);
      let same = end <= from.length;
      for (let i = start; same && i < end; i++) {
        same = heap[i] === from[i];
      }
      if (!same) {
        blocks.push(block);
      }
    }
    const bytes = new Uint8Array(this.memory.buffer);
    const data = new Uint8Array(blocks.length * BLOCK);
    blocks.forEach((block, i) => {
      data.set(bytes.subarray(block * BLOCK, Math.min((block + 1) * BLOCK, length)), i * BLOCK);
    });
    return { length, blocks, data };
  }

  // Brings back a whole state, or one kept as changes from a whole state.
  restore(base, changed = null) {
    const length = changed === null ? base.length : changed.length;
    const short = length - this.memory.buffer.byteLength;
    if (short > 0) {
      this.memory.grow(Math.ceil(short / PAGE));
    }
    const heap = new Uint8Array(this.memory.buffer);
    heap.set(base.length <= length ? base : base.subarray(0, length));
    if (changed !== null) {
      changed.blocks.forEach((block, i) => {
        const size = Math.min(BLOCK, length - block * BLOCK);
        heap.set(changed.data.subarray(i * BLOCK, i * BLOCK + size), block * BLOCK);
      });
    }
    heap.fill(0, length);
  }
}

class MusicPlayer {
  #module;
  #play;
  #scout = null;
  // The state at the start, whole, and later states by buffer index / KEEP_EVERY
  // as their changes from it ([0] is the start, null).
  #base;
  #kept = [];
  #scouted = false;
  #halted = false;
  #disposed = false;

  constructor(module, engine) {
    this.#module = module;
    this.#play = engine;
    this.#base = engine.state();
    this.#kept[0] = null;
    // Why the player stopped early, when a fault in the player stopped it.
    this.error = null;
  }

  // The next buffer: BUFFER_FRAMES interleaved left/right 16-bit frames (a copy),
  // or null once the mixer would have halted the music, and on every call after.
  next() {
    if (this.#halted) {
      return null;
    }
    try {
      this.#keep(this.#play);
      if (!this.#play.mix()) {
        this.#halted = true;
        return null;
      }
      return this.#play.samples().slice();
    } catch (e) {
      return this.#fail(e);
    }
  }

  // The index of the buffer next() gives next.
  get buffer() {
    return this.#disposed ? 0 : this.#play.buffer;
  }

  // Makes next() give buffer index (a whole number from 0; past the end next()
  // gives null): from the state kept nearest before it, or from where the player
  // is when that is nearer, renders forward.
  seek(index) {
    while (!this.seekStep(index, Infinity));
  }

  // seek(index) in steps: renders at most most buffers on the way and returns
  // whether next() now gives buffer index (or the player stopped). Between steps
  // the player may be used and sought elsewhere; a step then goes on from there.
  seekStep(index, most) {
    if (this.#disposed) {
      return true;
    }
    const target = Math.max(0, Math.floor(Number(index)) || 0);
    try {
      let slot = Math.min(Math.floor(target / KEEP_EVERY), this.#kept.length - 1);
      while (this.#kept[slot] === undefined) {
        slot--;
      }
      const here = this.#play.buffer;
      if (this.#halted || here > target || here < slot * KEEP_EVERY) {
        this.#play.restore(this.#base, this.#kept[slot]);
        this.#halted = false;
      }
      for (let n = 0; this.#play.buffer < target; n++) {
        if (n >= most) {
          return false;
        }
        this.#keep(this.#play);
        if (!this.#play.mix()) {
          this.#halted = true;
          return true;
        }
      }
    } catch (e) {
      this.#fail(e);
    }
    return true;
  }

  // Idle-time work: a second pass through the whole music keeps the player's state
  // every KEEP_EVERY buffers, so that any later seek renders at most that many.
  // Works for about budgetMs; returns true while there is more to do.
  keepAhead(budgetMs) {
    if (this.#scouted || this.#disposed) {
      return false;
    }
    const until = now() + budgetMs;
    try {
      if (this.#scout === null) {
        this.#scout = new Engine(this.#module);
        this.#scout.restore(this.#base);
      }
      do {
        this.#keep(this.#scout);
        if (!this.#scout.mix()) {
          this.#scouted = true;
          this.#scout = null;
          return false;
        }
      } while (now() < until);
      return true;
    } catch (e) {
      // The music played may still be whole: seeking merely stays slow.
      this.#scouted = true;
      this.#scout = null;
      return false;
    }
  }

  // Bytes the states kept for seeking take.
  get keptBytes() {
    const changes = this.#kept.reduce((sum, state) => sum + (state ? state.data.length : 0), 0);
    return changes + (this.#base ? this.#base.length : 0);
  }

  // Frees the player; next() gives null from then on.
  dispose() {
    this.#disposed = true;
    this.#halted = true;
    this.#play = null;
    this.#scout = null;
    this.#base = null;
    this.#kept = [];
  }

  // Keeps the engine's state when it is at a multiple of KEEP_EVERY not kept yet.
  #keep(engine) {
    const at = engine.buffer;
    if (at % KEEP_EVERY === 0 && this.#kept[at / KEEP_EVERY] === undefined) {
      this.#kept[at / KEEP_EVERY] = engine.changes(this.#base);
    }
  }

  #fail(e) {
    this.error = e instanceof Error ? e : new Error(String(e));
    this.#halted = true;
    return null;
  }
}

// Starts a player of the module file's bytes (Uint8Array or ArrayBuffer) with the
// compiled player (music.wasm's bytes, or its WebAssembly.Module). Rejects with an
// Error saying why when the player cannot start or the file is refused (empty,
// damaged, not a module).
export async function loadPlayer(wasm, moduleBytes) {
  const bytes =
    moduleBytes instanceof ArrayBuffer
      ? new Uint8Array(moduleBytes)
      : ArrayBuffer.isView(moduleBytes)
       ? new Uint8Array(moduleBytes.buffer, moduleBytes.byteOffset, moduleBytes.byteLength)
       : null;
  if (bytes === null) {
    throw new Error('the music file must be given as bytes');
  }
  if (bytes.length === 0) {
    throw new Error('the music file is empty');
  }
  const module = await compile(wasm);
  let engine;
  try {
    engine = new Engine(module);
  } catch (e) {
    throw new Error(`the music player cannot start: ${e.message}`);
  }
  let refused;
  try {
    refused = engine.load(bytes);
  } catch (e) {
    // A fault in the loader (a trap): the file is damaged in a way it missed.
    throw new Error(`the music file is damaged: ${e.message}`);
  }
  if (refused !== null) {
    throw new Error(`the music file cannot be played: ${refused}`);
  }
  return new MusicPlayer(module, engine);
}
