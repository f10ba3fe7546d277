// A 200 KB document in the rich view: typing converts no whole view on the page's thread (the
// engine's worker makes its text), while the dirty mark, the count, the draft and a Ctrl+S pressed
// while keys are still coming all get every key.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, waitFor, sleep, xdotool, tempHome, draftFiles, configDir } from './flows-helpers.mjs';
import { mixedDoc } from '../fixtures/long.mjs';

test('a 200 KB document in the rich view: typing converts no whole view on the page\'s thread; dirty mark, count, draft and Ctrl+S get every key', async (t) => {
  const home = tempHome();
  const doc = path.join(home, 'big.md');
  const text = mixedDoc(200 * 1024);
  fs.writeFileSync(doc, text);
  const app = await start({ home, settings: { largeFileKB: 512, recent: [doc] } });
  t.after(() => app.close());
  await app.req('POST', '/timeouts', { script: 180000 });
  await app.run('await cmdOpenPath(args[0]);', doc);
  await waitFor(() => app.exec('return activeTab.filePath === arguments[0] && !isSV()', doc), { what: 'the document', timeout: 60000 });
  await sleep(1500);
  const words = await app.exec('return state.words');
  // Counts the engine's conversions of the whole view on the page's thread from here on.
  await app.exec(`const lute = vditor.vditor.lute; const f = lute.VditorIRDOM2Md; window.__whole = 0;
    lute.VditorIRDOM2Md = function (html) {
      const md = f.call(this, html);
      // A conversion left to the worker gives no text here.
      if (String(html).length > 65536 && md !== '') window.__whole++;
      return md;
    };
    vditor.focus();
    const ps = [...editorEl().querySelectorAll(':scope > p')]; const p = ps[Math.floor(ps.length / 2)];
    p.scrollIntoView({ block: 'center' });
    const r = document.createRange(); r.selectNodeContents(p); r.collapse(false);
    getSelection().removeAllRanges(); getSelection().addRange(r);`);
  await sleep(200);
  xdotool('type', '--delay', '40', 'qwertyuiopasdfghjklzxcvbnmqwer');
  await waitFor(() => app.exec('return activeTab.dirty && state.words > arguments[0]', words), { what: 'the dirty mark and the count', timeout: 90000 });
  await waitFor(() => draftFiles(home).some((f) => fs.readFileSync(path.join(configDir(home), 'drafts', f), 'utf8').includes('qwertyuiopasdfghjklzxcvbnmqwer')), { what: 'the draft', timeout: 90000 });
  assert.equal(await app.exec('return window.__whole'), 0, 'no whole conversion on the page\'s thread');
  assert.equal(await app.exec('return state.words'), words + 1);

  // Keys still coming when Ctrl+S is pressed: the save holds all of them.
  await app.exec('window.__whole = 0;');
  xdotool('type', '--delay', '40', 'zxcvbnm');
  xdotool('key', 'ctrl+s');
  await waitFor(() => fs.readFileSync(doc, 'utf8').includes('qwertyuiopasdfghjklzxcvbnmqwerzxcvbnm'), { what: 'the save', timeout: 90000 });
  await waitFor(() => app.exec('return !activeTab.dirty'), { what: 'the clean mark', timeout: 90000 });
  const saved = fs.readFileSync(doc, 'utf8');
  assert.equal(saved.replace('qwertyuiopasdfghjklzxcvbnmqwerzxcvbnm', ''), text);
  assert.equal(await app.exec('return window.__whole'), 0, 'the save converted no whole view on the page\'s thread');
  assert.equal(await app.exec('return vditor.getValue()'), saved);
});
