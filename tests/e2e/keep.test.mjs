// What a save keeps of a document through an edit, on the real program: every document of the
// corpus is opened, a word typed with real keys at the end of its last block and saved with
// Ctrl+S; the file then differs only by the typed text (else at least keeps every word and the
// meaning the engine reads).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, caretToEnd, type, keys, saveByKeys, sleep, tempHome, waitFor } from './flows-helpers.mjs';
import { corpus, compareKept, CORPUS_DIR } from '../fixtures/keep.mjs';
import { realDocs } from '../fixtures/real.mjs';

/** Documents of the corpus whose own text cannot be kept through the edit: only their meaning. */
const MEANING_ONLY = new Set([]);

/** The text written to `name` in the home folder and opened; its path once loaded. */
async function openWritten(app, home, name, text) {
  const file = path.join(home, name);
  fs.writeFileSync(file, text);
  await app.exec('cmdOpenPath(arguments[0])', file);
  await waitFor(() => app.exec('return activeTab.filePath === arguments[0] && !activeTab.dirty', file), { what: name });
  await sleep(300);
  return file;
}

/** "Zq" typed with real keys where the caret is, saved with Ctrl+S; the file's text after. */
async function typeAndSave(app, name, file) {
  await type('Zq');
  await waitFor(() => app.exec('return activeTab.dirty && vditor.getValue().includes("Zq")'), { what: `${name}: the typing` });
  await sleep(500);
  await saveByKeys(app);
  return fs.readFileSync(file, 'utf8');
}

test('the corpus through an edit at the end and a save: only the typed text differs', async (t) => {
  const home = tempHome();
  const app = await start({ home });
  t.after(() => app.close());
  const docs = corpus();
  const notExact = [];
  for (const [name, text] of docs) {
    const file = await openWritten(app, home, name, text);
    await caretToEnd(app);
    const out = await typeAndSave(app, name, file);
    const kept = compareKept(text, out, 'Zq');
    if (!kept.exact) {
      notExact.push(name);
      assert.deepEqual(kept.lost, [], `${name}: no word lost`);
      const same = await app.exec('const e = _saveEngine(); return meaningOf(e, arguments[0]).join("|") === meaningOf(e, arguments[1]).join("|")', kept.back, text);
      assert.ok(same, `${name}: the same meaning: ${JSON.stringify(out)}`);
    }
    await app.exec('closeTab(activeTab, true)');
  }
  t.diagnostic(`corpus ${docs.length}: ${docs.length - notExact.length} only the typed text, ${notExact.length} same meaning (${notExact.join(', ')})`);
  assert.deepEqual(notExact.filter((n) => !MEANING_ONLY.has(n)), [], 'the others keep their own text');
});

test('typing in the paragraph before the last definitions keeps every definition byte for byte', async (t) => {
  const home = tempHome();
  const app = await start({ home });
  t.after(() => app.close());
  const docs = [...corpus().filter(([name]) => name === 'ref-char-refs.md'), ...realDocs()];
  assert.equal(docs.length, 1 + realDocs().length);
  for (const [name, text] of docs) {
    const file = await openWritten(app, home, name, text);
    await app.exec(`
      vditor.focus();
      const p = [...editorEl().querySelectorAll(':scope > p')].pop();
      const r = document.createRange();
      r.selectNodeContents(p);
      r.collapse(false);
      getSelection().removeAllRanges();
      getSelection().addRange(r);`);
    await sleep(50);
    const out = await typeAndSave(app, name, file);
    assert.ok(compareKept(text, out, 'Zq').exact, `${name}: ${JSON.stringify(out)}`);
    await app.exec('closeTab(activeTab, true)');
  }
});

test('a command manual with CRLF ends and non-breaking spaces: a rich edit and a source-mode move keep every other byte', async (t) => {
  const home = tempHome();
  const app = await start({ home });
  t.after(() => app.close());
  const nb = '\u00a0';
  const lf = fs.readFileSync(path.join(CORPUS_DIR, 'cjk-command-manual.md'), 'utf8')
    + `\n正文引用[^1]。\n\n[^1]: 脚注${nb}一。\n\n结尾${nb}段。\n`;
  const file = await openWritten(app, home, 'ls.md', lf.replaceAll('\n', '\r\n'));
  // In the rich view, at the end of the last paragraph.
  await caretToEnd(app);
  let out = await typeAndSave(app, 'ls.md', file);
  assert.equal(out, lf.replace('结尾\u00a0段。', '结尾\u00a0段。Zq').replaceAll('\n', '\r\n'));
  // Opened in source mode: the footnote definition cut and pasted at the end with real keys.
  await app.exec('closeTab(activeTab, true)');
  await app.exec('toggleSource()');
  await openWritten(app, home, 'ls.md', lf.replaceAll('\n', '\r\n'));
  await waitFor(() => app.exec('return isSV() && !activeTab.dirty'), { what: 'source mode' });
  await app.exec(`
    const el = editorEl();
    el.focus();
    const at = el.value.indexOf('[^1]:');
    el.setSelectionRange(at, at);`);
  await sleep(50);
  keys('shift+Down', 'shift+Down', 'ctrl+x', 'ctrl+End', 'Return', 'ctrl+v');
  await waitFor(() => app.exec('return activeTab.dirty && /结尾 段。\\n+\\[\\^1\\]: /.test(vditor.getValue())'), { what: 'the move' });
  await sleep(500);
  const shown = await app.exec('return vditor.getValue()');
  await saveByKeys(app);
  out = fs.readFileSync(file, 'utf8');
  assert.equal(out.replaceAll('\r\n', '\n').replaceAll(nb, ' '), shown.replaceAll(nb, ' '), 'what source mode shows is what is saved');
  assert.ok(out.includes(`ls${nb}[选项]${nb}[文件]`) && out.includes(`结尾${nb}段。`), 'untouched lines keep their non-breaking spaces');
  assert.equal(await app.exec('return activeTab.dirty'), false);
});
