// The sections' contracts against their code: every section is joined, opens with a contract
// whose "Uses:" names what it takes from other sections, declares names no other section
// declares, and, when pure, touches no page.
import test from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';

const dir = new URL('../../../src/web/assets/app/', import.meta.url);
const order = [...readFileSync(new URL('sections.cmake', dir), 'utf8').matchAll(/^\s+([\w]+\.js)\)?$/gm)]
  .map((m) => m[1]);

// A section's contract (its opening comment lines) and its code without comments, the
// contents of strings and regular expression literals.
function readSection(name) {
  const text = readFileSync(new URL(name, dir), 'utf8');
  const contract = (text.match(/^(\/\/.*\n)+/) || [''])[0];
  const code = text.slice(contract.length)
    .replace(/'(?:\\.|[^'\\\n])*'|"(?:\\.|[^"\\\n])*"/g, "''")
    .replace(/\/\/.*$/gm, '')
    .replace(/(?<=[(,=:!&|?]\s*)\/(?:\\.|\[(?:\\.|[^\]\\])*\]|[^/\\\n])+\/[gimsuy]*/g, '/re/');
  const declared = [...code.matchAll(/^(?:async )?(?:function|const|let|class) ([\w$]+)/gm)].map((m) => m[1]);
  return { name, contract, code, declared };
}
const sections = order.map(readSection);
const word = (name) => new RegExp('(?<![\\w$])' + name.replace(/\$/g, '\\$') + '(?![\\w$])');

test('every section file is joined, once', () => {
  const files = readdirSync(dir).filter((f) => f.endsWith('.js')).sort();
  assert.deepEqual([...order].sort(), files);
  assert.equal(new Set(order).size, order.length);
});

test('each section opens with a contract that says what it uses', () => {
  for (const s of sections) assert.match(s.contract, /^\/\/ Uses: /m, s.name);
});

test('no name is declared by two sections', () => {
  const owner = new Map();
  for (const s of sections) {
    for (const d of s.declared) {
      assert.ok(!owner.has(d), d + ' in ' + s.name + ' and ' + owner.get(d));
      owner.set(d, s.name);
    }
  }
});

test("a section's contract names everything it takes from other sections", () => {
  const owner = new Map();
  for (const s of sections) for (const d of s.declared) owner.set(d, s.name);
  for (const s of sections) {
    const taken = new Set();
    // Names not read as a member (a.name) or written as a key (name: value).
    for (const m of s.code.matchAll(/(?<![.\w$])([A-Za-z_$][\w$]*)(?!\s*:(?!:))/g)) {
      if (owner.has(m[1]) && owner.get(m[1]) !== s.name) taken.add(m[1]);
    }
    const unnamed = [...taken].filter((n) => !word(n).test(s.contract)).map((n) => n + ' (' + owner.get(n) + ')');
    assert.deepEqual(unnamed, [], s.name);
  }
});

test('pure sections touch no page, timer or network', () => {
  const pure = sections.filter((s) => /^\/\/ Pure: /m.test(s.contract));
  assert.ok(pure.length > 0);
  for (const s of pure) {
    for (const name of ['document', 'window', 'el', 'st', 'setTimeout', 'fetch', 'Worker', 'self']) {
      assert.doesNotMatch(s.code, new RegExp('(?<![.\\w$])' + name + '(?![\\w$])'), s.name + ' uses ' + name);
    }
  }
});
