// A long rich document's text taken from the view's runs of blocks: one the runs gave wrong ends
// in the right file by the next save (drafts and tab switches: long-save-drafts.test.mjs).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, type, waitFor, tempHome } from './flows-helpers.mjs';
import { longText, openRich, caretAfter, saveNow, checked } from './long-save-helpers.mjs';

test('a text the runs of blocks gave wrong is mended by the whole conversion and the next save writes the right file', async (t) => {
  const home = tempHome();
  const file = path.join(home, 'long.md');
  const text = longText();
  fs.writeFileSync(file, text);
  const app = await start({ home, settings: { largeFileKB: 512 } });
  t.after(() => app.close());
  await app.req('POST', '/timeouts', { script: 120000 });
  await openRich(app, file);
  await caretAfter(app, 'here 3000.');
  await type(' far');
  const want = text.replace('here 3000.', 'here 3000. far');
  await waitFor(() => app.exec('return vditor.getValue() === arguments[0]', want), { what: 'the typed text', timeout: 30000 });
  await checked(app);
  // A run far from the edit kept with a text that is not its own, as a conversion of a block
  // without its neighbours could give; the next read takes the runs.
  const poisoned = await app.exec(`let n = 0;
    for (const [k, v] of _runText) if (v.includes('这是第 20 段')) { _runText.set(k, v.replace('这是第 20 段', '这是第 二十 段')); n++; }
    _keptText = null; return n;`);
  assert.equal(poisoned, 1);
  await saveNow(app);
  // The save went out with the runs' text, or with the mended one if the check came first;
  // either way the tab ends changed or the file right, and the view's text is the right one.
  await checked(app);
  assert.equal(await app.exec('return vditor.getValue()'), want);
  assert.equal(await app.exec('return _runsDistrusted === editorEl()'), true, 'the runs are not trusted again in this view');
  if (fs.readFileSync(file, 'utf8') !== want) {
    await waitFor(() => app.exec('return activeTab.dirty'), { what: 'the tab marked changed', timeout: 30000 });
    await saveNow(app);
  }
  assert.equal(fs.readFileSync(file, 'utf8'), want);
  assert.equal(await app.exec('return activeTab.dirty'), false);
});
