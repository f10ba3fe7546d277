// The layer's native file dialogs, answered with real key presses.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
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

test('a chooser holds the window until it is answered and fits the screen, whatever size it last had', async (t) => {
  const home = tempHome();
  // GTK remembers the chooser's last size: one from a larger screen.
  const keyfile = path.join(home, 'config', 'glib-2.0', 'settings', 'keyfile');
  fs.mkdirSync(path.dirname(keyfile), { recursive: true });
  fs.writeFileSync(keyfile, '[org/gtk/settings/file-chooser]\nwindow-size=(3000, 2500)\n');
  const started = Date.now();
  const app = await launch({ home, env: { GSETTINGS_BACKEND: 'keyfile' } });
  t.after(() => app.close());
  await waitFor(() => app.mapped(), { what: 'the window' });
  await waitFor(() => app.exec('return !!window.vditor && !!document.querySelector("#vditor .vditor-reset")'), { what: 'the editor' });
  await sleep(Math.max(0, 3800 - (Date.now() - started)));
  const main = app.windowId();
  await app.exec('document.querySelector("#vditor .vditor-ir .vditor-reset").focus();');
  const before = await app.exec('return vditor.getValue();');

  const opened = app.run(`return await window.__MIRELO__.dialog.open({ title: '大小测试' });`);
  const id = await focusDialog('大小测试');
  const [sw, sh] = xdotool('getdisplaygeometry').trim().split(/\s+/).map(Number);
  const g = Object.fromEntries(xdotool('getwindowgeometry', '--shell', id).trim().split('\n').map((l) => l.split('=')));
  const [x, y, w, h] = [g.X, g.Y, g.WIDTH, g.HEIGHT].map(Number);
  assert.ok(x >= 0 && y >= 0 && x + w <= sw && y + h <= sh, JSON.stringify({ x, y, w, h, sw, sh }));
  const props = execFileSync('xprop', ['-id', id, 'WM_TRANSIENT_FOR', '_NET_WM_STATE'], { encoding: 'utf8' });
  assert.equal(Number(/WM_TRANSIENT_FOR\(WINDOW\): window id # (0x[0-9a-f]+)/.exec(props)?.[1]), Number(main), props);
  assert.match(props, /_NET_WM_STATE_MODAL/);

  // Keys sent to the window while the chooser is open do not reach the page.
  try { xdotool('windowactivate', main); } catch {}
  await sleep(400);
  xdotool('type', '--window', main, '--delay', '30', 'zz');
  await sleep(500);
  assert.equal(await app.exec('return vditor.getValue();'), before);
  // What was typed may have gone to the chooser's location field, which a first Escape closes.
  let answer;
  opened.then((v) => { answer = { v }; });
  await waitFor(async () => {
    if (answer) return true;
    try { xdotool('windowactivate', '--sync', id); xdotool('key', 'Escape'); } catch {}
    await sleep(400);
    return !!answer;
  }, { what: 'the chooser to close', timeout: 10000 });
  assert.equal(answer.v, null);
});
