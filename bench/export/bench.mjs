// PDF and Word export of a long document (about 200 A4 pages) in the real program, against pandoc
// turning the same Markdown into a standalone HTML page and into a DOCX file, in the same run.
// The program's times run from the menu's start (render, inline, print or convert, write) to the
// written file; pandoc's from its start to its exit.
// Run: bench/with-display node bench/export/bench.mjs   (after scripts/setup and a build)
// KB sets the document size (default 210, about 200 pages), RUNS the runs per figure (default 3).
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync, spawnSync } from 'node:child_process';
import { launch, tempHome, waitFor, sleep } from '../../tests/e2e/lib/app.mjs';
import { markdown } from '../lib/markdown.mjs';

const KB = Number(process.env.KB || 210);
const RUNS = Number(process.env.RUNS || 3);
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];

function timePandoc(args) {
  const t0 = process.hrtime.bigint();
  const r = spawnSync('pandoc', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  if (r.status !== 0) throw new Error('pandoc: ' + r.stderr);
  return Number(process.hrtime.bigint() - t0) / 1e6;
}

const home = tempHome('mirelo-bench-export-');
const doc = path.join(home, 'long.md');
fs.writeFileSync(doc, '# 导出基准\n\n' + markdown(KB * 1024));
fs.writeFileSync(path.join(home, 'config', 'settings.json'), JSON.stringify({ checkUpdate: false }));

const app = await launch({ home, args: [doc] });
try {
  await waitFor(() => app.exec('return typeof activeTab !== "undefined" && !!activeTab && !!window.vditor && vditor.getValue().length > 1000;'),
    { what: 'the document', timeout: 120000 });
  await sleep(1000);
  await app.exec(`pickExportPath = async (ext, name, docPath) => dirOf(docPath) + '/bench.' + ext;`);

  const ours = async (type) => {
    await app.exec(`window.__res = undefined; const type = arguments[0];
      setTimeout(async () => {
        const t0 = performance.now();
        try {
          const html = await buildExportHTML(type);
          const built = performance.now() - t0;
          const files = await writeExport({ type, html, defaultName: 'bench', docPath: state.filePath });
          window.__res = { ms: performance.now() - t0, built, files };
        } catch (e) { window.__res = { err: String(e && e.message || e) }; }
      }, 0);`, type);
    const r = await waitFor(() => app.exec('return window.__res || null'), { timeout: 600000, interval: 100, what: type });
    if (r.err) throw new Error(r.err);
    return r;
  };

  const rows = [];
  for (const [type, pandocArgs] of [
    ['pdf', ['-s', '-f', 'markdown', '-t', 'html', '--metadata', 'title=bench', doc, '-o', path.join(home, 'pandoc.html')]],
    ['docx', ['-f', 'markdown', '-t', 'docx', doc, '-o', path.join(home, 'pandoc.docx')]],
  ]) {
    const mine = [];
    const built = [];
    const theirs = [];
    let file = '';
    for (let i = 0; i < RUNS; i++) {
      const r = await ours(type);
      mine.push(r.ms);
      built.push(r.built);
      file = r.files[0];
      theirs.push(timePandoc(pandocArgs));
    }
    let pages = '';
    if (type === 'pdf') pages = /Pages:\s+(\d+)/.exec(execFileSync('pdfinfo', [file]).toString())[1] + ' pages';
    rows.push({ type, ours: median(mine), built: median(built), pandoc: median(theirs), size: fs.statSync(file).size, pages });
  }
  console.log(`export of ${KB} KB of Markdown, median of ${RUNS} runs`);
  for (const r of rows) {
    const vs = r.type === 'pdf' ? 'pandoc → HTML' : 'pandoc → DOCX';
    console.log(`${r.type.padEnd(5)} ${r.ours.toFixed(0).padStart(7)} ms  ${vs}: ${r.pandoc.toFixed(0).padStart(6)} ms  ratio ${(r.ours / r.pandoc).toFixed(2)}  (page built in ${r.built.toFixed(0)} ms; ${(r.size / 1024).toFixed(0)} KB${r.pages ? ', ' + r.pages : ''})`);
  }
} finally {
  await app.close();
  fs.rmSync(home, { recursive: true, force: true });
}
