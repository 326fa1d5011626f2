// The language and model setup as pure functions of the snapshot: the selection the core holds,
// whether it is usable and ready, where the model preparation stands, and the texts that follow.
import type { Language, Snapshot } from '../../snapshot';
import { isObject, nonEmptyString } from '../../snapshot';
import { selectedLanguageIds } from '../../vocab';
import { LANGUAGES } from './strings';

export const MAX_LANGUAGES = 2;

const ACTIVE_SETUP = new Set(['checking', 'downloading', 'verifying']);
const ACTIVE_MODEL = new Set(['downloading', 'verifying']);

export interface LanguageView {
  /** Every catalog entry that is an object, in order (entries without an id included). */
  entries: Language[];
  selection: string[];
  selected: Language[];
  valid: boolean;
  ready: boolean;
  downloading: boolean;
  failed: boolean;
  paused: boolean;
  /** `/modelSetup/state` is "checking" (an ensure of the component in flight adds to this). */
  setupChecking: boolean;
  setupState: string | null;
  scope: string;
  percent: number;
  uniqueModels: Language[];
  shared: boolean;
  downloadSize: string | null;
  cleanupBlock: boolean;
  managerAvailable: boolean;
  setupError: string | null;
}

export function clampPercent(value: unknown): number {
  if (typeof value !== 'number' || Number.isNaN(value)) return 0;
  return Math.min(100, Math.max(0, value));
}

export function catalogEntries(snapshot: Snapshot): Language[] {
  return Array.isArray(snapshot.languages) ? (snapshot.languages as unknown[]).filter(isObject).map((entry) => entry as unknown as Language) : [];
}

export function languageView(snapshot: Snapshot): LanguageView {
  const entries = catalogEntries(snapshot);
  const byId = (id: string) => entries.find((entry) => nonEmptyString(entry.id) && entry.id === id);
  const selection = selectedLanguageIds(snapshot.settings).filter((id) => typeof id === 'string' && byId(id) !== undefined);
  const selected = selection.map((id) => byId(id) as Language);
  const valid =
    selection.length >= 1 &&
    selection.length <= MAX_LANGUAGES &&
    new Set(selection).size === selection.length &&
    selected.every((entry) => entry.enabled === true);
  const ready = valid && selected.every((entry) => entry.modelState === 'installed');
  const setup = isObject(snapshot.modelSetup) ? snapshot.modelSetup : {};
  const setupState = typeof setup.state === 'string' ? setup.state : null;
  const modelStates = selected.map((entry) => entry.modelState);
  const downloading = !ready && ((setupState !== null && ACTIVE_SETUP.has(setupState)) || modelStates.some((state) => typeof state === 'string' && ACTIVE_MODEL.has(state)));
  const failed = !ready && (setupState === 'failed' || modelStates.includes('failed'));
  const paused = !ready && (setupState === 'paused' || modelStates.includes('paused'));
  const account = snapshot.account;
  const scope = JSON.stringify([account?.email ?? null, account?.sessionGeneration ?? null, selection.join('|')]);
  const downloadingEntry = selected.find((entry) => entry.modelState === 'downloading');
  const percent = clampPercent(typeof setup.progress === 'number' ? setup.progress : downloadingEntry ? downloadingEntry.downloadProgress : 0);
  const unique = new Map<string, Language>();
  for (const entry of selected) {
    if (entry.enabled !== true) continue;
    const key = nonEmptyString(entry.modelId) ? entry.modelId : entry.id;
    if (!unique.has(key)) unique.set(key, entry);
  }
  const uniqueModels = [...unique.values()];
  const total = setup.totalBytes;
  const downloadSize = typeof total === 'number' && Number.isFinite(total) && total > 0 ? `${Math.ceil(total / 1000000)} MB` : null;
  const review = isObject(snapshot.cleanupReview) ? snapshot.cleanupReview : {};
  return {
    entries,
    selection,
    selected,
    valid,
    ready,
    downloading,
    failed,
    paused,
    setupChecking: !ready && setupState === 'checking',
    setupState,
    scope,
    percent,
    uniqueModels,
    shared: selection.length === 2 && uniqueModels.length === 1,
    downloadSize,
    cleanupBlock: selection.includes('en-IN') && review.mode === 'internal_qa_review',
    managerAvailable: snapshot.capabilities?.modelManagerAvailable === true,
    setupError: nonEmptyString(setup.error) ? setup.error : null,
  };
}

export interface SetupFlags {
  ready: boolean;
  checking: boolean;
  verifying: boolean;
  downloading: boolean;
  paused: boolean;
  attention: boolean;
  online: boolean;
  valid: boolean;
}

/** The title of the speech model status, by the first condition that holds. */
export function setupTitle(flags: SetupFlags, percent: number): string {
  const t = LANGUAGES.titles;
  if (flags.ready) return t.ready;
  if (flags.checking) return t.checking;
  if (flags.verifying) return t.verifying;
  if (flags.downloading) return `${t.downloading}${Math.round(percent)}%`;
  if (flags.paused) return t.paused;
  if (flags.attention) return t.attention;
  return flags.online ? t.online : t.offline;
}

/** The label of the main button, by the first condition that holds. */
export function setupButtonLabel(flags: SetupFlags): string {
  const b = LANGUAGES.buttons;
  if (!flags.valid) return b.invalid;
  if (flags.ready) return b.ready;
  if (flags.checking) return b.checking;
  if (flags.downloading) return b.downloading;
  if (flags.attention) return b.attention;
  if (flags.paused) return b.paused;
  return flags.online ? b.online : b.offline;
}

/** The size lines under the status: the whole download, or one per model still missing. */
export function sizeLines(view: LanguageView): string[] {
  const suffix = LANGUAGES.sizeSuffix + (view.shared ? LANGUAGES.bothSuffix : '');
  if (view.downloadSize !== null) return [view.downloadSize + suffix];
  return view.uniqueModels
    .filter((entry) => entry.modelState !== 'installed' && nonEmptyString(entry.downloadSize))
    .map((entry) => `${entry.downloadSize}${suffix}`);
}
