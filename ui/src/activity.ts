// UI activity reporting: screen views, control activations, repeated clicks and copy outcomes,
// sent to the core only while analytics consent allows it. The signals carry fixed words only.

export const SCREENS = [
  'auth_welcome',
  'auth_login',
  'auth_signup',
  'auth_verification',
  'auth_mfa',
  'auth_recovery',
  'onboarding_microphone',
  'onboarding_accessibility',
  'onboarding_language',
  'onboarding_shortcut',
  'onboarding_wake',
  'onboarding_try',
  'onboarding_recovery',
  'dictate',
  'history',
  'personalise',
  'settings',
  'settings_audio',
  'settings_language',
  'settings_shortcut',
  'settings_security',
  'settings_updates',
  'settings_other',
] as const;

export const CONTROLS = [
  'auth_signup',
  'auth_login',
  'auth_submit',
  'auth_verify',
  'auth_resend',
  'auth_back',
  'auth_change_email',
  'auth_reset',
  'auth_recovery',
  'permission_microphone',
  'permission_accessibility',
  'permission_check',
  'model_download',
  'model_retry',
  'model_resume',
  'onboarding_continue',
  'onboarding_skip',
  'dictation_start',
  'dictation_stop',
  'dictation_preparation_cancel',
  'insertion_retry',
  'recovery_copy',
  'recovery_discard',
  'recovery_kit_save',
  'settings_sync_retry',
  'settings_update_check',
  'settings_update_install',
  'settings_close',
  'cloud_cleanup_undo',
  'cloud_cleanup_copy_original',
  'cloud_cleanup_retry',
  'rewrite_request',
  'rewrite_apply',
  'rewrite_keep_original',
  'rewrite_cancel',
  'rewrite_undo',
] as const;

export const EFFECTS = [
  'draft_copy',
  'history_copy',
  'recovery_copy',
  'practice_copy',
  'cloud_original_copy',
  'diagnostic_copy',
] as const;

export type Screen = (typeof SCREENS)[number];
export type Control = (typeof CONTROLS)[number];
export type Effect = (typeof EFFECTS)[number];
export type ControlState = 'enabled' | 'busy' | 'disabled';
export type Outcome = 'success' | 'failed';

export type Signal =
  | { kind: 'screen_viewed'; screen: Screen }
  | { kind: 'control_activated'; screen: Screen; control: Control }
  | { kind: 'repeated_click'; screen: Screen; control: Control; control_state: ControlState }
  | { kind: 'effect_finished'; effect: Effect; outcome: Outcome };

export const ONBOARDING_SCREENS: Readonly<Record<string, Screen>> = {
  microphone: 'onboarding_microphone',
  accessibility: 'onboarding_accessibility',
  language: 'onboarding_language',
  shortcut: 'onboarding_shortcut',
  wake_phrase: 'onboarding_wake',
  try_zuv: 'onboarding_try',
  recovery_kit: 'onboarding_recovery',
};

/** The screen `OnboardingFlow` reports for a step; any step outside the setup steps is "auth_recovery". */
export function onboardingScreen(step: string): Screen {
  return (Object.hasOwn(ONBOARDING_SCREENS, step) ? ONBOARDING_SCREENS[step] : undefined) ?? 'auth_recovery';
}

export const REPEAT_PRESSES = 3;
export const REPEAT_WINDOW_MS = 1500;
export const REPEAT_QUIET_MS = 10000;
export const SIGNALS_PER_WINDOW = 60;
export const SIGNAL_WINDOW_MS = 60000;
export const MAX_IN_FLIGHT = 8;

const screenSet = new Set<string>(SCREENS);
const controlSet = new Set<string>(CONTROLS);
const effectSet = new Set<string>(EFFECTS);
const stateSet = new Set<string>(['enabled', 'busy', 'disabled']);

export type Sink = (signal: Signal) => Promise<unknown> | unknown;

export class ActivityReporter {
  private sink: Sink = () => undefined;
  private readonly now: () => number;
  private enabled = false;
  private screen: Screen | null = null;
  private clicks = new Map<string, { times: number[]; reportedAt: number | null }>();
  private window = 0;
  private sent = 0;
  private inFlight = 0;
  private generation = 0;

  constructor(now: () => number = () => performance.now()) {
    this.now = now;
  }

  setSink(sink: Sink): void {
    this.sink = sink;
  }

  isEnabled(): boolean {
    return this.enabled;
  }

  setEnabled(enabled: boolean): void {
    if (enabled === this.enabled) return;
    this.enabled = enabled;
    this.generation += 1;
    this.screen = null;
    this.clicks.clear();
    this.sent = 0;
    this.inFlight = 0;
    this.window = this.now();
  }

  view(screen: string): void {
    if (!this.enabled || !screenSet.has(screen) || screen === this.screen) return;
    this.screen = screen as Screen;
    this.clicks.clear();
    this.emit({ kind: 'screen_viewed', screen: this.screen });
  }

  activate(control: string, alsoPress = false): void {
    if (!this.enabled || this.screen === null || !controlSet.has(control)) return;
    this.emit({ kind: 'control_activated', screen: this.screen, control: control as Control });
    if (alsoPress) this.press(control);
  }

  press(control: string, state: string = 'enabled'): void {
    if (!this.enabled || this.screen === null || !controlSet.has(control) || !stateSet.has(state)) return;
    const key = `${control}:${state}`;
    const now = this.now();
    const entry = this.clicks.get(key) ?? { times: [], reportedAt: null };
    const times = entry.times.filter((t) => t <= now && now - t <= REPEAT_WINDOW_MS);
    times.push(now);
    entry.times = times.slice(-REPEAT_PRESSES);
    this.clicks.set(key, entry);
    if (entry.times.length >= REPEAT_PRESSES && (entry.reportedAt === null || now - entry.reportedAt >= REPEAT_QUIET_MS)) {
      entry.reportedAt = now;
      entry.times = [];
      this.emit({
        kind: 'repeated_click',
        screen: this.screen,
        control: control as Control,
        control_state: state as ControlState,
      });
    }
  }

  beginEffect(effect: string): (outcome: string) => void {
    const generation = this.generation;
    const allowed = this.enabled && effectSet.has(effect);
    let finished = false;
    return (outcome: string) => {
      if (finished) return;
      finished = true;
      if (!allowed || !this.enabled || this.generation !== generation) return;
      if (outcome !== 'success' && outcome !== 'failed') return;
      this.emit({ kind: 'effect_finished', effect: effect as Effect, outcome });
    };
  }

  async observeEffect<T>(effect: string, operation: Promise<T> | (() => Promise<T>)): Promise<T> {
    const finish = this.beginEffect(effect);
    try {
      const result = await (typeof operation === 'function' ? operation() : operation);
      finish('success');
      return result;
    } catch (failure) {
      finish('failed');
      throw failure;
    }
  }

  private emit(signal: Signal): void {
    if (!this.enabled) return;
    const now = this.now();
    if (now < this.window || now - this.window >= SIGNAL_WINDOW_MS) {
      this.window = now;
      this.sent = 0;
    }
    if (this.sent >= SIGNALS_PER_WINDOW || this.inFlight >= MAX_IN_FLIGHT) return;
    this.sent += 1;
    this.inFlight += 1;
    const generation = this.generation;
    const settle = () => {
      if (this.generation === generation) this.inFlight = Math.max(0, this.inFlight - 1);
    };
    let result: unknown;
    try {
      result = this.sink(signal);
    } catch {
      settle();
      return;
    }
    Promise.resolve(result).then(settle, settle);
  }
}
