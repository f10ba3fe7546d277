// A 200 KB document in the rich view, where the blocks far from the caret are read-only: real
// keys, clicks, selections, undo and find each move the editable part in time, and the saved file
// holds exactly what was typed where it was typed.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { start, waitFor, sleep, xdotool, type, keys } from './flows-helpers.mjs';
import { para, join, openBig, shut, clickBlock, save } from './typing-window-helpers.mjs';

/** One program for the file's tests, each in a document of its own. */
let shared = null;
after(() => shared && shared.close());

async function open() {
  if (!shared) {
    shared = await start({ settings: { largeFileKB: 512 } });
    await shared.req('POST', '/timeouts', { script: 180000 });
  }
  return openBig(shared);
}

test('Down across the window to the last block and Up back: a letter typed at each end lands there', async (t) => {
  const { app, doc, paras } = await open();
  const n = paras.length;
  const from = n - 41;
  await clickBlock(app, from);
  assert.equal(await shut(app, n - 1), true, 'the last block is read-only while the caret is far from it');
  xdotool('key', '--delay', '30', ...Array(40).fill('Down'));
  await sleep(500);
  type('X');
  await sleep(300);
  keys('Home');
  xdotool('key', '--delay', '30', ...Array(40).fill('Up'));
  await sleep(500);
  type('Y');
  const out = [...paras];
  out[n - 1] = 'X' + out[n - 1];
  out[from] = 'Y' + out[from];
  await save(app, doc, join(out));
});

test('a click on a far block, then a letter, lands in that block', async (t) => {
  const { app, doc, paras } = await open();
  const at = Math.floor(paras.length / 2);
  assert.equal(await shut(app, at), true);
  await clickBlock(app, at, true);
  type('Z');
  const out = [...paras];
  out[at] += 'Z';
  await save(app, doc, join(out));
});

test('Shift+Down past the window\'s edge, then Backspace, deletes what was selected', async (t) => {
  const { app, doc, paras } = await open();
  const at = 300;
  await clickBlock(app, at);
  xdotool('key', '--delay', '40', ...Array(12).fill('shift+Down'));
  await sleep(500);
  keys('BackSpace');
  const out = [...paras];
  // The first block selected stays, emptied.
  out.splice(at, 12, '');
  await save(app, doc, join(out));
});

test('Ctrl+A, then one letter, replaces the whole document', async (t) => {
  const { app, doc } = await open();
  await clickBlock(app, 5);
  keys('ctrl+a');
  await sleep(500);
  type('q');
  await waitFor(() => app.exec('return vditor.getValue().trim() === "q"'), { what: 'the letter alone', timeout: 30000 });
  await save(app, doc, 'q\n');
});

test('Ctrl+Z after the window moved puts the caret back where it was, and typing goes there', async (t) => {
  const { app, doc, paras } = await open();
  const at = 200;
  await clickBlock(app, at, true);
  type('A');
  await sleep(1500);
  keys('ctrl+End');
  await sleep(500);
  type('B');
  await sleep(1500);
  keys('ctrl+z');
  await waitFor(() => app.exec('return !vditor.getValue().includes("B")'), { what: 'the undo', timeout: 30000 });
  await sleep(500);
  type('C');
  await waitFor(() => app.exec('return vditor.getValue().includes("C")'), { what: 'the letter', timeout: 30000 });
  // The undo's caret goes back into the far block, after the first letter; a busy machine may
  // have recorded both letters as one step, undone together, the caret then where the first was.
  const out = [...paras];
  out[at] += (await app.exec('return vditor.getValue()')).includes(para(at) + 'AC') ? 'AC' : 'C';
  await save(app, doc, join(out));
});

test('find jumps to a far hit, and typing after it lands there', async (t) => {
  const { app, doc, paras } = await open();
  const at = paras.length - 100;
  assert.equal(await shut(app, at), true);
  keys('ctrl+f');
  await sleep(300);
  type(`word${at}x`);
  await waitFor(() => app.exec('return document.getElementById("find-count").textContent === "1 / 1"'), { what: 'the one hit', timeout: 60000 });
  keys('Return', 'Escape');
  await waitFor(() => app.exec('return document.getElementById("findbar").hidden && document.activeElement === editorEl()'), { what: 'the bar closed', timeout: 30000 });
  keys('Right');
  type('W');
  await waitFor(() => app.exec('return vditor.getValue().includes("W")'), { what: 'the letter', timeout: 30000 });
  const out = [...paras];
  out[at] = out[at].replace(`word${at}x`, `word${at}xW`);
  await save(app, doc, join(out));
});
