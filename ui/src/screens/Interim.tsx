// Interim screens. The root mounts a screen for every surface, step and destination; until
// each screen is built these stand-ins draw its page frame from the shared blocks and send
// only the actions needed to move through the same states as the real screens, so the root,
// its navigation and the preview backend can be used end to end.
import { PageHeader, RowList, Surface } from '../shell/blocks';
import type { Snapshot } from '../snapshot';
import type { PageErrorProps, RunCommand, RunRequest, RunSyncRetry } from './types';

// The sign-in, recovery and setup surface lives with the sign-in screens.
export { OnboardingFlow } from './auth';

// The practice page lives with the setup screens.
export { TestDictationPage } from './setup/TestDictationPage';

interface TranscriptEntry {
  id: string;
  text: string;
  application?: string;
  [key: string]: unknown;
}

export interface HistoryPageProps {
  snapshot: Snapshot;
  runCommand: RunCommand;
  showToast: (message: string) => void;
  startDictation: () => void;
}

export function HistoryPage({ snapshot }: HistoryPageProps) {
  const transcripts = Array.isArray(snapshot.transcripts) ? (snapshot.transcripts as TranscriptEntry[]) : [];
  return (
    <div className="page history-page">
      <PageHeader title="History" />
      <Surface>
        <RowList>
          {transcripts.map((transcript) => (
            <div key={transcript.id} className="transcript-row">
              <p>{transcript.text}</p>
              <span className="type-caption text-muted">{transcript.application}</span>
            </div>
          ))}
        </RowList>
      </Surface>
    </div>
  );
}

export interface PersonalisePageProps {
  snapshot: Snapshot;
  runCommand: RunCommand;
  request: RunRequest;
  initialTab: string;
  showToast: (message: string) => void;
}

export function PersonalisePage({ initialTab }: PersonalisePageProps) {
  return (
    <div className="page personalise-tab" data-tab={initialTab}>
      <PageHeader title="Personalisation" detail="Review what Zuv uses to recognise your words and writing." />
    </div>
  );
}

export function ProfilePage({ snapshot }: { snapshot: Snapshot; request: RunRequest }) {
  return (
    <div className="page">
      <PageHeader title="Profile" detail="Your Zuv account and sign-in details." />
      <p className="text-secondary">{snapshot.account?.email}</p>
    </div>
  );
}

export interface SettingsPageProps extends PageErrorProps {
  snapshot: Snapshot;
  runCommand: RunCommand;
  updateRequest: RunRequest;
  encryptedSyncRequest: RunRequest;
  cloudCleanupRequest: RunRequest;
  syncRetryCommand: RunSyncRetry;
  showToast: (message: string) => void;
  initialDetail: string | null;
  languageCommand: RunCommand;
  onDetailClosed: () => void;
  openPersonaliseApps: () => void;
}

export function SettingsPage({ initialDetail }: SettingsPageProps) {
  return (
    <div className="page settings-page" data-detail={initialDetail ?? ''}>
      <PageHeader title="Settings" />
    </div>
  );
}
