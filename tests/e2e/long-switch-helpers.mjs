// What the long-document switch tests share: a probe that counts the engine's whole-document
// conversions on the page's thread, either way, a paragraph of the long mixed document, and the
// caret put at the end of a middle paragraph of the rich view.
import { sleep } from './flows-helpers.mjs';

/**
 * The probe, as a page script; `extra` is more of it, run after the counters are in.
 * @param {string} [extra]
 */
export function countWhole(extra = '') {
  return `const lute = vditor.vditor.lute; window.__whole = [];
  const toMd = lute.VditorIRDOM2Md;
  lute.VditorIRDOM2Md = function (html) {
    const md = toMd.call(this, html);
    // A conversion left to the worker gives no text here.
    if (String(html).length > 65536 && md !== '') window.__whole.push('view to text');
    return md;
  };
  const toView = lute.Md2VditorIRDOM;
  lute.Md2VditorIRDOM = function (md) {
    if (String(md).length > 32768) window.__whole.push('text to view');
    return toView.call(this, md);
  };
  ${extra}`;
}

export const PARA = '这是第 3410 段中文文字，混合 English words and *emphasis* here.';

/** Puts the caret at the end of a middle paragraph of the rich view. @param {any} app */
export async function caretInMiddle(app) {
  await app.exec(`vditor.focus(); const ps = [...editorEl().querySelectorAll(':scope > p')]; const p = ps[Math.floor(ps.length / 2)];
    p.scrollIntoView({ block: 'center' });
    const r = document.createRange(); r.selectNodeContents(p); r.collapse(false);
    getSelection().removeAllRanges(); getSelection().addRange(r);`);
  await sleep(200);
}
