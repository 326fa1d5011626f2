// Fixtures of the dictation views' tests: a valid insertion route diagnostic and its parts.

export const route = (fields: Record<string, unknown> = {}) => ({
  route: 'native',
  reason: 'deadline',
  depth: 3,
  axError: null,
  attempts: 2,
  ...fields,
});

export const diagnostic = (fields: Record<string, unknown> = {}) => ({
  initial: route(),
  capture: route({ route: 'web', reason: null }),
  current: null,
  warmup: { status: 'read', axError: -25204 },
  exhaustedBudget: false,
  ...fields,
});
