// The page's single error class for failures of the core, and the test for failure records.

export interface FailureRecord {
  code: string;
  message: string;
}

export class ZuvBridgeError extends Error {
  readonly code: string;

  constructor(code: string, message: string) {
    super(message);
    this.name = 'ZuvBridgeError';
    this.code = code;
  }
}

/** An object whose `code` and `message` are both strings. */
export function isFailureRecord(value: unknown): value is FailureRecord {
  return (
    typeof value === 'object' &&
    value !== null &&
    typeof (value as FailureRecord).code === 'string' &&
    typeof (value as FailureRecord).message === 'string'
  );
}

/** A rejection that looks like a failure record (an object with `code` and `message`). */
export function toBridgeError(value: unknown): unknown {
  if (value instanceof ZuvBridgeError) return value;
  if (typeof value === 'object' && value !== null && 'code' in value && 'message' in value) {
    const record = value as { code: unknown; message: unknown };
    return new ZuvBridgeError(String(record.code), String(record.message));
  }
  return value;
}

export function failure(record: { code: string; message: string }): ZuvBridgeError {
  return new ZuvBridgeError(record.code, record.message);
}
