// Render generations: a view watches a few values of the snapshot; when any of them differs
// from the previous render, or the view unmounts, the generation moves on and every answer,
// notice or busy mark of the work started before is dropped.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';

export interface RenderGeneration {
  /** The generation of this render: state tagged with another one is stale and not shown. */
  readonly render: number;
  /** A ticket for work that starts now. */
  begin(): number;
  /** True while the work of that ticket may still apply its answer. */
  isCurrent(ticket: number): boolean;
}

interface Counter {
  ticket: number;
  render: number;
}

/** The key under which the watched values are compared; absent counts as null. */
export function watchedKey(watched: readonly unknown[]): string {
  return JSON.stringify(watched, (_key, value: unknown) => (value === undefined ? null : value));
}

export function useRenderGeneration(watched: readonly unknown[]): RenderGeneration {
  const key = watchedKey(watched);
  const [seen, setSeen] = useState({ key, render: 0 });
  let render = seen.render;
  if (seen.key !== key) {
    render = seen.render + 1;
    setSeen({ key, render });
  }
  const counterRef = useRef<Counter>({ ticket: 0, render });
  useLayoutEffect(() => {
    const counter = counterRef.current;
    if (counter.render !== render) {
      counter.render = render;
      counter.ticket += 1;
    }
  }, [render]);
  useEffect(() => {
    const counter = counterRef.current;
    return () => {
      counter.ticket += 1;
    };
  }, []);
  return {
    render,
    begin: () => counterRef.current.ticket,
    isCurrent: (ticket) => ticket === counterRef.current.ticket,
  };
}

/** Resolves after the current microtask queue has run, so a render in between can cancel. */
export function nextMicrotask(): Promise<void> {
  return new Promise((resolve) => queueMicrotask(resolve));
}
