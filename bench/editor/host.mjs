// What the web view itself costs per key in a long editing host, with no editor and no handlers:
// a 147 K-character editing host against a 3 K-character one placed among the same text, not
// editable. Both pages hold the same nodes and lay out the same; only the editing host differs.
// DELAY sets the ms between keys (default 40; a small one, e.g. 4, makes keys queue up, so the
// time per key shows as the spacing of the page's input events).
// Run: bench/with-display node bench/editor/host.mjs   (after scripts/setup and a build)
import fs from 'node:fs';
import { launch, tempHome, waitFor, sleep, xdotool } from '../../tests/e2e/lib/app.mjs';
const WORD = 'qwertyuiopasdfghjklzxcvbnmqwer';
const app = await launch({ home: tempHome('mirelo-host-') });
const SETUP = `
const [kind, at] = arguments;
document.querySelectorAll('#probe-wrap').forEach((e) => e.remove());
const wrap = document.createElement('div'); wrap.id = 'probe-wrap';
wrap.style.cssText = 'position:fixed;inset:0;overflow:auto;background:#fff;z-index:99999;font:14px sans-serif';
const para = (i) => '<p>这是第' + i + '段，' + 'abc def ghi jkl mno pqr stu vwx yz '.repeat(3) + '</p>';
const n = 1300;
let html = ''; for (let i = 0; i < n; i++) html += para(i);
let host;
if (kind === 'big') { wrap.innerHTML = '<div id="h" contenteditable="true">' + html + '</div>'; host = wrap.firstChild; }
else if (kind === 'small') {
  let small = ''; for (let i = 0; i < 26; i++) small += para(i);
  const k = Math.floor(n * at);
  let before = '', after = ''; for (let i = 0; i < n - 26; i++) (i < k ? (before += para(i)) : (after += para(i)));
  wrap.innerHTML = '<div>' + before + '</div><div id="h" contenteditable="true">' + small + '</div><div>' + after + '</div>';
  host = wrap.querySelector('#h');
}
document.body.appendChild(wrap);
const ps = host.querySelectorAll('p');
const p = kind === 'big' ? ps[Math.min(ps.length - 1, Math.floor((ps.length - 1) * at))] : ps[at >= 1 ? ps.length - 1 : at > 0 ? 13 : 0];
host.focus();
p.scrollIntoView({ block: 'center' });
const r = document.createRange(); r.selectNodeContents(p); r.collapse(false);
getSelection().removeAllRanges(); getSelection().addRange(r);
window.__in = []; window.__kd = [];
host.addEventListener('keydown', (e) => { e.stopPropagation(); }, true);
host.addEventListener('input', (e) => { e.stopPropagation(); window.__in.push(Date.now()); }, true);
return host.textContent.length;`;
try {
  await waitFor(() => app.mapped(), { timeout: 180000 });
  await waitFor(() => app.exec('return typeof activeTab !== "undefined" && !!activeTab && !!vditor'), { timeout: 180000 });
  xdotool('windowactivate', '--sync', app.windowId());
  for (let round = 0; round < 3; round++) {
    for (const kind of ['big', 'small']) {
      for (const at of [0, 1]) {
        const len = await app.exec(SETUP, kind, at);
        await sleep(1500);
        const sent0 = Date.now();
        xdotool('type', '--delay', process.env.DELAY || '40', WORD);
        const sent = Date.now();
        await waitFor(async () => (await app.exec('return window.__in.length')) >= WORD.length, { timeout: 60000, interval: 50 });
        const ins = await app.exec('return window.__in');
        console.log(`${kind.padEnd(6)} caret ${at ? 'end  ' : 'start'} host ${String(len).padStart(7)} chars  lag ${String(ins[ins.length - 1] - sent).padStart(5)} ms  per key ${((ins[ins.length - 1] - ins[0]) / 29).toFixed(1)} ms  typing ${sent - sent0} ms  load ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ')[0]}`);
      }
    }
  }
} finally { await app.close(); }
