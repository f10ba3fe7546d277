// Keystroke to painted frame in documents of 10 KB to 1 MB in both editor modes, each against an
// empty document measured in the same run; and the time from exec to app_ready restoring a
// session of 20 tabs of 1 MB against an empty session.
// Run: bench/with-display node bench/editor/bench.mjs   (after scripts/setup and a build)
import fs from 'node:fs';
import path from 'node:path';
import { launch, tempHome, waitFor, sleep, xdotool } from '../../tests/e2e/lib/app.mjs';

const KEYS = Number(process.env.KEYS || 12);
const RUNS = Number(process.env.RUNS || 3);
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];

/** Markdown of about `bytes` bytes: headings, paragraphs with emphasis and links, lists, code. */
function markdown(bytes) {
  const parts = [];
  let n = 0;
  for (let i = 0; n < bytes; i++) {
    const block = i % 7 === 0 ? `## 第 ${i} 节 Section ${i}\n`
      : i % 7 === 3 ? `- item **${i}** with \`code\`\n- 第二项 [link](https://example.com/${i})\n- third item\n`
        : i % 7 === 5 ? '```js\nconst x = ' + i + ';\nconsole.log(x);\n```\n'
          : `这是第 ${i} 段中文文字，混合 English words and *emphasis* here, 还有一些标点。Lorem ipsum dolor sit amet ${i}.\n`;
    parts.push(block);
    n += Buffer.byteLength(block) + 1;
  }
  return parts.join('\n');
}

async function keystrokes(app, text, mode) {
  await app.run(`
    const [text, mode] = args;
    if (vditor.getCurrentMode() !== mode) toggleSource();
    vditor.setValue(text, true);
    await new Promise((r) => setTimeout(r, 300));
    vditor.focus();
    const el = editorEl();
    if (mode === 'sv') el.setSelectionRange(el.value.length, el.value.length);
    else {
      const r = document.createRange(); r.selectNodeContents(el.lastElementChild || el); r.collapse(false);
      getSelection().removeAllRanges(); getSelection().addRange(r);
    }
    window.__lat = [];
    if (!window.__probe) {
      window.__probe = true;
      document.addEventListener('keydown', () => { window.__t0 = performance.now(); }, true);
      document.addEventListener('input', () => {
        const t0 = window.__t0;
        requestAnimationFrame(() => requestAnimationFrame(() => window.__lat.push(performance.now() - t0)));
      }, true);
    }`, text, mode);
  await sleep(500);
  for (let i = 0; i < KEYS; i++) {
    xdotool('key', 'x');
    await sleep(150);
  }
  await waitFor(async () => (await app.exec('return window.__lat.length')) >= KEYS, { timeout: 300000, what: 'the frames' });
  const lat = await app.exec('return window.__lat');
  // Let the editor's delayed work after the last key end before the next document.
  await sleep(1500);
  return median(lat);
}

async function typingBench() {
  const app = await launch({ home: tempHome('mirelo-bench-') });
  try {
    await waitFor(() => app.mapped(), { timeout: 15000, what: 'the window' });
    await waitFor(() => app.exec('return typeof activeTab !== "undefined" && !!activeTab'), { what: 'the first tab' });
    xdotool('windowactivate', '--sync', app.windowId());
    await sleep(300);
    // Loading a large document into the rich view takes longer than WebDriver's default wait.
    await app.req('POST', '/timeouts', { script: 600000 });
    const rows = [];
    for (const mode of ['ir', 'sv']) {
      const base = await keystrokes(app, '', mode);
      for (const kb of [10, 100, 500, 1024]) {
        const text = markdown(kb * 1024);
        const ms = await keystrokes(app, text, mode);
        if (process.env.VERBOSE) console.error(mode, kb, ms);
        rows.push({ mode, size: kb >= 1024 ? '1 MB' : kb + ' KB', chars: text.length, ms, empty: base, ratio: ms / base });
      }
    }
    return rows;
  } finally {
    await app.close();
  }
}

async function startMs(home, expectTabs) {
  const t0 = Date.now();
  const app = await launch({ home });
  try {
    await waitFor(() => app.exec('return typeof activeTab !== "undefined" && !!activeTab && tabs.length === arguments[0]', expectTabs),
      { interval: 10, timeout: 120000, what: 'the restore' });
    return Date.now() - t0;
  } finally {
    await app.close();
    await sleep(300);
  }
}

async function startupBench() {
  const big = tempHome('mirelo-bench-');
  const dir = path.join(big, 'docs');
  fs.mkdirSync(dir);
  const text = markdown(1024 * 1024);
  const tabs = [];
  for (let i = 0; i < 20; i++) {
    const p = path.join(dir, `doc-${i}.md`);
    fs.writeFileSync(p, text);
    tabs.push({ path: p, draftId: null, scrollTop: 0 });
  }
  const cfg = path.join(big, 'config', 'Mirelo');
  fs.mkdirSync(cfg, { recursive: true });
  fs.writeFileSync(path.join(cfg, 'settings.json'), JSON.stringify({ recent: ['/x.md'], session: { tabs, active: 19 } }));
  const empty = tempHome('mirelo-bench-');
  fs.mkdirSync(path.join(empty, 'config', 'Mirelo'), { recursive: true });
  fs.writeFileSync(path.join(empty, 'config', 'Mirelo', 'settings.json'), JSON.stringify({ recent: ['/x.md'] }));
  const a = [];
  const b = [];
  for (let i = 0; i < RUNS; i++) {
    b.push(await startMs(empty, 1));
    a.push(await startMs(big, 20));
  }
  return { tabs20: median(a), empty: median(b), ratio: median(a) / median(b) };
}

const typing = await typingBench();
console.log('keystroke to painted frame (median of ' + KEYS + ' keys, 150 ms apart)');
for (const r of typing) {
  console.log(`  ${r.mode}  ${r.size.padStart(6)}  ${String(r.chars).padStart(8)} chars  ${r.ms.toFixed(1).padStart(7)} ms  empty ${r.empty.toFixed(1)} ms  ratio ${r.ratio.toFixed(1)}`);
}
const st = await startupBench();
console.log(`exec to app_ready (median of ${RUNS}): 20 tabs of 1 MB ${st.tabs20} ms, empty session ${st.empty} ms, ratio ${st.ratio.toFixed(2)}`);
