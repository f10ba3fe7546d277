// The word count over a 1 MB document and the palette's fuzzy match over 10,000 file names, on
// the real page scripts, each against a plain scan of the same input in the same run:
// - countWords and the status bar's textStats against one pass that only counts spaces;
// - fuzzy over every name, for a query found as one piece and one found scattered, against
//   lower-casing each name and testing it with includes().
// Run: node bench/palette-colors/bench.mjs   (RUNS sets the samples, KB the document size)
import { loadPage } from '../../tests/page/lib/page.mjs';
import { markdown } from '../lib/markdown.mjs';

const RUNS = Number(process.env.RUNS || 15);
const KB = Number(process.env.KB || 1024);
const page = loadPage();
const text = markdown(KB * 1024);
const names = Array.from({ length: 10000 }, (_, i) => `/home/u/notes/${['日记', 'work', 'draft', '读书笔记'][i % 4]}/${i % 97}-note-${i}-草稿.md`);
page.window.benchText = text;
page.window.benchNames = names;

const med = (f) => {
  const t = [];
  for (let i = 0; i < RUNS; i++) {
    const a = performance.now();
    f();
    t.push(performance.now() - a);
  }
  return t.sort((x, y) => x - y)[Math.floor(RUNS / 2)];
};
/** A page function running `body` (an expression, or a block in braces). */
const inPage = (body) => page.ev(`(() => ${body})`);

const count = inPage('countWords(benchText)');
const stats = inPage('textStats(benchText)');
const spaces = inPage('{ let n = 0; const s = benchText; for (let i = 0; i < s.length; i++) if (s.charCodeAt(i) === 32) n++; return n; }');
const plainScan = med(spaces);
const cw = med(count);
const ts = med(stats);
console.log(`word count over ${(Buffer.byteLength(text) / 1048576).toFixed(2)} MB (${text.length} UTF-16 units), median of ${RUNS}:`);
console.log(`  countWords ${cw.toFixed(2)} ms (${count()} words), textStats ${ts.toFixed(2)} ms (${stats().words} words), `
  + `plain scan ${plainScan.toFixed(2)} ms; ratios ${(cw / plainScan).toFixed(2)} and ${(ts / plainScan).toFixed(2)}`);

for (const q of ['note-999', 'wdn9']) {
  const fz = inPage(`{ let n = 0; for (const s of benchNames) if (fuzzy(s, ${JSON.stringify(q)})) n++; return n; }`);
  const inc = inPage(`{ let n = 0; const q = ${JSON.stringify(q)}; for (const s of benchNames) if (s.toLowerCase().includes(q)) n++; return n; }`);
  const a = med(fz);
  const b = med(inc);
  console.log(`fuzzy over ${names.length} names, query "${q}" (${fz()} matches): ${a.toFixed(2)} ms, includes() scan ${b.toFixed(2)} ms (${inc()} matches); ratio ${(a / b).toFixed(2)}`);
}
