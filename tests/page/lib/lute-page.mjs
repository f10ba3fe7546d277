// A page whose stand-in editor carries the editor's real engine (Lute, from the editor package),
// set up as the editor sets it up, with the engine's round trips as the editor runs them.
import fs from 'node:fs';
import path from 'node:path';
import { tabsPage } from '../tabs-harness.mjs';
import { ROOT } from './page.mjs';

const LUTE = fs.readFileSync(path.join(ROOT, 'node_modules/vditor/dist/js/lute/lute.min.js'), 'utf8');

export function lutePage() {
  const p = tabsPage();
  p.ev(LUTE);
  p.ev(`{
    const lute = Lute.New();
    lute.PutEmojis({}); lute.SetEmojiSite(''); lute.SetHeadingAnchor(false);
    lute.SetInlineMathAllowDigitAfterOpenMarker(true); lute.SetAutoSpace(false); lute.SetCallout(true);
    lute.SetToC(true); lute.SetFootnotes(true); lute.SetFixTermTypo(false); lute.SetVditorCodeBlockPreview(true);
    lute.SetVditorMathBlockPreview(true); lute.SetSanitize(true); lute.SetChineseParagraphBeginningSpace(false);
    lute.SetRenderListStyle(false); lute.SetLinkBase(''); lute.SetLinkPrefix(''); lute.SetMark(true);
    lute.SetGFMAutoLink(true); lute.SetSup(false); lute.SetSub(false);
    lute.SetVditorIR(true); lute.SetVditorWYSIWYG(false); lute.SetVditorSV(false);
    vditor = new FakeEditor();
    vditor.vditor.lute = lute;
    tuneEditor();
    // The editor hands its text out with non-breaking spaces as spaces.
    const asEditorGives = (md) => md.replace(/\u00a0/g, ' ');
    window.roundTrip = (md) => {
      const el = document.createElement('div');
      el.innerHTML = lute.Md2VditorIRDOM(md);
      return asEditorGives(lute.VditorIRDOM2Md(el.innerHTML));
    };
    window.spinFirst = (md) => {
      const el = document.createElement('div');
      el.innerHTML = lute.Md2VditorIRDOM(md);
      el.firstElementChild.outerHTML = lute.SpinVditorIRDOM(el.firstElementChild.outerHTML);
      return asEditorGives(lute.VditorIRDOM2Md(el.innerHTML));
    };
    // The editor's text after typing at the end of the last block: the block is read again with
    // the definition and footnote blocks, which then move, joined, to the end of the document.
    window.typeAtEnd = (md, text) => {
      const root = document.createElement('div');
      root.innerHTML = lute.Md2VditorIRDOM(md);
      const moved = '[data-type="link-ref-defs-block"], [data-type="footnotes-block"]';
      const blocks = [...root.children].filter((e) => !e.matches(moved));
      const block = blocks[blocks.length - 1] || root.lastElementChild;
      let leaf = block;
      while (leaf.lastElementChild && !/^(P|H[1-6])$/.test(leaf.tagName)) leaf = leaf.lastElementChild;
      const end = leaf.lastChild;
      if (end && end.nodeType === 3 && end.textContent.endsWith('\\n')) end.textContent = end.textContent.slice(0, -1) + text + '\\n';
      else leaf.appendChild(document.createTextNode(text));
      if (block.matches(moved)) {
        root.innerHTML = lute.SpinVditorIRDOM(root.innerHTML);
      } else {
        let html = block.outerHTML;
        for (const d of root.querySelectorAll(moved)) { html += d.outerHTML; d.remove(); }
        block.outerHTML = lute.SpinVditorIRDOM(html);
      }
      for (const type of ['link-ref-defs-block', 'footnotes-block']) {
        const all = root.querySelectorAll('[data-type="' + type + '"]');
        all.forEach((d, i) => { if (i) { all[0].insertAdjacentHTML('beforeend', d.innerHTML); d.remove(); } });
        if (all.length) root.appendChild(all[0]);
      }
      return asEditorGives(lute.VditorIRDOM2Md(root.innerHTML));
    };
  }`);
  return p;
}
