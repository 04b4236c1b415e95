// The page's API client: requests below the API base, through request.js's transport.
// api keeps the HTTP status (go to line tells 202 from 200); get and post give the body.
// Every one may fail with an ApiError; a signal cancels (code "ABORTED", which fail ignores).
// A server that answers "not found" for its metadata no longer knows this page's address (it
// was restarted or stopped and another took its port): the session has ended, which is said
// once, and every later request fails at once with that text (code "SESSION_ENDED"); the count,
// selection and marks the page showed go with it.
// takenOver tells fail which errors another section reports itself.
// Uses: st (state.js); API, ApiError, request (request.js); message (status.js); selectionGone,
// dropSelection (selection.js); viewGone, dropCount (views.js); render (render.js).

const SESSION_ENDED = 'This kesa session has ended: the server was stopped or restarted. ' +
  'Open the address it printed when it started.';
let sessionEnded = false;
// The check whether the session has ended, while it runs.
let sessionProbe = null;

const endedError = () => new ApiError(404, 'SESSION_ENDED', SESSION_ENDED);
const notFound = (e) => e instanceof ApiError && e.status === 404 && e.code === 'NOT_FOUND' && e.message === 'not found';

// Every route the page asks for exists, so "not found" means the address's token is unknown;
// the metadata, which every session has, makes sure before the page says so.
async function probeSession() {
  try {
    await request(API + '/meta');
  } catch (e) {
    if (notFound(e) && !sessionEnded) endSession();
  }
  return sessionEnded;
}

// The server holds nothing of this page any more: its count, selection and marks go from the
// screen with the polls that kept them, and the end is said.
function endSession() {
  sessionEnded = true;
  dropCount();
  dropSelection();
  message(SESSION_ENDED, true);
  render();
}

// Whether the session has ended, said again for a key that needs it.
function sessionOver() {
  if (sessionEnded) message(SESSION_ENDED, true);
  return sessionEnded;
}

function checkSession() {
  if (!sessionProbe) sessionProbe = probeSession().finally(() => { sessionProbe = null; });
  return sessionProbe;
}

async function api(path, options) {
  if (sessionEnded) throw endedError();
  try {
    return await request(API + path, options);
  } catch (e) {
    if (!notFound(e)) throw e;
    throw (await checkSession()) ? endedError() : e;
  }
}

// Errors that their own handler has reported: an unknown selection (checked, and the window
// read again, by selection.js), an unknown view (made again by views.js) and the end of the
// session (said once here). A "not found" that
// came past api (the detail worker's requests) has the session checked as well.
function takenOver(e) {
  if (!(e instanceof ApiError)) return false;
  if (notFound(e)) checkSession();
  if (e.code === 'SESSION_ENDED' || (sessionEnded && e.status !== 0)) {
    message(SESSION_ENDED, true);
    return true;
  }
  if (e.code === 'UNKNOWN_SELECTION') {
    selectionGone();
    return true;
  }
  if ((e.code === 'UNKNOWN_VIEW' || e.code === 'VIEW_EXPIRED') && st.viewId !== 'all') {
    viewGone();
    return true;
  }
  return false;
}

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
