// What the tests of documents and inputs the editor's engine handles badly share: whether the
// page answers, its toasts, saves with and without an edit.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { waitFor, sleep, keys, type, caretToEnd } from './flows-helpers.mjs';

/** Waits until the page answers a call, and answers how long that took. */
export async function answers(app, timeout = 5000) {
  const t0 = Date.now();
  await waitFor(() => app.exec('return 1;'), { timeout, what: 'the page to answer' });
  return Date.now() - t0;
}

/** The text of the toasts on the screen. */
export const toasts = (app) => app.exec('return Array.from(document.querySelectorAll(".toast")).map((t) => t.textContent).join("\\n");');

/** Waits for a document to be the shown tab. */
export const shown = (app, file, timeout = 20000) => waitFor(() => app.exec('return !!activeTab && activeTab.filePath === arguments[0];', file), { timeout, what: path.basename(file) + ' shown' });

/** Ctrl+S by keys with no edit, then waits for the save or its refusal to settle. */
export async function saveNoEdit(app) {
  await app.exec('document.querySelectorAll(".toast").forEach((t) => t.remove());');
  keys('ctrl+s');
  await sleep(1500);
}

/** Types at the document's end, saves by keys, and checks the file holds its text and the typed one. */
export async function typeAndSave(app, file, before, word) {
  await caretToEnd(app);
  // In source mode, before the text's last line end.
  await app.exec('if (isSV()) { const el = editorEl(); const n = el.value.replace(/\\n+$/, "").length; el.setSelectionRange(n, n); }');
  await type(word);
  await waitFor(() => app.exec('return activeTab.dirty;'), { what: 'the edit to mark the tab' });
  keys('ctrl+s');
  await waitFor(() => fs.readFileSync(file, 'utf8').includes(word), { what: 'the typed word in ' + path.basename(file), timeout: 15000 });
  const after = fs.readFileSync(file, 'utf8');
  assert.equal(after.replace(word, ''), before, path.basename(file) + ' lost bytes');
}
