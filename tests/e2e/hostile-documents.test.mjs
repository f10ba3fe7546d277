// Documents the editor's engine cannot convert (nesting thousands deep) or converts only very
// slowly (a long run of "<"), on the real program with real keys: none opens as an empty view,
// none is written over by a save, and the page keeps answering, keys reaching the tab they were
// typed in.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnPlain } from './lib/app.mjs';
import { start, waitFor, sleep, tempHome, keys, type, caretToEnd } from './flows-helpers.mjs';
import { answers, toasts, shown, saveNoEdit, typeAndSave } from './hostile-helpers.mjs';

const NESTED = {
  'quotes.md': '# t\n\n' + '> '.repeat(10000) + 'deep\n\ntail line\n',
  'bullets.md': '# t\n\n' + '- '.repeat(10000) + 'deep\n\ntail line\n',
  'numbers.md': '# t\n\n' + '1. '.repeat(8000) + 'deep\n\ntail line\n',
};

test('deeply nested documents open whole in source mode with a notice, and saves keep every byte', async (t) => {
  const home = tempHome();
  const files = Object.entries(NESTED).map(([name, text]) => {
    const file = path.join(home, name);
    fs.writeFileSync(file, text);
    return file;
  });
  const app = await start({ home, args: [files[0]], settings: { checkUpdate: false } });
  t.after(() => app.close());
  for (const [i, file] of files.entries()) {
    const text = NESTED[path.basename(file)];
    if (i > 0) {
      // Handed over by a second launch.
      const second = spawnPlain(home, [file]);
      t.after(() => { try { second.kill('SIGKILL'); } catch {} });
    }
    await shown(app, file);
    await answers(app);
    const view = await app.exec('return {sv: isSV(), text: vditor.getValue(), only: activeTab.sourceOnly || ""};');
    // The engine's stack may or may not hold this depth (it varies with how warm its code is):
    // the text then shows in the rich view, or else in source mode with a notice; never empty.
    if (view.sv) {
      assert.ok(view.only, path.basename(file) + ' is not marked as source mode only');
      assert.equal(view.text.replace(/\n$/, ''), text.replace(/\n$/, ''), path.basename(file) + ' is not shown whole');
      await waitFor(async () => (await toasts(app)).includes(`「${path.basename(file)}」`), { what: 'the notice naming ' + path.basename(file) });
      // The rich view stays refused for it: it would be empty.
      keys('ctrl+slash');
      await sleep(500);
      assert.equal(await app.exec('return isSV();'), true, 'switched to an empty rich view');
    } else {
      assert.match(view.text, /deep[\s\S]*tail line/, path.basename(file) + ' is not shown whole');
    }
    await saveNoEdit(app);
    assert.equal(fs.readFileSync(file, 'utf8'), text, path.basename(file) + ' changed by a save with no edit');
    await typeAndSave(app, file, text, 'zq' + i);
  }
});

test('a long line of "<" handed over opens in source mode while keys typed into the other tab reach it', async (t) => {
  const home = tempHome();
  const other = path.join(home, 'other.md');
  fs.writeFileSync(other, '# other\n\nfirst line\n');
  const slow = path.join(home, 'angles.md');
  const text = '# t\n\n' + '<'.repeat(20000) + '\n\ntail line\n';
  fs.writeFileSync(slow, text);
  const app = await start({ home, args: [other], settings: { checkUpdate: false } });
  t.after(() => app.close());
  await shown(app, other);
  await caretToEnd(app);
  const second = spawnPlain(home, [slow]);
  t.after(() => { try { second.kill('SIGKILL'); } catch {} });
  // Typed while the document is on its way and timed: every key goes to the tab shown.
  await type('kept');
  await shown(app, slow);
  assert.ok(await answers(app) < 5000);
  const view = await app.exec('return {sv: isSV(), text: vditor.getValue(), only: activeTab.sourceOnly || ""};');
  assert.equal(view.sv, true, 'not in source mode');
  assert.equal(view.only, 'slow');
  assert.equal(view.text.replace(/\n$/, ''), text.replace(/\n$/, ''));
  await waitFor(async () => (await toasts(app)).includes('「angles.md」'), { what: 'the notice naming the document' });
  const otherText = await app.exec('const t = tabs.find((x) => x.filePath === arguments[0]); return t.content;', other);
  assert.match(otherText, /first linekept/, 'keys typed into the other tab were lost');
  // A second tab takes keys at once too.
  await app.exec('activateTab(tabs.find((x) => x.filePath === arguments[0]));', other);
  await caretToEnd(app);
  await type('more');
  await waitFor(() => app.exec('return vditor.getValue().includes("keptmore");'), { what: 'keys in the other tab', timeout: 5000 });
  await app.exec('activateTab(tabs.find((x) => x.filePath === arguments[0]));', slow);
  await answers(app);
  await saveNoEdit(app);
  assert.equal(fs.readFileSync(slow, 'utf8'), text, 'changed by a save with no edit');
  await typeAndSave(app, slow, text, 'zz');
  await answers(app);
});
