// Fetching a file of the site whole, with its progress.

// Fetches url into an ArrayBuffer, calling progress(bytes, total or 0) as it
// arrives (0 bytes once the answer begins). Rejects with an Error naming the url.
// signal, an AbortSignal, cancels it.
export function fetchBytes(url, progress, signal) {
  return fetch(url, signal ? { signal } : undefined).then((r) => {
    if (!r.ok) throw new Error(`${url}: HTTP ${r.status}`);
    const total = Number(r.headers.get('Content-Length')) || 0;
    if (progress) progress(0, total);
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
