// A long rich document's text taken from the view's runs of blocks: drafts and tab switches take
// the text typed in a far block at once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, type, waitFor, tempHome, draftFiles, configDir } from './flows-helpers.mjs';
import { longText, openRich, caretAfter, checked } from './long-save-helpers.mjs';

test('the drafts and a tab switch take the text of the far block typed in', async (t) => {
  const home = tempHome();
  const file = path.join(home, 'long.md');
  const other = path.join(home, 'other.md');
  const text = longText();
  fs.writeFileSync(file, text);
  fs.writeFileSync(other, '# other\n');
  const app = await start({ home, settings: { largeFileKB: 512 } });
  t.after(() => app.close());
  await app.req('POST', '/timeouts', { script: 120000 });
  await app.exec('cmdOpenPath(arguments[0])', other);
  await waitFor(() => app.exec('return activeTab.filePath === arguments[0]', other), { what: 'the other document' });
  await openRich(app, file);
  await caretAfter(app, 'here 3000.');
  await type(' far');
  const want = text.replace('here 3000.', 'here 3000. far');
  await waitFor(() => app.exec('return vditor.getValue() === arguments[0]', want), { what: 'the typed text', timeout: 30000 });
  // The draft holds the typed text.
  const drafts = path.join(configDir(home), 'drafts');
  await waitFor(() => draftFiles(home).some((f) => JSON.parse(fs.readFileSync(path.join(drafts, f), 'utf8')).content === want),
    { what: 'the draft', timeout: 30000 });
  // Typing again, then a switch at once: the tab left holds its text as typed.
  await type('!');
  await waitFor(() => app.exec('return editorEl().textContent.includes("here 3000. far!")'), { what: 'the key', timeout: 30000 });
  await app.exec('activateTab(tabs.find((x) => x.filePath === arguments[0]))', other);
  // Held at once as the tab is left, not made later from its markup.
  const [held, left] = await app.exec(`const t = tabs.find((x) => x.filePath === arguments[0]); const h = _leftTabs.get(t);
    return [h ? typeof h.text : 'plain', t.content];`, file);
  assert.notEqual(held, 'object');
  assert.equal(left, text.replace('here 3000.', 'here 3000. far!'));
  await checked(app);
  assert.equal(await app.exec('return _runsDistrusted === null'), true);
});
