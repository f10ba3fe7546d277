// The sidebar and the folder search in the real program: the last folder opens at start, the
// filter, a rename that carries the image folder (the tab follows, the link is rewritten), a
// move by dragging in the tree, the trash with its question, and a search hit revealed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, waitFor, sleep, tempHome } from './flows-helpers.mjs';

test('open folder, filter, rename with images, drag-move, trash, search and reveal', async (t) => {
  const home = tempHome();
  const docs = path.join(home, 'notes');
  fs.mkdirSync(path.join(docs, 'a.assets'), { recursive: true });
  fs.mkdirSync(path.join(docs, 'sub'));
  fs.writeFileSync(path.join(docs, 'a.md'), '# Alpha\n\n![x](a.assets/x.png)\n');
  fs.writeFileSync(path.join(docs, 'a.assets', 'x.png'), 'png');
  fs.writeFileSync(path.join(docs, 'sub', 'b.md'), '# Beta\n\nfirst line\n\nfind (me) here\n');
  fs.writeFileSync(path.join(docs, 'c.md'), '# Gamma\n\nplain\n');
  const app = await start({ home, settings: { lastFolder: docs, fileView: 'list', sidebar: true } });
  t.after(() => app.close());
  const titles = () => app.exec('return [...document.querySelectorAll("#file-list .art-title")].map((e) => e.textContent).sort().join(",")');

  await waitFor(async () => (await titles()) === 'Alpha,Beta,Gamma', { what: 'the document list' });
  assert.equal(await app.exec('return document.getElementById("folder-name").textContent'), 'notes');

  await app.exec('const f = document.getElementById("file-filter"); f.value = "BETA"; f.dispatchEvent(new Event("input"));');
  await waitFor(async () => (await titles()) === 'Beta', { what: 'the filter' });
  await app.exec('const f = document.getElementById("file-filter"); f.value = ""; f.dispatchEvent(new Event("input"));');
  await waitFor(async () => (await titles()) === 'Alpha,Beta,Gamma', { what: 'the filter cleared' });

  // Rename the open document: its image folder and link go along, and so does the tab.
  const a = path.join(docs, 'a.md');
  await app.exec('document.querySelector(`#file-list .art[data-path="${arguments[0]}"]`).click()', a);
  await waitFor(() => app.exec('return activeTab.filePath === arguments[0]', a), { what: 'a.md open' });
  await app.exec('renamePath()');
  await waitFor(() => app.exec('return !!document.querySelector(".modal-input")'), { what: 'the name prompt' });
  await app.exec('document.querySelector(".modal-input").value = "renamed"; document.querySelector(".modal-actions .primary-btn").click();');
  const renamed = path.join(docs, 'renamed.md');
  await waitFor(() => app.exec('return activeTab.filePath === arguments[0]', renamed), { what: 'the tab to follow' });
  assert.equal(fs.readFileSync(renamed, 'utf8'), '# Alpha\n\n![x](renamed.assets/x.png)\n');
  assert.ok(fs.existsSync(path.join(docs, 'renamed.assets', 'x.png')));
  assert.match(await app.exec('return vditor.getValue()'), /renamed\.assets\/x\.png/);
  assert.equal(await app.exec('return activeTab.dirty'), false);
  await waitFor(() => app.exec('return !!document.querySelector(`#file-list .art.active[data-path="${arguments[0]}"]`)', renamed), { what: 'the list entry' });

  // Drag c.md onto the folder sub in the tree.
  await app.exec('setFileView("tree")');
  const c = path.join(docs, 'c.md');
  const sub = path.join(docs, 'sub');
  await waitFor(() => app.exec('return !!document.querySelector(`#file-tree [data-path="${arguments[0]}"]`)', c), { what: 'the tree' });
  await app.exec(`
    const from = document.querySelector(\`#file-tree [data-path="\${arguments[0]}"]\`).getBoundingClientRect();
    const to = document.querySelector(\`#file-tree [data-dir="\${arguments[1]}"]\`).getBoundingClientRect();
    const at = (r) => ({ clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, bubbles: true, cancelable: true, button: 0 });
    const src = document.elementFromPoint(at(from).clientX, at(from).clientY);
    src.dispatchEvent(new MouseEvent('mousedown', at(from)));
    document.dispatchEvent(new MouseEvent('mousemove', at(to)));
    document.dispatchEvent(new MouseEvent('mouseup', at(to)));`, c, sub);
  await waitFor(() => fs.existsSync(path.join(sub, 'c.md')) && !fs.existsSync(c), { what: 'the move' });
  await waitFor(() => app.exec('return document.querySelector(".toast") && document.querySelector(".toast").textContent'), { what: 'the toast' });
  assert.equal(await app.exec('return document.querySelector(".toast").textContent'), '已移动到 “sub”（图片引用如有相对路径需要检查）');

  // Trash the renamed document after its question; its clean tab closes.
  await app.exec('trashWithConfirm(arguments[0])', renamed);
  await waitFor(() => app.exec('return !!document.querySelector(".modal-mask .primary-btn.danger")'), { what: 'the question' });
  assert.equal(await app.exec('return document.querySelector(".modal-mask .modal-title").textContent'), '确定删除 “renamed.md” 吗？');
  await app.exec('document.querySelector(".modal-mask .primary-btn.danger").click()');
  await waitFor(() => !fs.existsSync(renamed), { what: 'the trash' });
  await waitFor(() => app.exec('return !tabs.some((t) => t.filePath === arguments[0])', renamed), { what: 'the tab to close' });

  // Search for a text holding a parenthesis and reveal the hit in the rich editor.
  await app.exec('commands["global-search"]()');
  await app.exec('const i = document.getElementById("gs-input"); i.value = "(ME)"; i.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));');
  await waitFor(() => app.exec('return !!document.querySelector(".gs-line")'), { what: 'the hits' });
  assert.equal(await app.exec('return document.getElementById("gs-summary").textContent'), '1 个文件 · 1 处结果');
  assert.equal(await app.exec('return document.querySelector(".gs-line mark").textContent'), '(me)');
  await app.exec('document.querySelector(".gs-line").click()');
  const b = path.join(sub, 'b.md');
  await waitFor(() => app.exec('return activeTab.filePath === arguments[0]', b), { what: 'b.md open' });
  await waitFor(() => app.exec('return String(getSelection())'), { what: 'the selection' });
  await sleep(100);
  assert.equal(await app.exec('return String(getSelection())'), '(me)');
  assert.equal(await app.exec('return !!editorEl().contains(getSelection().anchorNode)'), true);
});

test('a flat folder of 100,000 documents in the tree: drawn a page at a time, the page answering throughout', async (t) => {
  const home = tempHome();
  const docs = path.join(home, 'many');
  fs.mkdirSync(docs);
  for (let i = 0; i < 100000; i++) fs.writeFileSync(path.join(docs, `n${String(i).padStart(6, '0')}.md`), '');
  const app = await start({ home, settings: { lastFolder: docs, fileView: 'tree', sidebar: true } });
  t.after(() => app.close());
  const rows = () => app.exec('return document.querySelectorAll("#file-tree [data-path]").length');
  await waitFor(async () => (await rows()) > 0, { what: 'the tree', timeout: 60000 });
  // A script round trip is answered while the folder is shown, and only one page is drawn.
  assert.equal(await app.exec('return 1 + 1'), 2);
  const first = await rows();
  assert.ok(first <= 200, `first drawing: ${first} rows`);
  // Scrolled to its end, the tree draws the next page and still answers.
  await app.exec('const t = document.getElementById("file-tree"); t.scrollTop = t.scrollHeight; t.dispatchEvent(new Event("scroll"));');
  await waitFor(async () => (await rows()) > first, { what: 'the next page' });
  assert.equal(await app.exec('return 2 + 2'), 4);
  assert.ok((await rows()) <= first + 200);
});
