// What a save after an edit in the rich view costs in the real page: laying the edit over the
// file's own text (the merge that keeps the lines nobody touched) for a document of 210 KB and one
// of 1.3 MB, each against the engine's own conversion of that document to its form (one pass,
// the least any rich-view load or save of it takes), measured in the same run.
// Run: bench/with-display node bench/keep/bench.mjs   (after scripts/setup and a build in out/)
// SIZES (characters, comma-separated) replaces 210000 and 1300000; RUNS the runs per size (the
// engine's conversion of 1.3 MB takes minutes, so one by default).
import { launch, tempHome, waitFor } from '../../tests/e2e/lib/app.mjs';
import { longDoc } from '../../tests/fixtures/long.mjs';

const SIZES = (process.env.SIZES || '210000,1300000').split(',').map(Number);
const RUNS = Number(process.env.RUNS || 1);
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];

/** Runs an async page body without holding the WebDriver request open; its result. */
async function runLong(app, body, ...args) {
  await app.exec(`window.__res = undefined; const args = arguments;
    setTimeout(async () => { try { window.__res = { ok: await (async () => { ${body} })() }; } catch (e) { window.__res = { err: String(e) }; } }, 0);`, ...args);
  const r = await waitFor(() => app.exec('return window.__res || null'), { timeout: 1800000, interval: 200, what: 'the page' });
  if (r.err) throw new Error(r.err);
  return r.ok;
}

const app = await launch({ home: tempHome('mirelo-keep-bench-') });
try {
  await waitFor(() => app.exec('return !!window.vditor && !!_saveEngine()'), { timeout: 30000, what: 'the editor' });
  for (const size of SIZES) {
    // References and definitions in every 50th section: the engine reads hundreds of them slowly.
    const disk = longDoc(size, 50);
    const form = [];
    const merge = [];
    let changed = -1;
    for (let i = 0; i < RUNS; i++) {
      const [f, m, c] = await runLong(app, `
        const [disk] = args;
        const E = _saveEngine();
        let t = performance.now();
        const base = E.form(disk);
        const f = performance.now() - t;
        const at = base.indexOf('## 版本 ' + Math.floor(base.split('## 版本 ').length / 2) + '.0');
        const value = base.slice(0, at) + '## 版本 Zq' + base.slice(at + '## 版本 '.length);
        t = performance.now();
        const out = keepText(disk, base, value, E);
        const m = performance.now() - t;
        const a = disk.split('\\n'), b = out.split('\\n');
        let c = a.length === b.length ? 0 : -1;
        if (c === 0) for (let k = 0; k < a.length; k++) if (a[k] !== b[k]) c++;
        return [f, m, c];`, disk);
      form.push(f);
      merge.push(m);
      changed = c;
    }
    const fm = median(form);
    const mm = median(merge);
    console.log(`${(disk.length / 1000).toFixed(0)}k characters, median of ${RUNS}: the engine's conversion ${fm.toFixed(0)} ms, `
      + `the merge ${mm.toFixed(0)} ms (${(mm / fm).toFixed(2)}x the conversion); lines changed in the written text: ${changed}`);
  }
} finally {
  app.close();
}
