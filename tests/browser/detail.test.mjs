// The record detail of the largest records the server sends: the page stays responsive (no
// task of the main thread over 200 ms while the detail opens and is read down to its end) and
// the whole text is there to read and copy. (Copying itself is left out of the time bound:
// putting 8 MiB on the clipboard takes the browser a few hundred ms whatever the page does.)
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startServer, launch, openPage, assertClean, waitForFocusedLine } from './harness.mjs';

const MiB = 1 << 20;
const RECORD_CAP = 8 * MiB;
const LONGEST_TASK_MS = 200;

// A line longer than the record cap: the detail shows its first 8 MiB, then the truncation note.
const oversized = JSON.stringify({ level: 'info', msg: 'oversized', text: 'lorem ipsum dolor '.repeat(Math.ceil(9 * MiB / 18)) });
// An object just under the cap with many small members: half a million lines once pretty-printed.
const members = { level: 'info', msg: 'many members' };
for (let n = 0, size = 40; size < RECORD_CAP - 64; n++) {
  members['key' + n] = n;
  size += String(n).length * 2 + 9;
}
const manyMembers = JSON.stringify(members);

const cases = [
  { name: 'a line over the record cap', line: 2, status: 'OVERSIZED',
    text: oversized.slice(0, RECORD_CAP) + '\n… (truncated)' },
  { name: 'an object of 8 MiB with many members', line: 3, status: 'JSON object',
    text: JSON.stringify(members, null, 2) },
];

let dir;
let server;
let browser;

before(async () => {
  assert.ok(manyMembers.length < RECORD_CAP);
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'kesa-detail-'));
  const file = path.join(dir, 'big.jsonl');
  const small = (msg) => JSON.stringify({ level: 'info', msg });
  fs.writeFileSync(file, [small('first'), oversized, manyMembers, small('last')].join('\n') + '\n');
  server = await startServer(file);
  browser = await launch();
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await browser.context.addInitScript(() => {
    window.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__longTasks.push(Math.round(e.duration));
    }).observe({ type: 'longtask' });
  });
});

after(async () => {
  await browser?.close();
  await server?.stop();
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// Two frames and a pause: whatever the last step scheduled has run.
const idle = (page) => page.evaluate(() => new Promise((resolve) => {
  requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(resolve, 300)));
}));

for (const c of cases) {
  test(`the detail of ${c.name} opens without a long task and holds the whole text`, async () => {
    const { page, problems } = await openPage(browser.context, server.url);
    await page.locator('#gotoLine').fill(String(c.line));
    await page.locator('#gotoLine').press('Enter');
    await waitForFocusedLine(page, c.line);
    await idle(page);
    await page.evaluate(() => { window.__longTasks = []; });
    await page.keyboard.press('Enter');
    await page.waitForFunction((line) => document.getElementById('detailTitle').textContent.startsWith(`line ${line} `),
      c.line, { timeout: 60000 });
    assert.match(await page.locator('#detailTitle').textContent(), new RegExp(` bytes · ${c.status}$`));
    await idle(page);
    assert.equal((await page.locator('#detailBody').textContent()).slice(0, 200), c.text.slice(0, 200));
    // Read down to the end, then copy everything the panel holds.
    for (let i = 0; i < 3; i++) {
      await page.locator('#detailBody').evaluate((b) => { b.scrollTop = b.scrollHeight; });
      await idle(page);
    }
    const bottom = await page.locator('#detailBody').evaluate((b) => b.scrollTop + b.clientHeight >= b.scrollHeight - 1);
    assert.ok(bottom);
    await page.locator('#detailBody').evaluate((b) => window.getSelection().selectAllChildren(b));
    await idle(page);
    const longest = Math.max(0, ...await page.evaluate(() => window.__longTasks));
    assert.ok(longest < LONGEST_TASK_MS, `longest task ${longest} ms`);
    for (const cut of [0, 10]) {
      // The whole text, then from 10 characters after its start to 10 before its end.
      if (cut) {
        await page.locator('#detailBody').evaluate((b, n) => {
          const walk = document.createTreeWalker(b, NodeFilter.SHOW_TEXT);
          const first = walk.nextNode();
          let last = first;
          for (let node = first; node; node = walk.nextNode()) last = node;
          window.getSelection().setBaseAndExtent(first, n, last, last.length - n);
        }, cut);
      }
      await page.keyboard.press('Control+c');
      const copied = await page.evaluate(() => navigator.clipboard.readText());
      const want = c.text.slice(cut, c.text.length - cut);
      assert.equal(copied.length, want.length);
      assert.equal(copied.slice(-200), want.slice(-200));
      assert.ok(copied === want, 'the copied text differs from the record text');
    }
    assertClean(problems);
    await page.close();
  });
}
