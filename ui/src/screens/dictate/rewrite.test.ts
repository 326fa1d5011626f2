// The rewrite predicates and the payload builder: which review still belongs to the text shown,
// which verb each review state allows, and the exact keys each verb sends.
import { describe, expect, it } from 'vitest';
import type { Snapshot } from '../../snapshot';
import {
  bindingMatches,
  canRequestRewrite,
  currentReview,
  rewriteActionAllowed,
  rewriteAppliesToSnapshot,
  rewritePayload,
  rewriteRefreshKey,
} from './rewrite';
import type { RewriteObject, RewriteVerb } from './rewrite';

const binding = { accountId: 'acct-1', sessionGeneration: 'g1', sourceId: 'transcript-1', sourceRevision: '3', consentRevision: '7' };

function rewrite(fields: Partial<RewriteObject> = {}, review?: Record<string, unknown>): RewriteObject {
  return {
    exposed: true,
    authenticated: true,
    evaluated: true,
    cloudOptIn: true,
    english: true,
    busy: false,
    source: 'see you tmrw',
    binding,
    ...(review ? { review: { requestId: 'r1', binding, original: 'see you tmrw', candidate: 'See you tomorrow.', style: 'formal', canApply: true, canUndo: false, ...review } } : {}),
    ...fields,
  };
}

const applied = (fields: Partial<RewriteObject> = {}, review: Record<string, unknown> = {}) =>
  rewrite({ source: 'See you tomorrow.', ...fields }, { state: 'applied', canUndo: true, ...review });

describe('bindingMatches', () => {
  it.each([
    ['identical', binding, binding, true],
    ['another revision', binding, { ...binding, sourceRevision: '4' }, false],
    ['an empty field on both sides', { ...binding, consentRevision: '' }, { ...binding, consentRevision: '' }, false],
    ['a number for a text', { ...binding, sourceRevision: 3 }, { ...binding, sourceRevision: 3 }, false],
    ['a missing first binding', undefined, binding, false],
    ['extra fields on the second', binding, { ...binding, extra: 'x' }, true],
  ])('%s: %s', (_, first, second, expected) => {
    expect(bindingMatches(first, second)).toBe(expected);
  });
});

describe('currentReview', () => {
  it.each([
    ['a review of the source shown', rewrite({}, { state: 'review' }), true],
    ['the source edited since the request', rewrite({ source: 'see you tmrw!' }, { state: 'review' }), false],
    ['signed out', rewrite({ authenticated: false }, { state: 'review' }), false],
    ['no request id', rewrite({}, { state: 'review', requestId: '' }), false],
    ['a review bound to another session', rewrite({}, { state: 'running', binding: { ...binding, sessionGeneration: 'g0' } }), false],
    ['applied: the source is the candidate', applied(), true],
    ['applied: the source is still the original', applied({ source: 'see you tmrw' }), false],
    // Undo survives a consent change after applying, but not a new revision of the text.
    ['applied, then the consent revision moved on', applied({ binding: { ...binding, consentRevision: '8' } }), true],
    ['applied, then the source revision moved on', applied({ binding: { ...binding, sourceRevision: '4' } }), false],
    ['under review, then the consent revision moved on', rewrite({ binding: { ...binding, consentRevision: '8' } }, { state: 'review' }), false],
  ])('%s', (_, object, present) => {
    expect(currentReview(object) !== null).toBe(present);
  });
});

describe('rewriteActionAllowed', () => {
  const verbs: RewriteVerb[] = ['request', 'apply', 'keep_original', 'cancel', 'undo', 'dismiss_result'];
  const allowedBy = (object: RewriteObject) => verbs.filter((verb) => rewriteActionAllowed(object, verb));

  it.each([
    ['no review', rewrite(), ['request', 'dismiss_result']],
    ['running', rewrite({}, { state: 'running' }), ['cancel', 'dismiss_result']],
    ['review', rewrite({}, { state: 'review' }), ['apply', 'keep_original', 'dismiss_result']],
    ['review that cannot be applied', rewrite({}, { state: 'review', canApply: false }), ['keep_original', 'dismiss_result']],
    ['review whose candidate is the original', rewrite({}, { state: 'review', candidate: 'see you tmrw' }), ['keep_original', 'dismiss_result']],
    ['review with a blank candidate', rewrite({}, { state: 'review', candidate: '  ' }), ['keep_original', 'dismiss_result']],
    ['applied', applied(), ['undo', 'dismiss_result']],
    ['applied without undo', applied({}, { canUndo: false }), ['dismiss_result']],
    ['unchanged', rewrite({}, { state: 'unchanged' }), ['request', 'dismiss_result']],
    ['a stale review counts as none', rewrite({ source: 'new words' }, { state: 'review' }), ['request', 'dismiss_result']],
    ['no consent, review waiting', rewrite({ cloudOptIn: false }, { state: 'review' }), ['keep_original', 'dismiss_result']],
    ['not English', rewrite({ english: false }), ['dismiss_result']],
    ['a dictation running', rewrite({ busy: true }, { state: 'review' }), []],
    ['not offered', rewrite({ exposed: false }), []],
    ['an incomplete binding', rewrite({ binding: { ...binding, sourceRevision: '' } }), []],
  ])('%s allows %j', (_, object, expected) => {
    expect(allowedBy(object)).toEqual(expected);
  });

  it('refuses a verb it does not know', () => {
    expect(rewriteActionAllowed(rewrite(), 'refresh')).toBe(false);
    expect(rewriteActionAllowed(rewrite(), 'Request')).toBe(false);
  });
});

describe('canRequestRewrite', () => {
  it.each([
    ['everything in place', {}, true],
    ['not evaluated', { evaluated: false }, false],
    ['a blank source', { source: ' \n' }, false],
    ['a truthy text for a flag', { cloudOptIn: 'true' }, false],
  ])('%s', (_, fields, expected) => {
    expect(canRequestRewrite(rewrite(fields as Partial<RewriteObject>))).toBe(expected);
  });
});

describe('rewritePayload', () => {
  const identity = { sourceId: 'transcript-1', sourceRevision: '3', sessionGeneration: 'g1', consentRevision: '7' };
  it.each([
    ['request', 'casual', { ...identity, style: 'casual', actionDisclosure: 'zuv-azure-current-draft-rewrite-v1' }],
    ['dismiss_result', undefined, identity],
    ['apply', undefined, { ...identity, requestId: 'r1' }],
    ['keep_original', undefined, { ...identity, requestId: 'r1' }],
    ['cancel', undefined, { ...identity, requestId: 'r1' }],
    ['undo', undefined, { ...identity, requestId: 'r1' }],
  ] as const)('%s sends exactly its keys', (verb, style, expected) => {
    expect(rewritePayload(rewrite({}, { state: 'review' }), verb, style)).toStrictEqual(expected);
  });

  it('asks for the formal style unless told otherwise', () => {
    expect(rewritePayload(rewrite(), 'request').style).toBe('formal');
  });
});

describe('rewriteAppliesToSnapshot', () => {
  const draft = { id: 'transcript-1', text: 'see you tmrw' };
  const base = (fields: Partial<Snapshot> = {}): Snapshot => ({
    account: { authenticated: true, email: 'ada@example.com', sessionGeneration: 'g1' },
    explicitRewrite: rewrite(),
    transcripts: [{ id: 'transcript-0', text: 'older' }, draft],
    currentDraftId: 'transcript-1',
    recoveryText: null,
    ...fields,
  });
  it.each([
    ['the current draft on screen', {}, true],
    ['the draft text changed in History', { transcripts: [{ ...draft, text: 'see you tomorrow' }] }, false],
    ['another draft is current', { currentDraftId: 'transcript-0' }, false],
    ['no current draft', { currentDraftId: null }, false],
    ['another session', { account: { authenticated: true, email: 'ada@example.com', sessionGeneration: 'g2' } }, false],
    ['signed out', { account: { authenticated: false } }, false],
    ['saved text that is the source', { recoveryText: 'see you tmrw', recoveryId: 'transcript-1', transcripts: [] }, true],
    ['saved text other than the source', { recoveryText: 'other words', recoveryId: 'transcript-1' }, false],
    ['no rewrite object', { explicitRewrite: null }, false],
  ])('%s', (_, fields, expected) => {
    expect(rewriteAppliesToSnapshot(base(fields))).toBe(expected);
  });
});

describe('rewriteRefreshKey', () => {
  const snapshot = (fields: Partial<Snapshot> = {}, object: Partial<RewriteObject> = {}): Snapshot => ({
    account: { authenticated: true, email: 'ada@example.com', sessionGeneration: 'g1' },
    explicitRewrite: rewrite(object),
    ...fields,
  });
  it('changes with the e-mail, the session, the consent revision and the consent, and with nothing else', () => {
    const key = rewriteRefreshKey(snapshot());
    expect(key).not.toBeNull();
    expect(rewriteRefreshKey(snapshot({}, { source: 'other', binding: { ...binding, sourceRevision: '9' } }))).toBe(key);
    for (const other of [
      snapshot({ account: { authenticated: true, email: 'bo@example.com', sessionGeneration: 'g1' } }),
      snapshot({ account: { authenticated: true, email: 'ada@example.com', sessionGeneration: 'g2' } }),
      snapshot({}, { binding: { ...binding, consentRevision: '8' } }),
      snapshot({}, { cloudOptIn: false }),
    ]) {
      expect(rewriteRefreshKey(other)).not.toBe(key);
    }
  });

  it.each([
    ['signed out', snapshot({ account: { authenticated: false, email: null } })],
    ['no session', snapshot({ account: { authenticated: true, email: 'ada@example.com', sessionGeneration: '' } })],
    ['not offered', snapshot({}, { exposed: false })],
    ['no rewrite object', snapshot({ explicitRewrite: null })],
  ])('has no key when %s', (_, value) => {
    expect(rewriteRefreshKey(value)).toBeNull();
  });
});
