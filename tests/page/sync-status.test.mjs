// When sync runs by itself and how its state shows: the interval, the after-save debounce, the
// button's classes, tooltip and menu, the start-up read of the last run, and the preferences'
// warning for passwords sent in clear.
import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { syncPage, write, tempDir } from '../standin/sync-page.mjs';
import { loadPage, tick } from './lib/page.mjs';

const FAKE_TIMERS = `
const timers = [];
setInterval = (fn, ms) => { timers.push({ fn, ms, every: true }); return timers.length; };
clearInterval = (id) => { if (timers[id - 1]) timers[id - 1].cleared = true; };
setTimeout = (fn, ms) => { timers.push({ fn, ms }); return timers.length; };
clearTimeout = (id) => { if (id && timers[id - 1]) timers[id - 1].cleared = true; };
const runs = [];
runSync = (o) => { runs.push(o || {}); };
`;

const open = [];
// The start-up run and the schedule use real timers; a closed window drops them.
afterEach(() => { while (open.length) open.pop().window.close(); });

function page(sync, hooks) {
  const p = syncPage({ folder: tempDir('st'), sync, hooks });
  open.push(p);
  return p;
}

describe('automatic runs', () => {
  test('the interval follows the setting, at least 2 minutes, 10 when unset', async () => {
    const p = page({ provider: 'webdav', url: 'http://127.0.0.1:1/', auto: true });
    await tick(250);
    p.ev(FAKE_TIMERS);
    for (const [interval, minutes] of [[5, 5], [1, 2], [0, 10], ['abc', 10], [undefined, 10], ['30', 30]]) {
      p.window.__i = interval;
      p.ev(`state.settings.sync.interval = __i; timers.length = 0; scheduleAutoSync();`);
      const live = p.ev('timers.filter((t) => t.every && !t.cleared).map((t) => t.ms)');
      assert.deepEqual([...live], [minutes * 60000], String(interval));
    }
    p.ev(`timers.find((t) => t.every && !t.cleared).fn()`);
    assert.deepEqual([...p.ev('runs.map((r) => r.silent)')], [true]);
    // A hidden window skips the tick.
    p.ev(`Object.defineProperty(document, 'hidden', { value: true, configurable: true }); timers.find((t) => t.every && !t.cleared).fn()`);
    assert.equal(p.ev('runs.length'), 1);
    for (const off of ['state.settings.sync.auto = false', 'state.settings.sync = { provider: "off", auto: true }']) {
      p.ev(`${off}; timers.length = 0; scheduleAutoSync();`);
      assert.equal(p.ev('timers.filter((t) => t.every && !t.cleared).length'), 0, off);
    }
  });

  test('ten saves within 30 s give one run, 30 s after the last', async () => {
    const p = page({ provider: 'webdav', url: 'http://127.0.0.1:1/', auto: true });
    await tick(250);
    p.ev(FAKE_TIMERS);
    p.ev(`for (let i = 0; i < 10; i++) document.dispatchEvent(new CustomEvent('doc-saved'));`);
    const live = p.ev('timers.filter((t) => !t.cleared)');
    assert.equal(live.length, 1);
    assert.equal(live[0].ms, 30000);
    live[0].fn();
    assert.deepEqual([...p.ev('runs.map((r) => r.silent)')], [true]);
    // The conditions are read when it fires.
    p.ev(`state.settings.sync.auto = false; document.dispatchEvent(new CustomEvent('doc-saved')); timers.filter((t) => !t.cleared).at(-1).fn();`);
    assert.equal(p.ev('runs.length'), 1);
  });

  test('a failed automatic run turns the button red and offers the settings', async () => {
    const p = page({ provider: 'webdav', url: 'http://127.0.0.1:1/', auto: true });
    await tick(250);
    assert.equal(await p.run({ silent: true }), undefined);
    const b = p.document.getElementById('btn-sync');
    assert.ok(b.classList.contains('error'));
    assert.match(b.title, /^上次同步失败：.+\n点击重试$/);
    const t = p.document.querySelector('.toast');
    assert.match(t.querySelector('span').textContent, /^同步失败：/);
    assert.equal(t.querySelector('button').textContent, '同步设置');
  });
});

describe('the status button', () => {
  test('after a run the tooltip ages; a last run of another folder is not shown', async () => {
    const p = page({ provider: 'webdav', url: 'http://127.0.0.1:1/' }, {
      kv_get: (a, o, plain) => (a.name === 'sync-last' ? { time: Date.now() - 1000, folder: '/another/folder' } : plain(a, o)),
    });
    await tick(300);
    const b = p.document.getElementById('btn-sync');
    assert.equal(b.title, '还没有同步过\n点击立即同步，右键更多选项');
    assert.ok(b.classList.contains('ok'));
    for (const [ago, text] of [[5000, '刚刚同步'], [5 * 60000, '5 分钟前同步'], [59 * 60000, '59 分钟前同步']]) {
      p.window.__ago = ago;
      p.ev('syncState.last = Date.now() - __ago; renderSyncStatus()');
      assert.equal(b.title.split('\n')[0], text);
    }
    p.ev('syncState.last = new Date(2024, 5, 1, 9, 5).getTime(); renderSyncStatus()');
    assert.match(b.title, /^2024\/6\/1 09:05:00\n/);
     // A run in one folder, then another folder never synced is opened.
    p.ev(`syncState.last = Date.now(); syncState.folder = '/synced'; state.folder = '/never'; renderSyncStatus()`);
    assert.equal(b.title.split('\n')[0], '还没有同步过');
    await tick(50);
    assert.equal(b.title.split('\n')[0], '还没有同步过');
  });

  test('with no sync set up the button is off and a click opens the settings', async () => {
    const p = page({ provider: 'off' });
    await tick(250);
    const b = p.document.getElementById('btn-sync');
    assert.ok(b.classList.contains('off'));
    assert.equal(b.title, '同步：未设置（点击设置 Mirelo 云 / WebDAV / S3 同步）');
    p.ev(`const opened = []; _syncPrefs = () => opened.push('sync'); const started = []; runSync = () => started.push(1);`);
    b.click();
    assert.deepEqual([...p.ev('opened')], ['sync']);
    p.ev(`state.settings.sync = { provider: 'webdav', url: 'http://x/' }; renderSyncStatus()`);
    assert.ok(!b.classList.contains('off'));
    b.click();
    p.ev(`commands['sync-now']()`);
    assert.equal(p.ev('started.length'), 2);
  });

  test('the menu names the folder and the store', async () => {
    const p = page({ provider: 's3' });
    await tick(250);
    const b = p.document.getElementById('btn-sync');
    b.dispatchEvent(new p.window.MouseEvent('contextmenu', { bubbles: true, clientX: 100, clientY: 500 }));
    const menu = p.document.getElementById('ctx-menu');
    assert.equal(menu.hidden, false);
    const info = menu.querySelector('.ctx-info').textContent;
    assert.match(info, /^还没有同步过.+ ⇄ S3 存储桶$/);
    const labels = [...menu.querySelectorAll('.ctx-item')].map((e) => e.textContent.trim());
    assert.deepEqual(labels, ['立即同步', '同步设置…', '打开云端回收站说明']);
  });

  test('runs refused early: no provider, no folder, one already going', async () => {
    const p = page({ provider: 'webdav', url: 'http://127.0.0.1:1/' });
    await tick(250);
    p.ev(`state.folder = null`);
    await p.run();
    await p.run({ silent: true });
    p.ev(`state.folder = '/x'; syncState.running = true`);
    await p.run();
    p.ev(`syncState.running = false; state.settings.sync = {}`);
    await p.run();
    await p.run({ silent: true });
    assert.deepEqual([...p.toasts()], ['先打开一个文件夹，同步的是整个文件夹', '正在同步中…', '先设置一下同步方式（Mirelo 云 / WebDAV / S3）']);
  });

  test('a successful run reads "刚刚同步" and stores the last run for the folder', async () => {
    const p = page({ provider: 'webdav', url: 'http://127.0.0.1:1/' });
    await tick(250);
    p.ev(`makeStore = () => ({ list: async () => ({}), test: async () => 0 })`);
    write(p.ev('state.folder'), 'a.md', 'a');
    p.ev(`makeStore = () => ({ list: async () => ({}), put: async () => 'tok', test: async () => 0 })`);
    const s = await p.run();
    assert.equal(s.up, 1);
    assert.equal(p.document.getElementById('btn-sync').title.split('\n')[0], '刚刚同步');
    assert.equal(JSON.parse(p.kv.get('sync-last')).folder, p.ev('state.folder'));
    assert.deepEqual({ ...(await p.ev('testSync()')) }, { ok: true, msg: '连接成功 ✓ 远程目录里有 0 个文件' });
  });
});

describe('the status of the folder open now', () => {
  test('after a run in one folder, another folder opened reads "还没有同步过", the first one its own time again', async () => {
    const other = tempDir('other');
    const p = page({ provider: 'webdav', url: 'http://127.0.0.1:1/' }, { set_folder: ({ dir }) => ({ root: dir, tree: [] }) });
    await tick(250);
    p.layer.dialogAnswers.open.push(other);
    const first = p.ev('state.folder');
    write(first, 'a.md', 'a');
    p.ev(`makeStore = () => ({ list: async () => ({}), put: async () => 'tok', test: async () => 0 })`);
    await p.run();
    const b = p.document.getElementById('btn-sync');
    const age = () => b.title.split('\n')[0];
    assert.equal(age(), '刚刚同步');
    await p.ev('openFolder()');
    assert.equal(p.ev('state.folder'), other);
    assert.equal(age(), '还没有同步过');
    await tick(50);
    b.dispatchEvent(new p.window.MouseEvent('mouseenter'));
    assert.equal(age(), '还没有同步过');
    // Back in the synced folder, its own last run shows, aged when the pointer comes.
    p.window.__f = first;
    p.ev('state.folder = __f');
    b.dispatchEvent(new p.window.MouseEvent('mouseenter'));
    await tick(50);
    b.dispatchEvent(new p.window.MouseEvent('mouseenter'));
    assert.equal(age(), '刚刚同步');
    p.ev('syncState.last -= 5 * 60000');
    b.dispatchEvent(new p.window.MouseEvent('mouseenter'));
    assert.equal(age(), '5 分钟前同步');
  });
});

describe('preferences', () => {
  test('basic credentials over plain http to another host are warned about', () => {
    const p = loadPage({ upTo: 'prefs-rows.js' });
    const rows = [
      [{ url: 'http://nas.lan:5005/dav', username: 'u' }, true],
      [{ url: 'HTTP://192.168.1.2/dav', password: 'p' }, true],
      [{ url: 'https://dav.jianguoyun.com/dav/', username: 'u', password: 'p' }, false],
      [{ url: 'http://127.0.0.1:8080/', username: 'u' }, false],
      [{ url: 'http://localhost/', username: 'u' }, false],
      [{ url: 'http://[::1]:8080/', username: 'u' }, false],
      [{ url: 'http://nas.lan/dav' }, false],
      [{ url: 'not a url', username: 'u' }, false],
    ];
    for (const [c, warns] of rows) {
      p.window.__c = c;
      const html = p.ev('_prefPlainHttpWarning(__c)');
      assert.equal(html !== '', warns, JSON.stringify(c));
      if (warns) assert.match(html, /明文/);
    }
  });
});
