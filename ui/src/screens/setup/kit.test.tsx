// The Recovery Kit section: file limits, inputs cleared before a send, answers tied to the input
// and account they belong to, and the confirmation that lets setup finish.
import { act, fireEvent, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { ZuvBridgeError } from '../../bridge';
import type { Snapshot } from '../../snapshot';
import { snap } from '../../test/fakeShell';
import { renderWith } from '../../test/services';
import { held, settle } from '../auth/fixtures';
import { OnboardingFlow } from '../auth/OnboardingFlow';
import { KIT_FILE_MAX_BYTES, RecoveryKitRestore } from './RecoveryKitRestore';
import { KIT_RESTORE, SETUP } from './strings';

type Request = (action: string, payload?: Record<string, unknown>) => Promise<Snapshot>;

const account = (email = 'ada@example.com', sessionGeneration = 'g1') => ({ authenticated: true, email, sessionGeneration });
const kitSnapshot = (fields: Partial<Snapshot> = {}) =>
  snap({ account: account(), currentDeviceKeyStatus: 'pending', onboarding: { complete: false, step: 'recovery_kit', platform: 'linux' }, ...fields });

function mount(snapshot: Snapshot, request = vi.fn<Request>(() => Promise.resolve(snapshot))) {
  const onSaved = vi.fn();
  const onBusy = vi.fn();
  const element = (shown: Snapshot) => <RecoveryKitRestore snapshot={shown} request={request} onBusy={onBusy} onSaved={onSaved} />;
  const view = renderWith(element(snapshot));
  return { request, onSaved, onBusy, show: (next: Snapshot) => view.rerender(element(next)) };
}

const keyField = () => screen.getByLabelText(KIT_RESTORE.keyLabel);
const choose = async (file: File) => {
  fireEvent.change(screen.getByLabelText(KIT_RESTORE.fileLabel), { target: { files: [file] } });
  await settle();
};
const fileOf = (size: number, name = 'kit.txt') => new File([new Uint8Array(size).fill(65)], name, { type: 'text/plain' });

describe('choosing a kit file or typing a key', () => {
  it.each([
    [0, false],
    [KIT_FILE_MAX_BYTES, true],
    [KIT_FILE_MAX_BYTES + 1, false],
  ])('a file of %i bytes is read: %s', async (size, read) => {
    const { request } = mount(kitSnapshot());
    await choose(fileOf(size));
    expect(screen.queryByText(KIT_RESTORE.fileRefused) === null).toBe(read);
    expect(screen.queryByText(`${KIT_RESTORE.selected}kit.txt`) !== null).toBe(read);
    expect(keyField().hasAttribute('disabled')).toBe(read);
    if (read) {
      fireEvent.click(screen.getByRole('button', { name: KIT_RESTORE.restore }));
      expect(request).toHaveBeenCalledWith('recovery.restore_kit', { recoveryKit: 'A'.repeat(size) });
    }
  });

  it('sends bytes that are not UTF-8 with replacement characters', async () => {
    const { request } = mount(kitSnapshot());
    await choose(new File([new Uint8Array([0x4b, 0xff, 0x4b])], 'odd.txt'));
    fireEvent.click(screen.getByRole('button', { name: KIT_RESTORE.restore }));
    expect(request).toHaveBeenCalledWith('recovery.restore_kit', { recoveryKit: 'K\uFFFDK' });
  });

  it('keeps a blank key from restoring, cuts a long key and clears the input before the send', async () => {
    const answer = held<Snapshot>();
    const { request } = mount(kitSnapshot(), vi.fn<Request>(() => answer.promise));
    fireEvent.change(keyField(), { target: { value: '   ' } });
    expect(screen.getByRole('button', { name: KIT_RESTORE.restore })).toBeDisabled();
    fireEvent.change(keyField(), { target: { value: 'k'.repeat(257) } });
    fireEvent.click(screen.getByRole('button', { name: KIT_RESTORE.restore }));
    expect(request).toHaveBeenCalledWith('recovery.restore_kit', { recoveryKit: 'k'.repeat(256) });
    expect(keyField()).toHaveValue('');
    expect(screen.getByText(KIT_RESTORE.restoringTitle)).toBeInTheDocument();
    answer.reject(new ZuvBridgeError('invalid_recovery_kit', 'That Recovery Kit could not be read.'));
    await settle();
    expect(screen.getByText(KIT_RESTORE.notFinishedTitle)).toBeInTheDocument();
    expect(screen.getByText('That Recovery Kit could not be read.')).toBeInTheDocument();
  });

  it('never lets a slow read of an older file replace a newer choice', async () => {
    mount(kitSnapshot());
    let finishOld: (bytes: ArrayBuffer) => void = () => undefined;
    const slow = fileOf(3, 'old.txt');
    slow.arrayBuffer = () => new Promise<ArrayBuffer>((resolve) => (finishOld = resolve));
    await choose(slow);
    await choose(fileOf(4, 'new.txt'));
    await act(async () => finishOld(new ArrayBuffer(3)));
    await settle();
    expect(screen.getByText(`${KIT_RESTORE.selected}new.txt`)).toBeInTheDocument();
    expect(screen.queryByText(`${KIT_RESTORE.selected}old.txt`)).toBeNull();
  });
});

describe('answers and the account they belong to', () => {
  it('shows nothing in the new account when a restore fails after an account change', async () => {
    const answer = held<Snapshot>();
    const { show } = mount(kitSnapshot(), vi.fn<Request>(() => answer.promise));
    fireEvent.change(keyField(), { target: { value: 'key' } });
    fireEvent.click(screen.getByRole('button', { name: KIT_RESTORE.restore }));
    show(kitSnapshot({ account: account('bob@example.com', 'g2') }));
    answer.reject(new ZuvBridgeError('recovery_context_changed', 'The account changed.'));
    await settle();
    expect(screen.queryByText(KIT_RESTORE.notFinishedTitle)).toBeNull();
  });

  it.each([
    ['the answer has no revision', {}, true],
    ['the answer still carries a revision', { recoveryKitRevision: 'r2' }, false],
    ['the answer belongs to another session', { account: account('ada@example.com', 'g2') }, false],
  ])('confirming a saved kit: %s', async (_, fields, saved) => {
    const { request, onSaved } = mount(kitSnapshot({ recoveryKitRevision: 'r1' }), vi.fn<Request>(() => Promise.resolve(kitSnapshot(fields))));
    fireEvent.click(screen.getByRole('button', { name: KIT_RESTORE.confirm }));
    await settle();
    expect(request).toHaveBeenCalledWith('recovery.confirm_saved', { revision: 'r1' });
    expect(onSaved).toHaveBeenCalledTimes(saved ? 1 : 0);
  });

  it('unchecks the acknowledgement when the pending id changes, and discards only when checked', () => {
    const { request, show } = mount(kitSnapshot({ recoveryPendingId: 'p1' }));
    const discard = () => screen.getByRole('button', { name: KIT_RESTORE.discard });
    expect(discard()).toBeDisabled();
    fireEvent.click(screen.getByRole('checkbox', { name: KIT_RESTORE.acknowledge }));
    show(kitSnapshot({ recoveryPendingId: 'p2' }));
    expect(screen.getByRole('checkbox', { name: KIT_RESTORE.acknowledge })).not.toBeChecked();
    fireEvent.click(screen.getByRole('checkbox', { name: KIT_RESTORE.acknowledge }));
    fireEvent.click(discard());
    expect(request).toHaveBeenCalledWith('recovery.abandon_pending', { pendingId: 'p2', understandRisk: true });
  });
});

describe('finishing setup', () => {
  it('needs a kit confirmed in this session, with no newer kit waiting', async () => {
    const base = { currentDeviceKeyStatus: 'active', recoveryKitRevision: 'r1' };
    const command = vi.fn(() => Promise.resolve());
    const request = vi.fn<Request>(() => Promise.resolve(kitSnapshot({ currentDeviceKeyStatus: 'active' })));
    const element = (shown: Snapshot) => (
      <OnboardingFlow
        snapshot={shown}
        updates={null}
        busy={false}
        command={command}
        recoveryRequest={request}
        onAuthenticated={vi.fn()}
        onSnapshot={vi.fn()}
        pageError={null}
        clearPageError={vi.fn()}
      />
    );
    const view = renderWith(element(kitSnapshot(base)));
    const finish = () => screen.getByRole('button', { name: SETUP.finish });
    const confirmed = async () => {
      fireEvent.click(screen.getByRole('button', { name: KIT_RESTORE.confirm }));
      await settle();
      view.rerender(element(kitSnapshot({ currentDeviceKeyStatus: 'active' })));
    };
    await confirmed();
    expect(finish()).toBeEnabled();
    fireEvent.click(finish());
    expect(command).toHaveBeenLastCalledWith('onboarding.finish', undefined);

    // Saving a new kit asks for a new confirmation.
    fireEvent.click(screen.getByRole('button', { name: SETUP.saveKit }));
    view.rerender(element(kitSnapshot(base)));
    expect(finish()).toBeDisabled();
    await confirmed();
    expect(finish()).toBeEnabled();

    // Another account's session does not inherit the confirmation.
    view.rerender(element(kitSnapshot({ currentDeviceKeyStatus: 'active', account: account('bob@example.com', 'g2') })));
    expect(finish()).toBeDisabled();
  });
});
