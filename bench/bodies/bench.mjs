// Large bodies between the page and the core, each against a plain tool doing the same work in
// the same run: `read_binary` and `write_binary` of a 50 MB file against `cat` (to /dev/null, and
// from the file into another one), an `httpRequest` GET and POST of 50 MB from and to a loopback
// server against curl on the same server.
// Run: bench/with-display node bench/bodies/bench.mjs   (after scripts/setup)
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { start, tempHome } from '../../tests/e2e/flows-helpers.mjs';

const RUNS = Number(process.env.RUNS || 6);
const MB = Number(process.env.MB || 50);
const SIZE = MB << 20;
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
const f = (x) => x.toFixed(1);
const timed = (fn) => { const t0 = performance.now(); fn(); return performance.now() - t0; };
// curl talks to this process's own server, so it runs beside the event loop, never blocking it.
const curl = (...args) => new Promise((resolve, reject) => {
  const t0 = performance.now();
  spawn('curl', ['-sf', '--noproxy', '*', '-o', '/dev/null', ...args], { stdio: 'ignore' })
    .on('exit', (code) => (code === 0 ? resolve(performance.now() - t0) : reject(new Error('curl ' + code))));
});

// GET /big answers SIZE bytes; any other request has its body read to the end and counted.
const block = Buffer.alloc(1 << 20, 0x61);
const srv = http.createServer((req, res) => {
  if (req.url === '/big') {
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': SIZE });
    let i = 0;
    const more = () => {
      while (i < MB) { i++; if (!res.write(block)) { res.once('drain', more); return; } }
      res.end();
    };
    more();
    return;
  }
  let n = 0;
  req.on('data', (d) => { n += d.length; });
  req.on('end', () => { res.writeHead(200, { 'content-type': 'text/plain' }); res.end(String(n)); });
});
await new Promise((r) => srv.listen(0, '127.0.0.1', r));
const base = `http://127.0.0.1:${srv.address().port}`;

const home = tempHome('mirelo-bench-bodies-');
const src = path.join(home, 'big.bin');
fs.writeFileSync(src, Buffer.alloc(SIZE, 0x62));
const doc = path.join(home, 'doc.md');
fs.writeFileSync(doc, '# bench\n');
const app = await start({ home, args: [doc], settings: { checkUpdate: false } });
await app.req('POST', '/timeouts', { script: 600000 });

const rows = { read: [[], []], write: [[], []], get: [[], []], post: [[], []] };
for (let k = 0; k < RUNS; k++) {
  // Each figure is the page's own clock around the call, so WebDriver's round trip is not in it.
  const r = await app.run(`
    const out = {};
    let t = performance.now();
    const got = new Uint8Array(await window.api.readBinary(args[0]));
    out.read = performance.now() - t;
    if (got.length !== args[2]) throw new Error('short read ' + got.length);
    t = performance.now();
    const st = await window.api.writeBinary(args[1], got);
    out.write = performance.now() - t;
    if (st.size !== args[2]) throw new Error('short write ' + st.size);
    t = performance.now();
    const g = await window.api.httpRequest({ url: args[3] + '/big' });
    out.get = performance.now() - t;
    if (g.status !== 200 || g.body.length !== args[2]) throw new Error('short get ' + g.body.length);
    t = performance.now();
    const p = await window.api.httpRequest({ method: 'POST', url: args[3] + '/sink', body: got });
    out.post = performance.now() - t;
    if (new TextDecoder().decode(p.body) !== String(args[2])) throw new Error('short post');
    return out;`, src, path.join(home, 'out', 'copy.bin'), SIZE, base);
  rows.read[0].push(r.read);
  rows.write[0].push(r.write);
  rows.get[0].push(r.get);
  rows.post[0].push(r.post);
  rows.read[1].push(timed(() => execFileSync('cat', [src], { stdio: ['ignore', fs.openSync('/dev/null', 'w'), 'ignore'] })));
  const dst = path.join(home, 'cat.bin');
  rows.write[1].push(timed(() => execFileSync('sh', ['-c', 'cat "$1" > "$2.tmp" && mv "$2.tmp" "$2"', 'sh', src, dst])));
  rows.get[1].push(await curl(base + '/big'));
  rows.post[1].push(await curl('--data-binary', '@' + src, base + '/sink'));
}
await app.close();
srv.close();

console.log(`load average: ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
console.log(`${MB} MB bodies, median of ${RUNS} runs (ms)`);
const label = { read: ['read_binary into the page', 'cat > /dev/null'], write: ['write_binary from the page', 'cat > file, mv'],
  get: ['httpRequest GET', 'curl GET'], post: ['httpRequest POST', 'curl POST'] };
for (const [k, [ours, floor]] of Object.entries(rows)) {
  const o = median(ours), c = median(floor);
  console.log(`${label[k][0].padEnd(28)} ${f(o).padStart(8)}   ${label[k][1].padEnd(16)} ${f(c).padStart(7)}   ratio ${(o / c).toFixed(2)}`);
}
// The program may still be writing its configuration as it is killed.
fs.rmSync(home, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
