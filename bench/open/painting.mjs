// Whether the window keeps painting while the core opens a very large document (200 MB by
// default): the page counts its animation frames and times a main-thread command sent every 50 ms
// from the call of `open_path` until the core's answer starts to arrive (the core has read,
// decoded and written out the document by then), and does the same over an idle stretch of the
// same length in the same run. What the page then does with so large an answer is the page's
// own work, the same for any core: the answer's body is dropped unread.
// Run: bench/with-display node bench/open/painting.mjs   (after scripts/setup and a build)
// MIRELO_BIN picks the program; SIZE_MB the document's size.
import fs from 'node:fs';
import path from 'node:path';
import { launch, tempHome, waitFor } from '../../tests/e2e/lib/app.mjs';
import { markdown } from '../lib/markdown.mjs';

const SIZE_MB = Number(process.env.SIZE_MB || 200);

/** Runs an async body in the page without holding the WebDriver request open. */
async function runLong(app, body, ...args) {
  await app.exec(`window.__res = undefined; const args = arguments;
    setTimeout(async () => { try { window.__res = { ok: await (async () => { ${body} })() }; } catch (e) { window.__res = { err: String(e) }; } }, 0);`, ...args);
  const r = await waitFor(() => app.exec('return window.__res || null'), { timeout: 600000, interval: 250, what: 'the page' });
  if (r.err) throw new Error(r.err);
  return r.ok;
}

// Frames and pings over one stretch: the core's part of an open of `file`, or an idle wait of
// `ms`. The page's fetch is wrapped to see when the answer's head arrives.
const STRETCH = `
  const [file, ms] = args;
  const frames = [];
  let on = true;
  const tick = () => { frames.push(performance.now()); if (on) requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
  let pings = 0, slowest = 0;
  const waits = [];
  const ping = setInterval(() => {
    if (!on) return;
    const sent = performance.now();
    waits.push(window.api.invoke('platform_info').then(() => {
      pings++;
      slowest = Math.max(slowest, performance.now() - sent);
    }));
  }, 50);
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const t0 = performance.now();
  let t1 = 0, bytes = 0;
  if (file) {
    const real = window.fetch;
    window.fetch = async (...a) => {
      const res = await real(...a);
      if (!String(a[0]).includes('/__ipc/open_path')) return res;
      t1 = performance.now();
      on = false;
      bytes = Number(res.headers.get('content-length')) || 0;
      if (!res.ok) throw new Error(await res.text());
      if (res.body) res.body.cancel();
      return new Response('null', { headers: { 'content-type': 'application/json' } });
    };
    try {
      await window.api.invoke('open_path', { path: file });
    } finally {
      window.fetch = real;
    }
  } else {
    await new Promise((r) => setTimeout(r, ms));
    t1 = performance.now();
    on = false;
  }
  clearInterval(ping);
  await Promise.all(waits);
  const inside = frames.filter((t) => t >= t0 && t <= t1);
  let gap = 0, last = t0;
  for (const t of [...inside, t1]) { gap = Math.max(gap, t - last); last = t; }
  return { ms: t1 - t0, frames: inside.length, gap, pings, slowest, bytes };`;

const load = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
console.log(`load average at start: ${load()}`);
const app = await launch({ home: tempHome('mirelo-bench-') });
try {
  await waitFor(() => app.mapped(), { timeout: 15000, what: 'the window' });
  await waitFor(() => app.exec('return typeof activeTab !== "undefined" && !!activeTab'), { what: 'the first tab' });
  const dir = fs.mkdtempSync(path.join(app.home, 'docs-'));
  const file = path.join(dir, `${SIZE_MB}mb.md`);
  fs.writeFileSync(file, markdown(SIZE_MB * 1024 * 1024));
  // Read once so that the open finds it in the page cache.
  fs.readFileSync(file);
  const open = await runLong(app, STRETCH, file, 0);
  const idle = await runLong(app, STRETCH, '', Math.round(open.ms));
  const fps = (r) => (r.frames / (r.ms / 1000)).toFixed(1);
  const size = open.bytes ? `its answer of ${(open.bytes / 1048576).toFixed(0)} MB` : 'its answer';
  console.log(`open of ${SIZE_MB} MB: the core's part, until ${size} starts, took ${(open.ms / 1000).toFixed(1)} s`);
  console.log(`  idle stretch as long:  ${fps(idle)} frames/s, longest pause ${idle.gap.toFixed(0)} ms; ${idle.pings} main-thread commands, the slowest answered in ${idle.slowest.toFixed(0)} ms`);
  console.log(`  while the core opens:  ${fps(open)} frames/s, longest pause ${open.gap.toFixed(0)} ms; ${open.pings} main-thread commands, the slowest answered in ${open.slowest.toFixed(0)} ms`);
  console.log(`  ratio open to idle: frames/s ${(open.frames / open.ms / (idle.frames / idle.ms)).toFixed(2)}, `
    + `slowest command ${(open.slowest / Math.max(1, idle.slowest)).toFixed(1)}`);
} finally {
  await app.close();
}
console.log(`load average at end: ${load()}`);
