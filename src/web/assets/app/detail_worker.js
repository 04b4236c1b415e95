// The detail worker: the page starts this same script as a worker (detail.js), and there it
// stops at the end of this section, before anything that needs a page. It reads records: it
// fetches one, parses the reply and builds the panel's text, work that takes seconds for a
// record of several MiB and would stop the page. The text goes back in blocks, 16 to a
// message, so that taking one message in is short work for the page too. A new request, or a
// cancel message, drops the one running.
// Messages in: {n, url} to read, {cancel: true}. Out, for read n: {n, detail, blocks, done},
// then {n, blocks, done} until done; or {n, error: {status, code, message}}.
// Uses: request (request.js); detailText, detailBlocks (detail_text.js).
const DETAIL_MESSAGE_BLOCKS = 16;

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
      const { body } = await request(url, { signal: mine.signal });
      const { physical_line, byte_offset, bytes, parse_status } = body;
      const blocks = detailBlocks(detailText(body));
      for (let i = 0; i < blocks.length && !mine.signal.aborted; i += DETAIL_MESSAGE_BLOCKS) {
        const done = i + DETAIL_MESSAGE_BLOCKS >= blocks.length;
        const part = blocks.slice(i, i + DETAIL_MESSAGE_BLOCKS);
        if (i === 0) self.postMessage({ n, detail: { physical_line, byte_offset, bytes, parse_status }, blocks: part, done });
        else self.postMessage({ n, blocks: part, done });
      }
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
