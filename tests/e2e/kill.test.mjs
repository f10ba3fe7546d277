// The real program killed with SIGKILL at random moments (seeded) while the page writes: saves of
// small and multi-MB documents with history versions, crash drafts, the settings, key-value
// entries, renames and pasted images; then while a sync against the WebDAV stand-in runs. After
// every kill each file is one whole version, the next start keeps the user's values and clears
// what the killed run left, and a second sync run converges. Killed after steady typing, the
// next start keeps all but the last few seconds of it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { launch, tempHome, waitFor, sleep } from './lib/app.mjs';
import { start, caretToEnd } from './flows-helpers.mjs';
import { startRclone } from '../standin/sync-servers.mjs';

const config = (home) => path.join(home, 'config', 'Mirelo');

// Version `id` of a text of `size` bytes; the page builds the same texts (the source is sent).
function versionText(id, size) {
  let s = '#' + id + '\n';
  const line = 'line of version ' + id + '\n';
  while (s.length < size) s += line;
  s = s.slice(0, Math.max(size, s.indexOf('\n') + 1));
  return s.slice(0, -1) + '\n';
}

function whole(text, ...sizes) {
  const m = /^#(\d+)\n/.exec(text);
  return !!m && sizes.some((size) => text === versionText(Number(m[1]), size));
}

// A small seeded generator, so a failing run can be repeated.
function rng(seed) {
  let x = seed >>> 0;
  return () => {
    x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0;
    return x / 0x100000000;
  };
}

const isTemp = (n) => n.includes('.mirelo-') && n.endsWith('.tmp');
function tempsUnder(dir) {
  const out = [];
  const walk = (d) => {
    let entries = [];
    try { entries = fs.readdirSync(d, { withFileTypes: true }); } catch { return; }
    for (const e of entries) {
      if (e.isDirectory()) walk(path.join(d, e.name));
      else if (isTemp(e.name)) out.push(path.join(d, e.name));
    }
  };
  walk(dir);
  return out;
}

async function ready(app) {
  await waitFor(() => app.exec('return !!(window.api && window.__MIRELO__ && typeof state !== "undefined" && state.settings)'),
    { what: 'the page', timeout: 20000 });
}

function kill(app) {
  try { process.kill(app.pid(), 'SIGKILL'); } catch {}
  return app.close();
}

const SMALL = 300, BIG = 2 << 20, DRAFT = 50000, PROBE = 3000, ENTRY = 100000, IMAGE = 1 << 20;

test('killed while the page saves, drafts, stores settings, renames and saves images: nothing is cut or lost', async (t) => {
  const home = tempHome();
  const docs = path.join(home, 'docs');
  fs.mkdirSync(docs);
  fs.writeFileSync(path.join(docs, 'small.md'), versionText(0, SMALL));
  fs.writeFileSync(path.join(docs, 'big.md'), versionText(0, BIG));
  fs.writeFileSync(path.join(docs, 'r-a.md'), versionText(0, SMALL));
  fs.mkdirSync(config(home), { recursive: true });
  fs.writeFileSync(path.join(config(home), 'settings.json'),
    JSON.stringify({ theme: 'dark', fontSize: 19, restoreSession: false, sidebar: false }));

  // Each run starts at another of the writes, so every kind is cut at some point.
  const loop = `
    const [docs, run, SMALL, BIG, DRAFT, PROBE, ENTRY, IMAGE] = arguments;
    const versionText = ${versionText.toString()};
    const doc = { encoding: 'utf8', eol: 'lf', bom: false, manual: true };
    const writes = [
      (id) => window.api.save({ ...doc, filePath: docs + '/small.md', content: versionText(id, SMALL) }),
      (id) => window.api.save({ ...doc, filePath: docs + '/big.md', content: versionText(id, BIG) }),
      (id) => window.api.draftSave([{ id: 'kill1', filePath: null, content: versionText(id, DRAFT), saved: '', order: 0 }]),
      (id) => window.api.setSettings({ killProbe: versionText(id, PROBE) }),
      (id) => window.api.kvSet('kill-probe', { v: versionText(id, ENTRY) }),
      async () => {
        const atA = await window.api.statFile(docs + '/r-a.md');
        await window.api.fileOp('rename', docs + (atA ? '/r-a.md' : '/r-b.md'), atA ? 'r-b' : 'r-a');
      },
      (id) => window.api.saveImage({ docPath: docs + '/small.md', name: 'k.png', data: new TextEncoder().encode(versionText(id, IMAGE)), upload: false }),
    ];
    window.__killProgress = 0;
    (async () => {
      for (let i = 0; ; i++) {
        await writes[(run + i) % writes.length](run * 100000 + i + 1);
        window.__killProgress = i + 1;
      }
    })().catch((e) => { window.__killError = String(e && e.message || e); });`;

  const next = rng(20261216);
  const launches = 5;
  let kills = 0;
  for (let run = 1; run <= launches; run++) {
    const app = await launch({ home, args: [] });
    try {
      await ready(app);
      // What the killed run left in the configuration folder is gone once the program is up.
      assert.deepEqual(tempsUnder(config(home)).filter((p) => !p.includes('/history/')), [], 'temporary files after a start');
      const s = JSON.parse(fs.readFileSync(path.join(config(home), 'settings.json'), 'utf8'));
      assert.equal(s.theme, 'dark');
      assert.equal(s.fontSize, 19);
      if (run === launches) {
        // One more write into every folder clears the rest.
        await app.run(`const [docs, SMALL, BIG, IMAGE, versionText] = [arguments[0], arguments[1], arguments[2], arguments[3], ${versionText.toString()}];
          const doc = { encoding: 'utf8', eol: 'lf', bom: false, manual: true };
          await window.api.save({ ...doc, filePath: docs + '/small.md', content: versionText(1, SMALL) });
          await window.api.save({ ...doc, filePath: docs + '/big.md', content: versionText(1, BIG) });
          await window.api.saveImage({ docPath: docs + '/small.md', name: 'k.png', data: new TextEncoder().encode(versionText(1, IMAGE)), upload: false });`,
        docs, SMALL, BIG, IMAGE);
        assert.deepEqual([...tempsUnder(config(home)), ...tempsUnder(docs)], [], 'temporary files after the next writes');
        break;
      }
      await app.exec(loop, docs, run, SMALL, BIG, DRAFT, PROBE, ENTRY, IMAGE);
      await sleep(500 + Math.floor(next() * 3500));
      const progress = await app.exec('return window.__killProgress');
      assert.equal(await app.exec('return window.__killError || null'), null);
      await kill(app);
      kills++;
      t.diagnostic(`run ${run}: killed after ${progress} writes`);
    } finally {
      await kill(app);
    }

    for (const name of ['small.md', 'big.md']) {
      assert.ok(whole(fs.readFileSync(path.join(docs, name), 'utf8'), SMALL, BIG), name + ' is cut');
    }
    const history = path.join(config(home), 'history');
    for (const dir of fs.existsSync(history) ? fs.readdirSync(history) : []) {
      for (const n of fs.readdirSync(path.join(history, dir))) {
        const text = fs.readFileSync(path.join(history, dir, n), 'utf8');
        if (n === 'meta.json') assert.doesNotThrow(() => JSON.parse(text), 'meta.json is cut');
        else if (/^\d+\.md$/.test(n)) assert.ok(whole(text, SMALL, BIG), 'history version ' + n + ' is cut');
      }
    }
    const draft = path.join(config(home), 'drafts', 'kill1.json');
    if (fs.existsSync(draft)) assert.ok(whole(JSON.parse(fs.readFileSync(draft, 'utf8')).content, DRAFT), 'the draft is cut');
    const s = JSON.parse(fs.readFileSync(path.join(config(home), 'settings.json'), 'utf8'));
    if (s.killProbe !== undefined) assert.ok(whole(s.killProbe, PROBE));
    const entry = path.join(config(home), 'state', 'kill-probe.json');
    if (fs.existsSync(entry)) assert.ok(whole(JSON.parse(fs.readFileSync(entry, 'utf8')).v, ENTRY), 'the store entry is cut');
    const a = fs.existsSync(path.join(docs, 'r-a.md')), b = fs.existsSync(path.join(docs, 'r-b.md'));
    assert.notEqual(a, b, 'the renamed document is under ' + (a ? 'both names' : 'neither name'));
    assert.ok(whole(fs.readFileSync(path.join(docs, a ? 'r-a.md' : 'r-b.md'), 'utf8'), SMALL));
    for (const n of fs.existsSync(path.join(docs, 'assets')) ? fs.readdirSync(path.join(docs, 'assets')) : []) {
      if (n.startsWith('.')) continue;
      assert.ok(whole(fs.readFileSync(path.join(docs, 'assets', n), 'utf8'), IMAGE), 'image ' + n + ' is cut');
    }
  }
  t.diagnostic(`page writes: ${kills} kills`);
});

// Every file of the folder and the remote as {relative path: bytes}, the remote trash left out.
function tree(dir) {
  const out = {};
  const walk = (d, rel) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      if (e.name.startsWith('.')) continue;
      const r = rel ? rel + '/' + e.name : e.name;
      if (e.isDirectory()) walk(path.join(d, e.name), r);
      else out[r] = fs.readFileSync(path.join(d, e.name), 'utf8');
    }
  };
  walk(dir, '');
  return out;
}

test('a sync killed at random moments converges on the next run, with nothing lost and no extra conflict copies', async (t) => {
  const home = tempHome();
  const docs = path.join(home, 'notes');
  const remoteRoot = path.join(home, 'dav');
  const remote = path.join(remoteRoot, 'n');
  fs.mkdirSync(path.join(docs, 'sub'), { recursive: true });
  fs.mkdirSync(path.join(remote, 'sub'), { recursive: true });
  const srv = await startRclone(remoteRoot);
  t.after(() => srv.stop());
  const sync = { provider: 'webdav', url: srv.url, username: 'u', password: 'p', remoteDir: 'n', auto: false };
  fs.mkdirSync(config(home), { recursive: true });
  fs.writeFileSync(path.join(config(home), 'settings.json'),
    JSON.stringify({ lastFolder: docs, sidebar: true, restoreSession: false, sync, theme: 'dark' }));

  // The other machine writes through the server, whose listing would not see files put on its disk.
  const auth = { Authorization: 'Basic ' + Buffer.from('u:p').toString('base64') };
  const put = async (rel, body) => {
    const r = await fetch(srv.url + 'n/' + rel.split('/').map(encodeURIComponent).join('/'), { method: 'PUT', headers: auth, body });
    assert.ok(r.status < 300, 'PUT ' + rel + ': ' + r.status);
  };
  const next = rng(7);
  const FILES = 6;
  const size = (i) => (i % 5 === 0 ? 600000 : 2000 + i * 37);
  let id = 0;
  const runs = 3;
  let kills = 0, conflicts = 0;
  for (let round = 1; round <= runs; round++) {
    // Each side gets files of its own and changes some the other side has; one file changes on both.
    for (let i = 0; i < FILES; i++) {
      const rel = (i % 3 === 0 ? 'sub/' : '') + `l${round}-${i}.md`;
      fs.writeFileSync(path.join(docs, rel), versionText(++id, size(i)));
    }
    for (let i = 0; i < FILES; i++) {
      const rel = (i % 3 === 0 ? 'sub/' : '') + `r${round}-${i}.md`;
      await put(rel, versionText(++id, size(i)));
    }
    if (round > 1) {
      fs.writeFileSync(path.join(docs, `l${round - 1}-1.md`), versionText(++id, size(1)));
      await put(`r${round - 1}-2.md`, versionText(++id, size(2)));
      fs.writeFileSync(path.join(docs, 'both.md'), versionText(++id, 900));
      await put('both.md', versionText(++id, 900));
      conflicts++;
    } else {
      fs.writeFileSync(path.join(docs, 'both.md'), versionText(++id, 900));
    }
    const remoteBoth = round > 1 ? fs.readFileSync(path.join(remote, 'both.md'), 'utf8') : null;

    // A run killed part-way.
    let app = await launch({ home });
    try {
      await ready(app);
      await waitFor(() => app.exec('return state.folder === arguments[0]', docs), { what: 'the folder' });
      await app.exec('window.__syncDone = false; runSync({ silent: true }).then(() => { window.__syncDone = true; });');
      // Killed during the jobs: at a random one of them, or a moment after it began.
      const target = 1 + Math.floor(next() * (2 * FILES + 2));
      await waitFor(async () => {
        const m = /^同步中 (\d+) \//.exec(await app.exec('return syncState.progress'));
        return (m && Number(m[1]) >= target) || await app.exec('return window.__syncDone');
      }, { what: 'the run to reach job ' + target, timeout: 30000, interval: 15 });
      await sleep(Math.floor(next() * 150));
      const done = await app.exec('return window.__syncDone');
      const progress = await app.exec('return syncState.progress');
      await kill(app);
      kills++;
      t.diagnostic(`round ${round}: killed ${done ? 'after the run' : 'at "' + progress + '"'}`);
    } finally {
      await kill(app);
    }
    // Nothing local is cut: every file is one whole version.
    for (const [rel, text] of Object.entries(tree(docs))) assert.ok(/^#\d+\n/.test(text) && whole(text, ...new Set([...Array(FILES).keys()].map(size).concat(900))), rel + ' is cut');

    // The next run finishes the work.
    app = await launch({ home });
    try {
      await ready(app);
      await waitFor(() => app.exec('return state.folder === arguments[0]', docs), { what: 'the folder' });
      const stats = await app.run('return await runSync({ silent: true });');
      assert.ok(stats, 'the second run failed: ' + await app.exec('return syncState.error'));
    } finally {
      await kill(app);
    }
    const local = tree(docs), far = tree(remote);
    assert.deepEqual(Object.keys(local).sort(), Object.keys(far).sort(), 'both sides hold the same files');
    for (const rel of Object.keys(local)) assert.equal(local[rel], far[rel], rel + ' differs');
    for (let i = 0; i < FILES; i++) {
      for (const side of ['l', 'r']) {
        const rel = (i % 3 === 0 ? 'sub/' : '') + `${side}${round}-${i}.md`;
        assert.ok(rel in local, rel + ' was lost');
      }
    }
    // A file changed on both sides keeps the local text and one copy of the remote one.
    const copies = Object.keys(local).filter((r) => r.startsWith('both (云端冲突 '));
    if (remoteBoth) assert.ok(copies.some((r) => local[r] === remoteBoth), 'the remote text of both.md was lost');
    for (const r of copies) assert.ok(whole(local[r], 900), r + ' is cut');
    assert.ok(copies.length <= conflicts * 2, 'conflict copies: ' + copies.join(', '));
    assert.deepEqual(tempsUnder(docs), [], 'temporary files in the folder');
  }
  t.diagnostic(`sync: ${kills} kills`);
});

test('twenty seconds of steady typing, then the program killed: the next start brings back all but the last few seconds', async (t) => {
  const home = tempHome();
  const doc = path.join(home, 'steady.md');
  fs.writeFileSync(doc, '# 稳定输入\n\n正文\n');
  const app = await start({ home, args: [doc] });
  t.after(() => app.close());
  await caretToEnd(app);
  // Numbered words, keys 60 ms apart with no pause. What the page holds is read while the keys
  // go in: a busy page takes them later than they are pressed, and only what it has can be kept.
  const words = Array.from({ length: 110 }, (_, i) => 'w' + String(i).padStart(3, '0'));
  const typing = spawn('xdotool', ['type', '--delay', '60', words.join(' ')]);
  const typed = new Promise((r) => typing.on('exit', r));
  const seen = [];
  let done = false;
  typed.then(() => { done = true; });
  const t0 = Date.now();
  while (!done) {
    const text = await app.exec('return vditor.getValue();').catch(() => null);
    if (typeof text === 'string') seen.push({ at: Date.now(), n: (text.match(/w\d{3}/g) || []).length });
    await sleep(250);
  }
  const killedAt = Date.now();
  await kill(app);
  const again = await start({ home });
  t.after(() => again.close());
  const text = await again.exec('const t = tabs.find((x) => x.filePath === arguments[0]); return t ? t.content : null;', doc);
  assert.ok(text, 'the document came back');
  const kept = [...text.matchAll(/w(\d{3})/g)].map((m) => Number(m[1]));
  assert.deepEqual(kept, [...Array(kept.length).keys()], 'the words kept are the first ones, in order');
  // Everything the page held seven seconds before the kill is back (drafts come at least every five).
  const then = seen.filter((s) => s.at <= killedAt - 7000).pop();
  const atKill = seen[seen.length - 1];
  t.diagnostic(`typed for ${killedAt - t0} ms; the page held ${atKill ? atKill.n : 0} words at the end, ${then ? then.n : 0} seven seconds before; ${kept.length} came back`);
  assert.ok(then && then.n > 10, 'the page took the keys: ' + JSON.stringify(seen.slice(-3)));
  assert.ok(kept.length >= then.n, `${kept.length} words came back, the page held ${then.n} seven seconds before the kill`);
});
