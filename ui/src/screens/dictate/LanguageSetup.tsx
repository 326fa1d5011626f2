// Choosing one or two dictation languages and preparing their speech models. The core owns the
// catalog, the selection and the model job; this view starts the job once per account, session
// and selection when it is needed and the device is online, and shows progress, failures and
// the actions that steer it.
import { useCallback, useEffect, useId, useRef, useState } from 'react';
import { useLatestRef, useMountedRef } from '../../hooks/race';
import { Button, InlineAlert, Modal, SelectField, cx } from '../../kit';
import type { Language, Snapshot } from '../../snapshot';
import { isObject, nonEmptyString } from '../../snapshot';
import { languagePresentation } from '../../vocab';
import { languageView, MAX_LANGUAGES, setupButtonLabel, setupTitle, sizeLines } from './languageRules';
import type { SetupFlags } from './languageRules';
import { LANGUAGES } from './strings';

export type LanguageCommand = (action: string, payload?: Record<string, unknown>) => Promise<unknown>;

export interface LanguageSetupProps {
  snapshot: Snapshot;
  command: LanguageCommand;
  busy?: boolean;
  hostError?: string | null;
  clearHostError?: () => void;
  onboarding?: boolean;
}

interface Failure {
  scope: string;
  action: string;
  /** An ensure sent while the speech models were not ready yet. */
  speechEnsure: boolean;
  message: string;
}

const ACTIVE_STATUSES = new Set(['preparing', 'listening', 'processing']);

function useOnline(onBack: () => void) {
  const [online, setOnline] = useState(() => (typeof navigator === 'undefined' ? true : navigator.onLine !== false));
  const backRef = useLatestRef(onBack);
  useEffect(() => {
    const up = () => {
      backRef.current();
      setOnline(true);
    };
    const down = () => setOnline(false);
    window.addEventListener('online', up);
    window.addEventListener('offline', down);
    return () => {
      window.removeEventListener('online', up);
      window.removeEventListener('offline', down);
    };
  }, [backRef]);
  return online;
}

function bytes(value: number): string {
  return Math.floor(value).toLocaleString('en-US');
}

export function LanguageSetup({ snapshot, command, busy = false, hostError = null, clearHostError, onboarding = false }: LanguageSetupProps) {
  const view = languageView(snapshot);
  const mounted = useMountedRef();
  const helpId = useId();
  const inFlightRef = useRef<{ scope: string; action: string } | null>(null);
  const [inFlight, setInFlight] = useState<{ scope: string; action: string } | null>(null);
  const [failure, setFailure] = useState<Failure | null>(null);
  const lastEnsureScope = useRef<string | null>(null);
  const scopeRef = useLatestRef(view.scope);
  const readyRef = useLatestRef(view.ready);
  const commandRef = useLatestRef(command);
  const clearRef = useLatestRef(clearHostError);

  // Coming back online allows one more automatic ensure for the same selection.
  const online = useOnline(() => {
    lastEnsureScope.current = null;
  });

  const run = useCallback(
    async (action: string, payload?: Record<string, unknown>) => {
      if (inFlightRef.current !== null) return;
      const scope = scopeRef.current;
      const speechEnsure = action === 'model.ensure' && !readyRef.current;
      if (action === 'model.ensure') lastEnsureScope.current = scope;
      const record = { scope, action };
      inFlightRef.current = record;
      setInFlight(record);
      setFailure(null);
      clearRef.current?.();
      try {
        await commandRef.current(action, payload);
      } catch (error: unknown) {
        if (mounted.current && scopeRef.current === scope) {
          const message = error instanceof Error && error.message !== '' ? error.message : LANGUAGES.failed;
          setFailure({ scope, action, speechEnsure, message });
        }
      } finally {
        inFlightRef.current = null;
        if (mounted.current) setInFlight(null);
      }
    },
    [mounted, scopeRef, readyRef, commandRef, clearRef],
  );

  const ensureInFlight = inFlight !== null && inFlight.action === 'model.ensure' && inFlight.scope === view.scope;
  const checking = !view.ready && (view.setupChecking || ensureInFlight);

  // The automatic ensure: at most once per scope, until the device comes back online.
  const autoEnsure =
    view.valid &&
    !view.ready &&
    !view.downloading &&
    !view.failed &&
    !view.paused &&
    view.managerAvailable &&
    online &&
    inFlight === null;
  useEffect(() => {
    if (!autoEnsure || inFlightRef.current !== null || lastEnsureScope.current === view.scope) return;
    void run('model.ensure');
  }, [autoEnsure, view.scope, run]);

  // Once the languages are ready, a failure of the ensure that prepared them no longer matters.
  if (view.ready && failure !== null && failure.speechEnsure) setFailure(null);

  const counted = failure !== null && failure.scope === view.scope && !(failure.speechEnsure && view.ready) ? failure : null;
  const cleanupFailure = counted !== null && counted.action === 'model.ensure' && !counted.speechEnsure ? counted.message : null;
  const speechError =
    counted !== null
      ? counted.message
      : !view.ready && !view.downloading && !checking && view.setupError !== null
        ? view.setupError
        : nonEmptyString(hostError)
          ? hostError
          : null;
  const attention = view.failed || speechError !== null;
  const flags: SetupFlags = {
    ready: view.ready,
    checking,
    verifying: view.setupState === 'verifying',
    downloading: view.downloading,
    paused: view.paused,
    attention,
    online,
    valid: view.valid,
  };
  const running = inFlight !== null;

  const toggle = (entry: Language, checked: boolean) => {
    if (!nonEmptyString(entry.id)) return;
    if (checked) {
      const kept = view.selection.filter((id) => view.entries.some((e) => e.id === id && e.enabled === true));
      void run('settings.set_languages', { ids: [...kept, entry.id] });
      return;
    }
    const rest = view.selection.filter((id) => id !== entry.id);
    if (rest.length === 0) {
      setFailure({ scope: view.scope, action: 'settings.set_languages', speechEnsure: false, message: LANGUAGES.keepOne });
      return;
    }
    void run('settings.set_languages', { ids: rest });
  };

  const defaultLanguage = view.selected.find((entry) => entry.id === snapshot.settings?.languageId) ?? view.selected[0];
  const dictationActive = typeof snapshot.status === 'string' && ACTIVE_STATUSES.has(snapshot.status);
  const twoLanguages = view.valid && view.selection.length === 2;

  const mainDisabled =
    running || busy || !view.valid || (!view.ready && (!view.managerAvailable || !online || view.downloading || !(attention || view.paused)));
  const pressMain = () => {
    if (view.ready) void run('onboarding.advance');
    else if (attention || view.paused) void run('model.ensure');
  };
  const sizes = sizeLines(view);
  const statusBusy = (checking || view.downloading) && speechError === null;

  return (
    <div className="language-setup">
      <fieldset className="language-list" aria-describedby={helpId}>
        <legend>{LANGUAGES.legendPrefix + view.selection.length + LANGUAGES.legendSuffix}</legend>
        {view.entries.map((entry, index) => {
          const hasId = nonEmptyString(entry.id);
          const selected = hasId && view.selection.includes(entry.id);
          const looksDisabled = !hasId || (!selected && (entry.enabled !== true || view.selection.length >= MAX_LANGUAGES));
          const { script, example } = hasId ? languagePresentation(entry) : { script: undefined, example: undefined };
          return (
            <label
              key={hasId ? entry.id : `entry-${index}`}
              className={cx('language-option', looksDisabled && 'language-option--disabled', selected && 'language-option--selected')}
            >
              <input
                type="checkbox"
                checked={selected}
                disabled={looksDisabled || running}
                onChange={(event) => toggle(entry, event.target.checked)}
              />
              <span className="language-option__copy">
                <strong>{typeof entry.name === 'string' ? entry.name : hasId ? entry.id : ''}</strong>
                {script && <span className="language-option__detail">{LANGUAGES.output + script}</span>}
                {example && (
                  <span className="language-option__example" lang={entry.id === 'hi-IN' ? 'hi' : 'en'}>
                    {example}
                  </span>
                )}
                {entry.enabled !== true && <span className="language-option__detail">{LANGUAGES.unavailable}</span>}
              </span>
            </label>
          );
        })}
        <p id={helpId} className="text-secondary">
          {LANGUAGES.replaceHint}
        </p>
      </fieldset>

      {twoLanguages &&
        (onboarding ? (
          <p className="text-secondary">{(defaultLanguage?.name ?? '') + LANGUAGES.defaultLine}</p>
        ) : (
          <SelectField
            label={LANGUAGES.defaultLabel}
            helper={LANGUAGES.defaultHint}
            value={typeof snapshot.settings?.languageId === 'string' ? snapshot.settings.languageId : ''}
            disabled={running || dictationActive}
            onChange={(event) => void run('settings.set_language', { id: event.target.value })}
            options={view.selected.map((entry) => ({ value: entry.id, label: entry.name ?? entry.id }))}
          />
        ))}

      {!view.valid && <InlineAlert tone="warning" title={LANGUAGES.invalidTitle} detail={LANGUAGES.invalidDetail} />}
      {!view.managerAvailable && !view.ready && (
        <InlineAlert tone="warning" title={LANGUAGES.managerTitle} detail={LANGUAGES.managerDetail} />
      )}

      <section className="language-setup__status" aria-label={LANGUAGES.statusLabel} aria-live="polite" aria-busy={statusBusy || undefined}>
        <h3>{setupTitle(flags, view.percent)}</h3>
        {speechError !== null ? (
          <p role="alert" className="language-setup__error">
            {speechError}
          </p>
        ) : view.ready ? (
          <p className="text-secondary">{LANGUAGES.readyNote}</p>
        ) : (
          <>
            <p className="text-secondary">{view.shared ? LANGUAGES.sharedModel : LANGUAGES.neededModels}</p>
            {sizes.map((line, index) => (
              <p key={`${index}-${line}`} className="text-secondary">
                {line}
              </p>
            ))}
          </>
        )}
        {checking ? (
          <div className="model-download-progress">
            <progress aria-label={LANGUAGES.checkingBar} />
          </div>
        ) : view.downloading ? (
          <div className="model-download-progress">
            <progress aria-label={LANGUAGES.downloadBar} max={100} value={view.percent} />
          </div>
        ) : null}
        {speechError === null && !view.ready && (
          <>
            {view.setupState === 'verifying' && <p className="text-secondary">{LANGUAGES.verifyingNote}</p>}
            {view.paused && <p className="text-secondary">{LANGUAGES.pausedNote}</p>}
            {!online && <p className="text-secondary">{LANGUAGES.offlineNote}</p>}
          </>
        )}
      </section>

      {view.cleanupBlock && (
        <CleanupSetup
          snapshot={snapshot}
          failure={cleanupFailure}
          speechReady={view.ready}
          disabled={running || busy || view.downloading}
          onEnsure={() => void run('model.ensure')}
        />
      )}

      {(onboarding || !view.ready) && (
        <div className="language-setup__actions">
          <Button
            disabled={mainDisabled}
            activityControl={view.ready ? 'onboarding_continue' : view.paused ? 'model_resume' : 'model_retry'}
            onClick={pressMain}
          >
            {setupButtonLabel(flags)}
          </Button>
          {view.downloading && (
            <Button variant="tertiary" disabled={running} onClick={() => void run('model.cancel')}>
              {view.setupState === 'checking' || view.setupState === 'verifying' ? LANGUAGES.cancelSetup : LANGUAGES.cancelDownload}
            </Button>
          )}
        </div>
      )}
    </div>
  );
}

function CleanupSetup({
  snapshot,
  failure,
  speechReady,
  disabled,
  onEnsure,
}: {
  snapshot: Snapshot;
  failure: string | null;
  speechReady: boolean;
  disabled: boolean;
  onEnsure: () => void;
}) {
  const review = isObject(snapshot.cleanupReview) ? snapshot.cleanupReview : {};
  const setup = typeof review.setup === 'string' ? review.setup : '';
  const ready = setup === 'ready' && review.available === true;
  const states = LANGUAGES.cleanupStates;
  const line = ready
    ? states.ready
    : setup === 'loading'
      ? states.loading
      : setup === 'preparing'
        ? states.preparing
        : setup === 'paused'
          ? states.paused
          : setup === 'failed'
            ? states.failed
            : setup === ''
              ? states.empty
              : states.other;
  const progress = isObject(snapshot.cleanupModelProgress) ? snapshot.cleanupModelProgress : {};
  const downloaded = progress.downloadedBytes;
  const total = progress.totalBytes;
  const validNumbers =
    typeof downloaded === 'number' &&
    typeof total === 'number' &&
    Number.isFinite(downloaded) &&
    Number.isFinite(total) &&
    downloaded >= 0 &&
    total > 0 &&
    downloaded <= total;
  const retry = setup === 'failed' || setup === 'paused' || setup === 'unavailable';
  return (
    <section className="language-setup__status" aria-label={LANGUAGES.cleanupLabel} data-ready={ready || undefined}>
      <h3>{LANGUAGES.cleanupTitle}</h3>
      {failure !== null && <p role="alert">{failure}</p>}
      <p className="text-secondary">{line}</p>
      {setup === 'preparing' &&
        (validNumbers ? (
          <div className="model-download-progress">
            <p className="text-secondary">{LANGUAGES.cleanupBytes(bytes(downloaded), bytes(total))}</p>
            <progress aria-label={LANGUAGES.cleanupBar} max={Math.floor(total)} value={Math.floor(downloaded)} />
          </div>
        ) : (
          <div className="model-download-progress">
            <progress aria-label={LANGUAGES.cleanupBar} />
          </div>
        ))}
      {setup === 'loading' && <p className="text-secondary">{LANGUAGES.cleanupLoading}</p>}
      {!ready && <p className="text-secondary">{speechReady ? LANGUAGES.cleanupSpeechReady : LANGUAGES.cleanupSeparate}</p>}
      {retry && (
        <Button variant="tertiary" disabled={disabled} onClick={onEnsure}>
          {setup === 'paused' ? LANGUAGES.cleanupResume : LANGUAGES.cleanupRetry}
        </Button>
      )}
    </section>
  );
}

export interface LanguagesModalProps {
  open: boolean;
  snapshot: Snapshot;
  command: LanguageCommand;
  onClose: () => void;
}

export function LanguagesModal({ open, snapshot, command, onClose }: LanguagesModalProps) {
  return (
    <Modal open={open} className="language-modal" title={LANGUAGES.modalTitle} description={LANGUAGES.modalDescription} onClose={onClose}>
      {open && <LanguageSetup snapshot={snapshot} command={command} />}
    </Modal>
  );
}
