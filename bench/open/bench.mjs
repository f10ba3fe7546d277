// Time to open documents of 2, 4, 8 and 16 MB in the program, from asking the core for the file
// to the first frame painted with it in the editor (one run each; large documents open in the
// source view), against a 1 KB document in the same run. Where this passes about ten seconds is
// where the page starts asking before it opens a document.
// Run: bench/with-display node bench/open/bench.mjs   (after scripts/setup and a build)
// MIRELO_BIN picks the program; SIZES_MB (comma-separated) the sizes instead; CAP_S how long one
// open may take before it counts as "over" and the larger sizes are left out (default 240).
import fs from 'node:fs';
import path from 'node:path';
import { launch, tempHome, waitFor, sleep } from '../../tests/e2e/lib/app.mjs';
import { markdown } from '../lib/markdown.mjs';

const SIZES = (process.env.SIZES_MB || '2,4,8,16').split(',').map(Number).filter((n) => n > 0);
const CAP_S = Number(process.env.CAP_S || 240);

/** Runs an async body in the page without holding the WebDriver request open; its result, or null past the cap. */
async function runLong(app, body, ...args) {
  await app.exec(`window.__res = undefined; const args = arguments;
    setTimeout(async () => { try { window.__res = { ok: await (async () => { ${body} })() }; } catch (e) { window.__res = { err: String(e) }; } }, 0);`, ...args);
  const r = await waitFor(() => app.exec('return window.__res || null'), { timeout: CAP_S * 1000, interval: 200, what: 'the page' }).catch(() => null);
  if (!r) return null;
  if (r.err) throw new Error(r.err);
  return r.ok;
}

/** One open of a file, past the size question (that is the user's time, not the program's). */
async function openOnce(app, file) {
  const r = await runLong(app, `
    const t0 = performance.now();
    const doc = await window.api.openPath(args[0]);
    openDoc(doc);
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const ms = performance.now() - t0;
    const mode = vditor.getCurrentMode();
    const chars = String(doc.content || '').length;
    await closeTab(activeTab, { skipConfirm: true });
    return { ms, mode, chars };`, file);
  if (r) await sleep(2000);
  return r;
}

const load = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
console.log(`load average at start: ${load()}`);
const app = await launch({ home: tempHome('mirelo-bench-') });
try {
  await waitFor(() => app.mapped(), { timeout: 15000, what: 'the window' });
  await waitFor(() => app.exec('return typeof activeTab !== "undefined" && !!activeTab'), { what: 'the first tab' });
  const dir = fs.mkdtempSync(path.join(app.home, 'docs-'));
  const small = path.join(dir, 'small.md');
  fs.writeFileSync(small, markdown(1024));
  const base = await openOnce(app, small);
  console.log(`open to first frame, one run each (1 KB: ${base.ms.toFixed(0)} ms, ${base.mode})`);
  for (const mb of SIZES) {
    const file = path.join(dir, `${mb}mb.md`);
    fs.writeFileSync(file, markdown(mb * 1024 * 1024));
    const r = await openOnce(app, file);
    if (!r) {
      console.log(`  ${String(mb).padStart(3)} MB  not open after ${CAP_S} s; larger sizes left out`);
      break;
    }
    console.log(`  ${String(mb).padStart(3)} MB  ${String(r.chars).padStart(9)} chars  ${r.mode}  ${(r.ms / 1000).toFixed(1).padStart(6)} s  ratio to 1 KB ${(r.ms / base.ms).toFixed(0)}`);
    fs.rmSync(file);
  }
} finally {
  await app.close();
}
console.log(`load average at end: ${load()}`);
