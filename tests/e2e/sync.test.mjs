// Folder sync in the real program against rclone's WebDAV server on 127.0.0.1: the button runs
// a sync through the core's HTTP command and file commands, the other side's changes come down,
// and the core refuses writes through links inside the folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, waitFor, tempHome } from './flows-helpers.mjs';
import { startRclone } from '../standin/sync-servers.mjs';

test('the sync button syncs the open folder both ways; links inside the folder are never written through', async (t) => {
  const home = tempHome();
  const docs = path.join(home, 'notes');
  const outside = path.join(home, 'outside');
  fs.mkdirSync(path.join(docs, 'sub'), { recursive: true });
  fs.mkdirSync(outside);
  fs.writeFileSync(path.join(docs, 'a.md'), '# a\n');
  fs.writeFileSync(path.join(docs, 'sub', '中 #1.md'), '# 中\n');
  fs.writeFileSync(path.join(outside, 'target.md'), 'keep');
  fs.symlinkSync(path.join(outside, 'target.md'), path.join(docs, 'link.md'));
  fs.symlinkSync(outside, path.join(docs, 'linkdir'));
  const remoteRoot = fs.mkdtempSync(path.join(home, 'dav-'));
  const srv = await startRclone(remoteRoot);
  t.after(() => srv.stop());
  const sync = { provider: 'webdav', url: srv.url, username: 'u', password: 'p', remoteDir: 'n', auto: false };
  const app = await start({ home, settings: { lastFolder: docs, sidebar: true, sync } });
  t.after(() => app.close());
  await waitFor(() => app.exec('return state.folder === arguments[0] && !!(state.settings && state.settings.sync)', docs), { what: 'the folder' });

  await app.exec('document.getElementById("btn-sync").click()');
  await waitFor(() => app.exec('return syncState.last > 0 && !syncState.running'), { what: 'the first sync', timeout: 20000 });
  assert.equal(await app.exec('return syncState.error'), '');
  assert.equal(fs.readFileSync(path.join(remoteRoot, 'n', 'a.md'), 'utf8'), '# a\n');
  assert.equal(fs.readFileSync(path.join(remoteRoot, 'n', 'sub', '中 #1.md'), 'utf8'), '# 中\n');
  assert.ok(!fs.existsSync(path.join(remoteRoot, 'n', 'link.md')));

  // The other machine changes a file and adds one where this one has a link.
  const auth = { Authorization: 'Basic ' + Buffer.from('u:p').toString('base64') };
  for (const [rel, body] of [['a.md', '# a from there\n'], ['link.md', 'evil'], ['b.md', '# b\n']]) {
    const r = await fetch(srv.url + 'n/' + encodeURIComponent(rel), { method: 'PUT', headers: auth, body });
    assert.ok(r.status < 300);
  }
  const before = await app.exec('return syncState.last');
  await app.exec('commands["sync-now"]()');
  await waitFor(() => app.exec('return syncState.last > arguments[0] && !syncState.running', before), { what: 'the second sync', timeout: 20000 });
  assert.equal(fs.readFileSync(path.join(docs, 'a.md'), 'utf8'), '# a from there\n');
  assert.equal(fs.readFileSync(path.join(docs, 'b.md'), 'utf8'), '# b\n');
  assert.equal(fs.readFileSync(path.join(outside, 'target.md'), 'utf8'), 'keep');
  assert.match(await app.exec('return document.getElementById("btn-sync").title'), /^刚刚同步\n/);

  // The core's own answers: the listing names the links, a sync write through one is refused.
  const listing = await app.run('return await window.api.listFiles(arguments[0], true);', docs);
  assert.deepEqual([...listing.blocked].sort(), ['link.md', 'linkdir']);
  assert.deepEqual(listing.files.map((f) => f.path).sort(), ['a.md', 'b.md', 'sub/中 #1.md']);
  const refused = await app.run(`
    try { await window.api.writeBinary(arguments[0] + '/linkdir/new.md', new TextEncoder().encode('x'), arguments[0]); return 'written'; }
    catch (e) { return String(e); }`, docs);
  assert.match(refused, /不能通过符号链接写入/);
  assert.ok(!fs.existsSync(path.join(outside, 'new.md')));
});
