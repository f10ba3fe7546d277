// Folder sync in the real program against hostile peers on 127.0.0.1 (tests/standin/sync-hostile.mjs):
// a WebDAV answer whose DOCTYPE expands entities without end, WebDAV folders whose listings name
// each other, and an S3 listing that pages with the same token for ever. Clicked with the real
// mouse, each run ends by itself, the page answers throughout, the next click starts a new run,
// and the folder keeps what it held.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, waitFor, sleep, tempHome, xdotool } from './flows-helpers.mjs';
import { startStandIn } from '../standin/spawn.mjs';
import { snapshot } from '../standin/sync-page.mjs';

async function clickSync(app, win) {
  // A notice over the button (the last run's) is waited out, as a person would.
  let r = null;
  await waitFor(async () => {
    r = await app.exec(`const btn = document.getElementById('btn-sync');
      const b = btn.getBoundingClientRect();
      const x = b.left + b.width / 2, y = b.top + b.height / 2;
      return btn.contains(document.elementFromPoint(x, y)) ? { x, y } : null;`);
    return !!r;
  }, { what: 'the sync button to be free', timeout: 15000 });
  const out = xdotool('getwindowgeometry', '--shell', win);
  const g = Object.fromEntries(out.trim().split('\n').map((l) => l.split('=')));
  xdotool('mousemove', '--sync', Math.round(Number(g.X) + r.x), Math.round(Number(g.Y) + r.y));
  await sleep(60);
  xdotool('click', '1');
}

/** Clicks the button and waits for the run to end, probing the page all along; answers the slowest probe. */
async function runByClick(app, win) {
  const before = await app.exec('window.__toasts.length = 0; syncState.error = ""; return syncState.last');
  await clickSync(app, win);
  await waitFor(() => app.exec('return __toasts.length > 0 || syncState.running'), { what: 'the run to start' });
  let slowest = 0;
  await waitFor(async () => {
    const t0 = Date.now();
    const done = await app.exec('return !syncState.running && (syncState.error !== "" || syncState.last > arguments[0])', before);
    slowest = Math.max(slowest, Date.now() - t0);
    return done;
  }, { what: 'the run to end', timeout: 60000 });
  return slowest;
}

test('hostile sync peers never freeze the page nor keep a run going; the folder stays as it was', async (t) => {
  const peers = {};
  for (const mode of ['entity', 'cycle', 's3-same']) {
    const { proc, ports } = await startStandIn('sync-hostile.mjs', [mode]);
    t.after(() => proc.kill('SIGTERM'));
    peers[mode] = 'http://127.0.0.1:' + ports.http + '/';
  }
  const home = tempHome();
  const docs = path.join(home, 'notes');
  fs.mkdirSync(path.join(docs, 'sub'), { recursive: true });
  fs.writeFileSync(path.join(docs, 'a.md'), '# a\n');
  fs.writeFileSync(path.join(docs, 'sub', 'b.md'), '# b\n');
  const held = snapshot(docs);
  const dav = (url) => ({ provider: 'webdav', url, username: 'u', password: 'p', remoteDir: 'n', auto: false });
  const app = await start({ home, settings: { lastFolder: docs, sidebar: true, sync: dav(peers.entity) } });
  t.after(() => app.close());
  await waitFor(() => app.exec('return state.folder === arguments[0] && !!(state.settings && state.settings.sync)', docs), { what: 'the folder' });
  // Taken once: the button's tooltip is a window of the program too.
  const win = app.windowId();
  await app.exec(`window.__toasts = [];
    const shown = toast;
    toast = (msg, ...rest) => { __toasts.push(String(msg)); return shown(msg, ...rest); };`);

  const rows = [
    [dav(peers.entity), /^读取远程文件列表失败：服务器的回答带有文档类型定义（DOCTYPE）/, held],
    [dav(peers.cycle), '', { ...held, 'x.md': 'x!!\n' }],
    [{ provider: 's3', endpoint: peers['s3-same'], bucket: 'notes', accessKey: 'k', secretKey: 's', region: 'us-east-1', auto: false },
      /^读取远程文件列表失败：服务器又给出了用过的下一页位置/, { ...held, 'x.md': 'x!!\n' }],
  ];
  for (const [sync, error, after] of rows) {
    // Through the core, as the preferences change it: the core sends a sync's uploads only to
    // the server its settings name.
    await app.run('await window.api.setSettings({ sync: args[0] }); state.settings.sync = args[0]; syncState.error = "";', sync);
    for (let click = 1; click <= 2; click++) {
      const slowest = await runByClick(app, win);
      assert.ok(slowest < 5000, sync.provider + ': the page answered within ' + slowest + ' ms');
      const s = await app.exec('return { failure: syncState.error, progress: syncState.progress, title: document.getElementById("btn-sync").title, toasts: __toasts }');
      assert.ok(!s.toasts.includes('正在同步中…'), 'click ' + click + ' started a run: ' + s.toasts.join(' | '));
      assert.equal(s.progress, '');
      if (error) {
        assert.match(s.failure, error);
        assert.match(s.title, /^上次同步失败：读取远程文件列表失败/);
        assert.ok(s.toasts.some((m) => m.startsWith('同步失败：')), s.toasts.join(' | '));
      } else {
        assert.equal(s.failure, "");
        assert.match(s.title, /^刚刚同步\n/);
      }
      assert.deepEqual(snapshot(docs), after);
    }
  }
});
