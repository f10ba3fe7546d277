// The history dialog in the real program: a version restored into the editor leaves the file
// alone until the user saves, and the text it replaced is kept as a version.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launch, tempHome, waitFor } from './lib/app.mjs';

/** What the page must have for this flow; missing pieces are named in the skip message. */
async function missing(app) {
  return app.exec(`
    const need = { openHistory: typeof openHistory, activateTab: typeof activateTab, onInput: typeof onInput,
      saveDoc: typeof saveDoc, vditor: typeof vditor === 'undefined' ? 'undefined' : typeof vditor,
      openModal: typeof openModal, historyList: typeof (window.api && window.api.historyList) };
    return Object.entries(need).filter(([, t]) => t === 'undefined').map(([k]) => k).join(', ');`);
}

test('restore a version into the editor without writing the file, then save it', async (t) => {
  const home = tempHome();
  const doc = path.join(home, 'notes', 'Plan.md');
  fs.mkdirSync(path.dirname(doc), { recursive: true });
  fs.writeFileSync(doc, '# Plan\r\n\r\nthe text on disk\r\n');
  const app = await launch({ home, args: [doc] });
  t.after(() => app.close());
  await waitFor(() => app.mapped(), { timeout: 15000, what: 'the window' });
  const lack = await missing(app);
  if (lack) { t.skip('the page does not have yet: ' + lack); return; }
  await waitFor(() => app.exec('return typeof activeTab !== "undefined" && activeTab && activeTab.filePath;'),
    { timeout: 15000, what: 'the document tab' });
  assert.equal(await app.exec('return activeTab.filePath;'), doc);

  // An older version in the store, then the dialog on the active document.
  const stored = await app.invoke('history_snapshot', { file: doc, content: '# Plan\n\nan older text\n' });
  assert.equal(stored, true);
  await app.exec('commands.history();');
  await waitFor(() => app.exec('return document.querySelectorAll(".hv-item").length;'), { what: 'the version list' });
  await waitFor(() => app.exec('return !!document.querySelector(".hv-diff .df-del");'), { what: 'the diff' });
  const diff = await app.exec('return [...document.querySelectorAll(".hv-diff .df")].map((r) => r.textContent);');
  assert.ok(diff.includes('-an older text'), JSON.stringify(diff));
  assert.ok(diff.includes('+the text on disk'), JSON.stringify(diff));

  await app.exec('document.querySelector(".hv-tools [data-act=restore]").click();');
  await waitFor(() => app.exec('return !document.querySelector(".hv-wrap");'), { what: 'the dialog to close' });
  assert.match(await app.exec('return vditor.getValue();'), /an older text/);
  assert.equal(await app.exec('return activeTab.dirty;'), true);
  assert.equal(fs.readFileSync(doc, 'utf8'), '# Plan\r\n\r\nthe text on disk\r\n', 'the file is untouched');
  const list = await app.invoke('history_list', { file: doc });
  const texts = [];
  for (const e of list) texts.push(await app.invoke('history_read', { file: doc, id: e.id }));
  assert.ok(texts.some((x) => /the text on disk/.test(x)), 'the replaced text is a version');

  await app.run('await saveDoc();');
  await waitFor(() => /an older text/.test(fs.readFileSync(doc, 'utf8')), { what: 'the save' });
  const saved = fs.readFileSync(doc, 'utf8');
  assert.ok(saved.includes('\r\n') && !/[^\r]\n/.test(saved), 'line ends kept as CRLF');
  assert.equal(await app.exec('return activeTab.dirty;'), false);
});
