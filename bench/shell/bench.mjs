// Start-up, command round trips, a 10 MB raw body and idle memory, each against a neighbour
// measured in the same run: Debian's surf (the same WebKitGTK) showing a local page, and a
// plain fetch of a small page file over the same scheme.
// Run: bench/with-display node bench/shell/bench.mjs   (after scripts/setup)
import { spawn, execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launch, tempHome, spawnPlain, windowOf, isMapped, sleep, waitFor } from '../../tests/e2e/lib/app.mjs';

const RUNS = Number(process.env.RUNS || 5);
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
const pct = (a, p) => [...a].sort((x, y) => x - y)[Math.min(a.length - 1, Math.floor(a.length * p))];

// RSS in MiB of a process and its children, in all and by process name.
function rssTree(pid) {
  const by = {};
  let total = 0;
  const stack = [pid];
  while (stack.length) {
    const p = stack.pop();
    try {
      const st = fs.readFileSync(`/proc/${p}/status`, 'utf8');
      const kb = Number(/VmRSS:\s+(\d+)/.exec(st)?.[1] || 0);
      const name = /Name:\s+(\S+)/.exec(st)?.[1] || '?';
      by[name] = (by[name] || 0) + kb / 1024;
      total += kb;
    } catch { continue; }
    const kids = spawnSync('pgrep', ['-P', String(p)], { encoding: 'utf8' }).stdout.trim().split('\n').filter(Boolean);
    stack.push(...kids.map(Number));
  }
  return { total: total / 1024, by };
}

// Memory is read after 5 s idle, then the process is stopped.
async function idleAndStop(proc, ms) {
  await sleep(5000);
  const { total, by } = rssTree(proc.pid);
  proc.kill('SIGKILL');
  await sleep(300);
  return { ms, rss: total, by };
}

// With one small document open, as a user starts it.
async function mireloStart() {
  const home = tempHome('mirelo-bench-');
  const doc = path.join(home, 'note.md');
  fs.writeFileSync(doc, '# Mirelo\n\nA small document.\n');
  const t0 = performance.now();
  const proc = spawnPlain(home, [doc]);
  await waitFor(() => isMapped(windowOf(proc.pid)), { interval: 5, timeout: 10000, what: 'mirelo' });
  return idleAndStop(proc, performance.now() - t0);
}

async function surfStart(page) {
  const home = tempHome('surf-bench-');
  const t0 = performance.now();
  const proc = spawn('surf', [`file://${page}`], { env: { ...process.env, HOME: home }, stdio: 'ignore' });
  // surf titles its window with the page's title once the load finished.
  await waitFor(() => {
    const id = windowOf(proc.pid);
    if (!id) return false;
    return execFileSync('xdotool', ['getwindowname', id], { encoding: 'utf8' }).includes('bench-loaded');
  }, { interval: 5, timeout: 10000, what: 'surf' });
  return idleAndStop(proc, performance.now() - t0);
}

const page = path.join(os.tmpdir(), 'mirelo-bench-page.html');
fs.writeFileSync(page, '<!doctype html><title>bench-loaded</title><p>Mirelo</p>');
const ours = [], theirs = [];
for (let i = 0; i < RUNS; i++) {
  ours.push(await mireloStart());
  theirs.push(await surfStart(page));
}
const om = median(ours.map((r) => r.ms)), sm = median(theirs.map((r) => r.ms));
const orss = median(ours.map((r) => r.rss)), srss = median(theirs.map((r) => r.rss));
console.log(`load average: ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
console.log(`start-up to the window shown with one small document: mirelo ${om.toFixed(0)} ms, surf ${sm.toFixed(0)} ms, ratio ${(om / sm).toFixed(2)}`);
console.log(`RSS after 5 s idle (all processes): mirelo ${orss.toFixed(0)} MiB, surf ${srss.toFixed(0)} MiB, ratio ${(orss / srss).toFixed(2)}`);
// Which process holds the difference: medians by process name.
const byName = (runs) => {
  const names = [...new Set(runs.flatMap((r) => Object.keys(r.by)))];
  return names.map((n) => `${n} ${median(runs.map((r) => r.by[n] || 0)).toFixed(0)}`).join(', ');
};
console.log(`  by process (MiB): mirelo: ${byName(ours)}; surf: ${byName(theirs)}`);

const app = await launch();
const r = await app.run(`
  const api = window.__MIRELO__;
  const cmd = [], echo = [];
  for (let i = 0; i < 50; i++) { await api.invoke('platform_info', {}); await fetch('mirelo://localhost/build/icon.svg'); }
  // The page's clock is coarse (1 ms), so each sample is the mean of a batch of 20 calls.
  for (let i = 0; i < 200; i++) {
    let t = performance.now();
    for (let k = 0; k < 20; k++) await api.invoke('platform_info', {});
    cmd.push((performance.now() - t) / 20);
    t = performance.now();
    for (let k = 0; k < 20; k++) await (await fetch('mirelo://localhost/build/icon.svg')).text();
    echo.push((performance.now() - t) / 20);
  }
  const big = new Uint8Array(10 * 1024 * 1024);
  const raw = [], small = [];
  for (let i = 0; i < 10; i++) {
    let t = performance.now(); await api.invoke('platform_info', big, { headers: {} }); raw.push(performance.now() - t);
    t = performance.now(); await api.invoke('platform_info', new Uint8Array(16), { headers: {} }); small.push(performance.now() - t);
  }
  return { cmd, echo, raw, small };`);
await app.close();
const p50c = pct(r.cmd, 0.5), p99c = pct(r.cmd, 0.99), p50e = pct(r.echo, 0.5), p99e = pct(r.echo, 0.99);
console.log(`no-op command round trip (batches of 20): p50 ${p50c.toFixed(2)} ms, p99 ${p99c.toFixed(2)} ms; bare scheme fetch p50 ${p50e.toFixed(2)} ms, p99 ${p99e.toFixed(2)} ms; ratio p50 ${(p50c / p50e).toFixed(2)}, p99 ${(p99c / p99e).toFixed(2)}`);
const rawm = median(r.raw), smallm = median(r.small);
console.log(`10 MB raw body round trip: ${rawm.toFixed(1)} ms (16-byte body ${smallm.toFixed(2)} ms; ${(10 / (rawm / 1000)).toFixed(0)} MB/s)`);
