// The caret stays where the writer left it in a long rich document, whose view is kept while its
// tab is away: after the find bar, the replace bar, the AI panel, the rename dialog and the palette
// close with Escape, and on the return to the tab by Ctrl+Tab or by a click on it, the next keys
// land right after the last ones, at the scroll place left (and so in the saved file).
import { test } from 'node:test';
import { mixedDoc } from '../fixtures/long.mjs';
import { caretRows, startWithThree } from './caret-helpers.mjs';

test('in a long rich document the next keys land right after the last ones after every bar, panel, dialog and tab return', async (t) => {
  const text = mixedDoc(120 * 1024);
  const { app, long, other } = await startWithThree(t, text);
  // A paragraph in the middle for each row, brought into view the way the writer scrolls to it.
  await caretRows(app, { file: long, text, para: `const ps = [...editorEl().querySelectorAll(':scope > p')]; return ps[Math.floor(ps.length * arguments[0])]`, long: true }, other);
});
