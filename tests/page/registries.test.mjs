// The registries through which an app/ script calls scripts loaded after it: each step is put in
// by the script its default names, at that script's load, and a call before then is refused with
// that script's name instead of doing nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { PAGE_SCRIPTS, loadPage } from './lib/page.mjs';

const ts = createRequire(import.meta.url)('typescript');

/** Every top-level `const NAME = { step: notLoaded('x.js'), ... }` of the app/ scripts. */
function registries() {
  const out = [];
  for (const s of PAGE_SCRIPTS.filter((p) => p.src.startsWith('app/'))) {
    const sf = ts.createSourceFile(s.file, fs.readFileSync(s.file, 'utf8'), ts.ScriptTarget.Latest, true);
    for (const st of sf.statements) {
      if (!ts.isVariableStatement(st)) continue;
      for (const d of st.declarationList.declarations) {
        if (!ts.isIdentifier(d.name) || !d.initializer || !ts.isObjectLiteralExpression(d.initializer)) continue;
        for (const p of d.initializer.properties) {
          const v = ts.isPropertyAssignment(p) ? p.initializer : null;
          if (!v || !ts.isCallExpression(v) || v.expression.getText(sf) !== 'notLoaded') continue;
          const arg = v.arguments[0];
          out.push({ name: d.name.text, step: p.name.getText(sf), in: s.src, by: 'app/' + (arg && ts.isStringLiteral(arg) ? arg.text : '?') });
        }
      }
    }
  }
  return out;
}

test('each registry step is put in by the later script it names, and refused before that', () => {
  const steps = registries();
  assert.ok(new Set(steps.map((r) => r.name)).size >= 5, 'the registries were found');
  const order = PAGE_SCRIPTS.map((s) => s.src);
  for (const r of steps) {
    assert.ok(order.indexOf(r.by) > order.indexOf(r.in), `${r.name}.${r.step} of ${r.in} names ${r.by}, a script loaded after it`);
  }
  // The page loaded up to just before each filling script, and up to it.
  const stops = [...new Set(steps.map((r) => r.by))].sort((a, b) => order.indexOf(a) - order.indexOf(b));
  const before = order[order.indexOf(stops[0]) - 1];
  for (const upTo of [before, ...stops]) {
    const page = loadPage({ upTo });
    assert.deepEqual(page.errors, [], `the scripts up to ${upTo} load`);
    for (const r of steps.filter((x) => order.indexOf(x.in) <= order.indexOf(upTo))) {
      const filled = order.indexOf(r.by) <= order.indexOf(upTo);
      const isDefault = page.ev(`String(${r.name}.${r.step}) === String(notLoaded(''))`);
      assert.equal(!isDefault, filled, `${r.name}.${r.step} put in once ${r.by} has loaded (page up to ${upTo})`);
      if (filled) continue;
      const refused = page.ev(`(() => { try { ${r.name}.${r.step}(); return ''; } catch (e) { return String(e && e.message); } })()`);
      assert.equal(refused, '组件加载失败：' + path.basename(r.by), `${r.name}.${r.step} called early`);
    }
  }
});
