// The program's life: hidden until ready, the show fallback, close requests, exit and window
// geometry, second launches, the command channel's order and who may call it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import http from 'node:http';
import {
  launch, tempHome, spawnPlain, runPlain, waitFor, sleep, windowOf, isMapped, webProcessPids, xdotool,
} from './lib/app.mjs';

test('the window stays hidden until the page is ready; the fallback shows it at 3 s', async (t) => {
  const home = tempHome();
  const proc = spawnPlain(home);
  t.after(() => proc.kill('SIGKILL'));
  // Freeze the page's process before it can report ready: only the fallback may show the window.
  const web = await waitFor(() => webProcessPids(proc.pid)[0], { interval: 2, what: 'the web process' });
  process.kill(web, 'SIGSTOP');
  const started = Date.now();
  try {
    const win = await waitFor(() => windowOf(proc.pid), { what: 'the window' });
    while (Date.now() - started < 2200) {
      assert.equal(isMapped(win), false, 'shown before the fallback');
      await sleep(100);
    }
    await waitFor(() => isMapped(win), { timeout: 4000, what: 'the fallback to show the window' });
  } finally {
    process.kill(web, 'SIGCONT');
  }
});

test('app_ready shows a hidden window', async (t) => {
  const app = await launch();
  t.after(() => app.close());
  const started = Date.now();
  await waitFor(() => app.mapped(), { what: 'the window' });
  const r = await app.rect();
  assert.deepEqual([r.width, r.height], [1200, 800]);
  // Past the fallback's moment, hide the window: only app_ready can bring it back now.
  await sleep(Math.max(0, 3800 - (Date.now() - started)));
  xdotool('windowunmap', '--sync', app.windowId());
  await sleep(300);
  assert.equal(app.mapped(), false);
  await app.invoke('app_ready');
  await waitFor(() => app.mapped(), { timeout: 3000, what: 'app_ready to show the window' });
  assert.deepEqual(await app.invoke('platform_info'), { platform: 'linux', titlebarHeight: 36 });
});

test('a close request reaches the page and never closes the window by itself; exit_app keeps the geometry', async (t) => {
  const home = tempHome();
  let app = await launch({ home });
  t.after(() => app.close());
  await waitFor(() => app.mapped(), { what: 'the window' });
  await app.setRect({ x: 40, y: 30, width: 900, height: 600 });
  await waitFor(async () => (await app.rect()).width === 900, { what: 'the resize' });
  const before = await app.rect();
  await app.exec('window.__closes = []; window.__MIRELO__.listen("request-close", (p) => window.__closes.push(p));');
  await execWmClose(app.windowId());
  // The page's close flow may end the program through exit_app; the window never goes on its own.
  await waitFor(async () => app.exitCode() !== null || (await app.exec('return window.__closes.length;')) > 0,
    { what: 'request-close' });
  if (app.exitCode() === null) {
    assert.deepEqual(await app.exec('return window.__closes;'), [[]]);
    await sleep(300);
    // An unmapped window is only right when the page's close flow is ending the program.
    if (!app.mapped()) await app.waitExit(5000).catch(() => assert.fail('the window closed itself'));
    else app.invoke('exit_app').catch(() => {});
  }
  assert.equal(await app.waitExit(), 0);
  const stateFile = path.join(home, 'config', 'com.norva.mirelo', '.window-state.json');
  const saved = JSON.parse(fs.readFileSync(stateFile, 'utf8'));
  assert.equal(saved.main.width, 900);
  assert.equal(saved.main.height, 600);
  assert.equal(saved.main.maximized, false);
  await app.close();

  app = await launch({ home });
  await waitFor(() => app.mapped(), { what: 'the window after restart' });
  const after = await app.rect();
  assert.deepEqual([after.width, after.height], [before.width, before.height]);
  assert.ok(Math.abs(after.x - before.x) <= 12 && Math.abs(after.y - before.y) <= 40, JSON.stringify({ before, after }));
});

function execWmClose(id) {
  // A close request through the window manager, as the desktop's close button sends it.
  return import('node:child_process').then(({ execFileSync }) => execFileSync('wmctrl', ['-i', '-c', id]));
}

test('commands sent without awaiting are answered in the order sent', async (t) => {
  const app = await launch();
  t.after(() => app.close());
  const order = await app.run(`
    const api = window.__MIRELO__;
    const seen = [];
    const calls = [];
    for (let i = 0; i < 600; i++) {
      const p = i % 3 === 0 ? api.invoke('no_such_command', {}) : api.invoke('platform_info', {});
      calls.push(p.then(() => seen.push(i), () => seen.push(i)));
    }
    await Promise.all(calls);
    return seen;`);
  assert.deepEqual(order, [...Array(600).keys()]);
  const kv = await app.run(`
    const api = window.__MIRELO__;
    try { await api.invoke('kv_get', { name: 'order-probe' }); } catch (e) { return 'unbuilt: ' + e; }
    const writes = [];
    for (let i = 0; i < 200; i++) writes.push(api.invoke('kv_set', { name: 'order-probe', value: i }));
    await Promise.all(writes);
    return await api.invoke('kv_get', { name: 'order-probe' });`);
  if (typeof kv === 'string') t.diagnostic(kv);
  else assert.equal(kv, 199);
});

test('the channel answers bad calls with clear rejections and raw bytes stay raw', async (t) => {
  const app = await launch();
  t.after(() => app.close());
  const got = await app.run(`
    const api = window.__MIRELO__;
    const out = {};
    const grab = async (k, p) => { try { out[k] = { ok: await p }; } catch (e) { out[k] = { err: String(e) }; } };
    await grab('unknown', api.invoke('Platform_Info', {}));
    await grab('plugin', api.invoke('plugin:opener|open_url', { url: 'https://example.invalid' }));
    await grab('statefile', api.invoke('plugin:window-state|save_window_state', {}));
    const raw = new Uint8Array(1024 * 1024).map((_, i) => i & 255);
    await grab('rawjson', api.invoke('platform_info', raw, { headers: { 'x-path': '%2Ftmp%2Fx' } }));
    return out;`);
  assert.match(got.unknown.err, /not found/);
  assert.match(got.plugin.err, /not allowed/);
  assert.match(got.statefile.err, /not allowed/);
  assert.deepEqual(got.rawjson.ok, { platform: 'linux', titlebarHeight: 36 });
});

test('a frame of another origin inside the page cannot invoke anything', async (t) => {
  const app = await launch();
  t.after(() => app.close());
  await waitFor(() => app.mapped(), { what: 'the window' });
  // A web page in a frame, as a video embed would be: it tries every way it has to call the core.
  const frameScript = `
    const tries = [
      fetch('mirelo://localhost/__ipc/exit_app', { method: 'POST', body: '{}', headers: { 'content-type': 'application/json' } }),
      fetch('mirelo://localhost/__ipc/exit_app', { method: 'POST', mode: 'no-cors', body: '{}' }),
      fetch('mirelo://localhost/__ipc/exit_app', { method: 'POST', headers: { 'x-mirelo-key': 'guess' }, body: '{}' }),
    ];
    Promise.allSettled(tries).then(() => parent.postMessage('tried', '*'));
    try { parent.postMessage(typeof parent.__MIRELO__, '*'); } catch (e) { parent.postMessage('blocked', '*'); }`;
  const server = http.createServer((req, res) => {
    if (req.url === '/frame.js') {
      res.writeHead(200, { 'content-type': 'text/javascript' });
      res.end(frameScript);
    } else {
      res.writeHead(200, { 'content-type': 'text/html' });
      res.end('<!doctype html><script src="/frame.js"></script>');
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  t.after(() => server.close());
  const seen = await app.run(`
    const msgs = [];
    window.addEventListener('message', (e) => msgs.push(String(e.data)));
    const f = document.createElement('iframe');
    f.src = args[0];
    document.body.appendChild(f);
    for (let i = 0; i < 100 && !msgs.includes('tried'); i++) await new Promise((r) => setTimeout(r, 50));
    f.remove();
    return msgs;`, `http://127.0.0.1:${server.address().port}/`);
  assert.ok(seen.includes('tried'), JSON.stringify(seen));
  assert.ok(!seen.includes('object'), 'the frame reached the bridge');
  await sleep(500);
  assert.equal(app.exitCode(), null, 'a frame made the program exit');
  assert.deepEqual(await app.invoke('platform_info'), { platform: 'linux', titlebarHeight: 36 });
});

test('a second launch hands its documents to the running window, in order', async (t) => {
  const home = tempHome();
  const docs = path.join(home, 'docs');
  fs.mkdirSync(path.join(docs, 'sub'), { recursive: true });
  fs.writeFileSync(path.join(docs, 'a.md'), '# A\n');
  fs.writeFileSync(path.join(docs, 'b.txt'), 'B\n');
  fs.writeFileSync(path.join(docs, 'c.pdf'), '%PDF');
  fs.writeFileSync(path.join(docs, 'sub', 'rel.md'), 'relative\n');
  const app = await launch({ home });
  t.after(() => app.close());
  await waitFor(() => app.mapped(), { what: 'the window' });
  await app.exec('window.__opened = []; window.__MIRELO__.listen("open-file", (p) => window.__opened.push(p[0].path));');
  xdotool('windowminimize', '--sync', app.windowId());
  const started = Date.now();
  const second = runPlain(home, ['--flag', path.join(docs, 'a.md'), path.join(docs, 'c.pdf'), path.join(docs, 'missing.md'),
    path.join(docs, 'b.txt'), 'rel.md', path.join(docs, 'a.md')], { cwd: path.join(docs, 'sub') });
  assert.equal(second.status, 0, String(second.stderr));
  assert.ok(Date.now() - started < 15000);
  await waitFor(() => app.mapped(), { what: 'the window to come back' });
  const built = await app.run(`try { await window.__MIRELO__.invoke('open_path', { path: '/nonexistent.md' }); return true; }
    catch (e) { return !String(e).startsWith('命令尚未实现'); }`);
  if (!built) {
    t.diagnostic('documents are not built yet: no open-file events to check');
    return;
  }
  const want = [path.join(docs, 'a.md'), path.join(docs, 'b.txt'), path.join(docs, 'sub', 'rel.md'), path.join(docs, 'a.md')];
  await waitFor(async () => (await app.exec('return window.__opened.length;')) >= want.length, { what: 'open-file events' });
  assert.deepEqual(await app.exec('return window.__opened;'), want);
});

test('exit_app still ends with 0 when the window state cannot be written', async (t) => {
  const home = tempHome();
  // A file where the state folder should be: the state can't be saved.
  fs.writeFileSync(path.join(home, 'config', 'com.norva.mirelo'), 'in the way');
  const app = await launch({ home });
  t.after(() => app.close());
  await waitFor(() => app.mapped(), { what: 'the window' });
  app.invoke('exit_app').catch(() => {});
  assert.equal(await app.waitExit(), 0);
});
