// A 200 KB rich document of one-line paragraphs for the typing window's tests, and the moves
// and the save they share.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { waitFor, sleep, keys } from './flows-helpers.mjs';
import { clickAt } from './ime-helpers.mjs';

/** One line per paragraph, short enough never to wrap, each with a word of its own. */
export const para = (i) => `段落${i} word${i}x 文字`;

export function bigDoc() {
  const paras = [];
  for (let i = 0, n = 0; n < 200 * 1024; i++) {
    paras.push(para(i));
    n += Buffer.byteLength(para(i)) + 2;
  }
  return paras;
}

export const join = (paras) => paras.join('\n\n') + '\n';

let count = 0;

/** Opens a new copy of the document in a tab of its own and waits for its window. */
export async function openBig(app) {
  const doc = path.join(app.home, `big-${++count}.md`);
  const paras = bigDoc();
  fs.writeFileSync(doc, join(paras));
  await app.run('const t = activeTab; await cmdOpenPath(args[0]); if (t && t !== activeTab) await closeTab(t, { skipConfirm: true });', doc);
  await waitFor(() => app.exec('return !!activeTab && activeTab.filePath === arguments[0] && !isSV()', doc), { what: 'the document', timeout: 60000 });
  await app.exec('vditor.focus(); const r = document.createRange(); r.setStart(editorEl().firstElementChild, 0); getSelection().removeAllRanges(); getSelection().addRange(r);');
  // The far blocks are read-only once the page has been idle.
  await waitFor(() => app.exec('return editorEl().querySelectorAll(":scope > [contenteditable=\\"false\\"]").length > editorEl().children.length / 2'), { what: 'the window', timeout: 30000 });
  return { app, doc, paras };
}

/** Whether block i is read-only now. */
export const shut = (app, i) => app.exec('return editorEl().children[arguments[0]].getAttribute("contenteditable") === "false"', i);

/** Clicks the start of block i with the real pointer, scrolling it into view first. */
export async function clickBlock(app, i, end = false) {
  await app.exec('editorEl().children[arguments[0]].scrollIntoView({ block: "center" });', i);
  await sleep(300);
  await clickAt(app, `const el = editorEl().children[${i}]; const r = el.getBoundingClientRect();
    return r.width ? { x: ${end ? "r.right - 4" : "r.left + 1"}, y: r.top + r.height / 2 } : null;`, `block ${i}`);
  await sleep(300);
  keys(end ? 'End' : 'Home');
  await sleep(200);
}

export async function save(app, doc, expected) {
  await sleep(600);
  const before = fs.readFileSync(doc, 'utf8');
  keys('ctrl+s');
  // The tab may not be marked changed yet when the keys are pressed: the file tells the save.
  await waitFor(async () => fs.readFileSync(doc, 'utf8') !== before && await app.exec('return !activeTab.dirty'), { what: 'the save', timeout: 60000 });
  const saved = fs.readFileSync(doc, 'utf8');
  if (saved !== expected) {
    const a = saved.split('\n');
    const b = expected.split('\n');
    const at = a.findIndex((l, i) => l !== b[i]);
    assert.fail(`line ${at + 1}: ${JSON.stringify(a.slice(Math.max(0, at - 2), at + 4))} where ${JSON.stringify(b.slice(Math.max(0, at - 2), at + 4))} was expected`
      + ` (${a.length} lines, ${b.length} expected)`);
  }
}

