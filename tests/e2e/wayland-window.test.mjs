// The window under Wayland, in a headless sway of the test's own: it carries the application id
// as its app id, and since Wayland never tells a program where its window is, the window-state
// file keeps its size and states but no position.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launch, tempHome, waitFor, sleep } from './lib/app.mjs';

const hasSway = spawnSync('sh', ['-c', 'command -v sway && command -v swaymsg']).status === 0;

/** A headless sway; as root it runs as nobody (it refuses root), whose sockets root still reaches. */
async function startSway(t, resolution = '1600x1000') {
  const run = fs.mkdtempSync(path.join(os.tmpdir(), 'mirelo-sway-'));
  const config = path.join(run, 'config');
  // A window of ours floats, so it keeps the size it asks for instead of filling the output.
  fs.writeFileSync(config, `output * resolution ${resolution}\nfor_window [app_id="com.norva.mirelo"] floating enable\n`);
  const root = process.getuid() === 0;
  if (root) fs.chownSync(run, 65534, 65534);
  fs.chmodSync(run, 0o700);
  const env = {
    ...process.env, XDG_RUNTIME_DIR: run, HOME: run, WLR_BACKENDS: 'headless', WLR_LIBINPUT_NO_DEVICES: '1',
    WLR_RENDERER: 'pixman',
  };
  delete env.WAYLAND_DISPLAY;
  const [cmd, args] = root
    ? ['setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', 'sway', '-c', config]]
    : ['sway', ['-c', config]];
  const sway = spawn(cmd, args, { env, stdio: 'ignore' });
  t.after(() => { try { sway.kill('SIGTERM'); } catch {} });
  const names = () => fs.readdirSync(run);
  await waitFor(() => names().some((n) => /^wayland-\d+$/.test(n)) && names().some((n) => n.startsWith('sway-ipc.')),
    { what: 'sway', timeout: 15000 });
  return {
    env: { XDG_RUNTIME_DIR: run, WAYLAND_DISPLAY: names().find((n) => /^wayland-\d+$/.test(n)), GDK_BACKEND: 'wayland' },
    tree() {
      const sock = path.join(run, names().find((n) => n.startsWith('sway-ipc.')));
      const out = spawnSync('swaymsg', ['-s', sock, '-t', 'get_tree', '-r'], { encoding: 'utf8' });
      return out.status === 0 ? JSON.parse(out.stdout) : null;
    },
  };
}

function windowsOf(node, out = []) {
  if (node.app_id !== undefined && node.app_id !== null) out.push(node);
  for (const n of [...(node.nodes || []), ...(node.floating_nodes || [])]) windowsOf(n, out);
  return out;
}

test('under Wayland: the app id is the application id, and the window state keeps no position', { skip: !hasSway && 'no sway' }, async (t) => {
  const sway = await startSway(t);
  const home = tempHome();
  const stateFile = path.join(home, 'config', 'com.norva.mirelo', '.window-state.json');
  fs.mkdirSync(path.dirname(stateFile), { recursive: true });
  // A position from an X11 session is not applied here; what is saved has no position at all
  // (Wayland reads every window as at 0,0, which an X11 session would then open in the corner).
  fs.writeFileSync(stateFile, JSON.stringify({
    main: { width: 900, height: 600, x: 300, y: 200, maximized: false, fullscreen: false, decorated: false },
  }));
  const app = await launch({ home, env: sway.env });
  t.after(() => app.close());
  await waitFor(() => windowsOf(sway.tree() || {}).some((w) => w.visible), { what: 'the window on the output', timeout: 20000 });
  const [win] = windowsOf(sway.tree());
  assert.equal(win.app_id, 'com.norva.mirelo');
  assert.deepEqual([win.window_rect.width, win.window_rect.height], [900, 600]);
  await sleep(300);
  app.invoke('exit_app').catch(() => {});
  assert.equal(await app.waitExit(), 0);
  const saved = JSON.parse(fs.readFileSync(stateFile, 'utf8')).main;
  assert.deepEqual(saved, { width: 900, height: 600, maximized: false, fullscreen: false, decorated: false });
});

test('under Wayland a chooser fits an output lower than the size GTK gives it', { skip: !hasSway && 'no sway' }, async (t) => {
  // An output as high as the chooser GTK makes by itself.
  const sway = await startSway(t, '1280x900');
  const home = tempHome();
  // A size remembered from a larger screen too; the compositor does not make a chooser smaller.
  const keyfile = path.join(home, 'config', 'glib-2.0', 'settings', 'keyfile');
  fs.mkdirSync(path.dirname(keyfile), { recursive: true });
  fs.writeFileSync(keyfile, '[org/gtk/settings/file-chooser]\nwindow-size=(3000, 2500)\n');
  const app = await launch({ home, env: { ...sway.env, GSETTINGS_BACKEND: 'keyfile' } });
  t.after(() => app.close());
  await waitFor(() => windowsOf(sway.tree() || {}).some((w) => w.visible), { what: 'the window on the output', timeout: 20000 });
  app.run(`return await window.__MIRELO__.dialog.open({ title: '大小测试' });`).catch(() => {});
  const dialog = await waitFor(() => windowsOf(sway.tree() || {}).find((w) => w.name === '大小测试' && w.visible),
    { what: 'the chooser', timeout: 20000 });
  const output = (sway.tree().nodes || []).find((n) => n.type === 'output' && n.name !== '__i3');
  const r = dialog.rect;
  assert.ok(r.width <= output.rect.width && r.height <= output.rect.height, JSON.stringify({ dialog: r, output: output.rect }));
});
