// Entry times, application labels and the shape check of the shareable route diagnostic.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { diagnostic, route } from '../../test/dictation';
import { applicationLabel, entryTime, routeDiagnosticValid, transcriptTime } from './format';

const ID_MS = 1767607200000; // 2026-01-05T10:00:00Z
const ID = `transcript-${ID_MS}`;

describe('entryTime', () => {
  it.each([
    ['milliseconds', { id: 'transcript-x', createdAtUnixMs: 5 }, 5],
    ['the largest safe integer', { createdAtUnixMs: 2 ** 53 - 1 }, 2 ** 53 - 1],
    ['negative milliseconds, even with an id time', { id: ID, createdAtUnixMs: -1 }, null],
    ['fractional milliseconds', { id: ID, createdAtUnixMs: 1.5 }, null],
    ['milliseconds past the safe range', { id: ID, createdAtUnixMs: 2 ** 53 }, null],
    ['milliseconds as text', { id: ID, createdAtUnixMs: '1767607200000' }, null],
    ['a well-formed date-time', { id: ID, createdAt: '2026-01-06T08:30:00Z' }, Date.UTC(2026, 0, 6, 8, 30)],
    ['a date-time with an offset and fraction', { createdAt: '2026-01-06T08:30:00.250+05:30' }, Date.UTC(2026, 0, 6, 3, 0, 0, 250)],
    ['30 February: no time, not the id time', { id: ID, createdAt: '2026-02-30T10:00:00Z' }, null],
    ['29 February of a leap year', { createdAt: '2028-02-29T00:00:00Z' }, Date.UTC(2028, 1, 29)],
    ['month 13', { id: ID, createdAt: '2026-13-01T10:00:00Z' }, null],
    ['an hour that does not exist', { id: ID, createdAt: '2026-01-05T25:00:00Z' }, null],
    ['a date-time with a space: the id time', { id: ID, createdAt: '2026-01-05 10:00' }, ID_MS],
    ['a four-digit fraction: the id time', { id: ID, createdAt: '2026-01-05T10:00:00.1234Z' }, ID_MS],
    ['no zone: the id time', { id: ID, createdAt: '2026-01-05T10:00:00' }, ID_MS],
    ['createdAt not text: the id time', { id: ID, createdAt: 7 }, ID_MS],
    ['only an id time', { id: ID }, ID_MS],
    ['an id of 12 digits', { id: 'transcript-176760720000' }, null],
    ['an id of 14 digits', { id: 'transcript-17676072000000' }, null],
    ['nothing at all', {}, null],
  ])('%s', (_name, entry, expected) => {
    expect(entryTime(entry)).toBe(expected);
  });
});

describe('transcriptTime', () => {
  const zone = process.env.TZ;
  beforeAll(() => {
    process.env.TZ = 'UTC';
  });
  afterAll(() => {
    process.env.TZ = zone;
  });

  it('formats the time with the year, day, minutes and zone, and says when there is none', () => {
    const shown = transcriptTime({ createdAtUnixMs: Date.UTC(2026, 0, 5, 10, 7) });
    expect(shown).toContain('2026');
    expect(shown).toContain(':07');
    expect(shown).toMatch(/UTC|GMT/);
    expect(shown).not.toContain('Time unavailable');
    expect(transcriptTime({ createdAtUnixMs: -1, id: ID })).toBe('Time unavailable');
  });
});

describe('applicationLabel', () => {
  it.each([
    [' ZUV-Desktop ', 'Zuv'],
    ['zuv-desktop', 'Zuv'],
    ['  Text Editor ', 'Text Editor'],
    ['zuv', 'zuv'],
    ['', 'Unknown app'],
    ['   ', 'Unknown app'],
    [null, 'Unknown app'],
    [42, 'Unknown app'],
    [undefined, 'Unknown app'],
  ])('%j is %j', (name, expected) => {
    expect(applicationLabel(name)).toBe(expected);
  });
});

describe('routeDiagnosticValid', () => {
  const withoutCurrent = diagnostic() as Record<string, unknown>;
  delete withoutCurrent.current;
  it.each([
    ['a complete diagnostic', diagnostic(), true],
    ['a current route record', diagnostic({ current: route({ depth: 24, attempts: 3, axError: 2147483647 }) }), true],
    ['depth 0, one attempt, the lowest error', diagnostic({ initial: route({ depth: 0, attempts: 1, axError: -2147483648 }) }), true],
    ['current missing', withoutCurrent, false],
    ['an extra key at the top', { ...diagnostic(), text: 'hello' }, false],
    ['an extra key in a route record', diagnostic({ capture: { ...route(), text: 'hello' } }), false],
    ['an extra key in the warm-up', diagnostic({ warmup: { status: 'read', axError: null, extra: 1 } }), false],
    ['attempts 0', diagnostic({ initial: route({ attempts: 0 }) }), false],
    ['attempts 4', diagnostic({ capture: route({ attempts: 4 }) }), false],
    ['depth 25', diagnostic({ initial: route({ depth: 25 }) }), false],
    ['depth 1.5', diagnostic({ initial: route({ depth: 1.5 }) }), false],
    ['an error of 2^31', diagnostic({ current: route({ axError: 2 ** 31 }) }), false],
    ['an unknown reason', diagnostic({ initial: route({ reason: 'gremlins' }) }), false],
    ['an unknown route', diagnostic({ initial: route({ route: 'carrier_pigeon' }) }), false],
    ['an unknown warm-up status', diagnostic({ warmup: { status: 'maybe', axError: null } }), false],
    ['exhaustedBudget as text', diagnostic({ exhaustedBudget: 'true' }), false],
    ['not an object', [diagnostic()], false],
    ['null', null, false],
  ])('%s', (_name, value, expected) => {
    expect(routeDiagnosticValid(value)).toBe(expected);
  });
});
