// The history dialog's compare (diffHTML, which runs lineDiff) at 1,000, 10,000 and 50,000 lines,
// for two one-line edits far apart and for about one line in five edited, against GNU diff on
// the same two files in the same run. Prints medians, the changed rows and the ratios; not run by
// the tests.   node bench/history/compare-sizes.mjs [rounds]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { loadPage } from '../../tests/page/lib/page.mjs';

const rounds = Math.max(3, Number(process.argv[2]) || 7);
const { lineDiff, diffHTML } = loadPage().window;

// mulberry32: lines that rarely repeat, as in prose.
let seed = 20240501;
const rnd = (n) => {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return (((t ^ (t >>> 14)) >>> 0) % n);
};
const WORDS = ['文档', '版本', 'history', 'line', '保存', 'the', 'editor', '段落', 'of', 'text', '标题', 'diff'];
const sentence = () => Array.from({ length: 6 + rnd(10) }, () => WORDS[rnd(WORDS.length)]).join(' ');

function pairs(n) {
  const base = Array.from({ length: n }, (_, i) => (i % 9 === 0 ? '' : sentence()));
  const two = base.slice();
  two[Math.floor(n / 4)] += ' 改';
  two[Math.floor((3 * n) / 4)] += ' 改';
  const many = [];
  for (const l of base) {
    const r = rnd(100);
    if (r < 12) many.push(l + ' 改');
    else if (r < 16) continue;
    else if (r < 20) { many.push(l); many.push(sentence()); } else many.push(l);
  }
  return { 'two edits': [base, two], 'one in five': [base, many] };
}

const median = (xs) => { const s = xs.slice().sort((a, b) => a - b); return s[s.length >> 1]; };
const time = (fn) => { const t = process.hrtime.bigint(); fn(); return Number(process.hrtime.bigint() - t) / 1e6; };
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mirelo-compare-bench-'));
try {
  for (const n of [1000, 10000, 50000]) {
    for (const [kind, [a, b]] of Object.entries(pairs(n))) {
      const oldText = a.join('\n');
      const newText = b.join('\n');
      const fa = path.join(dir, 'a.md');
      const fb = path.join(dir, 'b.md');
      fs.writeFileSync(fa, oldText + '\n');
      fs.writeFileSync(fb, newText + '\n');
      const rows = (diffHTML(oldText, newText).match(/class="df df-(add|del)"/g) || []).length;
      const gnuRows = spawnSync('diff', [fa, fb], { encoding: 'utf8', maxBuffer: 1 << 28 }).stdout.split('\n').filter((l) => /^[<>] /.test(l)).length;
      const ours = [];
      const theirs = [];
      for (let i = 0; i < rounds; i++) {
        ours.push(time(() => diffHTML(oldText, newText)));
        theirs.push(time(() => spawnSync('diff', [fa, fb], { stdio: 'ignore' })));
      }
      const o = median(ours);
      const g = median(theirs);
      console.log(`${String(n).padStart(6)} lines, ${kind.padEnd(11)}: compare ${o.toFixed(1)} ms, ${rows} changed rows; ` +
        `GNU diff ${g.toFixed(1)} ms, ${gnuRows} rows; ratio ${(o / g).toFixed(2)}`);
    }
  }
  const line = lineDiff('a', 'a');
  if (line.length !== 1) throw new Error('lineDiff is not loaded');
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}
