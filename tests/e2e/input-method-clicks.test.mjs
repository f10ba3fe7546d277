// A pointer press while a word is still being composed ends the composition without its text,
// through IBus and through fcitx5 (whose preedit is the raw letters, "shi jie"), in the rich view
// and in source mode: the document, its file and its crash draft never hold the preedit, and the
// next word lands where the writer puts the caret, as if nothing had been composed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { tempHome, waitFor, sleep, keys, saveByKeys, configDir, draftFiles } from './flows-helpers.mjs';
import { INPUT_METHODS, twoOpen, startWithIME, composeAll, composeWord, imeState, clickAt, clickTextEnd } from './ime-helpers.mjs';

/** Every draft record's text, joined. */
function drafts(home) {
  return draftFiles(home).map((f) => {
    try { return fs.readFileSync(path.join(configDir(home), 'drafts', f), 'utf8'); } catch { return ''; }
  }).join('\n');
}

const tabPoint = (name) => `const t = [...document.querySelectorAll('#tabbar .tab')].find((e) => e.textContent.includes(${JSON.stringify(name)}));
  if (!t) return null; const r = t.getBoundingClientRect(); return r.width ? { x: r.left + Math.min(r.width / 2, 30), y: r.top + r.height / 2 } : null;`;

/** Where each kind of press goes, and what follows it before the check. */
const CLICKS = [
  ['a click on another tab and back', async (app, a) => {
    await clickAt(app, tabPoint('b.md'), 'the tab b.md');
    await waitFor(() => app.exec('return activeTab.filePath !== arguments[0]', a), { what: 'b.md shown' });
    await sleep(300);
    await clickAt(app, tabPoint('a.md'), 'the tab a.md');
    await waitFor(() => app.exec('return activeTab.filePath === arguments[0]', a), { what: 'a.md back' });
  }],
  ['a click on the status bar', (app) => clickAt(app, `const r = document.getElementById('sb-count').getBoundingClientRect();
    return r.width ? { x: r.left + r.width / 2, y: r.top + r.height / 2 } : null;`, 'the word count')],
  ['a click in the text', (app) => clickAt(app, `const el = editorEl(); const h = isSV() ? el : el.querySelector('h1');
    const r = h.getBoundingClientRect(); return r.width ? { x: r.left + 40, y: r.top + 12 } : null;`, 'the top of the text')],
  ['a click in the sidebar', (app) => clickAt(app, `const s = document.getElementById('sidebar').getBoundingClientRect();
    return s.width ? { x: s.left + s.width / 2, y: s.bottom - 30 } : null;`, 'the empty sidebar')],
];

/** Puts the caret at the end of the document's text, by a click in the rich view. */
async function caretAtEnd(app, source) {
  if (!source) return clickTextEnd(app);
  await app.exec('const el = editorEl(); el.focus(); const n = el.value.replace(/\\n+$/, "").length; el.setSelectionRange(n, n);');
  await sleep(100);
}

for (const im of INPUT_METHODS) {
  for (const source of [false, true]) {
    const view = source ? 'source mode' : 'the rich view';
    test(`${im.name}, ${view}: a press while composing ends the composition without its text`, { skip: im.have ? false : `the session has no ${im.name}` }, async (t) => {
      const { app, home, a, b } = await twoOpen(im.key);
      t.after(() => app.close());
      if (source) {
        await clickTextEnd(app);
        keys('ctrl+slash');
        await waitFor(() => app.exec('return isSV()'), { what: 'source mode' });
      }
      for (const [name, press] of CLICKS) {
        const row = `${im.name}, ${view}, ${name}`;
        await caretAtEnd(app, source);
        const before = await app.exec('return vditor.getValue()');
        const disk = fs.readFileSync(a, 'utf8');
        const preedit = await composeAll(app, 'shijie');
        assert.ok((await app.exec('return vditor.getValue()')) === before, `${row}: the committed text while composing`);
        await press(app, a);
        await waitFor(async () => !(await imeState(app)).open, { what: `${row}: the composition ended` });
        await sleep(600);
        assert.equal(await app.exec(source ? 'return isSV()' : 'return !isSV()'), true, `${row}: the view`);
        assert.equal(await app.exec('return vditor.getValue()'), before, `${row}: the document holds "${preedit}"`);
        assert.equal(await app.exec('return activeTab.dirty'), false, `${row}: marked as changed`);
        assert.equal(fs.readFileSync(a, 'utf8'), disk, `${row}: the file`);
        const d = drafts(home);
        assert.ok(!d.includes(preedit) && !/shi ?jie/.test(d), `${row}: a draft holds the preedit`);
        // The input method forgot the composition: the next word is only that word, after the text.
        await caretAtEnd(app, source);
        assert.equal(await composeWord(app, 'nihao'), '你好', `${row}: the next word`);
        await waitFor(() => app.exec('return vditor.getValue().trimEnd() === arguments[0]', before.trimEnd() + '你好'),
          { what: `${row}: the next word after the text` }).catch(async (e) => {
          throw new Error(`${e.message} ${JSON.stringify(await app.exec('return vditor.getValue()'))}`);
        });
        await saveByKeys(app);
      }
    });
  }
}
