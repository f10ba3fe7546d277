// A formula that expands without end and a paste too large for the editor, on the real program
// with real keys: the page keeps answering and the document keeps every byte.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { start, waitFor, sleep, tempHome, keys, type, caretToEnd } from './flows-helpers.mjs';
import { answers, toasts, shown, saveNoEdit, typeAndSave } from './hostile-helpers.mjs';

test('a formula that expands without end shows its error at once, beside a two-letter one', async (t) => {
  const home = tempHome();
  const doc = path.join(home, 'formula.md');
  const bomb = '\\edef\\a{x}' + '\\edef\\a{\\a\\a}'.repeat(16) + '\\a';
  // With a chemical formula: the packed KaTeX takes the editor's mhchem too.
  const text = '# f\n\n$$\n' + bomb + '\n$$\n\n$$\nab\n$$\n\n$$\n\\ce{H2O}\n$$\n\ntail line\n';
  fs.writeFileSync(doc, text);
  const app = await start({ home, args: [doc], settings: { checkUpdate: false } });
  t.after(() => app.close());
  await shown(app, doc);
  // The page's KaTeX is the one the program packs, not the editor library's own copy.
  const want = JSON.parse(fs.readFileSync(new URL('../../node_modules/katex/package.json', import.meta.url), 'utf8')).version;
  await waitFor(() => app.exec('return !!window.katex;'), { what: 'KaTeX', timeout: 15000 });
  assert.equal(await app.exec('return window.katex.version;'), want);
  await waitFor(() => app.exec('return (editorEl().textContent || "").includes("Too many expansions");'), { what: 'the expansion error', timeout: 10000 });
  await waitFor(() => app.exec('return editorEl().querySelectorAll(".katex").length >= 2;'), { what: 'the other formulas drawn', timeout: 10000 });
  assert.doesNotMatch(await app.exec('return editorEl().textContent;'), /Undefined control sequence/);
  // The two formulas against each other in the page: the hostile one ends as soon as its limit is met.
  const times = await app.exec(`
    const time = (tex) => { const t0 = performance.now(); try { katex.renderToString(tex, { displayMode: true }); } catch (e) { if (!/Too many expansions/.test(e.message)) throw e; } return performance.now() - t0; };
    time('ab');
    return { control: time('ab'), bomb: time(arguments[0]) };`, bomb);
  assert.ok(times.bomb < times.control * 200 + 500, JSON.stringify(times));
  await saveNoEdit(app);
  assert.equal(fs.readFileSync(doc, 'utf8'), text);
});

test('a 94 MB paste is refused at once with its size named, and the document and keys stay', async (t) => {
  const home = tempHome();
  const doc = path.join(home, 'paste.md');
  const text = '# paste\n\nfirst line\n';
  fs.writeFileSync(doc, text);
  const big = path.join(home, 'big.txt');
  const line = '这是一行很长的粘贴内容 and some Latin words to fill it up.\n';
  const fd = fs.openSync(big, 'w');
  const block = line.repeat(Math.ceil(1024 * 1024 / Buffer.byteLength(line)));
  let size = 0;
  while (size < 94 * 1024 * 1024) size += fs.writeSync(fd, block);
  fs.closeSync(fd);
  const mb = (size / 1048576).toFixed(1);
  const app = await start({ home, args: [doc], settings: { checkUpdate: false } });
  t.after(() => app.close());
  await shown(app, doc);
  // The clipboard holds the file until the test ends (xclip serves it in the foreground).
  const clip = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-i', big], { stdio: 'ignore' });
  t.after(() => { try { clip.kill('SIGKILL'); } catch {} });
  await sleep(1000);
  await caretToEnd(app);
  keys('ctrl+v');
  await waitFor(async () => (await toasts(app)).includes(mb + ' MB'), { what: 'the refusal naming ' + mb + ' MB', timeout: 15000 });
  assert.ok(await answers(app) < 5000);
  assert.equal((await app.exec('return vditor.getValue();')).replace(/\n$/, ''), text.replace(/\n$/, ''));
  await typeAndSave(app, doc, text, 'after');
});
