// Fields and small pieces shared by the sign-in, reset and recovery forms.
import { useEffect, useState } from 'react';
import type { ClipboardEvent, ReactNode } from 'react';
import { TextField } from '../../kit';
import { CODE_LENGTH, pastedCode, typedCode } from './rules';

export interface CodeFieldProps {
  id: string;
  label: string;
  value: string;
  onValue: (code: string) => void;
  helper?: ReactNode;
  readOnly?: boolean;
}

/**
 * A six-digit code field: typing keeps only digits, at most six; a paste whose digits number
 * exactly six replaces the field with them, whatever separates them.
 */
export function CodeField({ id, label, value, onValue, helper, readOnly }: CodeFieldProps) {
  const paste = (event: ClipboardEvent<HTMLInputElement>) => {
    const code = pastedCode(event.clipboardData.getData('text'));
    if (code === null) return;
    event.preventDefault();
    onValue(code);
  };
  return (
    <TextField
      id={id}
      label={label}
      className="email-auth__code"
      inputMode="numeric"
      autoComplete="one-time-code"
      pattern="[0-9]{6}"
      maxLength={CODE_LENGTH}
      required
      readOnly={readOnly}
      value={value}
      helper={helper}
      onChange={(event) => onValue(typedCode(event.target.value))}
      onPaste={paste}
    />
  );
}

/** The current time in milliseconds, ticked each second while `ticking` is true. */
export function useTickingNow(ticking: boolean): [number, (now: number) => void] {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!ticking) return undefined;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [ticking]);
  return [now, setNow];
}

/** Moves focus to the element with this id once the screen shows it. */
export function focusById(id: string): void {
  const element = document.getElementById(id);
  if (element instanceof HTMLElement) element.focus();
}
