// The root's queued requests (the answer and its failures go back to the caller), seen from a
// page that holds `request` and from the core behind a scriptable shell.
import { act, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Snapshot } from '../snapshot';
import { fakeShell, readySnapshot } from '../test/fakeShell';
import type { FakeShell } from '../test/fakeShell';
import { renderWith, testServices } from '../test/services';
import { InterfaceRoot } from './InterfaceRoot';

const probe: Record<string, Record<string, unknown>> = {};
vi.mock('../screens/Interim', async (importOriginal) => {
  const actual = await importOriginal<typeof import('../screens/Interim')>();
  const capture = (name: string) => (props: Record<string, unknown>) => {
    probe[name] = props;
    return <div data-testid={name} />;
  };
  return { ...actual, PersonalisePage: capture('personalise') };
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

type Payload = Record<string, unknown>;

/** A signed-in, set-up snapshot with analytics allowed, so effects are reported. */
const live = (fields: Partial<Snapshot> = {}): Snapshot =>
  readySnapshot({ analyticsConsent: { epoch: '1', enabled: true }, ...fields });

const original = { editId: 'e1', originalText: 'teh original', nativeOriginalCopy: false };
const nativeOriginal = { ...original, nativeOriginalCopy: true };
const signedOut = () => live({ account: { authenticated: false, email: null, sessionGeneration: null } });

let shell: FakeShell;
let writeText: ReturnType<typeof vi.fn>;

beforeEach(() => {
  shell = fakeShell();
  for (const key of Object.keys(probe)) delete probe[key];
  writeText = vi.fn().mockResolvedValue(undefined);
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
});

afterEach(() => vi.restoreAllMocks());

async function settle() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

async function mountWithRequest(first: Snapshot) {
  shell.on('get_app_snapshot', () => first);
  renderWith(<InterfaceRoot surface="main" />, testServices(shell));
  await settle();
  fireEvent.click(within(screen.getAllByRole('navigation', { name: 'Zuv navigation' })[0]!).getByRole('button', { name: 'Personalise' }));
  return probe.personalise!.request as (action: string, payload?: Payload) => Promise<Snapshot>;
}

const effects = () =>
  shell.calls
    .filter((call) => call.command === 'record_desktop_activity')
    .map((call) => call.args?.signal as { kind: string; effect?: string; outcome?: string })
    .filter((signal) => signal.kind === 'effect_finished')
    .map((signal) => `${signal.effect}:${signal.outcome}`);

interface RequestCase {
  name: string;
  start?: Partial<Snapshot>;
  action: string;
  payload?: Payload;
  /** Runs right after the call, before the request's turn in the queue. */
  meanwhile?: () => void;
  /** The core's answer; may emit events before it returns. */
  answer?: () => unknown;
  /** The payload sent, 'no payload' for a request without one, null when nothing is sent. */
  sent: Payload | 'no payload' | null;
  /** The status of the snapshot handed back to the caller. */
  returns?: string;
  failure?: { code?: string; message: string };
  clipboard?: string;
  effects?: string[];
  /** The document title afterwards: whether the answer (or a re-fetch) was applied. */
  title?: string;
}

const cases: RequestCase[] = [
  {
    name: 'copies the original it remembered when no native copy is offered',
    start: { cloudCleanup: original },
    action: 'cloudCleanup.copyOriginal',
    payload: { editId: 'e1' },
    answer: () => ({ snapshot: live({ cloudCleanup: original, status: 'offline' }) }),
    sent: { editId: 'e1', expectedEmail: 'ada@example.com', expectedSession: 'g1' },
    clipboard: 'teh original',
    effects: ['cloud_original_copy:success'],
    title: 'Zuv · offline',
  },
  {
    name: 'refuses an edit id that is not the current one, sending nothing',
    start: { cloudCleanup: original },
    action: 'cloudCleanup.copyOriginal',
    payload: { editId: 'e0' },
    sent: null,
    failure: { code: 'cleanup_source_changed', message: 'The original text has changed. Use the current result instead.' },
    effects: ['cloud_original_copy:failed'],
  },
  {
    name: 'refuses an empty edit id for undo',
    start: { cloudCleanup: { ...original, editId: '' } },
    action: 'cloudCleanup.undo',
    payload: { editId: '' },
    sent: null,
    failure: { code: 'cleanup_source_changed', message: 'The original text has changed. Use the current result instead.' },
    effects: [],
  },
  {
    name: 'copies nothing when the answer shows another original',
    start: { cloudCleanup: original },
    action: 'cloudCleanup.copyOriginal',
    payload: { editId: 'e1' },
    answer: () => ({ snapshot: live({ cloudCleanup: { ...original, originalText: 'another text' } }) }),
    sent: { editId: 'e1', expectedEmail: 'ada@example.com', expectedSession: 'g1' },
    failure: { code: 'cleanup_source_changed', message: 'The original text has changed. Use the current result instead.' },
    effects: ['cloud_original_copy:failed'],
  },
  {
    name: 'accepts a native copy the core confirmed for this edit',
    start: { cloudCleanup: nativeOriginal },
    action: 'cloudCleanup.copyOriginal',
    payload: { editId: 'e1' },
    answer: () => ({ snapshot: live({ cloudCleanup: { ...nativeOriginal, copiedEditId: 'e1' } }) }),
    sent: { editId: 'e1', expectedEmail: 'ada@example.com', expectedSession: 'g1' },
    effects: ['cloud_original_copy:success'],
  },
  {
    name: 'fails a native copy the core did not confirm',
    start: { cloudCleanup: nativeOriginal },
    action: 'cloudCleanup.copyOriginal',
    payload: { editId: 'e1' },
    answer: () => ({ snapshot: live({ cloudCleanup: { ...nativeOriginal, copiedEditId: 'e0' } }) }),
    sent: { editId: 'e1', expectedEmail: 'ada@example.com', expectedSession: 'g1' },
    failure: { message: 'Native clipboard copy was not confirmed.' },
    effects: ['cloud_original_copy:failed'],
  },
  {
    name: 'does not write the clipboard itself once the core offers native copy',
    start: { cloudCleanup: original },
    action: 'cloudCleanup.copyOriginal',
    payload: { editId: 'e1' },
    answer: () => ({ snapshot: live({ cloudCleanup: nativeOriginal }) }),
    sent: { editId: 'e1', expectedEmail: 'ada@example.com', expectedSession: 'g1' },
    failure: { message: 'Clipboard support changed. Try copying again.' },
    effects: ['cloud_original_copy:failed'],
  },
  {
    name: 'sends nothing for a session that ended before its turn',
    action: 'graph.remove',
    payload: { id: 'n1', expectedEmail: 'someone@example.com' },
    meanwhile: () => shell.emit(signedOut()),
    sent: null,
    failure: { code: 'auth_cancelled', message: 'Your account changed. Open this form again.' },
  },
  {
    name: 'does not apply an answer that arrives after the session changed',
    action: 'vocabulary.add',
    payload: { word: 'Zuv' },
    answer: () => {
      shell.emit(live({ account: { authenticated: true, email: 'ada@example.com', sessionGeneration: 'g2' } }));
      return { snapshot: live({ status: 'offline' }) };
    },
    sent: { word: 'Zuv', expectedEmail: 'ada@example.com', expectedSession: 'g1' },
    failure: { code: 'auth_cancelled', message: 'Your account changed. Open this form again.' },
    title: 'Zuv · ready',
  },
  {
    name: 'returns an update answer without applying it',
    action: 'update.check',
    answer: () => ({ snapshot: live({ status: 'listening' }) }),
    sent: 'no payload',
    returns: 'listening',
    title: 'Zuv · ready',
  },
  {
    name: 'reads the snapshot again after a failed recovery action',
    action: 'recovery.restore_kit',
    payload: { kit: 'ZUV-KIT' },
    answer: () => {
      shell.on('get_app_snapshot', () => live({ status: 'offline' }));
      return Promise.reject({ code: 'recovery_kit_invalid', message: 'That Recovery Kit could not be read.' });
    },
    sent: { kit: 'ZUV-KIT', expectedEmail: 'ada@example.com', expectedSession: 'g1' },
    failure: { code: 'recovery_kit_invalid', message: 'That Recovery Kit could not be read.' },
    title: 'Zuv · offline',
  },
  {
    name: 'names the recovery-code ceremony it was given for',
    start: { security: { mfaRecoveryCeremony: 'c1' } },
    action: 'security.acknowledge_recovery_codes',
    payload: { saved: true },
    answer: () => ({ snapshot: live() }),
    sent: { saved: true, expectedCeremony: 'c1' },
  },
  {
    name: 'sends nothing once the recovery-code ceremony changed',
    start: { security: { mfaRecoveryCeremony: 'c1' } },
    action: 'security.acknowledge_recovery_codes',
    payload: { saved: true },
    meanwhile: () => shell.emit(live({ security: { mfaRecoveryCeremony: 'c2' } })),
    sent: null,
    failure: { code: 'auth_cancelled', message: 'Your account changed. Open this form again.' },
  },
];

describe('runRequest', () => {
  it.each(cases.map((c) => [c.name, c] as const))('%s', async (_name, c) => {
    const request = await mountWithRequest(live(c.start));
    shell.on('zuv_command', () => (c.answer ? c.answer() : { snapshot: live() }));
    shell.calls.length = 0;
    let outcome: { value?: Snapshot; error?: unknown } = {};
    await act(async () => {
      const pending = request(c.action, c.payload).then(
        (value) => (outcome = { value }),
        (error: unknown) => (outcome = { error }),
      );
      c.meanwhile?.();
      await pending;
    });
    await settle();

    const sent = shell.calls.filter((call) => call.command === 'zuv_command');
    if (c.sent === null) {
      expect(sent).toEqual([]);
    } else {
      const payload = c.sent === 'no payload' ? {} : { payload: c.sent };
      expect(sent.map((call) => call.args?.request)).toEqual([{ action: c.action, ...payload }]);
    }
    if (c.failure) {
      expect(outcome.error).toBeInstanceOf(Error);
      expect(outcome.error).toMatchObject(c.failure.code ? c.failure : { message: c.failure.message });
      if (!c.failure.code) expect(outcome.error).not.toHaveProperty('code');
    } else {
      expect(outcome.error).toBeUndefined();
      expect(outcome.value).toMatchObject({ snapshotSequence: expect.any(String) });
      if (c.returns) expect(outcome.value?.status).toBe(c.returns);
    }
    if (c.clipboard !== undefined) expect(writeText.mock.calls).toEqual([[c.clipboard]]);
    else expect(writeText).not.toHaveBeenCalled();
    if (c.effects) expect(effects()).toEqual(c.effects);
    if (c.title) expect(document.title).toBe(c.title);
    // Failures of requests belong to the caller, never to the page's notice.
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('ignores a failed re-read after a failed recovery action and passes the first failure on', async () => {
    const request = await mountWithRequest(live());
    shell.on('zuv_command', () => Promise.reject({ code: 'recovery_kit_invalid', message: 'That Recovery Kit could not be read.' }));
    shell.on('get_app_snapshot', () => Promise.reject(new Error('shell closed')));
    await act(async () => {
      await expect(request('recovery.resume_kit')).rejects.toMatchObject({ code: 'recovery_kit_invalid' });
    });
    expect(shell.calls.filter((call) => call.command === 'get_app_snapshot')).toHaveLength(2);
  });
});
