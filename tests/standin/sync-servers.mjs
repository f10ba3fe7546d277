// Starts the real stores the sync tests run against, each on 127.0.0.1 in a process of its own
// so a test can kill one mid-run: rclone's WebDAV server, the npm webdav-server, s3rver and the
// hosted stand-in. Also a proxy that injects faults in front of any of them.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const ROOT = path.resolve(HERE, '../..');

export function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

async function waitForPort(port, child, ms = 15000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (child.exitCode !== null) throw new Error('server ended with ' + child.exitCode);
    const ok = await new Promise((resolve) => {
      const c = net.connect(port, '127.0.0.1', () => { c.destroy(); resolve(true); });
      c.on('error', () => resolve(false));
    });
    if (ok) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('server did not start on ' + port);
}

/** A node script of this folder; resolves once it printed its port. */
function nodeServer(script, args, flags = []) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [...flags, path.join(HERE, script), ...args], {
      cwd: ROOT, stdio: ['pipe', 'pipe', 'pipe'],
    });
    let out = '';
    let err = '';
    child.stderr.on('data', (d) => { err += d; });
    child.stdout.on('data', (d) => {
      out += d;
      const m = /^(\d+)\n/.exec(out);
      if (m) resolve({ child, port: Number(m[1]) });
    });
    child.on('exit', (code) => reject(new Error(script + ' ended with ' + code + ': ' + err)));
  });
}

function stopper(child) {
  return () => new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) return resolve();
    child.on('exit', () => resolve());
    child.kill('SIGKILL');
  });
}

/** rclone serve webdav over `dir`, with basic credentials. */
export async function startRclone(dir, user = 'u', pass = 'p', port = 0) {
  const p = port || await freePort();
  const conf = path.join(os.tmpdir(), 'mirelo-rclone-empty.conf');
  fs.writeFileSync(conf, '');
  const child = spawn('rclone', ['serve', 'webdav', dir, '--addr', '127.0.0.1:' + p, '--user', user, '--pass', pass,
    '--config', conf], { stdio: 'ignore' });
  await waitForPort(p, child);
  return { url: 'http://127.0.0.1:' + p + '/', port: p, child, stop: stopper(child) };
}

/** The npm webdav-server over `dir`. */
export async function startWebdavServer(dir, user = 'u', pass = 'p') {
  const { child, port } = await nodeServer('sync-webdav.mjs', [dir, user, pass]);
  return { url: 'http://127.0.0.1:' + port + '/', port, child, stop: stopper(child) };
}

/** s3rver over `dir` with the bucket "notes". */
export async function startS3(dir) {
  const { child, port } = await nodeServer('sync-s3.mjs', [dir], ['--openssl-legacy-provider']);
  return { port, child, stop: stopper(child) };
}

/** The hosted stand-in over `dir`. */
export async function startHosted(dir, credential = 'test-credential') {
  const { child, port } = await nodeServer('sync-hosted.mjs', [dir, credential]);
  return { url: 'http://127.0.0.1:' + port, port, credential, child, stop: stopper(child) };
}

/**
 * A proxy in front of `targetPort` that passes requests on, except where `fault(n, req)` for the
 * n-th request answers 'drop' (the connection is cut) or a status number (answered at once).
 */
export function faultProxy(targetPort, fault) {
  let n = 0;
  let target = targetPort;
  const injected = [];
  const server = http.createServer((req, res) => {
    const f = fault(++n, req);
    if (f === 'drop') {
      injected.push({ n, kind: 'drop', method: req.method, url: req.url });
      req.socket.destroy();
      return;
    }
    if (typeof f === 'number') {
      injected.push({ n, kind: f, method: req.method, url: req.url });
      req.resume();
      req.on('end', () => { res.writeHead(f, { 'Content-Type': 'text/plain' }); res.end('injected fault'); });
      return;
    }
    if (f === 'cut') {
      // The server gets the headers and half the body, then the connection is gone, as when the
      // client is killed or the network drops mid-upload.
      injected.push({ n, kind: 'cut', method: req.method, url: req.url });
      const parts = [];
      req.on('data', (c) => parts.push(c));
      req.on('end', () => {
        const body = Buffer.concat(parts);
        const up = http.request({ host: '127.0.0.1', port: target, method: req.method, path: req.url, headers: req.headers });
        up.on('error', () => {});
        up.write(body.subarray(0, body.length >> 1), () => setTimeout(() => { up.destroy(); req.socket.destroy(); }, 200));
      });
      return;
    }
    const up = http.request({ host: '127.0.0.1', port: target, method: req.method, path: req.url, headers: req.headers }, (r) => {
      res.writeHead(r.statusCode, r.headers);
      r.pipe(res);
    });
    up.on('error', () => req.socket.destroy());
    req.pipe(up);
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        url: 'http://127.0.0.1:' + port + '/', port, injected,
        setTarget: (p) => { target = p; },
        stop: () => new Promise((r) => { server.closeAllConnections(); server.close(() => r()); }),
      });
    });
    server.on('connection', (s) => { server.setMaxListeners(0); s.unref(); });
  });
}
