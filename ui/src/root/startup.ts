// Start-up, in both windows: listen to snapshot events, read the snapshot, and in the main
// window refresh a signed-in account before any other command of the page reaches the core.
import { useEffect, useRef } from 'react';
import type { RefObject } from 'react';
import type { ZuvBridge } from '../bridge';
import type { Snapshot } from '../snapshot';
import { NOTICE } from '../strings';
import { messageOf } from './queue';
import { sameSession } from './rules';
import type { ApplySnapshot } from './snapshots';

export interface StartupInputs {
  bridge: ZuvBridge;
  overlay: boolean;
  latest: RefObject<Snapshot | null>;
  mounted: RefObject<boolean>;
  applySnapshot: ApplySnapshot;
  holdQueueUntil: (work: Promise<unknown>) => void;
  setPageError: (message: string | null) => void;
}

export function useStartup({ bridge, overlay, latest, mounted, applySnapshot, holdQueueUntil, setPageError }: StartupInputs) {
  const started = useRef(false);

  useEffect(() => {
    document.body.dataset.surface = overlay ? 'overlay' : 'main';
    const unsubscribe = bridge.subscribe((snapshot) => {
      if (mounted.current) applySnapshot(snapshot);
    });
    // Strict mode runs this effect twice; the snapshot is requested once.
    if (!started.current) {
      started.current = true;
      bridge.getSnapshot().then(
        (snapshot) => {
          if (!mounted.current) return;
          applySnapshot(snapshot);
          const account = snapshot.account;
          if (overlay || account?.authenticated !== true || snapshot.capabilities?.cloudConfigured !== true) return;
          const stillCurrent = () => mounted.current && sameSession(account, latest.current?.account);
          const refresh = bridge.command('auth.refresh', {
            expectedEmail: account.email,
            expectedSession: account.sessionGeneration,
          });
          holdQueueUntil(refresh);
          refresh.then(
            (answer) => {
              if (stillCurrent()) applySnapshot(answer);
            },
            (failure: unknown) => {
              if (stillCurrent()) setPageError(messageOf(failure, NOTICE.refreshFailed));
            },
          );
        },
        (failure: unknown) => {
          if (mounted.current) setPageError(messageOf(failure, NOTICE.loadFailed));
        },
      );
    }
    return unsubscribe;
  }, [bridge, overlay, latest, mounted, applySnapshot, holdQueueUntil, setPageError]);
}
