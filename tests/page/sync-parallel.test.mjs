// Uploads side by side: a peer that refuses some of them. Whatever the jobs beside it did, the
// base records exactly the files that landed, with their own hashes, in the order a run one job
// after another would give, and a refused move leaves nothing under the file's real name.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { syncPage, write, snapshot, tempDir, listFull } from '../standin/sync-page.mjs';
import { startRclone, faultProxy } from '../standin/sync-servers.mjs';

const sha = (p) => crypto.createHash('sha256').update(fs.readFileSync(p)).digest('hex');

test('uploads in flight together, some refused at the upload and some at the move, record exactly what landed', async (t) => {
  const root = tempDir('par');
  const srv = await startRclone(root);
  t.after(() => srv.stop());
  let armed = true;
  let inFlight = 0;
  let most = 0;
  const proxy = await faultProxy(srv.port, (i, req) => {
    if (!armed) return null;
    const name = decodeURIComponent(req.url);
    const part = name.includes('.mirelo-part');
    // "nope" files are refused however they are put; "stuck" ones get up but may not be moved
    // into place, nor put there directly.
    if (req.method === 'PUT' && /\/\.?nope/.test(name)) return 500;
    if (req.method === 'MOVE' && /\/\.stuck/.test(name)) return 500;
    if (req.method === 'PUT' && !part && /\/stuck/.test(name)) return 500;
    return null;
  });
  t.after(() => proxy.stop());
  const local = tempDir('par-local');
  const kinds = ['ok', 'nope', 'ok', 'stuck', 'ok', 'ok'];
  for (let i = 0; i < 36; i++) write(local, 'd' + (i % 4) + '/' + kinds[i % kinds.length] + i + '.md', 'text of ' + i + ' '.repeat(i * 500));
  // Uploads under way at once, as the core sees them.
  const counted = async (a, o, plain) => {
    most = Math.max(most, ++inFlight);
    try { return await plain(a, o); } finally { inFlight--; }
  };
  const page = syncPage({ folder: local, sync: { provider: 'webdav', url: proxy.url, username: 'u', password: 'p', remoteDir: 'n' },
    hooks: { sync_upload: counted } });

  const s = await page.run();
  assert.ok(s, page.ev('syncState.error'));
  assert.ok(most > 1, 'uploads went up side by side');
  const all = listFull(local).files.map((f) => f.path);
  const good = all.filter((p) => /\/ok/.test(p));
  assert.equal(s.up, good.length);
  assert.equal(s.failed, all.length - good.length);
  const far = snapshot(path.join(root, 'n'), { hidden: true });
  assert.deepEqual(Object.keys(far).sort(), [...good].sort(), 'only whole uploads stand, no hidden part is left');
  const key = [...page.kv.keys()].find((k) => k.startsWith('sync-') && k !== 'sync-last');
  const base = JSON.parse(page.kv.get(key)).files;
  assert.deepEqual(Object.keys(base), good, 'the base holds the landed files in the listing order');
  for (const p of good) {
    assert.equal(base[p].lhash, sha(path.join(local, p)), p);
    assert.equal(base[p].lsize, fs.statSync(path.join(local, p)).size, p);
    assert.equal(typeof base[p].rtoken, 'string', p);
  }

  // With the peer mended the rest goes up, and nothing is sent twice.
  armed = false;
  const again = await page.run();
  assert.equal(again.up, all.length - good.length);
  assert.equal(again.failed, 0);
  assert.equal(again.conflict, 0);
  assert.deepEqual(snapshot(path.join(root, 'n'), { hidden: true }), snapshot(local));
  assert.deepEqual(Object.keys(JSON.parse(page.kv.get(key)).files).sort(), [...all].sort());
});
