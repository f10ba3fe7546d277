// Typing at the edges of a document whose first or last block is rendered (code, math, HTML, a
// diagram), on the real program with real keys and clicks: Ctrl+End, Ctrl+Home, a click below
// the last block or above the first, the arrow keys past them. Every key lands at the caret the
// writer sees, Backspace never turns a block into its rendering, and the save changes only the
// block typed in.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, type, keys, sleep, tempHome, waitFor, saveByKeys, xdotool } from './flows-helpers.mjs';

const BLOCKS = {
  code: ['```js\nlet a = 1;\n```', '```js\nlet a = 1;X\n```', '```js\nXlet a = 1;\n```'],
  math: ['$$\nE=mc^2\n$$', '$$\nE=mc^2X\n$$', '$$\nXE=mc^2\n$$'],
  html: ['<div align="center">\n<b>hi</b>\n</div>', '<div align="center">\n<b>hi</b>\n</div>X', 'X<div align="center">\n<b>hi</b>\n</div>'],
  diagram: ['```mermaid\ngraph TD\nA-->B\n```', '```mermaid\ngraph TD\nA-->BX\n```', '```mermaid\nXgraph TD\nA-->B\n```'],
};

function geometry(app) {
  const out = xdotool('getwindowgeometry', '--shell', app.windowId());
  const v = Object.fromEntries(out.trim().split('\n').map((l) => l.split('=')));
  return { x: Number(v.X), y: Number(v.Y) };
}

/** A real click at a point of the page that a page expression (returning [x, y]) gives. */
async function clickAt(app, body) {
  const [x, y] = await app.exec(body);
  const g = geometry(app);
  xdotool('mousemove', '--sync', Math.round(g.x + x), Math.round(g.y + y));
  await sleep(60);
  xdotool('click', '1');
  await sleep(200);
}

/** Waits until the editor's text has stopped changing and answers it. */
async function settledText(app) {
  let last = null;
  await waitFor(async () => {
    await sleep(350);
    const now = await app.exec('return vditor.getValue()');
    const same = now === last;
    last = now;
    return same;
  }, { what: 'the editor\'s text', timeout: 15000 });
  return last;
}

async function openWritten(app, file, text) {
  fs.writeFileSync(file, text);
  await app.exec('cmdOpenPath(arguments[0])', file);
  await waitFor(() => app.exec('return activeTab.filePath === arguments[0] && !activeTab.dirty', file), { what: file });
  await sleep(700);
  await app.exec('vditor.focus()');
}

for (const [kind, [block, typedEnd, typedStart]] of Object.entries(BLOCKS)) {
  test(`${kind} at the document's edges: keys land in its source, or in a new paragraph past it`, async (t) => {
    const home = tempHome();
    const app = await start({ home });
    t.after(() => app.close());
    // Last block: Ctrl+End, a letter, a second one taken back with Backspace; saved.
    const lastDoc = `# 标题\n\n段落一。\n\n${block}\n`;
    const file = path.join(home, `${kind}-last.md`);
    await openWritten(app, file, lastDoc);
    keys('ctrl+End');
    await sleep(150);
    await type('XY');
    // A diagram is drawn again after a pause in typing; the key comes once that is done.
    await settledText(app);
    await sleep(1000);
    keys('BackSpace');
    assert.equal(await settledText(app), `# 标题\n\n段落一。\n\n${typedEnd}\n`, `${kind}: Ctrl+End`);
    await saveByKeys(app);
    assert.equal(fs.readFileSync(file, 'utf8'), `# 标题\n\n段落一。\n\n${typedEnd}\n`, `${kind}: saved`);
    // A click below the last block: a new paragraph after it.
    await clickAt(app, 'const r = editorEl().lastElementChild.getBoundingClientRect(); return [r.left + 30, r.bottom + 24]');
    await type('W');
    assert.equal(await settledText(app), `# 标题\n\n段落一。\n\n${typedEnd}\n\nW\n`, `${kind}: a click below`);
    // Arrow keys past the end of the last block, from the paragraph before it.
    await openWritten(app, path.join(home, `${kind}-arrows.md`), lastDoc);
    await app.exec(`const p = [...editorEl().querySelectorAll('p')].pop(); const r = document.createRange();
      r.selectNodeContents(p); r.collapse(false); getSelection().removeAllRanges(); getSelection().addRange(r);`);
    await sleep(100);
    keys('Down', 'Down', 'Down', 'Down', 'Down', 'Down', 'End');
    await sleep(200);
    await type('V');
    const arrows = await settledText(app);
    t.diagnostic(`${kind} arrows: ${JSON.stringify(arrows)}`);
    // Past the block's end the caret stands below it (the letter starts a paragraph there), or at
    // the end of its source, shown open.
    const inBlock = `# 标题\n\n段落一。\n\n${typedEnd.replace('X', 'V')}\n`;
    assert.ok([`${lastDoc}\nV\n`, inBlock].includes(arrows), `${kind}: arrows past the end: ${JSON.stringify(arrows)}`);
    // First block: Ctrl+Home; and a click above it.
    const firstDoc = `${block}\n\n段落一。\n`;
    const first = path.join(home, `${kind}-first.md`);
    await openWritten(app, first, firstDoc);
    keys('ctrl+Home');
    await sleep(150);
    await type('X');
    // Typed before "<div" the HTML is no block of its own any more: the engine may space it out.
    const home1 = await settledText(app);
    const lines = (s) => s.split('\n').filter((l) => l);
    assert.ok(home1.startsWith(typedStart.split('\n')[0]), `${kind}: Ctrl+Home: ${JSON.stringify(home1)}`);
    assert.deepEqual(lines(home1), lines(`${typedStart}\n\n段落一。\n`), `${kind}: Ctrl+Home`);
    await saveByKeys(app);
    assert.deepEqual(lines(fs.readFileSync(first, 'utf8')), lines(`${typedStart}\n\n段落一。\n`));
    await openWritten(app, path.join(home, `${kind}-above.md`), firstDoc);
    await app.exec('editorEl().scrollTop = 0');
    await clickAt(app, 'const e = editorEl(), r = e.firstElementChild.getBoundingClientRect(), o = e.getBoundingClientRect(); return [r.left + 30, Math.max(o.top + 2, r.top - 6)]');
    await type('U');
    const above = await settledText(app);
    t.diagnostic(`${kind} click above: ${JSON.stringify(above)}`);
    assert.ok(above.startsWith(typedStart.split('\n')[0].replace('X', 'U')), `${kind}: a click above: ${JSON.stringify(above)}`);
    assert.deepEqual(lines(above.replace('U', '')), lines(firstDoc), `${kind}: nothing but the letter changes`);
  });
}
