import test from 'node:test';
import assert from 'node:assert/strict';
import { loadSections } from './sections.mjs';

const { ApiError, transient, backoff, RETRY_MIN_MS, RETRY_MAX_MS } = loadSections(
  ['request.js', 'backoff.js'], ['ApiError', 'transient', 'backoff', 'RETRY_MIN_MS', 'RETRY_MAX_MS']);

test('pauses double from the period up to the ceiling and restart after a success', () => {
  const cases = [
    { period: 700, pauses: [700, 1400, 2800, 5000, 5000] },
    { period: 2000, pauses: [2000, 4000, 5000, 5000] },
    { period: RETRY_MIN_MS, pauses: [250, 500, 1000, 2000, 4000, 5000] },
  ];
  for (const { period, pauses } of cases) {
    let pause = 0;
    const seen = pauses.map(() => (pause = backoff(pause, period)));
    assert.deepEqual(seen, pauses, 'period ' + period);
    assert.equal(backoff(0, period), period, 'after a success, period ' + period);
  }
  assert.equal(RETRY_MAX_MS, 5000);
});

test('only errors that may pass by themselves are retried', () => {
  const cases = [
    [new ApiError(0, 'NETWORK', 'cannot reach'), true],
    [new ApiError(0, 'TIMEOUT', 'no answer'), true],
    [new ApiError(500, 'IO', 'read failed'), true],
    [new ApiError(503, 'HTTP', 'Service Unavailable'), true],
    [new ApiError(429, 'BUSY', 'busy'), true],
    [new ApiError(404, 'NOT_FOUND', 'unknown view'), false],
    [new ApiError(409, 'STALE_GENERATION', 'changed'), false],
    [new ApiError(400, 'BAD_REQUEST', 'bad'), false],
    [new Error('not from the API'), false],
    [null, false],
  ];
  for (const [error, want] of cases) {
    assert.equal(transient(error), want, error ? error.message : String(error));
  }
});
