// Drawing the sidebar in the real program: `renderFiles` with the layout it causes, for folders
// of 10,000 and 100,000 documents against one of 100, in the same run. The tree holds ten
// folders of ten sub-folders each (the files spread below them); the list holds what the core's
// document list answers for that folder (its walk enters no folder after 5000 documents).
// Run: bench/with-display node bench/sidebar/bench.mjs   (after scripts/setup and a build in out/)
import { launch, waitFor } from '../../tests/e2e/lib/app.mjs';

const RUNS = Number(process.env.RUNS || 5);
const SIZES = [100, 10000, 100000];

const app = await launch();
try {
  await waitFor(() => app.mapped(), { what: 'the window', timeout: 15000 });
  await waitFor(() => app.exec('return typeof renderFiles === "function" && !!window.vditor'), { what: 'the page' });
  const results = {};
  for (const view of ['tree', 'list']) {
    for (const n of SIZES) {
      const ms = await app.run(`
        const [n, view, runs] = args;
        const root = '/bench';
        const tree = [];
        const list = [];
        const per = Math.max(1, Math.floor(n / 100));
        for (let i = 0; i < 10; i++) {
          const top = { name: 'part ' + i, path: root + '/part ' + i, dir: true, children: [] };
          for (let j = 0; j < 10; j++) {
            const sub = { name: 'ch ' + j, path: top.path + '/ch ' + j, dir: true, children: [] };
            const walked = list.length <= 5000;
            for (let k = 0; k < per; k++) {
              const name = 'note ' + k + '.md';
              const p = sub.path + '/' + name;
              sub.children.push({ name, path: p, dir: false });
              if (walked) list.push({ path: p, name, title: 'Note ' + i + '-' + j + '-' + k, excerpt: 'Some text of the note, long enough to wrap onto two lines in the list.', mtime: 1700000000000 + k * 1000, size: 100 });
            }
            top.children.push(sub);
          }
          tree.push(top);
        }
        state.folder = root;
        treeData = { root, tree };
        articles = list;
        setFileView(view);
        const times = [];
        for (let r = 0; r < runs; r++) {
          const t0 = performance.now();
          renderFiles();
          void document.getElementById(view === 'tree' ? 'file-tree' : 'file-list').scrollHeight;
          times.push(performance.now() - t0);
          await new Promise((res) => setTimeout(res, 30));
        }
        times.sort((a, b) => a - b);
        return times[Math.floor(times.length / 2)];`, n, view, RUNS);
      results[view + n] = ms;
      if (view === 'list') console.log(`  list of ${n} files: ${await app.exec('return articles.length')} entries`);
    }
    const base = results[view + 100];
    console.log(`${view}: 100 files ${base.toFixed(1)} ms; 10k ${results[view + 10000].toFixed(1)} ms (x${(results[view + 10000] / base).toFixed(1)}); `
      + `100k ${results[view + 100000].toFixed(1)} ms (x${(results[view + 100000] / base).toFixed(1)})  (median of ${RUNS})`);
  }
} finally {
  await app.close();
}
