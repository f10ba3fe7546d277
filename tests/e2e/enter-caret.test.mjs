// Where Enter and the caret go in the rich view, with real keys: leaving nested lists and
// footnote definitions, and what reaches the file on disk.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, type, keys, saveByKeys, waitFor, sleep, tempHome } from './flows-helpers.mjs';

/** Puts the caret at the end of the editor text that ends with `tail`. */
async function caretAfter(app, tail) {
  await app.exec(`vditor.focus();
    const w = document.createTreeWalker(editorEl(), NodeFilter.SHOW_TEXT);
    let hit = null;
    for (let n = w.nextNode(); n; n = w.nextNode()) if (n.textContent.replace(/\\n$/, '').endsWith(${JSON.stringify(tail)}) && !n.parentElement.closest('.vditor-ir__marker, .vditor-ir__preview')) hit = n;
    const r = document.createRange();
    r.setStart(hit, hit.textContent.replace(/\\n$/, '').length); r.collapse(true);
    getSelection().removeAllRanges(); getSelection().addRange(r);`);
  await sleep(50);
}

/** Presses Enter `n` times, letting the editor render between presses as a writer's pace does. */
async function enters(n) {
  for (let i = 0; i < n; i++) {
    keys('Return');
    await sleep(150);
  }
}

test('Enter leaves a nested list one level at a time, and leaves a footnote definition', async (t) => {
  const home = tempHome();
  const cases = [
    // After a nested item: a new nested item, then an outer one, then out of the list.
    { name: 'nested.md', text: '- a\n  - b\n', tail: 'b', presses: 3, kept: [/^- a$/m, /^ {2}- b$/m] },
    // Deeper: each empty item's Enter goes out one more level.
    { name: 'deep.md', text: '- a\n  - b\n    - c\n', tail: 'c', presses: 4, kept: [/^ {4}- c$/m] },
    { name: 'note.md', text: 'Text[^1]\n\n[^1]: the note\n', tail: 'the note', presses: 2, kept: [/^\[\^1\]: the note$/m] },
  ];
  for (const c of cases) fs.writeFileSync(path.join(home, c.name), c.text);
  const app = await start({ home, args: cases.map((c) => path.join(home, c.name)) });
  t.after(() => app.close());
  for (const c of cases) {
    await app.exec(`const tab = tabs.find((x) => x.filePath && x.filePath.endsWith('/${c.name}')); if (tab !== activeTab) activateTab(tab);`);
    await waitFor(() => app.exec(`return !!activeTab && (activeTab.filePath || "").endsWith('/${c.name}') && vditor.getValue().includes(${JSON.stringify(c.tail)})`), { what: c.name });
    await caretAfter(app, c.tail);
    await enters(c.presses);
    await type('after');
    await waitFor(() => app.exec('return activeTab.dirty && vditor.getValue().includes("after")'), { what: `${c.name} typing` });
    await sleep(500);
    await saveByKeys(app);
    const saved = fs.readFileSync(path.join(home, c.name), 'utf8');
    assert.match(saved, /^after$/m, `${c.name}: the new text starts its own paragraph:\n${saved}`);
    for (const k of c.kept) assert.match(saved, k, `${c.name}: the list or note keeps its lines:\n${saved}`);
  }
});

test('"---" and Enter at the top of a note with a footnote leaves the footnote and the text where they were', async (t) => {
  const home = tempHome();
  const doc = path.join(home, 'top.md');
  fs.writeFileSync(doc, 'Text[^1]\n\n# Head\n\n[^1]: the note\n');
  const app = await start({ home, args: [doc] });
  t.after(() => app.close());
  await app.exec(`vditor.focus(); const p = editorEl().firstElementChild;
    const r = document.createRange(); r.setStart(p.firstChild, 0); r.collapse(true);
    getSelection().removeAllRanges(); getSelection().addRange(r);`);
  // A new first line, then "---" and Enter typed on it.
  keys('Return');
  await sleep(200);
  keys('Up');
  await sleep(150);
  keys('minus', 'minus', 'minus');
  await sleep(300);
  keys('Return');
  await sleep(300);
  await type('after');
  await waitFor(() => app.exec('return activeTab.dirty && vditor.getValue().includes("after")'), { what: 'the typing' });
  await sleep(500);
  await saveByKeys(app);
  const saved = fs.readFileSync(doc, 'utf8');
  const front = /^---\n([\s\S]*?)\n---\n/.exec(saved);
  assert.ok(!front || !/note|Text|Head/.test(front[1]), `nothing of the note went into front matter:\n${saved}`);
  assert.match(saved, /^Text\[\^1\]$/m, saved);
  assert.match(saved, /^# Head$/m, saved);
  assert.match(saved, /^\[\^1\]: the note$/m, saved);
  assert.ok(saved.indexOf('Text[^1]') < saved.indexOf('[^1]: the note'), saved);
  assert.match(saved, /after/, saved);
});

test('Tab in a table\'s last cell adds a row and types into its first cell', async (t) => {
  const home = tempHome();
  const doc = path.join(home, 'table.md');
  fs.writeFileSync(doc, '| a | b |\n| :-- | --: |\n| 1 | 2 |\n\nend\n');
  const app = await start({ home, args: [doc] });
  t.after(() => app.close());
  await caretAfter(app, '2');
  keys('Tab');
  await sleep(200);
  await type('x');
  keys('Tab');
  await type('y');
  await waitFor(() => app.exec('return activeTab.dirty && vditor.getValue().includes("y")'), { what: 'the typing' });
  await sleep(500);
  await saveByKeys(app);
  const saved = fs.readFileSync(doc, 'utf8');
  const rows = saved.split('\n').filter((l) => l.startsWith('|'));
  assert.equal(rows.length, 4, saved);
  assert.match(rows[2], /^\|\s*1\s*\|\s*2\s*\|$/, saved);
  assert.match(rows[3], /^\|\s*x\s*\|\s*y\s*\|$/, saved);
  assert.match(rows[1], /^\|\s*:-+\s*\|\s*-+:\s*\|$/, 'the alignment stays');
  assert.match(saved, /^end$/m);
});

test('switching a long document to the rich view shows a notice before the slow drawing starts', async (t) => {
  const home = tempHome();
  const doc = path.join(home, 'long.md');
  let text = '';
  for (let i = 0; text.length < 260000; i++) text += `## Part ${i}\n\nLine ${i} with **some** words and \`code\`.\n\n`;
  fs.writeFileSync(doc, text);
  const app = await start({ home, args: [doc], settings: { largeFileKB: 100 } });
  t.after(() => app.close());
  await waitFor(() => app.exec('return isSV() && (activeTab.filePath || "").endsWith("/long.md")'), { what: 'the long document in source mode' });
  // What the page looked like when the notice arrived: still in source mode.
  await app.exec(`window.__notice = null;
    new MutationObserver(() => {
      const t = document.querySelector('.toast');
      if (t && window.__notice === null) window.__notice = { text: t.textContent, sv: isSV() };
    }).observe(document.body, { childList: true });`);
  await app.exec('vditor.focus()');
  keys('ctrl+slash');
  await waitFor(() => app.exec('return !isSV()'), { what: 'the rich view', timeout: 120000 });
  const notice = await app.exec('return window.__notice');
  assert.ok(notice && notice.sv === true && /切换/.test(notice.text), JSON.stringify(notice));
  await waitFor(() => app.exec('return !document.querySelector(".toast")'), { what: 'the notice to go' });
  assert.equal(await app.exec('return activeTab.dirty'), false, 'the switch alone changes nothing');
});
