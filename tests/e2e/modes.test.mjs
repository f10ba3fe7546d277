// Switching between the rich view and source mode with Ctrl+/ on documents shaped like real
// ones (reference links, autolinks, double blank lines, code spans with several backticks,
// code in list items): the switch changes nothing the save writes, and the large-document rule
// gives its source mode back when a smaller document is loaded.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, caretToEnd, type, keys, saveByKeys, sleep, tempHome, waitFor } from './flows-helpers.mjs';
import { compareKept } from '../fixtures/keep.mjs';
import { realDocs } from '../fixtures/real.mjs';

/** Presses Ctrl+/ and waits for the mode it leads to. */
async function switchMode(app, sv) {
  keys('ctrl+slash');
  await waitFor(() => app.exec('return isSV() === arguments[0]', sv), { what: sv ? 'source mode' : 'the rich view' });
  await sleep(200);
}

async function openFile(app, file) {
  await app.exec('cmdOpenPath(arguments[0])', file);
  await waitFor(() => app.exec('return activeTab.filePath === arguments[0]', file), { what: path.basename(file) });
  await sleep(300);
}

const dirty = (app) => app.exec('return activeTab.dirty || document.body.classList.contains("dirty")');

test('Ctrl+/ there and back, then Ctrl+S, writes each document byte for byte', async (t) => {
  const home = tempHome();
  const app = await start({ home });
  t.after(() => app.close());
  for (const [name, text] of realDocs()) {
    const file = path.join(home, name);
    fs.writeFileSync(file, text);
    await openFile(app, file);
    assert.equal(await app.exec('return isSV()'), false, `${name}: opens in the rich view`);
    await switchMode(app, true);
    assert.equal(await dirty(app), false, `${name}: not changed by the switch to source mode`);
    await switchMode(app, false);
    assert.equal(await dirty(app), false, `${name}: not changed by the switch back`);
    await saveByKeys(app);
    assert.equal(fs.readFileSync(file, 'utf8'), text, `${name}: written as it was`);
    await app.exec('closeTab(activeTab, true)');
  }
});

test('a document opened in source mode and switched to the rich view keeps all but the typed text', async (t) => {
  const home = tempHome();
  // A threshold below the document, so that it opens in source mode by the rule.
  const app = await start({ home, settings: { largeFileKB: 32 } });
  t.after(() => app.close());
  const docs = realDocs();
  // Well over the large-file threshold, made of the corpus's own shapes.
  let big = '';
  while (big.length < 60 * 1024) big += docs.map(([, text]) => text).join('\n');
  const bigFile = path.join(home, 'big.md');
  fs.writeFileSync(bigFile, big);
  await openFile(app, bigFile);
  await waitFor(() => app.exec('return isSV()'), { what: 'the large document in source mode' });
  await switchMode(app, false);
  assert.equal(await dirty(app), false, 'the large document is not changed by the switch');
  await saveByKeys(app);
  assert.equal(fs.readFileSync(bigFile, 'utf8'), big, 'the large document written as it was');
  await app.exec('closeTab(activeTab, true)');

  // The rule's source mode, then a smaller document: back in the rich view.
  await openFile(app, bigFile);
  await waitFor(() => app.exec('return isSV()'), { what: 'source mode again' });
  const [first] = docs;
  const firstFile = path.join(home, first[0]);
  fs.writeFileSync(firstFile, first[1]);
  await openFile(app, firstFile);
  assert.equal(await app.exec('return isSV()'), false, 'a smaller document goes back to the rich view');

  // Source mode chosen with Ctrl+/ stays for the documents opened next.
  await switchMode(app, true);
  for (const [name, text] of docs) {
    const file = path.join(home, name);
    fs.writeFileSync(file, text);
    await openFile(app, file);
    assert.equal(await app.exec('return isSV()'), true, `${name}: the chosen source mode stays`);
    await switchMode(app, false);
    assert.equal(await dirty(app), false, `${name}: not changed by the switch`);
    await caretToEnd(app);
    await type('Zq');
    await waitFor(() => app.exec('return activeTab.dirty && vditor.getValue().includes("Zq")'), { what: `${name}: the typing` });
    await sleep(500);
    await saveByKeys(app);
    const kept = compareKept(text, fs.readFileSync(file, 'utf8'), 'Zq');
    assert.ok(kept.exact, `${name}: only the typed text differs: ${JSON.stringify(kept.back)}`);
    await switchMode(app, true);
  }
});
