// A bare text area in this WebKitGTK, outside the program: what its style and attributes change in
// the layout of a long Markdown text and in the cost of one typed character (inserted through the
// editing command, to the second frame after it) at the end, at places inside and at the start.
// Each variant runs in a fresh web process.
// Run: bench/with-display node bench/editor/textarea.mjs   (VARIANTS=name,name picks some)
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { markdown } from '../lib/markdown.mjs';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const ROOT = path.resolve(HERE, '../..');
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'mirelo-textarea-bench-'));
const probe = path.join(work, 'probe');
const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1', 'gtk+-3.0'], { encoding: 'utf8' }).trim().split(/\s+/);
execFileSync('cc', ['-O2', '-o', probe, path.join(HERE, 'textarea_probe.c'), ...flags]);
fs.writeFileSync(path.join(work, 'text.js'), `window.T256 = ${JSON.stringify(markdown(256 * 1024))};\nwindow.T1M = ${JSON.stringify(markdown(1024 * 1024))};\n`);

const BASE = 'font-family:sans-serif;font-size:16px;line-height:22px;white-space:pre-wrap;word-break:break-word;'
  + 'overflow-wrap:break-word;width:100%;height:100%;box-sizing:border-box;border:0;padding:10px;resize:none;';
const sheets = [path.join(ROOT, 'node_modules/vditor/dist/index.css'), path.join(ROOT, 'renderer/style.css')];
fs.writeFileSync(path.join(work, 'page.html'), `<!doctype html><html><head><meta charset="utf-8">
<style>html,body{margin:0;height:100%} #box{position:absolute;left:0;top:0;width:1280px;height:860px;display:flex}</style>
<script src="text.js"></script></head><body><div id="box" class="vditor"></div><script>
const q = new URLSearchParams(location.search);
const v = JSON.parse(q.get('v'));
const raf2 = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const med = (a) => [...a].sort((x, y) => x - y)[Math.floor(a.length / 2)];
async function run() {
  for (const href of v.sheets || []) {
    const l = document.createElement('link'); l.rel = 'stylesheet'; l.href = 'file://' + href; document.head.appendChild(l);
    await new Promise((r) => { l.onload = r; l.onerror = r; });
  }
  const ta = document.createElement('textarea');
  if (v.cls) ta.className = v.cls; else ta.style.cssText = ${JSON.stringify(BASE)} + (v.css || '');
  for (const [k, val] of Object.entries(v.attrs || {})) ta.setAttribute(k, val);
  document.getElementById('box').appendChild(ta);
  const grow = () => { if (v.autogrow) { ta.style.height = 'auto'; ta.style.height = ta.scrollHeight + 'px'; } };
  const key = async (at) => {
    const p = at === 1 ? ta.value.length : Math.floor(ta.value.length * at);
    ta.setSelectionRange(p, p); await raf2(); await sleep(100);
    const t0 = performance.now(); document.execCommand('insertText', false, 'x'); grow(); await raf2();
    return performance.now() - t0;
  };
  const keys = async (at, n) => { const a = []; for (let i = 0; i < n; i++) a.push(await key(at)); return med(a); };
  const load = (text) => { const t0 = performance.now(); ta.value = text; grow(); void ta.scrollHeight; return performance.now() - t0; };
  await raf2();
  ta.focus();
  const out = { empty: await keys(1, 5) };
  out.load256 = load(T256); out.first256 = await key(1); out.end256 = await keys(1, 5); out.mid256 = await keys(0.5, 2);
  ta.value = ''; await raf2();
  out.load1M = load(T1M); out.first1M = await key(1); out.end1M = await keys(1, 5);
  out.at99 = await keys(0.99, 2); out.at90 = await keys(0.9, 2); out.at50 = await keys(0.5, 2); out.at0 = await keys(0, 2);
  console.log('RESULT ' + JSON.stringify(out));
  document.title = 'done';
}
run();
</script></body></html>`);

const VARIANTS = [
  ['plain', {}],
  ['wrap=off; white-space:pre', { css: 'white-space:pre;overflow-wrap:normal;word-break:normal', attrs: { wrap: 'off' } }],
  ['word-break/overflow-wrap normal', { css: 'word-break:normal;overflow-wrap:normal' }],
  ['overflow-wrap:anywhere', { css: 'word-break:normal;overflow-wrap:anywhere' }],
  ['monospace', { css: 'font-family:monospace' }],
  ['the page\'s mono chain', { css: 'font-family:"JetBrains Mono","Cascadia Code",Consolas,"SF Mono",Menlo,"Liberation Mono",monospace' }],
  ['mono + CJK mono', { css: 'font-family:"DejaVu Sans Mono","Noto Sans Mono CJK SC"' }],
  ['no ligatures/kerning, optimizeSpeed', { css: 'font-variant-ligatures:none;font-kerning:none;text-rendering:optimizeSpeed' }],
  ['line-height:normal', { css: 'line-height:normal' }],
  ['spellcheck/autocorrect/autocapitalize off', { attrs: { spellcheck: 'false', autocorrect: 'off', autocapitalize: 'off' } }],
  ['fixed width 900px', { css: 'width:900px' }],
  ['contain:strict', { css: 'contain:strict' }],
  ['content-visibility:auto', { css: 'content-visibility:auto;contain-intrinsic-size:900px 800px' }],
  ['direction:ltr; unicode-bidi:isolate', { css: 'direction:ltr;unicode-bidi:isolate' }],
  ['unicode-bidi:plaintext', { css: 'unicode-bidi:plaintext' }],
  ['height grown to the text', { autogrow: true }],
  ['the page\'s and the editor\'s rules', { cls: 'vditor-sv vditor-reset', attrs: { spellcheck: 'false' }, sheets }],
];
const only = process.env.VARIANTS ? process.env.VARIANTS.split(',') : null;
const cols = ['empty', 'load256', 'first256', 'end256', 'mid256', 'load1M', 'first1M', 'end1M', 'at99', 'at90', 'at50', 'at0'];
console.log(`load average at start: ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
console.log('ms; loadN: value set and laid out; firstN: the first key after it; endN: a key at the end (median of 5);');
console.log('mid256 / atF: a key at that fraction of the 1 MB text (median of 2)');
console.log('variant'.padEnd(42) + cols.map((c) => c.padStart(9)).join(''));
for (const [name, v] of VARIANTS) {
  if (only && !only.includes(name)) continue;
  const url = 'file://' + path.join(work, 'page.html') + '?v=' + encodeURIComponent(JSON.stringify(v));
  const r = spawnSync(probe, [url], { encoding: 'utf8', timeout: 600000 });
  const line = `${r.stdout}\n${r.stderr}`.split('\n').find((l) => l.includes('RESULT '));
  const res = line ? JSON.parse(line.slice(line.indexOf('RESULT ') + 7)) : null;
  console.log(name.padEnd(42) + (res ? cols.map((c) => res[c].toFixed(0).padStart(9)).join('') : '  (no result)'));
}
console.log(`load average at end: ${fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
fs.rmSync(work, { recursive: true, force: true });
