// The page shown instead of every other screen while a practice dictation is open from the
// Dictate page. It leaves with "Back to Dictate" or, after a result, with the test's "Done".
import { useEffect, useRef, useState } from 'react';
import type { ReactNode } from 'react';
import { useMountedRef } from '../../hooks/race';
import { Button, Icon, InlineAlert } from '../../kit';
import { Brand } from '../../shell/blocks';
import { nonEmptyString } from '../../snapshot';
import type { Snapshot } from '../../snapshot';
import type { PageErrorProps, RunCommand } from '../types';
import { GUIDED, TEST_PAGE } from './strings';
import { TryStep } from './TryStep';

const ACTIVE: ReadonlySet<unknown> = new Set(['preparing', 'listening', 'processing']);

export interface TestDictationPageProps extends PageErrorProps {
  snapshot: Snapshot;
  onSnapshot: (snapshot: Snapshot) => void;
  runCommand: RunCommand;
  busy: boolean;
  updates: ReactNode;
}

export function TestDictationPage({ snapshot, onSnapshot, runCommand, busy, updates, pageError, clearPageError }: TestDictationPageProps) {
  const mounted = useMountedRef();
  const heading = useRef<HTMLHeadingElement>(null);
  const leavingRef = useRef(false);
  const [leaving, setLeaving] = useState(false);
  useEffect(() => heading.current?.focus(), []);

  const active = ACTIVE.has(snapshot.status);
  const result =
    nonEmptyString(snapshot.onboardingTestTranscript) &&
    snapshot.onboardingTestTranscript.trim() !== '' &&
    !nonEmptyString(snapshot.dictationError) &&
    !nonEmptyString(snapshot.recoveryText);

  const back = () => {
    if (leavingRef.current || busy || active) return;
    leavingRef.current = true;
    setLeaving(true);
    void runCommand('dictation.test.finish', { testId: snapshot.dictationTestId }).finally(() => {
      leavingRef.current = false;
      if (mounted.current) setLeaving(false);
    });
  };

  return (
    <main className="onboarding">
      {updates && <div className="onboarding__updates">{updates}</div>}
      <div className="onboarding__card onboarding__card--try_zuv">
        <Brand variant="hero" className="onboarding__brand" />
        {!active && !result && (
          <Button variant="tertiary" icon="arrow-left" className="email-auth__back" loading={leaving} disabled={busy} onClick={back}>
            {TEST_PAGE.back}
          </Button>
        )}
        <div className="onboarding__title">
          <h1 ref={heading} tabIndex={-1}>
            {TEST_PAGE.title}
          </h1>
          <p className="text-secondary">{TEST_PAGE.detail}</p>
        </div>
        <TryStep snapshot={snapshot} onSnapshot={onSnapshot} command={runCommand} busy={busy || leaving} />
        {pageError && <InlineAlert tone="error" title={GUIDED.failedTitle} detail={pageError} onDismiss={clearPageError} />}
      </div>
      <p className="onboarding__footer">
        <Icon name="shield-check" /> {TEST_PAGE.footer}
      </p>
    </main>
  );
}
