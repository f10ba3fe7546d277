// A pointer press in one of the page's fields (the find bar, the rename field) while a word is
// still being composed there ends the composition without its text, through IBus and fcitx5.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { tempHome, waitFor, sleep, keys } from './flows-helpers.mjs';
import { INPUT_METHODS, startWithIME, composeAll, composeWord, imeState, clickAt, clickTextEnd } from './ime-helpers.mjs';

/** The page's fields a writer composes in, how each opens and what finds it. */
const FIELDS = [
  ['the find bar', 'ctrl+f', '#find-input'],
  ['the rename field', 'F2', '.modal-input'],
];

for (const im of INPUT_METHODS) {
  test(`${im.name}: a press in a field while composing there ends the composition without its text`, { skip: im.have ? false : `the session has no ${im.name}` }, async (t) => {
    const home = tempHome();
    const a = path.join(home, 'a.md');
    fs.writeFileSync(a, '# 标题甲\n\n第一段文字，用于测试。\n');
    const app = await startWithIME({ home, args: [a] }, im.key);
    t.after(() => app.close());
    await waitFor(() => app.exec('return activeTab && activeTab.filePath === arguments[0]', a), { what: 'a.md active' });
    const doc = await app.exec('return vditor.getValue()');
    for (const [name, key, field] of FIELDS) {
      await clickTextEnd(app);
      keys(key);
      await waitFor(() => app.exec('const f = document.querySelector(arguments[0]); return !!f && f.offsetWidth > 0 && document.activeElement === f;', field), { what: `${name} open` });
      await app.exec('const f = document.querySelector(arguments[0]); f.setSelectionRange(f.value.length, f.value.length);', field);
      const before = await app.exec('return document.querySelector(arguments[0]).value', field);
      const preedit = await composeAll(app, 'shijie');
      await clickAt(app, `const r = document.querySelector(${JSON.stringify(field)}).getBoundingClientRect();
        return r.width ? { x: r.right - 8, y: r.top + r.height / 2 } : null;`, name);
      await waitFor(async () => !(await imeState(app)).open, { what: `${name}: the composition ended` });
      await sleep(400);
      assert.equal(await app.exec('return document.querySelector(arguments[0]).value', field), before, `${name} holds "${preedit}"`);
      await app.exec('const f = document.querySelector(arguments[0]); f.setSelectionRange(f.value.length, f.value.length);', field);
      assert.equal(await composeWord(app, 'nihao'), '你好', `${name}: the next word`);
      await waitFor(() => app.exec('return document.querySelector(arguments[0]).value === arguments[1]', field, before + '你好'), { what: `${name}: the next word after the text` });
      keys('Escape');
      await waitFor(() => app.exec('const f = document.querySelector(arguments[0]); return !f || !f.offsetWidth;', field), { what: `${name} closed` });
      assert.equal(await app.exec('return vditor.getValue()'), doc, `${name}: the document`);
    }
  });
}
