// The page's bridge. Inside the desktop shell it talks to the shell's page interface; anywhere
// else to the preview backend, which is loaded only then, so the shell never loads its code or
// sample data.
import type { ActivityReporter } from '../activity';
import { ZuvBridge } from './bridge';

export async function createPageBridge(reporter: ActivityReporter): Promise<ZuvBridge> {
  const shell = window.__ZUV_SHELL__ ?? null;
  if (shell) return new ZuvBridge({ shell, reporter, document });
  const { PreviewBackend, previewPlatform } = await import('./preview');
  return new ZuvBridge({ preview: new PreviewBackend(previewPlatform(location.search)), reporter, document });
}

export { ZuvBridge, checkDisplayName, downloadText } from './bridge';
export type { Challenge, CommandEffect, ShellInterface, UpdateDescription } from './bridge';
export { ZuvBridgeError, isFailureRecord } from './errors';
export type { FailureRecord } from './errors';
export { compareSnapshots, isValidSequence } from './sequence';
