// Whether the window keeps painting while the core opens a very large document (200 MB by
// default): the page counts its animation frames and sends a main-thread command every 50 ms
// while one `open_path` runs, and does the same over an idle stretch of the same length in the
// same run. The page's own parse of an answer that large (timed right after, on the same text)
// is its part of the longest pause; what is left of that pause is the core's.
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

// Frames and pings over one stretch: the open of `file`, or an idle wait of `ms` without one.
const STRETCH = `
  const [file, ms] = args;
  const frames = [];
  let on = true;
  const tick = () => { frames.push(performance.now()); if (on) requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
  let pings = 0;
  const ping = setInterval(() => { window.api.invoke('platform_info').then(() => { if (on) pings++; }); }, 50);
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const t0 = performance.now();
  let chars = 0, parseMs = 0, t1 = 0;
  if (file) {
    const doc = await window.api.invoke('open_path', { path: file });
    t1 = performance.now();
    on = false;
    chars = doc.content.length;
    // The page's own part: parsing an answer of that size.
    const text = JSON.stringify(doc);
    const p0 = performance.now();
    JSON.parse(text);
    parseMs = performance.now() - p0;
  } else {
    await new Promise((r) => setTimeout(r, ms));
    t1 = performance.now();
    on = false;
  }
  clearInterval(ping);
  const inside = frames.filter((t) => t >= t0 && t <= t1);
  let gap = 0, last = t0;
  for (const t of [...inside, t1]) { gap = Math.max(gap, t - last); last = t; }
  return { ms: t1 - t0, frames: inside.length, gap, pings, chars, parseMs };`;

const load = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
console.log(`load average at start: ${load()}`);
const app = await launch({ home: tempHome('mirelo-bench-') });
try {
  await waitFor(() => app.mapped(), { timeout: 15000, what: 'the window' });
  await waitFor(() => app.exec('return typeof activeTab !== "undefined" && !!activeTab'), { what: 'the first tab' });
  const dir = fs.mkdtempSync(path.join(app.home, 'docs-'));
  const file = path.join(dir, `${SIZE_MB}mb.md`);
  fs.writeFileSync(file, markdown(SIZE_MB * 1024 * 1024));
  // Read once so that both stretches find it in the page cache.
  fs.readFileSync(file);
  const open = await runLong(app, STRETCH, file, 0);
  const idle = await runLong(app, STRETCH, '', Math.round(open.ms));
  const fps = (r) => (r.frames / (r.ms / 1000)).toFixed(1);
  console.log(`open of ${SIZE_MB} MB (${open.chars} chars) took ${(open.ms / 1000).toFixed(1)} s`);
  console.log(`  idle stretch as long:   ${fps(idle)} frames/s, longest pause ${idle.gap.toFixed(0)} ms, ${idle.pings} main-thread commands answered`);
  console.log(`  while the core opens:  ${fps(open)} frames/s, longest pause ${open.gap.toFixed(0)} ms, ${open.pings} main-thread commands answered`);
  console.log(`  the page's own parse of the answer: ${open.parseMs.toFixed(0)} ms; longest pause less that: ${Math.max(0, open.gap - open.parseMs).toFixed(0)} ms`);
  console.log(`  ratio frames/s open to idle ${(open.frames / open.ms / (idle.frames / idle.ms)).toFixed(2)}, `
    + `commands answered open to idle ${(open.pings / Math.max(1, idle.pings)).toFixed(2)}`);
} finally {
  await app.close();
}
console.log(`load average at end: ${load()}`);
