// The layer's native file dialogs, answered with real key presses.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launch, waitFor, sleep, xdotool, tempHome } from './lib/app.mjs';

async function focusDialog(title) {
  const id = await waitFor(() => {
    try { return xdotool('search', '--onlyvisible', '--name', `^${title}$`).trim().split('\n')[0]; } catch { return null; }
  }, { what: `the ${title} dialog`, timeout: 30000 });
  xdotool('windowactivate', '--sync', id);
  await sleep(600);
  return id;
}

// A click in the file list takes the keyboard; typing a path, or a name, opens the location field.
async function typeInto(id, text, delay) {
  xdotool('mousemove', '--window', id, '500', '300');
  xdotool('click', '1');
  await sleep(400);
  xdotool('type', '--delay', String(delay), text);
  await sleep(300);
  xdotool('key', 'Return');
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
  await typeInto(await focusDialog('打开测试'), doc, 10);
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

test('the open dialog starts in the open folder, else the document\'s folder, else the home folder', async (t) => {
  const home = tempHome();
  const folder = path.join(home, 'folder');
  const other = path.join(home, 'other');
  fs.mkdirSync(folder);
  fs.mkdirSync(other);
  for (const [dir, name] of [[folder, 'in-folder.md'], [other, 'current.md'], [other, 'beside.md'], [home, 'at-home.md']])
    fs.writeFileSync(path.join(dir, name), '# ' + name + '\n');
  const settingsFile = path.join(home, 'config', 'Mirelo', 'settings.json');
  fs.mkdirSync(path.dirname(settingsFile), { recursive: true });

  // A bare name typed into the dialog is taken from the folder it starts in.
  const pick = async (app, name) => {
    xdotool('key', 'ctrl+o');
    await typeInto(await focusDialog('打开'), name, 20);
    return waitFor(() => app.exec('return activeTab && activeTab.filePath && activeTab.filePath.endsWith("/" + arguments[0]) && activeTab.filePath', name),
      { what: name + ' opened', timeout: 15000 });
  };
  const cases = [
    { settings: { lastFolder: folder }, name: 'in-folder.md', want: path.join(folder, 'in-folder.md') },
    { settings: {}, name: 'beside.md', want: path.join(other, 'beside.md') },
    { settings: {}, untitled: true, name: 'at-home.md', want: path.join(home, 'at-home.md') },
  ];
  for (const c of cases) {
    fs.writeFileSync(settingsFile, JSON.stringify({ restoreSession: false, ...c.settings }));
    const started = Date.now();
    const app = await launch({ home, args: [path.join(other, 'current.md')] });
    t.after(() => app.close());
    await waitFor(() => app.mapped(), { what: 'the window', timeout: 15000 });
    await waitFor(() => app.exec('return !!window.vditor && !!activeTab && !!activeTab.filePath'), { what: 'current.md' });
    if (c.untitled) await app.exec('commands.new()');
    await sleep(Math.max(0, 3800 - (Date.now() - started)));
    xdotool('windowactivate', '--sync', app.windowId());
    assert.equal(await pick(app, c.name), c.want);
    await app.close();
  }
});
