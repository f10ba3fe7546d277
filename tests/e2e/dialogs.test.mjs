// The layer's native file dialogs, answered with real key presses.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launch, waitFor, sleep, xdotool } from './lib/app.mjs';

async function focusDialog(title) {
  const id = await waitFor(() => {
    try { return xdotool('search', '--onlyvisible', '--name', `^${title}$`).trim().split('\n')[0]; } catch { return null; }
  }, { what: `the ${title} dialog`, timeout: 30000 });
  xdotool('windowactivate', '--sync', id);
  await sleep(600);
  return id;
}

test('open and save dialogs answer with the chosen path, or null when cancelled', async (t) => {
  const started = Date.now();
  const app = await launch();
  t.after(() => app.close());
  await waitFor(() => app.mapped(), { what: 'the window' });
  // The start-up fallback raises the main window once more at 3 s; a dialog opened before that
  // would lose the keyboard to it.
  await sleep(Math.max(0, 3800 - (Date.now() - started)));
  const doc = path.join(app.home, 'pick me.md');
  fs.writeFileSync(doc, 'x');

  const opened = app.run(`return await window.__MIRELO__.dialog.open({ title: '打开测试', multiple: true,
    defaultPath: args[0], filters: [{ name: 'Markdown', extensions: ['md'] }, { name: '所有文件', extensions: ['*'] }] });`,
  app.home);
  const id = await focusDialog('打开测试');
  // A click in the file list takes the keyboard; typing a path from "/" opens the location field.
  xdotool('mousemove', '--window', id, '500', '300');
  xdotool('click', '1');
  await sleep(400);
  xdotool('type', '--delay', '10', doc);
  await sleep(300);
  xdotool('key', 'Return');
  assert.deepEqual(await opened, [doc]);

  const target = path.join(app.home, '新文件.md');
  const saved = app.run(`return await window.__MIRELO__.dialog.save({ title: '保存测试', defaultPath: args[0] });`, target);
  await focusDialog('保存测试');
  xdotool('key', 'Escape');
  assert.equal(await saved, null);

  const saved2 = app.run(`return await window.__MIRELO__.dialog.save({ title: '保存测试', defaultPath: args[0] });`, target);
  await focusDialog('保存测试');
  xdotool('key', 'Return');
  assert.equal(await saved2, target);
});
