// A 200 KB text edited in source mode and switched to the rich view with real keys: the switch
// takes the view's markup and the texts from the engine's worker, so no whole conversion runs on
// the page's thread either way, a key typed while the switch waits is typed in the rich view, and
// a save writes every key.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, type, keys, waitFor, sleep, tempHome } from './flows-helpers.mjs';
import { mixedDoc } from '../fixtures/long.mjs';
import { countWhole, PARA, caretInMiddle } from './long-switch-helpers.mjs';

// Counts the engine's whole-document conversions on the page's thread, either way, and the copies
// of the code highlighter's script added to the page from here on, each of which runs.
const COUNT = countWhole(`window.__hljsRuns = 0;
  new MutationObserver((records) => {
    for (const r of records) for (const n of r.addedNodes) if (n instanceof HTMLScriptElement && /highlight\\.min\\.js/.test(n.src)) window.__hljsRuns++;
  }).observe(document.head, { childList: true });`);

test('a 200 KB text edited in source mode goes to the rich view with no whole conversion on the page\'s thread, and a save writes every key', async (t) => {
  const home = tempHome();
  const doc = path.join(home, 'big.md');
  const text = mixedDoc(200 * 1024);
  assert.equal(text.split(PARA).length, 2);
  fs.writeFileSync(doc, text);
  // Opens in source mode by the large-document rule.
  const app = await start({ home, settings: { largeFileKB: 64, recent: [doc] } });
  t.after(() => app.close());
  await app.req('POST', '/timeouts', { script: 180000 });
  await app.run('await cmdOpenPath(args[0]);', doc);
  await waitFor(() => app.exec('return activeTab.filePath === arguments[0] && isSV()', doc), { what: 'the document in source mode', timeout: 60000 });
  await sleep(1000);
  await app.exec(`const ta = editorEl(); ta.focus(); const at = ta.value.indexOf(arguments[0]) + arguments[0].length;
    ta.setSelectionRange(at, at);`, PARA);
  await type('Z');
  await waitFor(() => app.exec('return activeTab.dirty && vditor.getValue().includes("here.Z")'), { what: 'the key in source mode', timeout: 30000 });
  await sleep(800);
  await app.exec(COUNT);
  keys('ctrl+slash');
  // Typed while the switch waits for the worker.
  await type('Q');
  await waitFor(() => app.exec('return !isSV() && !_switchPending'), { what: 'the rich view', timeout: 120000 });
  await waitFor(() => app.run('return (await editorTextSoon()).includes("Q")'), { what: 'the held key in the rich view', timeout: 60000 });
  assert.equal(await app.exec('return activeTab.dirty'), true);
  // Every code block of the view highlighted, the highlighter's script run at most once for all.
  const code = 'return [editorEl().querySelectorAll(\'[data-type="code-block"] .vditor-ir__preview code\').length, editorEl().querySelectorAll(\'[data-type="code-block"] .vditor-ir__preview code.hljs\').length]';
  await waitFor(async () => { const [all, lit] = await app.exec(code); return all > 400 && lit === all; }, { what: 'the code blocks highlighted', timeout: 90000 });
  assert.ok(await app.exec('return window.__hljsRuns') <= 1, 'the highlighter\'s script ran once');
  await sleep(1500);
  await caretInMiddle(app);
  await type('W');
  await waitFor(() => app.run('return (await editorTextSoon()).includes("here.W")'), { what: 'the key in the rich view', timeout: 60000 });
  await sleep(600);
  keys('ctrl+s');
  await waitFor(() => fs.readFileSync(doc, 'utf8').includes('here.W'), { what: 'the save', timeout: 90000 });
  await waitFor(() => app.exec('return !activeTab.dirty'), { what: 'the clean mark', timeout: 60000 });
  const saved = fs.readFileSync(doc, 'utf8');
  assert.equal(saved.split('here.W').length, 2);
  assert.equal(saved.split('Q').length, 2);
  assert.ok(saved.includes(PARA.replace('here.', 'here.Z')), 'the key typed in source mode');
  assert.equal(saved.replace('here.W', 'here.').replace('Q', '').replace(PARA.replace('here.', 'here.Z'), PARA), text);
  assert.deepEqual(await app.exec('return window.__whole'), [], 'no whole conversion on the page\'s thread');
});
