// The section that approves a waiting device with a Recovery Kit file or its Recovery Key,
// retries or discards an interrupted restore, and confirms that a new kit was saved. The core
// does the work; the section sends one action at a time, never keeps the key after a send, and
// ties every message to the input and account it belongs to.
import { useEffect, useId, useLayoutEffect, useRef, useState } from 'react';
import type { ChangeEvent } from 'react';
import { ZuvBridgeError } from '../../bridge';
import { useLatestRef } from '../../hooks/race';
import { Button, InlineAlert, TextField } from '../../kit';
import { nonEmptyString } from '../../snapshot';
import type { Snapshot } from '../../snapshot';
import type { RunRequest } from '../types';
import { sessionKeyOf } from './SetupSteps';
import { KIT_RESTORE } from './strings';

export const KIT_FILE_MAX_BYTES = 16384;
export const RECOVERY_KEY_MAX_LENGTH = 256;

type Working = 'restore' | 'confirm' | 'discard' | null;

export interface RecoveryKitRestoreProps {
  snapshot: Snapshot;
  request: RunRequest;
  onBusy?: (busy: boolean) => void;
  onSaved?: () => void;
}

const failureText = (failure: unknown, fallback: string) =>
  failure instanceof ZuvBridgeError && failure.message ? failure.message : fallback;

export function RecoveryKitRestore({ snapshot, request, onBusy, onSaved }: RecoveryKitRestoreProps) {
  const ids = useId();
  const accountKey = sessionKeyOf(snapshot);
  const revision: unknown = snapshot.recoveryKitRevision;
  const pendingId: unknown = snapshot.recoveryPendingId;

  const [key, setKey] = useState('');
  const [fileName, setFileName] = useState<string | null>(null);
  const [fileText, setFileText] = useState<string | null>(null);
  const [acknowledged, setAcknowledged] = useState(false);
  const [working, setWorking] = useState<Working>(null);
  const [error, setError] = useState<string | null>(null);

  const generation = useRef(0);
  const actionNumber = useRef(0);
  const inFlight = useRef<number | null>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const busyCallback = useLatestRef(onBusy);
  const savedCallback = useLatestRef(onSaved);
  const latestKey = useLatestRef(accountKey);

  const clearInputs = () => {
    setKey('');
    setFileName(null);
    setFileText(null);
    if (fileInput.current) fileInput.current.value = '';
  };

  // A new account starts afresh; a new kit revision makes earlier answers and reads stale.
  const [seen, setSeen] = useState({ accountKey, pendingId, revision });
  if (seen.accountKey !== accountKey || seen.pendingId !== pendingId || seen.revision !== revision) {
    setSeen({ accountKey, pendingId, revision });
    setAcknowledged(false);
    if (seen.accountKey !== accountKey) {
      setKey('');
      setFileName(null);
      setFileText(null);
      setError(null);
      setWorking(null);
    }
  }
  useLayoutEffect(() => {
    generation.current += 1;
    inFlight.current = null;
    if (fileInput.current) fileInput.current.value = '';
    busyCallback.current?.(false);
  }, [accountKey, busyCallback]);
  useLayoutEffect(() => {
    if (nonEmptyString(revision)) generation.current += 1;
  }, [revision]);
  useEffect(
    () => () => {
      generation.current += 1;
      inFlight.current = null;
    },
    [],
  );

  const run = (kind: Exclude<Working, null>, work: () => Promise<Snapshot>, fallback: string, after?: (answer: Snapshot, started: number, sentKey: string) => void) => {
    if (inFlight.current !== null) return;
    actionNumber.current += 1;
    const number = actionNumber.current;
    inFlight.current = number;
    const started = generation.current;
    const sentKey = accountKey;
    setWorking(kind);
    busyCallback.current?.(true);
    work()
      .then((answer) => after?.(answer, started, sentKey))
      .catch((failure: unknown) => {
        if (generation.current === started) setError(failureText(failure, fallback));
      })
      .finally(() => {
        if (inFlight.current !== number) return;
        inFlight.current = null;
        setWorking(null);
        busyCallback.current?.(false);
      });
  };

  const restore = (resume: boolean) => {
    if (inFlight.current !== null) return;
    const value = fileText ?? key;
    setError(null);
    // The key and the kit text leave the page's state before the request does.
    generation.current += 1;
    clearInputs();
    run('restore', () => (resume ? request('recovery.resume_kit') : request('recovery.restore_kit', { recoveryKit: value })), KIT_RESTORE.restoreFailed);
  };

  const confirm = () => {
    if (inFlight.current !== null || !nonEmptyString(revision)) return;
    setError(null);
    run('confirm', () => request('recovery.confirm_saved', { revision }), KIT_RESTORE.confirmFailed, (answer, started, sentKey) => {
      if (
        generation.current === started &&
        latestKey.current === sentKey &&
        sessionKeyOf(answer) === sentKey &&
        answer.account?.authenticated === true &&
        !nonEmptyString(answer.recoveryKitRevision)
      ) {
        savedCallback.current?.();
      }
    });
  };

  const discard = () => {
    if (inFlight.current !== null || !acknowledged || !nonEmptyString(pendingId)) return;
    run('discard', () => request('recovery.abandon_pending', { pendingId, understandRisk: true }), KIT_RESTORE.discardFailed);
  };

  const chooseFile = (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    generation.current += 1;
    const started = generation.current;
    setKey('');
    setFileName(null);
    setFileText(null);
    setError(null);
    if (!file) return;
    if (file.size === 0 || file.size > KIT_FILE_MAX_BYTES) {
      event.target.value = '';
      setError(KIT_RESTORE.fileRefused);
      return;
    }
    file
      .arrayBuffer()
      .then((bytes) => {
        if (generation.current !== started) return;
        setFileText(new TextDecoder('utf-8').decode(bytes));
        setFileName(file.name);
      })
      .catch(() => {
        if (generation.current === started) setError(KIT_RESTORE.readFailed);
      });
  };

  const typeKey = (value: string) => {
    generation.current += 1;
    setFileText(null);
    setFileName(null);
    setKey(value.slice(0, RECOVERY_KEY_MAX_LENGTH));
    setError(null);
  };

  const clear = () => {
    generation.current += 1;
    clearInputs();
    setError(null);
  };

  const locked = working !== null;
  const notice =
    working === 'confirm'
      ? [KIT_RESTORE.confirmingTitle, KIT_RESTORE.confirming]
      : working === 'discard'
        ? [KIT_RESTORE.discardingTitle, KIT_RESTORE.discarding]
        : working === 'restore'
          ? [KIT_RESTORE.restoringTitle, KIT_RESTORE.restoring]
          : null;
  const restoreNotice: unknown = snapshot.recoveryRestoreNotice;

  return (
    <section className="recovery-kit-restore" aria-label={KIT_RESTORE.label}>
      <p className="text-secondary">{KIT_RESTORE.intro}</p>
      <p className="text-secondary">{KIT_RESTORE.olderKits}</p>
      {nonEmptyString(revision) && (
        <>
          <p>{KIT_RESTORE.newKit}</p>
          <Button variant="secondary" disabled={locked} onClick={confirm}>
            {KIT_RESTORE.confirm}
          </Button>
        </>
      )}
      {nonEmptyString(restoreNotice) && <InlineAlert tone="success" title={KIT_RESTORE.finishedTitle} detail={restoreNotice} />}
      {error && <InlineAlert tone="error" title={KIT_RESTORE.notFinishedTitle} detail={error} />}
      {notice && <InlineAlert tone="information" title={notice[0]} detail={notice[1]} />}
      {snapshot.recoveryRestorePending === true && (
        <>
          <p>{KIT_RESTORE.checkpoint}</p>
          <Button variant="secondary" disabled={locked} onClick={() => restore(true)}>
            {KIT_RESTORE.retry}
          </Button>
        </>
      )}
      {nonEmptyString(pendingId) && (
        <details className="recovery-kit-restore__discard">
          <summary>{KIT_RESTORE.cannotFinish}</summary>
          <p>{KIT_RESTORE.discardDetail}</p>
          <label className="acknowledgement">
            <span>
              <input
                type="checkbox"
                checked={acknowledged}
                disabled={locked}
                onChange={(event) => setAcknowledged(event.target.checked)}
              />{' '}
              {KIT_RESTORE.acknowledge}
            </span>
          </label>
          <Button variant="destructive" disabled={locked || !acknowledged} onClick={discard}>
            {KIT_RESTORE.discard}
          </Button>
        </details>
      )}
      {snapshot.currentDeviceKeyStatus === 'pending' && (
        <div className="recovery-kit-restore__input">
          <label className="field" htmlFor={`${ids}-file`}>
            <span className="field__label">{KIT_RESTORE.fileLabel}</span>
            <input ref={fileInput} id={`${ids}-file`} type="file" accept=".txt,text/plain" disabled={locked} onChange={chooseFile} />
          </label>
          {fileName !== null && (
            <p>
              {KIT_RESTORE.selected}
              {fileName}
            </p>
          )}
          <TextField
            label={KIT_RESTORE.keyLabel}
            type="password"
            autoComplete="off"
            spellCheck={false}
            maxLength={RECOVERY_KEY_MAX_LENGTH}
            disabled={locked || fileText !== null}
            value={key}
            onChange={(event) => typeKey(event.target.value)}
          />
          <Button disabled={locked || (fileText === null && key.trim() === '')} onClick={() => restore(false)}>
            {KIT_RESTORE.restore}
          </Button>
          <Button variant="tertiary" disabled={locked} onClick={clear}>
            {KIT_RESTORE.clear}
          </Button>
        </div>
      )}
    </section>
  );
}
