// The explicit rewrite as the page sees it: which action the shown state allows, the exact
// payload that names the text and session it was shown for, and the one road by which every
// "rewrite." action reaches the core. The core owns the state; the page refuses to send anything
// that is no longer what the user looked at, and refuses an answer that conflicts with what it
// already holds.
import { ZuvBridgeError } from '../../bridge/errors';
import { compareSnapshots } from '../../bridge/sequence';
import type { Snapshot } from '../../snapshot';
import { isObject, nonEmptyString } from '../../snapshot';
import { REWRITE } from './strings';

export const BINDING_FIELDS = ['accountId', 'sessionGeneration', 'sourceId', 'sourceRevision', 'consentRevision'] as const;
export type BindingField = (typeof BINDING_FIELDS)[number];
export type Binding = Partial<Record<BindingField, unknown>>;

export type RewriteStyle = 'formal' | 'casual';
export const REWRITE_VERBS = ['request', 'apply', 'keep_original', 'cancel', 'undo', 'dismiss_result'] as const;
export type RewriteVerb = (typeof REWRITE_VERBS)[number];

export interface RewriteReview {
  requestId?: unknown;
  state?: unknown;
  binding?: Binding;
  original?: unknown;
  candidate?: unknown;
  style?: unknown;
  canApply?: unknown;
  canUndo?: unknown;
}

export interface RewriteObject {
  exposed?: unknown;
  authenticated?: unknown;
  evaluated?: unknown;
  cloudOptIn?: unknown;
  english?: unknown;
  busy?: unknown;
  source?: unknown;
  binding?: Binding;
  review?: RewriteReview;
}

export function rewriteOf(snapshot: Snapshot | null | undefined): RewriteObject | null {
  const value = snapshot?.explicitRewrite;
  return isObject(value) ? (value as RewriteObject) : null;
}

function bindingOf(value: unknown): Binding {
  return isObject(value) ? (value as Binding) : {};
}

const notBlank = (value: unknown): value is string => typeof value === 'string' && value.trim() !== '';

/** Every field of the first binding is a non-empty text strictly equal to the second's. */
export function bindingMatches(first: unknown, second: unknown): boolean {
  const a = bindingOf(first);
  const b = bindingOf(second);
  return BINDING_FIELDS.every((field) => nonEmptyString(a[field]) && a[field] === b[field]);
}

export function bindingComplete(binding: unknown): boolean {
  return bindingMatches(binding, binding);
}

/** The review that still belongs to the text shown, or null. */
export function currentReview(rewrite: RewriteObject | null | undefined): RewriteReview | null {
  if (!rewrite || rewrite.authenticated !== true || !isObject(rewrite.review)) return null;
  const review = rewrite.review;
  if (!nonEmptyString(review.requestId)) return null;
  const applied = review.state === 'applied';
  // Undo stays offered after a change of consent alone: the applied text is still the user's.
  const reviewBinding = applied
    ? { ...bindingOf(review.binding), consentRevision: bindingOf(rewrite.binding).consentRevision }
    : review.binding;
  if (!bindingMatches(rewrite.binding, reviewBinding)) return null;
  const expected = applied ? review.candidate : review.original;
  return rewrite.source === expected ? review : null;
}

export function canRequestRewrite(rewrite: RewriteObject | null | undefined): boolean {
  return (
    !!rewrite &&
    rewrite.exposed === true &&
    rewrite.authenticated === true &&
    rewrite.evaluated === true &&
    rewrite.cloudOptIn === true &&
    rewrite.english === true &&
    notBlank(rewrite.source) &&
    bindingComplete(rewrite.binding)
  );
}

export function rewriteActionAllowed(rewrite: RewriteObject | null | undefined, verb: string): boolean {
  if (!rewrite || rewrite.exposed !== true || rewrite.authenticated !== true || rewrite.busy === true) return false;
  if (!bindingComplete(rewrite.binding)) return false;
  const review = currentReview(rewrite);
  const state = review?.state;
  switch (verb) {
    case 'dismiss_result':
      return true;
    case 'undo':
      return state === 'applied' && review?.canUndo === true;
    case 'cancel':
      return state === 'running';
    case 'keep_original':
      return state === 'review';
    case 'request':
      return canRequestRewrite(rewrite) && (review === null || state === 'unchanged');
    case 'apply':
      return (
        canRequestRewrite(rewrite) &&
        state === 'review' &&
        review?.canApply === true &&
        notBlank(review.candidate) &&
        review.candidate !== review.original
      );
    default:
      return false;
  }
}

export function rewritePayload(rewrite: RewriteObject, verb: RewriteVerb, style: RewriteStyle = 'formal'): Record<string, unknown> {
  const binding = bindingOf(rewrite.binding);
  const payload: Record<string, unknown> = {
    sourceId: binding.sourceId,
    sourceRevision: binding.sourceRevision,
    sessionGeneration: binding.sessionGeneration,
    consentRevision: binding.consentRevision,
  };
  if (verb === 'request') {
    payload.style = style;
    payload.actionDisclosure = REWRITE.disclosureId;
  } else if (verb !== 'dismiss_result') {
    payload.requestId = isObject(rewrite.review) ? rewrite.review.requestId : undefined;
  }
  return payload;
}

interface TranscriptLike {
  id?: unknown;
  text?: unknown;
}

/** The rewrite's source is the text on screen, for the signed-in session shown. */
export function rewriteAppliesToSnapshot(snapshot: Snapshot | null | undefined): boolean {
  const rewrite = rewriteOf(snapshot);
  if (!snapshot || !rewrite || rewrite.exposed !== true || rewrite.authenticated !== true) return false;
  if (snapshot.account?.authenticated !== true) return false;
  const binding = bindingOf(rewrite.binding);
  if (binding.sessionGeneration !== snapshot.account.sessionGeneration) return false;
  if (typeof snapshot.recoveryText === 'string') {
    // The core writes an empty text when nothing is saved; only saved words are the source then.
    if (snapshot.recoveryText !== '') {
      return binding.sourceId === snapshot.recoveryId && rewrite.source === snapshot.recoveryText;
    }
  }
  const transcripts = Array.isArray(snapshot.transcripts) ? (snapshot.transcripts as unknown[]).filter(isObject) : [];
  const draft = (transcripts as TranscriptLike[]).find((entry) => entry.id === snapshot.currentDraftId);
  return draft !== undefined && draft.id === binding.sourceId && draft.text === rewrite.source;
}

// The JSON text of a rewrite object, computed once per object: the panel and every check
// compare it on each render and each answer, and a snapshot with 500 transcripts arrives every
// 50 ms while a dictation runs.
const rewriteTexts = new WeakMap<object, string>();

export function rewriteObjectJson(rewrite: unknown): string {
  if (!isObject(rewrite)) return JSON.stringify(rewrite ?? null);
  const cached = rewriteTexts.get(rewrite);
  if (cached !== undefined) return cached;
  const text = JSON.stringify(rewrite);
  rewriteTexts.set(rewrite, text);
  return text;
}

export function rewriteJson(snapshot: Snapshot | null | undefined): string {
  return rewriteObjectJson(snapshot?.explicitRewrite);
}

// ---- requestRewrite ------------------------------------------------------------------------

export type RequestRewrite = (action: string, payload?: Record<string, unknown>) => Promise<Snapshot>;

export interface RewriteRequestDeps {
  /** The snapshot the page rendered when the function was made. */
  shown: Snapshot;
  /** The newest snapshot the page holds. */
  latest: () => Snapshot | null;
  /** The page's single command queue. */
  enqueue: <T>(task: () => Promise<T>) => Promise<T>;
  /** Sends one action; hands back the accepted snapshot and the core's answer as it came. */
  send: (action: string, payload: Record<string, unknown>) => Promise<{ snapshot: Snapshot; answer: Snapshot }>;
  apply: (snapshot: Snapshot, base: Snapshot | null) => void;
  setBusy: (busy: boolean) => void;
}

const accountChanged = () => new ZuvBridgeError('auth_cancelled', REWRITE.accountChanged);
const stale = () => new Error(REWRITE.stale);

const SAME_SEQUENCE_FIELDS = ['recoveryId', 'recoveryText', 'currentDraftId', 'recoveryTranscriptId'] as const;

function sameHeldState(held: Snapshot, answer: Snapshot): boolean {
  return (
    rewriteJson(held) === JSON.stringify(answer.explicitRewrite ?? null) &&
    JSON.stringify(held.transcripts ?? null) === JSON.stringify(answer.transcripts ?? null) &&
    SAME_SEQUENCE_FIELDS.every((field) => held[field] === answer[field])
  );
}

export function createRequestRewrite({ shown, latest, enqueue, send, apply, setBusy }: RewriteRequestDeps): RequestRewrite {
  const shownAccount = shown.account;
  const shownRewrite = rewriteOf(shown);
  const shownBinding = bindingOf(shownRewrite?.binding);

  const sameAccount = (checked: Snapshot | null | undefined) =>
    shownAccount?.authenticated === true &&
    nonEmptyString(shownAccount.email) &&
    nonEmptyString(shownAccount.sessionGeneration) &&
    checked?.account?.authenticated === true &&
    checked.account.email === shownAccount.email &&
    checked.account.sessionGeneration === shownAccount.sessionGeneration;

  const shownSessionBound = () => shownBinding.sessionGeneration === shownAccount?.sessionGeneration;

  const refreshHolds = () => {
    const current = rewriteOf(latest());
    if (!current || current.exposed !== true || current.authenticated !== true || !shownRewrite) return false;
    const binding = bindingOf(current.binding);
    return (
      binding.accountId === shownBinding.accountId &&
      binding.sessionGeneration === shownBinding.sessionGeneration &&
      binding.consentRevision === shownBinding.consentRevision &&
      current.cloudOptIn === shownRewrite.cloudOptIn &&
      shownSessionBound()
    );
  };

  const actionHolds = () => {
    const held = latest();
    const current = rewriteOf(held);
    if (!held || !current) return false;
    const order = compareSnapshots(shown, held);
    return (
      sameAccount(held) &&
      shownSessionBound() &&
      bindingMatches(shownBinding, current.binding) &&
      shownRewrite?.source === current.source &&
      rewriteAppliesToSnapshot(held) &&
      rewriteJson(shown) === rewriteJson(held) &&
      order !== 'newer' &&
      order !== 'invalid'
    );
  };

  return (action, payload) => {
    if (!sameAccount(latest())) return Promise.reject(accountChanged());
    if (!shownRewrite || shownRewrite.exposed !== true || shownRewrite.authenticated !== true || !action.startsWith('rewrite.')) {
      return Promise.reject(stale());
    }
    const verb = action.slice('rewrite.'.length);
    let expected: Record<string, unknown>;
    let holds: () => boolean;
    if (verb === 'refresh') {
      if (payload !== undefined && Object.keys(payload).length > 0) return Promise.reject(stale());
      if (!refreshHolds()) return Promise.reject(stale());
      expected = {};
      holds = refreshHolds;
    } else if ((REWRITE_VERBS as readonly string[]).includes(verb)) {
      const rewriteVerb = verb as RewriteVerb;
      if (!actionHolds()) return Promise.reject(stale());
      if (rewriteVerb === 'dismiss_result' && shownBinding.sourceId !== shown.currentDraftId) return Promise.reject(stale());
      if (!rewriteActionAllowed(shownRewrite, rewriteVerb)) return Promise.reject(stale());
      const given = payload ?? {};
      if (rewriteVerb === 'request' && given.style !== 'formal' && given.style !== 'casual') return Promise.reject(stale());
      expected = rewritePayload(shownRewrite, rewriteVerb, given.style === 'casual' ? 'casual' : 'formal');
      const keys = Object.keys(expected);
      if (Object.keys(given).length !== keys.length || keys.some((key) => !Object.is(given[key], expected[key]))) {
        return Promise.reject(stale());
      }
      holds = actionHolds;
    } else {
      return Promise.reject(stale());
    }

    return enqueue(async () => {
      if (!sameAccount(latest())) throw accountChanged();
      if (!holds()) throw stale();
      const before = latest();
      setBusy(true);
      try {
        const { snapshot, answer } = await send(action, {
          ...expected,
          expectedEmail: shownAccount?.email,
          expectedSession: shownAccount?.sessionGeneration,
        });
        const held = latest();
        if (!sameAccount(held) || !sameAccount(answer)) throw accountChanged();
        switch (compareSnapshots(held, answer)) {
          case 'older':
          case 'invalid':
            throw stale();
          case 'unversioned':
            if (held !== before) throw stale();
            break;
          case 'same':
            if (held && !sameHeldState(held, answer)) throw stale();
            break;
          default:
            break;
        }
        apply(snapshot, before);
        return latest() ?? snapshot;
      } finally {
        setBusy(false);
      }
    });
  };
}

/**
 * The key of the automatic refresh: account, session, consent revision and consent, or null
 * when the snapshot offers no rewrite for a signed-in session.
 */
export function rewriteRefreshKey(snapshot: Snapshot | null | undefined): string | null {
  const account = snapshot?.account;
  const rewrite = rewriteOf(snapshot);
  if (
    account?.authenticated !== true ||
    !nonEmptyString(account.email) ||
    !nonEmptyString(account.sessionGeneration) ||
    !rewrite ||
    rewrite.exposed !== true ||
    rewrite.authenticated !== true
  ) {
    return null;
  }
  return JSON.stringify([account.email, account.sessionGeneration, bindingOf(rewrite.binding).consentRevision ?? null, rewrite.cloudOptIn ?? null]);
}
