// The root's road for rewrite actions: `requestRewrite` made for the snapshot on screen, on the
// page's one command queue, and the automatic "rewrite.refresh" sent once for each account,
// session, consent revision and consent that the core shows.
import { useEffect, useMemo, useRef } from 'react';
import type { RefObject } from 'react';
import type { ZuvBridge } from '../bridge';
import { createRequestRewrite, rewriteRefreshKey } from '../screens/dictate/rewrite';
import type { RequestRewrite } from '../screens/dictate/rewrite';
import type { Snapshot } from '../snapshot';
import type { ApplySnapshot } from './snapshots';

const noop = () => undefined;

export interface RewriteInputs {
  bridge: ZuvBridge;
  overlay: boolean;
  shown: Snapshot | null;
  latest: RefObject<Snapshot | null>;
  enqueue: <T>(task: () => Promise<T>) => Promise<T>;
  applySnapshot: ApplySnapshot;
  setBusy: (busy: boolean) => void;
}

export function useRewriteRequests({ bridge, overlay, shown, latest, enqueue, applySnapshot, setBusy }: RewriteInputs) {
  const requestRewrite: RequestRewrite | null = useMemo(
    () =>
      shown === null
        ? null
        : createRequestRewrite({
            shown,
            latest: () => latest.current,
            enqueue,
            send: (action, payload) => bridge.commandAnswer(action, payload),
            apply: applySnapshot,
            setBusy,
          }),
    [shown, latest, enqueue, bridge, applySnapshot, setBusy],
  );

  const refreshed = useRef<string | null>(null);
  useEffect(() => {
    if (overlay || requestRewrite === null) return;
    const key = rewriteRefreshKey(shown);
    if (key === null) {
      refreshed.current = null;
      return;
    }
    if (key === refreshed.current) return;
    refreshed.current = key;
    // A failed refresh is silent: the panel keeps showing what the core last reported.
    requestRewrite('rewrite.refresh').catch(noop);
  }, [overlay, shown, requestRewrite]);

  return requestRewrite;
}
