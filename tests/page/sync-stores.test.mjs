// The three remote stores of renderer/sync-stores.js, each against its real server on 127.0.0.1:
// npm webdav-server (201/405 folders, raw "#" in hrefs), s3rver in path and virtual-host style,
// and the hosted stand-in; request signing against AWS's published Signature Version 4 examples.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { syncPage, write, snapshot, tempDir } from '../standin/sync-page.mjs';
import { startWebdavServer, startRclone, startS3, startHosted, faultProxy } from '../standin/sync-servers.mjs';

const zero = { up: 0, down: 0, delLocal: 0, delRemote: 0, conflict: 0, skipped: 0, failed: 0 };
const NAMES = ['plain.md', 'with space.md', 'hash #1.md', 'what?.md', '中文/笔记 #2?.md', "it's (1)*!.md"];

/** Two machines against one store: A uploads, B pulls, B edits and deletes, A follows. */
async function roundTrip(sync, inspect) {
  const a = tempDir('a');
  const b = tempDir('b');
  for (const n of NAMES) write(a, n, 'text of ' + n);
  const A = syncPage({ folder: a, sync });
  const B = syncPage({ folder: b, sync });
  A.ev(`hostedRaw = window.__hosted || null;`);
  assert.equal((await A.run()).up, NAMES.length, A.ev('syncState.error'));
  assert.deepEqual({ ...(await A.run()) }, zero, 'a re-run finds nothing to do');
  assert.equal((await B.run()).down, NAMES.length, B.ev('syncState.error'));
  assert.deepEqual(snapshot(b), snapshot(a));
  write(b, 'hash #1.md', 'edited on b');
  fs.rmSync(path.join(b, 'plain.md'));
  const sb = await B.run();
  assert.equal(sb.up, 1);
  assert.equal(sb.delRemote, 1);
  const sa = await A.run();
  assert.equal(sa.down, 1);
  assert.equal(sa.delLocal, 1);
  assert.deepEqual(snapshot(a), snapshot(b));
  if (inspect) await inspect(A);
  return { A, B };
}

describe('request signing', () => {
  test('matches the Signature Version 4 examples AWS publishes for S3', async () => {
    const p = syncPage({ folder: tempDir('sig'), sync: {} });
    const rows = [
      ['GET', 'test.txt', {}, { Range: 'bytes=0-9' }, null, 'host;range;x-amz-content-sha256;x-amz-date',
        'f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41', 'https://examplebucket.s3.amazonaws.com/test.txt'],
      ['PUT', 'test$file.text', {}, { Date: 'Fri, 24 May 2013 00:00:00 GMT', 'x-amz-storage-class': 'REDUCED_REDUNDANCY' },
        'Welcome to Amazon S3.', 'date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class',
        '98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd', 'https://examplebucket.s3.amazonaws.com/test%24file.text'],
      ['GET', null, { lifecycle: '' }, {}, null, 'host;x-amz-content-sha256;x-amz-date',
        'fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543', 'https://examplebucket.s3.amazonaws.com/?lifecycle='],
      ['GET', null, { 'max-keys': '2', prefix: 'J' }, {}, null, 'host;x-amz-content-sha256;x-amz-date',
        '34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7', 'https://examplebucket.s3.amazonaws.com/?max-keys=2&prefix=J'],
    ];
    for (const [method, key, query, headers, body, signed, sig, url] of rows) {
      p.window.__r = { method, key, query, headers, body };
      const s = await p.ev(`(async () => {
        const s = new S3Store({ endpoint: ' s3.amazonaws.com/ ', region: 'us-east-1', bucket: 'examplebucket',
          accessKey: 'AKIAIOSFODNN7EXAMPLE', secretKey: 'wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY', virtualHost: true });
        s.now = () => new Date('2013-05-24T00:00:00Z');
        const r = __r;
        return s.sign(r.method, r.key == null ? '/' : s.path(r.key), r.query, r.headers, r.body == null ? null : new TextEncoder().encode(r.body));
      })()`);
      assert.equal(s.url, url);
      assert.equal(s.headers.Authorization, 'AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, ' +
        'SignedHeaders=' + signed + ', Signature=' + sig);
      assert.equal(s.headers['x-amz-date'], '20130524T000000Z');
      assert.ok(!('host' in s.headers));
    }
  });

  test('addresses, tokens and setting errors', () => {
    const p = syncPage({ folder: tempDir('addr'), sync: {} });
    const ev = (src) => p.ev(src);
    assert.equal(ev(`new WebDAVStore({ url: 'http://h/dav', remoteDir: '/a/b/' }).addr('x #?.md')`), 'http://h/dav/a/b/x%20%23%3F.md');
    assert.equal(ev(`new WebDAVStore({ url: 'http://h/dav/', remoteDir: 'a/b' }).addr('d', true)`), 'http://h/dav/a/b/d/');
    assert.equal(ev(`new WebDAVStore({ url: ' http://h/dav// ' }).addr('', true)`), 'http://h/dav/');
    assert.equal(ev(`new S3Store({ endpoint: 'HTTP://h:9000', bucket: 'b k', accessKey: 'a', secretKey: 's', prefix: '/p/' }).path(encodeURIComponent('x') && 'p/中 #.md')`),
      '/b%20k/p/%E4%B8%AD%20%23.md');
    assert.equal(ev(`new S3Store({ endpoint: 'h', bucket: 'b', accessKey: 'a', secretKey: 's' }).scheme`), 'https:');
    assert.equal(ev(`new S3Store({ endpoint: 'h', bucket: 'b', accessKey: 'a', secretKey: 's' }).region`), 'auto');
    for (const [e, m, s, want] of [['W/"abc"', 5, 3, 'abc'], ['"x"', 5, 3, 'x'], ['', 5, 3, '5-3'], [null, 0, 0, '0-0'], ['""', undefined, undefined, null]]) {
      p.window.__t = [e, m, s];
      assert.equal(ev('tokenOf(...__t)'), want);
    }
    for (const [c, msg] of [[{ provider: 'webdav' }, '还没有填写 WebDAV 地址'], [{ provider: 's3', endpoint: 'e' }, 'S3 的 Endpoint、存储桶、Access Key、Secret Key 都要填写'],
      [{ provider: 'ftp' }, '还没有设置同步方式']]) {
      p.window.__c = c;
      assert.throws(() => ev('makeStore(__c)'), (err) => err.message === msg);
    }
  });
});

describe('webdav-server', () => {
  let srv;
  let root;
  before(async () => { root = tempDir('wds'); srv = await startWebdavServer(root); });
  after(async () => { await srv.stop(); });

  test('a round trip of odd names between two folders, with a token for every file', async () => {
    const sync = { provider: 'webdav', url: srv.url, username: 'u', password: 'p', remoteDir: 'notes' };
    const { A } = await roundTrip(sync);
    const key = [...A.kv.keys()].find((k) => k.startsWith('sync-') && k !== 'sync-last');
    const files = JSON.parse(A.kv.get(key)).files;
    assert.ok(Object.values(files).every((e) => typeof e.rtoken === 'string' && e.rtoken));
    assert.deepEqual(Object.keys(snapshot(path.join(root, 'notes'))).sort(), Object.keys(files).sort());
    assert.equal(Object.keys(snapshot(path.join(root, 'notes/.mirelo-trash'))).length, 1);
  });

  test('a wrong password reads as such', async () => {
    const p = syncPage({ folder: tempDir('pw'), sync: { provider: 'webdav', url: srv.url, username: 'u', password: 'wrong' } });
    const r = await p.ev('testSync()');
    assert.equal(r.ok, false);
    assert.equal(r.msg, '读取远程文件列表失败：401 用户名或密码不对（坚果云要用“第三方应用密码”）');
  });
});

describe('rclone serve webdav', () => {
  test('folders refused by MKCOL but present by PROPFIND still take uploads', async () => {
    const root = tempDir('rc');
    const srv = await startRclone(root);
    const proxy = await faultProxy(srv.port, (i, req) => (req.method === 'MKCOL' && fs.existsSync(path.join(root, decodeURIComponent(req.url))) ? 409 : null));
    const local = tempDir('l');
    write(local, 'd/a.md', 'a');
    const p = syncPage({ folder: local, sync: { provider: 'webdav', url: proxy.url, username: 'u', password: 'p', remoteDir: 'n' } });
    await p.run();
    write(local, 'd/b.md', 'b');
    assert.equal((await p.run()).up, 1, p.ev('syncState.error'));
    assert.ok(proxy.injected.length >= 1);
    assert.equal(fs.readFileSync(path.join(root, 'n/d/b.md'), 'utf8'), 'b');
    await proxy.stop();
    await srv.stop();
  });
});

describe('s3rver', () => {
  let srv;
  before(async () => { srv = await startS3(tempDir('s3')); });
  after(async () => { await srv.stop(); });

  for (const style of ['path', 'virtual-host']) {
    test('a round trip in ' + style + ' style, deletions copied to the trash first', async () => {
      const sync = style === 'path'
        ? { provider: 's3', endpoint: 'http://127.0.0.1:' + srv.port, bucket: 'notes', accessKey: 'S3RVER', secretKey: 'S3RVER', prefix: '/p1/' }
        : { provider: 's3', endpoint: 'http://s3.localhost:' + srv.port + '/', bucket: 'notes', accessKey: 'S3RVER', secretKey: 'S3RVER', prefix: 'p2', virtualHost: true };
      await roundTrip(sync, async (A) => {
        const got = await A.ev(`(async () => {
          const s = makeStore(state.settings.sync);
          return new TextDecoder().decode(await s.get(joinPath('.mirelo-trash', localDate(), 'plain.md')));
        })()`);
        assert.equal(got, 'text of plain.md');
      });
    });
  }

  test('a listing of more than 1000 objects is read page by page', async () => {
    const p = syncPage({ folder: tempDir('many'), sync: { provider: 's3', endpoint: 'http://127.0.0.1:' + srv.port, bucket: 'notes', accessKey: 'S3RVER', secretKey: 'S3RVER', prefix: 'many' } });
    const count = await p.ev(`(async () => {
      const s = makeStore(state.settings.sync);
      const names = Array.from({ length: 1003 }, (_, i) => 'f' + i + '.md');
      for (let i = 0; i < names.length; i += 60) await Promise.all(names.slice(i, i + 60).map((n) => s.put(n, new TextEncoder().encode(n))));
      return Object.keys(await s.list()).length;
    })()`);
    assert.equal(count, 1003);
  });

  test('a server-side copy that does not answer a copy result keeps the object', async () => {
    let refuse = false;
    const proxy = await faultProxy(srv.port, (i, req) => (refuse && req.headers['x-amz-copy-source'] ? 200 : null));
    const local = tempDir('cp');
    for (const f of ['a', 'b', 'c', 'd', 'e', 'f']) write(local, f + '.md', f);
    const p = syncPage({ folder: local, sync: { provider: 's3', endpoint: proxy.url, bucket: 'notes', accessKey: 'S3RVER', secretKey: 'S3RVER', prefix: 'cp' } });
    await p.run();
    fs.rmSync(path.join(local, 'a.md'));
    refuse = true;
    const s = await p.run();
    assert.equal(s.failed, 1);
    assert.match(p.ev('syncState.error'), /删除 a\.md 失败：没能复制到云端回收站/);
    assert.equal(await p.ev(`makeStore(state.settings.sync).get('a.md').then((b) => new TextDecoder().decode(b))`), 'a');
    refuse = false;
    assert.equal((await p.run()).delRemote, 1);
    await proxy.stop();
  });
});

describe('the hosted store', () => {
  let srv;
  let root;
  before(async () => { root = tempDir('hosted'); srv = await startHosted(root); });
  after(async () => { await srv.stop(); });

  test('a round trip through /api/cloud.php, with the library named by the folder or the setting', async () => {
    const base = srv.url;
    const cred = srv.credential;
    const hosted = async (p) => {
      p.window.__hostedBase = { base, cred };
      p.ev(`hostedRaw = async (method, p, o = {}) => {
        const headers = {};
        if (o.raw) headers['Content-Type'] = 'application/octet-stream';
        if (o.auth) headers.Authorization = 'Bearer ' + __hostedBase.cred;
        const r = await window.api.httpRequest({ method, url: __hostedBase.base + p, headers, body: o.body == null ? null : o.body });
        if (!r.status) throw new Error(r.error || '连不上 Mirelo 服务器，请检查网络');
        return r;
      };`);
    };
    const sync = { provider: 'cloud', cloudDir: ' /我的/库\\ ' };
    const a = tempDir('ha');
    const b = tempDir('hb');
    for (const n of NAMES) write(a, n, 'text of ' + n);
    const A = syncPage({ folder: a, sync });
    const B = syncPage({ folder: b, sync });
    await hosted(A);
    await hosted(B);
    assert.equal((await A.run()).up, NAMES.length, A.ev('syncState.error'));
    assert.ok(fs.existsSync(path.join(root, '我的库', '中文')));
    assert.equal((await B.run()).down, NAMES.length);
    fs.rmSync(path.join(b, 'plain.md'));
    assert.equal((await B.run()).delRemote, 1);
    assert.equal((await A.run()).delLocal, 1);
    assert.deepEqual(snapshot(a), snapshot(b));
    assert.equal(fs.readdirSync(path.join(root, '我的库', '.trash')).length, 1);
    A.ev(`state.settings.sync = { provider: 'cloud' }`);
    assert.equal(A.ev('cloudDirFor(state.settings.sync)'), path.basename(a));
    A.ev(`hostedRaw = async () => ({ status: 401, headers: {}, body: new TextEncoder().encode('{"error":"请先登录"}') })`);
    assert.deepEqual({ ...(await A.ev('testSync()')) }, { ok: false, msg: '请先登录' });
  });
});
