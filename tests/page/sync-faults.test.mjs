// Faults in the middle of a run: a server that drops connections, one that answers 5xx, one
// killed and started again. After any fault, clean runs converge, and every version the user had
// at the start is still there: in place, as a conflict copy, or in one of the trashes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { syncPage, write, snapshot, tempDir } from '../standin/sync-page.mjs';
import { startRclone, faultProxy } from '../standin/sync-servers.mjs';

const AUTH = { Authorization: 'Basic ' + Buffer.from('u:p').toString('base64') };
const tally = { faults: 0, lost: 0, runs: 0 };

/** Everything under a folder, hidden folders (the remote trash) included. */
function contents(dir) {
  return Object.values(snapshot(dir, { hidden: true }));
}

async function scenario(mode, t) {
  const root = tempDir('faults');
  let srv = await startRclone(root);
  let armed = false;
  let killed = 0;
  let k = 0;
  const proxy = await faultProxy(srv.port, (i, req) => {
    // The folder listings pass, so the run goes on into its jobs and meets the faults there.
    if (!armed || (req.method === 'PROPFIND' && req.headers.depth === '1')) return null;
    k++;
    if (mode === 'drop') return k % 4 === 0 ? 'drop' : null;
    if (mode === '5xx') return k % 3 === 0 ? (k % 2 ? 503 : 500) : null;
    if (mode === 'kill' && !killed && req.method === 'PUT') {
      killed = 1;
      srv.child.kill('SIGKILL');
      return 'drop';
    }
    return null;
  });
  const local = tempDir('fl');
  const sync = { provider: 'webdav', url: proxy.url, username: 'u', password: 'p', remoteDir: 'n' };
  const page = syncPage({ folder: local, sync });
  for (let i = 0; i < 30; i++) write(local, 'd' + (i % 3) + '/f' + i + '.md', 'v1 f' + i);
  assert.equal((await page.run()).up, 30);

  // The other machine edits, adds and deletes; so does this one.
  const dav = async (method, rel, body) => {
    const r = await fetch(proxy.url + 'n/' + rel, { method, headers: AUTH, body });
    assert.ok(r.status < 300, method + ' ' + rel + ' ' + r.status);
  };
  const keep = [];
  for (let i = 0; i < 6; i++) { const t = 'remote v2 f' + i; await dav('PUT', 'd' + (i % 3) + '/f' + i + '.md', t); keep.push(t); }
  for (let i = 4; i < 10; i++) { const t = 'local v2 f' + i; write(local, 'd' + (i % 3) + '/f' + i + '.md', t, Date.now() + 2000); keep.push(t); }
  for (let i = 0; i < 8; i++) { const t = 'new local ' + i; write(local, 'new/l' + i + '.md', t); keep.push(t); }
  await dav('MKCOL', 'rnew/');
  for (let i = 0; i < 4; i++) { const t = 'new remote ' + i; await dav('PUT', 'rnew/r' + i + '.md', t); keep.push(t); }
  await dav('DELETE', 'd1/f10.md');
  fs.rmSync(path.join(local, 'd2/f11.md'));
  keep.push('v1 f10', 'v1 f11');
  for (let i = 12; i < 30; i++) keep.push('v1 f' + i);

  armed = true;
  await page.run();
  tally.runs++;
  armed = false;
  if (mode === 'kill') {
    srv = await startRclone(root);
    proxy.setTarget(srv.port);
  }
  const injected = proxy.injected.length;
  assert.ok(injected > 0, 'a fault was injected');
  tally.faults += injected;

  let converged = false;
  for (let round = 0; round < 4 && !converged; round++) {
    const s = await page.run();
    tally.runs++;
    assert.ok(s, 'a clean run succeeds: ' + page.ev('syncState.error'));
    converged = s.up + s.down + s.delLocal + s.delRemote + s.conflict + s.failed === 0;
  }
  assert.ok(converged, 'clean runs converge');
  const everywhere = new Set([...contents(local), ...contents(root), ...fs.readdirSync(page.trash).map((f) => fs.readFileSync(path.join(page.trash, f), 'utf8'))]);
  const lost = keep.filter((t) => !everywhere.has(t));
  tally.lost += lost.length;
  assert.deepEqual(lost, []);
  // Both sides hold the same files once converged.
  assert.deepEqual(snapshot(local), snapshot(path.join(root, 'n')));
  await proxy.stop();
  await srv.stop();
  t.diagnostic(`faults injected so far: ${tally.faults}, files lost: ${tally.lost}, runs: ${tally.runs}`);
}

for (const mode of ['drop', '5xx', 'kill']) {
  test('after a run with faults (' + mode + ') clean runs converge and nothing is lost', (t) => scenario(mode, t));
}

test('an upload cut off mid-way leaves no cut file under its name, and the next run makes no conflict copy', async (t) => {
  const root = tempDir('cut');
  const srv = await startRclone(root);
  t.after(() => srv.stop());
  let cut = false;
  const proxy = await faultProxy(srv.port, (i, req) => (cut && req.method === 'PUT' ? 'cut' : null));
  t.after(() => proxy.stop());
  const local = tempDir('cut-local');
  const page = syncPage({ folder: local, sync: { provider: 'webdav', url: proxy.url, username: 'u', password: 'p', remoteDir: 'n' } });
  write(local, 'old.md', 'v1 '.repeat(50000));
  assert.equal((await page.run()).up, 1);

  // A new file and a changed one, both cut off on their way up.
  const fresh = 'new '.repeat(60000), changed = 'v2 '.repeat(70000);
  write(local, 'sub/new.md', fresh);
  write(local, 'old.md', changed, Date.now() + 2000);
  cut = true;
  const s = await page.run();
  cut = false;
  assert.ok(proxy.injected.length >= 2, 'both uploads were cut');
  assert.ok(!s || s.failed === 2, 'the cut uploads count as failed');
  const far = snapshot(path.join(root, 'n'));
  assert.ok(!('sub/new.md' in far), 'a cut new file is shown under its name');
  assert.equal(far['old.md'], 'v1 '.repeat(50000), 'the remote file keeps its last whole version');

  for (let i = 0; i < 2; i++) assert.ok(await page.run(), 'a clean run succeeds: ' + page.ev('syncState.error'));
  const mine = snapshot(local);
  assert.deepEqual(Object.keys(mine).sort(), ['old.md', 'sub/new.md'], 'no conflict copies');
  assert.deepEqual(snapshot(path.join(root, 'n')), mine);
  assert.equal(mine['sub/new.md'], fresh);
  assert.equal(mine['old.md'], changed);
});

test('a server that refuses the move or the hidden name still gets every upload, and no part file stays', async (t) => {
  const cases = [
    ['MOVE answered 405', (req) => (req.method === 'MOVE' ? 405 : null)],
    ['MOVE answered 501', (req) => (req.method === 'MOVE' ? 501 : null)],
    ['hidden names refused', (req) => (req.method === 'PUT' && req.url.includes('.mirelo-part') ? 403 : null)],
  ];
  for (const [what, fault] of cases) {
    const root = tempDir('nomove');
    const srv = await startRclone(root);
    const proxy = await faultProxy(srv.port, (i, req) => fault(req));
    try {
      const local = tempDir('nomove-local');
      const page = syncPage({ folder: local, sync: { provider: 'webdav', url: proxy.url, username: 'u', password: 'p', remoteDir: 'n' } });
      write(local, 'a.md', 'a1');
      write(local, 'd/b.md', 'b1');
      assert.equal((await page.run()).up, 2, what);
      write(local, 'a.md', 'a2', Date.now() + 2000);
      assert.equal((await page.run()).up, 1, what);
      assert.deepEqual(snapshot(path.join(root, 'n'), { hidden: true }), { 'a.md': 'a2', 'd/b.md': 'b1' }, what);
    } finally {
      await proxy.stop();
      await srv.stop();
    }
  }
});
