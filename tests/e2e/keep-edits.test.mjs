// Edits that must keep every line nobody touched, on the real program with real keys: a row added
// with Tab to a table whose cells hold escaped pipes, replace all over tables with "&#124;", a
// footnote added after a definition in the middle, an item added to a list written " - " with
// definitions after it, source mode reached with Ctrl+/, and a document over 200000 characters.
// Each is saved with Ctrl+S in the rich view, after Ctrl+/ and in source mode, and the file then
// differs from the old one only in the edited lines.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { start, type, keys, sleep, tempHome, waitFor, saveByKeys } from './flows-helpers.mjs';
import { longDoc } from '../fixtures/long.mjs';

const DIR = path.join(path.dirname(fileURLToPath(import.meta.url)), '../fixtures/keep-edits');
const fixture = (name) => fs.readFileSync(path.join(DIR, name), 'utf8');

/** The lines the two texts do not share at their start and end: [old lines, new lines]. */
function changedLines(a, b) {
  const x = a.split('\n');
  const y = b.split('\n');
  let p = 0;
  while (p < x.length && p < y.length && x[p] === y[p]) p++;
  let q = 0;
  while (q < x.length - p && q < y.length - p && x[x.length - 1 - q] === y[y.length - 1 - q]) q++;
  return [x.slice(p, x.length - q), y.slice(p, y.length - q)];
}

async function openWritten(app, home, name, text, timeout = 5000) {
  const file = path.join(home, name);
  fs.writeFileSync(file, text);
  await app.exec('cmdOpenPath(arguments[0])', file);
  await waitFor(() => app.exec('return activeTab.filePath === arguments[0] && !activeTab.dirty', file), { what: name, timeout });
  await sleep(400);
  return file;
}

/** Puts the caret at the end of the element a page expression finds (a function body). */
async function caretAtEndOf(app, find) {
  await app.exec(`vditor.focus();
    const el = (() => { ${find} })();
    const r = document.createRange();
    r.selectNodeContents(el);
    r.collapse(false);
    getSelection().removeAllRanges();
    getSelection().addRange(r);
    el.scrollIntoView({ block: 'nearest' });`);
  await sleep(80);
}

/** Waits until the editor's text has stopped changing. */
async function settledText(app) {
  let last = null;
  await waitFor(async () => {
    await sleep(400);
    const now = await app.exec('return vditor.getValue()');
    const same = now === last;
    last = now;
    return same;
  }, { what: 'the editor\'s text', timeout: 20000 });
}

const paragraph = (text) => `return [...editorEl().querySelectorAll('p')].find((p) => p.textContent.trim() === ${JSON.stringify(text)})`;

/** The edits of the rich view, each with real keys where it can be: [fixture, edit, what the file then is]. */
const EDITS = [
  ['pipes.md', async (app) => {
    // Tab in the last cell of the table whose other row holds a pipe in code: a new row.
    await caretAtEndOf(app, `return [...editorEl().querySelectorAll('table')][0].querySelector('tbody tr:last-child td:last-child')`);
    keys('Tab');
    await sleep(300);
    await type('Zq');
  }, (disk) => ({ inserted: 1, after: '| tab-click |' })],
  ['entity.md', async (app) => {
    keys('ctrl+h');
    await waitFor(() => app.exec('return !findBar.hidden'), { what: 'the find bar' });
    await app.exec('findInput.value = "模态框"; findInput.dispatchEvent(new Event("input")); replaceInput.value = "对话框";');
    await sleep(300);
    await app.exec('document.getElementById("replace-all").click()');
    await sleep(300);
    keys('Escape');
  }, (disk) => ({ exact: disk.replaceAll('模态框', '对话框') })],
  ['footnote.md', async (app) => {
    await caretAtEndOf(app, paragraph('第二段文字。'));
    await type('[^x]');
    keys('Return');
    await sleep(200);
    await type('[^x]: Zq');
  }, (disk) => ({ kept: disk.split('\n').filter((l) => l !== '第二段文字。'), has: ['第二段文字。[^x]', '[^x]: Zq'] })],
  ['list.md', async (app) => {
    await caretAtEndOf(app, `return [...editorEl().querySelectorAll('li')].find((li) => li.textContent.includes('Faster start-up'))`);
    keys('Return');
    await sleep(200);
    await type('Zq item');
  }, (disk) => ({ inserted: 1, after: ' - Faster start-up [#1202]' })],
];

/** Checks a written text against what an edit may change. */
function checkKept(name, disk, out, want) {
  const [gone, added] = changedLines(disk, out);
  if (want.exact !== undefined) assert.equal(out, want.exact, name);
  if (want.inserted !== undefined) {
    assert.deepEqual(gone, [], `${name}: no line of the file changed: ${JSON.stringify(out)}`);
    assert.equal(added.length, want.inserted, `${name}: ${JSON.stringify(added)}`);
    const at = out.split('\n').indexOf(added[0]);
    assert.ok(out.split('\n')[at - 1].startsWith(want.after), `${name}: the new line after ${want.after}: ${JSON.stringify(out)}`);
  }
  if (want.kept) {
    const lines = out.split('\n');
    let k = 0;
    for (const l of lines) if (k < want.kept.length && l === want.kept[k]) k++;
    assert.equal(k, want.kept.length, `${name}: every other line kept in order: ${JSON.stringify(out)}`);
    for (const h of want.has) assert.ok(lines.includes(h), `${name}: has ${h}: ${JSON.stringify(out)}`);
    assert.ok(!lines.some((l) => l && !l.trim()), `${name}: no line of spaces`);
  }
}

test('edits in the rich view, saved there and after Ctrl+/, change only the edited lines', async (t) => {
  const home = tempHome();
  const app = await start({ home });
  t.after(() => app.close());
  for (const [name, edit, expect] of EDITS) {
    const disk = fixture(name);
    const want = expect(disk);
    for (const via of ['rich', 'source']) {
      const file = await openWritten(app, home, `${via}-${name}`, disk);
      await edit(app);
      await waitFor(() => app.exec('return activeTab.dirty'), { what: `${name}: the edit` });
      await settledText(app);
      if (via === 'source') {
        // What the rich view would save is what source mode shows, and still counts as edited.
        const written = await app.exec('return textToWrite(activeTab, vditor.getValue())');
        keys('ctrl+slash');
        await waitFor(() => app.exec('return isSV()'), { what: 'source mode' });
        await sleep(300);
        assert.equal(await app.exec('return editorEl().value'), written, `${name}: source mode shows the text a save writes`);
        assert.equal(await app.exec('return activeTab.dirty'), true);
      }
      await saveByKeys(app);
      const out = fs.readFileSync(file, 'utf8');
      checkKept(`${name} (${via})`, disk, out, want);
      if (name === 'pipes.md' && via === 'rich') {
        // What exports read: the pipes in code stay in their cells.
        const cells = await app.exec('const d = document.createElement("div"); d.innerHTML = _saveEngine().html(vditor.getValue()); return [...d.querySelectorAll("tr")].map((r) => r.children.length)');
        assert.deepEqual(cells, [3, 3, 3, 3, 3, 3, 3], JSON.stringify(cells));
        assert.ok((await app.exec('return vditor.getValue()')).includes('`(value: string \\| number) => void`'));
      }
      if (via === 'source') keys('ctrl+slash');
      await waitFor(() => app.exec('return !isSV()'), { what: 'the rich view' });
      await app.exec('closeTab(activeTab, true)');
    }
  }
});

test('Ctrl+/ shows the file\'s own text; typing there and saving changes only the typed line', async (t) => {
  const home = tempHome();
  const app = await start({ home });
  t.after(() => app.close());
  const disk = fixture('source.md');
  const file = await openWritten(app, home, 'source.md', disk);
  keys('ctrl+slash');
  await waitFor(() => app.exec('return isSV()'), { what: 'source mode' });
  await sleep(300);
  assert.equal(await app.exec('return editorEl().value'), disk, 'the file as it is: indented code, "10." twice, the two-space break, no blank lines added');
  assert.equal(await app.exec('return activeTab.dirty'), false);
  keys('ctrl+End', 'Left');
  await type('Zq');
  await waitFor(() => app.exec('return activeTab.dirty'), { what: 'the typing' });
  await sleep(500);
  await saveByKeys(app);
  assert.equal(fs.readFileSync(file, 'utf8'), disk.replace('结尾段落。', '结尾段落。Zq'));
  // Back in the rich view, an edit there saves over the file again, and Ctrl+/ shows that text.
  keys('ctrl+slash');
  await waitFor(() => app.exec('return !isSV()'), { what: 'the rich view' });
  await sleep(300);
  await caretAtEndOf(app, paragraph('结尾段落。Zq'));
  await type('Wk');
  await waitFor(() => app.exec('return activeTab.dirty'), { what: 'the rich edit' });
  await sleep(500);
  keys('ctrl+slash');
  await waitFor(() => app.exec('return isSV()'), { what: 'source mode' });
  await sleep(300);
  const want = disk.replace('结尾段落。', '结尾段落。ZqWk');
  assert.equal(await app.exec('return editorEl().value'), want);
  await saveByKeys(app);
  assert.equal(fs.readFileSync(file, 'utf8'), want);
});

test('a document over 200000 characters: an edit in the middle changes only its line', async (t) => {
  const home = tempHome();
  const disk = longDoc(210000, 50, true);
  assert.ok(disk.length > 200000);
  const app = await start({ home, settings: { largeFileKB: 4096 } });
  t.after(() => app.close());
  const file = await openWritten(app, home, 'long.md', disk, 180000);
  assert.equal(await app.exec('return isSV()'), false);
  await caretAtEndOf(app, `return [...editorEl().querySelectorAll('h2')].find((h) => h.textContent.includes('版本 300.0'))`);
  await type('Zq');
  await waitFor(() => app.exec('return activeTab.dirty && vditor.getValue().includes("300.0Zq")'), { what: 'the typing', timeout: 120000 });
  await sleep(800);
  // The long view's text is made off the page's thread before the merge: on a busy machine that takes a while.
  await saveByKeys(app, 90000);
  const out = fs.readFileSync(file, 'utf8');
  assert.deepEqual(changedLines(disk, out), [['## 版本 300.0'], ['## 版本 300.0Zq']]);
});
