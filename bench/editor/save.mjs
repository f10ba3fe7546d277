// A save with real keys: a few letters typed into a far block, 3 s of quiet (nothing pending),
// then Ctrl+S; the time from the key sent until the file's bytes on disk change. Cases: 4 KB and
// 200 KB in the rich view, 200 KB and 1 MB in source mode; the cases alternate run by run, so a
// busy machine weighs on each alike. Each row is set against the 4 KB rich save of the same run
// and against gnome-text-editor's figure for the same save (81 ms, measured on this machine's
// kind; it is not installed here).
// Where the time went, from the page's own clock: the key to its handler, the handler to the
// check for a change made elsewhere, that check, and the core's save command to the bytes on disk.
// Run: bench/with-display node bench/editor/save.mjs   (after scripts/setup and a build)
// RUNS repeats each case (median, default 5); CASES picks some by name (e.g. CASES=ir4,ir200).
import fs from 'node:fs';
import path from 'node:path';
import { launch, tempHome, waitFor, sleep, xdotool } from '../../tests/e2e/lib/app.mjs';
import { markdown } from '../lib/markdown.mjs';

const RUNS = Number(process.env.RUNS || 5);
const NEIGHBOUR_MS = 81;
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];

const CASES = [
  { name: 'ir4', kb: 4, mode: 'ir', label: '4 KB, rich view' },
  { name: 'ir200', kb: 200, mode: 'ir', label: '200 KB, rich view' },
  { name: 'sv200', kb: 200, mode: 'sv', label: '200 KB, source mode' },
  { name: 'sv1m', kb: 1024, mode: 'sv', label: '1 MB, source mode' },
];
const only = process.env.CASES ? process.env.CASES.split(',') : null;

// Page clocks (wall time, as the bench's): the save key's handler and the core's save command.
const PROBE = `
if (!window.__sv) {
  const sv = window.__sv = { key: 0, stat: 0, call: 0, back: 0 };
  window.addEventListener('keydown', (e) => { if (e.ctrlKey && (e.key === 's' || e.key === 'S')) sv.key = Date.now(); }, true);
  // The check for an outside change comes right before the core's save command.
  const check = saveSteps.checkOutsideChange;
  saveSteps.checkOutsideChange = async (...a) => { sv.stat = Date.now(); try { return await check(...a); } finally { sv.call = Date.now(); } };
  document.addEventListener('doc-saved', () => { sv.back = Date.now(); });
}
return true;`;

/** Puts the caret at the end of the paragraph nine tenths into the document. */
const PLACE = `
vditor.focus();
const el = editorEl();
if (isSV()) {
  const v = el.value;
  const ends = []; let p = 0;
  for (const line of v.split('\\n')) { if (line.startsWith('这是')) ends.push(p + line.length); p += line.length + 1; }
  const pos = ends[Math.floor((ends.length - 1) * 0.9)];
  el.setSelectionRange(pos, pos);
  el.blur(); el.focus();
} else {
  const ps = Array.from(el.querySelectorAll(':scope > p'));
  const p = ps[Math.floor((ps.length - 1) * 0.9)];
  p.scrollIntoView({ block: 'center' });
  const r = document.createRange(); r.selectNodeContents(p); r.collapse(false);
  getSelection().removeAllRanges(); getSelection().addRange(r);
}
return true;`;

function stamp(file) {
  const s = fs.statSync(file, { bigint: true });
  return `${s.ino}:${s.size}:${s.mtimeNs}`;
}

/** Spins on the file until it is no longer what `before` says; the time it changed. */
function changedAt(file, before, limit) {
  const end = Date.now() + limit;
  for (;;) {
    try {
      if (stamp(file) !== before) return Date.now();
    } catch {}
    if (Date.now() > end) return NaN;
  }
}

async function once(app, c, file) {
  fs.writeFileSync(file, markdown(c.kb * 1024));
  await app.run(`const [mode, file] = args;
    const t = activeTab;
    if (vditor.getCurrentMode() !== mode) { vditor.setValue('', true); toggleSource(); }
    await cmdOpenPath(file);
    if (t && t !== activeTab) await closeTab(t, { skipConfirm: true });
    if (mode === 'ir' && isSV()) {
      toggleSource();
      while (isSV() || _switchPending) await new Promise((r) => setTimeout(r, 100));
    }`, c.mode, file);
  await sleep(1500);
  await app.exec(PLACE);
  await sleep(300);
  xdotool('type', '--delay', '40', 'abc');
  await waitFor(() => app.exec('return activeTab.dirty'), { timeout: 60000, what: 'the typed letters' });
  // Nothing pending: the editor's pause, the drafts and the text made off the thread are over.
  await sleep(3000);
  await app.exec('window.__sv.key = window.__sv.stat = window.__sv.call = window.__sv.back = 0; return true;');
  const before = stamp(file);
  const sent = Date.now();
  xdotool('key', 'ctrl+s');
  const at = changedAt(file, before, 60000);
  await waitFor(() => app.exec('return !!window.__sv.back'), { timeout: 60000, what: 'the save' });
  const sv = await app.exec('return window.__sv');
  const ok = fs.readFileSync(file, 'utf8').includes('abc');
  await app.run('await closeTab(activeTab, { skipConfirm: true });');
  return { ms: at - sent, key: sv.key - sent, page: sv.stat - sv.key, stat: sv.call - sv.stat, core: at - sv.call, ok };
}

async function main() {
  const home = tempHome('mirelo-bench-save-');
  const dir = fs.mkdtempSync(path.join(home, 'docs-'));
  fs.mkdirSync(path.join(home, 'config', 'Mirelo'), { recursive: true });
  // The 200 KB rich case stays rich at its load.
  fs.writeFileSync(path.join(home, 'config', 'Mirelo', 'settings.json'), JSON.stringify({ largeFileKB: 512 }));
  const app = await launch({ home });
  const cases = CASES.filter((c) => !only || only.includes(c.name));
  const rows = new Map(cases.map((c) => [c.name, []]));
  try {
    await waitFor(() => app.mapped(), { timeout: 180000, what: 'the window' });
    await waitFor(() => app.exec('return typeof activeTab !== "undefined" && !!activeTab && !!vditor'), { timeout: 180000, what: 'the first tab' });
    xdotool('windowactivate', '--sync', app.windowId());
    await app.req('POST', '/timeouts', { script: 600000 });
    await app.exec(PROBE);
    for (let r = 0; r < RUNS; r++) {
      for (const c of cases) {
        const got = await once(app, c, path.join(dir, `${c.name}.md`));
        rows.get(c.name).push(got);
        if (process.env.VERBOSE) console.error(c.name, JSON.stringify(got));
      }
    }
  } finally {
    await app.close();
  }
  console.log(`load average: ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
  console.log(`Ctrl+S 3 s after the last key; ms from the key sent until the file changed on disk (median of ${RUNS})`);
  const med = (name, k) => median(rows.get(name).map((x) => x[k]));
  const base = rows.has('ir4') ? med('ir4', 'ms') : NaN;
  for (const c of cases) {
    const ms = med(c.name, 'ms');
    const vs4 = c.name !== 'ir4' && base ? `  ${(ms / base).toFixed(2)}x the 4 KB rich save` : '';
    const bad = rows.get(c.name).some((x) => !x.ok) ? '  (typed letters missing from the file!)' : '';
    console.log(`  ${c.label.padEnd(22)} ${String(ms).padStart(6)} ms  ${(ms / NEIGHBOUR_MS).toFixed(2)}x gnome-text-editor${vs4}${bad}`);
    console.log(`  ${''.padEnd(22)} key to page ${med(c.name, 'key')} ms, page's text and merge ${med(c.name, 'page')} ms, outside-change check ${med(c.name, 'stat')} ms, save command to disk ${med(c.name, 'core')} ms`);
  }
}

await main();
