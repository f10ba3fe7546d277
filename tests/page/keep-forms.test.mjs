// Edits in files whose form the engine writes otherwise, typed as the editor takes keys (the
// block with the caret read again by the engine, with the definition blocks, which then move
// to the end): a table already padded, a heading and items indented by one space, definitions
// in groups, an HTML block, a list before another, a paragraph ending in a space. The written
// text differs from the file only in the edited lines.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { lutePage } from './lib/lute-page.mjs';
import { tabsPage } from './tabs-harness.mjs';

const J = JSON.stringify;
const DIR = path.join(path.dirname(fileURLToPath(import.meta.url)), '../fixtures/keep-edits');
const fixture = (name) => fs.readFileSync(path.join(DIR, name), 'utf8');

describe('edits keep the file\'s own form of every line nobody touched', () => {
  const p = lutePage();
  // The editor's text after typing `text` after the `nth` place of `find` in the view's text
  // (a new item when `text` starts with a line end): the top-level block (a list with the lists
  // next to it) is read again with the definition blocks, as the editor does on input.
  p.ev(`window.typeIn = (md, find, text, nth, before) => {
    const lute = vditor.vditor.lute;
    const root = document.createElement('div');
    root.innerHTML = lute.Md2VditorIRDOM(md);
    const w = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    let node = null;
    let n = nth;
    while (w.nextNode()) {
      const t = w.currentNode;
      if (t.data.includes(find) && !t.parentElement.closest('.vditor-ir__preview') && n-- === 0) { node = t; break; }
    }
    if (!node) throw new Error('not in the view: ' + find);
    const at = node.data.indexOf(find) + (before ? 0 : find.length);
    if (text[0] === '\\n') {
      const li = node.parentElement.closest('li');
      const item = li.cloneNode(false);
      item.textContent = text.slice(1);
      li.after(item);
    } else node.data = node.data.slice(0, at) + text + node.data.slice(at);
    const moved = '[data-type="link-ref-defs-block"], [data-type="footnotes-block"]';
    let block = node.parentElement;
    while (block.parentElement !== root) block = block.parentElement;
    let html = block.outerHTML;
    if (/^(UL|OL)$/.test(block.tagName)) {
      const [prev, next] = [block.previousElementSibling, block.nextElementSibling];
      if (prev && /^(UL|OL)$/.test(prev.tagName)) { html = prev.outerHTML + html; prev.remove(); }
      if (next && /^(UL|OL)$/.test(next.tagName)) { html += next.outerHTML; next.remove(); }
    }
    if (!block.matches(moved)) for (const d of root.querySelectorAll(moved)) { html += d.outerHTML; d.remove(); }
    block.outerHTML = lute.SpinVditorIRDOM(html);
    for (const type of ['link-ref-defs-block', 'footnotes-block']) {
      const all = root.querySelectorAll('[data-type="' + type + '"]');
      all.forEach((d, i) => { if (i) { all[0].insertAdjacentHTML('beforeend', d.innerHTML); d.remove(); } });
      if (all.length) root.appendChild(all[0]);
    }
    return lute.VditorIRDOM2Md(root.innerHTML).replace(/\\u00a0/g, ' ');
  };`);
  /** What a save writes after typing `text` after (or before) `find` in the file `disk`. */
  const typed = (disk, find, text, nth = 0, before = false) => {
    const base = p.ev(`roundTrip(${J(disk)})`);
    const value = p.ev(`typeIn(${J(base)}, ${J(find)}, ${J(text)}, ${nth}, ${before})`);
    assert.notEqual(value, base, 'the typing is in the editor\'s text');
    return p.ev(`keepText(${J(disk)}, ${J(base)}, ${J(value)}, _saveEngine())`);
  };

  test('a word in one cell of a padded table changes that row only', () => {
    const disk = fixture('padded-table.md');
    assert.equal(typed(disk, '李四四四', 'Zqabc'), disk.replace('李四四四', '李四四四Zqabc'));
    // The edited cell gets one space of padding on each side.
    assert.equal(typed(disk, '谢谢作者', '们'), disk.replace('| 谢谢作者 |', '| 谢谢作者们 |'));
  });

  test('a heading, items and definitions indented by one space: a new item or word changes its line only', () => {
    const disk = fixture('indented.md');
    assert.equal(typed(disk, 'improve detection', '\nZq item'), disk.replace('([#5208])\n', '([#5208])\n- Zq item\n'));
    assert.equal(typed(disk, 'defer', ' Zq'), disk.replace('defer', 'defer Zq'));
    // In the middle of the list: the items after it keep their space, the definition is written once.
    const items = fixture('indented-items.md');
    assert.equal(typed(items, 'one', '\nZq item'), items.replace(' - two', '- Zq item\n - two'));
  });

  test('a paragraph ending in a space keeps it when text is typed after it', () => {
    const disk = fixture('trailing-space.md');
    assert.equal(typed(disk, '两个对像:', 'Zq'), disk.replace('两个对像: ', '两个对像: Zq'));
    assert.equal(typed(disk, '第二行', 'Zq'), disk.replace('第二行', '第二行Zq'));
    // Spaces the user deletes or types between words are written as the user left them.
    for (const [file, value] of [['你 好，世界, 朋友。\n', '你好，世界,朋友。\n'], ['你好，世界,朋友。\n', '你好， 世界, 朋友。\n']]) {
      const base = p.ev(`roundTrip(${J(file)})`);
      assert.equal(p.ev(`keepText(${J(file)}, ${J(base)}, ${J(value)}, _saveEngine())`), value);
    }
  });

  test('text typed at the start of an HTML block keeps the block\'s indentation and lines', () => {
    const disk = fixture('html-block.md');
    // Ctrl+Home and typing: the block is read as a paragraph, which the engine writes unindented.
    assert.equal(typed(disk, '', '你好'), '你好' + disk);
    assert.equal(typed(disk, '<div', 'Zq', 0, true), disk.replace('<div', 'Zq<div'));
    // The edit and its meaning are still checked: a space typed between words stays.
    assert.equal(typed(disk, '高质量', ' '), disk.replace('高质量', '高质量 '));
  });

  test('a list the file keeps loose keeps its blank line when an item is typed in or added', () => {
    const disk = fixture('loose-list.md');
    assert.equal(typed(disk, '35886835', '\nZq'), disk.replace('35886835\n', '35886835\n- Zq\n'));
    assert.equal(typed(disk, '35886835', 'Zq'), disk.replace('35886835', '35886835Zq'));
    assert.equal(typed(disk, 'Awesome Naive UI', 'Zq'), disk.replace('Awesome Naive UI', 'Awesome Naive UIZq'));
  });

  test('a cell typed in a table the file writes unpadded, with blank lines of its own after it', () => {
    // The table's rows and the blank lines after it differ on both sides: merged cell by cell,
    // the fence's info, the quote and the lines under the heading stay.
    const disk = fixture('table-tail.md');
    const row = '|uni-indexed-list|[索引列表](https://example.org/plugin?name=uni-indexed-list)|';
    assert.equal(typed(disk, '索引列表', 'Zqab'), disk.replace(row, '|uni-indexed-list| [索引列表Zqab](https://example.org/plugin?name=uni-indexed-list) |'));
  });
});

describe('a save that writes the editor\'s own text', () => {
  test('says how many lines nobody edited it writes in the editor\'s form', async () => {
    // The stand-in's normal form: "*" bullets become "-"; without the engine the edits cannot be
    // laid over the file's text.
    const p = tabsPage({ files: { '/d/list.md': '* one\n* two\n' } }, { norm: '(s) => s.replace(/^\\* /gm, "- ")' });
    await p.open('/d/list.md');
    p.type('three\n');
    await p.ev('saveDoc()');
    assert.equal(p.core.files.get('/d/list.md').content, '- one\n- two\nthree\n');
    const toasts = () => [...p.document.querySelectorAll('.toast')].map((t) => t.textContent);
    assert.deepEqual(toasts(), ['已保存']);
    await new Promise((r) => setTimeout(r, 1900));
    assert.deepEqual(toasts(), ['保存时另有 2 行未编辑的内容按编辑器的格式写入']);
    // A save that keeps the file's lines says only that it saved.
    p.type('four\n');
    await p.ev('saveDoc()');
    assert.equal(p.core.files.get('/d/list.md').content, '- one\n- two\nthree\nfour\n');
    await new Promise((r) => setTimeout(r, 1900));
    assert.deepEqual(toasts(), [], 'nothing more to say');
  });
});

