// Back-off of repeated requests: polls (count, selection, metadata) and the row window's
// extensions go on after an error that may pass by itself, pausing twice as long each time
// from their own period up to RETRY_MAX_MS; any other error (an unknown or expired view or
// selection) ends a poll.
// Pure: no page, no timers.
// Uses: ApiError (request.js).

const RETRY_MIN_MS = 250;
const RETRY_MAX_MS = 5000;

// An error that may pass by itself: no answer at all, a server-side failure or a busy server.
const transient = (e) => e instanceof ApiError && (e.status === 0 || e.status >= 500 || e.code === 'BUSY');

// The pause after one more failure, given the pause before it (0 after a success) and the
// request's own period.
const backoff = (previous, period) => Math.min(RETRY_MAX_MS, Math.max(period, previous * 2));
