// Keys as video players have them (Space and K, arrows, comma and full stop, M,
// F, Home, Enter), and Esc and P as on the desktop.
import { Module } from './bridge.js';
import { positionMs } from './clock.js';
import { fullElement, fullScreen, setMuted, wake } from './controls.js';
import { el } from './elements.js';
import { state } from './state.js';

const SEEK_STEP_MS = 5000;

// actions: play(), toggle(), seek(ms), stepFrame(by).
export function bindKeys({ play, toggle, seek, stepFrame }) {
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
        if (!el.mute.disabled) setMuted(!state.muted);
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
}
