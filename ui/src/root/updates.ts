// The update loop of builds with in-app updates: one check at a time, 15 minutes after a
// success, backing off after failures, at once when the window comes back online; and the
// offered update with its dismissal and installation.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { UpdateDescription, ZuvBridge } from '../bridge';
import { NOTICE } from '../strings';
import { messageOf } from './queue';
import { UPDATE_RECHECK_MS, updateKey, updateRetryDelay } from './rules';

export function useUpdateLoop({
  bridge,
  active,
  setPageError,
}: {
  bridge: ZuvBridge;
  /** Main window, a snapshot is known, and updates are not manual. */
  active: boolean;
  setPageError: (message: string | null) => void;
}) {
  const [offered, setOffered] = useState<UpdateDescription | null>(null);
  const [installing, setInstalling] = useState(false);
  const dismissedKey = useRef<string | null>(null);

  const offerUpdate = useCallback((update: UpdateDescription | null) => {
    if (!update) {
      setOffered(null);
      return;
    }
    const key = updateKey(update);
    if (dismissedKey.current !== null && dismissedKey.current !== key) dismissedKey.current = null;
    setOffered(key === dismissedKey.current ? null : update);
  }, []);

  useEffect(() => {
    if (!active) return undefined;
    let stopped = false;
    let running = false;
    let waiting = false;
    let failures = 0;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const schedule = (delay: number) => {
      clearTimeout(timer);
      timer = setTimeout(check, delay);
    };
    function check() {
      if (stopped) return;
      if (running) {
        waiting = true;
        return;
      }
      running = true;
      clearTimeout(timer);
      bridge
        .checkForUpdate()
        .then(
          (update) => {
            if (stopped) return;
            offerUpdate(update ?? null);
            failures = 0;
            schedule(UPDATE_RECHECK_MS);
          },
          () => {
            if (stopped) return;
            schedule(updateRetryDelay(failures));
            failures += 1;
          },
        )
        .finally(() => {
          running = false;
          if (waiting && !stopped) {
            waiting = false;
            check();
          }
        });
    }
    const onOnline = () => {
      clearTimeout(timer);
      check();
    };
    window.addEventListener('online', onOnline);
    check();
    return () => {
      stopped = true;
      clearTimeout(timer);
      window.removeEventListener('online', onOnline);
    };
  }, [active, bridge, offerUpdate]);

  const installUpdate = useCallback(
    async (update: UpdateDescription) => {
      setInstalling(true);
      try {
        await bridge.installUpdate(update.version);
      } catch (failure: unknown) {
        const text = failure instanceof Error ? failure.message : String(failure);
        if (text.includes('pending_update_changed') || text.includes('pending_update_withdrawn')) {
          dismissedKey.current = null;
          try {
            setOffered((await bridge.checkForUpdate()) ?? null);
          } catch {
            setOffered(null);
          }
          setPageError(NOTICE.releaseChanged);
        } else {
          setPageError(messageOf(failure, NOTICE.installFailed));
        }
      } finally {
        setInstalling(false);
      }
    },
    [bridge, setPageError],
  );

  const dismissUpdate = useCallback((update: UpdateDescription) => {
    dismissedKey.current = updateKey(update);
    setOffered(null);
  }, []);

  return { offered, installing, installUpdate, dismissUpdate };
}
