// The page's only way to the core. Inside the desktop shell it calls the shell's named commands;
// in an ordinary browser it answers from the in-memory preview backend. It keeps the newest
// snapshot by sequence, derives the analytics flag the page shows from the consent record and
// the user's own latest choice, and carries out the one command effect (a text download).
import type { ActivityReporter, Signal } from '../activity';
import type { Snapshot } from '../snapshot';
import { isObject } from '../snapshot';
import { FAILURES, PLAIN_ERRORS } from '../strings';
import { ZuvBridgeError, failure, toBridgeError } from './errors';
import type { PreviewBackend } from './preview';
import { MAX_U64, compareDecimal, compareSnapshots, isValidSequence, sameAccount, sameConsent } from './sequence';
import type { Order } from './sequence';

/**
 * What the desktop shell puts on `window.__ZUV_SHELL__` before the page's script runs.
 * `invoke` resolves with the command's JSON answer or rejects with the serialised error
 * (a {code, message} object for the core's failures, a text for the update commands);
 * `listen` subscribes to an event from any window and resolves with its remover.
 */
export interface ShellInterface {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

declare global {
  interface Window {
    __ZUV_SHELL__?: ShellInterface;
  }
}

export const SNAPSHOT_EVENT = 'zuv://snapshot';

export interface UpdateDescription {
  version: string;
  currentVersion?: string;
  notes?: string;
  rollback?: boolean;
  mandatory?: boolean;
}

export interface Challenge {
  challengeId: string;
  email: string;
  expiresAt: string;
  resendAfterSeconds: number;
}

export interface CommandEffect {
  type?: string;
  fileName?: string;
  content?: string;
}

type Payload = Record<string, unknown> | undefined;

const EPOCH = /^(0|[1-9][0-9]{0,19})$/;
// Control characters are exactly what this pattern looks for.
// eslint-disable-next-line no-control-regex
const DISPLAY_NAME_CONTROLS = /[\u0000-\u001F\u007F-\u009F\u2028\u2029]/;

export interface BridgeOptions {
  shell?: ShellInterface | null;
  preview?: PreviewBackend | null;
  reporter: ActivityReporter;
  document?: Document;
}

export class ZuvBridge {
  private readonly shell: ShellInterface | null;
  private readonly preview: PreviewBackend | null;
  private readonly reporter: ActivityReporter;
  private readonly doc: Document | undefined;

  private acceptedSnapshot: Snapshot | null = null;
  private newestConsentEpoch: string | null = null;
  private reportingEpoch: string | null = null;
  private revocationLatched = false;
  private revokedAtEpoch: string | null = null;
  private linkOnlyRevocation = false;
  private consentIntent = 0;
  private intentIsGrant = false;
  private pendingLinkRevocation: Promise<void> | null = null;
  private readonly derivations = new WeakMap<object, number>();
  private derivationCounter = 0;

  constructor(options: BridgeOptions) {
    this.shell = options.shell ?? null;
    this.preview = options.preview ?? null;
    this.reporter = options.reporter;
    this.doc = options.document;
    this.reporter.setSink((signal: Signal) => {
      if (!this.shell || this.reportingEpoch === null) return undefined;
      return this.shell.invoke('record_desktop_activity', { signal, consentEpoch: this.reportingEpoch });
    });
  }

  get insideShell(): boolean {
    return this.shell !== null;
  }

  /** The last accepted snapshot, in derived form. */
  get accepted(): Snapshot | null {
    return this.acceptedSnapshot;
  }

  /** The consent epoch under which activity is reported, or null while reporting is off. */
  get reporting(): string | null {
    return this.reportingEpoch;
  }

  derivationOf(snapshot: Snapshot | null | undefined): number {
    return (snapshot && this.derivations.get(snapshot)) || 0;
  }

  compareSnapshots(current: Snapshot | null | undefined, incoming: Snapshot): Order {
    return compareSnapshots(current, incoming);
  }

  // ---- snapshots -------------------------------------------------------------------------

  acceptSnapshot(snapshot: Snapshot, fromIntent = false): Snapshot {
    const order = compareSnapshots(this.acceptedSnapshot, snapshot);
    if (order === 'newer' || order === 'unversioned') {
      this.acceptedSnapshot = this.applyConsentView(snapshot, fromIntent);
      return this.acceptedSnapshot;
    }
    const held = this.acceptedSnapshot;
    if (!held) throw new Error(PLAIN_ERRORS.invalidSequence);
    if (order !== 'invalid' && fromIntent && sameConsent(held, snapshot) && sameAccount(held, snapshot)) {
      this.acceptedSnapshot = this.applyConsentView(held, true);
    }
    return this.acceptedSnapshot as Snapshot;
  }

  /** The root's merge rule: which of the held and the incoming snapshot the page keeps. */
  mergeSnapshot(current: Snapshot | null, incoming: Snapshot, base?: Snapshot | null): Snapshot | null {
    switch (compareSnapshots(current, incoming)) {
      case 'newer':
        return incoming;
      case 'unversioned':
        return base === undefined || current === base ? incoming : current;
      case 'same': {
        if (
          current &&
          this.derivationOf(incoming) > this.derivationOf(current) &&
          sameConsent(current, incoming) &&
          sameAccount(current, incoming)
        ) {
          const copy: Snapshot = {
            ...current,
            settings: { ...(current.settings ?? {}), analytics: incoming.settings?.analytics },
          };
          this.derivations.set(copy, this.derivationOf(incoming));
          return copy;
        }
        return current;
      }
      default:
        return current;
    }
  }

  private derive(snapshot: Snapshot, analytics: boolean): Snapshot {
    const copy: Snapshot = { ...snapshot, settings: { ...(snapshot.settings ?? {}), analytics } };
    this.derivationCounter += 1;
    this.derivations.set(copy, this.derivationCounter);
    return copy;
  }

  private reportingOff(snapshot: Snapshot): Snapshot {
    this.reportingEpoch = null;
    this.reporter.setEnabled(false);
    return this.derive(snapshot, false);
  }

  private releaseLatch(): void {
    this.revocationLatched = false;
    this.revokedAtEpoch = null;
    this.linkOnlyRevocation = false;
  }

  applyConsentView(snapshot: Snapshot, fromIntent: boolean): Snapshot {
    const consent = snapshot.analyticsConsent;
    const epoch = consent?.epoch;
    if (!this.shell || !isObject(consent) || typeof epoch !== 'string' || !EPOCH.test(epoch)) {
      return this.reportingOff(snapshot);
    }
    const enabled = consent.enabled;
    const odd = Number(epoch[epoch.length - 1]) % 2 === 1;
    if (compareDecimal(epoch, MAX_U64) > 0 || enabled !== odd) return this.reportingOff(snapshot);
    if (this.newestConsentEpoch !== null && compareDecimal(epoch, this.newestConsentEpoch) < 0) {
      return this.derive(snapshot, this.reportingEpoch !== null);
    }
    const changed = epoch !== this.newestConsentEpoch;
    const account = snapshot.account;
    if (
      isObject(account) &&
      account.sessionGeneration !== undefined &&
      account.sessionGeneration !== this.acceptedSnapshot?.account?.sessionGeneration
    ) {
      this.releaseLatch();
    }
    this.newestConsentEpoch = epoch;
    if (changed) this.reporter.setEnabled(false);
    if (this.revocationLatched) {
      const confirmed =
        this.linkOnlyRevocation &&
        snapshot.accountAnalytics?.status === 'ready' &&
        snapshot.accountAnalytics?.enabled === false;
      if (
        (fromIntent || confirmed) &&
        enabled &&
        (this.revokedAtEpoch === null || compareDecimal(epoch, this.revokedAtEpoch) > 0)
      ) {
        this.releaseLatch();
      } else {
        return this.reportingOff(snapshot);
      }
    }
    this.reportingEpoch = enabled ? epoch : null;
    this.reporter.setEnabled(enabled === true);
    return this.derive(snapshot, enabled === true);
  }

  // ---- transport -------------------------------------------------------------------------

  private async invoke(command: string, args?: Record<string, unknown>): Promise<unknown> {
    if (this.shell) return this.shell.invoke(command, args);
    return this.previewInvoke(command, args);
  }

  private async invokeChecked(command: string, args?: Record<string, unknown>): Promise<unknown> {
    try {
      return await this.invoke(command, args);
    } catch (rejection) {
      throw toBridgeError(rejection);
    }
  }

  private requirePreview(): PreviewBackend {
    if (!this.preview) throw new Error('Zuv has no preview backend outside the desktop app.');
    return this.preview;
  }

  private async previewInvoke(command: string, args?: Record<string, unknown>): Promise<unknown> {
    const preview = this.requirePreview();
    switch (command) {
      case 'get_app_snapshot':
        return preview.getSnapshot();
      case 'zuv_command': {
        const request = (args?.request ?? {}) as { action: string; payload?: Record<string, unknown> };
        if (request.action === 'settings.set_account_analytics') throw failure(FAILURES.nativeAnalytics);
        return preview.command(request.action, request.payload);
      }
      default:
        return null;
    }
  }

  private expectedSession(): Record<string, unknown> {
    const account = this.acceptedSnapshot?.account;
    const fields: Record<string, unknown> = {};
    if (account?.sessionGeneration !== undefined && account.sessionGeneration !== null) {
      fields.expectedSession = account.sessionGeneration;
    }
    if (account?.email !== undefined && account.email !== null) fields.expectedEmail = account.email;
    return fields;
  }

  // ---- operations ------------------------------------------------------------------------

  async getSnapshot(): Promise<Snapshot> {
    const answer = await this.invoke('get_app_snapshot');
    return this.acceptSnapshot(answer as Snapshot);
  }

  subscribe(listener: (snapshot: Snapshot) => void): () => void {
    let delivered: Snapshot | null = null;
    const handler = (payload: unknown) => {
      if (!isObject(payload)) return;
      const incoming = payload as Snapshot;
      if (!this.acceptedSnapshot && compareSnapshots(null, incoming) === 'invalid') return;
      let accepted: Snapshot;
      try {
        accepted = this.acceptSnapshot(incoming);
      } catch {
        return;
      }
      if (accepted !== delivered) {
        delivered = accepted;
        listener(accepted);
      }
    };
    if (!this.shell) return this.requirePreview().subscribe(handler);
    let stopped = false;
    let remover: (() => void) | null = null;
    this.shell.listen(SNAPSHOT_EVENT, handler).then(
      (unlisten) => {
        if (stopped) unlisten();
        else remover = unlisten;
      },
      () => undefined,
    );
    return () => {
      stopped = true;
      remover?.();
      remover = null;
    };
  }

  async command(action: string, payload?: Payload): Promise<Snapshot> {
    return (await this.commandAnswer(action, payload)).snapshot;
  }

  /**
   * `command`, also handing back the core's answer as it came: a caller that must tell whether
   * the answer conflicts with a snapshot it already holds compares the answer itself, since the
   * accepted snapshot is the held one whenever the answer is not newer.
   */
  async commandAnswer(action: string, payload?: Payload): Promise<{ snapshot: Snapshot; answer: Snapshot }> {
    let intent: number | null = null;
    let asksForAnalytics = false;
    let sent: Payload = payload;
    const given = payload ?? {};
    if (action === 'settings.set_account_analytics') {
      intent =
        typeof given._analyticsIntent === 'number'
          ? given._analyticsIntent
          : this.prepareAccountAnalyticsConsent(given.enabled === true);
      asksForAnalytics = true;
      if (this.pendingLinkRevocation) {
        const pending = this.pendingLinkRevocation;
        await pending;
        if (this.pendingLinkRevocation === pending) this.pendingLinkRevocation = null;
      }
      if (intent !== this.consentIntent || !this.intentIsGrant) return this.unsent();
      sent = {};
      for (const key of ['enabled', 'consentRevision', 'expectedEmail', 'expectedSession']) {
        if (key in given) sent[key] = given[key];
      }
      if (this.newestConsentEpoch !== null) sent.consentEpoch = this.newestConsentEpoch;
    } else if (action === 'settings.set_boolean' && given.key === 'analytics') {
      const enabled = given.enabled === true;
      intent =
        typeof given._analyticsIntent === 'number' ? given._analyticsIntent : this.prepareAnalyticsConsent(enabled);
      asksForAnalytics = enabled;
      if (enabled && (intent !== this.consentIntent || !this.intentIsGrant)) return this.unsent();
      sent = { key: 'analytics', enabled: given.enabled };
      if ('expectedEmail' in given) sent.expectedEmail = given.expectedEmail;
      if ('expectedSession' in given) sent.expectedSession = given.expectedSession;
      if (enabled && this.newestConsentEpoch !== null) sent.consentEpoch = this.newestConsentEpoch;
    }
    const request: Record<string, unknown> = { action };
    if (sent !== undefined) request.payload = sent;
    const answer = await this.invokeChecked('zuv_command', { request });
    // An answer without its snapshot document fails like a snapshot with a bad sequence, rather
    // than with a script error about reading a field of null.
    if (!isObject(answer) || !isObject(answer.snapshot)) throw new Error(PLAIN_ERRORS.invalidSequence);
    this.runEffect(answer.effect as CommandEffect | null | undefined);
    const fromIntent = asksForAnalytics && intent === this.consentIntent && this.intentIsGrant;
    return { snapshot: this.acceptSnapshot(answer.snapshot as Snapshot, fromIntent), answer: answer.snapshot as Snapshot };
  }

  private async unsent(): Promise<{ snapshot: Snapshot; answer: Snapshot }> {
    const snapshot = await this.getSnapshot();
    return { snapshot, answer: snapshot };
  }

  async checkForUpdate(): Promise<UpdateDescription | null> {
    if (!this.shell) return null;
    return (await this.shell.invoke('check_for_update')) as UpdateDescription | null;
  }

  async installUpdate(version: string): Promise<void> {
    if (!this.shell) return;
    await this.shell.invoke('install_update', { expectedVersion: version });
  }

  async requestEmailCode(email: string, password: string, flowId: string, displayName?: string): Promise<Challenge> {
    const name = checkDisplayName(displayName);
    if (!this.shell) throw failure(FAILURES.nativeSignIn);
    const args: Record<string, unknown> = { email, password, flowId };
    if (name !== undefined) args.displayName = name;
    return (await this.invokeChecked('request_email_code', args)) as Challenge;
  }

  async verifyEmailCode(challengeId: string, code: string, flowId: string): Promise<Snapshot> {
    if (!this.shell) throw failure(FAILURES.invalidCode);
    const answer = await this.invokeChecked('verify_email_code', { challengeId, code, flowId });
    return this.acceptSnapshot(answer as Snapshot);
  }

  async cancelEmailCode(flowId: string): Promise<void> {
    if (!this.shell) return;
    await this.invokeChecked('cancel_auth_flow', { flowId });
  }

  async requestPasswordResetCode(email: string, flowId: string): Promise<Challenge> {
    if (!this.shell) throw failure(FAILURES.nativeReset);
    return (await this.invokeChecked('request_password_reset_code', { email, flowId })) as Challenge;
  }

  async verifyPasswordResetCode(challengeId: string, code: string, flowId: string): Promise<void> {
    if (!this.shell) throw failure(FAILURES.nativeReset);
    await this.invokeChecked('verify_password_reset_code', { challengeId, code, flowId });
  }

  async completePasswordReset(password: string, flowId: string): Promise<void> {
    if (!this.shell) throw failure(FAILURES.nativeReset);
    await this.invokeChecked('complete_password_reset', { password, flowId });
  }

  async cancelPasswordReset(flowId: string): Promise<void> {
    if (!this.shell) return;
    await this.invokeChecked('cancel_password_reset', { flowId });
  }

  // ---- analytics intents -----------------------------------------------------------------

  private localRevocation(): void {
    this.revocationLatched = true;
    this.revokedAtEpoch = this.newestConsentEpoch;
    this.reportingEpoch = null;
    this.reporter.setEnabled(false);
    if (this.acceptedSnapshot) this.acceptedSnapshot = this.derive(this.acceptedSnapshot, false);
  }

  private startRevocation(args: Record<string, unknown>): Promise<void> {
    if (!this.shell) return Promise.resolve();
    return this.shell.invoke('revoke_desktop_analytics', args).then(
      (answer) => {
        try {
          this.acceptSnapshot(answer as Snapshot);
        } catch {
          // the local revocation stands
        }
      },
      () => undefined,
    );
  }

  revokeAnalytics(): void {
    this.linkOnlyRevocation = false;
    this.consentIntent += 1;
    this.intentIsGrant = false;
    const expected = this.expectedSession();
    this.localRevocation();
    void this.startRevocation(expected);
  }

  prepareAnalyticsConsent(enabled: boolean): number {
    if (enabled) {
      this.consentIntent += 1;
      this.intentIsGrant = true;
    } else {
      this.revokeAnalytics();
    }
    return this.consentIntent;
  }

  prepareAccountAnalyticsConsent(enabled: boolean): number {
    this.consentIntent += 1;
    this.intentIsGrant = true;
    if (!enabled) {
      this.linkOnlyRevocation = true;
      const expected = this.expectedSession();
      this.localRevocation();
      if (this.shell) this.pendingLinkRevocation = this.startRevocation({ accountLinkOnly: true, ...expected });
    }
    return this.consentIntent;
  }

  // ---- effects ---------------------------------------------------------------------------

  private runEffect(effect: CommandEffect | null | undefined): void {
    if (!effect || effect.type !== 'download_text' || !this.doc) return;
    downloadText(this.doc, String(effect.fileName ?? ''), String(effect.content ?? ''));
  }
}

/** Saves a text file through a temporary object address and a hidden download link. */
export function downloadText(doc: Document, fileName: string, content: string): void {
  const blob = new Blob([content], { type: 'text/plain;charset=utf-8' });
  const url = URL.createObjectURL(blob);
  const link = doc.createElement('a');
  link.href = url;
  link.download = fileName.replace(/[/\\]/g, '-');
  link.hidden = true;
  doc.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

/**
 * The trimmed display name, or undefined for no value.
 * Throws `invalid_display_name` for an empty name, more than 100 code points, or a control
 * or line-separator character anywhere in the value as typed.
 */
export function checkDisplayName(value: string | null | undefined): string | undefined {
  if (value === undefined || value === null) return undefined;
  const trimmed = value.trim();
  const length = [...trimmed].length;
  if (length === 0 || length > 100 || DISPLAY_NAME_CONTROLS.test(value)) {
    throw new ZuvBridgeError(FAILURES.invalidDisplayName.code, FAILURES.invalidDisplayName.message);
  }
  return trimmed;
}

export { isValidSequence };
