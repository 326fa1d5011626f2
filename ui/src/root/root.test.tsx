import { act, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Snapshot } from '../snapshot';
import { fakeShell, readySnapshot } from '../test/fakeShell';
import type { FakeShell } from '../test/fakeShell';
import { renderWith, testServices } from '../test/services';
import type { TestServices } from '../test/services';
import { InterfaceRoot } from './InterfaceRoot';
import { updateRetryDelay } from './rules';

// The screens are other components' work; here they only hand out what the root gives them.
const probe: Record<string, Record<string, unknown>> = {};
vi.mock('../screens/Interim', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../screens/Interim')>();
  const capture = (name: string) => (props: Record<string, unknown>) => {
    probe[name] = props;
    return <div data-testid={name} />;
  };
  return {
    ...actual,
    HistoryPage: capture('history'),
    SettingsPage: capture('settings'),
    ProfilePage: capture('profile'),
    PersonalisePage: capture('personalise'),
    OnboardingFlow: capture('onboarding'),
  };
});
vi.mock('../screens/dictate', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../screens/dictate')>();
  return {
    ...actual,
    DictatePage: (props: Record<string, unknown>) => {
      probe.dictate = props;
      return <div data-testid="dictate" />;
    },
  };
});
vi.mock('../screens/dictation', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../screens/dictation')>();
  return {
    ...actual,
    DictationOverlay: (props: Record<string, unknown>) => {
      probe.overlay = props;
      return <div data-testid="overlay" />;
    },
  };
});

type Run = (action: string, payload?: Record<string, unknown>) => Promise<unknown>;
const run = (page: string, name = 'runCommand') => probe[page]![name] as Run;

const ready = readySnapshot;

const signedOut = (): Snapshot =>
  ready({ account: { authenticated: false, email: null, sessionGeneration: null }, onboarding: { complete: false, step: 'welcome' } });

let shell: FakeShell;

async function mount(first: Snapshot, surface: 'main' | 'overlay' = 'main', services: TestServices = testServices(shell)) {
  shell.on('get_app_snapshot', () => first);
  const view = renderWith(<InterfaceRoot surface={surface} />, services);
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
  return view;
}

async function settle() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

beforeEach(() => {
  shell = fakeShell();
  for (const key of Object.keys(probe)) delete probe[key];
});

afterEach(() => {
  vi.useRealTimers();
});

describe('start-up', () => {
  it('refreshes a signed-in account first and holds commands given meanwhile', async () => {
    let finishRefresh: (value: unknown) => void = () => undefined;
    shell.on('zuv_command', (args) => {
      const action = (args?.request as { action: string }).action;
      if (action === 'auth.refresh') return new Promise((resolve) => (finishRefresh = resolve));
      return { snapshot: ready() };
    });
    await mount(ready({ capabilities: { applicationUpdatesManual: true, cloudConfigured: true } }));
    expect(shell.calls.find((c) => c.command === 'zuv_command')?.args).toEqual({
      request: { action: 'auth.refresh', payload: { expectedEmail: 'ada@example.com', expectedSession: 'g1' } },
    });
    const later = run('dictate')('dictation.start', { source: 'ui' });
    await settle();
    expect(shell.actions()).toEqual(['auth.refresh']);
    finishRefresh({ snapshot: ready() });
    await act(() => later);
    expect(shell.actions()).toEqual(['auth.refresh', 'dictation.start']);
  });

  it('sends no refresh, update check or account-analytics refresh from the overlay', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    await mount(ready({ capabilities: { applicationUpdatesManual: false, cloudConfigured: true } }), 'overlay');
    await act(async () => {
      vi.advanceTimersByTime(600000);
    });
    expect(shell.calls.map((c) => c.command)).toEqual(['get_app_snapshot']);
    expect(document.body.dataset.surface).toBe('overlay');
    expect(probe.overlay).toBeDefined();
  });

  it('shows the loading screen with the failure when the first snapshot cannot be read', async () => {
    shell.on('get_app_snapshot', () => Promise.reject('broken'));
    renderWith(<InterfaceRoot surface="main" />, testServices(shell));
    await settle();
    const alert = screen.getByRole('alert');
    expect(within(alert).getByText('Zuv could not start')).toBeInTheDocument();
    expect(within(alert).getByText('Zuv could not load its current state.')).toBeInTheDocument();
    expect(document.querySelector('.app-loading')).toHaveAttribute('aria-busy', 'true');
  });

  it.each([
    ['a plain rejection', () => Promise.reject('offline'), 'Zuv could not refresh your account.'],
    [
      'a failure of the core',
      () => Promise.reject({ code: 'session_expired', message: 'Sign in to Zuv again.' }),
      'Sign in to Zuv again.',
    ],
  ])('shows the start-up refresh failing with %s', async (_case, answer, text) => {
    shell.on('zuv_command', answer);
    await mount(ready({ capabilities: { applicationUpdatesManual: true, cloudConfigured: true } }));
    await settle();
    const alert = screen.getByRole('alert');
    expect(within(alert).getByText('Zuv could not complete that action')).toBeInTheDocument();
    expect(within(alert).getByText(text)).toBeInTheDocument();
  });

  it('drops the start-up refresh failure once the session changed', async () => {
    let fail: (reason: unknown) => void = () => undefined;
    shell.on('zuv_command', () => new Promise((_resolve, reject) => (fail = reject)));
    await mount(ready({ capabilities: { applicationUpdatesManual: true, cloudConfigured: true } }));
    await act(async () => shell.emit(ready({ account: { authenticated: true, email: 'ada@example.com', sessionGeneration: 'g2' } })));
    await act(async () => fail('offline'));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('shows a start-up problem as a notice that cannot be dismissed', async () => {
    await mount(ready({ startupError: 'Zuv cannot reach the key ring. Nothing will be saved in this run.' }));
    const alert = screen.getByRole('alert');
    expect(within(alert).getByText('Zuv needs attention')).toBeInTheDocument();
    expect(within(alert).getByText('Zuv cannot reach the key ring. Nothing will be saved in this run.')).toBeInTheDocument();
    expect(within(alert).queryByRole('button')).toBeNull();
    // A page error takes the notice's place and can be dismissed; the start-up problem returns.
    shell.on('zuv_command', () => Promise.reject({ code: 'model_unavailable', message: 'Wait for your languages.' }));
    await act(() => run('dictate')('dictation.start'));
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss Zuv could not complete that action' }));
    expect(within(screen.getByRole('alert')).getByText('Zuv needs attention')).toBeInTheDocument();
  });

  it('shows a malformed answer by the invalid-snapshot text, never a script error', async () => {
    shell.on('get_app_snapshot', () => null);
    renderWith(<InterfaceRoot surface="main" />, testServices(shell));
    await settle();
    expect(within(screen.getByRole('alert')).getByText('Zuv could not start')).toBeInTheDocument();
    expect(within(screen.getByRole('alert')).getByText('Zuv returned an invalid snapshot sequence.')).toBeInTheDocument();
  });

  it.each([[null], [{}], [{ snapshot: null }]])('shows a command answer %j as the invalid-snapshot failure', async (answer) => {
    await mount(ready());
    shell.on('zuv_command', () => answer);
    await act(() => run('dictate')('dictation.start', { source: 'ui' }));
    const alert = screen.getByRole('alert');
    expect(within(alert).getByText('Zuv could not complete that action')).toBeInTheDocument();
    expect(within(alert).getByText('Zuv returned an invalid snapshot sequence.')).toBeInTheDocument();
  });

  it('titles the document by the shown status', async () => {
    await mount(ready({ status: 'needs_attention' }));
    expect(document.title).toBe('Zuv · needs attention');
    await act(async () => shell.emit(ready({ status: 'waiting_for_wake_phrase' })));
    expect(document.title).toBe('Zuv · waiting for wake phrase');
  });
});

describe('the command queue', () => {
  it('sends actions one at a time in order; a failure does not stop the next', async () => {
    const answers: Record<string, () => unknown> = {
      first: () => new Promise((resolve) => setTimeout(() => resolve({ snapshot: ready() }), 20)),
      second: () => Promise.reject({ code: 'dictation_active', message: 'Finish the current dictation first.' }),
      third: () => ({ snapshot: ready() }),
    };
    shell.on('zuv_command', (args) => answers[(args?.request as { action: string }).action]!());
    await mount(ready());
    const runCommand = run('dictate');
    await act(async () => {
      await Promise.all([runCommand('first'), runCommand('second'), runCommand('third')]);
    });
    expect(shell.actions()).toEqual(['first', 'second', 'third']);
    // The third action cleared the notice of the second when it started.
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('shows a failure in the page notice and stays silent for a cancelled session', async () => {
    await mount(ready());
    shell.on('zuv_command', () => Promise.reject({ code: 'model_unavailable', message: 'Wait for your languages.' }));
    await act(() => run('dictate')('onboarding.advance'));
    const alert = screen.getByRole('alert');
    expect(within(alert).getByText('Zuv could not complete that action')).toBeInTheDocument();
    expect(within(alert).getByText('Wait for your languages.')).toBeInTheDocument();
    fireEvent.click(within(alert).getByRole('button', { name: 'Dismiss Zuv could not complete that action' }));
    shell.on('zuv_command', () => Promise.reject({ code: 'auth_cancelled', message: 'This sign-in attempt was cancelled.' }));
    await act(() => run('dictate')('vocabulary.add', { word: 'Zuv' }));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('adds the session expectations and drops a session-bound action whose session ended', async () => {
    let finishFirst: (value: unknown) => void = () => undefined;
    shell.on('zuv_command', (args) =>
      (args?.request as { action: string }).action === 'slow'
        ? new Promise((resolve) => (finishFirst = resolve))
        : { snapshot: ready() },
    );
    await mount(ready());
    const runCommand = run('dictate');
    const answerBeforeSignOut = ready();
    const slow = runCommand('slow');
    const rename = runCommand('profile.update_name', { displayName: 'Ada', expectedEmail: 'spoofed@example.com' });
    await act(async () => shell.emit(ready({ account: { authenticated: false, email: null, sessionGeneration: null } })));
    finishFirst({ snapshot: answerBeforeSignOut });
    await act(async () => {
      await Promise.all([slow, rename]);
    });
    expect(shell.actions()).toEqual(['slow']);
    expect(screen.queryByRole('alert')).toBeNull();

    shell.calls.length = 0;
    await act(async () => shell.emit(ready()));
    await act(() => run('onboarding', 'command')('vocabulary.add', { word: 'Zuv', expectedEmail: 'x' }));
    expect(shell.calls[0]!.args).toEqual({
      request: { action: 'vocabulary.add', payload: { word: 'Zuv', expectedEmail: 'ada@example.com', expectedSession: 'g1' } },
    });
  });

  it('refuses guarded requests when the shown account is not the latest one', async () => {
    await mount(ready());
    const retry = probe.settings ? probe.settings!.syncRetryCommand : undefined;
    expect(retry).toBeUndefined(); // the settings page is not shown yet
    fireEvent.click(within(screen.getAllByRole('navigation')[0]!).getByRole('button', { name: 'Settings' }));
    const syncRetry = probe.settings!.syncRetryCommand as (action: string) => Promise<void>;
    const sessionRequest = probe.settings!.encryptedSyncRequest as Run;
    const signedOutSnapshot = signedOut();
    await act(async () => shell.emit(signedOutSnapshot));
    // Still holding the old props: the page called before re-rendering with the new account.
    await expect(syncRetry('sync.retry_local')).rejects.toMatchObject({
      code: 'auth_cancelled',
      message: 'Your account changed. Review the current Sync status.',
    });
    await expect(sessionRequest('settings.set_boolean', { key: 'encryptedSync', enabled: true })).rejects.toMatchObject({
      code: 'auth_cancelled',
      message: 'Your account changed. Open this form again.',
    });
    expect(shell.actions()).toEqual([]);
  });

  it('marks an analytics choice with the intent, which the bridge strips before sending', async () => {
    shell.on('zuv_command', () => ({ snapshot: ready() }));
    await mount(ready({ analyticsConsent: { epoch: '4', enabled: false } }));
    await act(() => run('dictate')('settings.set_boolean', { key: 'analytics', enabled: true }));
    expect(shell.calls.at(-1)?.args).toEqual({
      request: {
        action: 'settings.set_boolean',
        payload: { key: 'analytics', enabled: true, expectedEmail: 'ada@example.com', expectedSession: 'g1', consentEpoch: '4' },
      },
    });
  });
});

describe('navigation', () => {
  const sidebar = () => within(screen.getAllByRole('navigation', { name: 'Zuv navigation' })[0]!);

  it('keeps the last 50 places and walks back through all of them', async () => {
    await mount(ready());
    for (let i = 0; i < 60; i++) fireEvent.click(sidebar().getByRole('button', { name: i % 2 === 0 ? 'History' : 'Dictate' }));
    let backs = 0;
    while (screen.queryByRole('button', { name: 'Back' })) {
      fireEvent.click(screen.getByRole('button', { name: 'Back' }));
      backs += 1;
    }
    expect(backs).toBe(50);
    expect(screen.getByTestId('dictate')).toBeInTheDocument();
  }, 30000);

  it('ignores a press on the current destination and focuses the main area after moving', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    await mount(ready());
    fireEvent.click(sidebar().getByRole('button', { name: 'Dictate' }));
    expect(screen.queryByRole('button', { name: 'Back' })).toBeNull();
    fireEvent.click(sidebar().getByRole('button', { name: 'Personalise' }));
    await act(async () => {
      vi.advanceTimersByTime(0);
    });
    expect(document.activeElement?.id).toBe('main-content');
    expect(probe.personalise!.initialTab).toBe('vocabulary');
  });

  it('opens the personalise apps tab from settings and closes the settings detail', async () => {
    await mount(ready());
    fireEvent.click(sidebar().getByRole('button', { name: 'Settings' }));
    act(() => (probe.settings!.openPersonaliseApps as () => void)());
    expect(probe.personalise!.initialTab).toBe('apps');
    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    expect(probe.settings!.initialDetail).toBeNull();
  });

  it('returns to Dictate with no history when the account signs out', async () => {
    await mount(ready());
    fireEvent.click(sidebar().getByRole('button', { name: 'History' }));
    fireEvent.click(sidebar().getByRole('button', { name: 'Profile' }));
    expect(screen.getByTestId('profile')).toBeInTheDocument();
    await act(async () => shell.emit(signedOut()));
    expect(screen.getByTestId('onboarding')).toBeInTheDocument();
    await act(async () => shell.emit(ready({ account: { authenticated: true, email: 'ada@example.com', sessionGeneration: 'g2' } })));
    expect(screen.getByTestId('dictate')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Back' })).toBeNull();
  });

  it('shows Access needed while a permission is missing', async () => {
    await mount(ready({ permissions: { microphone: 'denied' } }));
    expect(sidebar().getByText('Access needed')).toBeInTheDocument();
  });
});

describe('status announcements', () => {
  it('announces each status change once and stays quiet while only the audio level moves', async () => {
    await mount(ready());
    const region = screen.getAllByRole('status').find((element) => element.closest('nav') === null)!;
    expect(region).toHaveTextContent('Ready');
    const changes: string[] = [];
    const observer = new MutationObserver(() => changes.push(region.textContent ?? ''));
    observer.observe(region, { subtree: true, childList: true, characterData: true });
    await act(async () => shell.emit(ready({ status: 'listening', audioDevices: [{ id: 'mic', selected: true, level: 0.1 }] })));
    for (const level of [0.3, 0.6, 0.2]) {
      await act(async () => shell.emit(ready({ status: 'listening', audioDevices: [{ id: 'mic', selected: true, level }] })));
    }
    await act(async () => shell.emit(ready({ status: 'processing' })));
    await act(async () => shell.emit(ready({ status: 'ready', permissions: { microphone: 'denied' } })));
    await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
    observer.disconnect();
    expect(changes).toEqual(['Listening', 'Processing', 'Access needed']);
    expect(region).toHaveAttribute('role', 'status');
  });
});

describe('periodic account-analytics refresh', () => {
  const refreshes = () => shell.calls.filter((c) => (c.args?.request as { action?: string } | undefined)?.action === 'settings.refresh_account_analytics');

  it('refreshes every 120 s outside the queue, once at a time, for the session it started with', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: false });
    let answerRefresh: (value: unknown) => void = () => undefined;
    let blockQueue: (value: unknown) => void = () => undefined;
    shell.on('zuv_command', (args) => {
      const action = (args?.request as { action: string }).action;
      if (action === 'settings.refresh_account_analytics') return new Promise((resolve) => (answerRefresh = resolve));
      return new Promise((resolve) => (blockQueue = resolve));
    });
    shell.on('get_app_snapshot', () => ready());
    renderWith(<InterfaceRoot surface="main" />, testServices(shell));
    const advance = async (ms: number) => {
      await act(async () => {
        await vi.advanceTimersByTimeAsync(ms);
      });
    };
    await advance(0);
    // A queued command that never settles does not hold the refresh back.
    void run('dictate')('dictation.start');
    await advance(119999);
    expect(refreshes()).toHaveLength(0);
    await advance(1);
    expect(refreshes().map((c) => c.args)).toEqual([
      {
        request: {
          action: 'settings.refresh_account_analytics',
          payload: { expectedEmail: 'ada@example.com', expectedSession: 'g1' },
        },
      },
    ]);
    // The next tick is skipped while the first is still running.
    await advance(120000);
    expect(refreshes()).toHaveLength(1);
    await act(async () => answerRefresh({ snapshot: ready({ status: 'offline' }) }));
    expect(document.title).toBe('Zuv · offline');
    await advance(120000);
    expect(refreshes()).toHaveLength(2);

    // A new session restarts the interval; an answer for the old one is not applied.
    await act(async () => shell.emit(ready({ account: { authenticated: true, email: 'ada@example.com', sessionGeneration: 'g2' } })));
    await act(async () => answerRefresh({ snapshot: ready({ status: 'listening' }) }));
    expect(document.title).toBe('Zuv · ready');
    await advance(119999);
    expect(refreshes()).toHaveLength(2);
    await advance(1);
    expect(refreshes().at(-1)?.args).toEqual({
      request: {
        action: 'settings.refresh_account_analytics',
        payload: { expectedEmail: 'ada@example.com', expectedSession: 'g2' },
      },
    });
    expect(shell.actions().filter((action) => action === 'dictation.start')).toHaveLength(1);
    blockQueue({ snapshot: ready() });
  });

  it('sends nothing while signed out', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: false });
    shell.on('get_app_snapshot', () => signedOut());
    renderWith(<InterfaceRoot surface="main" />, testServices(shell));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(600000);
    });
    expect(refreshes()).toHaveLength(0);
  });
});

describe('screen reporting', () => {
  const views = () =>
    shell.calls
      .filter((c) => c.command === 'record_desktop_activity')
      .map((c) => c.args as { signal: { kind: string; screen?: string }; consentEpoch: string })
      .filter((c) => c.signal.kind === 'screen_viewed')
      .map((c) => `${c.signal.screen}@${c.consentEpoch}`);
  const sidebar = () => within(screen.getAllByRole('navigation', { name: 'Zuv navigation' })[0]!);
  const withConsent = (epoch: string, fields: Partial<Snapshot> = {}) =>
    ready({ analyticsConsent: { epoch, enabled: Number(epoch.at(-1)) % 2 === 1 }, ...fields });

  it('reports the destination, and again under every new consent epoch', async () => {
    await mount(withConsent('3'));
    expect(views()).toEqual(['dictate@3']);
    fireEvent.click(sidebar().getByRole('button', { name: 'History' }));
    fireEvent.click(sidebar().getByRole('button', { name: 'Personalise' }));
    fireEvent.click(sidebar().getByRole('button', { name: 'Settings' }));
    fireEvent.click(sidebar().getByRole('button', { name: 'Profile' }));
    expect(views()).toEqual(['dictate@3', 'history@3', 'personalise@3', 'settings_other@3']);
    // The same consent again: nothing new.
    await act(async () => shell.emit(withConsent('3')));
    expect(views()).toHaveLength(4);
    // Revoked elsewhere, then granted again: the new epoch starts with the current screen.
    await act(async () => shell.emit(withConsent('4')));
    await act(async () => shell.emit(withConsent('5')));
    expect(views()).toEqual(['dictate@3', 'history@3', 'personalise@3', 'settings_other@3', 'settings_other@5']);
  });

  it('reports nothing before onboarding is complete', async () => {
    await mount(withConsent('3', { onboarding: { complete: false, step: 'language' } }));
    expect(views()).toEqual([]);
    await act(async () => shell.emit(withConsent('3')));
    expect(views()).toEqual(['dictate@3']);
  });
});

describe('updates', () => {
  it.each([
    [0, 30000],
    [1, 60000],
    [2, 120000],
    [3, 240000],
    [4, 300000],
    [9, 300000],
  ])('after %i failures the next check waits %i ms', (failures, delay) => {
    expect(updateRetryDelay(failures)).toBe(delay);
  });

  it('backs off after failures and returns to 15 minutes after a success', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: false });
    let fail = true;
    shell.on('check_for_update', () => (fail ? Promise.reject('update_check_failed:offline') : null));
    shell.on('get_app_snapshot', () => ready({ capabilities: { applicationUpdatesManual: false } }));
    renderWith(<InterfaceRoot surface="main" />, testServices(shell));
    const checks = () => shell.calls.filter((c) => c.command === 'check_for_update').length;
    const advance = async (ms: number) => {
      await act(async () => {
        await vi.advanceTimersByTimeAsync(ms);
      });
    };
    await advance(0);
    expect(checks()).toBe(1);
    for (const wait of [30000, 60000, 120000, 240000, 300000]) {
      await advance(wait - 1);
      const before = checks();
      await advance(1);
      expect(checks()).toBe(before + 1);
    }
    fail = false;
    await advance(300000);
    const afterSuccess = checks();
    await advance(899999);
    expect(checks()).toBe(afterSuccess);
    await advance(1);
    expect(checks()).toBe(afterSuccess + 1);
    window.dispatchEvent(new Event('online'));
    await advance(0);
    expect(checks()).toBe(afterSuccess + 2);
  });

  it('hides a dismissed update until a different one is offered; a mandatory one cannot be dismissed', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: false });
    let offer: unknown = { version: '0.2.0', currentVersion: '0.1.21', notes: '', rollback: false, mandatory: false };
    shell.on('check_for_update', () => offer);
    shell.on('get_app_snapshot', () => ready({ capabilities: { applicationUpdatesManual: false } }));
    renderWith(<InterfaceRoot surface="main" />, testServices(shell));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.getByText('Zuv 0.2.0 is ready')).toBeInTheDocument();
    expect(screen.getByText('Install the signed production update and restart Zuv.')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss Zuv 0.2.0 is ready' }));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(900000);
    });
    expect(screen.queryByText('Zuv 0.2.0 is ready')).toBeNull();
    offer = { version: '0.3.0', notes: 'Faster start.', rollback: false, mandatory: true };
    await act(async () => {
      await vi.advanceTimersByTimeAsync(900000);
    });
    expect(screen.getByText('Zuv 0.3.0 update is required')).toBeInTheDocument();
    expect(screen.getByText('Faster start.')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: /^Dismiss/ })).toBeNull();
    offer = { version: '0.1.20', notes: '', rollback: true, mandatory: false };
    await act(async () => {
      await vi.advanceTimersByTimeAsync(900000);
    });
    expect(screen.getByText('Zuv 0.1.20 rollback is ready')).toBeInTheDocument();
    expect(screen.getByText('This signed rollback restores the previous production release.')).toBeInTheDocument();
  });

  it('checks again when the pending release changed during installation', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: false });
    shell.on('check_for_update', () => ({ version: '0.2.0', rollback: false, mandatory: false }));
    shell.on('install_update', () => Promise.reject('pending_update_changed: the release moved'));
    shell.on('get_app_snapshot', () => ready({ capabilities: { applicationUpdatesManual: false } }));
    renderWith(<InterfaceRoot surface="main" />, testServices(shell));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    fireEvent.click(screen.getByRole('button', { name: 'Install update' }));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(shell.calls.filter((c) => c.command === 'check_for_update')).toHaveLength(2);
    expect(shell.calls.find((c) => c.command === 'install_update')?.args).toEqual({ expectedVersion: '0.2.0' });
    expect(screen.getByText('The active Zuv release changed before installation. Review the current signed update.')).toBeInTheDocument();
  });
});
