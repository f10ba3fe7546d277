// Undo steps in the rich view take the markup kept per block: at every caret place and after
// edits they are the engine's own steps, they leave the view as it was, and undo still walks
// back to the opened text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, type, keys, waitFor, sleep, tempHome } from './flows-helpers.mjs';
import { mixedDoc } from '../fixtures/long.mjs';

const SECTION = [
  '# Heading', '', 'A paragraph with *emphasis*, `code` and 中文。', '', '$$', 'x^2 + y^2', '$$', '',
  '```js', 'const x = 1;', '```', '', '- one', '- two', '', '> a quote', '', '| a | b |', '| --- | --- |', '| 1 | 2 |', '',
  'Inline $a+b$ math.', '',
];

test('undo steps from the kept markup are the engine\'s own, and undo walks back to the opened text', async (t) => {
  const home = tempHome();
  const doc = path.join(home, 'steps.md');
  const parts = [];
  for (let i = 0; i < 6; i++) parts.push(SECTION.join('\n').replace('# Heading', `# Heading ${i}`));
  fs.writeFileSync(doc, parts.join('\n'));
  const app = await start({ home, settings: { recent: [doc] } });
  t.after(() => app.close());
  await app.exec('cmdOpenPath(arguments[0])', doc);
  await waitFor(() => app.exec('return activeTab.filePath === arguments[0]', doc), { what: 'the document' });
  // The formulas are drawn, so their blocks take the engine's one-block path.
  await waitFor(() => app.exec('return editorEl().querySelectorAll(\'.vditor-ir__preview[data-render="1"]\').length >= 6'), { what: 'the formulas', timeout: 20000 });
  const opened = await app.exec('return vditor.getValue()');
  const compare = `const v = vditor.vditor; const engine = Object.getPrototypeOf(v.undo).addCaret;
    const out = [];
    const el = editorEl();
    const n = el.children.length;
    for (let i = 0; i < n; i++) {
      for (const atStart of [true, false]) {
        const r = document.createRange(); r.selectNodeContents(el.children[i]); r.collapse(atStart);
        getSelection().removeAllRanges(); getSelection().addRange(r);
        const before = el.innerHTML;
        const fast = v.undo.addCaret(v, true);
        const own = engine.call(v.undo, v, true);
        if (fast !== own || !fast.includes('<wbr>') || el.innerHTML !== before) out.push([i, atStart, fast === own, el.innerHTML === before]);
      }
    }
    return [n, out];`;
  const [blocks, bad] = await app.exec(compare);
  assert.ok(blocks > 30, `blocks ${blocks}`);
  assert.deepEqual(bad, []);

  await app.exec(`const p = [...editorEl().children].find((e) => e.tagName === 'P' && e.textContent.startsWith('A paragraph'));
    const r = document.createRange(); r.selectNodeContents(p); r.collapse(false);
    vditor.focus(); getSelection().removeAllRanges(); getSelection().addRange(r);`);
  await type(' one');
  await sleep(1200);
  await type(' two');
  await sleep(1200);
  await app.exec(`const h = [...editorEl().children].find((e) => e.tagName === 'H1' && e.textContent.includes('Heading 4'));
    const r = document.createRange(); r.selectNodeContents(h); r.collapse(false);
    getSelection().removeAllRanges(); getSelection().addRange(r);`);
  await type('Z');
  await sleep(1200);
  const edited = await app.exec('return vditor.getValue()');
  assert.ok(edited.includes('中文。 one two') && edited.includes('# Heading 4Z'), edited.slice(0, 200));
  assert.deepEqual((await app.exec(compare))[1], []);
  for (let i = 0; i < 12 && (await app.exec('return vditor.getValue()')) !== opened; i++) {
    keys('ctrl+z');
    await sleep(300);
  }
  assert.equal(await app.exec('return vditor.getValue()'), opened);
});

test('steps the editor took after the load with no text change do not take the caret away from the first undone edit', async (t) => {
  const home = tempHome();
  const doc = path.join(home, 'quiet.md');
  fs.writeFileSync(doc, SECTION.join('\n'));
  const app = await start({ home, settings: { recent: [doc] } });
  t.after(() => app.close());
  await app.exec('cmdOpenPath(arguments[0])', doc);
  await waitFor(() => app.exec('return activeTab.filePath === arguments[0]', doc), { what: 'the document' });
  const opened = await app.exec('return vditor.getValue()');
  // A step with the caret outside the text, as a preview drawn after the load leaves one.
  await app.exec(`getSelection().removeAllRanges(); const v = vditor.vditor;
    editorEl().querySelector('p').setAttribute('data-drawn', '1'); v.undo.addToUndoStack(v);`);
  assert.ok(await app.exec('return vditor.vditor.undo.ir.undoStack.length') > 1, 'the quiet step is in the history');
  await app.exec(`const p = [...editorEl().children].find((e) => e.tagName === 'P' && e.textContent.startsWith('Inline'));
    const r = document.createRange(); r.selectNodeContents(p); r.collapse(false);
    vditor.focus(); getSelection().removeAllRanges(); getSelection().addRange(r);`);
  await type('Q');
  await waitFor(() => app.exec('return vditor.getValue() !== arguments[0]', opened), { what: 'the typing' });
  await sleep(900);
  keys('ctrl+z');
  await waitFor(() => app.exec('return vditor.getValue() === arguments[0]', opened), { what: 'the undo' });
  await waitFor(() => app.exec('const b = currentBlock(); return !!b && b.textContent.startsWith("Inline")'),
    { what: 'the caret in the edited paragraph' });
});

test('page commands right after a load, before any key, are undone back to the opened text, in a short and a long view', async (t) => {
  const home = tempHome();
  const short = path.join(home, 'fresh.md');
  fs.writeFileSync(short, SECTION.join('\n'));
  const long = path.join(home, 'long.md');
  fs.writeFileSync(long, Array.from({ length: 60 }, (_, i) => SECTION.join('\n').replace('# Heading', `# Heading ${i}`)).join('\n'));
  const app = await start({ home, settings: { recent: [short] } });
  t.after(() => app.close());
  await app.req('POST', '/timeouts', { script: 120000 });
  for (const [name, run, doc] of [
    ['a whole-text replacement', 'vditor.setValue(vditor.getValue().replace("A paragraph", "Replaced paragraph"));', short],
    ['an insertion', 'vditor.focus(); commands.insert("\\n[toc]\\n");', short],
    ['a whole-text replacement in a long view', 'vditor.setValue(vditor.getValue().replace("A paragraph", "Replaced paragraph"));', long],
  ]) {
    await app.exec('cmdOpenPath(arguments[0])', doc);
    await waitFor(() => app.exec('return activeTab.filePath === arguments[0]', doc), { what: 'the document' });
    await waitFor(() => app.exec('return editorEl().querySelectorAll(\'.vditor-ir__preview[data-render="1"]\').length >= 1'), { what: 'the formula', timeout: 20000 });
    // The editor's own steps after the load (drawn previews) are over before the command.
    await sleep(1200);
    const opened = await app.exec('return vditor.getValue()');
    await app.exec(run);
    await waitFor(() => app.exec('return vditor.getValue() !== arguments[0]', opened), { what: `${name} made`, timeout: 30000 });
    await sleep(800);
    await app.exec('vditor.focus(); toolbarClick("undo");');
    await waitFor(() => app.exec('return vditor.getValue() === arguments[0]', opened), { what: `${name} undone`, timeout: 30000 })
      .catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await app.exec('return vditor.getValue()'))}`); });
    await app.run('await closeTab(activeTab, { skipConfirm: true });');
  }
});

test('a 200 KB document switched from source mode to the rich view: its text comes off the page\'s thread, its history starts from the view, and a key is undone alone', async (t) => {
  const home = tempHome();
  const doc = path.join(home, 'big.md');
  const text = mixedDoc(200 * 1024);
  fs.writeFileSync(doc, text);
  // Opens in source mode by the large-document rule.
  const app = await start({ home, settings: { largeFileKB: 64, recent: [doc] } });
  t.after(() => app.close());
  await app.req('POST', '/timeouts', { script: 180000 });
  await app.run('await cmdOpenPath(args[0]);', doc);
  await waitFor(() => app.exec('return activeTab.filePath === arguments[0] && isSV()', doc), { what: 'the document in source mode', timeout: 60000 });
  await sleep(1000);
  // Counts the whole view's conversions on the page's thread, and how wide a stretch each undo
  // diff of two long markups spans.
  await app.exec(`const v = vditor.vditor; const lute = v.lute; const f = lute.VditorIRDOM2Md;
    window.__whole = 0; window.__wide = 0;
    lute.VditorIRDOM2Md = function (html) {
      const md = f.call(this, html);
      if (String(html).length > 65536 && md !== '') window.__whole++;
      return md;
    };
    const dmp = v.undo.dmp; const diff = dmp.diff_main;
    dmp.diff_main = function (a, b, ...rest) {
      if (a.length > 65536 && b.length > 65536) {
        let s = 0; while (s < a.length && s < b.length && a[s] === b[s]) s++;
        let e = 0; while (e < a.length - s && e < b.length - s && a[a.length - 1 - e] === b[b.length - 1 - e]) e++;
        window.__wide = Math.max(window.__wide, a.length - s - e, b.length - s - e);
      }
      return diff.call(this, a, b, ...rest);
    };
    editorEl().focus();`);
  keys('ctrl+slash');
  await waitFor(() => app.exec('return !isSV()'), { what: 'the rich view', timeout: 90000 });
  assert.equal(await app.exec('return activeTab.dirty'), false, 'not changed by the switch');
  // The editor's step after the switch is taken and the code is highlighted after it.
  await waitFor(() => app.exec('return vditor.vditor.undo.ir.undoStack.length >= 1 && !!editorEl().querySelector(".vditor-ir__preview code.hljs")'),
    { what: 'the first step and the highlighted code', timeout: 60000 });
  await sleep(1500);
  const shown = await app.run('return await editorTextSoon();');
  await app.exec(`const ps = [...editorEl().querySelectorAll(':scope > p')]; const p = ps[Math.floor(ps.length / 2)];
    p.scrollIntoView({ block: 'center' });
    const r = document.createRange(); r.selectNodeContents(p); r.collapse(false);
    getSelection().removeAllRanges(); getSelection().addRange(r);`);
  await sleep(200);
  await type('Q');
  await waitFor(() => app.run('return (await editorTextSoon()).includes("here.Q")'), { what: 'the key', timeout: 60000 });
  await sleep(1200);
  keys('ctrl+z');
  await waitFor(() => app.run('return (await editorTextSoon()) === args[0]', shown), { what: 'the key undone', timeout: 60000 });
  await waitFor(() => app.exec('return !activeTab.dirty'), { what: 'the clean mark', timeout: 60000 });
  assert.equal(await app.exec('return window.__whole'), 0, 'no whole conversion on the page\'s thread');
  assert.ok(await app.exec('return window.__wide') < 4096, `an undo diff spanned ${await app.exec('return window.__wide')} characters`);

  // A key typed now is all a save adds to the file.
  await type('Z');
  await waitFor(() => app.exec('return activeTab.dirty'), { what: 'the second key', timeout: 60000 });
  await sleep(600);
  keys('ctrl+s');
  await waitFor(() => fs.readFileSync(doc, 'utf8').includes('here.Z'), { what: 'the save', timeout: 90000 });
  const saved = fs.readFileSync(doc, 'utf8');
  assert.equal(saved.split('here.Z').length, 2);
  assert.equal(saved.replace('here.Z', 'here.'), text);
  assert.equal(await app.exec('return window.__whole'), 0, 'the save converted no whole view on the page\'s thread');
});
