// Loads sections of the browser script without a page: the named section files, joined in the
// order given inside one strict-mode function as the build joins them, run in a fresh vm
// context that holds only the language's own globals plus `globals`; returns the top-level
// names asked for.
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const dir = new URL('../../../src/web/assets/app/', import.meta.url);

export function loadSections(sections, names, globals = {}) {
  const body = sections.map((name) => readFileSync(new URL(name, dir), 'utf8')).join('\n');
  const code = "(function () {\n'use strict';\n" + body + '\nreturn { ' + names.join(', ') + ' };\n})()';
  return vm.runInContext(code, vm.createContext({ ...globals }), { filename: sections.join('+') });
}
