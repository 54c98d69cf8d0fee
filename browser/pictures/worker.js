// The page's picture worker: decodes the show's PNG pictures with the show's own
// decoder (decoder.cpp, stb_image) away from the page's thread, so that the show
// starts on pictures already decoded. The page sends, in any order, the decoder's
// code, { wasm: ArrayBuffer } (or { none: true } when it has none), and each
// picture, { name, data: ArrayBuffer }; each picture is answered, once the
// decoder is in, with { name, data, decoded }: the pixels with their size in front
// (browser/pictures.cpp reads them), or the file as it came when it is one the
// show must judge itself (not whole, or not a picture the decoder takes).
'use strict';

// The form of a decoded picture: this signature, then width and height as 32-bit
// little-endian numbers, then the rows of 8-bit RGB pixels.
const SIGNATURE = [0x89, 0x5a, 0x52, 0x47, 0x42, 0x0d, 0x0a, 0x1a];
const HEAD = 16;

// The decoder, once its code has come: null when there is none.
let settle;
const decoderReady = new Promise((resolve) => {
  settle = resolve;
});

// Whether the PNG's chunks, up to and including IEND, lie wholly inside the file,
// as the show asks before it decodes one (src/assets/assets.cpp).
function whole(bytes) {
  const png = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  if (bytes.length < 8 || png.some((b, i) => bytes[i] !== b)) return false;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let pos = 8;
  while (pos + 12 <= bytes.length) {
    const length = view.getUint32(pos);
    const type = String.fromCharCode(bytes[pos + 4], bytes[pos + 5], bytes[pos + 6], bytes[pos + 7]);
    pos += 12 + length;
    if (pos > bytes.length) return false;
    if (type === 'IEND') return true;
  }
  return false;
}

function decode(decoder, data) {
  const bytes = new Uint8Array(data);
  if (!whole(bytes)) return null;
  const e = decoder.exports;
  const at = e.take(bytes.length);
  if (!at) return null;
  new Uint8Array(e.memory.buffer, at, bytes.length).set(bytes);
  const pixels = e.decode(at, bytes.length);
  if (!pixels) return null;
  const w = e.width();
  const h = e.height();
  const out = new Uint8Array(HEAD + w * h * 3);
  out.set(SIGNATURE);
  const view = new DataView(out.buffer);
  view.setUint32(8, w, true);
  view.setUint32(12, h, true);
  out.set(new Uint8Array(e.memory.buffer, pixels, w * h * 3), HEAD);
  e.release(pixels);
  return out.buffer;
}

function answer(decoder, { name, data }) {
  let decoded = null;
  try {
    decoded = decoder ? decode(decoder, data) : null;
  } catch (e) {
    // A decoder that failed leaves the picture to the show.
    decoded = null;
  }
  if (decoded) postMessage({ name, data: decoded, decoded: true }, [decoded]);
  else postMessage({ name, data, decoded: false }, [data]);
}

// The decoder asks its host for nothing while it decodes: these only end it.
function stop() {
  throw new Error('the picture decoder stopped');
}
const imports = {
  env: { emscripten_notify_memory_growth: () => {} },
  wasi_snapshot_preview1: { proc_exit: stop, fd_close: stop, fd_write: stop, fd_seek: stop },
};

onmessage = (event) => {
  const message = event.data;
  if (message.wasm) {
    // The decoder's code; { none: true } when it could not be had.
    WebAssembly.instantiate(message.wasm, imports).then(({ instance }) => {
      instance.exports._initialize();
      settle(instance);
    }).catch(() => settle(null));
  } else if (message.none) {
    settle(null);
  } else {
    decoderReady.then((decoder) => answer(decoder, message));
  }
};
