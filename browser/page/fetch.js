// The site's files by their names in the build, and fetching one whole, with its
// progress.

// The build names every file the page loads by its content (page/main.js becomes
// page/main.0123456789abcdef.js), so that a host may keep them for ever and a page
// never mixes two builds. The page's import map lists them all, plain name to
// built name: the modules take their names from it, and the rest are looked up
// here. A name it does not list (a page run from the source) stays as it is.
const BUILT = (() => {
  const map = typeof document !== 'undefined' && document.querySelector('script[type="importmap"]');
  try {
    return (map && JSON.parse(map.textContent).imports) || {};
  } catch (e) {
    return {};
  }
})();

// The address of the site's file name (relative to the page), as the build named it.
export function siteUrl(name) {
  const built = BUILT[`./${name}`];
  return built ? built.slice(2) : name;
}

// Fetches the site's file name into an ArrayBuffer, calling progress(bytes, total
// or 0) as it arrives (0 bytes once the answer begins). Rejects with an Error
// naming the file. signal, an AbortSignal, cancels it.
export function fetchBytes(name, progress, signal) {
  const url = name;
  return fetch(siteUrl(name), signal ? { signal } : undefined).then((r) => {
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
