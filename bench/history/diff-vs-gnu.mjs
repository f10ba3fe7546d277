// The history dialog's diff of a 2000 x 2000 line pair against GNU diff on the same two files,
// measured in one run. Prints the medians and the ratios (ours / GNU diff); not run by the tests.
//   node bench/history/diff-vs-gnu.mjs [rounds]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { loadPage } from '../../tests/page/lib/page.mjs';

const rounds = Math.max(3, Number(process.argv[2]) || 15);

// The page's own diff functions, from the page scripts as the tests load them.
const { lineDiff, diffHTML } = loadPage().window;

// Prose-like lines from a fixed seed; about one line in five edited, lines inserted and removed,
// and the first and last lines changed so no prefix or suffix is trimmed: the whole 2000 x 2000
// pair goes through the table.
let seed = 20240501;
const rnd = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
const WORDS = ['文档', '版本', 'history', 'line', '保存', 'the', 'editor', '段落', 'of', 'text', '标题', 'diff'];
const sentence = () => Array.from({ length: 6 + rnd(10) }, () => WORDS[rnd(WORDS.length)]).join(' ');
const oldLines = Array.from({ length: 2000 }, (_, i) => (i % 9 === 0 ? '' : sentence()));
const newLines = [];
for (const l of oldLines) {
  const r = rnd(100);
  if (r < 12) newLines.push(l + ' 改');
  else if (r < 16) continue;
  else if (r < 20) { newLines.push(l); newLines.push(sentence()); }
  else newLines.push(l);
}
while (newLines.length > 2000) newLines.splice(1 + rnd(newLines.length - 2), 1);
while (newLines.length < 2000) newLines.splice(1 + rnd(newLines.length - 2), 0, sentence());
oldLines[0] = 'first line of the version';
newLines[0] = 'first line of the current text';
oldLines[1999] = 'last line of the version';
newLines[1999] = 'last line of the current text';
const oldText = oldLines.join('\n');
const newText = newLines.join('\n');

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'mirelo-diff-bench-'));
const fa = path.join(dir, 'version.md');
const fb = path.join(dir, 'current.md');
fs.writeFileSync(fa, oldText + '\n');
fs.writeFileSync(fb, newText + '\n');

const median = (xs) => { const s = xs.slice().sort((a, b) => a - b); return s[s.length >> 1]; };
const time = (fn) => { const t = process.hrtime.bigint(); fn(); return Number(process.hrtime.bigint() - t) / 1e6; };

const gnu = spawnSync('diff', ['--version'], { encoding: 'utf8' });
if (gnu.status !== 0) { console.error('GNU diff is not available'); process.exit(1); }

// One warm-up of each, then interleaved rounds so both see the same machine state.
lineDiff(oldText, newText);
spawnSync('diff', [fa, fb], { stdio: 'ignore' });
const ours = [];
const html = [];
const theirs = [];
let changed = 0;
for (let i = 0; i < rounds; i++) {
  ours.push(time(() => { changed = lineDiff(oldText, newText).filter((e) => e.t !== ' ').length; }));
  html.push(time(() => diffHTML(oldText, newText)));
  theirs.push(time(() => {
    const r = spawnSync('diff', [fa, fb], { stdio: 'ignore' });
    if (r.status !== 1) throw new Error('diff exited with ' + r.status);
  }));
}
fs.rmSync(dir, { recursive: true, force: true });

const o = median(ours);
const h = median(html);
const g = median(theirs);
console.log(`pair: 2000 x 2000 lines, ${changed} changed entries, ${rounds} rounds (medians)`);
console.log(`lineDiff       ${o.toFixed(2)} ms`);
console.log(`diffHTML       ${h.toFixed(2)} ms`);
console.log(`GNU diff       ${g.toFixed(2)} ms (process start included)`);
console.log(`ratio lineDiff / GNU diff: ${(o / g).toFixed(2)}`);
console.log(`ratio diffHTML / GNU diff: ${(h / g).toFixed(2)}`);
