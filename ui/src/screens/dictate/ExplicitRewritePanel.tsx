// The rewrite panel under the current result: the privacy disclosure, the style, the original
// and the proposal side by side, and one group of actions for the state the core reports. Its
// pending and failure marks are the JSON text of the rewrite object they were set for, so a
// double press, or a press on a state that has just been replaced, sends nothing.
import { useEffect, useRef, useState } from 'react';
import { PRIVACY_POLICY } from '../../deployment';
import { nextMicrotask } from '../../hooks/generation';
import { useLatestRef, useMountedRef } from '../../hooks/race';
import { Button, SelectField } from '../../kit';
import { canRequestRewrite, currentReview, rewriteActionAllowed, rewriteObjectJson, rewritePayload } from './rewrite';
import type { RewriteObject, RewriteStyle, RewriteVerb } from './rewrite';
import { REWRITE } from './strings';

export type RewriteCommand = (action: string, payload: Record<string, unknown>) => Promise<void>;

export interface ExplicitRewritePanelProps {
  rewrite: RewriteObject | null | undefined;
  command: RewriteCommand;
}

const notBlank = (value: unknown) => typeof value === 'string' && value.trim() !== '';

const ACTIVITY: Record<RewriteVerb, string> = {
  request: 'rewrite_request',
  apply: 'rewrite_apply',
  keep_original: 'rewrite_keep_original',
  cancel: 'rewrite_cancel',
  undo: 'rewrite_undo',
  dismiss_result: 'rewrite_dismiss',
};

export function ExplicitRewritePanel({ rewrite, command }: ExplicitRewritePanelProps) {
  const [style, setStyle] = useState<RewriteStyle>('formal');
  const [pending, setPendingState] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const pendingRef = useRef<string | null>(null);
  const mounted = useMountedRef();
  const json = rewriteObjectJson(rewrite);
  // The state last drawn: a press is taken only for the state its button was drawn with.
  const seen = useLatestRef(json);
  const commandRef = useLatestRef(command);

  const setPending = (value: string | null) => {
    pendingRef.current = value;
    setPendingState(value);
  };

  // A new state from the core ends the pending phase.
  const [pendingFor, setPendingFor] = useState(json);
  if (pendingFor !== json) {
    setPendingFor(json);
    if (pending !== null) setPendingState(null);
  }
  useEffect(() => {
    if (pendingRef.current !== null && pendingRef.current !== json) pendingRef.current = null;
  }, [json]);
  useEffect(
    () => () => {
      pendingRef.current = null;
    },
    [],
  );

  if (!rewrite || rewrite.exposed !== true || rewrite.authenticated !== true || !notBlank(rewrite.source)) return null;
  const review = currentReview(rewrite);
  const requestable = canRequestRewrite(rewrite);
  if (review === null && !requestable) return null;
  const state = review?.state;
  const isPending = pending !== null && pending === json;
  const allowed = (verb: RewriteVerb) => !isPending && rewriteActionAllowed(rewrite, verb);

  const press = (verb: RewriteVerb, drawnWith: string) => {
    if (!mounted.current || seen.current !== drawnWith || pendingRef.current !== null) return;
    if (!rewriteActionAllowed(rewrite, verb)) return;
    const payload = rewritePayload(rewrite, verb, style);
    setPending(drawnWith);
    setFailure(null);
    const stillThis = () => mounted.current && seen.current === drawnWith && pendingRef.current === drawnWith;
    void nextMicrotask().then(async () => {
      if (!stillThis()) return;
      try {
        await commandRef.current(`rewrite.${verb}`, payload);
      } catch {
        if (!stillThis()) return;
        setPending(null);
        setFailure(drawnWith);
      }
    });
  };

  const button = (verb: RewriteVerb, label: string, variant: 'primary' | 'secondary' = 'secondary') => (
    <Button key={verb} variant={variant} disabled={!allowed(verb)} activityControl={ACTIVITY[verb]} onClick={() => press(verb, json)}>
      {label}
    </Button>
  );

  const statusLine =
    rewrite.evaluated !== true
      ? REWRITE.notEvaluated
      : rewrite.cloudOptIn !== true
        ? REWRITE.noConsent
        : rewrite.english !== true
          ? REWRITE.notEnglish
          : null;

  let actions = null;
  if (state === 'running') actions = button('cancel', REWRITE.cancel);
  else if (state === 'review') actions = [button('apply', REWRITE.apply, 'primary'), button('keep_original', REWRITE.keepOriginal)];
  else if (state === 'applied') actions = button('undo', REWRITE.undo);
  else if (requestable) actions = button('request', REWRITE.request, 'primary');

  const reviewStyle = review?.style === 'casual' ? 'casual' : 'formal';
  return (
    <section className="cleanup-review rewrite-panel" aria-label={REWRITE.heading}>
      <h2>{REWRITE.heading}</h2>
      <p className="text-secondary">{REWRITE.disclosure}</p>
      <p className="text-secondary">
        <a href={PRIVACY_POLICY} target="_blank" rel="noopener noreferrer">
          {REWRITE.privacyLink}
        </a>
        {REWRITE.privacyAfter}
      </p>
      <p role="status" className="rewrite-panel__status">
        {statusLine}
      </p>
      {requestable && (
        <SelectField
          label={REWRITE.styleLabel}
          value={style}
          disabled={!allowed('request')}
          onChange={(event) => setStyle(event.target.value === 'casual' ? 'casual' : 'formal')}
          options={[
            { value: 'formal', label: REWRITE.styles.formal },
            { value: 'casual', label: REWRITE.styles.casual },
          ]}
        />
      )}
      {(state === 'review' || state === 'applied') && (
        <>
          <div className="cleanup-review__versions rewrite-panel__columns">
            <div className="rewrite-panel__column">
              <h3>{REWRITE.originalHeading}</h3>
              <pre className="rewrite-panel__text" aria-label={REWRITE.originalLabel}>
                {String(review?.original ?? '')}
              </pre>
            </div>
            <div className="rewrite-panel__column">
              <h3>{REWRITE.styles[reviewStyle] + REWRITE.previewSuffix}</h3>
              <pre className="rewrite-panel__text" aria-label={REWRITE.previewLabel}>
                {String(review?.candidate ?? '')}
              </pre>
            </div>
          </div>
          <p className="text-secondary">{REWRITE.applyNote}</p>
        </>
      )}
      {state === 'unchanged' && <p className="text-secondary">{REWRITE.unchanged}</p>}
      {actions !== null && <div className="rewrite-panel__actions">{actions}</div>}
      {failure !== null && failure === json && (
        <p role="alert" className="rewrite-panel__failure">
          {REWRITE.failed}
        </p>
      )}
    </section>
  );
}
