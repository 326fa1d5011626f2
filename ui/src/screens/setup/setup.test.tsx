// The setup steps inside the sign-in frame: the shortcut recorder and its save-then-advance rule,
// the wake phrase toggle's guards, and the Recovery Kit step's buttons.
import { act, fireEvent, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { readShortcut } from '../../hooks/shortcutRecorder';
import type { Snapshot } from '../../snapshot';
import { fakeShell, snap } from '../../test/fakeShell';
import { renderWith, testServices } from '../../test/services';
import { OnboardingFlow } from '../auth/OnboardingFlow';
import { held, press, settle } from '../auth/fixtures';
import { SETUP } from './strings';

type Command = (action: string, payload?: Record<string, unknown>) => Promise<void>;
type Request = (action: string, payload?: Record<string, unknown>) => Promise<Snapshot>;

const setupSnapshot = (step: string, fields: Record<string, unknown> = {}): Snapshot =>
  snap({
    account: { authenticated: true, email: 'ada@example.com', sessionGeneration: 'g1' },
    onboarding: { complete: false, step, platform: 'macos' },
    capabilities: { globalShortcutAvailable: true, wakePhraseAvailable: true },
    settings: { shortcut: ['⌘', 'Shift', 'Space'], wakePhrase: 'Hey Zuv', wakePhraseEnabled: false, analytics: false },
    permissions: { microphone: 'allowed', accessibility: 'allowed' },
    currentDeviceKeyStatus: 'active',
    ...fields,
  });

function mount(snapshot: Snapshot, command = vi.fn<Command>(() => Promise.resolve()), request = vi.fn<Request>(() => Promise.resolve(snapshot))) {
  const services = testServices(fakeShell());
  const element = (shown: Snapshot, busy = false) => (
    <OnboardingFlow
      snapshot={shown}
      updates={null}
      busy={busy}
      command={command}
      recoveryRequest={request}
      onAuthenticated={vi.fn()}
      onSnapshot={vi.fn()}
      pageError={null}
      clearPageError={vi.fn()}
    />
  );
  const view = renderWith(element(snapshot), services);
  return { command, request, show: (next: Snapshot, busy = false) => view.rerender(element(next, busy)) };
}

const sent = (fn: ReturnType<typeof vi.fn>) => fn.mock.calls.map(([action, payload]) => [action, payload]);
const shortcutShown = () => screen.getByRole('img', { name: /^Keyboard shortcut: / }).getAttribute('aria-label');

interface Keys {
  key: string;
  metaKey?: boolean;
  ctrlKey?: boolean;
  altKey?: boolean;
  shiftKey?: boolean;
}
const keyDown = (keys: Keys) => {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...keys });
  act(() => void document.body.dispatchEvent(event));
  return event;
};

describe('reading a shortcut from a key press', () => {
  it.each([
    ['Command with a letter', { key: 'k', metaKey: true }, ['⌘', 'K']],
    ['every modifier, in the fixed order', { key: 'a', metaKey: true, ctrlKey: true, altKey: true, shiftKey: true }, ['⌘', 'Ctrl', 'Alt', 'Shift', 'A']],
    ['the space bar', { key: ' ', ctrlKey: true }, ['Ctrl', 'Space']],
    ['a named key', { key: 'F5', altKey: true }, ['Alt', 'F5']],
    ['Shift with a digit gives the reported character', { key: '!', shiftKey: true }, ['Shift', '!']],
    ['a letter alone', { key: 'k' }, null],
    ['Escape alone', { key: 'Escape' }, null],
    ['a modifier alone', { key: 'Shift', shiftKey: true }, null],
    ['a second modifier while one is held', { key: 'Shift', metaKey: true, shiftKey: true }, null],
    ['AltGraph while Control is held', { key: 'AltGraph', ctrlKey: true }, null],
  ])('%s', (_, event, expected) => {
    expect(readShortcut({ metaKey: false, ctrlKey: false, altKey: false, shiftKey: false, ...event })).toEqual(expected);
  });

  it('counts a held Super key that the web view does not report as metaKey', () => {
    expect(readShortcut({ key: 'k', metaKey: false, ctrlKey: false, altKey: false, shiftKey: true }, true)).toEqual(['⌘', 'Shift', 'K']);
  });
});

describe('shortcut step', () => {
  it.each([
    ['Command first', [{ key: 'Meta', metaKey: true }, { key: 'Shift', metaKey: true, shiftKey: true }]],
    ['Shift first', [{ key: 'Shift', shiftKey: true }, { key: 'Meta', metaKey: true, shiftKey: true }]],
    ['Super seen only as its own key', [{ key: 'Super' }, { key: 'Shift', shiftKey: true }]],
  ])('records two modifiers and a key pressed %s', (_, modifiers: Keys[]) => {
    mount(setupSnapshot('shortcut'));
    press(SETUP.changeShortcut);
    expect(screen.getByRole('button', { name: SETUP.pressShortcut })).toBeInTheDocument();
    expect(keyDown({ key: 'Escape' }).defaultPrevented).toBe(true);
    keyDown({ key: 'x' });
    for (const modifier of modifiers) expect(keyDown(modifier).defaultPrevented).toBe(true);
    // Nothing so far completes a shortcut: the recording goes on and the preview is unchanged.
    expect(shortcutShown()).toBe('Keyboard shortcut: ⌘ + Shift + Space');
    expect(document.querySelector('.shortcut-recorder--recording')).not.toBeNull();
    keyDown({ key: 'K', metaKey: modifiers.some((modifier) => modifier.metaKey === true), shiftKey: true });
    expect(shortcutShown()).toBe('Keyboard shortcut: ⌘ + Shift + K');
    expect(document.querySelector('.shortcut-recorder--recording')).toBeNull();
    expect(screen.getByRole('button', { name: SETUP.changeShortcut })).toBeInTheDocument();
    // Once recording ended, key presses are the page's again.
    expect(keyDown({ key: 'j', metaKey: true }).defaultPrevented).toBe(false);
  });

  it('lets the key reach other listeners while recording, so a dialog can still close on Escape', () => {
    mount(setupSnapshot('shortcut'));
    const seen = vi.fn();
    document.addEventListener('keydown', seen);
    press(SETUP.changeShortcut);
    keyDown({ key: 'Escape' });
    document.removeEventListener('keydown', seen);
    expect(seen).toHaveBeenCalledTimes(1);
  });

  it('sends only the advance when the shortcut is unchanged', async () => {
    const { command, request } = mount(setupSnapshot('shortcut'));
    press(SETUP.useShortcut);
    await settle();
    expect(request).not.toHaveBeenCalled();
    expect(sent(command)).toEqual([['onboarding.advance', undefined]]);
  });

  it('saves a changed shortcut and moves on only after the core accepted it', async () => {
    const answer = held<Snapshot>();
    const { command, request } = mount(setupSnapshot('shortcut'), undefined, vi.fn<Request>(() => answer.promise));
    press(SETUP.changeShortcut);
    keyDown({ key: 'k', ctrlKey: true, altKey: true });
    press(SETUP.useShortcut);
    press(SETUP.useShortcut);
    await settle();
    expect(sent(request)).toEqual([['settings.set_shortcut', { keys: ['Ctrl', 'Alt', 'K'] }]]);
    expect(command).not.toHaveBeenCalled();
    answer.resolve(setupSnapshot('shortcut'));
    await settle();
    expect(sent(command)).toEqual([['onboarding.advance', undefined]]);
  });

  it('stays on the step and shows why when the core refuses the shortcut', async () => {
    const refusal = 'That keyboard shortcut is already in use. Choose another shortcut.';
    const { command } = mount(setupSnapshot('shortcut'), undefined, vi.fn<Request>(() => Promise.reject(new Error(refusal))));
    press(SETUP.changeShortcut);
    keyDown({ key: 'k', metaKey: true });
    press(SETUP.useShortcut);
    await settle();
    expect(screen.getByText(refusal)).toBeInTheDocument();
    expect(command).not.toHaveBeenCalled();
  });

  it('follows the saved shortcut while not recording and offers to go on without a system shortcut', () => {
    const { show } = mount(setupSnapshot('shortcut'));
    show(setupSnapshot('shortcut', { settings: { shortcut: ['Ctrl', 'Space'] }, capabilities: { globalShortcutAvailable: false } }));
    expect(shortcutShown()).toBe('Keyboard shortcut: Ctrl + Space');
    expect(screen.getByText(SETUP.shortcutUnavailableDetail)).toBeInTheDocument();
    expect(screen.getByText(SETUP.shortcutNotConnectedTitle)).toBeInTheDocument();
    expect(screen.getByRole('button', { name: SETUP.changeShortcut })).toBeDisabled();
    expect(screen.getByRole('button', { name: SETUP.shortcutLater })).toBeEnabled();
  });
});

describe('wake phrase step', () => {
  const wakeAt = (available: boolean, enabled: boolean) =>
    setupSnapshot('wake_phrase', {
      capabilities: { globalShortcutAvailable: true, wakePhraseAvailable: available },
      settings: { shortcut: [], wakePhrase: 'Hey Zuv', wakePhraseEnabled: enabled },
    });

  it.each([
    [true, false, true],
    [true, true, true],
    [false, false, false],
    // An enabled wake phrase can always be switched off.
    [false, true, true],
  ])('available %s, enabled %s: toggle usable %s', (available, enabled, usable) => {
    mount(wakeAt(available, enabled));
    expect(screen.getByRole('checkbox', { name: SETUP.wakeLabel }).hasAttribute('disabled')).toBe(!usable);
    expect(screen.queryByText(SETUP.wakeUnavailable) !== null).toBe(!available);
  });

  it('sends one change at a time and holds Continue until it settles', async () => {
    const change = held<undefined>();
    const command = vi.fn<Command>((action) => (action === 'settings.set_wake_phrase' ? change.promise : Promise.resolve()));
    mount(wakeAt(true, false), command);
    const toggle = screen.getByRole('checkbox', { name: SETUP.wakeLabel });
    fireEvent.click(toggle);
    fireEvent.click(toggle);
    expect(sent(command)).toEqual([['settings.set_wake_phrase', { enabled: true }]]);
    expect(screen.getByRole('button', { name: SETUP.continue })).toBeDisabled();
    change.resolve(undefined);
    await settle();
    press(SETUP.continue);
    expect(sent(command).at(-1)).toEqual(['onboarding.advance', { step: 'wake_phrase' }]);
  });
});

describe('Recovery Kit step', () => {
  it('offers to defer, and keeps "Finish setup" off without a kit confirmed in this session', () => {
    const { command } = mount(setupSnapshot('recovery_kit'));
    expect(screen.getByRole('button', { name: SETUP.finish })).toBeDisabled();
    press(SETUP.saveKit);
    press(SETUP.later);
    expect(sent(command)).toEqual([['recovery.save_kit', undefined], ['onboarding.defer_recovery_kit', undefined]]);
  });

  it.each([
    ['pending', SETUP.trustedPending],
    ['missing', SETUP.trustedOffline],
  ])('a device key %s blocks saving a kit', (status, notice) => {
    mount(setupSnapshot('recovery_kit', { currentDeviceKeyStatus: status }));
    expect(screen.getByText(notice)).toBeInTheDocument();
    expect(screen.getByRole('button', { name: SETUP.saveKit })).toBeDisabled();
  });
});
