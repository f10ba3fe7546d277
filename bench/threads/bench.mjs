// How long a call answered from memory (platform_info) waits while each folder-wide command runs
// over a folder of 3,000 documents of about 2 KB, against the same call with nothing else running,
// in the same run of the real program. Goal: within 2x idle plus 20 ms.
// Run: bench/with-display node bench/threads/bench.mjs   (after scripts/setup)
import fs from 'node:fs';
import path from 'node:path';
import { launch, tempHome, waitFor } from '../../tests/e2e/lib/app.mjs';

const RUNS = Number(process.env.RUNS || 7);
const DOCS = Number(process.env.DOCS || 3000);
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];

const home = tempHome('mirelo-bench-');
const root = path.join(home, 'notes');
const assets = path.join(root, 'assets');
fs.mkdirSync(assets, { recursive: true });
// A small PNG, one per document, every tenth left unused.
const png = Buffer.from('89504e470d0a1a0a0000000d4948445200000001000000010806000000' +
  '1f15c4890000000d49444154789c6360000002000185d6c1ec0000000049454e44ae426082', 'hex');
const para = '这是一段用来测试的文字，内容不长，但足够让文件接近两千字节。'.repeat(6);
for (let i = 0; i < DOCS; i++) {
  fs.writeFileSync(path.join(assets, `p${i}.png`), png);
  const ref = i % 10 ? `![图](assets/p${i}.png)\n\n` : '';
  fs.writeFileSync(path.join(root, `doc-${i}.md`), `# 文档 ${i}\n\n${ref}${para}\n\n${para}\n\n${para}\n`);
}
const doc = path.join(root, 'doc-1.md');
const app = await launch({ home, args: [doc] });
try {
  await waitFor(() => app.exec('return !!window.vditor && !!activeTab && activeTab.filePath === arguments[0]', doc),
    { what: 'the document', timeout: 20000 });
  // Each command started, then platform_info sent right behind it: the time to that answer.
  const result = await app.run(`
    const [root, runs, docs] = args;
    const wait = async () => { const t = performance.now(); await window.api.platform(); return performance.now() - t; };
    const html = Array.from({ length: docs }, (_, i) => '<p><img src="' + root + '/assets/p' + i + '.png"></p>').join('');
    const big = { list: Array.from({ length: 20000 }, (_, i) => ({ i, name: 'entry ' + i })) };
    const commands = {
      idle: async () => {},
      list_articles: () => window.api.listArticles(root),
      unused_images: () => window.api.unusedImages(root),
      inline_images: () => window.api.inlineImages(html, root + '/doc-1.md'),
      set_settings: () => window.api.setSettings({ recentColors: ['#123456'] }),
      kv_set: () => window.api.kvSet('bench-threads', big),
    };
    // The page settles after its first view; the idle figure is taken once it has.
    for (let i = 0; i < 20; i++) await wait();
    await new Promise((r) => setTimeout(r, 1000));
    const out = {};
    for (const [name, run] of Object.entries(commands)) {
      const waits = [], whole = [];
      for (let r = 0; r < runs; r++) {
        const t = performance.now();
        const done = run();
        waits.push(await wait());
        await done;
        whole.push(performance.now() - t);
      }
      out[name] = { waits, whole };
    }
    return out;`, root, RUNS, DOCS);
  const idle = median(result.idle.waits);
  console.log(`platform_info idle: ${idle.toFixed(1)} ms (goal during a command: <= ${(2 * idle + 20).toFixed(1)} ms)`);
  for (const [name, r] of Object.entries(result)) {
    if (name === 'idle') continue;
    const w = median(r.waits);
    console.log(`${name.padEnd(14)} platform_info ${w.toFixed(1)} ms (${(w / idle).toFixed(1)}x idle; command ${median(r.whole).toFixed(0)} ms)`);
  }
  // The trash last: it moves what it is given away.
  const trash = await app.run(`
    const [root] = args;
    const found = await window.api.unusedImages(root);
    const t = performance.now();
    const done = window.api.trashFiles(found.map((f) => f.path));
    const t1 = performance.now(); await window.api.platform(); const w = performance.now() - t1;
    await done;
    return { n: found.length, wait: w, whole: performance.now() - t };`, root);
  console.log(`trash_files    platform_info ${trash.wait.toFixed(1)} ms (${(trash.wait / idle).toFixed(1)}x idle; ${trash.n} files in ${trash.whole.toFixed(0)} ms)`);
} finally {
  await app.close();
}
