// The folder search pane in the real program over a generated folder of 10,000 documents (100
// folders of 100): the time until the pane shows its answer (search, drawing and the layout it
// causes; and until the next frame, which adds the wait for it) against the core's search alone
// (the same bridge call), measured in the same run, for
// a word every document holds (the 3000-match cap), one in every fifth document (2,000 groups)
// and one only the last document holds. "all at once" draws every group as one piece of markup,
// the neighbour the paged drawing is compared with.
// Run: bench/with-display node bench/search/bench.mjs   (RUNS sets the samples)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launch, waitFor } from '../../tests/e2e/lib/app.mjs';

const RUNS = Number(process.env.RUNS || 5);
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mirelo-bench-search-'));
for (let f = 0; f < 100; f++) {
  fs.mkdirSync(path.join(dir, `part ${f}`));
  for (let i = 0; i < 100; i++) {
    const n = f * 100 + i;
    const body = `# Note ${n}\n\nEvery note has common words in it, line after line.\n\n`
      + (n % 5 === 0 ? `This one also holds the fifth marker, twice: fifth.\n` : '')
      + (n === 9999 ? 'Only the last one holds lonelyword.\n' : '')
      + 'More common text to read through.\n'.repeat(20);
    fs.writeFileSync(path.join(dir, `part ${f}`, `note ${i}.md`), body);
  }
}

const app = await launch();
try {
  await waitFor(() => app.mapped(), { what: 'the window', timeout: 15000 });
  await waitFor(() => app.exec('return typeof runGlobalSearch === "function" && !!window.vditor'), { what: 'the page' });
  await app.exec('state.folder = arguments[0]; toggleSidebar(true); switchTab("search");', dir);
  for (const query of ['common', 'fifth', 'lonelyword']) {
    const r = await app.run(`
      const [dir, query, runs] = args;
      const results = document.getElementById('gs-results');
      const input = document.getElementById('gs-input');
      const frame = () => new Promise((res) => requestAnimationFrame(() => res()));
      const opts = { query, regex: false, caseSensitive: false, wholeWord: false };
      const med = (t) => t.sort((a, b) => a - b)[Math.floor(t.length / 2)];
      const core = [], pane = [], painted = [], whole = [];
      let answer = null;
      for (let i = 0; i < runs; i++) {
        let t0 = performance.now();
        answer = await window.api.searchFolder(dir, opts);
        core.push(performance.now() - t0);
        await frame();

        input.value = query;
        t0 = performance.now();
        await runGlobalSearch();
        void results.scrollHeight;
        pane.push(performance.now() - t0);
        await frame();
        painted.push(performance.now() - t0);
        results.textContent = '';
        await frame();

        t0 = performance.now();
        const a = await window.api.searchFolder(dir, opts);
        results.innerHTML = a.files.map(_gsFileHtml).join('');
        void results.scrollHeight;
        whole.push(performance.now() - t0);
        results.textContent = '';
        await frame();
      }
      return { core: med(core), pane: med(pane), painted: med(painted), whole: med(whole), files: answer.files.length, total: answer.total,
        drawn: (await runGlobalSearch(), results.querySelectorAll('.gs-file').length) };`, dir, query, RUNS);
    console.log(`"${query}": ${r.files} documents, ${r.total} matches (${r.drawn} groups drawn at first); `
      + `core ${r.core.toFixed(1)} ms; pane laid out ${r.pane.toFixed(1)} ms (x${(r.pane / r.core).toFixed(2)}), `
      + `next frame ${r.painted.toFixed(1)} ms (x${(r.painted / r.core).toFixed(2)}); `
      + `all at once laid out ${r.whole.toFixed(1)} ms (x${(r.whole / r.core).toFixed(2)})  (median of ${RUNS})`);
  }
} finally {
  await app.close();
  fs.rmSync(dir, { recursive: true, force: true });
}
