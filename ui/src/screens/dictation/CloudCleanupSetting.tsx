// The "Cloud cleanup" switch with its consent dialog. The account's choice is read from the
// core first; turning on needs that confirmation and the user's consent, turning off is
// immediate on this device and confirmed for the account.
import { useEffect, useRef, useState } from 'react';
import { PRIVACY_POLICY } from '../../deployment';
import { nextMicrotask, useRenderGeneration } from '../../hooks/generation';
import { useLatestRef } from '../../hooks/race';
import { Button, InlineAlert, Modal } from '../../kit';
import { SettingRow } from '../../shell/blocks';
import type { Snapshot } from '../../snapshot';
import { CLOUD_CLEANUP } from '../../strings';
import type { RunRequest } from '../types';
import { accountIdentity, cloudCleanupOf, hasAccountSession, sameAccountSession } from './account';

export interface CloudCleanupSettingProps {
  snapshot: Snapshot;
  request?: RunRequest;
}

interface Tagged<T> {
  value: T;
  render: number;
}

type RefreshState = 'pending' | 'confirmed' | 'failed';

interface Failure {
  requested: boolean;
}

export function CloudCleanupSetting({ snapshot, request }: CloudCleanupSettingProps) {
  const identity = accountIdentity(snapshot);
  const generation = useRenderGeneration([identity]);
  const { render, begin, isCurrent } = generation;
  const latest = useLatestRef(snapshot);
  const cleanup = cloudCleanupOf(snapshot);
  const session = hasAccountSession(snapshot);
  const hasCleanup = cleanup !== null;

  const [refresh, setRefresh] = useState<Tagged<RefreshState> | null>(null);
  const [changing, setChanging] = useState<Tagged<boolean> | null>(null);
  const [dialog, setDialog] = useState<Tagged<boolean> | null>(null);
  const [failure, setFailure] = useState<Tagged<Failure> | null>(null);
  const [retryNonce, setRetryNonce] = useState(0);
  // The generation whose refresh was sent and the change in flight; `revocation` is the
  // generation of a turn-off that still waits for the account's confirmation.
  const refreshed = useRef<{ render: number; nonce: number } | null>(null);
  const inFlight = useRef<{ ticket: number } | null>(null);
  const [revocation, setRevocation] = useState<number | null>(null);

  const refreshState = refresh?.render === render ? refresh.value : null;
  const isChanging = changing?.render === render && changing.value;
  const failed = failure?.render === render ? failure.value : null;
  const on = session && cleanup?.enabled === true;
  const available = cleanup?.available === true;
  const dialogOpen = dialog?.render === render && dialog.value && !on && available;
  const confirmed = refreshState === 'confirmed';
  const canTurnOn = session && request !== undefined && available && confirmed;

  useEffect(() => {
    if (!request || !hasCleanup || !session) return undefined;
    let cancelled = false;
    const ticket = begin();
    void (async () => {
      await nextMicrotask();
      const done = refreshed.current;
      if (cancelled || !isCurrent(ticket) || (done && done.render === render && done.nonce === retryNonce)) return;
      refreshed.current = { render, nonce: retryNonce };
      setRefresh({ value: 'pending', render });
      const shown = latest.current;
      let outcome: RefreshState = 'failed';
      try {
        const answer = await request('cloudCleanup.refresh');
        if (sameAccountSession(shown, answer) && cloudCleanupOf(answer) !== null) outcome = 'confirmed';
      } catch {
        outcome = 'failed';
      }
      if (isCurrent(ticket)) setRefresh({ value: outcome, render });
    })();
    return () => {
      cancelled = true;
    };
    // begin and isCurrent read a ref; the refresh follows the account, the presence of the
    // setting and the request function.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [identity, hasCleanup, request, session, render, retryNonce]);

  const setConsent = (enabled: boolean) => {
    const current = latest.current;
    const state = cloudCleanupOf(current);
    const running = inFlight.current;
    if (!request || !hasAccountSession(current) || (running && isCurrent(running.ticket))) return;
    if (enabled) {
      if (!canTurnOn || state?.available !== true || state.enabled === true || !dialogOpen) return;
    } else {
      const pending = state?.revocationPending;
      const allowed =
        state?.enabled === true || pending === true || (pending === undefined && revocation === render);
      if (!allowed) return;
    }
    const entry = { ticket: begin() };
    inFlight.current = entry;
    setChanging({ value: true, render });
    setFailure(null);
    if (!enabled) setRevocation(render);
    void (async () => {
      await nextMicrotask();
      if (!isCurrent(entry.ticket)) return;
      let ok = false;
      try {
        const answer = await request('cloudCleanup.setConsent', { enabled, consentVersion: CLOUD_CLEANUP.consentVersion });
        const after = cloudCleanupOf(answer);
        ok =
          sameAccountSession(current, answer) &&
          after?.enabled === enabled &&
          (enabled ? after.consentVersion === CLOUD_CLEANUP.consentVersion : after.revocationPending !== true);
      } catch {
        ok = false;
      }
      if (!isCurrent(entry.ticket)) return;
      inFlight.current = null;
      if (ok) {
        setRevocation(null);
        setDialog(null);
      } else {
        setFailure({ value: { requested: enabled }, render });
      }
      setChanging(null);
    })();
  };

  const toggle = (checked: boolean) => {
    if (checked) {
      if (!canTurnOn || isChanging) return;
      setFailure(null);
      setDialog({ value: true, render });
    } else {
      setConsent(false);
    }
  };

  const closeDialog = () => {
    if (!isChanging) setDialog(null);
  };

  const pendingFlag = cleanup?.revocationPending;
  const revocationUnconfirmed =
    session &&
    (pendingFlag === true ||
      (pendingFlag === undefined && failed !== null && !failed.requested && revocation === render));
  const detail = available
    ? CLOUD_CLEANUP.detail
    : typeof cleanup?.reason === 'string' && cleanup.reason !== ''
      ? cleanup.reason
      : CLOUD_CLEANUP.unavailable;
  const failureAlert = (
    <InlineAlert tone="error" title={CLOUD_CLEANUP.notConfirmedTitle} detail={CLOUD_CLEANUP.changeFailed} />
  );

  let notice = null;
  if (request && hasCleanup && session && refreshState !== 'confirmed' && refreshState !== 'failed') {
    notice = <p role="status">{CLOUD_CLEANUP.checking}</p>;
  } else if (refreshState === 'failed') {
    notice = (
      <InlineAlert
        tone="warning"
        title={CLOUD_CLEANUP.checkFailedTitle}
        detail={CLOUD_CLEANUP.checkFailedDetail}
        action={
          <Button variant="secondary" size="small" activityControl="cloud_cleanup_retry" onClick={() => setRetryNonce((n) => n + 1)}>
            {CLOUD_CLEANUP.checkAgain}
          </Button>
        }
      />
    );
  } else if (isChanging && !dialogOpen) {
    notice = <p role="status">{CLOUD_CLEANUP.waiting}</p>;
  } else if ((failed !== null || revocationUnconfirmed) && !dialogOpen && !isChanging) {
    const offUnconfirmed = revocationUnconfirmed && !on;
    notice = (
      <InlineAlert
        tone="error"
        title={offUnconfirmed ? CLOUD_CLEANUP.revocationTitle : CLOUD_CLEANUP.notConfirmedTitle}
        detail={
          offUnconfirmed
            ? CLOUD_CLEANUP.revocationDetail
            : failed !== null
              ? CLOUD_CLEANUP.changeFailed
              : CLOUD_CLEANUP.notConfirmedDetail
        }
        action={
          revocationUnconfirmed ? (
            <Button
              variant="secondary"
              size="small"
              activityControl="cloud_cleanup_retry"
              disabled={isChanging || !request || !session}
              onClick={() => setConsent(false)}
            >
              {CLOUD_CLEANUP.retryOff}
            </Button>
          ) : undefined
        }
      />
    );
  }

  return (
    <>
      <SettingRow
        kind="toggle"
        icon="cloud"
        title={CLOUD_CLEANUP.title}
        detail={detail}
        checked={on}
        disabled={!session || !request || isChanging || (!on && !canTurnOn)}
        onChange={toggle}
      />
      {notice !== null && <div className="cloud-cleanup__notice">{notice}</div>}
      <Modal
        open={dialogOpen}
        title={CLOUD_CLEANUP.dialogTitle}
        description={CLOUD_CLEANUP.dialogDescription}
        onClose={closeDialog}
        footer={
          <>
            <Button variant="secondary" disabled={isChanging} onClick={closeDialog}>
              {CLOUD_CLEANUP.keepOff}
            </Button>
            <Button disabled={!canTurnOn || isChanging} loading={isChanging} onClick={() => setConsent(true)}>
              {CLOUD_CLEANUP.turnOn}
            </Button>
          </>
        }
      >
        <a href={PRIVACY_POLICY} target="_blank" rel="noreferrer">
          {CLOUD_CLEANUP.privacyLink}
        </a>
        {failed !== null && failureAlert}
      </Modal>
    </>
  );
}
