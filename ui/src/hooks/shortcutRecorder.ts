// Reads a keyboard shortcut by having the user press it. While recording, every key press in the
// window is taken in the capture phase and its default action suppressed; propagation is left
// alone so that a dialog's own Escape handling still sees the key.
import { useEffect, useRef } from 'react';
import { useLatestRef } from './race';

/** Key names a keyboard reports for a modifier pressed on its own. */
const MODIFIER_KEYS: ReadonlySet<string> = new Set([
  'Meta',
  'Super',
  'OS',
  'Hyper',
  'Control',
  'Alt',
  'AltGraph',
  'Shift',
]);

/** Key names under which a Linux web view reports the Super (Command) key. */
const SUPER_KEYS: ReadonlySet<string> = new Set(['Meta', 'Super', 'OS']);

export interface KeyReport {
  key: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

export function isModifierKey(key: string): boolean {
  return MODIFIER_KEYS.has(key);
}

/**
 * The shortcut a key press makes, or null when it does not complete one: the held modifiers in
 * the order "⌘", "Ctrl", "Alt", "Shift", then the pressed key. A modifier pressed on its own, or
 * a key pressed with no modifier held, keeps the recording going. `superHeld` covers web views
 * that report the Super key's own presses but leave `metaKey` false while it is held.
 */
export function readShortcut(event: KeyReport, superHeld = false): string[] | null {
  if (isModifierKey(event.key) || event.key === '' || event.key === 'Unidentified' || event.key === 'Dead') return null;
  const names: string[] = [];
  if (event.metaKey || superHeld) names.push('⌘');
  if (event.ctrlKey) names.push('Ctrl');
  if (event.altKey) names.push('Alt');
  if (event.shiftKey) names.push('Shift');
  if (names.length === 0) return null;
  const key = event.key === ' ' ? 'Space' : [...event.key].length === 1 ? event.key.toUpperCase() : event.key;
  names.push(key);
  return names;
}

/** While `active`, reads key presses in the window and hands each complete shortcut to `onShortcut`. */
export function useShortcutRecorder(active: boolean, onShortcut: (keys: string[]) => void) {
  const handler = useLatestRef(onShortcut);
  const superHeld = useRef(false);
  useEffect(() => {
    if (!active) return undefined;
    superHeld.current = false;
    const down = (event: KeyboardEvent) => {
      event.preventDefault();
      if (SUPER_KEYS.has(event.key)) {
        superHeld.current = true;
        return;
      }
      const keys = readShortcut(event, superHeld.current);
      if (keys) handler.current(keys);
    };
    const up = (event: KeyboardEvent) => {
      if (SUPER_KEYS.has(event.key)) superHeld.current = false;
    };
    const blur = () => {
      superHeld.current = false;
    };
    window.addEventListener('keydown', down, true);
    window.addEventListener('keyup', up, true);
    window.addEventListener('blur', blur);
    return () => {
      window.removeEventListener('keydown', down, true);
      window.removeEventListener('keyup', up, true);
      window.removeEventListener('blur', blur);
    };
  }, [active, handler]);
}
