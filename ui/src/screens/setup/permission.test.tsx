// The access steps: what each platform and permission state shows, one check at a time, the
// access-check time-out, and which answers may change the rendered snapshot.
import { act, fireEvent, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Snapshot } from '../../snapshot';
import { fakeShell, snap } from '../../test/fakeShell';
import { renderWith, testServices } from '../../test/services';
import { held, settle } from '../auth/fixtures';
import { ACCESS_CHECK_TIMEOUT_MS, PermissionStep } from './PermissionStep';
import type { Permission } from './PermissionStep';
import { PERMISSION } from './strings';

const at = (platform: string, permissions: Record<string, string>, step = 'microphone', fields: Partial<Snapshot> = {}) =>
  snap({
    account: { authenticated: true, email: 'ada@example.com', sessionGeneration: 'g1' },
    onboarding: { complete: false, step, platform },
    capabilities: { permissionAdapterAvailable: true },
    permissions,
    ...fields,
  });

type Answer = (payload: Record<string, unknown> | undefined) => unknown;

function mount(permission: Permission, snapshot: Snapshot, answers: Record<string, Answer> = {}) {
  const shell = fakeShell();
  shell.on('zuv_command', (args) => {
    const request = args?.request as { action: string; payload?: Record<string, unknown> };
    const answer = answers[request.action];
    return answer ? answer(request.payload) : { snapshot };
  });
  const onSnapshot = vi.fn();
  renderWith(<PermissionStep permission={permission} snapshot={snapshot} onSnapshot={onSnapshot} />, testServices(shell));
  const sent = () =>
    shell.calls
      .filter((call) => call.command === 'zuv_command')
      .map((call) => {
        const request = call.args?.request as { action: string; payload?: Record<string, unknown> };
        return [request.action, request.payload];
      });
  return { shell, onSnapshot, sent };
}

const button = (name: string) => screen.getByRole('button', { name });
const statusLine = () => document.querySelector('.permission-status');

afterEach(() => {
  vi.useRealTimers();
});

describe('what the access step shows', () => {
  it.each([
    // platform, permission, state, help text, open label, status line, continue enabled
    ['linux', 'microphone', 'not_required', PERMISSION.microphoneReady, PERMISSION.openMicrophoneSettings, PERMISSION.granted, true],
    ['linux', 'microphone', 'denied', PERMISSION.microphoneSettingsLinux, PERMISSION.openMicrophoneSettings, PERMISSION.notConfirmed, false],
    ['linux', 'microphone', 'unknown', PERMISSION.microphonePrompt, PERMISSION.allowMicrophone, PERMISSION.notConfirmed, false],
    ['linux', 'microphone', 'something new', PERMISSION.microphonePrompt, PERMISSION.allowMicrophone, PERMISSION.notConfirmed, false],
    ['windows', 'microphone', 'restricted', PERMISSION.microphoneSettingsWindows, PERMISSION.openMicrophoneSettings, PERMISSION.notConfirmed, false],
    ['macos', 'microphone', 'unknown', PERMISSION.microphonePromptMac, PERMISSION.allowMicrophone, PERMISSION.notConfirmed, false],
    ['macos', 'microphone', 'denied', PERMISSION.microphoneSettingsMac, PERMISSION.openMicrophoneSettings, PERMISSION.notConfirmed, false],
    ['macos', 'accessibility', 'allowed', PERMISSION.accessibilityReady, PERMISSION.openAccessibility, PERMISSION.granted, true],
  ] as const)('%s %s %s', async (platform, permission, state, help, openLabel, status, canContinue) => {
    mount(permission, at(platform, { microphone: permission === 'microphone' ? state : 'allowed', accessibility: state }, permission));
    await settle();
    expect(screen.getByText(help)).toBeInTheDocument();
    expect(button(openLabel)).toBeEnabled();
    expect(statusLine()).toHaveTextContent(status);
    expect(button(PERMISSION.continue).hasAttribute('disabled')).toBe(!canContinue);
    expect(screen.queryByRole('list', { name: PERMISSION.listLabel }) !== null).toBe(platform === 'macos');
    expect(screen.queryByText(PERMISSION.restrictedTitle) !== null).toBe(state === 'restricted');
  });

  it('shows the Accessibility guide while Accessibility is off, and the numbered list on macOS', async () => {
    mount('accessibility', at('macos', { microphone: 'allowed', accessibility: 'denied' }, 'accessibility'));
    await settle();
    const items = screen.getByRole('list', { name: PERMISSION.listLabel }).querySelectorAll('li');
    expect(items[1]).toHaveAttribute('aria-current', 'step');
    expect(items[0]).not.toHaveTextContent('1');
    expect(document.querySelector('.permission-guide')).not.toBeNull();
  });
});

describe('checking and asking for access', () => {
  it('runs one check at a time and skips triggers while the page is hidden', async () => {
    const first = held<unknown>();
    const snapshot = at('linux', { microphone: 'unknown' });
    const { sent } = mount('microphone', snapshot, { 'permission.refresh': () => first.promise });
    fireEvent.focus(window);
    fireEvent.click(button(PERMISSION.checkAgain));
    expect(sent()).toEqual([['permission.refresh', undefined]]);
    first.resolve({ snapshot });
    await settle();
    const hidden = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
    fireEvent(document, new Event('visibilitychange'));
    hidden.mockRestore();
    expect(sent()).toHaveLength(1);
    fireEvent.click(button(PERMISSION.checkAgain));
    expect(sent()).toEqual([
      ['permission.refresh', undefined],
      ['permission.refresh', { probe: true }],
    ]);
  });

  it('gives up after the time-out and ignores the late answer', async () => {
    vi.useFakeTimers();
    const late = held<unknown>();
    const snapshot = at('linux', { microphone: 'unknown' });
    let calls = 0;
    const { onSnapshot } = mount('microphone', snapshot, {
      'permission.refresh': () => (++calls === 1 ? { snapshot } : late.promise),
    });
    await settle();
    onSnapshot.mockClear();
    fireEvent.click(button(PERMISSION.checkAgain));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(ACCESS_CHECK_TIMEOUT_MS);
    });
    expect(screen.getByText(PERMISSION.timedOutLinux)).toBeInTheDocument();
    late.resolve({ snapshot: at('linux', { microphone: 'not_required' }) });
    await settle();
    expect(onSnapshot).not.toHaveBeenCalled();
  });

  it('opens the system settings for a restricted microphone and then waits', async () => {
    const { sent } = mount('microphone', at('macos', { microphone: 'restricted' }));
    await settle();
    fireEvent.click(button(PERMISSION.openMicrophoneSettings));
    await settle();
    expect(sent().at(-1)).toEqual(['permission.open_settings', { permission: 'microphone' }]);
    expect(statusLine()).toHaveTextContent(PERMISSION.waiting);
  });

  it('applies a continue answer that moves the step, but not a check answer that does', async () => {
    const snapshot = at('linux', { microphone: 'not_required' });
    const next = at('linux', { microphone: 'not_required' }, 'language');
    const { onSnapshot } = mount('microphone', snapshot, {
      'permission.refresh': () => ({ snapshot: next }),
      'permission.continue': () => ({ snapshot: at('linux', { microphone: 'not_required' }, 'language') }),
    });
    await settle();
    expect(onSnapshot).not.toHaveBeenCalled();
    fireEvent.click(button(PERMISSION.continue));
    await settle();
    expect(onSnapshot).toHaveBeenCalledTimes(1);
    expect(onSnapshot).toHaveBeenCalledWith(expect.objectContaining({ onboarding: expect.objectContaining({ step: 'language' }) }));
  });

  it('shows a refused continue and checks again once it settled', async () => {
    const snapshot = at('linux', { microphone: 'not_required' });
    const { sent } = mount('microphone', snapshot, {
      'permission.continue': () => Promise.reject({ code: 'permission_not_granted', message: 'Microphone access is off.' }),
    });
    await settle();
    fireEvent.click(button(PERMISSION.continue));
    await settle();
    expect(screen.getByText('Microphone access is off.')).toBeInTheDocument();
    expect(sent().map(([action]) => action)).toEqual(['permission.refresh', 'permission.continue', 'permission.refresh']);
  });
});
