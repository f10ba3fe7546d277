// Secrets of the tests' programs live in the test session's own key stores: the session's key
// ring or its private Secret Service. The user's persistent kernel key ring is never read or
// written, and a kept secret survives a restart within the session.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { BIN, appEnv, launch, tempHome, waitFor, windowOf } from './lib/app.mjs';

const keyctl = (...args) => execFileSync('keyctl', args, { encoding: 'utf8' }).trim();
const hasKeyctl = spawnSync('keyctl', ['--version']).status === 0;

/** The keys of a key ring as "id description" lines; descriptions end in "@Mirelo" for ours. */
function ringEntries(ring) {
  const ids = keyctl('rlist', String(ring)).split(/\s+/).filter(Boolean);
  return ids.map((id) => {
    try { return `${id} ${keyctl('rdescribe', id)}`; } catch { return `${id} (gone)`; }
  }).sort();
}

// The per-user persistent key ring is the same from every session; listing it from the test
// shows what the program did to it.
const persistentRing = () => Number(keyctl('get_persistent', '@p'));

function sessionRingIsOwn() {
  try { return /;_ses$/.test(keyctl('rdescribe', '@s')); } catch { return false; }
}

function findInSession(user) {
  const r = spawnSync('keyctl', ['search', '@s', 'user', `${user}@Mirelo`], { encoding: 'utf8' });
  return r.status === 0 ? r.stdout.trim() : null;
}

/** A model-list service on 127.0.0.1 that records the bearer of each request. */
async function modelService(t) {
  const seen = [];
  const srv = http.createServer((req, res) => {
    seen.push(req.headers.authorization || '');
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify({ data: [{ id: 'm1' }] }));
  });
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  t.after(() => srv.close());
  return { base: `http://127.0.0.1:${srv.address().port}/v1`, seen };
}

async function startApp(t, home, env) {
  const app = await launch({ home, env });
  t.after(() => app.close());
  await waitFor(() => app.mapped(), { timeout: 15000, what: 'the window' });
  return app;
}

async function stop(app) {
  app.invoke('exit_app').catch(() => {});
  assert.equal(await app.waitExit(), 0);
  await app.close();
}

// No desktop store answers on a bus that is not there; the kernel key ring is then the store.
const NO_DESKTOP_STORE = { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/mirelo-bus', XDG_RUNTIME_DIR: '/nonexistent' };

const stores = [
  { name: 'the session key ring (no desktop store)', env: NO_DESKTOP_STORE, inKernel: true },
  { name: "the session's own Secret Service", env: {}, inKernel: false },
];

for (const store of stores) {
  test(`an AI key kept in ${store.name} survives a restart; the persistent key ring is untouched`, async (t) => {
    if (!hasKeyctl) { t.skip('keyctl is not installed'); return; }
    if (!sessionRingIsOwn()) { t.skip('not inside scripts/test, which gives the session a key ring of its own'); return; }
    const before = ringEntries(persistentRing());
    const svc = await modelService(t);
    const home = tempHome();
    const KEY = `sk-keystore-${process.pid}-${store.inKernel ? 'k' : 'd'}`;

    let app = await startApp(t, home, store.env);
    const view = await app.invoke('set_settings', { patch: { ai: { apiKey: KEY, baseUrl: svc.base } } });
    assert.equal(view.secretsPersisted.aiKey, true, 'the store accepted the key');
    const entry = findInSession('ai-api-key');
    if (store.inKernel) {
      assert.ok(entry, 'the key is in the session key ring');
      assert.equal(keyctl('pipe', entry), KEY);
    } else {
      assert.equal(entry, null, 'the desktop store took the key');
    }
    await stop(app);
    assert.ok(!fs.readFileSync(path.join(home, 'config', 'Mirelo', 'settings.json'), 'utf8').includes(KEY));

    // The next start reads the key again: the core signs the model list request with it.
    app = await startApp(t, home, store.env);
    const reply = await app.invoke('ai_models', { baseUrl: svc.base, apiKey: null });
    assert.deepEqual(reply, { models: ['m1'] });
    assert.deepEqual(svc.seen, [`Bearer ${KEY}`]);

    // Clearing the key removes the entry, so nothing of this test stays behind.
    await app.invoke('set_settings', { patch: { ai: { apiKey: '' } } });
    assert.equal(findInSession('ai-api-key'), null);
    await stop(app);

    const after = ringEntries(persistentRing());
    assert.deepEqual(after, before, 'the persistent key ring is as it was');
    assert.ok(!after.some((e) => /@Mirelo$/.test(e) && !before.includes(e)), 'no Mirelo entry added');
  });
}

// What start-up asks the kernel, traced: every key ring lookup is in the session's own key ring.
test('start-up looks up secrets only in the session key ring, never in the persistent one', async (t) => {
  if (!hasKeyctl || spawnSync('strace', ['-V']).status !== 0) { t.skip('keyctl or strace is not installed'); return; }
  if (!sessionRingIsOwn()) { t.skip('not inside scripts/test, which gives the session a key ring of its own'); return; }
  const home = tempHome();
  const log = path.join(home, 'keyctl.trace');
  const proc = spawn('strace', ['-f', '-e', 'trace=keyctl,add_key,request_key', '-o', log, BIN],
    { env: appEnv(home, NO_DESKTOP_STORE), cwd: home, stdio: 'ignore' });
  t.after(() => { try { proc.kill('SIGKILL'); } catch {} });
  const exited = new Promise((r) => proc.once('exit', r));
  // strace is the traced program's parent; the window belongs to the program.
  const pid = await waitFor(() => {
    const kids = spawnSync('pgrep', ['-P', String(proc.pid)], { encoding: 'utf8' }).stdout.trim().split('\n').filter(Boolean);
    return kids.map(Number).find((k) => windowOf(k));
  }, { timeout: 20000, what: 'the traced program\'s window' });
  process.kill(pid, 'SIGKILL');
  await exited;

  // Start-up reads the secrets on a thread of its own: lines of other threads carry their id.
  const calls = fs.readFileSync(log, 'utf8').split('\n').map((l) => l.replace(/^\d+\s+/, ''))
    .filter((l) => /^(keyctl|add_key|request_key)\(/.test(l));
  const ses = Number(keyctl('show', '@s').split('\n')[1].trim().split(/\s+/)[0]);
  assert.ok(calls.some((l) => l.includes('"ai-api-key@Mirelo"')), 'start-up looked for the AI key:\n' + calls.join('\n'));
  assert.equal(calls.filter((l) => /KEYCTL_GET_PERSISTENT/.test(l)).length, 0, 'the persistent key ring was asked for');
  for (const l of calls.filter((c) => /KEYCTL_SEARCH/.test(c))) {
    assert.match(l, new RegExp(`^keyctl\\(KEYCTL_SEARCH, ${ses},`), 'a lookup outside the session key ring');
  }
});
