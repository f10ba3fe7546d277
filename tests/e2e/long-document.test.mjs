// A long document in the rich view: jumping to a far heading and to a far match, typing there,
// each tab's scroll place through a switch, and undo back to the opened text; the text read
// from the blocks kept between edits is the view's own throughout.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, type, keys, waitFor, sleep, tempHome } from './flows-helpers.mjs';

/** About 70 KB: headings, paragraphs, lists and fenced code, one word found only near the end. */
function longText() {
  const parts = [];
  for (let i = 0; i < 700; i++) {
    if (i % 7 === 0) parts.push(`## 第 ${i} 节 Section ${i}`);
    else if (i % 7 === 3) parts.push(`- item **${i}**\n- 第二项 [link](https://example.com/${i})`);
    else if (i % 7 === 5) parts.push('```js\nconst x = ' + i + ';\n```');
    else parts.push(`这是第 ${i} 段中文文字，混合 English words and *emphasis* ${i === 660 ? 'needlework ' : ''}here.`);
  }
  return parts.join('\n\n') + '\n';
}

// The text as the view holds it, read past the kept markup, against what the page reads.
const SAME_AS_VIEW = `const el = editorEl();
  const real = Object.getOwnPropertyDescriptor(Element.prototype, 'innerHTML').get.call(el);
  return real === el.innerHTML && vditor.vditor.lute.VditorIRDOM2Md(real) === vditor.getValue();`;

test('a long document: far jumps, typing there, scroll places per tab and undo back to the opened text', async (t) => {
  const home = tempHome();
  const doc = path.join(home, 'long.md');
  const other = path.join(home, 'other.md');
  const text = longText();
  fs.writeFileSync(doc, text);
  fs.writeFileSync(other, longText().replace(/Section/g, 'Part'));
  const app = await start({ home, settings: { recent: [doc], largeFileKB: 512 } });
  t.after(() => app.close());
  await app.req('POST', '/timeouts', { script: 120000 });
  for (const f of [other, doc]) {
    await app.exec('cmdOpenPath(arguments[0])', f);
    await waitFor(() => app.exec('return activeTab.filePath === arguments[0] && !isSV()', f), { what: 'the document', timeout: 60000 });
  }
  const opened = await app.exec('return vditor.getValue()');
  assert.equal(opened, text);

  // An outline jump glides to a far heading; typing at the end of the paragraph after it.
  const far = await app.exec(`const items = outlineItems(); const i = items.findIndex((h) => h.text.includes('Section 630'));
    scrollToHeading(i); return i;`);
  assert.ok(far > 80, `heading index ${far}`);
  await waitFor(() => app.exec(`const el = editorEl(); const h = [...el.children].find((e) => e.textContent.includes('Section 630'));
    const a = el.getBoundingClientRect(); const r = h.getBoundingClientRect(); return r.top >= a.top && r.bottom <= a.bottom;`),
  { what: 'the heading in view', timeout: 10000 });
  await app.exec(`const h = [...editorEl().children].find((e) => e.textContent.includes('Section 630'));
    const p = h.nextElementSibling; const r = document.createRange(); r.selectNodeContents(p); r.collapse(false);
    vditor.focus(); getSelection().removeAllRanges(); getSelection().addRange(r);`);
  await type(' far');
  const edited = text.replace('这是第 631 段中文文字，混合 English words and *emphasis* here.', '这是第 631 段中文文字，混合 English words and *emphasis* here. far');
  assert.notEqual(edited, text);
  // Keys take a while to land in a long document on a loaded machine.
  await waitFor(() => app.exec('return vditor.getValue() === arguments[0] && activeTab.dirty', edited), { what: 'the typed text', timeout: 30000 });
  assert.equal(await app.exec(SAME_AS_VIEW), true);
  // The caret stays where it was typed, and the view did not jump away.
  assert.equal(await app.exec('const b = currentBlock(); return !!b && b.textContent.includes("here. far")'), true);
  assert.equal(await app.exec(`const a = editorEl().getBoundingClientRect(); const r = currentBlock().getBoundingClientRect();
    return r.bottom > a.top && r.top < a.bottom;`), true, 'the edited paragraph is in view');

  // Undo walks back to the opened text, the caret back in the edited paragraph.
  await sleep(600);
  // Each undo is waited for before the next key, so no key lands after the opened text is back.
  for (let i = 0; i < 8; i++) {
    const before = await app.exec('return vditor.getValue()');
    if (before === opened) break;
    keys('ctrl+z');
    // A step may change only markup, so a text that stays the same is not waited on for long.
    await waitFor(async () => (await app.exec('return vditor.getValue()')) !== before, { what: 'an undo step', timeout: 5000 })
      .catch(() => {});
    await sleep(300);
  }
  assert.equal(await app.exec('return vditor.getValue()'), opened);
  assert.equal(await app.exec(SAME_AS_VIEW), true);
  // The caret is put back once the undone text is drawn, which takes a while on a loaded machine.
  await waitFor(() => app.exec('const b = currentBlock(); return !!b && b.textContent.includes("第 631 段")'),
    { what: 'the caret back at the edit', timeout: 30000 });

  // Find lands on a far match and shows it.
  await app.exec('openFind(false); findInput.value = "needlework"; findInput.dispatchEvent(new Event("input"));');
  await sleep(400);
  await app.exec('findNext()');
  await waitFor(() => app.exec(`const s = getSelection(); if (String(s) !== 'needlework') return false;
    const a = editorEl().getBoundingClientRect(); const r = s.getRangeAt(0).getBoundingClientRect();
    return r.top >= a.top && r.bottom <= a.bottom;`), { what: 'the match in view', timeout: 10000 });
  keys('Escape');
  await sleep(200);

  // Each tab comes back at its own scroll place.
  const here = await app.exec('return editorEl().scrollTop');
  assert.ok(here > 10000, `scrolled to ${here}`);
  await app.exec('activateTab(tabs.find((x) => x.filePath === arguments[0])); editorEl().scrollTop = 2345;', other);
  await sleep(300);
  await app.exec('activateTab(tabs.find((x) => x.filePath === arguments[0]))', doc);
  await waitFor(async () => Math.abs((await app.exec('return editorEl().scrollTop')) - here) < 2, { what: 'the scroll place back' });
  assert.equal(await app.exec('return vditor.getValue()'), opened);
  await app.exec('activateTab(tabs.find((x) => x.filePath === arguments[0]))', other);
  await waitFor(async () => Math.abs((await app.exec('return editorEl().scrollTop')) - 2345) < 2, { what: 'the other tab\'s place' });
  await app.exec('activateTab(tabs.find((x) => x.filePath === arguments[0]))', doc);
  await sleep(300);

  // Typing after the switch (which starts the tab's history afresh) undoes to the text it had.
  await app.exec(`const h = [...editorEl().children].find((e) => e.textContent.includes('Section 630'));
    const r = document.createRange(); r.selectNodeContents(h.nextElementSibling); r.collapse(false);
    vditor.focus(); getSelection().removeAllRanges(); getSelection().addRange(r);`);
  await type('!');
  const again = opened.replace('第 631 段中文文字，混合 English words and *emphasis* here.', '第 631 段中文文字，混合 English words and *emphasis* here.!');
  await waitFor(() => app.exec('return vditor.getValue() === arguments[0]', again), { what: 'the typed text', timeout: 30000 });
  await sleep(600);
  assert.equal(await app.exec(SAME_AS_VIEW), true);
  keys('ctrl+z');
  await waitFor(() => app.exec('return vditor.getValue() === arguments[0]', opened), { what: 'the undo', timeout: 30000 });
});
