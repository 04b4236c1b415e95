// The page's API client: requests below the API base, through request.js's transport.
// api keeps the HTTP status (go to line tells 202 from 200); get and post give the body.
// Every one may fail with an ApiError; a signal cancels (code "ABORTED", which fail ignores).
// Uses: API, request (request.js).

const api = (path, options) => request(API + path, options);

async function get(path, signal) {
  return (await api(path, { signal })).body;
}

async function post(path, data, signal) {
  const r = await api(path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(data),
    signal,
  });
  return r.body;
}

const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
