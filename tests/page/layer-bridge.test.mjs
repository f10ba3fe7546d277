// The layer's injected page interface, run in a bare context with a recording fetch.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

const src = fs.readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), '../../src/platform/page_bridge.js'), 'utf8')
  .replace('@KEY@', 'k3y');

function load(answer = () => ({ status: 200, type: 'application/json', body: 'null' })) {
  const calls = [];
  const errors = [];
  const window = {};
  const ctx = {
    window,
    console: { error: (...a) => errors.push(a.join(' ')) },
    fetch: async (url, init) => {
      calls.push({ url, init });
      const a = answer(url, init);
      return {
        ok: a.status < 300,
        headers: { get: (h) => (h.toLowerCase() === 'content-type' ? a.type : null) },
        text: async () => a.body,
        arrayBuffer: async () => new TextEncoder().encode(a.body).buffer,
      };
    },
    ArrayBuffer, Uint8Array, TextEncoder, JSON, Object, Map, Promise, String, encodeURIComponent,
  };
  vm.createContext(ctx);
  vm.runInContext(src, ctx);
  return { api: window.__MIRELO__, deliver: window.__MIRELO_DELIVER__, calls, errors };
}

test('events sent before anyone listens wait for the first listener', () => {
  const { api, deliver, errors } = load();
  deliver('open-file', '[{"path":"/a.md"}]');
  deliver('open-file', '[{"path":"/b.md"}]');
  const first = [], second = [];
  api.listen('open-file', (p) => first.push(p[0].path));
  api.listen('open-file', (p) => second.push(p[0].path));
  assert.deepEqual(first, ['/a.md', '/b.md']);
  assert.deepEqual(second, []);
  deliver('open-file', '[{"path":"/c.md"}]');
  assert.deepEqual(first, ['/a.md', '/b.md', '/c.md']);
  assert.deepEqual(second, ['/c.md']);
  assert.deepEqual(errors, []);
});

test('a listener that throws does not stop the others', () => {
  const { api, deliver, errors } = load();
  const got = [];
  api.listen('menu', () => { throw new Error('boom'); });
  api.listen('menu', (p) => got.push(p));
  deliver('menu', '["refresh-folder"]');
  assert.deepEqual(got, [['refresh-folder']]);
  assert.equal(errors.length, 1);
});

test('calls carry the launch key; raw bodies keep their headers; errors reject with the text', async () => {
  const { api, calls } = load((url) => (url.endsWith('/bad')
    ? { status: 400, type: 'text/plain', body: '请求格式不对' }
    : url.endsWith('/bytes') ? { status: 200, type: 'application/octet-stream', body: 'xyz' }
      : { status: 200, type: 'application/json', body: '{"ok":1}' }));
  calls.length = 0;
  assert.deepEqual(await api.invoke('get_settings'), { ok: 1 });
  assert.equal(calls[0].url, 'mirelo://localhost/__ipc/get_settings');
  assert.equal(calls[0].init.headers['x-mirelo-key'], 'k3y');
  assert.equal(calls[0].init.body, '{}');
  const bytes = new Uint8Array([1, 2, 3]);
  const buf = await api.invoke('bytes', bytes, { headers: { 'X-Path': '%2Ftmp%2Fa' } });
  assert.equal(new TextDecoder().decode(buf), 'xyz');
  assert.equal(calls[1].init.headers['x-path'], '%2Ftmp%2Fa');
  assert.equal(calls[1].init.headers['content-type'], 'application/octet-stream');
  assert.equal(calls[1].init.body, bytes);
  await assert.rejects(api.invoke('bad', {}), (e) => e === '请求格式不对');
  assert.equal(api.convertFileSrc('/home/u/My Notes/a.png'), 'asset://localhost/%2Fhome%2Fu%2FMy%20Notes%2Fa.png');
});
