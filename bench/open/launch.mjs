// The start as the user sees it: from launching the program to its window's first map, and to
// the document's text on the screen in it (dark pixels in the editor's part of the window, read
// from the X server), for a 4 KB note, a 100 KB and a 200 KB rich document and a restored session
// of three tabs; the map against a start with no document in the same run. Then, in a running
// program, from asking to open a 4 KB, 100 KB and 200 KB rich document until a real key reaches
// its view (keys are sent every 50 ms from the call), with where that time went.
// Run: bench/with-display node bench/open/launch.mjs   (after scripts/setup and a build)
// MIRELO_BIN picks the program; RUNS repeats each launch (median, default 3); CAP_S how long one
// launch or open may take (default 60); PARTS=launch,typeable picks parts.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync, spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { launch, tempHome, waitFor, sleep, appEnv, BIN, xdotool } from '../../tests/e2e/lib/app.mjs';
import { markdown } from '../lib/markdown.mjs';

const RUNS = Number(process.env.RUNS || 3);
const CAP_S = Number(process.env.CAP_S || 60);
const want = (part) => !process.env.PARTS || process.env.PARTS.split(',').includes(part);
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
const here = path.dirname(fileURLToPath(import.meta.url));

const probe = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'mirelo-bench-probe-')), 'launch_probe');
execFileSync('cc', ['-O2', '-o', probe, path.join(here, 'launch_probe.c'), '-lX11']);

// The editor's part of a 1200 x 800 window, right of the sidebar and under the title bar; a
// heading or a few lines of text make thousands of dark pixels, the placeholder none.
const REGION = ['300', '100', '800', '300'];
const MIN_DARK = '200';

/** A home whose settings say it is not the first run (no help document), with `extra` in them. */
function home(extra = {}) {
  const h = tempHome('mirelo-bench-');
  fs.mkdirSync(path.join(h, 'config', 'Mirelo'), { recursive: true });
  fs.writeFileSync(path.join(h, 'config', 'Mirelo', 'settings.json'), JSON.stringify({ recent: ['/x.md'], ...extra }));
  return h;
}

/** One launch: [ms to map, ms to text] (-1 when not seen within the cap). */
function launchOnce(h, args) {
  const out = execFileSync(probe, [String(CAP_S * 1000), ...REGION, MIN_DARK, BIN, ...args],
    { env: appEnv(h), cwd: h, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  return out.trim().split(/\s+/).map(Number);
}

function launchBench() {
  const cases = [];
  const empty = home();
  cases.push({ label: 'no document', h: empty, args: [], drawn: false });
  for (const kb of [4, 100, 200]) {
    const h = home();
    const file = path.join(h, `doc-${kb}.md`);
    fs.writeFileSync(file, markdown(kb * 1024));
    cases.push({ label: `${kb} KB named`, h, args: [file], drawn: true });
  }
  const sh = tempHome('mirelo-bench-');
  const paths = [4, 4, 4].map((kb, i) => {
    const p = path.join(sh, `tab-${i}.md`);
    fs.writeFileSync(p, markdown(kb * 1024));
    return p;
  });
  fs.mkdirSync(path.join(sh, 'config', 'Mirelo'), { recursive: true });
  fs.writeFileSync(path.join(sh, 'config', 'Mirelo', 'settings.json'), JSON.stringify({
    recent: paths, session: { tabs: paths.map((p) => ({ path: p, draftId: null, scrollTop: 0 })), active: 1 },
  }));
  cases.push({ label: 'session of 3 tabs (4 KB)', h: sh, args: [], drawn: true });

  const rows = cases.map((c) => ({ ...c, map: [], text: [] }));
  // Interleaved, so that a change of the machine's load falls on every case alike.
  for (let run = 0; run < RUNS; run++) {
    for (const r of rows) {
      const [map, text] = launchOnce(r.h, r.args);
      r.map.push(map);
      r.text.push(text);
    }
  }
  const base = median(rows[0].map);
  const f = (ms) => (ms < 0 ? `over ${CAP_S} s` : `${(ms / 1000).toFixed(2)} s`);
  console.log(`launch to the window's first map and to the document's text on the screen (median of ${RUNS})`);
  for (const r of rows) {
    const map = median(r.map);
    const line = `  ${r.label.padEnd(26)} map ${f(map).padStart(8)} (${(map / base).toFixed(2)}x no document)`;
    if (!r.drawn) { console.log(line); continue; }
    const text = median(r.text);
    const gaps = r.text.map((t, i) => (t < 0 ? Infinity : t - r.map[i]));
    console.log(`${line}   text ${f(text).padStart(8)}   text after map: ${gaps.map((g) => (g === Infinity ? 'never' : `${g.toFixed(0)} ms`)).join(', ')}`);
  }
}

/** Keys sent to the focused window every 50 ms until stopped. */
function keysEvery50ms() {
  let on = true;
  (async () => {
    while (on) {
      await new Promise((r) => spawn('xdotool', ['key', 'z'], { stdio: 'ignore' }).on('exit', r));
      await sleep(50);
    }
  })();
  return () => { on = false; };
}

async function typeableBench() {
  const app = await launch({ home: home() });
  try {
    await waitFor(() => app.mapped(), { timeout: 20000, what: 'the window' });
    await waitFor(() => app.exec('return typeof docsRestored !== "undefined" && docsRestored'), { timeout: 20000, what: 'the start' });
    xdotool('windowactivate', '--sync', app.windowId());
    const dir = fs.mkdtempSync(path.join(app.home, 'docs-'));
    console.log(`open to typeable: from asking to open until a real key reaches the document's view (median of ${RUNS})`);
    let base = null;
    for (const kb of [4, 100, 200]) {
      const file = path.join(dir, `open-${kb}.md`);
      fs.writeFileSync(file, markdown(kb * 1024));
      const runs = [];
      for (let run = 0; run < RUNS; run++) {
        await app.exec(`window.__res = undefined; window.__typed = undefined; const file = arguments[0];
          setTimeout(async () => {
            const t0 = performance.now();
            const doc = await window.api.openPath(file);
            const core = performance.now();
            openDoc(doc);
            const shown = performance.now();
            document.addEventListener('input', () => { if (window.__typed === undefined) window.__typed = performance.now(); }, { capture: true, once: true });
            await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
            window.__res = { t0, core, shown, frame: performance.now(), mode: vditor.getCurrentMode() };
          }, 0);`, file);
        const stop = keysEvery50ms();
        let r;
        try {
          r = await waitFor(() => app.exec('return window.__res && window.__typed !== undefined ? { ...window.__res, typed: window.__typed } : null'),
            { timeout: CAP_S * 1000, interval: 100, what: 'a key in the document' }).catch(() => null);
        } finally {
          stop();
        }
        await sleep(300);
        await app.run('await closeTab(activeTab, { skipConfirm: true });');
        await sleep(1500);
        if (!r) break;
        runs.push(r);
      }
      if (runs.length < RUNS) {
        console.log(`  ${String(kb).padStart(3)} KB  no key reached it within ${CAP_S} s`);
        continue;
      }
      const m = (k) => median(runs.map((x) => x[k] - x.t0));
      const typed = m('typed');
      if (base === null) base = typed;
      const ms = (x) => `${x.toFixed(0)} ms`;
      console.log(`  ${String(kb).padStart(3)} KB  ${runs[0].mode}  typeable ${ms(typed).padStart(8)} (${(typed / base).toFixed(1)}x 4 KB);`
        + ` core answered ${ms(m('core'))}, in the view ${ms(m('shown'))}, first frame ${ms(m('frame'))}`);
    }
  } finally {
    await app.close();
  }
}

const load = () => fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
console.log(`load average at start: ${load()}`);
if (want('launch')) launchBench();
if (want('typeable')) await typeableBench();
console.log(`load average at end: ${load()}`);
