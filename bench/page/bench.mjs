// The page shell's figures, each against a neighbour measured in the same run:
// - start-up from exec to app_ready (the window shown) with the whole page and the editor, against
//   the same program carrying the first minimal page (one script that reports ready at once);
// - menu-open latency, from a real mouse press on 文件 to the first frame on the screen showing the
//   popup, with the core idle and while a long main-thread command runs.
// Run: bench/with-display node bench/page/bench.mjs   (after scripts/setup and a build in out/)
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launch, tempHome, appEnv, windowOf, isMapped, sleep, waitFor, ROOT, BIN } from '../../tests/e2e/lib/app.mjs';

const RUNS = Number(process.env.RUNS || 7);
const PRESSES = Number(process.env.PRESSES || 25);
// PARTS: a comma-separated subset of startup, menu.
const want = (part) => !process.env.PARTS || process.env.PARTS.split(',').includes(part);
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
const pct = (a, p) => [...a].sort((x, y) => x - y)[Math.min(a.length - 1, Math.floor(a.length * p))];
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'mirelo-page-bench-'));

// The neighbour program: the same sources with the first page the project had.
function minimalProgram() {
  const first = execFileSync('git', ['log', '--diff-filter=A', '--format=%h', '--', 'renderer/index.html'], { cwd: ROOT, encoding: 'utf8' })
    .trim().split('\n').pop();
  const dir = path.join(work, 'minimal', 'renderer');
  fs.mkdirSync(dir, { recursive: true });
  for (const f of ['index.html', 'boot.js']) {
    fs.writeFileSync(path.join(dir, f), execFileSync('git', ['show', `${first}:renderer/${f}`], { cwd: ROOT }));
  }
  const build = path.join(ROOT, 'out-bench-minimal');
  execFileSync('cmake', ['-S', ROOT, '-B', build, '-G', 'Ninja', `-DMIRELO_RENDERER_DIR=${dir}`], { stdio: 'ignore' });
  execFileSync('ninja', ['-C', build, 'mirelo'], { stdio: 'ignore' });
  return path.join(build, 'mirelo');
}

async function startOnce(bin) {
  const home = tempHome('mirelo-page-bench-');
  const t0 = performance.now();
  const proc = spawn(bin, [], { env: appEnv(home), cwd: home, stdio: 'ignore' });
  await waitFor(() => isMapped(windowOf(proc.pid)), { interval: 2, timeout: 10000, what: 'the window' });
  const ms = performance.now() - t0;
  proc.kill('SIGKILL');
  await sleep(300);
  return ms;
}

const probe = path.join(work, 'paint_probe');
execFileSync('cc', ['-O2', '-o', probe, path.join(ROOT, 'bench/page/paint_probe.c'), '-lX11', '-lXtst']);

if (want('startup')) {
  console.log('building the neighbour with the minimal page...');
  const minimal = minimalProgram();

  const full = [], small = [];
  for (let i = 0; i < RUNS; i++) {
    full.push(await startOnce(BIN));
    small.push(await startOnce(minimal));
  }
  const fm = median(full), sm = median(small);
  console.log(`start-up, exec to app_ready (window shown), median of ${RUNS}: whole page with the editor ${fm.toFixed(0)} ms, `
    + `minimal page ${sm.toFixed(0)} ms, ratio ${(fm / sm).toFixed(2)}`);
}

// Menu-open latency under real input.
const big = path.join(work, 'big.bin');
fs.writeFileSync(big, Buffer.alloc(64 * 1024 * 1024, 7));
const app = await launch();
try {
  await waitFor(() => app.mapped(), { what: 'the window' });
  await waitFor(() => app.exec('return !!document.querySelector("#tb-menus button") && !!window.vditor;'), { what: 'the menus' });
  const id = app.windowId();
  execFileSync('xdotool', ['windowactivate', '--sync', id]);
  await sleep(500);
  const geo = Object.fromEntries(execFileSync('xdotool', ['getwindowgeometry', '--shell', id], { encoding: 'utf8' })
    .trim().split('\n').map((l) => l.split('=')));
  const b = await app.exec(`const r = document.querySelector('#tb-menus button').getBoundingClientRect();
    const s = document.getElementById('sidebar').getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2, left: r.left, bottom: r.bottom, side: s.right };`);
  const gx = Number(geo.X), gy = Number(geo.Y);
  const press = [Math.round(gx + b.x), Math.round(gy + b.y)];
  // A pixel the popup covers that is sidebar grey before it opens.
  const watch = [Math.round(gx + Math.min(b.left + 30, b.side - 10)), Math.round(gy + b.bottom + 260)];

  const measure = async (busy) => {
    const out = [], cmd = [];
    for (let i = 0; i < PRESSES; i++) {
      await app.exec('closeCtx(); document.activeElement && document.activeElement.blur && document.activeElement.blur();');
      await sleep(250);
      if (busy) {
        await app.exec(`const t = performance.now(); window.__busy = null;
          window.api.invoke('read_binary', { path: arguments[0] }).finally(() => { window.__busy = performance.now() - t; });`, big);
        await sleep(15);
      }
      const r = spawnSync(probe, [...press, ...watch, '5000'], { encoding: 'utf8' });
      const ms = Number(r.stdout.trim());
      if (ms >= 0) out.push(ms);
      if (busy) {
        await waitFor(() => app.exec('return window.__busy;'), { what: 'the long command' });
        cmd.push(await app.exec('return window.__busy;'));
      }
    }
    return { out, cmd };
  };
  const idle = await measure(false);
  const busy = await measure(true);
  const line = (name, a) => `${name} p50 ${pct(a, 0.5).toFixed(1)} ms, p90 ${pct(a, 0.9).toFixed(1)} ms`;
  console.log(`menu open, press to first painted frame (${PRESSES} presses): ${line('core idle', idle.out)}; `
    + `${line('during a main-thread command', busy.out)} (the command alone took p50 ${pct(busy.cmd, 0.5).toFixed(0)} ms); `
    + `ratio busy/idle p50 ${(pct(busy.out, 0.5) / pct(idle.out, 0.5)).toFixed(2)}`);
} finally {
  await app.close();
  fs.rmSync(work, { recursive: true, force: true });
}
