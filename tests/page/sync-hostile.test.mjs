// Sync against peers that lie or never end (tests/standin/sync-hostile.mjs, one per fault, on
// 127.0.0.1): answers with entity-laden document type definitions, listings that name each other,
// go ever deeper or page without end, and a server that takes uploads but never lists them.
// What the user keeps is checked on disk; every run ends by itself with a bounded number of requests.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { syncPage, write, snapshot, tempDir } from '../standin/sync-page.mjs';
import { startStandIn } from '../standin/spawn.mjs';

/** The stand-in in `mode`, ended when the test ends. */
async function peer(t, mode) {
  const { proc, ports } = await startStandIn('sync-hostile.mjs', [mode]);
  t.after(() => proc.kill('SIGTERM'));
  const url = 'http://127.0.0.1:' + ports.http + '/';
  return { url, stats: async () => (await fetch(url + '__stats')).json() };
}

const webdav = (url) => ({ provider: 'webdav', url, username: 'u', password: 'p', remoteDir: 'n' });
const s3 = (url) => ({ provider: 's3', endpoint: url, bucket: 'notes', accessKey: 'k', secretKey: 's', region: 'us-east-1', prefix: '' });
const baseOf = (page) => {
  const k = [...page.kv.keys()].find((x) => x.startsWith('sync-') && x !== 'sync-last');
  return k ? JSON.parse(page.kv.get(k)).files : null;
};

/** A folder with two notes, synced with `sync`; answers the page and what the folder held. */
function folderWith(sync) {
  const local = tempDir('hostile');
  write(local, 'a.md', 'mine a\n');
  write(local, 'sub/b.md', 'mine b\n');
  return { local, page: syncPage({ folder: local, sync }), before: snapshot(local) };
}

/** After a failed run: the error is shown, the button left the listing, and a next run starts. */
async function failedAndFree(page, pattern) {
  assert.equal(await page.run(), undefined);
  assert.match(page.ev('syncState.error'), pattern);
  assert.ok(page.toasts().some((m) => m.startsWith('同步失败：')), page.toasts().join(' | '));
  assert.equal(page.ev('syncState.running'), false);
  assert.equal(page.ev('syncState.progress'), '');
  assert.match(page.document.getElementById('btn-sync').title, /^上次同步失败：/);
  assert.equal(await page.run(), undefined);
  assert.ok(!page.toasts().includes('正在同步中…'));
}

describe('answers with a document type definition', () => {
  for (const [mode, conf] of [['entity', webdav], ['entity-s3', s3]]) {
    test(mode + ': the run fails unread and nothing changes on either side', async (t) => {
      const srv = await peer(t, mode);
      const { local, page, before } = folderWith(conf(srv.url));
      await failedAndFree(page, /^读取远程文件列表失败：服务器的回答带有文档类型定义（DOCTYPE）/);
      assert.deepEqual(snapshot(local), before);
      assert.equal(baseOf(page), null, 'no base was written');
      const seen = await srv.stats();
      assert.equal(seen.PUT, undefined, 'nothing was uploaded');
      assert.equal(fs.readdirSync(page.trash).length, 0);
    });
  }
});

describe('listings that never end', () => {
  for (const [mode, pattern] of [
    ['s3-same', /^读取远程文件列表失败：服务器又给出了用过的下一页位置/],
    ['s3-stale', /^读取远程文件列表失败：服务器给的一页里没有新的文件/],
  ]) {
    test(mode + ': the run ends with an error after a few pages', async (t) => {
      const srv = await peer(t, mode);
      const { local, page, before } = folderWith(s3(srv.url));
      await failedAndFree(page, pattern);
      assert.deepEqual(snapshot(local), before);
      assert.ok((await srv.stats()).GET <= 4, JSON.stringify(await srv.stats()));
    });
  }

  test('folders whose listings name each other are listed once each', async (t) => {
    const srv = await peer(t, 'cycle');
    const { local, page, before } = folderWith(webdav(srv.url));
    const s = await page.run();
    assert.ok(s, page.ev('syncState.error'));
    assert.equal(s.down, 1);
    assert.deepEqual(snapshot(local), { ...before, 'x.md': 'x!!\n' });
    // The root and its two folders, twice (the second walk looks for the uploads); a and b
    // name each other and the root again.
    assert.equal((await srv.stats()).PROPFIND, 6);
    assert.equal(page.ev('syncState.progress'), '');
  });

  test('a listing without a bottom stops at the depth the local listing goes to', async (t) => {
    const srv = await peer(t, 'deep');
    const local = tempDir('deep');
    const page = syncPage({ folder: local, sync: webdav(srv.url) });
    const s = await page.run();
    assert.ok(s, page.ev('syncState.error'));
    // The root and twenty folders below it are listed, each with its f.md.
    assert.equal((await srv.stats()).PROPFIND, 21);
    assert.equal(s.down, 21);
    const got = Object.keys(snapshot(local));
    assert.equal(Math.max(...got.map((p) => p.split('/').length)), 21);
    // A second run finds both sides alike: the unlisted folder below is no remote deletion.
    const again = await page.run();
    assert.equal(again.down + again.up + again.delLocal + again.delRemote, 0);
  });

  test('folders met after the entry limit are left unlisted, and nothing under them counts as gone', async (t) => {
    const { createServer } = await import('node:http');
    let propfinds = 0;
    const resp = (href, dir) => `<d:response><d:href>${href}</d:href><d:propstat><d:prop>` +
      (dir ? '<d:resourcetype><d:collection/></d:resourcetype>' : `<d:resourcetype/><d:getcontentlength>1</d:getcontentlength><d:getetag>"${href}"</d:getetag>`) +
      '</d:prop></d:propstat></d:response>';
    // The root holds 210 folders of 100 files each: 21210 entries in all.
    const srv = createServer((req, res) => {
      req.resume();
      propfinds++;
      const p = decodeURIComponent(new URL(req.url, 'http://x').pathname);
      const inner = p === '/n/'
        ? Array.from({ length: 210 }, (_, i) => resp('/n/d' + i + '/', true)).join('')
        : Array.from({ length: 100 }, (_, i) => resp(p + 'f' + i + '.md', false)).join('');
      res.writeHead(207, { 'Content-Type': 'application/xml' });
      res.end('<?xml version="1.0"?><d:multistatus xmlns:d="DAV:">' + resp(p, true) + inner + '</d:multistatus>');
    });
    await new Promise((r) => srv.listen(0, '127.0.0.1', r));
    t.after(() => srv.close());
    const page = syncPage({ folder: tempDir('many'), sync: webdav('http://127.0.0.1:' + srv.address().port + '/') });
    const r = await page.ev(`(async () => {
      const s = makeStore(state.settings.sync);
      const files = await s.list();
      return { n: Object.keys(files).length, unseen: [...s.unseen], late: s.unlisted('d209/f0.md'), early: s.unlisted('d0/f0.md') };
    })()`);
    // 210 folders and 198 of them listed make 20010 entries: no further folder is entered.
    const late = Array.from({ length: 12 }, (_, i) => 'd' + (198 + i));
    assert.deepEqual({ ...r, unseen: [...r.unseen] }, { n: 19800, unseen: late, late: true, early: false });
    assert.equal(propfinds, 199);
    // A file the base knew under them stays where it is, on both sides.
    page.window.__b = { 'd209/f0.md': { lsize: 1, lmtime: 1, lhash: 'h', rtoken: 't', rlisted: true } };
    const plan = await page.ev(`_syncPlan('/nowhere', { files: [{ path: 'd209/f0.md', size: 1, mtime: 1 }], unlisted: [], blocked: [] }, {}, __b, {}, (p) => p.startsWith('d209/'))`);
    assert.equal(plan.jobs.length, 0);
    assert.deepEqual(Object.keys(plan.files), ['d209/f0.md']);
  });
});

describe('a server that takes uploads but never lists them', () => {
  test('no run trashes a file that only our upload answered for; the local texts stay', async (t) => {
    const srv = await peer(t, 'deaf');
    const local = tempDir('deaf');
    const mine = { 'one.md': 'one\n', 'two.md': 'two\n', 'd/three.md': 'three\n', 'both.md': 'my version of both\n' };
    for (const [k, v] of Object.entries(mine)) write(local, k, v);
    const page = syncPage({ folder: local, sync: webdav(srv.url) });
    const first = await page.run();
    assert.ok(first, page.ev('syncState.error'));
    assert.equal(first.up, 3);
    assert.equal(first.down, 1);
    assert.equal(first.conflict, 1);
    const after1 = snapshot(local);
    const copy = Object.keys(after1).find((p) => p.startsWith('both (云端冲突 '));
    assert.equal(after1[copy], 'their version of both\n');
    const base = baseOf(page);
    assert.equal(base['theirs.md'].rlisted, true);
    for (const k of ['one.md', 'two.md', 'd/three.md', 'both.md', copy]) assert.equal(base[k].rlisted, false, k);

    // Manual and automatic runs: every version is still in place, none in the trash.
    for (const silent of [false, true, false]) {
      const s = await page.run({ silent });
      assert.ok(s, page.ev('syncState.error'));
      assert.equal(s.delLocal, 0);
      assert.deepEqual(snapshot(local), after1);
      assert.equal(fs.readdirSync(page.trash).length, 0);
    }
    assert.ok((await srv.stats()).PUT >= 3 * 4, 'the unlisted files were uploaded again');
  });

  test('a base stored before listings were recorded loads, deletes nothing on it and learns from the listing', async (t) => {
    const srv = await peer(t, 'deaf');
    const local = tempDir('oldbase');
    write(local, 'theirs.md', 'their text\n');
    write(local, 'gone.md', 'only here\n');
    const page = syncPage({ folder: local, sync: webdav(srv.url) });
    // The old form: no word on what a listing showed.
    const st = (rel) => { const s = fs.statSync(local + '/' + rel); return { lsize: s.size, lmtime: Math.floor(s.mtimeMs) }; };
    const sha = async (text) => Buffer.from(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text))).toString('hex');
    const key = await page.ev(`syncKey(state.settings.sync, state.folder)`);
    page.kv.set(key, JSON.stringify({ time: 1, files: {
      'theirs.md': { ...st('theirs.md'), lhash: await sha('their text\n'), rtoken: 'fixed-theirs.md' },
      'gone.md': { ...st('gone.md'), lhash: await sha('only here\n'), rtoken: 'up-0' },
    } }));
    const s = await page.run();
    assert.ok(s, page.ev('syncState.error'));
    assert.equal(s.delLocal, 0);
    assert.equal(s.up, 1);
    assert.equal(fs.readFileSync(local + '/gone.md', 'utf8'), 'only here\n');
    const base = baseOf(page);
    assert.equal(base['theirs.md'].rlisted, true);
    assert.equal(base['gone.md'].rlisted, false);
  });
});
