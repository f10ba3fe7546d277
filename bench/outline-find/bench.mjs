// Outline refresh and find over a 1 MB document in the real program, each against a plain
// String.prototype.matchAll scan of the same text in the same run: in source mode (where a
// 1 MB document opens) and in the rich view (128 KB by default: the editor itself takes
// seconds to render larger documents there; IR_KB and SV_KB set the sizes).
// Run: bench/with-display node bench/outline-find/bench.mjs   (after scripts/setup and a build)
import { launch, tempHome, waitFor } from '../../tests/e2e/lib/app.mjs';
import { markdown as corpus } from '../lib/markdown.mjs';

const markdown = (/** @type {number} */ bytes) => corpus(bytes, { codeLine: '# not a heading' });

const RUNS = Number(process.env.RUNS || 5);
const MODES = (process.env.MODES || 'sv,ir').split(',');


const app = await launch({ home: tempHome('mirelo-bench-') });
try {
  await waitFor(() => app.exec('return !!window.vditor && !!activeTab'), { what: 'the editor', timeout: 20000 });
  const rows = [];
  for (const mode of MODES) {
    const kb = Number(process.env[mode.toUpperCase() + '_KB'] || (mode === 'ir' ? 128 : 1024));
    const text = markdown(kb * 1024);
    const r = await app.run(`
      const [text, mode, runs] = args;
      // Empty first: switching modes converts the text held.
      vditor.setValue('', true);
      if (vditor.getCurrentMode() !== mode) toggleSource();
      const t0 = performance.now();
      vditor.setValue(text, true);
      const load = performance.now() - t0;
      await new Promise((r) => setTimeout(r, 1500));
      commands['sidebar-tab']('outline');
      const md = vditor.getValue();
      // The page's clock counts whole milliseconds: each sample is the mean of a batch.
      const med = (f, batch = 1) => {
        const t = [];
        for (let i = 0; i < runs; i++) {
          const a = performance.now();
          for (let k = 0; k < batch; k++) f();
          t.push((performance.now() - a) / batch);
        }
        return t.sort((x, y) => x - y)[Math.floor(runs / 2)];
      };
      const out = { chars: md.length, headings: 0, load };
      out.outline = med(() => refreshOutline());
      out.headings = document.querySelectorAll('#outline .ol-item').length;
      out.outlineScan = med(() => [...md.matchAll(/^(#{1,6})\\s+(.*?)\\s*#*\\s*$/gm)], 20);
      openFind(false);
      for (const [name, q] of [['word', 'Section'], ['one char', '文']]) {
        findInput.value = q;
        out[name] = med(() => refreshFind());
        out[name + ' count'] = findMatches.length;
        const re = new RegExp(q.replace(/[.*+?^\${}()|[\\]\\\\]/g, '\\\\$&'), 'giu');
        out[name + ' scan'] = med(() => [...md.matchAll(re)], 20);
      }
      closeFind();
      return out;`, text, mode, RUNS);
    rows.push({ mode, kb, ...r });
  }
  console.log(`outline refresh and find (median of ${RUNS}), against a matchAll scan of the same text`);
  for (const r of rows) {
    console.log(`  ${r.mode}  ${r.kb} KB, ${r.chars} chars (set into the editor in ${r.load.toFixed(0)} ms)`);
    console.log(`    outline  ${r.outline.toFixed(1).padStart(8)} ms  (${r.headings} headings)  scan ${r.outlineScan.toFixed(1)} ms  ratio ${(r.outline / r.outlineScan).toFixed(1)}`);
    for (const name of ['word', 'one char']) {
      console.log(`    find ${name.padEnd(8)} ${r[name].toFixed(1).padStart(8)} ms  (${r[name + ' count']} matches)  scan ${r[name + ' scan'].toFixed(1)} ms  ratio ${(r[name] / r[name + ' scan']).toFixed(1)}`);
    }
  }
} finally {
  await app.close();
}
