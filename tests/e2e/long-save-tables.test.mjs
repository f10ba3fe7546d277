// Saving a long rich document right after typing in a far block: the text is read from the
// view's runs of blocks at once, checked by the whole conversion, and the file gets exactly the
// text typed, also where blocks depend on their neighbours.
// (A table and definitions far off; the other rows are in long-save.test.mjs.)
import { test } from 'node:test';
import { saveRightAfterTyping } from './long-save-helpers.mjs';

// Each row: a document, the block typed after, and where the typed text lands in the file.
const CASES = [
  { name: 'a table', tail: '\n| a | b |\n| --- | --- |\n| c | d |\n', at: '| c | d |', cell: true },
  { name: 'references and footnotes defined far off', tail: '\nSee [ref] and a note[^n].\n\n[ref]: https://example.com/r "T"\n[^n]: the note.\n', at: 'here 3000.', typed: 'here 3000. far' },
];

test('Ctrl+S right after typing in a far block of a 200 KB rich document writes exactly the text typed', async (t) => {
  await saveRightAfterTyping(t, CASES);
});
