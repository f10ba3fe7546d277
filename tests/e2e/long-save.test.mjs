// Saving a long rich document right after typing in a far block: the text is read from the
// view's runs of blocks at once, checked by the whole conversion, and the file gets exactly the
// text typed, also where blocks depend on their neighbours.
import { test } from 'node:test';
import { saveRightAfterTyping } from './long-save-helpers.mjs';

// Each row: a document, the block typed after, and where the typed text lands in the file.
const CASES = [
  { name: 'paragraphs, lists and code only', tail: '', at: 'here 3000.', typed: 'here 3000. far' },
  { name: 'a list whose items continue it', tail: '\n- one\n- two\n\n  more of two\n- three\n', at: 'more of two', typed: 'more of two far' },
];

test('Ctrl+S right after typing in a far block of a 200 KB rich document writes exactly the text typed', async (t) => {
  await saveRightAfterTyping(t, CASES);
});
