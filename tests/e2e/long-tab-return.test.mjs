// A 200 KB document in the rich view left at once after typing and come back to: its text is made
// off the page's thread and its view comes back as it was, with no whole conversion on the page's
// thread, while the draft and the save hold every key; a text read before the worker answers has
// every key too, and a file changed outside while its tab was away shows the new text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, waitFor, sleep, xdotool, tempHome, draftFiles, configDir } from './flows-helpers.mjs';
import { mixedDoc } from '../fixtures/long.mjs';

const draftHas = (home, s) => draftFiles(home).some((f) => {
  try { return fs.readFileSync(path.join(configDir(home), 'drafts', f), 'utf8').includes(s); } catch { return false; }
});

test('a long rich tab left right after typing and come back to: no whole conversion on the page\'s thread, every key drafted and saved, the view kept unless the text changed', async (t) => {
  const home = tempHome();
  const doc = path.join(home, 'big.md');
  const other = path.join(home, 'small.md');
  const text = mixedDoc(200 * 1024);
  fs.writeFileSync(doc, text);
  fs.writeFileSync(other, '# 另一个\n\n短文档。\n');
  const app = await start({ home, settings: { largeFileKB: 4096, recent: [doc] } });
  t.after(() => app.close());
  await app.req('POST', '/timeouts', { script: 180000 });
  await app.run('await cmdOpenPath(args[0]);', other);
  await app.run('await cmdOpenPath(args[0]);', doc);
  await waitFor(() => app.exec('return activeTab.filePath === arguments[0] && !isSV()', doc), { what: 'the document', timeout: 60000 });
  await sleep(2500);
  // Counts the engine's whole conversions on the page's thread, both ways, and marks a block of the view.
  await app.exec(`const lute = vditor.vditor.lute; const toMd = lute.VditorIRDOM2Md; const toView = lute.Md2VditorIRDOM;
    window.__whole = 0; window.__toView = 0;
    lute.VditorIRDOM2Md = function (html) {
      const md = toMd.call(this, html);
      // A conversion left to the worker gives no text here.
      if (String(html).length > 65536 && md !== '') window.__whole++;
      return md;
    };
    lute.Md2VditorIRDOM = function (md) {
      if (String(md).length > 65536) window.__toView++;
      return toView.call(this, md);
    };
    editorEl().firstElementChild.__kept = true;`);
  const place = async () => {
    await app.exec(`vditor.focus();
      const ps = [...editorEl().querySelectorAll(':scope > p')]; const p = ps[Math.floor(ps.length / 2)];
      p.scrollIntoView({ block: 'center' });
      const r = document.createRange(); r.selectNodeContents(p); r.collapse(false);
      getSelection().removeAllRanges(); getSelection().addRange(r);`);
    await sleep(200);
  };
  const switchTo = async (file) => {
    xdotool('key', 'ctrl+Tab');
    await waitFor(() => app.exec('return activeTab.filePath === arguments[0]', file), { what: 'the tab of ' + path.basename(file), timeout: 90000 });
  };

  // Keys, then at once away and back, then Ctrl+S.
  const word = 'qwertyuiopasdfgh';
  await place();
  xdotool('type', '--delay', '40', word);
  await switchTo(other);
  assert.equal(await app.exec('return tabs.find((t) => t.filePath === arguments[0]).dirty', doc), true, 'the left tab shows changed');
  await waitFor(() => draftHas(home, word), { what: 'the draft of the left tab', timeout: 90000 });
  await switchTo(doc);
  assert.equal(await app.exec('return editorEl().firstElementChild.__kept === true && !isSV()'), true, 'the view came back as it was left');
  xdotool('key', 'ctrl+s');
  await waitFor(() => fs.readFileSync(doc, 'utf8').includes(word), { what: 'the save', timeout: 90000 });
  await waitFor(() => app.exec('return !activeTab.dirty'), { what: 'the clean mark', timeout: 90000 });
  let saved = fs.readFileSync(doc, 'utf8');
  assert.equal(saved.replace(word, ''), text);
  assert.deepEqual(await app.exec('return [window.__whole, window.__toView]'), [0, 0], 'no whole conversion on the page\'s thread');

  // Read before the worker could answer, the left tab's text has every key.
  const word2 = 'zxcvbnmlkj';
  await place();
  xdotool('type', '--delay', '40', word2);
  await switchTo(other);
  const left = await app.exec('return tabs.find((t) => t.filePath === arguments[0]).content', doc);
  assert.equal(left.replace(word2, ''), saved, 'the text read at once holds every key');
  await switchTo(doc);
  assert.equal(await app.exec('return vditor.getValue()'), left);
  xdotool('key', 'ctrl+s');
  await waitFor(() => fs.readFileSync(doc, 'utf8').includes(word2), { what: 'the second save', timeout: 90000 });
  saved = fs.readFileSync(doc, 'utf8');
  assert.equal(saved, left);
  await waitFor(() => app.exec('return !activeTab.dirty'), { what: 'the clean mark', timeout: 90000 });

  // Changed outside while its tab is away: the return shows the file's new text, not the kept view.
  await app.exec('editorEl().firstElementChild.__kept = true;');
  await switchTo(other);
  const changed = saved + '\n外部写入的新段落。\n';
  fs.writeFileSync(doc, changed);
  await waitFor(() => app.exec('return tabs.find((t) => t.filePath === arguments[0]).content.includes("外部写入的新段落")', doc), { what: 'the reload', timeout: 30000 });
  await switchTo(doc);
  assert.equal(await app.exec('return editorEl().firstElementChild.__kept === undefined && editorEl().textContent.includes("外部写入的新段落")'), true);
  assert.equal(await app.exec('return vditor.getValue().includes("外部写入的新段落") && !activeTab.dirty'), true);
});
