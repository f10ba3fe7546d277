// Edits on the real program with real keys that must keep every line nobody touched, in files
// whose form the engine writes otherwise: mixed line ends, a heading and items indented by one
// space, a table already padded, and definitions in groups shown in source mode by switching
// tabs. Each is saved with Ctrl+S and compared byte for byte with what the edit may change.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { start, type, keys, sleep, tempHome, waitFor, saveByKeys, xdotool } from './flows-helpers.mjs';

const DIR = path.join(path.dirname(fileURLToPath(import.meta.url)), '../fixtures/keep-edits');
const fixture = (name) => fs.readFileSync(path.join(DIR, name), 'utf8');

async function openWritten(app, home, name, bytes) {
  const file = path.join(home, name);
  fs.writeFileSync(file, bytes);
  await app.exec('cmdOpenPath(arguments[0])', file);
  await waitFor(() => app.exec('return activeTab.filePath === arguments[0] && !activeTab.dirty', file), { what: name });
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

/** Clicks at the centre of what a page expression (a function body returning an element) finds. */
async function clickOn(app, findBody) {
  const r = await app.exec(`const el = (() => { ${findBody} })();
    if (!el) return null;
    el.scrollIntoView({ block: 'nearest' });
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`);
  assert.ok(r, 'nothing to click: ' + findBody);
  const g = Object.fromEntries(xdotool('getwindowgeometry', '--shell', app.windowId()).trim().split('\n').map((l) => l.split('=')));
  xdotool('mousemove', '--sync', Math.round(Number(g.X) + r.x), Math.round(Number(g.Y) + r.y));
  await sleep(60);
  xdotool('click', '1');
  await sleep(150);
}

const inside = (sel, text) => `return [...editorEl().querySelectorAll('${sel}')].find((e) => e.textContent.includes(${JSON.stringify(text)}))`;

test('rich-view edits keep mixed line ends, one-space indents and a padded table\'s other rows', async (t) => {
  const home = tempHome();
  const app = await start({ home });
  t.after(() => app.close());

  // Mixed line ends: the edited line keeps its CR LF, the LF lines keep theirs; the bar names the majority.
  const mixed = '# 更新日志\r\n\r\n## 1.0.1\r\n- 修复按钮\r\n\r\n## 1.0.0\n- 首次发布\n- 新增组件\n';
  let file = await openWritten(app, home, 'CHANGELOG.md', mixed);
  assert.equal(await app.exec('return document.getElementById("sb-enc").textContent'), 'UTF-8 · CRLF');
  await caretAtEndOf(app, inside('li', '修复按钮'));
  await type('Zq');
  await waitFor(() => app.exec('return activeTab.dirty'), { what: 'the typing' });
  await settledText(app);
  await saveByKeys(app);
  assert.equal(fs.readFileSync(file, 'latin1'), Buffer.from(mixed.replace('修复按钮', '修复按钮Zq')).toString('latin1'));
  // A second edit, on an LF line, after the first save.
  await caretAtEndOf(app, inside('li', '新增组件'));
  await type('Wk');
  await waitFor(() => app.exec('return activeTab.dirty'), { what: 'the typing' });
  await settledText(app);
  await saveByKeys(app);
  assert.equal(fs.readFileSync(file, 'latin1'), Buffer.from(mixed.replace('修复按钮', '修复按钮Zq').replace('新增组件', '新增组件Wk')).toString('latin1'));
  await app.exec('closeTab(activeTab, true)');

  // A heading and items indented by one space: Enter after an item and a new one.
  const indented = fixture('indented.md');
  file = await openWritten(app, home, 'tokio.md', indented);
  await caretAtEndOf(app, inside('li', 'improve detection'));
  keys('Return');
  await sleep(200);
  await type('Zq item');
  await waitFor(() => app.exec('return activeTab.dirty'), { what: 'the new item' });
  await settledText(app);
  await saveByKeys(app);
  assert.equal(fs.readFileSync(file, 'utf8'), indented.replace('([#5208])\n', '([#5208])\n- Zq item\n'));
  await app.exec('closeTab(activeTab, true)');

  // One word in one cell of a padded table: only that row changes.
  const table = fixture('padded-table.md');
  file = await openWritten(app, home, 'DONATION.md', table);
  await caretAtEndOf(app, inside('td', '李四四四'));
  await type('Zqabc');
  await waitFor(() => app.exec('return activeTab.dirty'), { what: 'the typing' });
  await settledText(app);
  await saveByKeys(app);
  assert.equal(fs.readFileSync(file, 'utf8'), table.replace('李四四四', '李四四四Zqabc'));
});

test('a tab shown in source mode by switching to it shows the file, and a save there keeps it', async (t) => {
  const home = tempHome();
  const defs = fixture('defs.md');
  fs.writeFileSync(path.join(home, 'other.md'), '# 另一个\n\n文字。\n');
  const file = path.join(home, 'defs.md');
  fs.writeFileSync(file, defs);
  const app = await start({ home, args: [path.join(home, 'other.md'), file] });
  t.after(() => app.close());
  await waitFor(() => app.exec('return tabs.length === 2 && tabs.every((t) => !t.dirty)'), { what: 'both tabs' });
  await sleep(400);
  // defs.md has been shown in the rich view.
  if (!(await app.exec('return activeTab.filePath === arguments[0]', file))) {
    await clickOn(app, `return [...document.querySelectorAll('#tabbar .tab')].find((e) => e.textContent.includes('defs.md'))`);
    await waitFor(() => app.exec('return activeTab.filePath === arguments[0]', file), { what: 'defs.md' });
    await sleep(300);
  }
  assert.equal(await app.exec('return isSV()'), false);
  await clickOn(app, `return [...document.querySelectorAll('#tabbar .tab')].find((e) => e.textContent.includes('other.md'))`);
  await waitFor(() => app.exec('return activeTab.filePath.endsWith("other.md")'), { what: 'other.md' });
  keys('ctrl+slash');
  await waitFor(() => app.exec('return isSV()'), { what: 'source mode' });
  await sleep(300);
  await clickOn(app, `return [...document.querySelectorAll('#tabbar .tab')].find((e) => e.textContent.includes('defs.md'))`);
  await waitFor(() => app.exec('return activeTab.filePath === arguments[0]', file), { what: 'defs.md' });
  await sleep(300);
  assert.equal(await app.exec('return editorEl().value'), defs, 'the file as it is, its blank line between the groups too');
  assert.equal(await app.exec('return activeTab.dirty'), false);
  keys('ctrl+End', 'Left');
  await type('Zq');
  await waitFor(() => app.exec('return activeTab.dirty'), { what: 'the typing' });
  await sleep(500);
  await saveByKeys(app);
  assert.equal(fs.readFileSync(file, 'utf8'), defs.replace('[c]。', '[c]。Zq'));
});
