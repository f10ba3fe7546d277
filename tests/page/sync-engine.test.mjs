// The three-way sync engine of renderer/sync.js on the page's real scripts, against a real
// WebDAV server (rclone serve webdav on 127.0.0.1) and a real local folder. The other machine's
// edits are made with plain WebDAV requests.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { syncPage, write, snapshot, tempDir, listFull } from '../standin/sync-page.mjs';
import { startRclone } from '../standin/sync-servers.mjs';

let server;
let remoteRoot;
let n = 0;

before(async () => {
  remoteRoot = tempDir('rclone');
  server = await startRclone(remoteRoot);
});
after(async () => { await server.stop(); });

/** A fresh remote folder and local folder, with the page syncing them. */
function fresh(extra = {}) {
  const remoteDir = 'case' + (++n);
  const local = tempDir('local');
  const sync = { provider: 'webdav', url: server.url, username: 'u', password: 'p', remoteDir, ...extra };
  const page = syncPage({ folder: local, sync });
  const remote = path.join(remoteRoot, remoteDir);
  const auth = { Authorization: 'Basic ' + Buffer.from('u:p').toString('base64') };
  const url = (rel) => server.url + remoteDir + '/' + rel.split('/').map(encodeURIComponent).join('/');
  const dav = {
    put: async (rel, text) => {
      const segs = rel.split('/');
      await fetch(server.url + remoteDir + '/', { method: 'MKCOL', headers: auth });
      for (let i = 1; i < segs.length; i++) {
        await fetch(server.url + remoteDir + '/' + segs.slice(0, i).map(encodeURIComponent).join('/') + '/', { method: 'MKCOL', headers: auth });
      }
      const r = await fetch(url(rel), { method: 'PUT', headers: auth, body: text });
      assert.ok(r.status < 300, 'PUT ' + rel + ' ' + r.status);
    },
    del: async (rel) => {
      const r = await fetch(url(rel), { method: 'DELETE', headers: auth });
      assert.ok(r.status < 300, 'DELETE ' + rel + ' ' + r.status);
    },
  };
  return { page, local, remote, dav, sync };
}

const baseOf = (page) => {
  const k = [...page.kv.keys()].find((x) => x.startsWith('sync-') && x !== 'sync-last');
  return k ? JSON.parse(page.kv.get(k)).files : null;
};
const trashed = (remote) => Object.keys(snapshot(path.join(remote, '.mirelo-trash'))).map((p) => p.replace(/^[^/]+\//, ''));

describe('the decision table', () => {
  test('each row of the table gives its action', () => {
    const { page } = fresh();
    // local, remote, base, local changed, remote changed -> action
    const rows = [
      [1, 1, 0, 0, 0, 'compare'], [1, 0, 0, 0, 0, 'up'], [0, 1, 0, 0, 0, 'down'],
      [1, 1, 1, 1, 1, 'conflict'], [1, 1, 1, 1, 0, 'up'], [1, 1, 1, 0, 1, 'down'], [1, 1, 1, 0, 0, 'same'],
      [0, 1, 1, 0, 1, 'down'], [0, 1, 1, 0, 0, 'delRemote'], [1, 0, 1, 1, 0, 'up'], [1, 0, 1, 0, 0, 'delLocal'],
      [0, 0, 1, 0, 0, 'gone'],
    ];
    for (const [l, r, b, lc, rc, want] of rows) {
      page.window.__row = [l, r, b, lc, rc].map(Boolean);
      assert.equal(page.ev('syncDecide(...__row)'), want, JSON.stringify([l, r, b, lc, rc]));
    }
  });
});

describe('runs against a real WebDAV server', () => {
  test('first run uploads everything; a second run with both sides changed does every kind of job', async () => {
    const { page, local, remote, dav } = fresh();
    const names = ['keep', 'editL', 'editR', 'both', 'delL', 'delR', 'delBoth', 'touch', 'delLeditR', 'editLdelR'];
    for (const f of names) write(local, f + '.md', 'v1 ' + f);
    const first = await page.run();
    assert.equal(first.up, names.length);
    assert.deepEqual(Object.keys(baseOf(page)).sort(), names.map((f) => f + '.md').sort());
    assert.ok(Object.values(baseOf(page)).every((e) => e.rtoken && e.lhash.length === 64));

    write(local, 'editL.md', 'v2 local');
    write(local, 'both.md', 'v2 local both');
    write(local, 'editLdelR.md', 'v2 local');
    write(local, 'newL.md', 'new local');
    fs.rmSync(path.join(local, 'delL.md'));
    fs.rmSync(path.join(local, 'delBoth.md'));
    fs.rmSync(path.join(local, 'delLeditR.md'));
    const t = Date.now() + 5000;
    fs.utimesSync(path.join(local, 'touch.md'), t / 1000, t / 1000);
    await dav.put('editR.md', 'v2 remote');
    await dav.put('both.md', 'v2 remote both');
    await dav.put('delLeditR.md', 'v2 remote');
    await dav.put('sub/newR.md', 'new remote');
    await dav.del('delR.md');
    await dav.del('delBoth.md');
    await dav.del('editLdelR.md');

    const second = await page.run();
    assert.deepEqual({ ...second }, { up: 3, down: 3, delLocal: 1, delRemote: 1, conflict: 1, skipped: 0, failed: 0 });
    const L = snapshot(local);
    const R = snapshot(remote);
    const copy = Object.keys(L).find((p) => p.startsWith('both (云端冲突 '));
    assert.match(copy, /^both \(云端冲突 \d{4}-\d\d-\d\d \d{4}\)\.md$/);
    assert.equal(L[copy], 'v2 remote both');
    assert.equal(R[copy], 'v2 remote both');
    assert.equal(L['both.md'], 'v2 local both');
    assert.equal(R['both.md'], 'v2 local both');
    for (const [rel, text] of [['editL.md', 'v2 local'], ['editR.md', 'v2 remote'], ['delLeditR.md', 'v2 remote'],
      ['editLdelR.md', 'v2 local'], ['newL.md', 'new local'], ['sub/newR.md', 'new remote'], ['keep.md', 'v1 keep'], ['touch.md', 'v1 touch']]) {
      assert.equal(L[rel], text, 'local ' + rel);
      assert.equal(R[rel], text, 'remote ' + rel);
    }
    for (const gone of ['delL.md', 'delR.md', 'delBoth.md']) {
      assert.ok(!(gone in L) && !(gone in R), gone);
    }
    // Deleted files went to the trashes, not away.
    assert.deepEqual(trashed(remote), ['delL.md']);
    assert.deepEqual(fs.readdirSync(page.trash).map((f) => f.replace(/^.*-/, '')), ['delR.md']);
    const base = baseOf(page);
    assert.equal(base['touch.md'].lmtime, Math.floor(fs.statSync(path.join(local, 'touch.md')).mtimeMs));
    assert.ok(!('delBoth.md' in base));

    // Converged: nothing more to do, and a silent run says nothing.
    const before = page.toasts().length;
    assert.deepEqual({ ...(await page.run({ silent: true })) }, { up: 0, down: 0, delLocal: 0, delRemote: 0, conflict: 0, skipped: 0, failed: 0 });
    assert.equal(page.toasts().length, before);
  });

  test('first run of two folders holding the same file: equal bytes are recorded, different ones give a copy', async () => {
    const { page, local, remote, dav } = fresh();
    write(local, 'same.md', 'one');
    write(local, 'diff.md', 'local');
    await dav.put('same.md', 'one');
    await dav.put('diff.md', 'remote');
    const s = await page.run();
    assert.equal(s.conflict, 1);
    const L = snapshot(local);
    assert.equal(Object.keys(L).length, 3);
    assert.equal(L['diff.md'], 'local');
    assert.equal(snapshot(remote)['diff.md'], 'local');
    assert.ok(page.toasts().at(-1).startsWith('同步完成。有 1 个文件两边都改过'));
  });

  test('a conflict copy never replaces an earlier copy of the same minute', async () => {
    const { page, local, dav } = fresh();
    write(local, 'a.md', 'base');
    await page.run();
    for (const round of [1, 2, 3]) {
      write(local, 'a.md', 'local ' + round);
      await dav.put('a.md', 'remote ' + round);
      await page.run();
    }
    const copies = Object.entries(snapshot(local)).filter(([p]) => p.startsWith('a (云端冲突 ')).map(([p, t]) => [p.replace(/\d{4}-\d\d-\d\d \d{4}/, 'T'), t]);
    const texts = copies.map(([, t]) => t).sort();
    assert.deepEqual(texts, ['remote 1', 'remote 2', 'remote 3']);
    assert.equal(new Set(copies.map(([p]) => p)).size, 3);
  });

  test('conflict names: the extension stays last, a taken name gets a number', () => {
    const { page } = fresh();
    const at = new Date(2024, 5, 1, 9, 30).getTime();
    const rows = [
      ['a.md', [], 'a (云端冲突 2024-06-01 0930).md'],
      ['docs/x.y.md', [], 'docs/x.y (云端冲突 2024-06-01 0930).md'],
      ['dir.v2/README', [], 'dir.v2/README (云端冲突 2024-06-01 0930)'],
      ['a.md', ['a (云端冲突 2024-06-01 0930).md'], 'a (云端冲突 2024-06-01 0930) 2.md'],
      ['a.md', ['a (云端冲突 2024-06-01 0930).md', 'a (云端冲突 2024-06-01 0930) 2.md'], 'a (云端冲突 2024-06-01 0930) 3.md'],
    ];
    for (const [rel, taken, want] of rows) {
      page.window.__c = { rel, taken, at };
      assert.equal(page.ev('conflictName(__c.rel, (p) => __c.taken.includes(p), __c.at)'), want);
    }
  });

  test('the deletion guard asks by count and share, and an empty remote always asks', async () => {
    const cases = [
      { files: 4, del: 2, asks: false },
      { files: 4, del: 3, asks: true },
      { files: 40, del: 12, asks: false },
      { files: 40, del: 13, asks: true },
    ];
    for (const c of cases) {
      const { page, local, dav } = fresh();
      for (let i = 0; i < c.files; i++) write(local, 'f' + i + '.md', 'x' + i);
      await page.run();
      for (let i = 0; i < c.del; i++) await dav.del('f' + i + '.md');
      page.answers.push(1);  // 取消
      await page.run();
      assert.equal(page.asked.length, c.asks ? 1 : 0, JSON.stringify(c));
      const left = Object.keys(snapshot(local)).length;
      assert.equal(left, c.asks ? c.files : c.files - c.del, JSON.stringify(c));
      if (c.asks) {
        assert.equal(page.asked[0].title, '这次同步要删除 ' + c.del + ' 个文件，确定继续吗？');
        assert.match(page.asked[0].detail, new RegExp('^本地删除 ' + c.del + ' 个（进系统回收站）、云端删除 0 个'));
        assert.deepEqual([...page.asked[0].buttons], ['继续同步', '取消']);
        assert.equal(page.toasts().at(-1), '已取消同步，两边都没有改动');
        // A silent run does not ask: it stops with the guard's text and changes nothing.
        await page.run({ silent: true });
        assert.equal(page.asked.length, 1);
        assert.match(page.ev('syncState.error'), /^这次同步要删除 \d+ 个文件，比例过大/);
        assert.equal(Object.keys(snapshot(local)).length, c.files);
        page.answers.push(0);  // 继续同步
        const s = await page.run();
        assert.equal(s.delLocal, c.del);
      }
    }
    // Two files, both gone remotely: few, but an emptied remote is asked about, silent runs too.
    const { page, local, dav } = fresh();
    write(local, 'a.md', 'a');
    write(local, 'b.md', 'b');
    await page.run();
    await dav.del('a.md');
    await dav.del('b.md');
    await page.run({ silent: true });
    assert.deepEqual(Object.keys(snapshot(local)).sort(), ['a.md', 'b.md']);
    await page.run();
    assert.equal(page.asked.length, 1);
    assert.deepEqual(Object.keys(snapshot(local)).sort(), ['a.md', 'b.md']);
  });

  test('many deletions ask whatever their share', async () => {
    const { page } = fresh();
    page.window.__plan = { jobs: Array.from({ length: 60 }, (_, i) => ({ kind: 'delRemote', key: 'f' + i })) };
    page.window.__base = Object.fromEntries(Array.from({ length: 1000 }, (_, i) => ['f' + i, {}]));
    page.answers.push(1);
    await assert.rejects(page.ev('_syncGuard(__plan, __base, { files: [1] }, { x: 1 }, false)'));
    assert.equal(page.asked.length, 1);
    page.window.__plan.jobs.length = 49;
    await page.ev('_syncGuard(__plan, __base, { files: [1] }, { x: 1 }, false)');
    assert.equal(page.asked.length, 1);
  });

  test('files over 50 MiB are neither sent nor deleted, and the report says so', async () => {
    const { page, local, remote } = fresh();
    write(local, 'small.md', 's');
    const big = path.join(local, 'big.bin');
    fs.writeFileSync(big, '');
    fs.truncateSync(big, 50 * 1024 * 1024 + 1);
    const s = await page.run();
    assert.equal(s.skipped, 1);
    assert.equal(s.up, 1);
    assert.ok(!fs.existsSync(path.join(remote, 'big.bin')));
    assert.equal(page.toasts().at(-1), '同步完成：上传 1，跳过 1 个超过 50 MB 的文件');
  });

  test('a folder given with backslashes is written with backslashes', () => {
    const { page } = fresh();
    assert.equal(page.ev(String.raw`localAbs('C:\\notes\\', 'a/b.md')`), String.raw`C:\notes\a\b.md`);
    assert.equal(page.ev(`localAbs('/home/u/notes/', 'a/b.md')`), '/home/u/notes/a/b.md');
  });
});
