// The program under a Wayland compositor (sway, headless, with a session of its own): it starts,
// takes real keys from a virtual keyboard on the compositor's seat and saves with Ctrl+S; a
// second launch handed a launcher's activation token raises its window over the window that
// had the focus, so the writer's next keys land in the document it opened.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { launch, tempHome, waitFor, sleep, appEnv, BIN } from './lib/app.mjs';

const TOOLS = path.join(path.dirname(BIN), 'tests', 'tools');
const KEYS = path.join(TOOLS, 'wl-keys');
const LAUNCHER = path.join(TOOLS, 'wl-launcher');

const onPath = (cmd) => spawnSync('sh', ['-c', `command -v ${cmd}`]).status === 0;

// Why this machine cannot run the compositor here; null when it can.
function unavailable() {
  if (!onPath('sway') || !onPath('swaymsg')) return 'sway is not installed';
  if (!fs.existsSync(KEYS)) return 'tests/tools/wl-keys was not built (it needs wayland-client, xkbcommon and wayland-scanner)';
  if (!fs.existsSync(LAUNCHER)) return 'tests/tools/wl-launcher was not built';
  if (process.getuid() === 0 && (!onPath('setpriv') || spawnSync('id', ['-u', 'nobody']).status !== 0))
    return 'sway refuses to run as root, and there is no setpriv or no user "nobody" to run it as';
  return null;
}

/**
 * A headless sway with a runtime folder of its own. Sway refuses to start as root (it could not
 * drop the rights again), so as root it runs as "nobody"; the test's clients, root, still reach
 * its sockets. Its configuration focuses a window whose activation request carries a valid
 * token, as desktop compositors do (sway's default only marks the window urgent).
 */
async function startSway(t) {
  const base = fs.mkdtempSync('/tmp/mirelo-wayland-');
  fs.chmodSync(base, 0o755);
  const run = path.join(base, 'run');
  fs.mkdirSync(run, { mode: 0o700 });
  const asRoot = process.getuid() === 0;
  const uid = asRoot ? Number(spawnSync('id', ['-u', 'nobody'], { encoding: 'utf8' }).stdout) : process.getuid();
  const gid = asRoot ? Number(spawnSync('id', ['-g', 'nobody'], { encoding: 'utf8' }).stdout) : process.getgid();
  if (asRoot) fs.chownSync(run, uid, gid);
  const config = path.join(base, 'sway.conf');
  fs.writeFileSync(config, 'xwayland disable\nfocus_on_window_activation focus\n');
  const log = path.join(base, 'sway.log');
  const env = {
    PATH: process.env.PATH, HOME: base, XDG_RUNTIME_DIR: run,
    WLR_BACKENDS: 'headless', WLR_RENDERER: 'pixman', WLR_LIBINPUT_NO_DEVICES: '1',
  };
  const cmd = asRoot ? ['setpriv', `--reuid=${uid}`, `--regid=${gid}`, '--clear-groups', 'sway', '-c', config] : ['sway', '-c', config];
  const out = fs.openSync(log, 'w');
  const proc = spawn(cmd[0], cmd.slice(1), { env, stdio: ['ignore', out, out] });
  fs.closeSync(out);
  t.after(() => {
    try { proc.kill('SIGTERM'); } catch {}
    fs.rmSync(base, { recursive: true, force: true });
  });
  let sockets = null;
  try {
    sockets = await waitFor(() => {
      if (proc.exitCode !== null) throw new Error('sway ended');
      const names = fs.readdirSync(run);
      const wayland = names.find((n) => /^wayland-\d+$/.test(n));
      const ipc = names.find((n) => n.startsWith('sway-ipc.'));
      return wayland && ipc ? { wayland, ipc: path.join(run, ipc) } : null;
    }, { what: 'sway', timeout: 10000 });
  } catch {
    return { error: 'sway did not start: ' + fs.readFileSync(log, 'utf8').trim().split('\n').slice(-3).join(' | ') };
  }
  return {
    env: { WAYLAND_DISPLAY: sockets.wayland, XDG_RUNTIME_DIR: run, SWAYSOCK: sockets.ipc, GDK_BACKEND: 'wayland', DISPLAY: undefined },
    log,
  };
}

function swaymsg(sway, ...args) {
  const r = spawnSync('swaymsg', args, { env: { ...process.env, ...sway.env }, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`swaymsg ${args.join(' ')}: ${r.stdout}${r.stderr}`);
  return r.stdout;
}

/** The window that has the keyboard focus, as the compositor tells it: its process and title. */
function focused(sway) {
  const walk = (n) => {
    if (n.focused && (n.type === 'con' || n.type === 'floating_con')) return { pid: n.pid, name: n.name };
    for (const c of [...(n.nodes || []), ...(n.floating_nodes || [])]) {
      const f = walk(c);
      if (f) return f;
    }
    return null;
  };
  return walk(JSON.parse(swaymsg(sway, '-t', 'get_tree')));
}

/** A helper whose output lines are read as they come. */
function helper(file, args, env) {
  const proc = spawn(file, args, { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
  const lines = [];
  let rest = '';
  proc.stdout.on('data', (d) => {
    rest += d;
    const parts = rest.split('\n');
    rest = parts.pop();
    lines.push(...parts);
  });
  let err = '';
  proc.stderr.on('data', (d) => { err += d; });
  const next = (pred, what) => waitFor(() => {
    const i = lines.findIndex(pred);
    if (i < 0) {
      if (proc.exitCode !== null) throw new Error(`${path.basename(file)} ended: ${err}`);
      return null;
    }
    return lines.splice(0, i + 1)[i];
  }, { what, timeout: 10000 });
  return { proc, next, stderr: () => err };
}

/** The virtual keyboard: each command answers once the compositor has taken its keys. */
async function keyboard(sway, t) {
  const h = helper(KEYS, [], sway.env);
  t.after(() => { try { h.proc.kill('SIGKILL'); } catch {} });
  await h.next((l) => l === 'ready', 'the virtual keyboard');
  const send = async (line) => {
    h.proc.stdin.write(line + '\n');
    const answer = await h.next((l) => l === 'ok' || l.startsWith('error'), line);
    assert.equal(answer, 'ok', line);
    await sleep(120);
  };
  return { type: (text) => send('type ' + text), key: (combo) => send('key ' + combo) };
}

/** The compositor, its virtual keyboard and the program on it, showing `first`. */
async function startOnWayland(t, home, first) {
  const why = unavailable();
  if (why) return { skip: why };
  const sway = await startSway(t);
  if (sway.error) return { skip: sway.error };
  const kb = await keyboard(sway, t);
  // The session's input method is not one this compositor talks to; GTK's own composing is
  // enough for plain keys.
  const env = { ...sway.env, GTK_IM_MODULE: 'gtk-im-context-simple' };
  const app = await launch({ home, args: [first], env });
  t.after(() => app.close());
  await waitFor(() => app.exec('return typeof activeTab !== "undefined" && !!activeTab && !!window.vditor && activeTab.filePath === arguments[0];', first), { what: 'the first tab', timeout: 20000 });
  await waitFor(() => focused(sway)?.pid === app.pid(), { what: 'the program\'s window to take the focus' });
  return { sway, kb, env, app };
}

function writeDoc(home, name, text) {
  const f = path.join(home, name);
  fs.writeFileSync(f, text);
  return f;
}

/** Puts the caret at the end of the paragraph that reads `text` (the keys after it are real). */
function caretAfter(app, text) {
  return app.exec(`vditor.focus();
    const p = [...editorEl().querySelectorAll('p')].find((x) => x.textContent === arguments[0]);
    const r = document.createRange(); r.selectNodeContents(p); r.collapse(false);
    getSelection().removeAllRanges(); getSelection().addRange(r);`, text);
}

test('under Wayland: real keys from the compositor\'s seat type into the document and Ctrl+S saves it', async (t) => {
  const home = tempHome();
  const a = writeDoc(home, 'a.md', '# 甲\n\nalpha\n');
  const w = await startOnWayland(t, home, a);
  if (w.skip) return t.skip(w.skip);
  await caretAfter(w.app, 'alpha');
  await w.kb.type('wayland');
  await waitFor(() => w.app.exec('return vditor.getValue().includes("alphawayland")'), { what: 'the typed text' });
  await w.kb.key('ctrl+s');
  await waitFor(() => w.app.exec('return !activeTab.dirty && document.querySelector(".toast")?.textContent === "已保存"'), { what: 'the save' });
  assert.equal(fs.readFileSync(a, 'utf8'), '# 甲\n\nalphawayland\n');
});

test('under Wayland: a second launch raises the window over the focused one with the launcher\'s token, and only with it', async (t) => {
  const home = tempHome();
  const a = writeDoc(home, 'a.md', '# 甲\n\nalpha\n');
  // The window gets no key before the raises: sway hands a token to any client for a serial it
  // was sent, so a window that has had keys could raise itself without the launcher's token.
  const w = await startOnWayland(t, home, a);
  if (w.skip) return t.skip(w.skip);
  const { sway, kb, env, app } = w;

  // Another window takes the focus, as a file manager would hold it.
  const launcher = helper(LAUNCHER, [], env);
  t.after(() => { try { launcher.proc.kill('SIGKILL'); } catch {} });
  await launcher.next((l) => l === 'ready', 'the launcher');
  const launcherFocused = () => focused(sway)?.pid === launcher.proc.pid;
  await waitFor(launcherFocused, { what: 'the launcher to take the focus' });

  const cases = [
    // Without a token the compositor keeps the focus where it is: what raises the window below
    // is the token, nothing else.
    { name: 'no token', file: 'c.md', token: null },
    // What newer launchers (and compositors' own) set; an older GLib forwards only the next one.
    { name: 'XDG_ACTIVATION_TOKEN', file: 'b.md', token: 'XDG_ACTIVATION_TOKEN' },
    { name: 'DESKTOP_STARTUP_ID', file: 'd.md', token: 'DESKTOP_STARTUP_ID' },
  ];
  for (const c of cases) {
    swaymsg(sway, `[pid=${launcher.proc.pid}]`, 'focus');
    await waitFor(launcherFocused, { what: `${c.name}: the launcher focused` });
    const file = writeDoc(home, c.file, `# ${c.file}\n\nbody\n`);
    const extra = {};
    if (c.token) {
      // The launcher asks for the token when its user acts on it: a real key press.
      await kb.key('Return');
      const line = await launcher.next((l) => l.startsWith('token ') || l === 'no token', `${c.name}: the launcher's token`);
      assert.match(line, /^token \S+$/, `${c.name}: the compositor gave the launcher a token`);
      extra[c.token] = line.slice(6);
    }
    const second = spawnSync(BIN, [file], { env: appEnv(home, { ...env, ...extra }), cwd: home, timeout: 20000 });
    assert.equal(second.status, 0, `${c.name}: ${second.stderr}`);
    await waitFor(() => app.exec('return activeTab.filePath === arguments[0]', file), { what: `${c.name}: the tab` });
    if (!c.token) {
      await sleep(1500);
      assert.ok(launcherFocused(), `${c.name}: the focus stayed with the launcher: ${JSON.stringify(focused(sway))}`);
    } else {
      await waitFor(() => focused(sway)?.pid === app.pid(), { what: `${c.name}: the program's window to take the focus` });
    }
  }
  // The writer types on at once: the keys land in the document just opened.
  await caretAfter(app, 'body');
  await kb.type('raised');
  await waitFor(() => app.exec('return activeTab.filePath.endsWith("d.md") && vditor.getValue().includes("bodyraised")'), { what: 'the keys in d.md' });
});
