// One letter added to a paragraph of a long document in the rich view: the style and layout it
// forces and the frame after it, with the caret's paragraph at the start, middle and end, for style
// variants taken in turn in the same window (rounds interleaved, so the machine's load falls on
// each alike). Figures: the lowest and the median ms over the rounds, against the variant "as is".
// Run: bench/with-display node bench/editor/layout.mjs   (KB=200 the document size; ROUNDS=4;
// VARS='[["name","css"],...]' the variants, "as is" always first; HOW=added or typed)
import fs from 'node:fs';
import path from 'node:path';
import { launch, tempHome, waitFor, sleep } from '../../tests/e2e/lib/app.mjs';
import { markdown } from '../lib/markdown.mjs';

const KB = Number(process.env.KB || 200);
const ROUNDS = Number(process.env.ROUNDS || 4);
// "added": the letter put into the paragraph's text as it is; "typed": typed through the editor
// (the browser's editing command with the caret at the paragraph's end, the editor's input path).
const HOW = process.env.HOW || 'added';
const VARS = [['as is', ''], ...JSON.parse(process.env.VARS || '[["no scroll anchoring",".vditor-ir pre.vditor-reset { overflow-anchor: none; }"]]')];
const home = tempHome('mirelo-bench-layout-');
const file = path.join(home, 'doc.md');
fs.writeFileSync(file, markdown(KB * 1024));
const app = await launch({ home });
const got = {};
try {
  await waitFor(() => app.mapped(), { timeout: 180000, what: 'the window' });
  await waitFor(() => app.exec('return typeof activeTab !== "undefined" && !!activeTab && !!vditor'), { timeout: 180000, what: 'the first tab' });
  await app.req('POST', '/timeouts', { script: 600000 });
  await app.run('state.settings.largeFileKB = 999999; await cmdOpenPath(arguments[0]);', file);
  await sleep(3000);
  for (let round = 0; round < ROUNDS; round++) {
    for (const [name, css] of VARS) {
      const r = await app.run(`const [css, how] = args;
        const st = document.createElement('style'); st.textContent = css; document.head.appendChild(st);
        const root = editorEl(); const out = {};
        const raf = () => new Promise((res) => requestAnimationFrame(() => res()));
        const ps = root.querySelectorAll(':scope > p');
        for (const [at, p] of [['start', ps[0]], ['middle', ps[ps.length >> 1]], ['end', ps[ps.length - 1]]]) {
          p.scrollIntoView({ block: 'center' });
          await raf(); await raf(); await new Promise((res) => setTimeout(res, 200));
          const t = p.firstChild; const lay = []; const frame = [];
          const typed = how === 'typed';
          if (typed) {
            vditor.focus();
            const r = document.createRange(); r.selectNodeContents(p); r.collapse(false);
            getSelection().removeAllRanges(); getSelection().addRange(r);
            await raf(); await new Promise((res) => setTimeout(res, 600));
          }
          for (let i = 0; i < 6; i++) {
            await raf();
            const t0 = performance.now();
            if (typed) document.execCommand('insertText', false, 'x'); else t.appendData('x');
            void root.offsetHeight; const t1 = performance.now();
            await raf(); await new Promise((res) => { const mc = new MessageChannel(); mc.port1.onmessage = res; mc.port2.postMessage(0); });
            lay.push(t1 - t0); frame.push(performance.now() - t1);
          }
          if (typed) { vditor.setValue(vditor.getValue().replace(/x{6}/g, ''), true); await new Promise((res) => setTimeout(res, 1500)); } else t.deleteData(t.length - 6, 6);
          out[at] = { lay, frame };
        }
        st.remove();
        return out;`, css, HOW);
      for (const [at, v] of Object.entries(r)) {
        const k = `${name}|${at}`;
        got[k] = got[k] || { lay: [], frame: [] };
        got[k].lay.push(...v.lay);
        got[k].frame.push(...v.frame);
      }
    }
  }
} finally {
  await app.close();
}
const stat = (a) => { const s = [...a].sort((x, y) => x - y); return [s[0], s[s.length >> 1]]; };
console.log(`load average: ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
console.log(`${KB} KB, one letter ${HOW}; ms lowest/median of style+layout forced, then of the frame after; ratio of medians to "as is"`);
for (const [name] of VARS) {
  const cells = ['start', 'middle', 'end'].map((at) => {
    const [l0, lm] = stat(got[`${name}|${at}`].lay);
    const [f0, fm] = stat(got[`${name}|${at}`].frame);
    const [, blm] = stat(got[`as is|${at}`].lay);
    const [, bfm] = stat(got[`as is|${at}`].frame);
    const rel = name === 'as is' ? '' : ` (${(lm / Math.max(0.5, blm)).toFixed(2)}x, ${(fm / Math.max(0.5, bfm)).toFixed(2)}x)`;
    return `${at} ${l0.toFixed(0)}/${lm.toFixed(0)} + ${f0.toFixed(0)}/${fm.toFixed(0)}${rel}`;
  });
  console.log(`  ${name.padEnd(24)} ${cells.join('   ')}`);
}
