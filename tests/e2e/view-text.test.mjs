// The rich view's text made by the engine in a worker: the same text the editor gives, for every
// document of the edit-fidelity corpora before and after an edit.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, waitFor, tempHome } from './flows-helpers.mjs';
import { corpus } from '../fixtures/keep.mjs';
import { realDocs } from '../fixtures/real.mjs';

// The worker's text of the view's own markup (read past the kept blocks) against getValue().
const COMPARE = `const el = editorEl();
  const real = Object.getOwnPropertyDescriptor(Element.prototype, 'innerHTML').get.call(el);
  const off = await textOffThread(real);
  return { off, own: vditor.getValue() };`;

test('the worker gives the text the editor gives, for every corpus document, opened and after an edit, with a link base', async (t) => {
  const home = tempHome();
  const dir = path.join(home, 'docs');
  fs.mkdirSync(dir);
  const app = await start({ home, settings: { largeFileKB: 4096 } });
  t.after(() => app.close());
  await app.req('POST', '/timeouts', { script: 60000 });
  const docs = [...corpus(), ...realDocs().map(([n, s]) => ['real-' + n, s])];
  assert.ok(docs.length >= 30);
  for (const [name, text] of docs) {
    const file = path.join(dir, name);
    fs.writeFileSync(file, text);
    await app.run('await cmdOpenPath(args[0]);', file);
    await waitFor(() => app.exec('return activeTab.filePath === arguments[0] && !isSV()', file), { what: name });
    const opened = await app.run(COMPARE);
    assert.equal(opened.off, opened.own, `${name}, opened`);
    // An edit through the editor's own input path, at the text's end and in the first block.
    await app.exec(`vditor.focus();
      const r = textEndRange() || (() => { const x = document.createRange(); x.selectNodeContents(editorEl().lastElementChild || editorEl()); x.collapse(false); return x; })();
      getSelection().removeAllRanges(); getSelection().addRange(r);
      document.execCommand('insertText', false, 'Zq');
      const first = editorEl().firstElementChild;
      if (first) { const s = document.createRange(); s.selectNodeContents(first); s.collapse(true); getSelection().removeAllRanges(); getSelection().addRange(s); }
      document.execCommand('insertText', false, 'Wv');`);
    const edited = await app.run(COMPARE);
    assert.ok(edited.own.includes('Zq'), `${name}: the edit is in the text`);
    assert.equal(edited.off, edited.own, `${name}, edited`);
    await app.run('await closeTab(activeTab, { skipConfirm: true });');
  }
});
