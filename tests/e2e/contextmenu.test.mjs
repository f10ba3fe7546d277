// The editor's context menu on the real program, with the real mouse and keyboard: the table
// submenu's rows change a real table, pasted addresses become links (and video addresses
// players), and clearing the format of a block the text cannot be paired with touches only
// the selection; 文章目录 becomes a table of contents; a link spelling an open document's path another way finds its tab.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, waitFor, sleep, tempHome, keys, xdotool } from './flows-helpers.mjs';
import { launch } from './lib/app.mjs';

function geometry(app) {
  const out = xdotool('getwindowgeometry', '--shell', app.windowId());
  const v = Object.fromEntries(out.trim().split('\n').map((l) => l.split('=')));
  return { x: Number(v.X), y: Number(v.Y) };
}

/** Clicks at the centre of what a page expression (a function body returning an element) finds. */
async function clickOn(app, findBody, button = 1) {
  const r = await app.exec(`const el = (() => { ${findBody} })();
    if (!el) return null;
    const box = el instanceof Range ? el.startContainer.parentElement : el;
    if (box) box.scrollIntoView({ block: 'nearest' });
    const r = el.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`);
  assert.ok(r, 'nothing to click: ' + findBody);
  const g = geometry(app);
  xdotool('mousemove', '--sync', Math.round(g.x + r.x), Math.round(g.y + r.y));
  await sleep(60);
  xdotool('click', String(button));
  await sleep(120);
}

/** Chooses a row of the open menu, then rows of the submenus it opens, by label. */
async function choose(app, ...labels) {
  for (const [i, label] of labels.entries()) {
    const where = i === 0 ? '#ctx-menu' : '.ctx-panel';
    await waitFor(() => app.exec(`return [...document.querySelectorAll(arguments[0] + ' .ctx-item')]
      .some((r) => r.querySelector('.ctx-label').textContent === arguments[1]);`, where, label), { what: 'menu row ' + label });
    await clickOn(app, `return [...document.querySelectorAll(${JSON.stringify(where + ' .ctx-item')})]
      .find((r) => r.querySelector('.ctx-label').textContent === ${JSON.stringify(label)});`);
  }
}

/** Loads a text into the editor as a fresh document state. */
async function load(app, md) {
  await app.exec('vditor.setValue(arguments[0], true); onInput();', md);
  await sleep(300);
}

const value = (app) => app.exec('return vditor.getValue()');

/** A Markdown table's cells by row, with the alignment row as its own row of marks. */
function grid(md) {
  return md.split('\n').filter((l) => l.trim().startsWith('|'))
    .map((l) => l.trim().replace(/^\||\|$/g, '').split('|').map((c) => c.trim()));
}

const TABLE = '| a | b |\n| --- | --- |\n| 1 | 2 |\n| 3 | 4 |\n';

test('the table submenu changes the clicked cell\'s row or column', async (t) => {
  const app = await start({ home: tempHome() });
  t.after(() => app.close());
  const dash = /^:?-+:?$/;
  const cases = [
    ['下方插入行', [['a', 'b'], null, ['1', '2'], ['', ''], ['3', '4']]],
    ['上方插入行', [['a', 'b'], null, ['', ''], ['1', '2'], ['3', '4']]],
    ['左侧插入列', [['a', '', 'b'], null, ['1', '', '2'], ['3', '', '4']]],
    ['右侧插入列', [['a', 'b', ''], null, ['1', '2', ''], ['3', '4', '']]],
    ['删除当前行', [['a', 'b'], null, ['3', '4']]],
    ['删除当前列', [['a'], null, ['1'], ['3']]],
    ['本列居中', [['a', 'b'], ':-:', ['1', '2'], ['3', '4']]],
    ['本列右对齐', [['a', 'b'], '-:', ['1', '2'], ['3', '4']]],
  ];
  for (const [label, want] of cases) {
    await load(app, TABLE);
    // A right click in the cell "2", with nothing selected: the caret goes to that cell.
    await clickOn(app, 'return [...editorEl().querySelectorAll("td")].find((c) => c.textContent.trim() === "2");', 3);
    await choose(app, '表格', label);
    await waitFor(async () => (await value(app)) !== TABLE, { what: label + ' to change the table', timeout: 5000 });
    const rows = grid(await value(app));
    assert.equal(rows.length, want.length, `${label}: ${JSON.stringify(rows)}`);
    want.forEach((row, i) => {
      if (row === null) rows[i].forEach((c) => assert.match(c, dash, `${label}: alignment row`));
      else if (typeof row === 'string') {
        assert.match(rows[i][0], /^:?-+$/, `${label}: first column keeps its alignment`);
        assert.match(rows[i][1], row === ':-:' ? /^:-+:$/ : /^-+:$/, `${label}: ${JSON.stringify(rows[i])}`);
      } else assert.deepEqual(rows[i], row, `${label}: row ${i}`);
    });
  }
  // The menu holds the table row only inside a table.
  await load(app, 'plain text\n');
  await clickOn(app, 'return editorEl().querySelector("p");', 3);
  await waitFor(() => app.exec('return !document.getElementById("ctx-menu").hidden'), { what: 'the menu' });
  assert.equal(await app.exec(`return [...document.querySelectorAll('#ctx-menu .ctx-label')].some((l) => l.textContent === '表格')`), false);
  xdotool('key', 'Escape');
});

/** Selects a word of a block (by its text), or puts the caret at the block's end. */
async function selectWord(app, blockText, word) {
  await app.exec(`vditor.focus();
    const p = [...editorEl().children].find((e) => e.textContent.includes(arguments[0]));
    const walker = document.createTreeWalker(p, NodeFilter.SHOW_TEXT);
    let n; const r = document.createRange();
    if (!arguments[1]) { r.selectNodeContents(p); r.collapse(false); }
    while (arguments[1] && (n = walker.nextNode())) {
      const i = n.nodeValue.indexOf(arguments[1]);
      if (i >= 0) { r.setStart(n, i); r.setEnd(n, i + arguments[1].length); break; }
    }
    getSelection().removeAllRanges(); getSelection().addRange(r);`, blockText, word);
  await sleep(80);
}

async function pasteByKeys(app, text) {
  await app.run('await window.__MIRELO__.clipboard.writeText(args[0]);', text);
  await sleep(100);
  keys('ctrl+v');
  await sleep(400);
}

test('a pasted address becomes a link; a video address a player; other text stays text', async (t) => {
  const home = tempHome();
  const doc = path.join(home, 'paste.md');
  fs.writeFileSync(doc, 'hello world\n\nsecond line\n\nthird\n');
  const app = await start({ home, args: [doc] });
  t.after(() => app.close());

  // A selected word on one line becomes the link's text.
  await selectWord(app, 'hello world', 'world');
  await pasteByKeys(app, 'https://example.org/wiki/Foo_(bar)');
  await waitFor(async () => (await value(app)).includes('[world](https://example.org/wiki/Foo_(bar))'), { what: 'the link over the word' });

  // Nothing selected: the address is its own text; an unbalanced ")" stays inside the target.
  await selectWord(app, 'second line', '');
  await pasteByKeys(app, 'https://example.org/x)');
  await waitFor(async () => /\[https:\/\/example\.org\/x\\?\)\]\(https:\/\/example\.org\/x%29\)/.test(await value(app)),
    { what: 'the address link', timeout: 5000 }).catch(async () => assert.fail(await value(app)));

  // Text holding an address among other words is an ordinary paste.
  await selectWord(app, 'third', '');
  await pasteByKeys(app, 'see https://example.org/y now');
  await waitFor(async () => (await value(app)).includes('see https://example.org/y now'), { what: 'the plain paste' })
    .catch(async () => assert.fail(await value(app)));
  assert.doesNotMatch(await value(app), /\]\(https:\/\/example\.org\/y\)/);

  // A video address: a player between blank lines, and the toast that says so.
  await selectWord(app, 'third', '');
  await pasteByKeys(app, 'https://youtu.be/dQw4w9WgXcQ?t=42');
  await waitFor(async () => (await value(app)).includes('<iframe src="https://www.youtube.com/embed/dQw4w9WgXcQ?start=42" title="YouTube 视频"'),
    { what: 'the player' }).catch(async () => assert.fail(await value(app)));
  assert.equal(await app.exec('return [...document.querySelectorAll(".toast")].map((t) => t.textContent).join()'), '已识别为视频，自动嵌入播放器');

  // The menu's paste row goes the same way: a right click on the selected word keeps it.
  await app.run('await window.__MIRELO__.clipboard.writeText(args[0]);', 'https://example.org/menu');
  await selectWord(app, 'hello', 'hello');
  await clickOn(app, 'return getSelection().getRangeAt(0);', 3);
  await choose(app, '粘贴');
  await waitFor(async () => (await value(app)).includes('[hello](https://example.org/menu)'), { what: 'the menu paste' })
    .catch(async () => assert.fail(await value(app)));

  // Source mode: with nothing selected an autolink.
  await app.exec('toggleSource()');
  await sleep(300);
  await app.exec('const ta = editorEl(); ta.focus(); ta.setSelectionRange(ta.value.length, ta.value.length);');
  await pasteByKeys(app, 'https://example.org/z');
  await waitFor(async () => (await app.exec('return editorEl().value')).includes('<https://example.org/z>'), { what: 'the autolink' })
    .catch(async () => assert.fail(await app.exec('return editorEl().value')));
});

test('clearing the format of a block the text cannot be paired with replaces only the selection', async (t) => {
  const home = tempHome();
  const doc = path.join(home, 'misaligned.md');
  // A blank line inside the fence makes one more piece of text than blocks; the empty paragraph
  // typed below makes one more block again, so the counts agree while the pairs are shifted.
  const md = 'intro\n\n```\nx\n\ny\n```\n\npara **one**\n\n**target** here\n';
  fs.writeFileSync(doc, md);
  const app = await start({ home, args: [doc] });
  t.after(() => app.close());
  await selectWord(app, 'para', '');
  keys('Return');
  await sleep(600);
  const counts = await app.exec(`return [editorEl().children.length, vditor.getValue().replace(/\\n+$/, '').split(/\\n{2,}/).length]`);
  assert.equal(counts[0], counts[1], 'blocks and pieces agree in number: ' + JSON.stringify(counts));

  await app.exec(`vditor.focus(); const p = [...editorEl().children].find((e) => e.textContent.startsWith('para'));
    const r = document.createRange(); r.selectNodeContents(p); getSelection().removeAllRanges(); getSelection().addRange(r);`);
  await sleep(100);
  await clickOn(app, 'return [...editorEl().children].find((e) => e.textContent.startsWith("para"));', 3);
  await choose(app, '排版工具', '清除选中内容的格式');
  await waitFor(async () => !(await value(app)).includes('para **one**'), { what: 'the format to go' })
    .catch(async () => assert.fail(await value(app)));
  const after = await value(app);
  assert.match(after, /```\nx\n\ny\n```/, 'the fenced block is whole: ' + JSON.stringify(after));
  assert.match(after, /(^|\n)para one\n/, JSON.stringify(after));
  assert.match(after, /\*\*target\*\* here/);
  assert.match(after, /^intro\n/);

  // A block that pairs with its text is cleared as a whole.
  await load(app, '## 标题 **粗**\n\n其他 *斜*\n');
  await app.exec(`vditor.focus(); const h = editorEl().querySelector('h2');
    const r = document.createRange(); r.selectNodeContents(h); getSelection().removeAllRanges(); getSelection().addRange(r);`);
  await app.exec('clearFormat()');
  await waitFor(async () => (await value(app)).startsWith('标题 粗\n'), { what: 'the heading cleared' })
    .catch(async () => assert.fail(await value(app)));
  assert.match(await value(app), /其他 \*斜\*/);
});

/**
 * A desktop handler of the test's own for web addresses and folders: it writes what it is asked
 * to open to a log. Answers the environment that makes it the default and the log's path.
 */
function recorder(home) {
  const log = path.join(home, 'opened.log');
  const script = path.join(home, 'record.sh');
  fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  const types = ['x-scheme-handler/http', 'x-scheme-handler/https', 'inode/directory'];
  fs.mkdirSync(path.join(home, 'data/applications'), { recursive: true });
  fs.writeFileSync(path.join(home, 'data/applications/mirelo-recorder.desktop'),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${script} %u\nMimeType=${types.join(';')};\n`);
  fs.writeFileSync(path.join(home, 'config/mimeapps.list'),
    '[Default Applications]\n' + types.map((t) => `${t}=mirelo-recorder.desktop\n`).join(''));
  const opened = () => { try { return fs.readFileSync(log, 'utf8').split('\n').filter(Boolean); } catch { return []; } };
  return { env: { XDG_DATA_HOME: path.join(home, 'data') }, opened };
}

/** Ctrl+click on what a page expression finds. */
async function ctrlClick(app, findBody) {
  xdotool('keydown', 'ctrl');
  try {
    await clickOn(app, findBody);
  } finally {
    xdotool('keyup', 'ctrl');
  }
  await sleep(150);
}

/** A range over a piece of the editor's text, for pointing at it. */
const textAt = (piece) => `const w = document.createTreeWalker(editorEl(), NodeFilter.SHOW_TEXT);
  for (let n = w.nextNode(); n; n = w.nextNode()) {
    const i = n.nodeValue.indexOf(${JSON.stringify(piece)});
    if (i >= 0) { const r = document.createRange(); r.setStart(n, i + 2); r.setEnd(n, i + 4); return r; }
  }
  return null;`;
const linkText = (label) => `return [...editorEl().querySelectorAll('[data-type="a"] .vditor-ir__link')].find((e) => e.textContent === ${JSON.stringify(label)});`;

test('文章目录 from the menu at the end of a paragraph, and in its middle, becomes a table of contents', async (t) => {
  const home = tempHome();
  const doc = path.join(home, 'toc.md');
  fs.writeFileSync(doc, '# 标题一\n\n第一段文字\n\n## 标题二\n\n前半后半\n');
  const app = await start({ home, args: [doc] });
  t.after(() => app.close());
  for (const [text, at, want] of [['第一段文字', 5, '第一段文字\n\n[toc]\n'], ['前半后半', 2, '前半\n\n[toc]\n\n后半']]) {
    await load(app, '# 标题一\n\n第一段文字\n\n## 标题二\n\n前半后半\n');
    const caret = `const p = [...editorEl().querySelectorAll('p')].find((x) => x.textContent === ${JSON.stringify(text)});
      const n = document.createTreeWalker(p, NodeFilter.SHOW_TEXT).nextNode();
      const r = document.createRange(); r.setStart(n, ${at}); r.collapse(true);`;
    await app.exec(`vditor.focus(); ${caret} getSelection().removeAllRanges(); getSelection().addRange(r);`);
    await clickOn(app, `${caret} return r;`, 3);
    await app.exec(`${caret} getSelection().removeAllRanges(); getSelection().addRange(r);`);
    await choose(app, '插入', '文章目录');
    await waitFor(() => app.exec('return !!editorEl().querySelector("[data-type=toc-block]")'), { what: 'the table of contents, at ' + text });
    const md = await value(app);
    assert.ok(md.includes(want), JSON.stringify(md));
    assert.equal(await app.exec('return [...editorEl().querySelectorAll("[data-type=toc-block] span, [data-type=toc-block] li")].map((e) => e.textContent).join("|").includes("标题二")'), true);
  }
});

test('links: Ctrl+click opens web addresses on the desktop, anchors, documents and other files', async (t) => {
  const home = tempHome();
  const rec = recorder(home);
  const filler = Array.from({ length: 60 }, (_, i) => `填充段落 ${i + 1}。`).join('\n\n');
  const a = path.join(home, 'a.md');
  fs.mkdirSync(path.join(home, 'img'));
  fs.writeFileSync(path.join(home, 'img/pic.png'), 'not really a picture');
  fs.writeFileSync(path.join(home, 'b.md'), `# B\n\n${filler}\n\n## 细节\n\nend\n`);
  fs.writeFileSync(a, `# 开始\n\n[外部](www.example.org/path) [锚点](#第二-节) [文档](b.md#细节) [图片](img/pic.png) [缺失](none.md)\n\n`
    + `裸地址 https://example.org/bare，后文\n\n${filler}\n\n## 第二 节\n\nend\n`);
  const app = await launch({ home, args: [a], env: rec.env });
  t.after(() => app.close());
  await waitFor(() => app.mapped(), { what: 'the window', timeout: 15000 });
  await waitFor(() => app.exec('return !!window.vditor && !!activeTab && !!editorEl() && !!editorEl().querySelector("[data-type=a]")'), { what: 'the document' });
  xdotool('windowactivate', '--sync', app.windowId());
  await sleep(200);

  await ctrlClick(app, linkText('外部'));
  await ctrlClick(app, textAt('example.org/bare'));
  await waitFor(() => rec.opened().length >= 2, { what: 'the desktop to be asked', timeout: 8000 });
  assert.deepEqual(rec.opened().sort(), ['https://example.org/bare', 'https://www.example.org/path']);

  const top = () => app.exec('return editorEl().scrollTop');
  await app.exec('editorEl().scrollTop = 0');
  await sleep(100);
  await ctrlClick(app, linkText('锚点'));
  await waitFor(async () => (await top()) > 500, { what: 'the scroll to the heading' });
  await app.exec('editorEl().scrollTop = 0');
  await sleep(100);

  await ctrlClick(app, linkText('缺失'));
  await waitFor(() => app.exec('return [...document.querySelectorAll(".toast")].some((t) => t.textContent === "找不到链接的文件：none.md")'), { what: 'the toast' });

  await ctrlClick(app, linkText('图片'));
  await waitFor(() => rec.opened().some((l) => l.endsWith('/img') || l.endsWith('/img/')), { what: 'the folder to open', timeout: 8000 });

  await ctrlClick(app, linkText('文档'));
  await waitFor(() => app.exec('return !!activeTab.filePath && activeTab.filePath.endsWith("b.md")'), { what: 'the document tab' });
  await waitFor(async () => (await top()) > 500, { what: 'the scroll to the fragment' });

  // The menu offers link rows for external addresses only.
  await app.exec('activateTab(tabs.find((t) => t.filePath.endsWith("a.md")))');
  await sleep(400);
  const linkRows = () => app.exec(`return [...document.querySelectorAll('#ctx-menu .ctx-label')].map((l) => l.textContent).filter((l) => l.includes('链接'))`);
  await clickOn(app, linkText('文档'), 3);
  assert.deepEqual(await linkRows(), []);
  xdotool('key', 'Escape');
  await sleep(100);
  await clickOn(app, textAt('example.org/bare'), 3);
  assert.deepEqual(await linkRows(), ['在浏览器中打开链接', '复制链接地址']);
  await choose(app, '复制链接地址');
  await waitFor(async () => (await app.run('return await window.__MIRELO__.clipboard.readText();')) === 'https://example.org/bare', { what: 'the copied address' });
});

test('a link spelling an open document\'s path another way brings its tab forward, no second tab', async (t) => {
  const home = tempHome();
  const dir = path.join(home, 'dir');
  fs.mkdirSync(dir);
  const a = path.join(dir, 'a.md');
  const b = path.join(dir, 'b.md');
  fs.writeFileSync(a, '# A\n\n[同目录](./b.md) 和 [绕一圈](../dir//b.md) [第三](./sub/../c.md)\n');
  fs.writeFileSync(b, '# B\n\nbee\n');
  fs.writeFileSync(path.join(dir, 'c.md'), '# C\n');
  const app = await start({ home, args: [a, b] });
  t.after(() => app.close());
  const tabsNow = () => app.exec('return tabs.map((t) => t.filePath)');
  await waitFor(async () => (await tabsNow()).length === 2, { what: 'both tabs' });
  for (const label of ['同目录', '绕一圈']) {
    await app.exec('activateTab(tabs.find((t) => t.filePath === arguments[0]))', a);
    await waitFor(() => app.exec('return !!editorEl().querySelector("[data-type=a]")'), { what: 'the links of a.md' });
    await ctrlClick(app, linkText(label));
    await waitFor(() => app.exec('return activeTab.filePath === arguments[0]', b), { what: 'the tab of b.md, from ' + label });
    await sleep(300);
    assert.deepEqual(await tabsNow(), [a, b], label);
  }
  // One not open yet opens, and is remembered, under its one spelling.
  await app.exec('activateTab(tabs.find((t) => t.filePath === arguments[0]))', a);
  await waitFor(() => app.exec('return !!editorEl().querySelector("[data-type=a]")'), { what: 'the links of a.md' });
  await ctrlClick(app, linkText('第三'));
  const c = path.join(dir, 'c.md');
  await waitFor(() => app.exec('return activeTab.filePath === arguments[0]', c), { what: 'the tab of c.md' });
  assert.deepEqual(await tabsNow(), [a, c, b]);
  const recent = await app.run('return (await window.api.getSettings()).recent;');
  assert.equal(recent[0], c);
});

test('links: Ctrl+click on reference links follows their definitions', async (t) => {
  const home = tempHome();
  const rec = recorder(home);
  fs.mkdirSync(path.join(home, 'doc'));
  fs.writeFileSync(path.join(home, 'doc/GUIDE.md'), '# Guide\n\nHow to help.\n');
  const a = path.join(home, 'README.md');
  fs.writeFileSync(a, '# fetch-pretty\n\nRead the [collaborator guide] first, then the [Fetch Standard][] and\n[the language][ecma].\n\n'
    + '## More\n\nText.\n\n[collaborator guide]: ./doc/GUIDE.md\n[Fetch Standard]: https://fetch.spec.whatwg.org/ "Fetch"\n'
    + '[ecma]: <https://tc39.es/ecma262/?a=1&amp;b=2>\n');
  const app = await launch({ home, args: [a], env: rec.env });
  t.after(() => app.close());
  await waitFor(() => app.mapped(), { what: 'the window', timeout: 15000 });
  await waitFor(() => app.exec('return !!window.vditor && !!activeTab && !!editorEl() && !!editorEl().querySelector("[data-type=link-ref]")'), { what: 'the document' });
  xdotool('windowactivate', '--sync', app.windowId());
  await sleep(200);
  const refText = (label) => `return [...editorEl().querySelectorAll('[data-type="link-ref"] > span:not(.vditor-ir__marker)')].find((e) => e.textContent === ${JSON.stringify(label)});`;

  await ctrlClick(app, refText('Fetch Standard'));
  await ctrlClick(app, refText('the language'));
  await waitFor(() => rec.opened().length >= 2, { what: 'the desktop to be asked', timeout: 8000 });
  assert.deepEqual(rec.opened().sort(), ['https://fetch.spec.whatwg.org/', 'https://tc39.es/ecma262/?a=1&b=2']);
  await ctrlClick(app, refText('collaborator guide'));
  await waitFor(() => app.exec('return !!activeTab.filePath && activeTab.filePath.endsWith("/doc/GUIDE.md")'), { what: 'the guide in a tab' });
});

/** Selects a word with the real mouse: a press at its start, a drag to its end. */
async function dragOver(app, word) {
  const r = await app.exec(`const range = (() => { ${textAt(word).replace('i + 2); r.setEnd(n, i + 4)', 'i); r.setEnd(n, i + arguments[0].length)')} })();
    const b = range.getBoundingClientRect(); return { l: b.left, r: b.right, y: b.top + b.height / 2 };`, word);
  const g = geometry(app);
  xdotool('mousemove', '--sync', Math.round(g.x + r.l + 1), Math.round(g.y + r.y));
  xdotool('mousedown', '1');
  await sleep(60);
  xdotool('mousemove', '--sync', Math.round(g.x + r.r - 1), Math.round(g.y + r.y));
  await sleep(60);
  xdotool('mouseup', '1');
  await sleep(250);
}

const barShown = (app) => app.exec('const b = document.getElementById("sel-bar"); return !b.hidden && b.offsetWidth > 0');

test('the selection toolbar: shown over a selection, its heading chip cycles, keys hide it', async (t) => {
  const home = tempHome();
  const doc = path.join(home, 'bar.md');
  fs.writeFileSync(doc, '# 开头\n\n' + '前文段落。\n\n'.repeat(6) + 'plain paragraph text here\n\n##### 五级标题 deep\n');
  const app = await start({ home, args: [doc] });
  t.after(() => app.close());
  await app.exec('editorEl().scrollTop = 0');

  await dragOver(app, 'paragraph');
  await waitFor(() => barShown(app), { what: 'the toolbar' });
  const place = await app.exec(`const b = document.getElementById('sel-bar').getBoundingClientRect();
    const s = getSelection().getRangeAt(0).getBoundingClientRect();
    return { gap: s.top - b.bottom, centre: (b.left + b.right) / 2 - (s.left + s.right) / 2, sel: getSelection().toString() }`);
  assert.equal(place.sel, 'paragraph');
  assert.ok(Math.abs(place.gap - 10) < 1.5, 'ten pixels above the selection: ' + JSON.stringify(place));
  assert.ok(Math.abs(place.centre) < 1.5, 'centred over it: ' + JSON.stringify(place));

  const chip = () => app.exec('return [...document.querySelectorAll("#sel-bar .ctx-btn.text")].map((b) => b.textContent).join()');
  const blockTag = () => app.exec('return [...editorEl().children].find((e) => e.textContent.includes("plain paragraph")).tagName');
  for (const [shows, next] of [['正文', 'H1'], ['H1', 'H2'], ['H2', 'H3'], ['H3', 'P']]) {
    if (!(await barShown(app))) await dragOver(app, 'paragraph');
    await waitFor(() => barShown(app), { what: 'the toolbar' });
    assert.equal(await chip(), shows);
    await clickOn(app, 'return document.querySelector("#sel-bar .ctx-btn.text");');
    await waitFor(async () => (await blockTag()) === next, { what: 'the block to become ' + next })
      .catch(async () => assert.fail(`${shows} → ${await blockTag()}`));
    await sleep(300);
  }
  // Levels past three go back to a paragraph.
  await dragOver(app, 'deep');
  await waitFor(() => barShown(app), { what: 'the toolbar on the fifth-level heading' });
  assert.equal(await chip(), 'H5');
  await clickOn(app, 'return document.querySelector("#sel-bar .ctx-btn.text");');
  await waitFor(() => app.exec('return !editorEl().querySelector("h5") && [...editorEl().children].some((e) => e.tagName === "P" && e.textContent.includes("deep"))'),
    { what: 'the heading to become a paragraph' });

  // Shift with an arrow key raises it; any other key closes it.
  await app.exec(`vditor.focus(); const p = [...editorEl().children].find((e) => e.textContent.startsWith("plain"));
    const r = document.createRange(); r.setStart(p.firstChild, 0); r.collapse(true); getSelection().removeAllRanges(); getSelection().addRange(r);`);
  await sleep(100);
  assert.equal(await barShown(app), false);
  // Shift held while End goes down and up, as a hand does.
  xdotool('keydown', 'shift');
  xdotool('key', 'End');
  xdotool('keyup', 'shift');
  await waitFor(() => barShown(app), { what: 'the toolbar after Shift+End' });
  keys('Right');
  await waitFor(async () => !(await barShown(app)), { what: 'the toolbar to close' });
});
