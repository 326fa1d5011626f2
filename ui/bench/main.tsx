// The interface benchmark page: the production root and bridge on a scripted shell. Each run
// emits the same snapshots (a new level each, 500 transcripts) and times, per snapshot, the
// event until the DOM of the rendered root has changed (React's commit), or, for the baseline,
// the bridge's accept and merge alone.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import type { Root } from 'react-dom/client';
import { ActivityReporter } from '../src/activity';
import { ZuvBridge } from '../src/bridge/bridge';
import type { ShellInterface } from '../src/bridge/bridge';
import { InterfaceRoot } from '../src/root/InterfaceRoot';
import { createRequestRewrite } from '../src/screens/dictate/rewrite';
import { ServicesProvider } from '../src/services';
import type { Snapshot } from '../src/snapshot';
import '../src/styles/index.css';

const TRANSCRIPTS = Array.from({ length: 500 }, (_, index) => ({
  id: `transcript-${1767607200000 + index}`,
  text: `Dictated sentence number ${index} with a few more words to make it look like real prose.`,
  application: 'Text Editor',
  createdAtUnixMs: 1767607200000 + index * 60000,
}));

const BASE: Snapshot = {
  status: 'listening',
  statusDetail: 'Speak now',
  focusedApplication: 'Text Editor',
  account: { authenticated: true, email: 'alex@example.com', sessionGeneration: 'g1' },
  onboarding: { complete: true, platform: 'linux', step: 'recovery_kit' },
  permissions: { microphone: 'allowed', accessibility: 'not_required' },
  capabilities: { applicationUpdatesManual: true, cloudConfigured: false, localDictationAvailable: true },
  settings: { languageId: 'en-IN', languageIds: ['en-IN'] },
  transcripts: TRANSCRIPTS,
};

// The Dictate page as it stands during a dictation over a current draft that has a rewrite
// review waiting, with two dictation languages.
const DRAFT = TRANSCRIPTS[0]!;
const BINDING = { accountId: 'acct-1', sessionGeneration: 'g1', sourceId: DRAFT.id, sourceRevision: '1', consentRevision: '3' };
const DICTATE: Snapshot = {
  ...BASE,
  currentDraftId: DRAFT.id,
  settings: { languageId: 'en-IN', languageIds: ['en-IN', 'hi-IN'], shortcut: ['⌘', 'Shift', 'Space'] },
  languages: [
    { id: 'en-IN', name: 'English (India)', enabled: true, modelState: 'installed', modelId: 'multi', downloadProgress: 100, downloadSize: '142 MB' },
    { id: 'hi-IN', name: 'Hindi', enabled: true, modelState: 'installed', modelId: 'multi', downloadProgress: 100, downloadSize: '142 MB' },
  ],
  explicitRewrite: {
    exposed: true,
    authenticated: true,
    evaluated: true,
    cloudOptIn: true,
    english: true,
    busy: true,
    source: DRAFT.text,
    binding: BINDING,
    review: { requestId: 'r1', state: 'review', binding: BINDING, original: DRAFT.text, candidate: `${DRAFT.text} Formally.`, style: 'formal', canApply: true, canUndo: false },
  },
};

function snapshots(count: number, first: number, base: Snapshot = BASE): Snapshot[] {
  // Every snapshot is a fresh document, as one parsed from the core's JSON is.
  return Array.from({ length: count }, (_, index) => ({
    ...structuredClone(base),
    snapshotSequence: String(first + index),
    // A level that moves every bar each time.
    audioDevices: [{ id: 'mic', name: 'Microphone', state: 'available', selected: true, level: index % 2 === 0 ? 0.05 : 0.95 }],
  }));
}

function scriptedShell(base: Snapshot = BASE) {
  let listener: ((payload: unknown) => void) | null = null;
  const shell: ShellInterface & { emit(payload: unknown): void; listening(): boolean } = {
    invoke: async (command) => (command === 'get_app_snapshot' ? { ...base, snapshotSequence: '1' } : null),
    listen: async (_event, handler) => {
      listener = handler;
      return () => {
        listener = null;
      };
    },
    emit: (payload) => listener?.(payload),
    listening: () => listener !== null,
  };
  return shell;
}

const until = async (check: () => boolean) => {
  while (!check()) await new Promise((resolve) => setTimeout(resolve, 5));
};

/** Milliseconds from each emitted snapshot to the next change of the rendered DOM. */
async function timeSurface(surface: 'main' | 'overlay', count: number, base: Snapshot = BASE): Promise<number[]> {
  const container = document.getElementById('root') as HTMLElement;
  const shell = scriptedShell(base);
  const reporter = new ActivityReporter();
  const bridge = new ZuvBridge({ shell, reporter, document });
  const root: Root = createRoot(container);
  root.render(
    <StrictMode>
      <ServicesProvider services={{ bridge, reporter }}>
        <InterfaceRoot surface={surface} />
      </ServicesProvider>
    </StrictMode>,
  );
  await until(() => shell.listening() && container.querySelector('.mic-level') !== null);
  const times: number[] = [];
  for (const snapshot of snapshots(count, 2, base)) {
    const committed = new Promise<number>((resolve) => {
      const observer = new MutationObserver(() => {
        observer.disconnect();
        resolve(performance.now());
      });
      observer.observe(container, { subtree: true, childList: true, attributes: true, characterData: true });
    });
    const start = performance.now();
    shell.emit(snapshot);
    times.push((await committed) - start);
    // The next level arrives 50 ms later in the program; here only after the page is idle.
    await new Promise((resolve) => setTimeout(resolve, 0));
  }
  root.unmount();
  return times;
}

/** Milliseconds of the bridge's accept and merge of each snapshot, with nothing rendered. */
async function timeBaseline(count: number): Promise<number[]> {
  const shell = scriptedShell();
  const reporter = new ActivityReporter();
  const bridge = new ZuvBridge({ shell, reporter, document });
  let latest: Snapshot | null = await bridge.getSnapshot();
  let done = 0;
  bridge.subscribe((snapshot) => {
    latest = bridge.mergeSnapshot(latest, snapshot);
    done += 1;
  });
  await until(() => shell.listening());
  // One accept and merge takes less than the clock's resolution: time the whole series and
  // spread it evenly.
  const series = snapshots(count, 2);
  const start = performance.now();
  for (const snapshot of series) shell.emit(snapshot);
  const total = performance.now() - start;
  if (done !== count) throw new Error('the bridge did not take every snapshot');
  return Array.from({ length: count }, () => total / count);
}

/**
 * Milliseconds of the answer check of a rewrite action: an answer of the same sequence as the
 * held snapshot, so the rewrite object and the 500 transcripts are compared as JSON.
 */
async function timeRewriteAnswer(count: number): Promise<number[]> {
  const held: Snapshot = {
    ...DICTATE,
    status: 'ready',
    snapshotSequence: '7',
    explicitRewrite: { ...(DICTATE.explicitRewrite as Record<string, unknown>), busy: false },
  };
  const answer = structuredClone(held);
  const request = createRequestRewrite({
    shown: held,
    latest: () => held,
    enqueue: (task) => task(),
    send: async () => ({ snapshot: held, answer }),
    apply: () => undefined,
    setBusy: () => undefined,
  });
  const payload = { sourceId: DRAFT.id, sourceRevision: '1', sessionGeneration: 'g1', consentRevision: '3', requestId: 'r1' };
  const times: number[] = [];
  for (let index = 0; index < count; index += 1) {
    const start = performance.now();
    await request('rewrite.keep_original', payload);
    times.push(performance.now() - start);
  }
  return times;
}

declare global {
  interface Window {
    __bench: { run(count: number): Promise<Record<string, number[]>> };
  }
}

window.__bench = {
  async run(count) {
    const baseline = await timeBaseline(count);
    const overlay = await timeSurface('overlay', count);
    const main = await timeSurface('main', count);
    const dictate = await timeSurface('main', count, DICTATE);
    const rewriteAnswer = await timeRewriteAnswer(count);
    return { baseline, overlay, main, dictate, rewriteAnswer };
  },
};
