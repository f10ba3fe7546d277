// Saving a long rich document right after typing in a far block: the text is read from the
// view's runs of blocks at once, checked by the whole conversion, and the file gets exactly the
// text typed, also where blocks depend on their neighbours.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, type, waitFor, sleep, tempHome } from './flows-helpers.mjs';
import { longText, openRich, caretAfter, saveNow, checked } from './long-save-helpers.mjs';

// Each row: a document, the block typed after, and where the typed text lands in the file.
const CASES = [
  { name: 'paragraphs, lists and code only', tail: '', at: 'here 3000.', typed: 'here 3000. far' },
  { name: 'a list whose items continue it', tail: '\n- one\n- two\n\n  more of two\n- three\n', at: 'more of two', typed: 'more of two far' },
];

test('Ctrl+S right after typing in a far block of a 200 KB rich document writes exactly the text typed', async (t) => {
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
});
