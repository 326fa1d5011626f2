// The language and model setup: the automatic model preparation, what the status says in each
// state, the selection rules and the texts that follow from the catalog, including bad input.
import { act, fireEvent, screen, within } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Language, Snapshot } from '../../snapshot';
import { renderWith } from '../../test/services';
import { clampPercent, languageView } from './languageRules';
import { LanguageSetup, LanguagesModal } from './LanguageSetup';
import type { LanguageSetupProps } from './LanguageSetup';

const EN: Language = { id: 'en-IN', name: 'English (India)', enabled: true, modelState: 'not_installed', modelId: 'multi', downloadProgress: 0, downloadSize: '142 MB' };
const HI: Language = { id: 'hi-IN', name: 'Hindi', enabled: true, modelState: 'not_installed', modelId: 'multi', downloadProgress: 0, downloadSize: '142 MB' };
const HINGLISH: Language = { id: 'hi-en', name: 'Hinglish', enabled: false, modelState: 'not_installed', modelId: 'multi', downloadSize: '142 MB' };

function snapshot(fields: Partial<Snapshot> = {}, ids: unknown[] = ['en-IN']): Snapshot {
  return {
    account: { authenticated: true, email: 'ada@example.com', sessionGeneration: 'g1' },
    status: 'ready',
    capabilities: { modelManagerAvailable: true },
    settings: { languageId: 'en-IN', languageIds: ids as string[] },
    languages: [EN, HI, HINGLISH],
    modelSetup: { state: 'idle', progress: 0, totalBytes: 0, error: null },
    cleanupReview: { mode: 'disabled' },
    ...fields,
  };
}

const installed = (entry: Language): Language => ({ ...entry, modelState: 'installed', downloadProgress: 100 });

function setOnline(online: boolean) {
  Object.defineProperty(navigator, 'onLine', { value: online, configurable: true });
}

afterEach(() => setOnline(true));

function setup(props: Partial<LanguageSetupProps> & { snapshot: Snapshot }) {
  const command = props.command ?? vi.fn().mockResolvedValue(undefined);
  const element = (next: Partial<LanguageSetupProps> & { snapshot: Snapshot }) => (
    <StrictMode>
      <LanguageSetup command={command} {...props} {...next} />
    </StrictMode>
  );
  const view = renderWith(element(props));
  return { command: command as ReturnType<typeof vi.fn>, rerender: (next: Partial<LanguageSetupProps> & { snapshot: Snapshot }) => view.rerender(element(next)) };
}

async function settle() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

const status = () => screen.getByRole('region', { name: 'Speech model setup' });
const title = () => within(status()).getByRole('heading').textContent;
const ensures = (command: ReturnType<typeof vi.fn>) => command.mock.calls.filter(([action]) => action === 'model.ensure').length;

describe('the automatic model preparation', () => {
  it('is sent once per scope in strict mode, and exactly once more after the device comes back online', async () => {
    const { command, rerender } = setup({ snapshot: snapshot() });
    await settle();
    expect(command.mock.calls).toEqual([['model.ensure', undefined]]);
    rerender({ snapshot: snapshot() });
    await settle();
    expect(ensures(command)).toBe(1);
    await act(async () => {
      setOnline(false);
      window.dispatchEvent(new Event('offline'));
    });
    expect(title()).toBe('Waiting for an internet connection');
    expect(screen.getByText('Connect to the internet to finish setup. Installed models stay available offline.')).toBeInTheDocument();
    expect(ensures(command)).toBe(1);
    await act(async () => {
      setOnline(true);
      window.dispatchEvent(new Event('online'));
    });
    await settle();
    expect(ensures(command)).toBe(2);
  });

  it('is not sent again after the core rejects it, until the selection changes', async () => {
    const command = vi.fn().mockRejectedValue(new Error('Stop dictation to finish preparing your languages.'));
    const { rerender } = setup({ snapshot: snapshot(), command });
    await settle();
    rerender({ snapshot: snapshot() });
    await settle();
    expect(ensures(command)).toBe(1);
    expect(within(status()).getByRole('alert').textContent).toBe('Stop dictation to finish preparing your languages.');
    expect(screen.getByRole('button', { name: 'Retry setup' })).toBeEnabled();
    // Another selection is another scope: the old failure is hidden and one new ensure goes out.
    command.mockResolvedValue(undefined);
    rerender({ snapshot: snapshot({}, ['hi-IN']) });
    await settle();
    expect(ensures(command)).toBe(2);
    expect(within(status()).queryByRole('alert')).toBeNull();
  });

  it('hides a failure and prepares once more when the account signs in again', async () => {
    const command = vi.fn().mockRejectedValue(new Error('Zuv could not reach the model store.'));
    const { rerender } = setup({ snapshot: snapshot(), command });
    await settle();
    expect(within(status()).getByRole('alert').textContent).toBe('Zuv could not reach the model store.');
    command.mockResolvedValue(undefined);
    rerender({ snapshot: snapshot({ account: { authenticated: true, email: 'ada@example.com', sessionGeneration: 'g2' } }) });
    await settle();
    expect(ensures(command)).toBe(2);
    expect(within(status()).queryByRole('alert')).toBeNull();
  });

  it.each([
    ['the model manager is unavailable', snapshot({ capabilities: { modelManagerAvailable: false } })],
    ['a download is running', snapshot({ modelSetup: { state: 'downloading', progress: 10, totalBytes: 1 } })],
    ['the setup was paused', snapshot({ modelSetup: { state: 'paused' } })],
    ['the setup failed', snapshot({ modelSetup: { state: 'failed', error: 'The download could not be verified.' } })],
    ['the languages are ready', snapshot({ languages: [installed(EN), HI, HINGLISH] })],
    ['the selection is not valid', snapshot({}, ['en-IN', 'hi-IN', 'hi-en'])],
  ])('is not sent when %s', async (_, value) => {
    const { command } = setup({ snapshot: value });
    await settle();
    expect(ensures(command)).toBe(0);
  });
});

describe('the status of the speech models', () => {
  it.each([
    ['ready', snapshot({ languages: [installed(EN), HI, HINGLISH] }), 'Your languages are ready', null],
    ['checking', snapshot({ modelSetup: { state: 'checking' } }), 'Checking models and storage', 'Checking models…'],
    ['verifying', snapshot({ modelSetup: { state: 'verifying', progress: 100 } }), 'Checking the download', 'Setting up languages…'],
    ['downloading', snapshot({ modelSetup: { state: 'downloading', progress: 42, totalBytes: 148897792 } }), 'Downloading · 42%', 'Setting up languages…'],
    ['downloading by the entry', snapshot({ modelSetup: { state: 'idle' }, languages: [{ ...EN, modelState: 'downloading', downloadProgress: 17 }] }), 'Downloading · 17%', 'Setting up languages…'],
    ['paused', snapshot({ modelSetup: { state: 'paused' } }), 'Download cancelled', 'Resume setup'],
    ['failed', snapshot({ modelSetup: { state: 'failed', error: 'The download could not be verified.' } }), 'Language setup needs attention', 'Retry setup'],
    ['not valid', snapshot({}, ['en-IN', 'en-IN']), 'Preparing your languages', 'Choose a language'],
  ])('%s', async (_, value, shownTitle, label) => {
    setup({ snapshot: value, command: vi.fn(() => new Promise(() => undefined)) });
    await settle();
    expect(title()).toBe(shownTitle);
    const main = document.querySelector('.language-setup__actions button');
    expect(main?.textContent ?? null).toBe(label);
  });

  it('shows the progress bar of the download and the cancel that matches the stage', async () => {
    const { command, rerender } = setup({ snapshot: snapshot({ modelSetup: { state: 'downloading', progress: 42, totalBytes: 148897792 } }) });
    expect(screen.getByRole('progressbar', { name: 'Speech model download' })).toHaveAttribute('value', '42');
    expect(status()).toHaveAttribute('aria-busy', 'true');
    fireEvent.click(screen.getByRole('button', { name: 'Cancel download' }));
    await settle();
    expect(command.mock.calls).toEqual([['model.cancel', undefined]]);
    rerender({ snapshot: snapshot({ modelSetup: { state: 'checking' } }) });
    expect(screen.getByRole('progressbar', { name: 'Checking speech models' })).not.toHaveAttribute('value');
    expect(screen.getByRole('button', { name: 'Cancel setup' })).toBeEnabled();
  });

  it('resumes a paused setup', async () => {
    const { command } = setup({ snapshot: snapshot({ modelSetup: { state: 'paused' } }) });
    expect(screen.getByText('Resume when you’re ready. Your language choices are saved.')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Resume setup' }));
    await settle();
    expect(command.mock.calls).toEqual([['model.ensure', undefined]]);
  });

  it.each([
    ['one model for two languages, size unknown', snapshot({}, ['en-IN', 'hi-IN']), ['Both languages use one shared speech model. It only downloads once.', '142 MB download for both languages']],
    ['a total of 1000001 bytes', snapshot({ modelSetup: { state: 'idle', totalBytes: 1000001 } }), ['Zuv downloads only the models your languages need.', '2 MB download']],
    [
      'two models',
      snapshot({ languages: [EN, { ...HI, modelId: 'hindi', downloadSize: '75 MB' }], modelSetup: { state: 'idle' } }, ['en-IN', 'hi-IN']),
      ['Zuv downloads only the models your languages need.', '142 MB download', '75 MB download'],
    ],
    ['one model already installed', snapshot({ languages: [installed(EN), { ...HI, modelId: 'hindi', downloadSize: '75 MB' }] }, ['en-IN', 'hi-IN']), ['Zuv downloads only the models your languages need.', '75 MB download']],
  ])('size lines for %s', (_, value, lines) => {
    setup({ snapshot: value, command: vi.fn(() => new Promise(() => undefined)) });
    expect([...status().querySelectorAll('p')].map((p) => p.textContent)).toEqual(lines);
  });
});

describe('choosing languages', () => {
  it('ticks a second language with the one already selected', async () => {
    const { command } = setup({ snapshot: snapshot({ languages: [installed(EN), installed(HI), HINGLISH] }) });
    expect(screen.getByRole('group', { name: 'Languages 1 of 2 selected' })).toBeInTheDocument();
    fireEvent.click(screen.getAllByRole('checkbox')[1]!);
    await settle();
    expect(command.mock.calls).toEqual([['settings.set_languages', { ids: ['en-IN', 'hi-IN'] }]]);
  });

  it.each([
    ['two selected: the third is off', ['en-IN', 'hi-IN'], { 'en-IN': true, 'hi-IN': true, 'hi-en': false }],
    ['one selected: the unavailable one is off', ['en-IN'], { 'en-IN': true, 'hi-IN': true, 'hi-en': false }],
    ['the unavailable one selected: it can be unticked', ['hi-en'], { 'en-IN': true, 'hi-IN': true, 'hi-en': true }],
  ])('%s', (_, ids, enabled) => {
    // Every model installed: no automatic preparation holds the boxes.
    setup({ snapshot: snapshot({ languages: [installed(EN), installed(HI), installed(HINGLISH)] }, ids) });
    const boxes = screen.getAllByRole('checkbox') as HTMLInputElement[];
    const options = [...document.querySelectorAll('.language-option')];
    const ids3 = [EN, HI, HINGLISH].map((entry) => entry.id);
    expect(Object.fromEntries(boxes.map((box, index) => [ids3[index], !box.disabled]))).toEqual(enabled);
    expect(Object.fromEntries(options.map((option, index) => [ids3[index], !option.classList.contains('language-option--disabled')]))).toEqual(enabled);
  });

  it('keeps at least one language: unticking the last sends nothing', async () => {
    const { command } = setup({ snapshot: snapshot({ languages: [installed(EN), HI, HINGLISH] }) });
    fireEvent.click(screen.getAllByRole('checkbox')[0]!);
    await settle();
    expect(command).not.toHaveBeenCalled();
    expect(within(status()).getByRole('alert').textContent).toBe('Keep at least one language selected.');
  });

  it.each([
    ['an unknown id is dropped', ['en-IN', 'xx-XX'], 'Languages 1 of 2 selected', true],
    ['three ids', ['en-IN', 'hi-IN', 'hi-en'], 'Languages 3 of 2 selected', false],
    ['a repeated id', ['en-IN', 'en-IN'], 'Languages 2 of 2 selected', false],
    ['an unavailable language', ['hi-en'], 'Languages 1 of 2 selected', false],
  ])('reads /settings/languageIds with %s', (_, ids, legend, valid) => {
    setup({ snapshot: snapshot({ languages: [installed(EN), installed(HI), HINGLISH] }, ids), command: vi.fn(() => new Promise(() => undefined)) });
    expect(screen.getByRole('group', { name: legend })).toBeInTheDocument();
    expect(screen.queryByText('Choose one or two available languages') !== null).toBe(!valid);
    expect(screen.queryByRole('button', { name: 'Choose a language' }) !== null).toBe(!valid);
  });

  it('shows entries without an id that cannot be ticked', async () => {
    const broken = [{ name: 'Nameless' }, 'text', null, installed(EN)] as unknown as Language[];
    const { command } = setup({ snapshot: snapshot({ languages: broken }) });
    const box = screen.getByRole('checkbox', { name: /Nameless/ });
    expect(box).toBeDisabled();
    fireEvent.click(box);
    await settle();
    expect(command).not.toHaveBeenCalled();
  });

  it('offers the default language outside onboarding and names it during onboarding', async () => {
    const two = snapshot({ languages: [installed(EN), installed(HI), HINGLISH] }, ['en-IN', 'hi-IN']);
    const { command, rerender } = setup({ snapshot: two });
    fireEvent.change(screen.getByRole('combobox', { name: /^Default dictation language/ }), { target: { value: 'hi-IN' } });
    await settle();
    expect(command.mock.calls).toEqual([['settings.set_language', { id: 'hi-IN' }]]);
    // Ready outside onboarding: no actions at all.
    expect(screen.queryAllByRole('button')).toEqual([]);
    rerender({ snapshot: two, onboarding: true });
    expect(screen.getByText('English (India) is your default. You can switch before dictating.')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Continue' }));
    await settle();
    expect(command.mock.calls.at(-1)).toEqual(['onboarding.advance', undefined]);
  });
});

describe('catalog numbers', () => {
  it.each([
    [-5, 0],
    [150, 100],
    [Number.NaN, 0],
    [42.5, 42.5],
    ['42', 0],
  ])('a progress of %s counts as %s', (value, expected) => {
    expect(clampPercent(value)).toBe(expected);
    const downloading = snapshot({ modelSetup: { state: 'idle' }, languages: [{ ...EN, modelState: 'downloading', downloadProgress: value as number }] });
    expect(languageView(downloading).percent).toBe(expected);
  });

  it.each([
    [0, null],
    [undefined, null],
    [1000001, '2 MB'],
    [148897792, '149 MB'],
  ])('a total of %s bytes is shown as %s', (totalBytes, shown) => {
    expect(languageView(snapshot({ modelSetup: { state: 'idle', totalBytes } })).downloadSize).toBe(shown);
  });
});

describe('LanguagesModal', () => {
  it('is the dialog "Dictation languages" and mounts the setup only while open', () => {
    const command = vi.fn(() => new Promise(() => undefined));
    const view = renderWith(<LanguagesModal open={false} snapshot={snapshot()} command={command} onClose={vi.fn()} />);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(command).not.toHaveBeenCalled();
    view.rerender(<LanguagesModal open snapshot={snapshot()} command={command} onClose={vi.fn()} />);
    const dialog = screen.getByRole('dialog', { name: 'Dictation languages' });
    expect(dialog).toHaveAccessibleDescription('Choose one or two. Zuv downloads what they need automatically.');
    expect(within(dialog).getByRole('group', { name: 'Languages 1 of 2 selected' })).toBeInTheDocument();
  });
});
