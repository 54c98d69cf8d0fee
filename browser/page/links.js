// Links to a moment of the show, as the address's hash holds them: #t=SECONDS or
// #t=M:SS (or H:MM:SS), with &paused to hold there; #frame=N, with &paused that
// frame alone, held; #delay=MS to show the picture MS milliseconds later than the
// sound is heard (earlier when negative). Pure: no page, no DOM. Whatever the
// hash holds, these give sane values and never throw.

// The delay a link may ask for, in whole milliseconds, as the desktop takes it
// from ZORVIK_AUDIO_DELAY_MS.
export const DELAY_MIN_MS = -1000;
export const DELAY_MAX_MS = 10000;

// A moment as written in a link, in seconds: "90", "90.5", "1:30", "1:02:03"; null
// for anything else (a sign, an exponent, a minute or second part of 60 or more).
export function parseMoment(text) {
  if (text === null || text === undefined) return null;
  const parts = String(text).trim().split(':');
  if (parts.length > 3 || !/^\d+(\.\d*)?$/.test(parts[parts.length - 1]) ||
      parts.slice(0, -1).some((p) => !/^\d+$/.test(p)) ||
      parts.slice(1).some((p) => Number(p) >= 60)) {
    return null;
  }
  const seconds = parts.reduce((sum, p) => sum * 60 + Number(p), 0);
  return Number.isFinite(seconds) ? seconds : null;
}

// The delay a link asks for, in milliseconds: a whole number from DELAY_MIN_MS to
// DELAY_MAX_MS, or null for anything else (a link without one asks for 0).
export function parseDelayMs(text) {
  if (text === null || text === undefined) return 0;
  if (!/^\s*[+-]?\d+$/.test(text)) return null;
  const ms = Number(text);
  return ms >= DELAY_MIN_MS && ms <= DELAY_MAX_MS ? ms : null;
}

// What a hash ("#t=30&paused", with or without its #) asks for:
//   frame    the frame of #frame= (0 up), or null
//   still    that frame alone, held (#frame= with &paused)
//   t        the moment of #t= in seconds, or null
//   paused   held at that moment
//   delayMs  the delay, 0 when none or when the link's is not one
//   badDelay the text of a #delay= that was not taken, or null
export function readLink(hash) {
  const h = new URLSearchParams(String(hash || '').replace(/^#/, ''));
  const frame = h.has('frame')
    ? Math.min(Number.MAX_SAFE_INTEGER, Math.max(0, parseInt(h.get('frame'), 10) || 0))
    : null;
  const delay = parseDelayMs(h.get('delay'));
  return {
    frame,
    still: frame !== null && h.has('paused'),
    t: parseMoment(h.get('t')),
    paused: h.has('paused'),
    delayMs: delay === null ? 0 : delay,
    badDelay: delay === null ? h.get('delay') : null,
  };
}

// The show moment in milliseconds a link takes the show to, or null for none.
export function linkMomentMs(link) {
  if (link.t !== null) return link.t * 1000;
  return link.frame !== null ? link.frame * 10 : null;
}

// The hash the page writes: the moment while the show is held (pausedMs, or null
// while it is not), and the delay when there is one.
export function linkHash({ pausedMs, delayMs }) {
  const parts = [];
  if (pausedMs !== null) parts.push(`t=${(pausedMs / 1000).toFixed(2)}`, 'paused');
  if (delayMs) parts.push(`delay=${delayMs}`);
  return parts.length ? '#' + parts.join('&') : '';
}

// The hash without the delays that are not taken, everything else as written.
export function withoutBadDelay(hash) {
  const text = String(hash || '').replace(/^#/, '');
  const kept = text.split('&').filter((part) => {
    const p = new URLSearchParams(part);
    return !p.has('delay') || parseDelayMs(p.get('delay')) !== null;
  });
  return kept.length && kept.join('&') ? '#' + kept.join('&') : '';
}
