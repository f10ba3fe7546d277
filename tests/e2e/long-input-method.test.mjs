// A word composed through the input method in a 200 KB rich view: the text at each composition's
// start is made off the page's thread, and every committed word reaches the draft.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { waitFor, sleep, tempHome, draftFiles, configDir } from './flows-helpers.mjs';
import { HAVE_IME, startWithIME, composeLetters, commitFirst, clickTextEnd } from './ime-helpers.mjs';

test('a word composed through the input method in a 200 KB rich view converts no whole view on the page\'s thread and reaches the draft', { skip: HAVE_IME ? false : 'the session has no input method' }, async (t) => {
  const home = tempHome();
  const doc = path.join(home, 'big.md');
  const parts = [];
  for (let i = 0, n = 0; n < 200 * 1024; i++) {
    const block = i % 7 === 0 ? `## 第 ${i} 节 Section ${i}\n` : `这是第 ${i} 段中文文字，混合 English words and *emphasis* here.\n`;
    parts.push(block);
    n += Buffer.byteLength(block) + 1;
  }
  fs.writeFileSync(doc, parts.join('\n') + '\n末段');
  const app = await startWithIME({ home, args: [doc], settings: { largeFileKB: 512 } });
  t.after(() => app.close());
  await app.req('POST', '/timeouts', { script: 180000 });
  await waitFor(() => app.exec('return !!activeTab && activeTab.filePath === arguments[0] && !isSV()', doc), { what: 'the document', timeout: 60000 });
  // The work after the load is over (the page has been idle twice) and the last paragraph shows.
  for (let i = 0; i < 2; i++) await app.run('await new Promise((r) => (window.requestIdleCallback ? requestIdleCallback(r, { timeout: 30000 }) : setTimeout(r, 3000)));');
  await app.exec('const ps = editorEl().querySelectorAll(":scope > p"); ps[ps.length - 1].scrollIntoView({ block: "center" });');
  await sleep(1000);
  await clickTextEnd(app);
  await app.exec(`const lute = vditor.vditor.lute; const f = lute.VditorIRDOM2Md; window.__whole = 0; window.__wholeAt = [];
    lute.VditorIRDOM2Md = function (html) {
      const md = f.call(this, html);
      if (String(html).length > 65536 && md !== '') { window.__whole++; window.__wholeAt.push(String(new Error().stack)); }
      return md;
    };`);
  // Two words, the second begun right after the first is committed.
  await composeLetters(app, 'nihao');
  const first = await commitFirst(app);
  await composeLetters(app, 'shijie');
  const second = await commitFirst(app);
  await waitFor(() => draftFiles(home).some((f) => fs.readFileSync(path.join(configDir(home), 'drafts', f), 'utf8').includes('末段' + first + second)),
    { what: 'the draft with both words', timeout: 60000 });
  assert.equal(await app.exec('return window.__whole'), 0, 'no whole conversion on the page\'s thread: ' + await app.exec('return window.__wholeAt.join("\\n--\\n")'));
  assert.ok(await app.exec('return activeTab.dirty'));
  assert.ok((await app.exec('return vditor.getValue()')).endsWith('末段' + first + second + '\n'));
});
