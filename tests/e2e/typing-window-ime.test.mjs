// A word composed through the input method at the edge of a 200 KB rich view's typing window:
// the window holds still while the composition is open, and the word is saved where it was typed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sleep, xdotool, keys } from './flows-helpers.mjs';
import { HAVE_IME, startWithIME, composeLetters, commitFirst } from './ime-helpers.mjs';
import { join, openBig, shut, clickBlock, save } from './typing-window-helpers.mjs';

test('a word composed through IBus in the window\'s last block is committed there, the window still meanwhile', { skip: HAVE_IME ? false : 'the session has no input method' }, async (t) => {
  const app = await startWithIME({ settings: { largeFileKB: 512 } });
  t.after(() => app.close());
  await app.req('POST', '/timeouts', { script: 180000 });
  const { doc, paras } = await openBig(app);
  const at = 400;
  await clickBlock(app, at, true);
  // The caret's block and the block 8 on: the window's last block, its next read-only.
  xdotool('key', '--delay', '40', ...Array(8).fill('Down'));
  await sleep(300);
  keys('End');
  await sleep(300);
  assert.equal(await shut(app, at + 8 + 9), true);
  await app.exec(`window.__moves = 0;
    const count = () => editorEl().querySelectorAll(':scope > [contenteditable="false"]').length;
    let was = 0;
    document.addEventListener('compositionstart', () => { was = count(); }, true);
    document.addEventListener('compositionupdate', () => { if (count() !== was) window.__moves++; }, true);`);
  // The page's work after the load and the window's moves is over (idle twice), so the first
  // preedit is not waiting behind it.
  for (let i = 0; i < 2; i++) await app.run('await new Promise((r) => (window.requestIdleCallback ? requestIdleCallback(r, { timeout: 30000 }) : setTimeout(r, 3000)));');
  await composeLetters(app, 'nihao');
  const word = await commitFirst(app);
  assert.equal(await app.exec('return window.__moves'), 0, 'the window held still during the composition');
  const out = [...paras];
  out[at + 8] += word;
  await save(app, doc, join(out));
});
