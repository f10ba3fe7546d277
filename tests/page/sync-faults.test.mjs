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
