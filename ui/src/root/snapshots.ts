// The page's copy of the snapshot: the shown one drives rendering; the latest one changes at once
// with every apply, before the next render, so checks made when an action is sent or answered
// read the newest state.
import { useCallback, useRef, useState } from 'react';
import type { ZuvBridge } from '../bridge';
import { useLatestRef } from '../hooks/race';
import type { Snapshot } from '../snapshot';

export type ApplySnapshot = (snapshot: Snapshot, base?: Snapshot | null) => void;

export function useSnapshots(bridge: ZuvBridge) {
  const [shown, setShown] = useState<Snapshot | null>(null);
  const latest = useRef<Snapshot | null>(null);
  const shownRef = useLatestRef(shown);

  const applySnapshot: ApplySnapshot = useCallback(
    (snapshot, base) => {
      latest.current = bridge.mergeSnapshot(latest.current, snapshot, base);
      setShown((current) => bridge.mergeSnapshot(current, snapshot, base));
    },
    [bridge],
  );

  return { shown, latest, shownRef, applySnapshot };
}
