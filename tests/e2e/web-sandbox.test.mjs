// The page's web process under WebKit's sandbox (bubblewrap): a mount namespace of its own in
// which the user's files are not there, and where bubblewrap cannot make its namespaces, a
// program that still starts, its page unsandboxed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { BIN, appEnv, webProcessPids, windowOf, isMapped } from './lib/app.mjs';
import { start, type, tempHome, waitFor, xdotool, configDir, draftFiles } from './flows-helpers.mjs';

// The trial WebKit itself makes of bubblewrap where it doubts it works.
function bubblewrapWorks() {
  const r = spawnSync('/usr/bin/bwrap', ['--ro-bind', '/', '/', '--proc', '/proc', '--dev', '/dev', '--unshare-all',
    '--die-with-parent', '--', 'true'], { encoding: 'utf8' });
  return r.status === 0 ? '' : (r.stderr || String(r.error || r.status)).trim();
}

const mountNs = (pid) => fs.readlinkSync(`/proc/${pid}/ns/mnt`);

test('the web process runs in a mount namespace of its own, where the documents are not to be seen', async (t) => {
  const why = bubblewrapWorks();
  if (why) return t.skip('bubblewrap cannot make its namespaces here: ' + why);
  const home = tempHome();
  const doc = path.join(home, 'a.md');
  fs.writeFileSync(doc, '# 标题\n\n第一段\n');
  const app = await start({ home, args: [doc] });
  t.after(() => app.close());
  assert.match(await app.exec('return vditor.getValue()'), /第一段/);
  const [web] = await waitFor(() => webProcessPids(app.pid()).length && webProcessPids(app.pid()), { what: 'the web process' });
  assert.notEqual(mountNs(web), mountNs(app.pid()));
  // The core reads the document; the page's process has no such path.
  assert.ok(fs.existsSync(doc));
  assert.equal(fs.existsSync(`/proc/${web}/root${doc}`), false);
  assert.equal(fs.existsSync(`/proc/${web}/root${configDir(home)}`), false);
});

test('where bubblewrap cannot make its namespaces, the program starts and its page takes keys', async (t) => {
  // A bubblewrap that fails as it does in a container without the right, in a mount namespace
  // of this program's own.
  if (process.getuid() !== 0 || spawnSync('unshare', ['-m', 'true']).status !== 0) return t.skip('needs root to bind a failing bubblewrap');
  const fake = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'mirelo-bwrap-')), 'bwrap');
  fs.writeFileSync(fake, '#!/bin/sh\necho "bwrap: Creating new namespace failed: Operation not permitted" >&2\nexit 1\n', { mode: 0o755 });
  const home = tempHome();
  const doc = path.join(home, 'a.md');
  fs.writeFileSync(doc, '# 标题\n\n第一段\n');
  const child = spawn('unshare', ['-m', 'sh', '-c', 'mount --bind "$0" /usr/bin/bwrap && exec "$@"', fake, BIN, doc],
    { env: appEnv(home), cwd: home, stdio: ['ignore', 'pipe', 'pipe'] });
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  t.after(() => { try { child.kill('SIGKILL'); } catch {} });
  const win = await waitFor(() => { const w = windowOf(child.pid); return w && isMapped(w) && w; }, { what: 'the window', timeout: 20000 });
  xdotool('windowactivate', '--sync', win);
  // Keys until a draft holds them: the page is up and answering.
  await waitFor(async () => {
    await type('typedhere');
    return waitFor(() => draftFiles(home).some((n) => fs.readFileSync(path.join(configDir(home), 'drafts', n), 'utf8').includes('typedhere')),
      { what: 'the draft', timeout: 4000 }).catch(() => false);
  }, { what: 'a draft with the keys', timeout: 40000, interval: 10 });
  const [web] = webProcessPids(child.pid);
  assert.ok(web, 'the web process');
  assert.equal(mountNs(web), mountNs(child.pid));
  assert.match(err, /runs without a sandbox/);
  assert.equal(child.exitCode, null);
});
