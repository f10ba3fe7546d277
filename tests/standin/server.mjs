// Stand-in servers for the network tests, on 127.0.0.1 only: an OpenAI-compatible service
// (streams, stalls, errors, malformed chunks), model lists, update manifests, an echo service,
// large bodies, and a proxy that speaks HTTP and SOCKS5 and answers every request itself.
// Prints {"http": port, "proxy": port} on its first line; ends on SIGTERM or when stdin closes.
import http from 'node:http';
import net from 'node:net';
import https from 'node:https';
import fs from 'node:fs';
import os from 'node:os';
import nodePath from 'node:path';
import { execFileSync } from 'node:child_process';

const log = [];
const sockets = new Set();
// Connections accepted so far, for the tests of connection reuse.
let accepted = 0;
const now = () => Date.now();

function record(req, body) {
  log.push({ method: req.method, url: req.url, headers: req.headers, body: body.toString('utf8'), length: body.length,
    hasBody: req.headers['content-length'] !== undefined || req.headers['transfer-encoding'] !== undefined });
}

function readBody(req) {
  return new Promise((resolve) => {
    const parts = [];
    req.on('data', (c) => parts.push(c));
    req.on('end', () => resolve(Buffer.concat(parts)));
  });
}

const delta = (content, extra = {}) => JSON.stringify({ choices: [{ index: 0, delta: { content, ...extra } }] });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function chat(req, res, body) {
  let model = '';
  try { model = JSON.parse(body.toString('utf8')).model || ''; } catch {}
  const sse = () => res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
  const [kind, ...args] = model.split(':');
  switch (kind) {
    case 'sse':
      sse();
      res.write(': keep-alive comment\r\n\r\n');
      res.write('event: message\r\nid: 1\r\ndata: ' + delta('你好') + '\r\n\r\n');
      res.write('data: ' + delta('', { reasoning_content: '想一想' }) + '\r\n\r\n');
      res.write('data: ' + delta('，世界') + '\r\n\r\n');
      res.write('data: [DONE]\r\n\r\n');
      res.end();
      return;
    case 'ndjson':
      res.writeHead(200, { 'content-type': 'application/x-ndjson' });
      res.write(JSON.stringify({ message: { role: 'assistant', content: '一' } }) + '\n');
      res.write(JSON.stringify({ message: { role: 'assistant', content: '二' } }) + '\n');
      res.end(JSON.stringify({ done: true, message: { content: '' } }) + '\n');
      return;
    case 'json':
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ choices: [{ message: { content: '整段回答', reasoning_content: '推理' } }] }));
      return;
    case 'badjson':
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end('{"choices": [');
      return;
    case 'malformed':
      sse();
      res.write('data: {"choices": [\n');        // broken JSON
      res.write('data: ' + delta('甲') + '\n');
      res.write('retry: 100\n');
      res.write('data: {"choices":[{"delta":{}}]}\n');  // no text
      res.write('data: [1,2]\n');
      res.write('data: "just a string"\n');
      res.write('data: ' + delta('乙') + '\n');
      res.end('data: ' + delta('丙'));          // no final line feed: never read
      return;
    case 'stall':
      sse();
      res.write('data: ' + delta('开头') + '\n\n');
      return; // never ends
    case 'hang':
      return; // never answers
    case 'endless': {
      // One line that never ends: the start of a data line, then "x" until the client leaves.
      sse();
      const entry = { endless: 0, closed: false };
      log.push(entry);
      res.on('close', () => { entry.closed = true; });
      res.write('data: {"choices":[{"delta":{"content":"');
      const block = 'x'.repeat(64 * 1024);
      const more = () => {
        while (!res.destroyed) {
          entry.endless += block.length;
          if (!res.write(block)) { res.once('drain', more); return; }
        }
      };
      more();
      return;
    }
    case 'flood': {
      // Frames of `chars` characters until the client leaves: as fast as the socket takes them,
      // or `perTick` frames every `gap` ms.
      sse();
      const chars = Number(args[0] || 2000), gap = Number(args[1] || 0), perTick = Number(args[2] || 1);
      const unit = '流量测试 flood ';
      const frame = 'data: ' + delta(unit.repeat(Math.ceil(chars / unit.length)).slice(0, chars)) + '\n\n';
      const entry = { flood: 0, closed: false, closedAt: 0 };
      log.push(entry);
      res.on('close', () => { entry.closed = true; entry.closedAt = now(); });
      if (gap > 0) {
        const t = setInterval(() => {
          if (res.destroyed) { clearInterval(t); return; }
          for (let i = 0; i < perTick; i++) { entry.flood++; res.write(frame); }
        }, gap);
        res.on('close', () => clearInterval(t));
        return;
      }
      const more = () => {
        while (!res.destroyed) {
          entry.flood++;
          if (!res.write(frame)) { res.once('drain', more); return; }
        }
      };
      more();
      return;
    }
    case 'drip': {
      // One chunk every `args[1]` ms, then a stall: for stop tests that race a sending job.
      sse();
      const every = Number(args[0] || 20);
      let i = 0;
      const t = setInterval(() => {
        if (res.destroyed) { clearInterval(t); return; }
        res.write('data: ' + delta('片' + i++ + ' ') + '\n\n');
      }, every);
      res.on('close', () => clearInterval(t));
      return;
    }
    case 'timed': {
      // `n` chunks `ms` apart; each send time is kept for the benchmark.
      sse();
      const n = Number(args[0] || 20), ms = Number(args[1] || 20);
      const sent = [];
      log.push({ timed: sent });
      for (let i = 0; i < n; i++) {
        if (i) await sleep(ms);
        sent.push(now());
        res.write('data: ' + delta('t' + i + ' ') + '\n\n');
      }
      res.end('data: [DONE]\n\n');
      return;
    }
    case 'xss':
      sse();
      res.write('data: ' + delta('结果 <img src="x" onerror="window.__aiPwned = 1"> ') + '\n\n');
      res.end('data: ' + delta('<script>window.__aiPwned = 2</script>完') + '\n\n');
      return;
    case 'echo': {
      // Streams back the last user message, a few characters at a time.
      let text = '';
      try {
        const msgs = JSON.parse(body.toString('utf8')).messages;
        text = String(msgs[msgs.length - 1].content);
      } catch {}
      sse();
      const prefix = args[0] ? args.join(':') : 'AI:';
      res.write('data: ' + delta(prefix) + '\n\n');
      for (let i = 0; i < Math.min(text.length, 60); i += 20) res.write('data: ' + delta(text.slice(i, i + 20)) + '\n\n');
      res.end('data: [DONE]\n\n');
      return;
    }
    case 'empty':
      sse();
      res.end('data: [DONE]\n\n');
      return;
    case 'e401':
      res.writeHead(401, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ error: { message: 'Incorrect API key provided', type: 'invalid_request_error' } }));
      return;
    case 'e500':
      res.writeHead(500, { 'content-type': 'text/html' });
      res.end('<html><body>' + 'x'.repeat(400) + '</body></html>');
      return;
    default:
      res.writeHead(404, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ error: { message: 'model not found: ' + model } }));
  }
}

function models(req, res) {
  const base = req.url.split('?')[0].replace(/\/models$/, '');
  const send = (status, v) => { res.writeHead(status, { 'content-type': 'application/json' }); res.end(JSON.stringify(v)); };
  if (base.endsWith('/local')) return send(200, { models: [{ name: 'qwen2.5:7b' }, { name: 'llama3' }, { id: 5, name: 'skipped' }] });
  if (base.endsWith('/odd')) return send(200, { data: { id: 'x' }, models: [{ name: 'never' }] });
  if (base.endsWith('/denied')) return send(401, { error: 'no' });
  if (base.endsWith('/broken')) { res.writeHead(200, { 'content-type': 'application/json' }); res.end('not json'); return; }
  return send(200, { object: 'list', data: [{ id: 'b-model' }, { id: 'A-model' }, { id: 'a-model' }, { name: 'no-id' }] });
}

function manifest(req, res) {
  const m = /^\/manifest\/([^/]+)\/update\.json/.exec(req.url);
  const what = m ? decodeURIComponent(m[1]) : '';
  if (what === 'array') { res.writeHead(200, { 'content-type': 'application/json' }); res.end('[1,2]'); return; }
  if (/^e\d+$/.test(what)) { res.writeHead(Number(what.slice(1))); res.end('down'); return; }
  res.writeHead(200, { 'content-type': 'application/json' });
  res.end(JSON.stringify({ version: what, notes: '新版本带来了更快的启动速度和更稳定的同步功能，以及许多细节改进和问题修复。', url: 'https://example.invalid/download', extra: 1 }));
}

async function echo(req, res, body) {
  const u = new URL(req.url, 'http://x');
  const status = Number(u.searchParams.get('status') || 200);
  const headers = { 'content-type': 'application/json', 'x-dup': ['one', 'two'] };
  if (u.searchParams.get('weird')) headers['x-weird'] = Buffer.from('caf\xc3\xa9', 'latin1').toString('latin1');
  res.writeHead(status, headers);
  res.end(JSON.stringify({ method: req.method, url: req.url, headers: req.headers, body: body.toString('base64'),
    hasBody: req.headers['content-length'] !== undefined || req.headers['transfer-encoding'] !== undefined }));
}

const server = http.createServer(async (req, res) => {
  const body = await readBody(req);
  const path = req.url.split('?')[0];
  if (path === '/log') { res.writeHead(200, { 'content-type': 'application/json' }); res.end(JSON.stringify(log)); return; }
  if (path === '/reset') { log.length = 0; res.end('ok'); return; }
  if (path === '/connections') { res.writeHead(200, { 'content-type': 'application/json' }); res.end(JSON.stringify({ accepted })); return; }
  record(req, body);
  if (path.endsWith('/chat/completions')) return chat(req, res, body);
  if (path.endsWith('/models')) return models(req, res);
  if (path.startsWith('/manifest/')) return manifest(req, res);
  if (path.startsWith('/echo')) return echo(req, res, body);
  if (path === '/redirect-file') { res.writeHead(302, { location: 'file:///etc/passwd' }); res.end('moved'); return; }
  if (path === '/redirect') { res.writeHead(301, { location: '/echo' }); res.end('moved'); return; }
  if (path === '/redirect-to') {
    // Sends the request on to ?to= with the status ?code=, as a host that moved (or lies) does.
    const q = new URL(req.url, 'http://x').searchParams;
    res.writeHead(Number(q.get('code') || 307), { location: q.get('to') || '/echo' }); res.end('moved'); return;
  }
  if (path === '/big') {
    const mb = Number(new URL(req.url, 'http://x').searchParams.get('mb') || 1);
    const block = Buffer.alloc(1 << 20, 0x61);
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': mb * block.length });
    let i = 0;
    const more = () => {
      while (i < mb) { i++; if (!res.write(block)) { res.once('drain', more); return; } }
      res.end();
    };
    more();
    return;
  }
  if (path === '/stall-body') { res.writeHead(200, { 'content-type': 'text/plain' }); res.write('a'); return; }
  if (path === '/stall-head') return;
  res.writeHead(404); res.end('no such path');
});
server.keepAliveTimeout = 1000;
server.on('connection', (s) => { accepted++; sockets.add(s); s.on('close', () => sockets.delete(s)); });

// The proxy: the first byte tells SOCKS5 (5) from HTTP; both answer requests themselves.
const proxy = net.createServer((sock) => {
  sockets.add(sock);
  sock.on('close', () => sockets.delete(sock));
  sock.on('error', () => {});
  sock.once('data', (first) => {
    if (first[0] === 5) return socks(sock, first);
    httpProxy(sock, first);
  });
});

function answer(sock, text) {
  const body = Buffer.from(text);
  sock.end('HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\nconnection: close\r\ncontent-length: ' + body.length + '\r\n\r\n' + text);
}

function httpProxy(sock, first) {
  let buf = first;
  const onData = (d) => { buf = Buffer.concat([buf, d]); check(); };
  const check = () => {
    const end = buf.indexOf('\r\n\r\n');
    if (end < 0) return;
    sock.off('data', onData);
    const line = buf.subarray(0, buf.indexOf('\r\n')).toString();
    log.push({ proxy: 'http', line });
    answer(sock, 'via-proxy ' + line);
  };
  sock.on('data', onData);
  check();
}

function socks(sock, first) {
  let buf = first;
  let stage = 0;
  let target = '';
  const step = () => {
    if (stage === 0 && buf.length >= 2 && buf.length >= 2 + buf[1]) {
      buf = buf.subarray(2 + buf[1]);
      sock.write(Buffer.from([5, 0]));
      stage = 1;
    }
    if (stage === 1 && buf.length >= 5) {
      const atyp = buf[3];
      let len = 0;
      if (atyp === 3) len = 5 + buf[4] + 2;
      else if (atyp === 1) len = 4 + 4 + 2;
      else if (atyp === 4) len = 4 + 16 + 2;
      if (buf.length < len) return;
      const host = atyp === 3 ? buf.subarray(5, 5 + buf[4]).toString() : atyp === 1 ? Array.from(buf.subarray(4, 8)).join('.') : 'ipv6';
      target = (atyp === 3 ? 'name:' : 'addr:') + host + ':' + buf.readUInt16BE(len - 2);
      buf = buf.subarray(len);
      sock.write(Buffer.from([5, 0, 0, 1, 0, 0, 0, 0, 0, 0]));
      stage = 2;
    }
    if (stage === 2) {
      const end = buf.indexOf('\r\n\r\n');
      if (end < 0) return;
      const line = buf.subarray(0, buf.indexOf('\r\n')).toString();
      log.push({ proxy: 'socks', target, line });
      stage = 3;
      answer(sock, 'via-socks ' + target + ' ' + line);
    }
  };
  sock.on('data', (d) => { buf = Buffer.concat([buf, d]); step(); });
  step();
}

const listen = (srv) => new Promise((r) => srv.listen(0, '127.0.0.1', () => r(srv.address().port)));
// A TLS server with a certificate no authority signed, made for this run.
let tlsPort = 0;
try {
  const dir = fs.mkdtempSync(nodePath.join(os.tmpdir(), 'mirelo-tls-'));
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', dir + '/k.pem', '-out', dir + '/c.pem',
    '-days', '1', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'], { stdio: 'ignore' });
  const tls = https.createServer({ key: fs.readFileSync(dir + '/k.pem'), cert: fs.readFileSync(dir + '/c.pem') }, (req, res) => {
    log.push({ tls: req.url });
    res.end('secret page');
  });
  fs.rmSync(dir, { recursive: true, force: true });
  tls.on('connection', (s) => { sockets.add(s); s.on('close', () => sockets.delete(s)); });
  tlsPort = await listen(tls);
} catch {}
const ports = { http: await listen(server), proxy: await listen(proxy), tls: tlsPort };
process.stdout.write(JSON.stringify(ports) + '\n');

function stop() {
  for (const s of sockets) s.destroy();
  server.close();
  proxy.close();
  process.exit(0);
}
process.on('SIGTERM', stop);
process.stdin.on('end', stop);
process.stdin.resume();
