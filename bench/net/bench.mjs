// Network paths through the whole program, each against a neighbour in the same run:
// - AI streaming: time to first token and per-chunk latency from the stand-in service's own send
//   times to the page's "ai-chunk" handler, against node's fetch reading the same stream;
// - http_request of a 50 MB body through window.api.httpRequest, against curl to the same server;
// - the page's answer time (a script round trip) while a service floods the AI panel, against the
//   same page idle.
// Run: bench/with-display node bench/net/bench.mjs   (after scripts/setup)
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { start, tempHome, writeSettings } from '../../tests/e2e/flows-helpers.mjs';
import { ROOT, waitFor } from '../../tests/e2e/lib/app.mjs';

const RUNS = Number(process.env.RUNS || 5);
// Chunks further apart than the core's batching interval (40 ms), so each reaches the page alone.
const CHUNKS = 40, GAP = 60, MB = 50;
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
const pct = (a, p) => [...a].sort((x, y) => x - y)[Math.min(a.length - 1, Math.floor(a.length * p))];
const f = (x) => x.toFixed(2);
const clock = () => Date.now();

const srv = spawn('node', [path.join(ROOT, 'tests/standin/server.mjs')], { stdio: ['pipe', 'pipe', 'ignore'] });
const ports = JSON.parse(await new Promise((r) => { let b = ''; srv.stdout.on('data', (d) => { b += d; if (b.includes('\n')) r(b.split('\n')[0]); }); }));
const base = `http://127.0.0.1:${ports.http}`;
const lastSends = async () => {
  const log = await (await fetch(base + '/log')).json();
  return log.filter((e) => e.timed).at(-1).timed;
};

// The neighbour: node reads the same stream straight off the socket.
async function direct() {
  await fetch(base + '/reset');
  const t0 = clock();
  const r = await fetch(base + '/v1/chat/completions', { method: 'POST', body: JSON.stringify({ model: `timed:${CHUNKS}:${GAP}`, messages: [] }) });
  const got = [];
  let buf = '';
  const dec = new TextDecoder();
  for await (const part of r.body) {
    const now = clock();
    buf += dec.decode(part, { stream: true });
    let i;
    while ((i = buf.indexOf('\n\n')) >= 0) {
      const ev = buf.slice(0, i);
      buf = buf.slice(i + 2);
      if (ev.includes('"content"')) got.push(now);
    }
  }
  const sends = await lastSends();
  return { ttft: got[0] - t0, lat: got.map((g, k) => g - sends[k]) };
}

const home = tempHome('mirelo-bench-net-');
const doc = path.join(home, 'doc.md');
fs.writeFileSync(doc, '# bench\n');
writeSettings(home, { checkUpdate: false, ai: { provider: 'custom', baseUrl: base + '/v1', model: `timed:${CHUNKS}:${GAP}`, temperature: 0.7, prompts: [] } });
const app = await start({ home, args: [doc] });
await app.exec(`window.__got = {}; window.api.on('ai-chunk', (id) => { (window.__got[id] = window.__got[id] || []).push(Date.now()); });
  window.api.on('ai-done', (id) => { window.__done = id; });`);

async function whole(k) {
  await fetch(base + '/reset');
  const id = 'bench' + k;
  const t0 = await app.exec(`const t = Date.now();
    window.api.aiChat({ id: arguments[0], baseUrl: arguments[1], model: arguments[2], messages: [{ role: 'user', content: 'x' }] });
    return t;`, id, base + '/v1', `timed:${CHUNKS}:${GAP}`);
  await waitFor(() => app.exec('return window.__done === arguments[0]', id), { timeout: 20000, what: 'the stream' });
  const got = await app.exec('return window.__got[arguments[0]]', id);
  const sends = await lastSends();
  return { ttft: got[0] - t0, lat: got.map((g, i) => g - sends[i]) };
}

const A = { ttft: [], lat: [] }, D = { ttft: [], lat: [] };
for (let k = 0; k < RUNS; k++) {
  const d = await direct();
  D.ttft.push(d.ttft); D.lat.push(...d.lat);
  const w = await whole(k);
  A.ttft.push(w.ttft); A.lat.push(...w.lat);
}

const big = [], curl = [];
for (let k = 0; k < RUNS; k++) {
  const t0 = performance.now();
  const n = await app.run(`const r = await window.api.httpRequest({ url: args[0] }); return r.status === 200 ? r.body.length : -1;`, `${base}/big?mb=${MB}`);
  big.push(performance.now() - t0);
  if (n !== MB << 20) throw new Error('short body: ' + n);
  const c0 = performance.now();
  execFileSync('curl', ['-s', '--noproxy', '*', '-o', '/dev/null', `${base}/big?mb=${MB}`]);
  curl.push(performance.now() - c0);
}
// A flood: four 2,000-character frames every 5 ms into the AI panel.
const roundTrips = async (n) => {
  const out = [];
  for (let i = 0; i < n; i++) {
    const t0 = performance.now();
    await app.exec('return 1');
    out.push(performance.now() - t0);
    await new Promise((r) => setTimeout(r, 50));
  }
  return out;
};
const calm = [], flooded = [];
for (let k = 0; k < RUNS; k++) {
  calm.push(...await roundTrips(20));
  await app.exec(`state.settings.ai.model = arguments[0]; commands.ai('expand');`, 'flood:2000:5:4');
  await waitFor(() => app.exec('return ai.out.length > 8000'), { timeout: 20000, what: 'the flood' });
  flooded.push(...await roundTrips(20));
  await app.exec(`document.querySelector('#ai-panel .ai-stop').click()`);
  await waitFor(() => app.exec(`return document.getElementById('ai-panel').dataset.phase !== 'running'`), { timeout: 20000, what: 'the stop' });
  await app.exec(`closeAI()`);
}
await app.close();
srv.kill('SIGTERM');

console.log(`AI stream, ${RUNS} runs of ${CHUNKS} chunks ${GAP} ms apart (ms; program = service -> core -> page handler)`);
console.log(`  time to first token: program ${f(median(A.ttft))}, node fetch ${f(median(D.ttft))}, ratio ${f(median(A.ttft) / median(D.ttft))}`);
console.log(`  chunk latency after the service's send: program median ${f(median(A.lat))} p95 ${f(pct(A.lat, 0.95))}; ` +
  `node fetch median ${f(median(D.lat))} p95 ${f(pct(D.lat, 0.95))}; ratio of medians ${f(median(A.lat) / median(D.lat))}`);
console.log(`http_request of ${MB} MB through window.api.httpRequest: median ${f(median(big))} ms; curl ${f(median(curl))} ms; ratio ${f(median(big) / median(curl))}`);
console.log(`page round trip while the AI panel is flooded: median ${f(median(flooded))} p95 ${f(pct(flooded, 0.95))} ms; ` +
  `idle median ${f(median(calm))} p95 ${f(pct(calm, 0.95))} ms; ratio of p95 ${f(pct(flooded, 0.95) / pct(calm, 0.95))}`);
