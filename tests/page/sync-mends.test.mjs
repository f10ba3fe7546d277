// What the sync engine does where a plain reading of a listing would lose the user's files:
// partial listings, vanished remote folders, failed trash moves, edits made during a run, odd
// names, local links and folders, a failed local trash, and one bad file among many. Against a
// real WebDAV server (rclone on 127.0.0.1), with faults injected by a proxy or a core stand-in.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { syncPage, write, snapshot, tempDir, listFull } from '../standin/sync-page.mjs';
import { startRclone, faultProxy } from '../standin/sync-servers.mjs';

let server;
let remoteRoot;
let n = 0;
const AUTH = { Authorization: 'Basic ' + Buffer.from('u:p').toString('base64') };

before(async () => {
  remoteRoot = tempDir('rclone');
  server = await startRclone(remoteRoot);
});
after(async () => { await server.stop(); });

function fresh({ url, hooks, sync: extra } = {}) {
  const remoteDir = 'm' + (++n);
  const local = tempDir('local');
  const sync = { provider: 'webdav', url: url || server.url, username: 'u', password: 'p', remoteDir, ...extra };
  const page = syncPage({ folder: local, sync, hooks });
  const remote = path.join(remoteRoot, remoteDir);
  const put = async (rel, text) => {
    await fetch(server.url + remoteDir + '/', { method: 'MKCOL', headers: AUTH });
    const segs = rel.split('/');
    for (let i = 1; i < segs.length; i++) {
      await fetch(server.url + remoteDir + '/' + segs.slice(0, i).map(encodeURIComponent).join('/') + '/', { method: 'MKCOL', headers: AUTH });
    }
    const r = await fetch(server.url + remoteDir + '/' + segs.map(encodeURIComponent).join('/'), { method: 'PUT', headers: AUTH, body: text });
    assert.ok(r.status < 300, 'PUT ' + rel + ' ' + r.status);
  };
  const del = async (rel) => {
    const r = await fetch(server.url + remoteDir + '/' + rel.split('/').map(encodeURIComponent).join('/'), { method: 'DELETE', headers: AUTH });
    assert.ok(r.status < 300, 'DELETE ' + rel + ' ' + r.status);
  };
  return { page, local, remote, remoteDir, put, del };
}

const baseOf = (page) => {
  const k = [...page.kv.keys()].find((x) => x.startsWith('sync-') && x !== 'sync-last');
  return k ? JSON.parse(page.kv.get(k)).files : null;
};
const zero = { up: 0, down: 0, delLocal: 0, delRemote: 0, conflict: 0, skipped: 0, failed: 0 };

describe('nothing unseen reads as deleted', () => {
  test('a partial local listing deletes nothing under what it could not list', async () => {
    let partial = null;
    const hooks = { list_files: (a, o, plain) => (partial ? partial(plain(a, o)) : plain(a, o)) };
    const { page, local, remote } = fresh({ hooks });
    write(local, 'top.md', 't');
    write(local, 'docs/a.md', 'a');
    write(local, 'docs/deep/b.md', 'b');
    await page.run();
    // The core could not read "docs", then stopped at the entry cap before the root was whole.
    for (const cut of [
      (l) => ({ ...l, files: l.files.filter((f) => !f.path.startsWith('docs/')), unlisted: ['docs'] }),
      (l) => ({ ...l, files: [], unlisted: [''], truncated: true }),
    ]) {
      partial = cut;
      assert.deepEqual({ ...(await page.run()) }, zero);
      assert.deepEqual(Object.keys(snapshot(remote)).sort(), ['docs/a.md', 'docs/deep/b.md', 'top.md']);
      assert.equal(Object.keys(baseOf(page)).length, 3);
    }
    partial = null;
    assert.deepEqual({ ...(await page.run()) }, zero);
  });

  test('a remote folder answering 404 below the root fails the run instead of deleting', async () => {
    let gone = false;
    const proxy = await faultProxy(server.port, (i, req) => (gone && req.method === 'PROPFIND' && /\/docs\/$/.test(req.url) ? 404 : null));
    const { page, local } = fresh({ url: proxy.url });
    write(local, 'docs/a.md', 'a');
    write(local, 'docs/b.md', 'b');
    write(local, 'c.md', 'c');
    await page.run();
    gone = true;
    assert.equal(await page.run(), undefined);
    assert.match(page.ev('syncState.error'), /^读取远程文件列表失败：404/);
    assert.deepEqual(Object.keys(snapshot(local)).sort(), ['c.md', 'docs/a.md', 'docs/b.md']);
    assert.equal(fs.readdirSync(page.trash).length, 0);
    await proxy.stop();
  });

  test('a remote root that is missing lists as empty and the test action creates it', async () => {
    const { page, remote } = fresh({ sync: { remoteDir: '/new/notes/' } });
    assert.equal(Object.keys(await page.ev('makeStore(state.settings.sync).list()')).length, 0);
    const r = await page.ev('testSync()');
    assert.deepEqual({ ...r }, { ok: true, msg: '连接成功 ✓ 远程目录里有 0 个文件' });
    assert.ok(fs.statSync(path.join(remoteRoot, 'new/notes')).isDirectory());
    void remote;
  });
});

describe('deletions only after a trash copy', () => {
  test('a failed MOVE into the remote trash keeps the file and fails only that file', async () => {
    let refuse = false;
    const proxy = await faultProxy(server.port, (i, req) => (refuse && req.method === 'MOVE' ? 500 : null));
    const { page, local, remote } = fresh({ url: proxy.url });
    for (const f of ['a', 'b', 'c', 'd', 'e', 'f']) write(local, f + '.md', f);
    await page.run();
    fs.rmSync(path.join(local, 'a.md'));
    write(local, 'b.md', 'b2');
    refuse = true;
    const s = await page.run();
    assert.equal(s.failed, 1);
    assert.equal(s.up, 1);
    assert.equal(snapshot(remote)['a.md'], 'a');
    assert.ok(!proxy.injected.some((x) => x.method === 'DELETE'));
    assert.match(page.ev('syncState.error'), /^1 个文件失败：删除 a\.md 失败：没能移到云端回收站/);
    assert.ok(page.ev('document.getElementById("btn-sync").classList.contains("error")'));
    assert.ok('a.md' in baseOf(page));
    refuse = false;
    const again = await page.run();
    assert.equal(again.delRemote, 1);
    assert.ok(!('a.md' in snapshot(remote)));
    await proxy.stop();
  });

  test('trash names never overwrite an earlier trashed version', async () => {
    const { page, local, remote } = fresh();
    for (const f of ['a', 'b', 'c', 'd', 'e', 'f', 'g']) write(local, f + '.md', f);
    await page.run();
    for (const v of ['first', 'second']) {
      write(local, 'a.md', v);
      await page.run();
      fs.rmSync(path.join(local, 'a.md'));
      assert.equal((await page.run()).delRemote, 1);
    }
    const trash = snapshot(path.join(remote, '.mirelo-trash'));
    assert.deepEqual(Object.entries(trash).map(([p, t]) => [p.replace(/^[^/]+\//, ''), t]).sort(), [['a 2.md', 'second'], ['a.md', 'first']]);
  });

  test('a local trash that answers an error is a failure, not a deletion', async () => {
    let broken = true;
    const hooks = { file_op: (a, o, plain) => (broken ? { error: '回收站不可用 (os error 5)' } : plain(a, o)) };
    const { page, local, del } = fresh({ hooks });
    for (const f of ['a', 'b', 'c', 'd', 'e', 'f']) write(local, f + '.md', f);
    await page.run();
    await del('a.md');
    const s = await page.run();
    assert.equal(s.delLocal, 0);
    assert.equal(s.failed, 1);
    assert.ok(fs.existsSync(path.join(local, 'a.md')));
    assert.ok('a.md' in baseOf(page));
    broken = false;
    assert.equal((await page.run()).delLocal, 1);
    assert.ok(!fs.existsSync(path.join(local, 'a.md')));
  });
});

describe('edits made while a run goes on', () => {
  test('a local edit after the listing is kept; the download becomes a conflict copy', async () => {
    let edit = null;
    const hooks = { list_files: (a, o, plain) => { const l = plain(a, o); if (edit) { edit(); edit = null; } return l; } };
    const { page, local, put } = fresh({ hooks });
    write(local, 'a.md', 'v1');
    await page.run();
    await put('a.md', 'remote v2');
    edit = () => { write(local, 'a.md', 'local v2', Date.now() + 3000); };
    const s = await page.run();
    assert.equal(s.conflict, 1);
    const L = snapshot(local);
    assert.equal(L['a.md'], 'local v2');
    assert.deepEqual(Object.entries(L).filter(([p]) => p !== 'a.md').map(([, t]) => t), ['remote v2']);
  });

  test('a remote change after the listing is kept; the upload becomes a conflict copy', async () => {
    let race = null;
    const hooks = { read_binary: async (a, o, plain) => { if (race && a.path.endsWith('/a.md')) { const r = race; race = null; await r(); } return plain(a, o); } };
    const { page, local, remote, put } = fresh({ hooks });
    write(local, 'a.md', 'v1');
    write(local, 'new.md', 'mine');
    await page.run();
    write(local, 'a.md', 'local v2');
    race = () => put('a.md', 'remote v2');
    const s = await page.run();
    assert.equal(s.conflict, 1);
    const R = snapshot(remote);
    assert.equal(R['a.md'], 'local v2');
    assert.deepEqual(Object.entries(R).filter(([p]) => p.startsWith('a (')).map(([, t]) => t), ['remote v2']);
    assert.equal(Object.values(snapshot(local)).filter((t) => t === 'remote v2').length, 1);
  });

  test('a document open with unsaved changes is not overwritten', async () => {
    const { page, local, put } = fresh();
    const abs = write(local, 'a.md', 'v1');
    await page.run();
    await put('a.md', 'remote v2');
    page.window.__abs = abs;
    page.ev(`tabs.push({ id: 't1', filePath: __abs, dirty: true, content: 'typing', saved: 'v1' });`);
    page.ev(`saveAllQuiet = async () => [];`);
    const s = await page.run();
    assert.equal(s.failed, 1);
    assert.equal(fs.readFileSync(abs, 'utf8'), 'v1');
    assert.match(page.ev('syncState.error'), /正在编辑/);
    page.ev(`tabs.length = 0;`);
    assert.equal((await page.run()).down, 1);
    assert.equal(fs.readFileSync(abs, 'utf8'), 'remote v2');
  });

  test('typing that starts during the download sends the remote text to a conflict copy', async () => {
    let typing = false;
    const hooks = {
      stat_file: (a, o, plain) => {
        // The user starts typing in the clean tab while the remote bytes are on their way.
        if (typing && a.path === page.window.__abs) {
          typing = false;
          page.ev(`tabs[0].dirty = true; tabs[0].content = 'typed meanwhile';`);
        }
        return plain(a, o);
      },
    };
    const { page, local, remote, put } = fresh({ hooks });
    const abs = write(local, 'a.md', 'v1');
    await page.run();
    await put('a.md', 'remote v2');
    page.window.__abs = abs;
    page.ev(`tabs.push({ id: 't1', filePath: __abs, dirty: false, content: 'v1', saved: 'v1' });`);
    page.ev(`saveAllQuiet = async () => [];`);
    typing = true;
    const s = await page.run();
    assert.equal(s.conflict, 1);
    assert.equal(fs.readFileSync(abs, 'utf8'), 'v1');
    const copies = (dir) => Object.entries(snapshot(dir)).filter(([p]) => p.startsWith('a (')).map(([, t]) => t);
    assert.deepEqual(copies(local), ['remote v2']);
    assert.deepEqual(copies(remote), ['remote v2']);
  });

  test('the run keeps the folder it started with', async () => {
    const other = tempDir('other');
    const hooks = { list_files: (a, o, plain) => { const l = plain(a, o); page.window.__other = other; page.ev('state.folder = __other'); return l; } };
    const { page, local, put } = fresh({ hooks });
    await put('r.md', 'remote');
    await page.run();
    assert.equal(snapshot(local)['r.md'], 'remote');
    assert.deepEqual(snapshot(other), {});
  });
});

describe('names and what lies at them', () => {
  test('an NFD remote name pairs with its NFC local name', async () => {
    const { page, local, remote, put } = fresh();
    write(local, '\u00e9t\u00e9.md', 'same');
    await put('e\u0301te\u0301.md', 'same');
    const s = await page.run();
    assert.deepEqual({ ...s }, zero);
    assert.equal(Object.keys(snapshot(local)).length, 1);
    assert.equal(Object.keys(snapshot(remote)).length, 1);
    assert.deepEqual({ ...(await page.run()) }, zero);
  });

  test('remote files never land on a local link, a local folder or an ignored name', async () => {
    const outside = tempDir('outside');
    fs.writeFileSync(path.join(outside, 'target.md'), 'keep me');
    const { page, local, put } = fresh();
    fs.symlinkSync(path.join(outside, 'target.md'), path.join(local, 'link.md'));
    fs.symlinkSync(outside, path.join(local, 'linkdir'));
    write(local, 'folder/inner.md', 'inner');
    await put('link.md', 'evil');
    await put('linkdir/target.md', 'evil');
    await put('folder', 'a file where a folder is');
    await put('node_modules/x.js', 'x');
    await put('__pycache__/y.pyc', 'y');
    await put('ok.md', 'ok');
    const s = await page.run();
    // The local folder's file cannot go up over the remote file; that alone fails, loudly.
    assert.equal(s.failed, 1);
    assert.match(page.ev('syncState.error'), /上传 folder\/inner\.md 失败/);
    assert.equal(s.down, 1);
    assert.equal(fs.readFileSync(path.join(remoteRoot, page.ev('state.settings.sync.remoteDir'), 'folder'), 'utf8'), 'a file where a folder is');
    assert.equal(fs.readFileSync(path.join(outside, 'target.md'), 'utf8'), 'keep me');
    assert.equal(fs.readFileSync(path.join(local, 'folder/inner.md'), 'utf8'), 'inner');
    assert.ok(!fs.existsSync(path.join(local, 'node_modules')));
    assert.deepEqual(Object.keys(snapshot(outside)), ['target.md']);
  });

  test('remote names that would leave the folder are never taken', () => {
    const { page } = fresh();
    const bad = ['../../.bashrc', '//etc/passwd', '/abs.md', 'a/../../b.md', 'a\\..\\b.md', 'a\u0000b.md', 'tab\there.md',
      './a.md', 'a//b.md', 'a/./b.md', '..', ''];
    const good = ['ok.md', 'dir/ok two.md', '中文/#1?.md'];
    for (const p of bad) {
      page.window.__p = p;
      assert.equal(page.ev('syncBadPath(__p)'), true, JSON.stringify(p));
    }
    for (const p of good) {
      page.window.__p = p;
      assert.equal(page.ev('syncBadPath(__p)'), false, p);
    }
    page.window.__remote = Object.fromEntries([...bad, ...good].map((p) => [p, { size: 1, mtime: 1, token: 't' }]));
    return page.ev(`_syncPlan('/x', { files: [], unlisted: [], blocked: [] }, __remote, {}, {})`).then((plan) => {
      assert.deepEqual([...plan.jobs.map((j) => j.key)].sort(), [...good].sort());
    });
  });
});

describe('one bad file does not block the rest', () => {
  test('a file that cannot be read fails alone, keeps its base entry, and the next run catches up', async () => {
    let broken = true;
    const hooks = { read_binary: (a, o, plain) => { if (broken && a.path.endsWith('/bad.md')) throw '权限不够 (os error 13)'; return plain(a, o); } };
    const { page, local, remote } = fresh({ hooks });
    write(local, 'bad.md', 'v1');
    write(local, 'good.md', 'v1');
    broken = false;
    await page.run();
    broken = true;
    write(local, 'bad.md', 'v2 longer');
    write(local, 'good.md', 'v2 longer');
    write(local, 'new.md', 'n');
    const old = baseOf(page)['bad.md'];
    const s = await page.run();
    assert.equal(s.failed, 1);
    assert.equal(s.up, 2);
    assert.deepEqual(baseOf(page)['bad.md'], old);
    assert.ok(page.toasts().some((t) => t.startsWith('同步完成：上传 2，1 个文件失败')));
    assert.ok(page.toasts().at(-1).startsWith('同步完成，但有 1 个文件失败'));
    broken = false;
    assert.equal((await page.run()).up, 1);
    assert.equal(snapshot(remote)['bad.md'], 'v2 longer');
  });
});

describe('the sync identity', () => {
  test('the base is keyed by the exact folder, the account and the store', async () => {
    const { page } = fresh();
    const c = { provider: 'webdav', url: 'https://dav.example/dav/', username: 'ann', remoteDir: 'n' };
    const rows = [
      [c, '/home/u/Notes'],
      [c, '/home/u/notes'],
      [{ ...c, username: 'bob' }, '/home/u/Notes'],
      [{ ...c, remoteDir: 'm' }, '/home/u/Notes'],
      [{ provider: 's3', endpoint: 'e', bucket: 'b', accessKey: 'k1' }, '/home/u/Notes'],
      [{ provider: 's3', endpoint: 'e', bucket: 'b', accessKey: 'k2' }, '/home/u/Notes'],
    ];
    const keys = [];
    for (const [conf, folder] of rows) {
      page.window.__k = { conf, folder };
      keys.push(await page.ev('syncKey(__k.conf, __k.folder)'));
    }
    for (const k of keys) assert.match(k, /^sync-[0-9a-f]{24}$/);
    assert.equal(new Set(keys).size, rows.length);
    page.window.__k = { conf: { ...c, password: 'changed' }, folder: '/home/u/Notes' };
    assert.equal(await page.ev('syncKey(__k.conf, __k.folder)'), keys[0]);
  });
});
