// The detail worker: the page starts this same script as a worker (detail.js), and there it
// stops at the end of this section, before anything that needs a page. It reads records: it
// fetches one and builds the panel's lines from the reply's text, work that takes a second for
// a record of several MiB and would stop the page. A new request, or a cancel message, drops
// the one running.
// Messages in: {n, url} to read, {cancel: true}. Out, for read n: {n, detail, model} (the
// model of detailModel, its arrays transferred), or {n, error: {status, code, message}}.
// Uses: request (request.js); detailModel (detail_text.js).

function serveDetails() {
  let running = null;
  self.onmessage = async (e) => {
    if (running) running.abort();
    running = null;
    if (e.data.cancel) return;
    const { n, url } = e.data;
    const mine = new AbortController();
    running = mine;
    try {
      const { body, text } = await request(url, { signal: mine.signal });
      const { physical_line, byte_offset, bytes, parse_status } = body;
      const model = detailModel(body, text);
      if (mine.signal.aborted) return;
      // The arrays move to the page instead of being copied (two may share a buffer).
      const buffers = new Set([model.starts, model.offsets, model.indent, model.wide].filter((a) => a).map((a) => a.buffer));
      self.postMessage({ n, detail: { physical_line, byte_offset, bytes, parse_status }, model }, [...buffers]);
    } catch (err) {
      if (mine.signal.aborted) return;
      const { status = 0, code = 'INTERNAL', message = String(err) } = err || {};
      self.postMessage({ n, error: { status, code, message } });
    } finally {
      if (running === mine) running = null;
    }
  };
}

if (typeof document === 'undefined') {
  serveDetails();
  return;
}
