// The record detail: the largest records the server sends open, scroll to anywhere and copy
// while the page stays responsive, with the whole text there to read and copy; numbers read
// exactly as the server wrote them; a cut line never ends in a broken character; Escape drops
// a detail still being read.
// Responsiveness is judged so that a loaded machine cannot fail it and a stopped page cannot
// pass it: the panel holds a bounded number of elements wherever it is scrolled (a screen of
// rows, not the text); no task of the main thread, while a record opens, scrolls or closes,
// runs longer than a generous multiple of a fixed piece of work timed on the same page at the
// same time (a frozen page takes seconds to minutes); and the text never crosses to the main
// thread as one string, from the worker or into a copy event (which costs half a second to a
// second for tens of MiB on a quiet machine, too little against a loaded machine's noise for the
// time bound to tell). Writing tens of MiB to the clipboard is the browser's own work, on the
// page's main thread whichever way the text is handed over (seconds on a loaded machine): the
// copy is left out of the time bound. Where a task of a tenth of a second matters (cutting
// millions of lines into rows, at open and on a resize), the main thread's work is counted
// instead of timed: no piece of the page's script runs once for each line.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {
  startServer, launch, openPage, assertClean, waitForFocusedLine, waitForMessage, messageText, within, readClipboard,
} from './harness.mjs';

const MiB = 1 << 20;
const RECORD_CAP = 8 * MiB;

// A line longer than the record cap: the detail shows its first 8 MiB, then the truncation note.
const oversized = JSON.stringify({ level: 'info', msg: 'oversized', text: 'lorem ipsum dolor '.repeat(Math.ceil(9 * MiB / 18)) });
// An object just under the cap with many small members: half a million lines once pretty-printed.
const members = { level: 'info', msg: 'many members' };
for (let n = 0, size = 40; size < RECORD_CAP - 64; n++) {
  members['key' + n] = n;
  size += String(n).length * 2 + 9;
}
const manyMembers = JSON.stringify(members);
// Four million zeros: more rows than any browser lays out at their height; in an object, and as
// the record itself (8 MB).
const zeros = { a: new Array(4_190_000).fill(0) };
const manyZeros = JSON.stringify(zeros);
const bareZeros = new Array(4_000_000).fill(0);
const manyBareZeros = JSON.stringify(bareZeros);
// 600,000 arrays, nested 120 deep: with its indentation the text would be 140 million characters.
const NEST = 120;
const nestedGroup = '['.repeat(NEST) + ']'.repeat(NEST);
const manyNested = '{"n":[' + Array(5000).fill(nestedGroup).join(',') + ']}';
// Four million lines below a line of 3,000 characters, that ends in wide ones: cut into rows
// of a width, the lines are work for each line, and a narrower panel shows the long line's rows
// narrower.
const tall = { text: 'x'.repeat(3000) + '日本語', a: new Array(4_000_000).fill(0) };
const manyLines = JSON.stringify(tall);
// Numbers a double would change, and the forms the server writes numbers in (an integer -0 is 0,
// a double has the fewest digits that read back and looks like one).
const numbersLine = '{"big":12345678901234567890,"b":9007199254740993,"neg":-9223372036854775808,' +
  '"zero":-0.0,"one":1.0,"e":1e300,"max":1.7976931348623157e308,"tiny":5e-324,"x":1.5e-7,"f":0.1,"m0":-0,"e2":2E+5}';
const numbersText = '{\n  "big": 12345678901234567890,\n  "b": 9007199254740993,\n  "neg": -9223372036854775808,\n' +
  '  "zero": -0.0,\n  "one": 1.0,\n  "e": 1e300,\n  "max": 1.7976931348623157e308,\n  "tiny": 5e-324,\n' +
  '  "x": 1.5e-7,\n  "f": 0.1,\n  "m0": 0,\n  "e2": 200000.0\n}';
// Lines cut by the record cap inside a 2-, 3- and 4-byte character: the text ends before it.
const cutInside = [['é', 1], ['€', 2], ['😀', 3]].map(([ch, inside]) => {
  const head = '"' + 'x'.repeat(RECORD_CAP - 1 - inside);
  return { line: head + ch + 'y'.repeat(1000) + '"', text: head + '\n… (truncated)' };
});

// Each large line stands among small ones, so that a page of rows holds at most one of them.
const SPACING = 150;
const LINES = [];
const lineOf = (text) => {
  for (let i = 0; i < SPACING; i++) LINES.push(JSON.stringify({ level: 'info', msg: 'filler ' + LINES.length }));
  LINES.push(text);
  return LINES.length;
};
// The records of millions of values take the server's reader longer than the page's request
// time-out on a loaded machine with a checked build; the page's side is what is tested here, so
// their lines in the file are small and the page gets the reply the server writes for the
// large line through its own route interception. The interception sends the request on to a
// server of this test on 127.0.0.1 holding those replies, so that they come over a plain
// socket: handed over through the browser's control connection instead, 8 MiB took as long as
// the page's request time-out on a loaded machine.
const replyOf = (line, text, parse) => '{"id":"r:0000000000000000","physical_line":' + line + ',"byte_offset":0,"bytes":' +
  Buffer.byteLength(text) + ',"parse_status":"' + parse + '","value":' + text + ',"raw":' + JSON.stringify(text) +
  ',"raw_truncated":false}';
const stand = (text, parse = 'valid_object') => {
  const line = lineOf('{"level":"info","msg":"stands for a large record"}');
  return { line, reply: replyOf(line, text, parse) };
};
const big = [
  { name: 'a line over the record cap', line: lineOf(oversized), status: 'OVERSIZED', text: oversized.slice(0, RECORD_CAP) + '\n… (truncated)' },
  { name: 'an object of 8 MiB with many members', ...stand(manyMembers), status: 'JSON object', text: JSON.stringify(members, null, 2) },
  { name: 'an array of four million zeros', ...stand(manyZeros), status: 'JSON object', text: JSON.stringify(zeros, null, 2), last: '    0\n  ]\n}' },
  { name: 'a record of four million zeros in an array', ...stand(manyBareZeros, 'non_object'), status: 'valid JSON, not an object',
    text: JSON.stringify(bareZeros, null, 2), last: '  0\n]' },
  { name: '600,000 nested arrays', ...stand(manyNested), status: 'JSON object', text: null, last: '}' },
];
const TALL = { ...stand(manyLines), text: JSON.stringify(tall, null, 2) };
const NUMBERS_LINE = lineOf(numbersLine);
for (const c of cutInside) c.at = lineOf(c.line);
const FIRST_LINE = 1;
lineOf('{"level":"info","msg":"last"}');

let dir;
let file;
let server;
let browser;
let replies;

// An HTTP server on 127.0.0.1 answering GET /LINE with the stand-in reply of that line.
async function startReplies(cases) {
  const bodies = new Map(cases.filter((c) => c.reply).map((c) => [`/${c.line}`, Buffer.from(c.reply)]));
  const replies = http.createServer((req, res) => {
    const body = bodies.get(req.url);
    res.writeHead(body ? 200 : 404, { 'Content-Type': 'application/json', 'Cache-Control': 'no-store' });
    res.end(body ?? '{"error":{"code":"NOT_FOUND","message":"no stand-in reply"}}');
  });
  await new Promise((resolve, reject) => {
    replies.once('error', reject);
    replies.listen(0, '127.0.0.1', resolve);
  });
  return {
    url: `http://127.0.0.1:${replies.address().port}`,
    stop: () => new Promise((resolve) => { replies.closeAllConnections(); replies.close(resolve); }),
  };
}

before(async () => {
  for (const line of [manyMembers, manyZeros, manyBareZeros, manyNested, manyLines]) assert.ok(line.length < RECORD_CAP);
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kesa-detail-'));
  file = path.join(dir, 'big.jsonl');
  fs.writeFileSync(file, LINES.join('\n') + '\n');
  server = await startServer(file);
  replies = await startReplies([...big, TALL]);
  browser = await launch();
  // Rows of several MiB take a while to read on a loaded machine; no step here is about speed.
  browser.context.setDefaultTimeout(180000);
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await browser.context.addInitScript(() => {
    window.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__longTasks.push(Math.round(e.duration));
    }).observe({ type: 'longtask' });
    // The longest string received from a worker or put into a copy event's data.
    window.__longestString = 0;
    const longest = (v, depth) => {
      if (typeof v === 'string') return v.length;
      if (!v || typeof v !== 'object' || ArrayBuffer.isView(v) || depth > 4) return 0;
      return Math.max(0, ...Object.values(v).map((m) => longest(m, depth + 1)));
    };
    const listen = Worker.prototype.addEventListener;
    Worker.prototype.addEventListener = function (type, fn, options) {
      if (type !== 'message') return listen.call(this, type, fn, options);
      return listen.call(this, type, (e) => {
        window.__longestString = Math.max(window.__longestString, longest(e.data, 0));
        return fn.call(this, e);
      }, options);
    };
    const setData = DataTransfer.prototype.setData;
    DataTransfer.prototype.setData = function (type, text) {
      window.__longestString = Math.max(window.__longestString, String(text).length);
      return setData.call(this, type, text);
    };
    // A fixed piece of work of the kind the page does (about 20 ms on an idle machine).
    window.__unit = () => {
      const t = performance.now();
      const rows = [];
      for (let i = 0; i < 200000; i++) rows.push({ i, text: 'row ' + i });
      JSON.parse(JSON.stringify(rows.slice(0, 20000)));
      rows.sort((a, b) => b.i - a.i);
      return performance.now() - t;
    };
  });
});

after(async () => {
  await browser?.close();
  await server?.stop();
  await replies?.stop();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// Two frames and a pause: whatever the last step scheduled has run. A hidden page draws no
// frames, so it fails here at once instead of waiting for them.
const idle = (page) => within('waiting for two frames', page.evaluate(() => new Promise((resolve, reject) => {
  if (document.visibilityState !== 'visible') {
    reject(new Error('the page is hidden and draws no frames'));
    return;
  }
  requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 300)));
})));

// A page on the server, closed when the test ends, whether it passed or not.
async function openOwnPage(t, on = server) {
  const opened = await openPage(browser.context, on.url);
  t.after(() => opened.page.close());
  return opened;
}

// One test of a record: longer than its steps' own limits, far shorter than ctest's.
const CASE = { timeout: 300000 };

// The time one unit of fixed work takes on the page now: the median of five.
async function unitMs(page) {
  const times = [];
  for (let i = 0; i < 5; i++) {
    times.push(await page.evaluate(() => window.__unit()));
    await within('pausing between units', page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 20))));
  }
  return times.sort((a, b) => a - b)[2];
}

// No task since the last reset ran longer than 25 units of fixed work, and never longer than a
// minute (the page that froze took 97 to 126 s); nor over 1 s however fast the machine.
async function assertResponsive(page, before, what) {
  const unit = Math.max(before, await unitMs(page));
  const limit = Math.min(60000, Math.max(1000, 25 * unit));
  const longest = Math.max(0, ...await page.evaluate(() => window.__longTasks));
  assert.ok(longest < limit, `${what}: longest task ${longest} ms, limit ${Math.round(limit)} ms (unit ${unit.toFixed(1)} ms)`);
}

const resetTasks = (page) => page.evaluate(() => { window.__longTasks = []; window.__longestString = 0; });

// The text never reaches the main thread as one string, from the detail worker or on its way to
// the clipboard: a string of tens of MiB is copied on the main thread whenever it crosses from
// a worker or into the clipboard's event (half a second to a second on a quiet machine), where
// a buffer moves without a copy and a blob goes to the clipboard off the main thread. Checked
// whatever the machine's speed; the time bound above is for everything else.
const LONGEST_STRING = 1 << 20;
async function assertNoLongString(page, what) {
  const longest = await page.evaluate(() => window.__longestString);
  assert.ok(longest <= LONGEST_STRING, `${what}: a string of ${longest} characters crossed to the main thread`);
}

async function openLine(page, line) {
  await page.locator('#gotoLine').fill(String(line));
  await page.locator('#gotoLine').press('Enter');
  await waitForFocusedLine(page, line);
  await idle(page);
  await page.keyboard.press('Enter');
  const opened = (n) => document.getElementById('detailTitle').textContent.startsWith(`line ${n} `);
  // A detail that does not come says why, as the page shows it (a request timed out, say).
  await page.waitForFunction(opened, line, { timeout: 120000 }).catch(async (e) => {
    throw new Error(`the detail of line ${line} did not open, the page saying "${await messageText(page)}": ${e.message}`);
  });
  await shownWhole(page);
}

// Waits until the panel is no longer busy cutting its text into rows, and whatever that
// scheduled has run.
async function shownWhole(page) {
  await page.locator('#detailBody:not([aria-busy])').waitFor();
  await idle(page);
}

// Scrolls the panel to a fraction of its range; then what it shows: its element count, its
// text, and whether it rests at the bottom.
const scrollTo = async (page, fraction) => {
  await page.locator('#detailBody').evaluate((b, f) => { b.scrollTop = f * (b.scrollHeight - b.clientHeight); }, fraction);
  await idle(page);
  return page.locator('#detailBody').evaluate((b) => ({
    elements: b.querySelectorAll('*').length,
    fit: Math.ceil(b.clientHeight / 10),
    text: b.textContent,
    bottom: b.scrollTop + b.clientHeight >= b.scrollHeight - 1,
  }));
};

// A copy from the panel with the key, as the user makes it. A long text goes to the clipboard
// asynchronously, and the page says when it is there.
const LONG_COPY = 1 << 20;
const copy = async (page, length) => {
  await page.evaluate(() => { document.getElementById('message').textContent = ''; });
  await page.keyboard.press('Control+c');
  if (length > LONG_COPY) await waitForMessage(page, new RegExp(`^Copied ${length.toLocaleString('en-US')} characters\\.$`));
};

const copied = async (page, length) => {
  await copy(page, length);
  return readClipboard(page);
};

for (const c of big) {
  test(`the detail of ${c.name} opens, scrolls anywhere and copies without stopping the page`, CASE, async (t) => {
    const { page, problems } = await openOwnPage(t);
    if (c.reply) {
      await page.route('**/api/v1/records/**', (route) => route.continue({ url: `${replies.url}/${c.line}` }));
    }
    const unit = await unitMs(page);
    await resetTasks(page);
    await openLine(page, c.line);
    assert.match(await page.locator('#detailTitle').textContent(), new RegExp(` bytes · ${c.status}$`));
    const top = await scrollTo(page, 0);
    if (c.text) assert.ok(top.text.length > 0 && c.text.startsWith(top.text), 'the start of the text is in sight at the start');
    // Wherever it is scrolled, the panel holds about a screen of rows, however long the text.
    for (const fraction of [0.5, 0.999, 1, 0.25, 1]) {
      const shown = await scrollTo(page, fraction);
      assert.ok(shown.elements <= shown.fit + 8, `${shown.elements} elements at ${fraction}`);
      if (fraction === 1) {
        assert.ok(shown.bottom);
        if (c.text) assert.ok(c.text.endsWith(shown.text), 'the end of the text is in sight at the end');
        if (c.last) assert.ok(shown.text.endsWith('\n' + c.last));
      }
    }
    await assertResponsive(page, unit, 'opening and scrolling');
    await assertNoLongString(page, 'opening and scrolling');
    if (!c.text) {
      // Too long to copy whole: refused with a message.
      await page.locator('#detailBody').evaluate((b) => window.getSelection().selectAllChildren(b));
      await page.keyboard.press('Control+c');
      assert.match(await messageText(page), /too long to copy/);
      assertClean(problems);
      return;
    }
    // Everything; then from a few characters after the start, chosen at the top, to a few before
    // the end, chosen at the bottom: the start's row is kept while it is out of sight.
    await page.locator('#detailBody').evaluate((b) => window.getSelection().selectAllChildren(b));
    await resetTasks(page);
    await copy(page, c.text.length);
    await assertNoLongString(page, 'copying it all');
    assert.ok(await readClipboard(page) === c.text, 'the copied text differs from the record text');
    await scrollTo(page, 0);
    const from = await page.locator('#detailBody').evaluate((b) => {
      const first = document.createTreeWalker(b, NodeFilter.SHOW_TEXT).nextNode();
      const at = Math.min(10, first.length - 1);
      window.getSelection().setBaseAndExtent(first, at, first, at);
      return at;
    });
    await resetTasks(page);
    await scrollTo(page, 1);
    const cut = await page.locator('#detailBody').evaluate((b) => {
      const walk = document.createTreeWalker(b, NodeFilter.SHOW_TEXT);
      let last = null;
      for (let node = walk.nextNode(); node; node = walk.nextNode()) last = node;
      const back = Math.min(10, last.length - 1);
      window.getSelection().extend(last, last.length - back);
      return back;
    });
    await assertResponsive(page, unit, 'scrolling with a selection');
    const want = c.text.slice(from, c.text.length - cut);
    await resetTasks(page);
    await copy(page, want.length);
    await assertNoLongString(page, 'copying a part');
    const part = await readClipboard(page);
    assert.equal(part.length, want.length);
    assert.ok(part === want, 'the copied part differs from the record text');
    // Closing is quick too.
    await resetTasks(page);
    await page.keyboard.press('Escape');
    await idle(page);
    assert.equal(await page.locator('#detail').isHidden(), true);
    await assertResponsive(page, unit, 'closing');
    assertClean(problems);
  });
}

// How often the page's own script ran its busiest piece since the last call: the largest
// execution count of any block of app.js on the main thread (the detail worker is an isolate of
// its own, not counted). A count, not a time, so that a loaded machine cannot fail it.
async function busiestBlock(cdp) {
  const { result } = await cdp.send('Profiler.takePreciseCoverage');
  let most = 0;
  for (const script of result.filter((r) => r.url.endsWith('/app.js'))) {
    for (const fn of script.functions) for (const range of fn.ranges) most = Math.max(most, range.count);
  }
  return most;
}

test('the detail of four million lines opens and resizes with no work for each line on the page', CASE, async (t) => {
  // A server of its own: the file's one keeps the selections of the eight pages it can hold.
  const own = await startServer(file);
  t.after(() => own.stop());
  const { page, problems } = await openOwnPage(t, own);
  await page.route('**/api/v1/records/**', (route) => route.continue({ url: `${replies.url}/${TALL.line}` }));
  const cdp = await browser.context.newCDPSession(page);
  t.after(() => cdp.detach().catch(() => {}));
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.startPreciseCoverage', { callCount: true, detailed: true });
  const unit = await unitMs(page);
  // Taking the counts is a task of the page's own (tens of ms): the tasks are counted after it.
  await busiestBlock(cdp);
  await resetTasks(page);
  await openLine(page, TALL.line);
  const widest = () => page.locator('#detailBody').evaluate((b) =>
    Math.max(...[...b.querySelectorAll('.detail-rows > div')].map((r) => r.textContent.replace('\n', '').length)));
  const wide = await widest();
  assert.ok(TALL.text.startsWith((await scrollTo(page, 0)).text), 'the start of the text is in sight at the start');
  // A narrower window narrows the panel: its rows are cut again for the new width.
  await page.setViewportSize({ width: 900, height: 600 });
  await page.waitForFunction((w) => {
    const b = document.getElementById('detailBody');
    const rows = [...b.querySelectorAll('.detail-rows > div')];
    return !b.hasAttribute('aria-busy') && rows.length > 0 && rows.every((r) => r.textContent.replace('\n', '').length < w);
  }, wide);
  await shownWhole(page);
  await assertResponsive(page, unit, 'opening and resizing');
  await assertNoLongString(page, 'opening and resizing');
  const most = await busiestBlock(cdp);
  // Cutting four million lines runs a block once for each line (and again on the resize); a
  // screen of rows, and everything else the page does meanwhile, is far less.
  assert.ok(most < 400_000, `a block of the page's script ran ${most} times while the detail opened and resized`);
  const top = await scrollTo(page, 0);
  assert.ok(TALL.text.startsWith(top.text), 'the start of the text is in sight after the resize');
  const end = await scrollTo(page, 1);
  assert.ok(end.bottom && TALL.text.endsWith(end.text), 'the end of the text is in sight at the end');
  assertClean(problems);
});

test('numbers read and copy exactly as the server wrote them', CASE, async (t) => {
  const { page, problems } = await openOwnPage(t);
  await openLine(page, NUMBERS_LINE);
  assert.equal(await page.locator('#detailBody').textContent(), numbersText);
  await page.locator('#detailBody').evaluate((b) => window.getSelection().selectAllChildren(b));
  assert.equal(await copied(page, numbersText.length), numbersText);
  assertClean(problems);
});

test('a line cut inside a character shows and copies up to the last whole character', CASE, async (t) => {
  const { page, problems } = await openOwnPage(t);
  for (const c of cutInside) {
    await openLine(page, c.at);
    await scrollTo(page, 1);
    const end = await page.locator('#detailBody').textContent();
    assert.ok(end.endsWith('xxxx\n… (truncated)'), JSON.stringify(end.slice(-30)));
    await page.locator('#detailBody').evaluate((b) => window.getSelection().selectAllChildren(b));
    const text = await copied(page, c.text.length);
    assert.equal(text.length, c.text.length);
    assert.ok(text === c.text);
    await page.keyboard.press('Escape');
  }
  assertClean(problems);
});

test('Escape drops a detail still being read', CASE, async (t) => {
  const { page, problems } = await openOwnPage(t);
  // The record's request is held at the route until Escape has been pressed, so Escape always
  // meets a detail still being read, however long the page takes to start reading it.
  let asked = 0;
  let reached;
  const held = new Promise((resolve) => { reached = resolve; });
  let release;
  const released = new Promise((resolve) => { release = resolve; });
  let answer;
  const answered = new Promise((resolve) => { answer = resolve; });
  await page.route('**/api/v1/records/**', async (route) => {
    asked++;
    reached();
    await released;
    answer(route.continue().then(() => 'continued', (e) => 'dropped: ' + e.message));
  });
  await page.locator('#gotoLine').fill(String(FIRST_LINE));
  await page.locator('#gotoLine').press('Enter');
  // The first line has the focus from the start: the jump has ended once it says so.
  await waitForMessage(page, new RegExp(`^Line ${FIRST_LINE}\\.$`));
  await waitForFocusedLine(page, FIRST_LINE);
  await page.keyboard.press('Enter');
  await within('the record\'s request reaching the route', held);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => document.activeElement === document.getElementById('table'));
  // The answer comes late; by then nobody waits for it.
  release();
  await within('the held request being answered', answered);
  await page.waitForTimeout(1000);
  await idle(page);
  assert.equal(asked, 1);
  assert.equal(await page.locator('#detail').isHidden(), true, 'the panel opened after Escape');
  assert.doesNotMatch(await messageText(page), /cancel/);
  // The next detail opens as usual.
  await page.unroute('**/api/v1/records/**');
  await page.keyboard.press('Enter');
  await page.locator('#detail').waitFor({ state: 'visible' });
  assert.match(await page.locator('#detailBody').textContent(), /"msg": "filler 0"/);
  assertClean(problems);
});
