// A 200 KB rich view edited and switched to source mode with real keys: the switch takes the
// view's text from the engine's worker, so no whole conversion runs on the page's thread, a key
// typed while the switch waits is typed in source mode, and a save writes every key.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, type, keys, waitFor, sleep, tempHome } from './flows-helpers.mjs';
import { mixedDoc } from '../fixtures/long.mjs';
import { countWhole, PARA, caretInMiddle } from './long-switch-helpers.mjs';

const COUNT = countWhole();

test('a 200 KB rich view edited and switched to source mode takes its text off the page\'s thread, and a save writes every key', async (t) => {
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
  await app.exec(COUNT);
  await caretInMiddle(app);
  await type('W');
  await waitFor(() => app.run('return activeTab.dirty && (await editorTextSoon()).includes("here.W")'), { what: 'the key in the rich view', timeout: 60000 });
  await sleep(1500);
  keys('ctrl+slash');
  await type('Q');
  await waitFor(() => app.exec('return isSV() && !_switchPending'), { what: 'source mode', timeout: 120000 });
  await waitFor(() => app.exec('return vditor.getValue().includes("Q")'), { what: 'the held key in source mode', timeout: 30000 });
  assert.equal(await app.exec('return activeTab.dirty'), true);
  await app.exec(`const ta = editorEl(); ta.focus(); const at = ta.value.indexOf(arguments[0]) + arguments[0].length;
    ta.setSelectionRange(at, at);`, PARA);
  await type('Z');
  await waitFor(() => app.exec('return vditor.getValue().includes("here.Z")'), { what: 'the key in source mode', timeout: 30000 });
  await sleep(600);
  keys('ctrl+s');
  await waitFor(() => fs.readFileSync(doc, 'utf8').includes('here.Z'), { what: 'the save', timeout: 90000 });
  const saved = fs.readFileSync(doc, 'utf8');
  assert.equal(saved.split('here.W').length, 2);
  assert.equal(saved.split('Q').length, 2);
  const back = saved.replace('here.W', 'here.').replace(PARA.replace('here.', 'here.Z'), PARA);
  // The held key is typed where source mode's caret is: at the text's end, on a line of its own.
  assert.equal(back.endsWith('\nQ\n') ? back.slice(0, -2) : back.replace('Q', ''), text);
  assert.deepEqual(await app.exec('return window.__whole'), [], 'no whole conversion on the page\'s thread');
});
