// Leaving a long rich tab right after an edit, and coming back to it, at 200 KB and 1 MB: the
// page's time from the switch to the next frame, with the tab's view kept against the same tab
// drawn again from its text (the way before views were kept), and the leave against the editor's
// own whole conversion of the edited view.
// Run: bench/with-display node bench/editor/tab-return.mjs   (after scripts/setup and a build)
// SIZES (KB, comma-separated) instead of 200,1024; RUNS returns of each kind per size.
import fs from 'node:fs';
import path from 'node:path';
import { start, tempHome, waitFor, sleep } from '../../tests/e2e/flows-helpers.mjs';
import { mixedDoc } from '../../tests/fixtures/long.mjs';

const SIZES = (process.env.SIZES || '200,1024').split(',').map(Number);
const RUNS = Number(process.env.RUNS || 3);
const median = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];

/** Runs an async function body in the page without holding the WebDriver request open. */
async function runLong(app, body, ...args) {
  await app.exec(`window.__res = undefined; const args = arguments;
    setTimeout(async () => { try { window.__res = { ok: await (async () => { ${body} })() }; } catch (e) { window.__res = { err: String(e) }; } }, 0);`, ...args);
  const r = await waitFor(() => app.exec('return window.__res || null'), { timeout: 1800000, interval: 200, what: 'the page' });
  if (r.err) throw new Error(r.err);
  return r.ok;
}

const FRAME = 'await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));';

const home = tempHome();
const small = path.join(home, 'small.md');
fs.writeFileSync(small, mixedDoc(4 * 1024));
const app = await start({ home, settings: { largeFileKB: 1 << 20 } });
try {
  await app.req('POST', '/timeouts', { script: 1800000 });
  await runLong(app, 'await cmdOpenPath(args[0]); return true;', small);
  const rows = [];
  for (const kb of SIZES) {
    const big = path.join(home, `big-${kb}.md`);
    fs.writeFileSync(big, mixedDoc(kb * 1024));
    await runLong(app, `await cmdOpenPath(args[0]);
      // Over 400,000 characters the load takes source mode: the rich view is chosen by hand.
      if (isSV()) { toggleSource(); while (isSV()) await new Promise((r) => setTimeout(r, 200)); }
      await new Promise((r) => setTimeout(r, 3000));
      return true;`, big);
    const r = await runLong(app, `
      const [small, big, runs] = args;
      const tabOf = (p) => tabs.find((t) => t.filePath === p);
      const time = async (fn) => { const t0 = performance.now(); fn(); ${FRAME} return performance.now() - t0; };
      const out = { leave: [], getValue: [], kept: [], drawn: [] };
      const edit = () => {
        const ps = [...editorEl().querySelectorAll(':scope > p')]; const p = ps[Math.floor(ps.length / 2)];
        const rg = document.createRange(); rg.selectNodeContents(p); rg.collapse(false);
        getSelection().removeAllRanges(); getSelection().addRange(rg);
        document.execCommand('insertText', false, 'x');
      };
      for (let i = 0; i < runs; i++) {
        // The editor's own whole conversion of an edited view: what the leave took before.
        edit();
        out.getValue.push(await time(() => vditor.getValue()));
        edit();
        out.leave.push(await time(() => activateTab(tabOf(small))));
        await leftTextsSoon();
        await new Promise((r) => setTimeout(r, 1500));
        out.kept.push(await time(() => activateTab(tabOf(big))));
        await new Promise((r) => setTimeout(r, 1500));
        activateTab(tabOf(small));
        // The same return drawn again from the text, as before views were kept.
        const t = tabOf(big);
        t.content = t.content;
        await new Promise((r) => setTimeout(r, 500));
        out.drawn.push(await time(() => activateTab(t)));
        await new Promise((r) => setTimeout(r, 3000));
      }
      return out;`, small, big, RUNS);
    rows.push({ kb, ...Object.fromEntries(Object.entries(r).map(([k, v]) => [k, Math.round(median(v))])) });
    await runLong(app, 'await closeTab(tabs.find((t) => t.filePath === args[0]), { skipConfirm: true }); return true;', big);
    await sleep(500);
  }
  console.log('size KB | leave after an edit ms | whole conversion it no longer does ms | return, view kept ms | return, drawn again ms | kept/drawn');
  for (const r of rows) {
    console.log(`${r.kb} | ${r.leave} | ${r.getValue} | ${r.kept} | ${r.drawn} | ${(r.kept / r.drawn).toFixed(3)}`);
  }
} finally {
  await app.close();
}
