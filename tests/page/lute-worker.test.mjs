// The engine's worker makes the rich view's markup of a text: with the page's own step over it
// (hard breaks and task boxes kept), the markup the page's engine draws, for every document of
// the edit-fidelity corpora and a long one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { lutePage } from './lib/lute-page.mjs';
import { ROOT } from './lib/page.mjs';
import { corpus } from '../fixtures/keep.mjs';
import { realDocs } from '../fixtures/real.mjs';
import { mixedDoc } from '../fixtures/long.mjs';

const LUTE = fs.readFileSync(path.join(ROOT, 'node_modules/vditor/dist/js/lute/lute.min.js'), 'utf8');
const WORKER = fs.readFileSync(path.join(ROOT, 'renderer/app/lute-worker.js'), 'utf8');

// The options the page's engine has in the stand-in editor, as the page hands them to the worker.
const OPTIONS = {
  emojis: {}, emojiSite: '', inlineMathDigit: true, autoSpace: false, callout: false, toc: true, footnotes: true,
  fixTermTypo: false, codeBlockPreview: true, mathBlockPreview: true, sanitize: true, paragraphBeginningSpace: false,
  listStyle: false, linkBase: '', linkPrefix: '', mark: true, gfmAutoLink: true, sup: false, sub: false,
};

/** The worker's script in a global of its own; answers each message's reply. */
function worker() {
  /** @type {any[]} */
  const out = [];
  const ctx = vm.createContext({ console, TextDecoder, TextEncoder, setTimeout, clearTimeout, setInterval, clearInterval, queueMicrotask });
  ctx.self = ctx;
  ctx.importScripts = () => vm.runInContext(LUTE, ctx);
  ctx.postMessage = (/** @type {any} */ m) => out.push(m);
  vm.runInContext(WORKER, ctx);
  ctx.onmessage({ data: { type: 'setup', lute: 'lute.min.js', options: OPTIONS } });
  return (/** @type {any} */ data) => {
    ctx.onmessage({ data: JSON.parse(JSON.stringify(data)) });
    return out.pop();
  };
}

test('the worker\'s markup of a text, with the page\'s step over it, is the markup the page\'s engine draws', () => {
  const ask = worker();
  const p = lutePage();
  const docs = [
    ...corpus(), ...realDocs().map(([n, s]) => ['real-' + n, s]),
    ['breaks and boxes', 'one  \ntwo\\\nthree\n\n- [ ] open\n- [x] done\n'],
    ['long', mixedDoc(80 * 1024)],
  ];
  assert.ok(docs.length >= 30);
  const bad = [];
  for (const [name, md] of docs) {
    const { id, html, error } = ask({ id: 7, md });
    assert.equal(id, 7);
    assert.equal(error, undefined, name);
    const same = p.ev(`keepMarkdownSyntax(${JSON.stringify(html)}, ${JSON.stringify(md)}) === vditor.vditor.lute.Md2VditorIRDOM(${JSON.stringify(md)})`);
    if (!same) bad.push(name);
  }
  assert.deepEqual(bad, []);
  // The markup's text request still answers text; a wrong-typed request is refused with a reason.
  const html = p.ev('vditor.vditor.lute.Md2VditorIRDOM("# T\\n\\npara\\n")');
  assert.equal(ask({ id: 8, html }).md, '# T\n\npara\n');
  assert.match(ask({ id: 9, html: 5 }).error, /not text/);
});
