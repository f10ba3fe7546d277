// Keystroke to painted frame in the rich view at 100 KB and at the large-file threshold and in
// source mode at 1 MB (at the end, and in the middle), each against an empty document in the same
// mode; a space typed at the end of a paragraph against any other key; the longest stall of the
// page after a typing pause; the time to open a document at the threshold until it can be typed
// into; and the time from exec to app_ready, and to the first frame after it, restoring a session
// of 20 tabs of 1 MB against an empty session.
// Run: bench/with-display node bench/editor/bench.mjs   (after scripts/setup and a build)
// MIRELO_BIN picks the program; THRESHOLD_KB the threshold when not the default; IR_SIZES
// (KB, comma-separated) the rich-view sizes instead of 100 KB and the threshold.
import fs from 'node:fs';
import path from 'node:path';
import { launch, tempHome, waitFor, sleep, xdotool } from '../../tests/e2e/lib/app.mjs';
import { markdown } from '../lib/markdown.mjs';

const KEYS = Number(process.env.KEYS || 12);
const RUNS = Number(process.env.RUNS || 3);
const THRESHOLD_KB = Number(process.env.THRESHOLD_KB || 256);
// PARTS: a comma-separated subset of typing, space, stall, open, restore.
const want = (part) => !process.env.PARTS || process.env.PARTS.split(',').includes(part);
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];


/**
 * Runs an async function body in the page without holding the WebDriver request open (the old
 * rich view can take minutes on a long document); its result once it has finished.
 */
async function runLong(app, body, ...args) {
  await app.exec(`window.__res = undefined; const args = arguments;
    setTimeout(async () => { try { window.__res = { ok: await (async () => { ${body} })() }; } catch (e) { window.__res = { err: String(e) }; } }, 0);`, ...args);
  const r = await waitFor(() => app.exec('return window.__res || null'), { timeout: 1800000, interval: 200, what: 'the page' });
  if (r.err) throw new Error(r.err);
  return r.ok;
}

/**
 * Loads a text in a mode with the caret at the end of its last paragraph (in the source view, at
 * the fraction `at` of the text when given).
 */
async function prepare(app, text, mode, at = 1) {
  await runLong(app, `
    const [text, mode, at] = args;
    // Switch modes with no text: the old rich view took minutes to take over a long source.
    if (vditor.getCurrentMode() !== mode) { vditor.setValue('', true); toggleSource(); }
    vditor.setValue(text, true);
    await new Promise((r) => setTimeout(r, 300));
    vditor.focus();
    const el = editorEl();
    if (mode === 'sv') {
      const p = at === 1 ? el.value.length : el.value.lastIndexOf('\\n', Math.floor(el.value.length * at)) + 1;
      el.setSelectionRange(p, p);
    }
    else {
      const ps = el.querySelectorAll(':scope > p');
      const r = document.createRange(); r.selectNodeContents(ps[ps.length - 1] || el.lastElementChild || el); r.collapse(false);
      getSelection().removeAllRanges(); getSelection().addRange(r);
    }
    window.__lat = [];
    if (!window.__probe) {
      window.__probe = true;
      document.addEventListener('keydown', () => { window.__t0 = performance.now(); }, true);
      document.addEventListener('input', () => {
        const t0 = window.__t0;
        requestAnimationFrame(() => requestAnimationFrame(() => { window.__lat.push(performance.now() - t0); window.__painted = performance.now(); }));
      }, true);
    }
    return true;`, text, mode, at);
  await sleep(500);
}

async function keystrokes(app, text, mode, key = 'x', at = 1) {
  await prepare(app, text, mode, at);
  for (let i = 0; i < KEYS; i++) {
    xdotool('key', key);
    await sleep(150);
  }
  await waitFor(async () => (await app.exec('return window.__lat.length')) >= KEYS, { timeout: 1800000, what: 'the frames' });
  const lat = await app.exec('return window.__lat');
  // Let the editor's delayed work after the last key end before the next document.
  await sleep(2500);
  return median(lat);
}

/**
 * The longest time the page does not run a task in the 3 s after a short burst of keys; and the
 * longest such time that starts after the last key's frame was painted (on a loaded machine the
 * keys' own frames reach into the pause).
 */
async function stallAfterPause(app, text, mode) {
  await prepare(app, text, mode);
  const stalls = [];
  const after = [];
  for (let run = 0; run < RUNS; run++) {
    const n0 = await app.exec('return window.__lat.length');
    for (let i = 0; i < 4; i++) {
      xdotool('key', 'x');
      await sleep(120);
    }
    await app.exec(`window.__gap = null; const gaps = []; let last = performance.now(); const end = last + 3000;
      const tick = () => { const now = performance.now(); gaps.push([last, now - last]); last = now;
        if (now < end || window.__lat.length < arguments[0]) setTimeout(tick, 0);
        else {
          const painted = window.__painted;
          window.__gap = [Math.max(...gaps.map((g) => g[1])), Math.max(0, ...gaps.filter((g) => g[0] >= painted).map((g) => g[1]))];
        } };
      setTimeout(tick, 0);`, n0 + 4);
    await waitFor(() => app.exec('return window.__gap'), { timeout: 120000, what: 'the pause' });
    const [all, late] = await app.exec('return window.__gap');
    stalls.push(all);
    after.push(late);
  }
  return { all: median(stalls), late: median(after) };
}

/** From asking to open a file until the first frame with it in the editor, focused. */
async function openMs(app, file) {
  const ms = [];
  for (let run = 0; run < RUNS; run++) {
    ms.push(await runLong(app, `
      const t0 = performance.now();
      await cmdOpenPath(args[0]);
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const t = performance.now() - t0;
      await closeTab(activeTab, { skipConfirm: true });
      return t;`, file));
    await sleep(1500);
  }
  return median(ms);
}

async function typingBench() {
  const app = await launch({ home: tempHome('mirelo-bench-') });
  try {
    await waitFor(() => app.mapped(), { timeout: 15000, what: 'the window' });
    await waitFor(() => app.exec('return typeof activeTab !== "undefined" && !!activeTab'), { what: 'the first tab' });
    xdotool('windowactivate', '--sync', app.windowId());
    await sleep(300);
    // Loading a large document into the rich view takes longer than WebDriver's default wait.
    await app.req('POST', '/timeouts', { script: 600000 });
    const rows = [];
    const out = { rows };
    const irSizes = process.env.IR_SIZES ? process.env.IR_SIZES.split(',').map(Number) : [100, THRESHOLD_KB];
    const cases = [['ir', irSizes], ['sv', [1024]]];
    for (const [mode, sizes] of want('typing') ? cases : []) {
      const base = await keystrokes(app, '', mode);
      for (const kb of sizes) {
        const text = markdown(kb * 1024);
        const ms = await keystrokes(app, text, mode);
        if (process.env.VERBOSE) console.error(mode, kb, ms);
        rows.push({ mode, size: kb >= 1024 ? '1 MB' : kb + ' KB', chars: text.length, ms, empty: base, ratio: ms / base });
        if (mode === 'sv') {
          const mid = await keystrokes(app, text, mode, 'x', 0.5);
          rows.push({ mode: 'sv, caret in the middle', size: '1 MB', chars: text.length, ms: mid, empty: base, ratio: mid / base });
        }
      }
    }
    const t100 = markdown(100 * 1024);
    if (want('space')) {
      out.x = await keystrokes(app, t100, 'ir');
      out.space = await keystrokes(app, t100, 'ir', 'space');
    }
    if (want('stall')) {
      out.stall = await stallAfterPause(app, t100, 'ir');
      out.stallEmpty = await stallAfterPause(app, '', 'ir');
    }
    if (!want('open')) return out;
    await runLong(app, 'vditor.setValue("", true); if (isSV()) toggleSource(); return true;');
    const dir = fs.mkdtempSync(path.join(app.home, 'docs-'));
    const at = path.join(dir, 'threshold.md');
    const small = path.join(dir, 'small.md');
    // Just below the threshold, so that it opens in the rich view (which also needs it under
    // 400000 characters).
    let big = markdown(THRESHOLD_KB * 1024 - 2048);
    if (big.length >= 400000) big = big.slice(0, big.lastIndexOf('\n\n', 399000) + 1);
    fs.writeFileSync(at, big);
    fs.writeFileSync(small, markdown(1024));
    out.open = await openMs(app, at);
    out.openSmall = await openMs(app, small);
    return out;
  } finally {
    await app.close();
  }
}

/** From exec to the restored tabs, and to the first frame painted after them. */
async function startMs(home, expectTabs) {
  const t0 = Date.now();
  const app = await launch({ home });
  try {
    await waitFor(() => app.exec('return typeof activeTab !== "undefined" && !!activeTab && tabs.length === arguments[0]', expectTabs),
      { interval: 10, timeout: 120000, what: 'the restore' });
    const ready = Date.now() - t0;
    await app.run('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
    return { ready, frame: Date.now() - t0 };
  } finally {
    await app.close();
    await sleep(300);
  }
}

async function startupBench() {
  const big = tempHome('mirelo-bench-');
  const dir = path.join(big, 'docs');
  fs.mkdirSync(dir);
  const text = markdown(1024 * 1024);
  const tabs = [];
  for (let i = 0; i < 20; i++) {
    const p = path.join(dir, `doc-${i}.md`);
    fs.writeFileSync(p, text);
    tabs.push({ path: p, draftId: null, scrollTop: 0 });
  }
  const cfg = path.join(big, 'config', 'Mirelo');
  fs.mkdirSync(cfg, { recursive: true });
  fs.writeFileSync(path.join(cfg, 'settings.json'), JSON.stringify({ recent: ['/x.md'], session: { tabs, active: 19 } }));
  const empty = tempHome('mirelo-bench-');
  fs.mkdirSync(path.join(empty, 'config', 'Mirelo'), { recursive: true });
  fs.writeFileSync(path.join(empty, 'config', 'Mirelo', 'settings.json'), JSON.stringify({ recent: ['/x.md'] }));
  const a = [];
  const b = [];
  for (let i = 0; i < RUNS; i++) {
    b.push(await startMs(empty, 1));
    a.push(await startMs(big, 20));
  }
  const ready = (l) => median(l.map((x) => x.ready));
  const frame = (l) => median(l.map((x) => x.frame));
  return { tabs20: ready(a), empty: ready(b), ratio: ready(a) / ready(b), frame20: frame(a), frameEmpty: frame(b), frameRatio: frame(a) / frame(b) };
}

const uptime = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
console.log(`load average at start: ${uptime()}`);
const typing = want('typing') || want('space') || want('stall') || want('open') ? await typingBench() : { rows: [] };
const f = (v, d = 1) => (v === undefined ? '-' : v.toFixed(d));
if (want('typing')) console.log('keystroke to painted frame (median of ' + KEYS + ' keys, 150 ms apart; caret at the end of the last paragraph)');
for (const r of typing.rows) {
  console.log(`  ${r.mode}  ${r.size.padStart(6)}  ${String(r.chars).padStart(8)} chars  ${r.ms.toFixed(1).padStart(7)} ms  empty ${r.empty.toFixed(1)} ms  ratio ${r.ratio.toFixed(2)}`);
}
if (want('space')) console.log(`space at the end of a paragraph, rich view, 100 KB: ${f(typing.space)} ms against ${f(typing.x)} ms for a letter, ratio ${f(typing.space / typing.x, 2)}`);
if (want('stall')) {
  console.log(`longest stall in the 3 s after a typing pause, rich view (median of ${RUNS}): 100 KB ${f(typing.stall.all, 0)} ms, empty ${f(typing.stallEmpty.all, 0)} ms`);
  console.log(`  of it after the last key's frame was painted: 100 KB ${f(typing.stall.late, 0)} ms, empty ${f(typing.stallEmpty.late, 0)} ms`);
}
if (want('open')) console.log(`open the largest document that opens in the rich view (${THRESHOLD_KB} KB threshold) to its first frame (median of ${RUNS}): ${f(typing.open, 0)} ms; 1 KB ${f(typing.openSmall, 0)} ms`);
if (want('restore')) {
  const st = await startupBench();
  console.log(`exec to app_ready (median of ${RUNS}): 20 tabs of 1 MB ${st.tabs20} ms, empty session ${st.empty} ms, ratio ${st.ratio.toFixed(2)}`);
  console.log(`  to the first frame after it: 20 tabs of 1 MB ${st.frame20} ms, empty session ${st.frameEmpty} ms, ratio ${st.frameRatio.toFixed(2)}`);
}
console.log(`load average at end: ${uptime()}`);
