// Shared steps of the long rich document save tests: a 200 KB document, opened in the rich view,
// the caret put after a text, a save with Ctrl+S and the wait for the check of the text taken
// from the view's runs of blocks.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, type, waitFor, sleep, keys, tempHome } from './flows-helpers.mjs';

/** About 200 KB of headings, paragraphs, lists and fenced code, with `tail` at its end. */
export function longText(tail = '') {
  const parts = [];
  for (let i = 0; parts.join('\n\n').length < 200 * 1024; i++) {
    if (i % 7 === 0) parts.push(`## 第 ${i} 节 Section ${i}`);
    else if (i % 7 === 3) parts.push(`- item **${i}** with \`code\`\n- 第二项 [link](https://example.com/${i})`);
    else if (i % 7 === 5) parts.push('```js\nconst x = ' + i + ';\n```');
    else parts.push(`这是第 ${i} 段中文文字，混合 English words and *emphasis* here ${i}.`);
  }
  return parts.join('\n\n') + '\n' + tail;
}

/** Opens a document in the rich view and waits until the view is settled. */
export async function openRich(app, file) {
  await app.run(`await cmdOpenPath(args[0]);
    if (isSV()) { toggleSource(); while (isSV() || _switchPending) await new Promise((r) => setTimeout(r, 100)); }`, file);
  await waitFor(() => app.exec('return activeTab.filePath === arguments[0] && !isSV()', file), { what: 'the document', timeout: 60000 });
  await sleep(1500);
}

/** Puts the caret right after the first `text` in the view. */
export async function caretAfter(app, text) {
  await app.exec(`const el = editorEl(); const w = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    let n; while ((n = w.nextNode()) && !n.data.includes(arguments[0]));
    n.parentElement.scrollIntoView({ block: 'center' });
    const r = document.createRange(); r.setStart(n, n.data.indexOf(arguments[0]) + arguments[0].length); r.collapse(true);
    vditor.focus(); getSelection().removeAllRanges(); getSelection().addRange(r);`, text);
  await sleep(200);
}

/** Saves with Ctrl+S and waits for the toast. */
export async function saveNow(app) {
  await app.exec('document.querySelectorAll(".toast").forEach((t) => t.remove())');
  keys('ctrl+s');
  await waitFor(() => app.exec('const t = document.querySelector(".toast"); return !!t && t.textContent === "已保存"'), { what: 'the save', timeout: 60000 });
}

/** Waits until no check of a text taken from the runs is running or waiting. */
export const checked = (app) => waitFor(() => app.exec('return !_runsChecking && !_runsChecks.length'), { what: 'the check', timeout: 60000 });


/**
 * Each case's document typed into after `at` (or in its last table cell) and saved at once: the
 * file holds exactly the text typed, and the whole conversion agreed with the runs' text.
 * @param {import('node:test').TestContext} t
 */
export async function saveRightAfterTyping(t, CASES) {
  const home = tempHome();
  const app = await start({ home, settings: { largeFileKB: 512 } });
  t.after(() => app.close());
  await app.req('POST', '/timeouts', { script: 120000 });
  for (const [k, c] of CASES.entries()) {
    const file = path.join(home, `doc${k}.md`);
    const text = longText(c.tail);
    fs.writeFileSync(file, text);
    await openRich(app, file);
    if (c.cell) {
      // The last cell of the table: the engine pads the edited row, as a save always did.
      await app.exec(`const td = [...editorEl().querySelectorAll('td')].pop();
        const r = document.createRange(); r.selectNodeContents(td); r.collapse(false);
        td.scrollIntoView({ block: 'center' }); vditor.focus(); getSelection().removeAllRanges(); getSelection().addRange(r);`);
      await sleep(200);
    } else await caretAfter(app, c.at);
    await type(' far');
    await waitFor(() => app.exec('return activeTab.dirty && vditor.getValue().includes(" far")'), { what: 'the typed text', timeout: 60000 });
    await saveNow(app);
    const want = c.cell ? text.replace('| c | d |', '| c | d far |') : text.replace(c.at, c.typed);
    assert.equal(fs.readFileSync(file, 'utf8'), want, c.name);
    await checked(app);
    // The whole conversion agreed: nothing was mended, nothing is left to save.
    assert.equal(await app.exec('return _runsDistrusted === null && !activeTab.dirty'), true, c.name);
    await app.run('await closeTab(activeTab, { skipConfirm: true });');
  }
}
