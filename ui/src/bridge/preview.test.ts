import { afterEach, describe, expect, it, vi } from 'vitest';
import { PREVIEW_PROCESSING_MS, PREVIEW_TRANSCRIPT, PreviewBackend, previewPlatform } from './preview';
import type { Platform } from './preview';

afterEach(() => vi.useRealTimers());

async function signIn(preview: PreviewBackend) {
  return (await preview.command('auth.login', { email: ' ada@example.com ', password: 'pw', flowId: 'f' })).snapshot;
}

async function stepsTo(preview: PreviewBackend, last: string): Promise<string[]> {
  const steps: string[] = [];
  let step = preview.getSnapshot().onboarding?.step as string;
  while (step !== last) {
    steps.push(step);
    if (step === 'microphone' || step === 'accessibility') {
      await preview.command('permission.request', { permission: step });
      await preview.command('permission.continue', { permission: step });
    } else {
      if (step === 'language') await preview.command('model.ensure');
      await preview.command('onboarding.advance', { step });
    }
    step = preview.getSnapshot().onboarding?.step as string;
  }
  return steps;
}

describe('preview backend', () => {
  it.each([
    ['', 'linux'],
    ['?platform=windows', 'windows'],
    ['?platform=macos', 'macos'],
    ['?platform=beos', 'linux'],
  ])('the address %j gives the platform %s', (search, platform) => {
    expect(previewPlatform(search)).toBe(platform);
  });

  it.each([
    ['linux', ['microphone', 'language', 'shortcut', 'wake_phrase']],
    ['macos', ['microphone', 'accessibility', 'language', 'shortcut', 'wake_phrase']],
  ] as const)('follows the core’s onboarding order on %s', async (platform, order) => {
    const preview = new PreviewBackend(platform as Platform);
    expect(preview.getSnapshot().onboarding?.step).toBe('welcome');
    const signedIn = await signIn(preview);
    expect(signedIn.account).toMatchObject({ authenticated: true, email: 'ada@example.com' });
    expect(await stepsTo(preview, 'try_zuv')).toEqual(order);
  });

  it('refuses to leave the language and practice steps too early', async () => {
    const preview = new PreviewBackend('linux');
    await signIn(preview);
    await stepsTo(preview, 'language');
    await expect(preview.command('onboarding.advance', { step: 'language' })).rejects.toEqual({
      code: 'language_not_ready',
      message: 'Wait for your selected languages to finish preparing before continuing.',
    });
    await preview.command('model.ensure');
    await stepsTo(preview, 'try_zuv');
    await expect(preview.command('onboarding.advance')).rejects.toMatchObject({ code: 'onboarding_test_incomplete' });
    // A step that is not the current one changes nothing.
    await preview.command('onboarding.advance', { step: 'shortcut' });
    expect(preview.getSnapshot().onboarding?.step).toBe('try_zuv');
  });

  it('simulates a test dictation: listening, processing, then a transcript 900 ms later', async () => {
    vi.useFakeTimers();
    const preview = new PreviewBackend('linux');
    await signIn(preview);
    await stepsTo(preview, 'try_zuv');
    const events: Array<{ status?: string; sequence?: unknown }> = [];
    preview.subscribe((s) => events.push({ status: s.status, sequence: s.snapshotSequence }));
    const started = (await preview.command('dictation.start', { source: 'ui', test: true })).snapshot;
    expect(started).toMatchObject({ status: 'listening', statusDetail: 'Speak now' });
    await expect(preview.command('dictation.stop', { test: true, testRunId: 'other' })).rejects.toMatchObject({
      code: 'stale_dictation_test',
    });
    const stopping = await preview.command('dictation.stop', { test: true, testRunId: started.dictationTestRunId });
    expect(stopping.snapshot).toMatchObject({ status: 'processing', statusDetail: 'Writing your text' });
    vi.advanceTimersByTime(PREVIEW_PROCESSING_MS - 1);
    expect(preview.getSnapshot().onboardingTestTranscript).toBe('');
    vi.advanceTimersByTime(1);
    expect(preview.getSnapshot()).toMatchObject({
      onboardingTestTranscript: PREVIEW_TRANSCRIPT,
      status: 'ready',
      statusDetail: 'Use your shortcut to start',
    });
    const sequences = events.map((e) => Number(e.sequence));
    expect(sequences).toEqual([...sequences].sort((a, b) => a - b));
    expect(events.at(-1)?.status).toBe('ready');
  });

  it('returns to waiting for the wake phrase when it is on', async () => {
    const preview = new PreviewBackend('linux');
    await signIn(preview);
    const snapshot = (await preview.command('settings.set_wake_phrase', { enabled: true })).snapshot;
    expect(snapshot).toMatchObject({ status: 'waiting_for_wake_phrase', statusDetail: 'Say "Hey, Zuv" to start' });
  });

  it.each([
    ['recovery.share_diagnostics', 'Open the Zuv desktop app to share diagnostics.'],
    ['recovery.restore_kit', 'Open the Zuv desktop app to restore a Recovery Kit. Preview does not approve devices.'],
    ['recovery.resume_kit', 'Open the Zuv desktop app to restore a Recovery Kit. Preview does not approve devices.'],
  ])('%s needs the desktop app', async (action, message) => {
    await expect(new PreviewBackend('linux').command(action)).rejects.toEqual({ code: 'native_required', message });
  });

  it('refuses unavailable, unknown and repeated languages; hands out copies only', async () => {
    const preview = new PreviewBackend('linux');
    const copy = preview.getSnapshot();
    (copy.settings ?? {}).languageIds = ['xx'];
    expect(preview.getSnapshot().settings?.languageIds).toEqual(['en-IN']);
    await expect(preview.command('settings.set_languages', { ids: ['hi-en'] })).rejects.toEqual({
      code: 'language_unavailable',
      message: 'That language is currently unavailable.',
    });
    await expect(preview.command('settings.set_languages', { ids: ['fr-FR'] })).rejects.toMatchObject({
      message: 'Choose a supported language.',
    });
    await expect(preview.command('settings.set_languages', { ids: ['hi-IN', 'hi-IN'] })).rejects.toMatchObject({
      message: 'Choose each language only once.',
    });
    await preview.command('settings.set_languages', { ids: ['hi-IN', 'en-IN'] });
    expect(preview.getSnapshot().settings).toMatchObject({ languageIds: ['hi-IN', 'en-IN'], languageId: 'en-IN' });
    expect(preview.getSnapshot().languages?.every((l) => l.modelId === 'preview-multilingual')).toBe(true);
  });
  it('builds the rewrite state of the current draft as the core does, and dismisses only that draft', async () => {
    vi.useFakeTimers();
    const preview = new PreviewBackend('linux');
    await signIn(preview);
    expect(preview.getSnapshot().explicitRewrite).toBeNull();
    await preview.command('model.ensure');
    await preview.command('dictation.start', { source: 'ui' });
    await preview.command('dictation.stop');
    vi.advanceTimersByTime(PREVIEW_PROCESSING_MS);
    const done = preview.getSnapshot();
    const rewrite = done.explicitRewrite as { binding: Record<string, unknown>; source: unknown; evaluated: unknown; cloudOptIn: unknown };
    expect(rewrite).toMatchObject({ exposed: true, authenticated: true, evaluated: false, cloudOptIn: false, source: PREVIEW_TRANSCRIPT });
    expect(rewrite.binding).toMatchObject({ sourceId: done.currentDraftId, sessionGeneration: done.account?.sessionGeneration, consentRevision: '0' });
    expect(Object.values(rewrite.binding).every((value) => typeof value === 'string' && value !== '')).toBe(true);
    const payload = {
      sourceId: rewrite.binding.sourceId,
      sourceRevision: rewrite.binding.sourceRevision,
      sessionGeneration: rewrite.binding.sessionGeneration,
      consentRevision: rewrite.binding.consentRevision,
      expectedEmail: done.account?.email,
      expectedSession: done.account?.sessionGeneration,
    };
    for (const wrong of [{ sourceRevision: '0' }, { sourceId: 'transcript-other' }, { expectedSession: 'old' }]) {
      await expect(preview.command('rewrite.dismiss_result', { ...payload, ...wrong })).rejects.toMatchObject({ code: 'rewrite_source_changed' });
    }
    await expect(preview.command('rewrite.request', { ...payload, style: 'formal' })).rejects.toMatchObject({ code: 'rewrite_unavailable' });
    const dismissed = (await preview.command('rewrite.dismiss_result', payload)).snapshot;
    expect(dismissed.currentDraftId).toBeNull();
    expect(dismissed.explicitRewrite).toBeNull();
    expect((dismissed.transcripts as Array<{ id: string }>)[0]?.id).toBe(rewrite.binding.sourceId);
  });
});
