import { describe, expect, it, vi } from 'vitest';
import { ActivityReporter } from '../activity';
import type { Snapshot } from '../snapshot';
import { consent, fakeShell, signedIn, snap } from '../test/fakeShell';
import { ZuvBridge, checkDisplayName, downloadText } from './bridge';
import { ZuvBridgeError, isFailureRecord } from './errors';
import { PreviewBackend } from './preview';
import { compareSnapshots, isValidSequence } from './sequence';

function setup() {
  const shell = fakeShell();
  const reporter = new ActivityReporter(() => 0);
  const bridge = new ZuvBridge({ shell, reporter, document });
  return { shell, reporter, bridge };
}

describe('sequence values', () => {
  it.each([
    ['0', true],
    ['1', true],
    ['18446744073709551615', true],
    ['18446744073709551616', false],
    ['99999999999999999999', false],
    ['100000000000000000000', false],
    ['007', false],
    ['', false],
    ['1e3', false],
    ['-1', false],
    [' 1', false],
    [12, false],
  ])('%j is valid: %s', (value, valid) => {
    expect(isValidSequence(value)).toBe(valid);
  });

  it.each([
    [undefined, { snapshotSequence: '5' }, 'newer'],
    [undefined, {}, 'unversioned'],
    [{ snapshotSequence: 'x' }, {}, 'unversioned'],
    [{ snapshotSequence: '9' }, { snapshotSequence: '10' }, 'newer'],
    [{ snapshotSequence: '10' }, { snapshotSequence: '9' }, 'older'],
    [{ snapshotSequence: '21' }, { snapshotSequence: '12' }, 'older'],
    [{ snapshotSequence: '12' }, { snapshotSequence: '12' }, 'same'],
    [{ snapshotSequence: '12' }, {}, 'older'],
    [{ snapshotSequence: '12' }, { snapshotSequence: '012' }, 'invalid'],
    [undefined, { snapshotSequence: '' }, 'invalid'],
  ])('%j then %j is %s', (current, incoming, order) => {
    expect(compareSnapshots(current as Snapshot | undefined, incoming as Snapshot)).toBe(order);
  });
});

describe('accepting snapshots', () => {
  it('keeps the newest snapshot whatever order answers and events arrive in', async () => {
    const { shell, bridge } = setup();
    const seen: Snapshot[] = [];
    bridge.subscribe((s) => seen.push(s));
    await Promise.resolve();
    shell.emit({ snapshotSequence: '7', status: 'listening' });
    shell.on('zuv_command', () => ({ snapshot: { snapshotSequence: '6', status: 'ready' } }));
    const answer = await bridge.command('dictation.start', { source: 'ui' });
    expect(answer.status).toBe('listening');
    expect(answer.snapshotSequence).toBe('7');
    shell.emit({ snapshotSequence: '7', status: 'other' });
    shell.emit({ snapshotSequence: '8', status: 'processing' });
    expect(seen.map((s) => s.status)).toEqual(['listening', 'processing']);
  });

  it('refuses a malformed first snapshot and ignores malformed later ones', async () => {
    const { shell, bridge } = setup();
    shell.on('get_app_snapshot', () => ({ snapshotSequence: '01' }));
    await expect(bridge.getSnapshot()).rejects.toThrow('Zuv returned an invalid snapshot sequence.');
    shell.on('get_app_snapshot', () => ({ snapshotSequence: '3', status: 'ready' }));
    const held = await bridge.getSnapshot();
    shell.on('get_app_snapshot', () => ({ snapshotSequence: 'abc' }));
    expect(await bridge.getSnapshot()).toBe(held);
  });

  it.each([
    ['a null answer', null],
    ['a text answer', 'ok'],
    ['an answer without a snapshot', { effect: null }],
    ['a null snapshot', { snapshot: null }],
    ['a list as the snapshot', { snapshot: [] }],
  ])('fails a command with %s by the invalid-snapshot text, before or after a held snapshot', async (_case, answer) => {
    const { shell, bridge } = setup();
    shell.on('zuv_command', () => answer);
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click');
    const attempt = bridge.command('dictation.start', { source: 'ui' });
    await expect(attempt).rejects.toThrow(new Error('Zuv returned an invalid snapshot sequence.'));
    await expect(attempt).rejects.not.toBeInstanceOf(ZuvBridgeError);
    shell.on('get_app_snapshot', () => ({ snapshotSequence: '3', status: 'ready' }));
    await bridge.getSnapshot();
    await expect(bridge.command('dictation.start', { source: 'ui' })).rejects.toThrow(
      'Zuv returned an invalid snapshot sequence.',
    );
    expect(click).not.toHaveBeenCalled();
    click.mockRestore();
  });

  it('treats a snapshot that is not a document as an invalid one', async () => {
    const { shell, bridge } = setup();
    shell.on('get_app_snapshot', () => null);
    await expect(bridge.getSnapshot()).rejects.toThrow('Zuv returned an invalid snapshot sequence.');
    shell.on('get_app_snapshot', () => ({ snapshotSequence: '3', status: 'ready' }));
    const held = await bridge.getSnapshot();
    shell.on('get_app_snapshot', () => 'broken');
    expect(await bridge.getSnapshot()).toBe(held);
    expect(bridge.mergeSnapshot(held, null as unknown as Snapshot)).toBe(held);
  });

  it('drops a malformed first event silently', async () => {
    const { shell, bridge } = setup();
    const listener = vi.fn();
    bridge.subscribe(listener);
    await Promise.resolve();
    expect(shell.listened).toEqual(['zuv://snapshot']);
    shell.emit({ snapshotSequence: '3' }, 'zuv://other');
    expect(listener).not.toHaveBeenCalled();
    shell.emit({ snapshotSequence: '1e2' });
    expect(listener).not.toHaveBeenCalled();
    shell.emit({ snapshotSequence: '2' });
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it('stops listening when the remover runs, even before the shell answered', async () => {
    const { shell, bridge } = setup();
    const listener = vi.fn();
    bridge.subscribe(listener)();
    await Promise.resolve();
    shell.emit({ snapshotSequence: '2' });
    expect(listener).not.toHaveBeenCalled();
  });

  it('never shows the core’s own analytics flag', () => {
    const { bridge } = setup();
    const shown = bridge.acceptSnapshot(snap({ ...consent('2'), settings: { analytics: true, wakePhrase: 'Hey, Zuv' } }));
    expect(shown.settings).toEqual({ analytics: false, wakePhrase: 'Hey, Zuv' });
  });
});

describe('merging into the page', () => {
  it('takes a newer analytics derivation of the same sequence only', () => {
    const { bridge } = setup();
    const first = bridge.acceptSnapshot(snap({ ...signedIn(), ...consent('3') }));
    expect(first.settings?.analytics).toBe(true);
    bridge.revokeAnalytics();
    const revoked = bridge.accepted as Snapshot;
    expect(revoked.snapshotSequence).toBe(first.snapshotSequence);
    const merged = bridge.mergeSnapshot(first, revoked) as Snapshot;
    expect(merged).not.toBe(first);
    expect(merged.settings?.analytics).toBe(false);
    expect(bridge.mergeSnapshot(merged, first)).toBe(merged);
  });

  it.each([
    ['unversioned without base', undefined, 'incoming'],
    ['unversioned with the current as base', 'current', 'incoming'],
    ['unversioned with another base', 'other', 'current'],
  ])('%s', (_, baseKind, expected) => {
    const { bridge } = setup();
    const current = { status: 'a' } as Snapshot;
    const incoming = { status: 'b' } as Snapshot;
    const base = baseKind === 'current' ? current : baseKind === 'other' ? ({} as Snapshot) : undefined;
    const result = bridge.mergeSnapshot(current, incoming, base);
    expect(result).toBe(expected === 'incoming' ? incoming : current);
  });

  it('keeps the current snapshot against older and invalid ones', () => {
    const { bridge } = setup();
    const current = { snapshotSequence: '5' } as Snapshot;
    expect(bridge.mergeSnapshot(current, { snapshotSequence: '4' })).toBe(current);
    expect(bridge.mergeSnapshot(current, { snapshotSequence: '-4' })).toBe(current);
    expect(bridge.mergeSnapshot(current, {})).toBe(current);
  });
});

describe('consent view and the revocation latch', () => {
  it.each([
    ['odd epoch, enabled', '5', true, true],
    ['even epoch claiming enabled', '4', true, false],
    ['odd epoch claiming disabled', '5', false, false],
    ['leading zero', '05', true, false],
    ['beyond 64 bits', '18446744073709551617', true, false],
    ['not text', 5, true, false],
  ])('%s', (_, epoch, enabled, shown) => {
    const { bridge, reporter } = setup();
    const view = bridge.acceptSnapshot(snap({ analyticsConsent: { epoch, enabled } as never }));
    expect(view.settings?.analytics).toBe(shown);
    expect(reporter.isEnabled()).toBe(shown);
    expect(bridge.reporting).toBe(shown ? epoch : null);
  });

  it('is always off outside the shell', () => {
    const reporter = new ActivityReporter(() => 0);
    const bridge = new ZuvBridge({ preview: new PreviewBackend('linux'), reporter });
    expect(bridge.acceptSnapshot(snap(consent('7'))).settings?.analytics).toBe(false);
    expect(reporter.isEnabled()).toBe(false);
  });

  it('ignores an epoch older than the newest seen', () => {
    const { bridge } = setup();
    bridge.acceptSnapshot(snap(consent('9')));
    const view = bridge.acceptSnapshot(snap(consent('8')));
    expect(view.settings?.analytics).toBe(true);
    expect(bridge.reporting).toBe('9');
  });

  // Each row: what happens after the user turned analytics off on this page.
  it.each([
    ['a higher enabled epoch in the same session', { ...signedIn('a@x', 'g1'), ...consent('5') }, false, false],
    ['a new session generation with consent on', { ...signedIn('a@x', 'g2'), ...consent('5') }, false, true],
    ['a sign-out (session generation null) with consent on', { account: { authenticated: false, email: null, sessionGeneration: null }, ...consent('5') }, false, true],
    ['the user’s own later grant', { ...signedIn('a@x', 'g1'), ...consent('5') }, true, true],
    ['an own grant that does not raise the epoch', { ...signedIn('a@x', 'g1'), ...consent('3') }, true, false],
    ['an own grant with consent off', { ...signedIn('a@x', 'g1'), ...consent('4') }, true, false],
  ])('after revocation, %s', (_, next, fromIntent, shown) => {
    const { bridge } = setup();
    bridge.acceptSnapshot(snap({ ...signedIn('a@x', 'g1'), ...consent('3') }));
    bridge.revokeAnalytics();
    expect(bridge.accepted?.settings?.analytics).toBe(false);
    expect(bridge.acceptSnapshot(snap(next), fromIntent).settings?.analytics).toBe(shown);
  });

  it.each([
    ['ready and off', { status: 'ready', enabled: false }, true],
    ['still pending', { status: 'pending_revocation', enabled: false }, false],
    ['ready but on', { status: 'ready', enabled: true }, false],
  ])('a link-only revocation is confirmed by account analytics %s', (_, accountAnalytics, shown) => {
    const { bridge } = setup();
    bridge.acceptSnapshot(snap({ ...signedIn(), ...consent('3') }));
    bridge.prepareAccountAnalyticsConsent(false);
    const view = bridge.acceptSnapshot(snap({ ...signedIn(), ...consent('5'), accountAnalytics }));
    expect(view.settings?.analytics).toBe(shown);
  });

  it('a new epoch restarts the reporter from scratch', () => {
    const { bridge, reporter } = setup();
    bridge.acceptSnapshot(snap(consent('3')));
    reporter.view('dictate');
    const sink = vi.fn();
    reporter.setSink(sink);
    bridge.acceptSnapshot(snap(consent('5')));
    reporter.activate('dictation_start');
    expect(sink).not.toHaveBeenCalled(); // no screen under the new epoch yet
  });
});

describe('analytics actions', () => {
  it('does not send a grant overtaken by a later revocation', async () => {
    const { shell, bridge } = setup();
    bridge.acceptSnapshot(snap({ ...signedIn(), ...consent('4') }));
    shell.on('get_app_snapshot', () => snap({ ...signedIn(), ...consent('4') }));
    const intent = bridge.prepareAnalyticsConsent(true);
    bridge.prepareAnalyticsConsent(false);
    await bridge.command('settings.set_boolean', { key: 'analytics', enabled: true, _analyticsIntent: intent });
    expect(shell.actions()).toEqual([]);
    expect(shell.calls.map((c) => c.command)).toEqual(['revoke_desktop_analytics', 'get_app_snapshot']);
  });

  it('rebuilds the grant payload without the intent key and with the newest epoch', async () => {
    const { shell, bridge } = setup();
    bridge.acceptSnapshot(snap({ ...signedIn(), ...consent('4') }));
    shell.on('zuv_command', () => ({ snapshot: snap({ ...signedIn(), ...consent('5') }) }));
    const intent = bridge.prepareAnalyticsConsent(true);
    const shown = await bridge.command('settings.set_boolean', {
      key: 'analytics',
      enabled: true,
      expectedEmail: 'a@example.com',
      expectedSession: 'g1',
      _analyticsIntent: intent,
      stray: 1,
    });
    expect(shell.calls[0]!.args).toEqual({
      request: {
        action: 'settings.set_boolean',
        payload: { key: 'analytics', enabled: true, expectedEmail: 'a@example.com', expectedSession: 'g1', consentEpoch: '4' },
      },
    });
    expect(shown.settings?.analytics).toBe(true);
  });

  it('sends a revocation as given and withdraws locally first', async () => {
    const { shell, bridge, reporter } = setup();
    bridge.acceptSnapshot(snap({ ...signedIn(), ...consent('5') }));
    expect(reporter.isEnabled()).toBe(true);
    shell.on('zuv_command', () => ({ snapshot: snap({ ...signedIn(), ...consent('6') }) }));
    await bridge.command('settings.set_boolean', { key: 'analytics', enabled: false });
    expect(shell.calls[0]).toEqual({
      command: 'revoke_desktop_analytics',
      args: { expectedSession: 'g1', expectedEmail: 'a@example.com' },
    });
    expect(shell.calls[1]!.args).toEqual({ request: { action: 'settings.set_boolean', payload: { key: 'analytics', enabled: false } } });
    expect(reporter.isEnabled()).toBe(false);
  });

  it('waits for a running account-link revocation before sending an account change', async () => {
    const { shell, bridge } = setup();
    bridge.acceptSnapshot(snap({ ...signedIn(), ...consent('5') }));
    let finishRevocation: (value: unknown) => void = () => undefined;
    shell.on('revoke_desktop_analytics', () => new Promise((resolve) => (finishRevocation = resolve)));
    shell.on('zuv_command', () => ({ snapshot: snap({ ...signedIn(), ...consent('5') }) }));
    const sending = bridge.command('settings.set_account_analytics', { enabled: false, consentRevision: '7' });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(shell.actions()).toEqual([]);
    expect(shell.calls[0]!.args).toEqual({ accountLinkOnly: true, expectedSession: 'g1', expectedEmail: 'a@example.com' });
    finishRevocation(snap({ ...signedIn(), ...consent('5') }));
    await sending;
    expect(shell.calls.at(-1)?.args).toEqual({
      request: { action: 'settings.set_account_analytics', payload: { enabled: false, consentRevision: '7', consentEpoch: '5' } },
    });
  });

  it('ignores a failing revocation: the local one stands', async () => {
    const { shell, bridge } = setup();
    bridge.acceptSnapshot(snap({ ...signedIn(), ...consent('5') }));
    shell.on('revoke_desktop_analytics', () => Promise.reject({ code: 'state_unavailable', message: 'x' }));
    bridge.revokeAnalytics();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(bridge.accepted?.settings?.analytics).toBe(false);
  });

  it('refuses the account analytics choice outside the shell', async () => {
    const bridge = new ZuvBridge({ preview: new PreviewBackend('linux'), reporter: new ActivityReporter(() => 0) });
    await bridge.getSnapshot();
    await expect(bridge.command('settings.set_account_analytics', { enabled: true })).rejects.toMatchObject({
      name: 'ZuvBridgeError',
      code: 'native_required',
      message: 'Open the Zuv desktop app to change this choice.',
    });
  });
});

describe('commands and failures', () => {
  it('turns failure records into ZuvBridgeError and passes other rejections on', async () => {
    const { shell, bridge } = setup();
    shell.on('zuv_command', () => Promise.reject({ code: 'recovery_pending', message: 'Your previous words…' }));
    const failure = await bridge.command('dictation.start').catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ZuvBridgeError);
    expect(failure).toMatchObject({ name: 'ZuvBridgeError', code: 'recovery_pending', message: 'Your previous words…' });
    shell.on('zuv_command', () => Promise.reject('plain text'));
    await expect(bridge.command('dictation.start')).rejects.toBe('plain text');
    shell.on('check_for_update', () => Promise.reject('updates_manual_only'));
    await expect(bridge.checkForUpdate()).rejects.toBe('updates_manual_only');
  });

  it('sends no payload when none is given', async () => {
    const { shell, bridge } = setup();
    shell.on('zuv_command', () => ({ snapshot: snap() }));
    await bridge.command('model.ensure');
    expect(shell.calls[0]!.args).toEqual({ request: { action: 'model.ensure' } });
  });

  it('runs a download effect with slashes replaced', async () => {
    const { shell, bridge } = setup();
    const created = vi.fn(() => 'blob:zuv');
    const revoked = vi.fn();
    vi.stubGlobal('URL', Object.assign(URL, { createObjectURL: created, revokeObjectURL: revoked }));
    const clicked: string[] = [];
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(this.download);
    });
    shell.on('zuv_command', () => ({
      snapshot: snap(),
      effect: { type: 'download_text', fileName: 'Zuv/Recovery\\Kit.txt', content: 'kit' },
    }));
    await bridge.command('recovery.save_kit');
    expect(clicked).toEqual(['Zuv-Recovery-Kit.txt']);
    expect(document.querySelector('a[download]')).toBeNull();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(revoked).toHaveBeenCalledWith('blob:zuv');
    click.mockRestore();
    vi.unstubAllGlobals();
  });

  it('ignores a missing effect and effects of another type', async () => {
    const { shell, bridge } = setup();
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => undefined);
    shell.on('zuv_command', () => ({ snapshot: snap(), effect: { type: 'open_url', fileName: 'a', content: 'b' } }));
    await bridge.command('x');
    shell.on('zuv_command', () => ({ snapshot: snap() }));
    await bridge.command('x');
    expect(click).not.toHaveBeenCalled();
    downloadText(document, 'a', 'b');
    expect(click).toHaveBeenCalledTimes(1);
    click.mockRestore();
  });

  it('checks the display name before anything is sent, inside and outside the shell', async () => {
    const { shell, bridge } = setup();
    await expect(bridge.requestEmailCode('a@x', 'pw', 'f', '   ')).rejects.toMatchObject({ code: 'invalid_display_name' });
    expect(shell.calls).toEqual([]);
    shell.on('request_email_code', (args) => ({ echo: args }));
    await bridge.requestEmailCode('a@x', 'pw', 'f', '  Ada  ');
    expect(shell.calls[0]!.args).toEqual({ email: 'a@x', password: 'pw', flowId: 'f', displayName: 'Ada' });
    const outside = new ZuvBridge({ preview: new PreviewBackend('linux'), reporter: new ActivityReporter(() => 0) });
    await expect(outside.requestEmailCode('a@x', 'pw', 'f', '\u0007')).rejects.toMatchObject({ code: 'invalid_display_name' });
    await expect(outside.requestEmailCode('a@x', 'pw', 'f')).rejects.toMatchObject({
      code: 'native_required',
      message: 'Open the Zuv desktop app to sign in.',
    });
  });

  it.each([
    ['a'.repeat(100), 'a'.repeat(100)],
    ['😀'.repeat(100), '😀'.repeat(100)],
    ['a'.repeat(101), null],
    ['', null],
    ['Ada\u2028Lovelace', null],
    ['Ada\u009f', null],
    ['Ada\u007f', null],
  ])('display name %j gives %j', (value, expected) => {
    if (expected === null) {
      expect(() => checkDisplayName(value)).toThrow('Enter a name with 1–100 characters.');
    } else {
      expect(checkDisplayName(value)).toBe(expected);
    }
  });

  it('answers outside the shell as the preview does', async () => {
    const bridge = new ZuvBridge({ preview: new PreviewBackend('linux'), reporter: new ActivityReporter(() => 0) });
    expect(await bridge.checkForUpdate()).toBeNull();
    await expect(bridge.installUpdate('1.0.0')).resolves.toBeUndefined();
    await expect(bridge.cancelEmailCode('f')).resolves.toBeUndefined();
    await expect(bridge.cancelPasswordReset('f')).resolves.toBeUndefined();
    await expect(bridge.verifyEmailCode('c', '123456', 'f')).rejects.toMatchObject({
      code: 'invalid_or_expired_code',
      message: 'That code is incorrect or has expired.',
    });
    for (const call of [
      () => bridge.requestPasswordResetCode('a@x', 'f'),
      () => bridge.verifyPasswordResetCode('c', '1', 'f'),
      () => bridge.completePasswordReset('pw', 'f'),
    ]) {
      await expect(call()).rejects.toMatchObject({ code: 'native_required', message: 'Open Zuv on your Mac to reset your password.' });
    }
  });

  it('tells failure records apart from other values', () => {
    expect(isFailureRecord({ code: 'a', message: 'b' })).toBe(true);
    expect(isFailureRecord({ code: 1, message: 'b' })).toBe(false);
    expect(isFailureRecord('a')).toBe(false);
    expect(isFailureRecord(null)).toBe(false);
  });
});

describe('activity sink', () => {
  it('reports only inside the shell under the reporting epoch', async () => {
    const { shell, bridge, reporter } = setup();
    bridge.acceptSnapshot(snap(consent('7')));
    reporter.view('history');
    expect(shell.calls[0]).toEqual({
      command: 'record_desktop_activity',
      args: { signal: { kind: 'screen_viewed', screen: 'history' }, consentEpoch: '7' },
    });
  });
});
