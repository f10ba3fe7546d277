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
}

test('open and save dialogs answer with the chosen path, or null when cancelled', async (t) => {
  const app = await launch();
  t.after(() => app.close());
  await waitFor(() => app.mapped(), { what: 'the window' });
  const doc = path.join(app.home, 'pick me.md');
  fs.writeFileSync(doc, 'x');

  const opened = app.run(`return await window.__MIRELO__.dialog.open({ title: '打开测试', multiple: true,
    filters: [{ name: 'Markdown', extensions: ['md'] }, { name: '所有文件', extensions: ['*'] }] });`);
  await focusDialog('打开测试');
  // Ctrl+L opens the location field of the GTK chooser; the path is typed there.
  xdotool('key', 'ctrl+l');
  await sleep(400);
  xdotool('type', '--delay', '10', doc);
  await sleep(200);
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
