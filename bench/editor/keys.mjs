// A fast typist in long documents: a word of 30 letters typed as real keys 40 ms apart, with the
// caret at the end of the first, the middle and the last paragraph. For each case: how long after
// the last key was sent the page took it in (its input event), against the same word in a 4 KB
// document in the same run; and where the page's time per key went, phase by phase.
// Cases: 4 KB and 100 KB in the rich view (large-file threshold 512 KB), 4 KB and 200 KB with the
// default settings, and 1 MB in source mode; SIZES adds sizes in both modes.
// Run: bench/with-display node bench/editor/keys.mjs   (after scripts/setup and a build)
// CASES picks some by name (e.g. CASES=ir100,def200); RUNS repeats each burst (median);
// POS picks caret places (start,middle,end); EXTRA_CSS adds a style sheet to the page and EXTRA_JS
// runs a script in it (trials, e.g. putting back an older page function);
// WINDOW=off types with the rich view's typing window off (for paired runs against it on);
// APP_ENV (JSON) adds to the program's environment; PROBE_LAYOUT=1 forces style and layout after each input to tell them from the paint.
// The "cpu:" rows are the web process's threads' CPU time (from /proc, 10 ms ticks) over the
// burst and the pause after it, per key: "main thread" is the page's own; bare4 is the neighbour
// (the same markup in a bare editing host of the same page), so compare ir4 with it in one run.
import fs from 'node:fs';
import path from 'node:path';
import { launch, tempHome, waitFor, sleep, xdotool, webProcessPids } from '../../tests/e2e/lib/app.mjs';
import { markdown } from '../lib/markdown.mjs';

const WORD = 'qwertyuiopasdfghjklzxcvbnmqwer';
const RUNS = Number(process.env.RUNS || 1);
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];

const CASES = [
  { name: 'ir4', kb: 4, largeFileKB: 512, mode: 'ir', label: '4 KB, rich view' },
  { name: 'ir100', kb: 100, largeFileKB: 512, mode: 'ir', label: '100 KB, rich view (threshold 512)' },
  { name: 'ir200', kb: 200, largeFileKB: 512, mode: 'ir', label: '200 KB, rich view (threshold 512)' },
  { name: 'def4', kb: 4, largeFileKB: null, mode: null, label: '4 KB, default settings' },
  { name: 'def200', kb: 200, largeFileKB: null, mode: null, label: '200 KB, default settings' },
  { name: 'sv1m', kb: 1024, largeFileKB: null, mode: 'sv', label: '1 MB, source mode' },
  // The neighbour: the 4 KB view's markup in a bare editing host of the same page, styled alike,
  // which neither the editor nor the page's handlers see.
  { name: 'bare4', kb: 4, largeFileKB: 512, mode: 'ir', bare: true, label: '4 KB, bare editing host' },
];
// SIZES=256,384,512 adds each size in the rich view and in source mode (named ir<KB> and sv<KB>),
// to find where the two cross.
for (const kb of (process.env.SIZES || '').split(',').filter(Boolean).map(Number)) {
  if (!CASES.some((c) => c.name === 'ir' + kb)) CASES.push({ name: 'ir' + kb, kb, largeFileKB: 999999, mode: 'ir', label: `${kb} KB, rich view` });
  if (!CASES.some((c) => c.name === 'sv' + kb)) CASES.push({ name: 'sv' + kb, kb, largeFileKB: 999999, mode: 'sv', label: `${kb} KB, source mode` });
}
const only = process.env.CASES ? process.env.CASES.split(',') : null;

// Phase probes, put into the page once: the editor's key and input handlers (from the window's
// capture to its bubble phase), the style, layout and paint of the frame after each key, the
// engine's whole-document conversions and the page's own work after an input.
const PROBE = `
if (!window.__ph) {
  const ph = window.__ph = { on: false, t: {}, n: {}, inputs: [], layout: arguments[0] };
  const add = (k, ms) => { if (!ph.on) return; ph.t[k] = (ph.t[k] || 0) + ms; ph.n[k] = (ph.n[k] || 0) + 1; };
  let kd = 0, inp = 0;
  window.addEventListener('keydown', () => { kd = performance.now(); }, true);
  let kdEnd = 0;
  window.addEventListener('keydown', () => { kdEnd = performance.now(); add('keydown handlers', kdEnd - kd); });
  window.addEventListener('input', () => { inp = performance.now(); if (kdEnd) add('browser edit (keydown to input)', inp - kdEnd); kdEnd = 0; }, true);
  window.addEventListener('input', () => {
    const t = performance.now();
    add('input handlers', t - inp);
    if (ph.on) ph.inputs.push(Date.now());
    if (ph.layout) {
      // Style and layout forced here, apart from the paint of the frame.
      const l = performance.now();
      void document.body.offsetHeight;
      add('style and layout (forced)', performance.now() - l);
    }
    requestAnimationFrame(() => {
      const r = performance.now();
      const mc = new MessageChannel();
      mc.port1.onmessage = () => add('style, layout, paint', performance.now() - r);
      mc.port2.postMessage(0);
    });
  });
  const wrap = (obj, key, label) => {
    const f = obj[key];
    if (typeof f !== 'function' || f.__probed) return;
    let depth = 0;
    const w = function (...a) {
      if (depth) return f.apply(this, a);
      depth++;
      const t = performance.now();
      try { return f.apply(this, a); } finally { depth--; add(label, performance.now() - t); }
    };
    w.__probed = true;
    obj[key] = w;
  };
  const lute = vditor.vditor.lute;
  wrap(lute, 'SpinVditorIRDOM', 'engine: block redraw (Spin)');
  wrap(lute, 'VditorIRDOM2Md', 'engine: view to Markdown');
  wrap(lute, 'Md2VditorIRDOM', 'engine: Markdown to view');
  wrap(vditor, 'getValue', 'getValue (all callers)');
  for (const f of ['onInput', 'updateCount', 'refreshOutline', 'paintTextColors', 'refreshFind', 'markCallouts', '_writeDrafts', 'stashActive', 'updateStartPage', 'setDirty', 'onCaretMove']) {
    if (typeof window[f] === 'function') wrap(window, f, 'page: ' + f);
  }
  // The page's text made off its thread: time from asking to the text, and how often.
  if (typeof window.markdownOffThread === 'function' && !window.markdownOffThread.__probed) {
    const f = window.markdownOffThread;
    const w = function (...a) {
      const t = performance.now();
      const p = f.apply(this, a);
      p.then(() => add('worker: view to Markdown (off the thread)', performance.now() - t), () => {});
      return p;
    };
    w.__probed = true;
    window.markdownOffThread = w;
  }
  const st = window.setTimeout;
  window.setTimeout = function (fn, ms, ...rest) {
    if (typeof fn !== 'function') return st.call(window, fn, ms, ...rest);
    return st.call(window, function (...a) { const t = performance.now(); try { return fn.apply(this, a); } finally { add('timer tasks (all)', performance.now() - t); } }, ms, ...rest);
  };
}
return true;`;

/** Covers the page with a bare editing host holding the rich view's markup. */
const BARE = `
document.querySelectorAll('#bare-host').forEach((e) => e.remove());
const view = editorEl();
const wrap = document.createElement('div');
wrap.id = 'bare-host';
wrap.className = view.parentElement.className;
wrap.style.cssText = 'position:fixed;inset:0;z-index:99999;background:#fff;overflow:auto';
const host = document.createElement('div');
host.className = view.className;
host.contentEditable = 'true';
host.innerHTML = view.innerHTML;
wrap.appendChild(host);
document.body.appendChild(wrap);
let kd = 0;
const add = (k, ms) => { const ph = window.__ph; if (ph.on) { ph.t[k] = (ph.t[k] || 0) + ms; ph.n[k] = (ph.n[k] || 0) + 1; } };
for (const k of ['keydown', 'keyup', 'keypress', 'beforeinput', 'input']) host.addEventListener(k, (e) => {
  e.stopPropagation();
  if (k === 'keydown') kd = performance.now();
  if (k !== 'input' || !window.__ph.on) return;
  window.__ph.inputs.push(Date.now());
  if (kd) add('browser edit (keydown to input)', performance.now() - kd);
  kd = 0;
  requestAnimationFrame(() => {
    const r = performance.now();
    const mc = new MessageChannel();
    mc.port1.onmessage = () => add('style, layout, paint', performance.now() - r);
    mc.port2.postMessage(0);
  });
});
const ps = Array.from(host.querySelectorAll(':scope > p'));
const p = ps[Math.min(ps.length - 1, Math.floor((ps.length - 1) * arguments[0]))];
host.focus();
p.scrollIntoView({ block: 'center' });
const r = document.createRange(); r.selectNodeContents(p); r.collapse(false);
getSelection().removeAllRanges(); getSelection().addRange(r);
return true;`;

/** Puts the caret at the end of the paragraph at a fraction of the document (0, 0.5 or 1). */
const PLACE = `
const [at] = arguments;
vditor.focus();
const el = editorEl();
if (isSV()) {
  const v = el.value;
  const lines = []; let p = 0;
  for (const line of v.split('\\n')) { if (line.startsWith('这是')) lines.push(p + line.length); p += line.length + 1; }
  const pos = lines[Math.min(lines.length - 1, Math.floor((lines.length - 1) * at))];
  el.setSelectionRange(pos, pos);
  el.blur(); el.focus();
  const lh = el.scrollHeight / v.split('\\n').length;
  el.scrollTop = Math.max(0, v.slice(0, pos).split('\\n').length * lh - 200);
} else {
  const ps = Array.from(el.querySelectorAll(':scope > p'));
  const p = ps[Math.min(ps.length - 1, Math.floor((ps.length - 1) * at))];
  p.scrollIntoView({ block: 'center' });
  const r = document.createRange(); r.selectNodeContents(p); r.collapse(false);
  getSelection().removeAllRanges(); getSelection().addRange(r);
}
return true;`;

// CPU time of the web process's threads (clock ticks of /proc), summed by thread name: the
// page's main thread is the one whose id is the process's.
const TICK_MS = 1000 / 100;
function threadTicks(app) {
  const out = { main: 0 };
  for (const pid of webProcessPids(app.pid())) {
    let tids = [];
    try { tids = fs.readdirSync(`/proc/${pid}/task`); } catch { continue; }
    for (const tid of tids) {
      try {
        const st = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
        const f = st.slice(st.lastIndexOf(')') + 2).split(' ');
        const ticks = Number(f[11]) + Number(f[12]);
        const name = Number(tid) === pid ? 'main' : fs.readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim().replace(/[0-9]+$/, '');
        out[name] = (out[name] || 0) + ticks;
      } catch {}
    }
  }
  return out;
}
function ticksSince(before, after) {
  const d = {};
  for (const k of Object.keys(after)) d[k] = (after[k] - (before[k] || 0)) * TICK_MS;
  return d;
}

async function burst(app, at, bare) {
  await app.exec(bare ? BARE : PLACE, at);
  await sleep(1500);
  await app.exec('window.__ph.t = {}; window.__ph.n = {}; window.__ph.inputs = []; window.__ph.on = true; return true;');
  const cpu0 = threadTicks(app);
  const first = Date.now();
  xdotool('type', '--delay', '40', WORD);
  const sent = Date.now();
  await waitFor(() => app.exec('return window.__ph.inputs.length'), { timeout: 120000, interval: 100, what: 'the keys' })
    .then(() => waitFor(async () => (await app.exec('return window.__ph.inputs.length')) >= WORD.length, { timeout: 120000, interval: 100, what: 'all keys' }));
  const inputs = await app.exec('return window.__ph.inputs');
  // The page's work after the pause (the editor's delayed work, counts, outline, drafts).
  await sleep(2600);
  const cpu = ticksSince(cpu0, threadTicks(app));
  const ph = await app.exec('window.__ph.on = false; return { t: window.__ph.t, n: window.__ph.n };');
  for (const [k, v] of Object.entries(cpu)) if (v > 0) ph.t['cpu: web process ' + (k === 'main' ? 'main thread' : k)] = v;
  const ok = await app.exec(bare ? 'const h = document.getElementById("bare-host"); const ok = h.textContent.includes(arguments[0]); h.remove(); return ok;'
    : 'return vditor.getValue().includes(arguments[0])', WORD);
  return { lag: inputs[inputs.length - 1] - sent, first: inputs[0] - first, ph, ok };
}

async function main() {
  const home = tempHome('mirelo-bench-keys-');
  const dir = fs.mkdtempSync(path.join(home, 'docs-'));
  const app = await launch({ home, env: process.env.APP_ENV ? JSON.parse(process.env.APP_ENV) : {} });
  const results = [];
  try {
    await waitFor(() => app.mapped(), { timeout: 180000, what: 'the window' });
    await waitFor(() => app.exec('return typeof activeTab !== "undefined" && !!activeTab && !!vditor'), { timeout: 180000, what: 'the first tab' });
    xdotool('windowactivate', '--sync', app.windowId());
    await app.req('POST', '/timeouts', { script: 600000 });
    const defaultKB = await app.exec('return state.settings.largeFileKB');
    await app.exec(PROBE, !!process.env.PROBE_LAYOUT);
    if (process.env.WINDOW === 'off') await app.exec('typingWindow.minBlocks = 1e9; return true;');
    if (process.env.EXTRA_JS) await app.exec(process.env.EXTRA_JS + '; return true;');
    if (process.env.EXTRA_CSS) await app.exec('const s = document.createElement("style"); s.textContent = arguments[0]; document.head.appendChild(s); return true;', process.env.EXTRA_CSS);
    for (const c of CASES) {
      if (only && !only.includes(c.name)) continue;
      const file = path.join(dir, c.name + '.md');
      fs.writeFileSync(file, markdown(c.kb * 1024));
      const row = { ...c, pos: {} };
      for (const [pname, at] of [['start', 0], ['middle', 0.5], ['end', 1]]) {
        if (process.env.POS && !process.env.POS.split(',').includes(pname)) { row.pos[pname] = { lag: NaN, ph: { t: {}, n: {} }, ok: true }; continue; }
        const lags = [];
        const firsts = [];
        const phs = [];
        let last = null;
        for (let r = 0; r < RUNS; r++) {
          await app.run(`const [kb, def, mode, file] = args;
            state.settings.largeFileKB = kb === null ? def : kb;
            if (mode && vditor.getCurrentMode() !== mode) { vditor.setValue('', true); toggleSource(); }
            const t = activeTab; await cmdOpenPath(file);
            if (t && t !== activeTab) await closeTab(t, { skipConfirm: true });
            // A text too long for the rich view at load opens in source mode whatever the
            // threshold: the rich cases switch it there, as a writer would.
            if (mode === 'ir' && isSV()) {
              toggleSource();
              while (isSV() || _switchPending) await new Promise((r) => setTimeout(r, 100));
            }`, c.largeFileKB, defaultKB, c.mode, file);
          await sleep(800);
          last = await burst(app, at, !!c.bare);
          lags.push(last.lag);
          firsts.push(last.first);
          phs.push(last.ph);
          await app.run('await closeTab(activeTab, { skipConfirm: true });');
        }
        row.mode = c.mode || 'default';
        // Each phase's median over the runs.
        const ph = { t: {}, n: {} };
        for (const k of new Set(phs.flatMap((x) => Object.keys(x.t)))) {
          ph.t[k] = median(phs.map((x) => x.t[k] || 0));
          ph.n[k] = median(phs.map((x) => x.n[k] || 0));
        }
        row.pos[pname] = { lag: median(lags), first: median(firsts), ph, ok: last.ok };
        if (process.env.VERBOSE) console.error(c.name, pname, median(lags), JSON.stringify(last.ph));
      }
      results.push(row);
    }
  } finally {
    await app.close();
  }
  console.log(`load average: ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
  console.log(`a word of ${WORD.length} letters typed 40 ms apart; ms from the last key sent until the page took it in`);
  const base = (name) => results.find((r) => r.name === name);
  for (const r of results) {
    const ref = r.name.startsWith('ir') ? base('ir4') : base('def4');
    const cells = ['start', 'middle', 'end'].map((p) => {
      const v = r.pos[p].lag;
      const rel = ref && ref !== r ? `  ${(v / Math.max(1, ref.pos[p].lag)).toFixed(2)}x` : '';
      return `${p} ${String(v).padStart(6)} ms${rel}${r.pos[p].ok ? '' : ' (word missing!)'}`;
    });
    console.log(`  ${r.label.padEnd(36)} ${cells.join('   ')}`);
  }
  console.log('\nfirst key after the document was opened, ms from sending it until the page took it in:');
  for (const r of results) {
    console.log(`  ${r.label.padEnd(36)} ${['start', 'middle', 'end'].map((p) => `${p} ${String(r.pos[p].first).padStart(6)} ms`).join('   ')}`);
  }
  // One table per caret place measured.
  for (const p of ['start', 'middle', 'end']) {
    if (!results.some((r) => Object.keys(r.pos[p].ph.t).length)) continue;
    console.log(`\nphases, ms per key (total over the burst and the 2.6 s after it, / ${WORD.length}, median of ${RUNS} runs), caret at the ${p}:`);
    const keys = new Set(results.flatMap((r) => Object.keys(r.pos[p].ph.t)));
    console.log('  ' + 'phase'.padEnd(34) + results.map((r) => r.name.padStart(9)).join(''));
    for (const k of [...keys].sort()) {
      console.log('  ' + k.padEnd(34) + results.map((r) => ((r.pos[p].ph.t[k] || 0) / WORD.length).toFixed(2).padStart(9)).join(''));
    }
    console.log(`\ncalls over the burst and the 2.6 s after it, caret at the ${p}:`);
    for (const k of [...keys].sort()) {
      console.log('  ' + k.padEnd(34) + results.map((r) => String(r.pos[p].ph.n[k] || 0).padStart(9)).join(''));
    }
  }
}

await main();
