// One action in flight per view, tagged with the view's render generation: a press while an
// action of the current generation runs is ignored, and busy marks and messages of an older
// generation are neither applied nor shown.
import { useCallback, useRef, useState } from 'react';
import type { RenderGeneration } from '../../hooks/generation';

export interface Tagged<T> {
  value: T;
  render: number;
}

export interface ViewAction<K extends string, M> {
  /** The action in flight in this generation, if any. */
  pending: K | null;
  /** The message of this generation, if any. */
  message: M | null;
  /**
   * Starts `work` unless an action of this generation is in flight. `work` gets a `current`
   * check and a `show` that sets the message while the action is still current.
   */
  start(kind: K, work: (current: () => boolean, show: (message: M) => void) => Promise<void>): void;
  clearMessage(): void;
}

export function useViewAction<K extends string, M>(generation: RenderGeneration): ViewAction<K, M> {
  const inFlight = useRef<{ ticket: number } | null>(null);
  const [pending, setPending] = useState<Tagged<K> | null>(null);
  const [message, setMessage] = useState<Tagged<M> | null>(null);
  const { render, begin, isCurrent } = generation;

  const start = useCallback(
    (kind: K, work: (current: () => boolean, show: (message: M) => void) => Promise<void>) => {
      const running = inFlight.current;
      if (running && isCurrent(running.ticket)) return;
      const entry = { ticket: begin() };
      inFlight.current = entry;
      const current = () => isCurrent(entry.ticket) && inFlight.current === entry;
      setPending({ value: kind, render });
      setMessage(null);
      const show = (value: M) => {
        if (current()) setMessage({ value, render });
      };
      void work(current, show).finally(() => {
        if (!current()) return;
        inFlight.current = null;
        setPending(null);
      });
    },
    [render, begin, isCurrent],
  );

  return {
    pending: pending !== null && pending.render === render ? pending.value : null,
    message: message !== null && message.render === render ? message.value : null,
    start,
    clearMessage: useCallback(() => setMessage(null), []),
  };
}
