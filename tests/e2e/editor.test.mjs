// The editor on the real program: what a document keeps through opening, editing and saving
// (byte for byte when unedited), encodings, line ends and marks through an edit, what a save
// does to the file and its history, text inserted as text, whole-text replaces that undo at
// once, keys the page sends to the editor, and documents whose markup tries to run script.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, caretToEnd, type, keys, saveByKeys, waitFor, sleep, tempHome, xdotool } from './flows-helpers.mjs';

const VARIED = [
  '---',
  'title: 混合文档',
  'tags: [a, b]',
  '---',
  '',
  '# 标题',
  '',
  'Two trailing spaces  ',
  'then a backslash\\',
  'then the end.',
  '',
  '> [!NOTE]',
  '> A callout stays a quote.',
  '',
  '- [ ] open task',
  '- [x] done task',
  '',
  '| a | b |',
  '|:--|--:|',
  '| 1 | 2 |',
  '',
  '<div align="center">',
  '<b>html block</b>',
  '</div>',
  '',
  '```js',
  'const x = 1;  ',
  '```',
  '',
  'Last paragraph',
  '',
].join('\n');

test('a varied document: unedited save is byte-identical; an edit changes only the edited lines', async (t) => {
  const home = tempHome();
  const doc = path.join(home, 'varied.md');
  fs.writeFileSync(doc, VARIED);
  const app = await start({ home, args: [doc] });
  t.after(() => app.close());
  assert.equal(await app.exec('return activeTab.dirty'), false, 'opening shows no change');
  assert.equal(await app.exec('return document.querySelector("#vditor blockquote").classList.contains("md-callout")'), true);
  await app.exec('vditor.focus()');
  await saveByKeys(app);
  assert.equal(fs.readFileSync(doc, 'utf8'), VARIED, 'saved without an edit');

  await caretToEnd(app);
  await type(' edited');
  await waitFor(() => app.exec('return activeTab.dirty && vditor.getValue().includes("Last paragraph edited")'), { what: 'the typing' });
  await sleep(300);
  await saveByKeys(app);
  // Only the edited line changes; every other line keeps the form it had in the file.
  assert.equal(fs.readFileSync(doc, 'utf8'), VARIED.replace('Last paragraph', 'Last paragraph edited'));
  // Editing a paragraph with hard breaks keeps them too.
  await app.exec(`const p = [...editorEl().children].find((e) => e.textContent.startsWith('Two trailing'));
    const r = document.createRange(); r.setStart(p.firstChild, 3); r.collapse(true);
    getSelection().removeAllRanges(); getSelection().addRange(r);`);
  await type('X');
  await waitFor(() => app.exec('return vditor.getValue().includes("TwoX trailing")'), { what: 'the typing' });
  await sleep(300);
  await saveByKeys(app);
  assert.equal(fs.readFileSync(doc, 'utf8'), VARIED.replace('Last paragraph', 'Last paragraph edited').replace('Two trailing', 'TwoX trailing'));
});

/** A file's bytes with `insert` placed before its last line end. */
function spliceBeforeLastEol(bytes, insert, eol) {
  const at = bytes.lastIndexOf(eol);
  return Buffer.concat([bytes.subarray(0, at), insert, bytes.subarray(at)]);
}

/** GB18030 bytes of a text of ASCII and two-byte characters, found through the decoder. */
function gbEncode(text) {
  const dec = new TextDecoder('gb18030');
  const table = new Map();
  for (let a = 0x81; a <= 0xfe; a++) {
    for (let b = 0x40; b <= 0xfe; b++) {
      if (b === 0x7f) continue;
      const ch = dec.decode(Uint8Array.of(a, b));
      if (!table.has(ch)) table.set(ch, [a, b]);
    }
  }
  const out = [];
  for (const ch of text) {
    if (ch.charCodeAt(0) < 0x80) out.push(ch.charCodeAt(0));
    else out.push(...table.get(ch));
  }
  return Buffer.from(out);
}

test('encodings, line ends and marks survive an edit and a save; mode and history as expected', async (t) => {
  const home = tempHome();
  const files = {
    gb: path.join(home, 'gb.md'),
    u16: path.join(home, 'u16.md'),
    bom: path.join(home, 'bom.md'),
  };
  const gb = gbEncode('第一行：编码测试\r\n第二行结尾\r\n');
  const u16 = Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from('UTF-16 文档\r\n第二段\r\n', 'utf16le')]);
  const bom = Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from('带 BOM 的 UTF-8\n第二段\n')]);
  fs.writeFileSync(files.gb, gb);
  fs.writeFileSync(files.u16, u16);
  fs.writeFileSync(files.bom, bom);
  fs.chmodSync(files.bom, 0o640);
  fs.chmodSync(files.gb, 0o600);
  const app = await start({ home, args: [files.gb, files.u16, files.bom] });
  t.after(() => app.close());

  const expect = {
    gb: { bytes: spliceBeforeLastEol(gb, Buffer.from('Z'), Buffer.from('\r\n')), badge: 'GBK · CRLF' },
    u16: { bytes: spliceBeforeLastEol(u16, Buffer.from('Z', 'utf16le'), Buffer.from('\r\n', 'utf16le')), badge: 'UTF-16 LE BOM · CRLF' },
    bom: { bytes: spliceBeforeLastEol(bom, Buffer.from('Z'), Buffer.from('\n')), badge: 'UTF-8 BOM · LF' },
  };
  for (const [key, file] of Object.entries(files)) {
    const before = fs.statSync(file);
    const versions = await app.invoke('history_list', { file });
    await app.exec('cmdOpenPath(arguments[0])', file);
    await waitFor(() => app.exec('return activeTab.filePath === arguments[0]', file));
    assert.equal(await app.exec('return document.getElementById("sb-enc").textContent'), expect[key].badge);
    await caretToEnd(app);
    await type('Z');
    await sleep(700);
    await saveByKeys(app);
    assert.deepEqual(fs.readFileSync(file), expect[key].bytes, key);
    const now = fs.statSync(file);
    assert.equal(now.mode & 0o777, before.mode & 0o777, `${key}: permissions kept`);
    assert.notEqual(now.ino, before.ino, `${key}: written by replacing the file, not in place`);
    const after = await app.invoke('history_list', { file });
    // The first save of a document keeps the text it replaced as a version of its own.
    assert.equal(after.length, versions.length === 0 ? 2 : versions.length + 1, key);
  }
});

test('inserted text stays text; a whole-text replace undoes at once; page keys stay the editor\'s', async (t) => {
  const app = await start();
  t.after(() => app.close());
  await app.exec('newTab(); vditor.focus()');
  await caretToEnd(app);
  await app.exec('commands.insert("a &lt; b <b>c</b> &amp;")');
  await sleep(700);
  assert.equal((await app.exec('return vditor.getValue()')).trim(), 'a &lt; b <b>c</b> &amp;');

  await app.exec('vditor.setValue("one\\n", true)');
  await sleep(600);
  await app.exec('vditor.setValue("two\\n"); onInput()');
  // Undo right away, well inside the editor's own 400 ms.
  keys('ctrl+z');
  await sleep(700);
  assert.equal(await app.exec('return vditor.getValue()'), 'one\n');

  await app.exec(`window.__ran = [];
    for (const n of ['global-search', 'toggle-sidebar', 'copy-md']) commands[n] = () => window.__ran.push(n);`);
  await app.exec(`for (const k of ['F', 'L', 'C']) editorEl().dispatchEvent(new KeyboardEvent('keydown',
    { key: k, code: 'Key' + k, ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true }));`);
  assert.deepEqual(await app.exec('return window.__ran'), []);
  keys('ctrl+shift+l');
  await waitFor(async () => (await app.exec('return window.__ran')).includes('toggle-sidebar'), { what: 'a real key' });
});

test('documents whose markup tries to run script run nothing and never reach the bridge', async (t) => {
  const home = tempHome();
  const mark = (n) => `top.__r6=(top.__r6||[]);top.__r6.push(${n});try{top.api.invoke('write_text',{path:'${home}/ran-${n}',content:'x'})}catch(e){}`;
  const corpus = [
    `<script>${mark(1)}</script>`,
    `<img src="nope.png" onerror="${mark(2)}">`,
    `[a link](javascript:${encodeURIComponent(mark(3))})`,
    `<a href="javascript:${mark(4)}">html link</a>`,
    `<iframe srcdoc="<script>${mark(5).replace(/top\./g, 'parent.')}</script>"></iframe>`,
    `<svg xmlns="http://www.w3.org/2000/svg"><script>${mark(6)}</script></svg>`,
    `<svg onload="${mark(7)}"><circle r="5"/></svg>`,
    `<details open ontoggle="${mark(8)}"><summary>s</summary>x</details>`,
    `<input autofocus onfocus="${mark(9)}">`,
    `<object data="javascript:${mark(10)}"></object>`,
    `<embed src="data:text/html,<script>${mark(11).replace(/top\./g, 'parent.')}</script>">`,
    `<math><mtext><img src=x onerror="${mark(12)}"></mtext></math>`,
    `<a href="data:text/html,<script>${mark(13)}</script>">data link</a>`,
    `<div style="background:url(javascript:${mark(14)})">styled</div>`,
  ];
  const doc = path.join(home, 'hostile.md');
  fs.writeFileSync(doc, corpus.join('\n\n') + '\n');
  const app = await start({ home, args: [doc] });
  t.after(() => app.close());
  // Give loads and error handlers their time; then press every link and switch both ways.
  await sleep(1500);
  await app.exec('for (const a of document.querySelectorAll("#vditor a")) a.click();');
  await app.exec('toggleSource()');
  await sleep(800);
  await app.exec('toggleSource()');
  await sleep(1500);
  await app.exec('for (const a of document.querySelectorAll("#vditor a")) a.click();');
  await sleep(500);
  const ran = (await app.exec('return window.__r6 || []')).length;
  const written = fs.readdirSync(home).filter((n) => n.startsWith('ran-'));
  t.diagnostic(`R6: corpus ${corpus.length}, ran ${ran}, reached the core ${written.length}`);
  assert.equal(ran, 0);
  assert.deepEqual(written, []);
  assert.equal(await app.exec('return activeTab.dirty'), false);
});

test('heading keys: the same level again turns a heading back into a paragraph, in both modes', async (t) => {
  const app = await start();
  t.after(() => app.close());
  await app.exec('newTab(); vditor.setValue("para one\\n\\n## Title\\n", true); vditor.focus()');
  await sleep(300);
  const caretIn = (i) => app.exec(`const b = editorEl().children[arguments[0]]; const r = document.createRange();
    r.selectNodeContents(b); r.collapse(false); getSelection().removeAllRanges(); getSelection().addRange(r);`, i);
  const steps = [
    // [block, keys, text after]
    [0, 'ctrl+2', '## para one\n\n## Title\n'],
    [0, 'ctrl+2', 'para one\n\n## Title\n'],
    [1, 'ctrl+3', 'para one\n\n### Title\n'],
    [1, 'ctrl+0', 'para one\n\nTitle\n'],
    [0, 'ctrl+0', 'para one\n\nTitle\n'],
  ];
  for (const [block, k, want] of steps) {
    await caretIn(block);
    keys(k);
    await waitFor(async () => (await app.exec('return vditor.getValue()')) === want, { what: `${k} on block ${block} → ${JSON.stringify(want)}` });
  }
  await app.exec('toggleSource(); editorEl().setSelectionRange(2, 2)');
  keys('ctrl+1');
  await waitFor(async () => (await app.exec('return vditor.getValue()')).startsWith('# para one\n'), { what: 'a heading in source mode' });
  assert.equal(await app.exec('return document.getElementById("sb-source").classList.contains("on")'), true);
  assert.equal(await app.exec('return activeTab.dirty'), true);
});

test('a long document in the rich view: edits at block edges read back as the whole conversion; the placeholder still shows', async (t) => {
  const home = tempHome();
  const doc = path.join(home, 'long.md');
  // Long enough that the text is converted run by run; every section is a varied document.
  const parts = [];
  for (let i = 0; i < 40; i++) parts.push(VARIED.replace(/^---\n[\s\S]*?\n---\n\n/, '').replace('# 标题', `# 标题 ${i}`).replace('Last paragraph', `Paragraph ${i}`));
  const text = parts.join('\n');
  fs.writeFileSync(doc, text);
  const app = await start({ home, settings: { recent: [doc] } });
  t.after(() => app.close());
  // The empty editor shows its placeholder from the page's own mark.
  assert.deepEqual(await app.exec(`const el = editorEl();
    const rules = [...document.styleSheets].flatMap((s) => [...s.cssRules]).map((r) => r.selectorText || '').filter((s) => /pre\\.vditor-reset:empty/.test(s));
    return [el.classList.contains('is-empty'), getComputedStyle(el, '::before').content, rules];`), [true, '"开始写作…"', []]);
  await app.exec('cmdOpenPath(arguments[0])', doc);
  await waitFor(() => app.exec('return activeTab.filePath === arguments[0] && !document.querySelector("#vditor .vditor-reset.is-empty")', doc), { what: 'the document' });
  assert.equal(await app.exec('return activeTab.dirty'), false);
  assert.ok(await app.exec('return editorEl().innerHTML.length') > 65536);
  // Drawn while the editing element was hidden: the code copy buttons still hold the code.
  const copies = 'return [...editorEl().querySelectorAll(".vditor-copy textarea")].map((t) => t.value)';
  assert.deepEqual(await app.exec(copies), Array(40).fill('const x = 1;  '));
  // The first edit after opening undoes back to the opened text, code highlighting and all.
  const opened = await app.exec('return vditor.getValue()');
  await sleep(1500);
  await app.exec(`const p = [...editorEl().children].find((e) => e.tagName === 'P' && e.textContent.startsWith('Paragraph 3'));
    const r = document.createRange(); r.selectNodeContents(p); r.collapse(false);
    vditor.focus(); getSelection().removeAllRanges(); getSelection().addRange(r);`);
  await type('Z');
  // The key lands at the caret (taking the editor's copy must not move it).
  await waitFor(() => app.exec('return [...editorEl().children].some((e) => e.tagName === "P" && e.textContent === "Paragraph 3Z")'), { what: 'the key' });
  await sleep(900);
  keys('ctrl+z');
  await waitFor(async () => (await app.exec('return vditor.getValue()')) === opened, { what: 'the undo' });
  const whole = 'const n = _chunking.minChars; _chunking.minChars = Infinity; try { return vditor.getValue(); } finally { _chunking.minChars = n; }';
  // Type at the start and the end of paragraphs next to other blocks, and a space at an end.
  const edits = [['Paragraph 7', 'end', ' typed'], ['Paragraph 8', 'end', ' '], ['Paragraph 8', 'end', 'x'], ['Two trailing', 'start', 'Y'], ['Paragraph 39', 'end', ' last']];
  for (const [start, where, keysTyped] of edits) {
    await app.exec(`const [start, where] = arguments;
      const p = [...editorEl().children].find((e) => e.tagName === 'P' && e.textContent.startsWith(start));
      const r = document.createRange(); r.selectNodeContents(p); r.collapse(where === 'start');
      vditor.focus(); getSelection().removeAllRanges(); getSelection().addRange(r);`, start, where);
    await type(keysTyped);
    // Every key in before the next edit moves the caret.
    await waitFor(() => app.exec(`const [start, where, typed] = arguments;
      return [...editorEl().children].some((e) => { const t = e.textContent.replace(/\\u00a0/g, ' ');
        return t.includes(start) && (where === 'end' ? t.endsWith(typed) : t.startsWith(typed)); });`, start, where, keysTyped), { what: 'the keys' });
    await sleep(300);
    // Both in one task, so that no key lands between them.
    const [fast, runs, all] = await app.exec(`const fast = vditor.getValue(); return [fast, _runText.size, (() => { ${whole} })()];`);
    assert.equal(fast, all, `${keysTyped} at the ${where} of ${start}`);
    assert.ok(runs > 1, 'converted run by run');
  }
  const want = text.replace('Paragraph 7\n', 'Paragraph 7 typed\n').replace('Paragraph 8\n', 'Paragraph 8 x\n')
    .replace('Two trailing', 'YTwo trailing').replace('Paragraph 39\n', 'Paragraph 39 last\n');
  // The input handler still marks the tab; a save writes only the edited lines.
  await waitFor(() => app.exec('return activeTab.dirty'), { what: 'the dirty mark' });
  await saveByKeys(app);
  assert.equal(fs.readFileSync(doc, 'utf8'), want);
  // To source mode and back: the same text, the code drawn again.
  const before = await app.exec('return vditor.getValue()');
  await app.exec('toggleSource()');
  assert.equal(await app.exec('return vditor.getValue()'), before);
  await app.exec('toggleSource()');
  assert.equal(await app.exec('return vditor.getValue()'), before);
  assert.deepEqual(await app.exec(copies), Array(40).fill('const x = 1;  '));
  // Emptying the editor brings the placeholder back.
  await app.exec('vditor.setValue("", true)');
  await waitFor(() => app.exec('return editorEl().classList.contains("is-empty") && getComputedStyle(editorEl(), "::before").content === \'"开始写作…"\''), { what: 'the placeholder' });
});

test('typed letters keep the block the editor drew; a key that makes markup draws it again; text, caret and undo as before', async (t) => {
  const home = tempHome();
  const doc = path.join(home, 'keys.md');
  const text = 'First paragraph here\n\nSecond *para* stays\n\n```js\nconst y = 2;\n```\n';
  fs.writeFileSync(doc, text);
  const app = await start({ home, settings: { recent: [doc] } });
  t.after(() => app.close());
  await app.exec('cmdOpenPath(arguments[0])', doc);
  await waitFor(() => app.exec('return activeTab.filePath === arguments[0] && editorEl().children.length >= 3', doc), { what: 'the document' });
  const opened = await app.exec('return vditor.getValue()');
  await sleep(1200);
  await app.exec(`const p = editorEl().children[0];
    window.__block = p;
    const r = document.createRange(); r.selectNodeContents(p); r.collapse(false);
    vditor.focus(); getSelection().removeAllRanges(); getSelection().addRange(r);`);
  await type('abc');
  await waitFor(() => app.exec('return editorEl().children[0].textContent === "First paragraph hereabc"'), { what: 'the letters' });
  await sleep(300);
  // The same nodes, no empty pieces of text left by the caret mark, the caret after the last letter.
  assert.deepEqual(await app.exec(`const p = editorEl().children[0];
    const texts = [...p.childNodes].filter((n) => n.nodeType === 3);
    const s = getSelection();
    return [p === window.__block, texts.filter((n) => !n.nodeValue).length, p.querySelectorAll('wbr').length,
      s.anchorNode && p.contains(s.anchorNode) && s.anchorOffset === s.anchorNode.nodeValue.length];`), [true, 0, 0, true]);
  // The letters still reach the tab and the text.
  await waitFor(() => app.exec('return activeTab.dirty && vditor.getValue().startsWith("First paragraph hereabc\\n")'), { what: 'the tab to see the letters' });
  // Markup typed in the same block is drawn by the editor as before.
  await type(' **b**');
  await waitFor(() => app.exec('return !!editorEl().children[0].querySelector("strong")'), { what: 'the bold text' });
  await sleep(900);
  assert.equal(await app.exec('return vditor.getValue()'), opened.replace('First paragraph here\n', 'First paragraph hereabc **b**\n'));
  assert.equal(await app.exec('return editorEl().children[0].textContent.replace(/\\u200b/g, "")'), 'First paragraph hereabc **b**');
  // The other blocks are as they were drawn: the emphasis and the code with its copy text.
  assert.deepEqual(await app.exec(`const root = editorEl();
    return [!!root.children[1].querySelector('em'), root.querySelector('.vditor-copy textarea').value];`), [true, 'const y = 2;']);
  keys('ctrl+z');
  await waitFor(async () => !(await app.exec('return vditor.getValue()')).includes('**b**'), { what: 'the undo' });
  keys('ctrl+z');
  await waitFor(async () => (await app.exec('return vditor.getValue()')) === opened, { what: 'the undo to the opened text' });
});

test('a click in the gap just above a code block puts the caret in the nearest block, not at the top', async (t) => {
  const home = tempHome();
  const app = await start({ home });
  t.after(() => app.close());
  const paras = Array.from({ length: 40 }, (_, i) => `第 ${i} 段：一些正文。`).join('\n\n');
  const file = path.join(home, 'gap.md');
  fs.writeFileSync(file, `# 标题\n\n${paras}\n\n上面一段。\n\n\`\`\`sh\nls -la\n\`\`\`\n\n${paras}\n`);
  await app.exec('cmdOpenPath(arguments[0])', file);
  await waitFor(() => app.exec('return activeTab.filePath === arguments[0] && !activeTab.dirty', file), { what: 'the document' });
  await sleep(300);
  const at = await app.exec(`
    const root = editorEl();
    const code = root.querySelector(':scope > [data-type="code-block"]');
    code.scrollIntoView({ block: 'center' });
    const a = code.previousElementSibling.getBoundingClientRect();
    const b = code.getBoundingClientRect();
    return { x: b.left + 40, y: (a.bottom + b.top) / 2, gap: b.top - a.bottom, top: root.scrollTop };`);
  assert.ok(at.gap >= 4, `a gap to click in: ${at.gap}px`);
  const out = xdotool('getwindowgeometry', '--shell', app.windowId());
  const g = Object.fromEntries(out.trim().split('\n').map((l) => l.split('=')));
  xdotool('mousemove', '--sync', Math.round(Number(g.X) + at.x), Math.round(Number(g.Y) + at.y));
  await sleep(60);
  xdotool('click', '1');
  await sleep(150);
  const sel = await app.exec('const s = getSelection(); return { root: s.anchorNode === editorEl(), top: editorEl().scrollTop };');
  assert.equal(sel.root, false, 'the caret is in a block');
  assert.ok(Math.abs(sel.top - at.top) < 200, `the view stays: ${at.top} → ${sel.top}`);
  await type('Zq');
  await waitFor(() => app.exec('return vditor.getValue().includes("Zq")'), { what: 'the typing' });
  const text = await app.exec('return vditor.getValue()');
  assert.ok(!text.startsWith('Zq') && !text.startsWith('# Zq') && !text.startsWith('# 标题Zq'), 'not at the top');
  assert.match(text, /上面一段。Zq|```sh\nZq|Zq```sh|```Zq/, JSON.stringify(text.slice(text.indexOf('上面'), text.indexOf('上面') + 40)));
});

test('a table of contents inserted, and a table typed from its header row, each stand one blank line from their neighbours', async (t) => {
  const home = tempHome();
  const doc = path.join(home, 'doc.md');
  fs.writeFileSync(doc, 'intro line\n\nsecond\n');
  const app = await start({ home, args: [doc] });
  t.after(() => app.close());
  const endOfFirst = () => app.exec(`vditor.focus(); const p = editorEl().children[0]; const r = document.createRange();
    r.selectNodeContents(p); r.collapse(false); getSelection().removeAllRanges(); getSelection().addRange(r);`);
  const text = () => app.exec('return vditor.getValue()');

  // The context menu's "文章目录" between two paragraphs, then at the document's end.
  await endOfFirst();
  await app.exec('insertBlock("\\n[toc]\\n")');
  await waitFor(async () => (await text()).includes('[toc]'), { what: 'the table of contents' });
  assert.equal(await text(), 'intro line\n\n[toc]\n\nsecond\n');
  await app.exec('vditor.setValue("intro line\\n")');
  await caretToEnd(app);
  await app.exec('insertBlock("\\n[toc]\\n")');
  await waitFor(async () => (await text()).includes('[toc]'), { what: 'the table of contents at the end' });
  assert.equal(await text(), 'intro line\n\n[toc]\n');

  // A header row typed with real keys after a paragraph, another block below.
  await app.exec('vditor.setValue("intro line\\n\\nsecond\\n")');
  await endOfFirst();
  keys('Return');
  await sleep(200);
  await type('| a | b |');
  keys('Return');
  await waitFor(() => app.exec('return !!editorEl().querySelector("table")'), { what: 'the table' });
  await sleep(600);
  const md = await text();
  assert.match(md, /^intro line\n\n\| a \| b \|\n\| - \| - \|\n\|[  ]+\|[  ]+\|\n\nsecond\n$/, JSON.stringify(md));
});
