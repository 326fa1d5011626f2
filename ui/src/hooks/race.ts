// Shared guards against late answers and double sends. Every view that starts asynchronous
// work uses them the same way: remember the generation when the work starts, apply its answer
// only while that generation is current, and refuse a second start while one is in flight.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';

export interface Generation {
  /** The current generation. */
  readonly current: number;
  /** Ends the current generation (answers of work started under it will be dropped). */
  next(): number;
  isCurrent(generation: number): boolean;
}

function createGeneration(): Generation {
  let value = 0;
  return {
    get current() {
      return value;
    },
    next() {
      value += 1;
      return value;
    },
    isCurrent(generation: number) {
      return generation === value;
    },
  };
}

/** A generation counter that also moves on when the component unmounts. */
export function useGeneration(): Generation {
  const [generation] = useState(createGeneration);
  useEffect(() => () => void generation.next(), [generation]);
  return generation;
}

/**
 * A busy flag with a synchronous guard beside it: `run` refuses to start while an earlier run
 * has not settled, even before React has re-rendered with the busy flag.
 */
export function useInFlight(): [boolean, <T>(work: () => Promise<T>) => Promise<T> | undefined] {
  const inFlight = useRef(false);
  const [busy, setBusy] = useState(false);
  const run = useCallback(<T,>(work: () => Promise<T>): Promise<T> | undefined => {
    if (inFlight.current) return undefined;
    inFlight.current = true;
    setBusy(true);
    const settle = () => {
      inFlight.current = false;
      setBusy(false);
    };
    let promise: Promise<T>;
    try {
      promise = work();
    } catch (error) {
      settle();
      return Promise.reject(error);
    }
    return promise.finally(settle);
  }, []);
  return [busy, run];
}

/**
 * A ref that holds the value of the latest committed render, for handlers and timers that must
 * read it without being re-created. It is updated when the render is committed, before the
 * browser paints and before the render's ordinary effects run.
 */
export function useLatestRef<T>(value: T) {
  const ref = useRef(value);
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}

/**
 * True while the component is mounted. Strict mode mounts twice in development, so answers
 * check this ref rather than a flag captured by the first effect run.
 */
export function useMountedRef() {
  const mounted = useRef(false);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  return mounted;
}
