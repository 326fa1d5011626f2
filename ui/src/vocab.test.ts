import { describe, expect, it } from 'vitest';
import type { Snapshot } from './snapshot';
import {
  cleanupReviewPreparable,
  cleanupReviewUndoable,
  displayStatus,
  hidesStatus,
  languagePresentation,
  needsAccess,
  selectedLanguageIds,
  statusLabels,
  wakeListenerView,
} from './vocab';

const wakeReady: Snapshot = {
  status: 'waiting_for_wake_phrase',
  wakeListener: { state: 'listening' },
  settings: { wakePhraseEnabled: true },
  account: { authenticated: true },
  capabilities: { wakePhraseAvailable: true },
};

describe('status', () => {
  it('has the seven labels and details', () => {
    expect(statusLabels.waiting_for_wake_phrase).toEqual({ label: 'Waiting for wake phrase', detail: 'Say "Hey, Zuv" to start' });
    expect(statusLabels.preparing.detail).toBe('Loading your local speech model. Wait for Listening before speaking.');
    expect(Object.keys(statusLabels)).toHaveLength(7);
  });

  it.each([
    ['all confirmed', {}, 'waiting_for_wake_phrase'],
    ['listener starting', { wakeListener: { state: 'starting' } }, 'ready'],
    ['wake phrase off', { settings: { wakePhraseEnabled: false } }, 'ready'],
    ['signed out', { account: { authenticated: false } }, 'ready'],
    ['detector unavailable', { capabilities: { wakePhraseAvailable: false } }, 'ready'],
    ['another status', { status: 'processing' }, 'processing'],
  ])('waiting for the wake phrase with %s shows %s', (_, change, shown) => {
    expect(displayStatus({ ...wakeReady, ...change } as Snapshot)).toBe(shown);
  });

  it.each([
    ['microphone unknown', 'linux', 'unknown', 'denied', 'ready', true],
    ['accessibility denied on macOS', 'macos', 'allowed', 'denied', 'ready', true],
    ['accessibility denied elsewhere', 'linux', 'allowed', 'denied', 'ready', false],
    ['a dictation running', 'macos', 'denied', 'denied', 'listening', false],
    ['everything allowed on macOS', 'macos', 'allowed', 'allowed', 'ready', false],
    ['a microphone that needs no authorisation on Linux', 'linux', 'not_required', 'unknown', 'ready', false],
    ['both not required on macOS', 'macos', 'not_required', 'not_required', 'ready', false],
    ['no permission asked on Linux', 'linux', 'not_required', 'not_required', 'ready', false],
  ])('needs access with %s', (_, platform, microphone, accessibility, status, expected) => {
    expect(needsAccess({ status, permissions: { microphone, accessibility }, onboarding: { platform } })).toBe(expected);
  });

  const failed: Snapshot = {
    status: 'needs_attention',
    dictationError: 'Zuv did not hear any speech.',
    recoveryText: '',
    capabilities: { localDictationAvailable: true },
    permissions: { microphone: 'allowed' },
    onboarding: { platform: 'linux' },
  };

  it.each([
    ['a failed dictation the panel explains', {}, true],
    ['no dictation error', { dictationError: '' }, false],
    ['recovery text waiting', { recoveryText: 'words' }, false],
    ['a start-up error', { startupError: 'Broken.' }, false],
    ['local dictation unavailable', { capabilities: { localDictationAvailable: false } }, false],
    ['access needed', { permissions: { microphone: 'denied' } }, false],
  ])('hides the status chip for %s: %s', (_, change, expected) => {
    expect(hidesStatus({ ...failed, ...change } as Snapshot)).toBe(expected);
  });
});

describe('wake listener view', () => {
  it.each([
    [{ state: 'listening' }, wakeReady, 'Listening for ‘Hey, Zuv’', 'Say the wake phrase, then wait for Listening before speaking.', 'information'],
    [{ state: 'listening' }, { ...wakeReady, settings: { wakePhraseEnabled: false } }, 'Wake listener status unavailable', 'Zuv has not confirmed wake detection. Use the dictation button or shortcut.', 'information'],
    [{ state: 'starting' }, {}, 'Starting wake phrase detection', 'Please wait while Zuv opens the wake listener.', 'information'],
    [{ state: 'paused' }, {}, 'Wake phrase detection paused', 'Detection is paused. You can try the dictation button or shortcut.', 'information'],
    [{ state: 'paused', reason: 'dictation_active' }, {}, 'Wake phrase detection paused', 'Wake detection resumes after this recording finishes.', 'information'],
    [{ state: 'error', reason: 'signed_out' }, {}, 'Wake phrase detection stopped', 'Sign in to use the wake phrase.', 'warning'],
    [{ state: 'error', reason: 'cosmic_rays' }, {}, 'Wake phrase detection stopped', 'Turn wake phrase off and on to try again. You can also try the dictation button or shortcut.', 'warning'],
    [{ state: 'off' }, { settings: { wakePhraseEnabled: true } }, 'Wake phrase detection is off', 'Wake phrase is enabled, but detection is not running.', 'information'],
    [{ state: 'off' }, {}, 'Wake phrase detection is off', 'Turn on wake phrase to enable detection.', 'information'],
    [{ state: 'off', reason: 'unsupported_language' }, {}, 'Wake phrase detection is off', 'Wake phrase detection is unavailable for the selected language.', 'information'],
    [{ state: 'sleeping' }, {}, 'Wake listener status unavailable', 'Zuv has not confirmed wake detection. Use the dictation button or shortcut.', 'information'],
  ])('%j', (wakeListener, base, label, detail, tone) => {
    expect(wakeListenerView({ ...(base as Snapshot), wakeListener })).toEqual({ label, detail, tone });
  });
});

describe('languages', () => {
  it.each([
    [{ languageIds: ['en-IN', 'hi-IN'], languageId: 'en-IN' }, ['en-IN', 'hi-IN']],
    [{ languageIds: [], languageId: 'hi-IN' }, ['hi-IN']],
    [{ languageId: 'hi-en' }, ['hi-en']],
  ])('selects %j as %j', (settings, ids) => {
    expect(selectedLanguageIds(settings)).toEqual(ids);
  });

  it.each([
    [{ id: 'hi-IN' }, { script: 'Devanagari', example: 'कल meeting 3 बजे है' }],
    [{ id: 'hi-en', outputScript: null }, { script: 'Roman Hindi + English', example: 'Kal meeting 3 baje hai' }],
    [{ id: 'en-IN', outputScript: '', example: 'Own example.' }, { script: '', example: 'Own example.' }],
    [{ id: 'fr-FR' }, { script: undefined, example: undefined }],
  ])('presents %j', (language, presentation) => {
    expect(languagePresentation(language)).toEqual(presentation);
  });
});

describe('cleanup review', () => {
  const preparable: Snapshot = {
    account: { authenticated: true, sessionGeneration: 'g' },
    onboarding: { complete: false, step: 'language' },
    settings: { languageIds: ['hi-IN', 'en-IN'] },
    cleanupReview: { mode: 'internal_qa_review', available: false, setup: 'unavailable' },
  };

  it.each([
    ['as given', {}, true],
    ['without a session generation', { account: { authenticated: true, sessionGeneration: '' } }, false],
    ['on another onboarding step', { onboarding: { complete: false, step: 'shortcut' } }, false],
    ['with model set-up paused', { settings: { languageIds: ['en-IN'], modelSetupPaused: true } }, false],
    ['without English', { settings: { languageIds: ['hi-IN'] } }, false],
    ['in the disabled mode', { cleanupReview: { mode: 'disabled', setup: '' } }, false],
    ['already set up', { cleanupReview: { mode: 'internal_qa_review', setup: 'ready', available: true } }, false],
  ])('is preparable %s: %s', (_, change, expected) => {
    expect(cleanupReviewPreparable({ ...preparable, ...change } as Snapshot)).toBe(expected);
  });

  const undoable: Snapshot = {
    account: { authenticated: true },
    recoveryText: '  ',
    recoveryId: 'r1',
    cleanupReview: { mode: 'internal_qa_review', state: 'applied', requestId: 'q', sourceId: 'r1', candidate: '  ', original: 'hello', canUndo: true },
  };

  it.each([
    ['as given', {}, true],
    ['with text left', { recoveryText: 'x', cleanupReview: { ...undoable.cleanupReview, candidate: 'x' } }, false],
    ['for another source', { recoveryId: 'r2' }, false],
    ['with a blank original', { cleanupReview: { ...undoable.cleanupReview, original: ' ' } }, false],
    ['when undo is not offered', { cleanupReview: { ...undoable.cleanupReview, canUndo: false } }, false],
  ])('is undoable %s: %s', (_, change, expected) => {
    expect(cleanupReviewUndoable({ ...undoable, ...change } as Snapshot)).toBe(expected);
  });
});
