// The page's one bridge. Inside the desktop shell it talks to the shell's page interface;
// anywhere else to the preview backend.
import { activityReporter } from '../activity';
import { ZuvBridge } from './bridge';
import { PreviewBackend, previewPlatform } from './preview';

function createBridge(): ZuvBridge {
  const shell = typeof window !== 'undefined' ? (window.__ZUV_SHELL__ ?? null) : null;
  const preview = shell ? null : new PreviewBackend(previewPlatform(typeof location !== 'undefined' ? location.search : ''));
  return new ZuvBridge({
    shell,
    preview,
    reporter: activityReporter,
    document: typeof document !== 'undefined' ? document : undefined,
  });
}

export const bridge = createBridge();

export { ZuvBridge, checkDisplayName, downloadText } from './bridge';
export type { Challenge, CommandEffect, ShellInterface, UpdateDescription } from './bridge';
export { ZuvBridgeError, isFailureRecord } from './errors';
export type { FailureRecord } from './errors';
export { compareSnapshots, isValidSequence } from './sequence';
