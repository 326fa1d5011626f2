// The main window's background tasks: the account-analytics refresh every 120 s, which goes
// straight to the bridge rather than through the queue, and the one-time cleanup preparation
// per session and language selection.
import { useEffect, useRef } from 'react';
import type { RefObject } from 'react';
import type { ZuvBridge } from '../bridge';
import type { RunCommand } from '../screens/types';
import type { Snapshot } from '../snapshot';
import { nonEmptyString } from '../snapshot';
import { cleanupReviewPreparable, selectedLanguageIds } from '../vocab';
import { ACCOUNT_ANALYTICS_REFRESH_MS } from './rules';
import type { ApplySnapshot } from './snapshots';

const noop = () => undefined;

export interface PeriodicInputs {
  bridge: ZuvBridge;
  overlay: boolean;
  shown: Snapshot | null;
  latest: RefObject<Snapshot | null>;
  mounted: RefObject<boolean>;
  applySnapshot: ApplySnapshot;
  runCommand: RunCommand;
}

export function usePeriodicTasks({ bridge, overlay, shown, latest, mounted, applySnapshot, runCommand }: PeriodicInputs) {
  const authenticated = shown?.account?.authenticated === true;
  const email = shown?.account?.email ?? null;
  const sessionGeneration = shown?.account?.sessionGeneration ?? null;

  // The interval restarts whenever the account or its session changes.
  useEffect(() => {
    if (overlay || !authenticated || !nonEmptyString(sessionGeneration)) return undefined;
    let running = false;
    const timer = setInterval(() => {
      if (running || latest.current?.account?.sessionGeneration !== sessionGeneration) return;
      running = true;
      bridge
        .command('settings.refresh_account_analytics', { expectedEmail: email, expectedSession: sessionGeneration })
        .then((answer) => {
          if (mounted.current && latest.current?.account?.sessionGeneration === sessionGeneration) applySnapshot(answer);
        }, noop)
        .finally(() => {
          running = false;
        });
    }, ACCOUNT_ANALYTICS_REFRESH_MS);
    return () => clearInterval(timer);
  }, [overlay, authenticated, email, sessionGeneration, bridge, latest, mounted, applySnapshot]);

  const cleanupMemory = useRef<{ key: string | null; selections: Set<string> }>({ key: null, selections: new Set() });

  useEffect(() => {
    if (overlay || !shown) return;
    const account = shown.account;
    const key =
      account?.authenticated === true && nonEmptyString(account.sessionGeneration)
        ? JSON.stringify([account.email, account.sessionGeneration])
        : null;
    if (key !== cleanupMemory.current.key) cleanupMemory.current = { key, selections: new Set() };
    if (key === null || !cleanupReviewPreparable(shown)) return;
    const selection = selectedLanguageIds(shown.settings);
    if (!selection.includes('en-IN')) return;
    const text = JSON.stringify([...selection].sort());
    if (cleanupMemory.current.selections.has(text)) return;
    cleanupMemory.current.selections.add(text);
    runCommand('cleanup.prepare').catch(noop);
  }, [overlay, shown, runCommand]);
}
