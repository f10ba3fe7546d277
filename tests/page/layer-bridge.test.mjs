// The layer's injected page interface, run in a bare context with a recording fetch.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

const src = fs.readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), '../../src/platform/page_bridge.js'), 'utf8')
  .replace('@KEY@', 'k3y');

function load(answer = () => ({ status: 200, type: 'application/json', body: 'null' }), WebSocket = undefined) {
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
    ArrayBuffer, Uint8Array, TextEncoder, JSON, Object, Map, Promise, String, Number, Math, encodeURIComponent,
    WebSocket,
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

// A socket that plays a script: `open` (or not), then the given pieces, then a close code.
function scriptedSocket(script, sockets) {
  return class {
    constructor(url) {
      this.url = url;
      this.sent = [];
      sockets.push(this);
      setTimeout(() => {
        const { open = true, pieces = [], code = 1000 } = script(url);
        if (open && this.onopen) this.onopen();
        for (const p of pieces) if (this.onmessage) this.onmessage({ data: p });
        if (!this.closed && this.onclose) this.onclose({ code, reason: '' });
      }, 0);
    }
    send(d) { this.sent.push(new Uint8Array(d)); }
    close() { this.closed = true; }
  };
}

test('a large answer is joined from the loopback channel, or taken through the scheme when the socket never opens', async () => {
  const size = 5;
  const ticket = (t) => ({ status: 200, type: 'application/x-mirelo-bulk', body: JSON.stringify({ size, token: t, url: 'ws://127.0.0.1:9/bulk/' + t }) });
  const sockets = [];
  const plays = { good: { pieces: [new Uint8Array([1, 2]).buffer, new Uint8Array([3, 4, 5]).buffer] },
    blocked: { open: false, code: 1006 }, short: { pieces: [new Uint8Array([1, 2]).buffer], code: 1006 },
    long: { pieces: [new Uint8Array([1, 2, 3, 4, 5, 6]).buffer] } };
  const { api, calls } = load((url) => {
    if (url.includes('/__bulk/')) return { status: 200, type: 'application/octet-stream', body: 'abcde' };
    const name = url.split('/').pop();
    return plays[name] ? ticket(name) : { status: 200, type: 'application/json', body: 'null' };
  }, scriptedSocket((url) => plays[url.split('/').pop()], sockets));
  assert.deepEqual([...new Uint8Array(await api.invoke('good'))], [1, 2, 3, 4, 5]);
  assert.equal(new TextDecoder().decode(await api.invoke('blocked')), 'abcde');
  const fallback = calls.find((c) => c.url.includes('/__bulk/'));
  assert.equal(fallback.url, 'mirelo://localhost/__bulk/blocked');
  assert.equal(fallback.init.headers['x-mirelo-key'], 'k3y');
  await assert.rejects(api.invoke('short'), (e) => /2 \/ 5/.test(e));
  await assert.rejects(api.invoke('long'), (e) => typeof e === 'string' && e.length > 0);
  assert.equal(calls.filter((c) => c.url.includes('/__bulk/')).length, 1, 'only a socket that never opened falls back');
});

test('a large body goes ahead over the loopback channel and the call names its ticket; without the channel it goes with the call', async () => {
  const sockets = [];
  let channel = true;
  const { api, calls } = load((url) => {
    if (url.includes('/__bulk-in/')) return channel ? { status: 200, type: 'application/json', body: JSON.stringify({ token: 't1', url: 'ws://127.0.0.1:9/bulk-in/t1' }) } : { status: 404, type: 'text/plain', body: 'no channel' };
    return { status: 200, type: 'application/json', body: 'null' };
  }, scriptedSocket(() => ({ pieces: ['ok'] }), sockets));
  const big = new Uint8Array(2.5 * 1024 * 1024).map((_, i) => i & 255);
  await api.invoke('write_binary', big, { headers: { 'x-path': 'p', 'X-Mirelo-Body': 'forged' } });
  const ask = calls.find((c) => c.url.includes('/__bulk-in/'));
  assert.equal(ask.url, 'mirelo://localhost/__bulk-in/' + big.byteLength);
  assert.equal(ask.init.headers['x-mirelo-key'], 'k3y');
  const sent = sockets[0].sent;
  assert.deepEqual(sent.map((p) => p.length), [1 << 20, 1 << 20, big.length - (2 << 20)]);
  assert.deepEqual(Buffer.concat(sent), Buffer.from(big));
  const call = calls.at(-1);
  assert.equal(call.url, 'mirelo://localhost/__ipc/write_binary');
  assert.equal(call.init.headers['x-mirelo-body'], 't1');
  assert.equal(call.init.headers['x-path'], 'p');
  assert.equal(call.init.body.byteLength, 0);

  channel = false;
  calls.length = 0;
  await api.invoke('write_binary', big, { headers: { 'x-mirelo-body': 'forged' } });
  assert.equal(calls.at(-1).init.body, big);
  assert.equal(calls.at(-1).init.headers['x-mirelo-body'], undefined, 'a caller cannot name a ticket');
  assert.equal(calls.at(-1).init.headers['x-mirelo-length'], String(big.byteLength));
});
