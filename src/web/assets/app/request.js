// The API client's transport, shared by the page and the detail worker: one request to a URL
// with a time-out, its failures as ApiError values (status 0 for no answer: a time-out, a
// cancel or an unreachable server; else the HTTP status with the server's error code and
// message), and a success as {status, body, text}: the body parsed as JSON, and its text.
// Uses: nothing (fetch and AbortSignal of the browser or the worker).

// The API base, relative to the page.
const API = 'api/v1';
const REQUEST_TIMEOUT_MS = 20000;

class ApiError extends Error {
  constructor(status, code, message) {
    super(message);
    this.status = status;
    this.code = code;
  }
}

function transportError(e, signal) {
  if (signal && signal.aborted) return new ApiError(0, 'ABORTED', 'request cancelled');
  if (e && e.name === 'TimeoutError') {
    return new ApiError(0, 'TIMEOUT', 'the server did not answer within ' + REQUEST_TIMEOUT_MS / 1000 + ' s');
  }
  const detail = e && e.message ? ' (' + e.message + ')' : '';
  return new ApiError(0, 'NETWORK', 'cannot reach the kesa server; is it still running?' + detail);
}

async function request(url, options = {}) {
  const { signal, ...rest } = options;
  const signals = [AbortSignal.timeout(REQUEST_TIMEOUT_MS)];
  if (signal) signals.push(signal);
  let res;
  let text;
  try {
    res = await fetch(url, { credentials: 'same-origin', cache: 'no-store', ...rest, signal: AbortSignal.any(signals) });
    text = await res.text();
  } catch (e) {
    throw transportError(e, signal);
  }
  let body;
  try {
    body = JSON.parse(text);
  } catch (e) {
    body = undefined;
  }
  if (res.status < 200 || res.status > 299) {
    const err = body && typeof body === 'object' ? body.error : null;
    if (err && typeof err === 'object') throw new ApiError(res.status, String(err.code), String(err.message));
    const plain = (res.headers.get('content-type') || '').startsWith('text/plain') ? text.trim() : '';
    throw new ApiError(res.status, 'HTTP', plain || res.statusText || 'HTTP ' + res.status);
  }
  if (body === undefined) throw new ApiError(res.status, 'HTTP', 'the server sent a reply that is not JSON');
  return { status: res.status, body, text };
}
