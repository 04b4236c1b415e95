// The detail worker: the page starts this same script as a worker (detail.js), and there it
// stops at the end of this section, before anything that needs a page. It reads records: it
// fetches one and builds the panel's lines from the reply's text, work that takes a second for
// a record of several MiB and would stop the page. A new request, or a cancel message, drops
// the one running. It keeps a copy of the last text read, from which it makes the blob the
// page puts on the clipboard, and cuts the lines of a long text into rows of the panel's width:
// tens of MiB encoded, or millions of lines cut, in the page would stop it as well.
// Messages in: {n, url} to read, {cancel: true}, {copy: {n, read, from, to}} for characters
// [from, to) of read `read`, {cut: {n, read, cols}} for the rows of read `read` at `cols`
// columns, {drop: true} when the page no longer shows it. Out, for read n: {n, detail, model}
// (the model of detailModel, its text and arrays transferred, not copied), or
// {n, error: {status, code, message}}; for copy n: {copied: n, blob} (UTF-8 text), or
// {copied: n, error: message}; for cut n: {cut: n, layout} (detailRows' layout, transferred),
// or {cut: n, error: message}.
// Uses: request (request.js); detailModel, utf8Blob (detail_text.js); detailRows, layoutBuffers
// (detail_rows.js).

// A copy of a model's text and arrays (the page is sent the model itself).
function modelCopy(m) {
  const copy = (a) => (a ? a.slice() : a);
  return { ...m, units: copy(m.units), starts: copy(m.starts), offsets: copy(m.offsets), indent: copy(m.indent), wide: copy(m.wide) };
}

function serveDetails() {
  let running = null;
  // The last detail read, {n, model}, whose text the page may copy or have cut into rows: kept
  // until the page closes the panel or the next read ends.
  let kept = null;
  self.onmessage = async (e) => {
    if (e.data.copy) {
      // Copying does not stop a read.
      const { n, read, from, to } = e.data.copy;
      if (kept && kept.n === read) self.postMessage({ copied: n, blob: utf8Blob(kept.model, from, to) });
      else self.postMessage({ copied: n, error: 'the record is no longer at hand; open it again' });
      return;
    }
    if (e.data.cut) {
      // Cutting does not stop a read either.
      const { n, read, cols } = e.data.cut;
      if (kept && kept.n === read) {
        const layout = detailRows(kept.model, cols);
        self.postMessage({ cut: n, layout }, layoutBuffers(layout));
      } else {
        self.postMessage({ cut: n, error: 'the record is no longer at hand' });
      }
      return;
    }
    if (e.data.drop) {
      kept = null;
      return;
    }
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
      kept = { n, model: modelCopy(model) };
      // The arrays move to the page instead of being copied (two may share a buffer).
      const buffers = new Set([model.units, model.starts, model.offsets, model.indent, model.wide].filter((a) => a).map((a) => a.buffer));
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
