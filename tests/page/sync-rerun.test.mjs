// A run stopped between making a conflict copy and uploading the local text (killed, or the
// upload failed) meets the same conflict on the next run: it keeps the one copy it made.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { syncPage, write, snapshot, tempDir } from '../standin/sync-page.mjs';
import { startRclone, faultProxy } from '../standin/sync-servers.mjs';

const AUTH = { Authorization: 'Basic ' + Buffer.from('u:p').toString('base64') };

test('a run cut short after a conflict copy leaves one copy after the next run', async (t) => {
  const root = tempDir('rerun');
  const srv = await startRclone(root);
  t.after(() => srv.stop());
  let failUpload = false;
  const proxy = await faultProxy(srv.port, (i, req) => (failUpload && req.method === 'PUT' && /\/n\/(\.a\.md\.mirelo-part|a\.md)$/.test(req.url) ? 500 : null));
  t.after(() => proxy.stop());
  const local = tempDir('rerun-local');
  const page = syncPage({ folder: local, sync: { provider: 'webdav', url: proxy.url, username: 'u', password: 'p', remoteDir: 'n' } });
  write(local, 'a.md', 'v1');
  write(local, 'b.md', 'b');
  assert.equal((await page.run()).up, 2);

  const r = await fetch(proxy.url + 'n/a.md', { method: 'PUT', headers: AUTH, body: 'remote v2' });
  assert.ok(r.status < 300);
  write(local, 'a.md', 'local v2', Date.now() + 2000);
  failUpload = true;
  const cut = await page.run();
  assert.equal(cut && cut.failed, 1, 'the upload of a.md failed');
  failUpload = false;
  for (let i = 0; i < 2; i++) assert.ok(await page.run(), 'a clean run succeeds: ' + page.ev('syncState.error'));

  const mine = snapshot(local), theirs = snapshot(path.join(root, 'n'));
  assert.deepEqual(mine, theirs);
  const copies = Object.keys(mine).filter((k) => k.startsWith('a (云端冲突 '));
  assert.equal(copies.length, 1, 'copies: ' + copies.join(', '));
  assert.equal(mine[copies[0]], 'remote v2');
  assert.equal(mine['a.md'], 'local v2');
});
