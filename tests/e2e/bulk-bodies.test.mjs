// Large bodies between the page and the core: 50 MB of every byte value to the page and back
// byte for byte, and the loopback channel that carries large answers serves only the page's
// origin, only a ticket it handed out, and each ticket once, and outlasts a flood of connections.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { launch, waitFor, sleep } from './lib/app.mjs';
import { start, caretToEnd, type, saveByKeys, tempHome } from './flows-helpers.mjs';
import { FNV, fnv, xorshiftBytes } from './lib/bytes.mjs';

// Every byte value, in an order that never repeats within a piece.
const pattern = (n) => xorshiftBytes(n, 88172645, true);

test('50 MB of every byte value go to the page and back byte for byte', async (t) => {
  const app = await launch();
  t.after(() => app.close());
  await waitFor(() => app.mapped(), { what: 'the window' });
  await app.req('POST', '/timeouts', { script: 300000 });
  const size = 50 * 1024 * 1024 + 13;
  const bytes = pattern(size);
  assert.equal(new Set(bytes.subarray(0, 4096)).size, 256);
  const src = path.join(app.home, 'in', 'every byte.bin');
  const dst = path.join(app.home, 'out', 'copy #1.bin');
  fs.mkdirSync(path.dirname(src), { recursive: true });
  fs.writeFileSync(src, bytes);

  const got = await app.run(`
    const hash = ${FNV};
    const u8 = new Uint8Array(await window.api.readBinary(args[0]));
    const seen = [u8.length, hash(u8)];
    const st = await window.api.writeBinary(args[1], u8);
    return { seen, size: st.size };`, src, dst);
  assert.deepEqual(got.seen, [size, fnv(bytes)], 'what the page read');
  assert.equal(got.size, size);
  assert.ok(fs.readFileSync(dst).equals(bytes), 'what the core wrote back');
});

// A WebSocket handshake by hand, so the test chooses the origin; resolves with the status and,
// on 101, every byte the server sent until `want` bytes arrived.
function handshake(url, origin, want = 0, send = null) {
  return new Promise((resolve, reject) => {
    const headers = {
      Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13',
      'Sec-WebSocket-Key': crypto.randomBytes(16).toString('base64'),
    };
    if (origin) headers.Origin = origin;
    const req = http.request(url.replace(/^ws:/, 'http:'), { headers });
    req.on('response', (res) => { res.resume(); resolve({ status: res.statusCode, cache: res.headers['cache-control'] }); });
    // Frames that came in the same read as the 101 answer arrive as `head`, not as data.
    req.on('upgrade', (res, socket, head) => {
      let buf = Buffer.alloc(0);
      const parts = [];
      let got = 0;
      if (send) {
        for (const piece of send) socket.write(frame(piece));
        socket.on('close', () => resolve({ status: 101, closed: true, body: Buffer.concat(parts) }));
      }
      const take = (d) => {
        buf = Buffer.concat([buf, d]);
        for (;;) {
          if (buf.length < 2) return;
          let len = buf[1] & 127, at = 2;
          if (len === 126) { if (buf.length < 4) return; len = buf.readUInt16BE(2); at = 4; }
          else if (len === 127) { if (buf.length < 10) return; len = Number(buf.readBigUInt64BE(2)); at = 10; }
          if (buf.length < at + len) return;
          if ((buf[0] & 15) === 2) { parts.push(buf.subarray(at, at + len)); got += len; }
          if ((buf[0] & 15) === 8) {
            socket.destroy();
            resolve({ status: 101, closed: true, body: Buffer.concat(parts) });
            return;
          }
          if ((buf[0] & 15) === 1) {
            const text = buf.subarray(at, at + len).toString();
            socket.destroy();
            resolve({ status: 101, text });
            return;
          }
          buf = buf.subarray(at + len);
          if (got >= want) {
            socket.destroy();
            resolve({ status: 101, body: Buffer.concat(parts) });
            return;
          }
        }
      };
      if (head && head.length) take(head);
      socket.on('data', take);
      socket.on('error', reject);
    });
    req.on('error', reject);
    req.end();
  });
}

// One masked binary frame, as a client sends it.
function frame(payload) {
  const mask = crypto.randomBytes(4);
  const n = payload.length;
  const head = n < 126 ? Buffer.from([0x82, 0x80 | n])
    : n < 65536 ? Buffer.from([0x82, 0x80 | 126, n >> 8, n & 255])
      : Buffer.concat([Buffer.from([0x82, 0x80 | 127]), (() => { const b = Buffer.alloc(8); b.writeBigUInt64BE(BigInt(n)); return b; })()]);
  const body = Buffer.from(payload);
  for (let i = 0; i < n; i++) body[i] ^= mask[i & 3];
  return Buffer.concat([head, mask, body]);
}

test('the loopback channel hands a large answer only to the page, once, for its own ticket', async (t) => {
  const app = await launch();
  t.after(() => app.close());
  await waitFor(() => app.mapped(), { what: 'the window' });
  const size = 3 * 1024 * 1024 + 7;
  const bytes = pattern(size);
  const file = path.join(app.home, 'big.bin');
  fs.writeFileSync(file, bytes);

  // The page's socket is held back, so the ticket stays untaken for the test to try.
  const ticket = () => app.run(`
    const Real = window.WebSocket;
    let url = null;
    window.WebSocket = function (u) { url = u; return {}; };
    try {
      window.__MIRELO__.invoke('read_binary', { path: args[0] });
      for (let i = 0; i < 400 && !url; i++) await new Promise((r) => setTimeout(r, 25));
    } finally {
      window.WebSocket = Real;
    }
    return url;`, file);

  const url = await ticket();
  assert.match(url, /^ws:\/\/127\.0\.0\.1:\d+\/bulk\/[0-9a-f]{64}$/);
  const own = 'mirelo://localhost';
  const other = url.replace(/[0-9a-f](?=[0-9a-f]{8}$)/, (c) => (c === '0' ? '1' : '0'));
  for (const [what, u, origin] of [
    ['another origin', url, 'http://127.0.0.1'],
    ['no origin', url, null],
    ['a look-alike origin', url, 'mirelo://localhost.evil'],
    ['a token it never gave', other, own],
    ['another path', url.replace('/bulk/', '/other/'), own],
  ]) {
    const r = await handshake(u, origin);
    assert.equal(r.status, 403, what);
    assert.equal(r.cache, 'no-store', what);
  }
  // A plain request for the ticket is refused and does not spend it.
  const plain = await new Promise((resolve, reject) => {
    http.get(url.replace(/^ws:/, 'http:'), { headers: { Origin: own } }, (res) => { res.resume(); resolve(res.statusCode); }).on('error', reject);
  });
  assert.equal(plain, 403);

  const first = await handshake(url, own, size);
  assert.equal(first.status, 101);
  assert.equal(first.body.length, size);
  assert.ok(first.body.equals(bytes), 'the bytes over the channel');
  assert.equal((await handshake(url, own)).status, 403, 'a ticket already taken');

  // A page whose socket cannot connect takes the bytes through the page scheme; that spends the
  // ticket too.
  const fallback = await app.run(`
    const hash = ${FNV};
    const Real = window.WebSocket;
    let url = null;
    window.WebSocket = function (u) { url = u; const s = {}; setTimeout(() => { if (s.onerror) s.onerror(new Event('error')); if (s.onclose) s.onclose({ code: 1006, reason: '' }); }, 0); return s; };
    let u8;
    try {
      u8 = new Uint8Array(await window.__MIRELO__.invoke('read_binary', { path: args[0] }));
    } finally {
      window.WebSocket = Real;
    }
    const denied = await fetch('mirelo://localhost/__bulk/' + url.split('/').pop(), { method: 'POST', body: '' }).then((r) => r.status);
    return { url, seen: [u8.length, hash(u8)], denied };`, file);
  assert.deepEqual(fallback.seen, [size, fnv(bytes)]);
  assert.equal(fallback.denied, 403, 'the scheme side asks for the launch key');
  assert.equal((await handshake(fallback.url, own)).status, 403, 'a ticket taken through the scheme');
});

test('the loopback channel takes a large body only from the page, once, and no more than announced', async (t) => {
  const app = await launch();
  t.after(() => app.close());
  await waitFor(() => app.mapped(), { what: 'the window' });
  const size = 2 * 1024 * 1024;
  // The page's socket is held back, so the upload ticket stays unused for the test to try.
  const ticket = (n) => app.run(`
    const Real = window.WebSocket;
    let url = null;
    window.WebSocket = function (u) { url = u; return {}; };
    try {
      window.__MIRELO__.invoke('write_binary', new Uint8Array(args[0]), { headers: { 'x-path': 'unused' } });
      for (let i = 0; i < 400 && !url; i++) await new Promise((r) => setTimeout(r, 25));
    } finally {
      window.WebSocket = Real;
    }
    return url;`, n);

  const url = await ticket(size);
  assert.match(url, /^ws:\/\/127\.0\.0\.1:\d+\/bulk-in\/[0-9a-f]{64}$/);
  const own = 'mirelo://localhost';
  const other = url.replace(/[0-9a-f](?=[0-9a-f]{8}$)/, (c) => (c === '0' ? '1' : '0'));
  for (const [what, u, origin] of [
    ['another origin', url, 'http://127.0.0.1'],
    ['no origin', url, null],
    ['a token it never gave', other, own],
    ['an upload ticket asked for as an answer', url.replace('/bulk-in/', '/bulk/'), own],
  ]) assert.equal((await handshake(u, origin)).status, 403, what);

  // More bytes than announced end the upload.
  const half = 512 * 1024;
  const over = await handshake(url, own, 0, [Buffer.alloc(half), Buffer.alloc(half), Buffer.alloc(half), Buffer.alloc(half + 1)]);
  assert.equal(over.status, 101);
  assert.equal(over.closed, true);
  assert.equal((await handshake(url, own)).status, 403, 'a ticket already used');

  // The announced length arrives and is acknowledged; the ticket takes no second connection.
  const url2 = await ticket(size);
  const body = pattern(size);
  const ok = await handshake(url2, own, 0, [body.subarray(0, size / 2), body.subarray(size / 2)]);
  assert.equal(ok.text, 'ok');
  assert.equal((await handshake(url2, own)).status, 403, 'a ticket already used');
  // The page scheme's side hands out tickets only with the launch key.
  const denied = await app.run(`return (await fetch('mirelo://localhost/__bulk-in/10', { method: 'POST', body: '' })).status;`);
  assert.equal(denied, 403);
});

// The page's ticket for a large answer, its socket held back so the test can use it.
function answerTicket(app, file) {
  return app.run(`
    const Real = window.WebSocket;
    let url = null;
    window.WebSocket = function (u) { url = u; return {}; };
    try {
      window.__MIRELO__.invoke('read_binary', { path: args[0] });
      for (let i = 0; i < 400 && !url; i++) await new Promise((r) => setTimeout(r, 25));
    } finally {
      window.WebSocket = Real;
    }
    return url;`, file);
}

/** Opens `n` raw connections to the port and holds them; half send the start of a request. */
async function flood(port, n) {
  const socks = [];
  await Promise.all(Array.from({ length: n }, (_, i) => new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1', () => {
      if (i % 2) s.write('GET /bulk/00 HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: mirelo://localhost\r\n');
      resolve();
    });
    s.on('error', resolve);
    s.on('close', resolve);
    setTimeout(resolve, 3000);
    socks.push(s);
  })));
  return socks;
}

const openFds = (pid) => fs.readdirSync(`/proc/${pid}/fd`).length;

test('a flood of connections to the loopback channel: saves go on, large bodies go through, and the channel serves the page again after', async (t) => {
  const home = tempHome();
  const doc = path.join(home, 'a.md');
  fs.writeFileSync(doc, '# A\n\n第一段\n');
  const size = 2 * 1024 * 1024 + 3;
  const bytes = pattern(size);
  const big = path.join(home, 'big.bin');
  fs.writeFileSync(big, bytes);
  const app = await start({ home, args: [doc] });
  const socks = [];
  t.after(() => { for (const s of socks) s.destroy(); return app.close(); });
  // The descriptors a desktop session gives a program.
  execFileSync('prlimit', ['--pid', String(app.pid()), '--nofile=1024:1024']);
  const port = Number(new URL(await answerTicket(app, big)).port);
  const read = () => app.run(`const u8 = new Uint8Array(await window.api.readBinary(args[0])); return [u8.length, (${FNV})(u8)];`, big);

  socks.push(...await flood(port, 1500));
  await sleep(500);
  const during = openFds(app.pid());
  assert.ok(during < 400, `${during} descriptors open during the flood`);
  // Real keys and Ctrl+S: the save has its descriptors.
  await caretToEnd(app);
  await type(' saved during the flood');
  await waitFor(() => app.exec('return activeTab.dirty'), { what: 'the edit' });
  await saveByKeys(app);
  assert.match(fs.readFileSync(doc, 'utf8'), /saved during the flood/);
  // A large answer still arrives whole, over the channel or without it.
  assert.deepEqual(await read(), [size, fnv(bytes)]);
  // Connections that never became the page's socket are gone after a few seconds.
  await waitFor(() => openFds(app.pid()) < during - 5 || openFds(app.pid()) < 150, { what: 'the held connections to close', timeout: 15000 });

  // A listener that could not accept for want of descriptors takes connections again later.
  const pid = app.pid();
  execFileSync('prlimit', ['--pid', String(pid), `--nofile=${openFds(pid) + 2}:1024`]);
  socks.push(...await flood(port, 40));
  await sleep(700);
  execFileSync('prlimit', ['--pid', String(pid), '--nofile=1024:1024']);
  for (const s of socks.splice(0)) s.destroy();
  await sleep(1000);

  // After the flood the page's socket is served by the channel itself.
  const url = await answerTicket(app, big);
  const got = await handshake(url, 'mirelo://localhost', size);
  assert.equal(got.status, 101);
  assert.ok(got.body.equals(bytes), 'the bytes over the channel after the flood');
  assert.deepEqual(await read(), [size, fnv(bytes)]);
  assert.equal(app.exitCode(), null);
});
