// The rich view's markup for undo steps, kept per block: after every kind of change it is the
// view's own markup, blocks with drawn previews taken through the engine's one-block path.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { lutePage } from './lib/lute-page.mjs';

const DOC = [
  '# Title', 'A paragraph with *emphasis* and `code`.', '```js\nconst x = 1;\n```', '- one\n- two\n  - nested',
  '> a quote', '| a | b |\n| --- | --- |\n| 1 | 2 |', '$$\nx^2\n$$', 'Last paragraph.',
].join('\n\n') + '\n';

// An empty view in the page, the engine at hand, and the first text of an element.
const A_VIEW = `const lute = vditor.vditor.lute;
    const root = document.createElement('div');
    document.body.appendChild(root);
    const leaf = (el) => document.createTreeWalker(el, NodeFilter.SHOW_TEXT).firstChild();`;

test('the kept markup follows every change of the view', () => {
  const p = lutePage();
  const r = JSON.parse(p.ev(`JSON.stringify((() => {
    ${A_VIEW}
    root.innerHTML = lute.Md2VditorIRDOM(${JSON.stringify(DOC)});
    const single = (wrap) => wrap.innerHTML;
    const bad = [];
    const check = (what) => { const got = undoMarkup(root, single); if (got !== root.innerHTML) bad.push(what); };
    const edits = [
      ['nothing', () => {}],
      ['text typed in a block', () => { leaf(root.children[1]).data += ' typed'; }],
      ['text typed deep in a list', () => { leaf(root.children[3].querySelector('ul ul')).data += 'x'; }],
      ['an attribute', () => { root.children[0].classList.add('vditor-ir__node--expand'); }],
      ['the attribute again', () => { root.children[0].classList.remove('vditor-ir__node--expand'); }],
      ['a caret mark', () => { const s = document.createElement('span'); s.className = 'vditor-wbr'; root.children[4].appendChild(s); }],
      ['the caret mark gone', () => { root.querySelector('.vditor-wbr').remove(); }],
      ['a block inserted', () => { root.children[2].insertAdjacentHTML('afterend', lute.Md2VditorIRDOM('New block.')); }],
      ['a block removed', () => { root.children[3].remove(); }],
      ['a block replaced', () => { root.children[1].outerHTML = lute.SpinVditorIRDOM(root.children[1].outerHTML); }],
      ['blocks moved', () => { root.appendChild(root.firstElementChild); }],
      ['a child inside replaced', () => { const c = root.children[0]; c.replaceChild(document.createTextNode('plain'), c.lastChild); }],
      ['everything reloaded', () => { root.innerHTML = lute.Md2VditorIRDOM('# Other\\n\\ntext\\n'); }],
    ];
    check('first');
    for (const [what, edit] of edits) { edit(); check(what); check(what + ', asked twice'); }
    // Text straight under the root is not kept per block.
    root.appendChild(document.createTextNode('loose'));
    const loose = undoMarkup(root, single);
    // A block with a drawn preview goes through the one-block path, once until it changes.
    root.innerHTML = lute.Md2VditorIRDOM(${JSON.stringify(DOC)});
    const math = root.querySelector('.vditor-ir__preview');
    math.setAttribute('data-render', '1');
    const seen = [];
    const marked = (wrap) => { seen.push(wrap.children.length); return '<!--one-->' + wrap.innerHTML; };
    const want = () => [...root.children].map((el) => (el.querySelector('.vditor-ir__preview[data-render="1"]') ? '<!--one-->' : '') + el.outerHTML).join('');
    const a = undoMarkup(root, marked);
    const previewed = a === want() && a.includes('<!--one-->');
    const b = undoMarkup(root, marked);
    math.parentElement.appendChild(document.createTextNode(' '));
    const c = undoMarkup(root, marked);
    const after = c === want();
    // The root's other views: a new root starts afresh.
    const other = document.createElement('div');
    other.innerHTML = '<p>x</p>';
    const o = undoMarkup(other, single);
    return { bad, loose, previewed, same: a === b, after, seen, o };
  })())`));
  assert.deepEqual(r.bad, []);
  assert.equal(r.loose, null);
  assert.ok(r.previewed && r.same && r.after, JSON.stringify(r));
  assert.deepEqual(r.seen, [1, 1], 'the previewed block is taken once, then again after it changed');
  assert.equal(r.o, '<p>x</p>');
});

test('the caret mark is placed where the engine places it, without touching the view', () => {
  const p = lutePage();
  const r = JSON.parse(p.ev(`JSON.stringify((() => {
    ${A_VIEW}
    const single = (wrap) => '<!--one-->' + wrap.innerHTML.replace('<span class="vditor-wbr"></span>', '<wbr>');
    const texts = (el) => { const w = document.createTreeWalker(el, NodeFilter.SHOW_TEXT); const out = []; while (w.nextNode()) out.push(w.currentNode); return out; };
    const at = (node, offset, endNode, endOffset) => {
      const rg = document.createRange();
      rg.setStart(node, offset);
      rg.setEnd(endNode || node, endNode ? endOffset : offset);
      getSelection().removeAllRanges();
      getSelection().addRange(rg);
    };
    const cases = [
      ['start of a heading', () => at(texts(root.children[0])[0], 0)],
      ['inside a paragraph', () => at(texts(root.children[1])[0], 3)],
      ['end of a paragraph', () => { const t = texts(root.children[1]).pop(); at(t, t.length); }],
      ['between elements of a paragraph', () => at(root.children[1], 1)],
      ['deep in a nested list', () => at(texts(root.children[3].querySelector('ul ul'))[0], 2)],
      ['in a code block', () => at(texts(root.children[2]).pop(), 1)],
      ['in a block with a drawn preview', () => { root.querySelector('.vditor-ir__preview').setAttribute('data-render', '1'); at(texts(root.children[6])[0], 1); }],
      ['a selection over two blocks', () => at(texts(root.children[1])[0], 2, texts(root.children[4])[0], 1)],
    ];
    const out = [];
    for (const [what, place] of cases) {
      root.innerHTML = lute.Md2VditorIRDOM(${JSON.stringify(DOC)});
      undoMarkup(root, single);
      place();
      const before = root.innerHTML;
      const rg = getSelection().getRangeAt(0);
      const sel = [rg.startContainer, rg.startOffset, rg.endContainer, rg.endOffset];
      const got = caretMarkup(root, single);
      const untouched = root.innerHTML === before && root.childNodes.length === root.children.length;
      const now = getSelection().getRangeAt(0);
      const kept = [now.startContainer, now.startOffset, now.endContainer, now.endOffset].every((x, i) => x === sel[i]);
      // The engine's way: the mark put into the view at the selection's start, each block with a
      // drawn preview taken through the one-block path.
      const mark = document.createElement('span');
      mark.className = 'vditor-wbr';
      rg.cloneRange().insertNode(mark);
      const want = [...root.children].map((el) => {
        if (!el.querySelector('.vditor-ir__preview[data-render="1"]')) return el.outerHTML;
        const wrap = document.createElement('div');
        wrap.appendChild(el.cloneNode(true));
        return single(wrap);
      }).join('').replace('<span class="vditor-wbr"></span>', '<wbr>');
      out.push({ what, same: got === want, marked: (got || '').split('<wbr>').length === 2, untouched, kept });
    }
    // Where a copy could read otherwise it leaves the step to the engine.
    const none = [];
    root.innerHTML = lute.Md2VditorIRDOM(${JSON.stringify(DOC)});
    at(root, 2);
    none.push(caretMarkup(root, single));
    getSelection().removeAllRanges();
    none.push(caretMarkup(root, single));
    at(texts(root.children[1])[0], 1);
    root.children[4].appendChild(document.createElement('wbr'));
    none.push(caretMarkup(root, single));
    root.querySelector('wbr').remove();
    const outside = document.createElement('p');
    outside.textContent = 'elsewhere';
    document.body.appendChild(outside);
    at(outside.firstChild, 2);
    none.push(caretMarkup(root, single));
    return { out, none };
  })())`));
  for (const c of r.out) assert.deepEqual(c, { what: c.what, same: true, marked: true, untouched: true, kept: true });
  assert.deepEqual(r.none, [null, null, null, null]);
});

test('the whole markup read from the kept blocks stays the view\'s own, also for blocks taken out and put back', () => {
  const p = lutePage();
  const r = JSON.parse(p.ev(`JSON.stringify((() => {
    ${A_VIEW}
    root.innerHTML = lute.Md2VditorIRDOM(${JSON.stringify(DOC)});
    const bad = [];
    let held = null;
    const edits = [
      ['text typed', () => { leaf(root.children[1]).data += 'y'; }],
      ['a block taken out', () => { held = root.children[1]; held.remove(); }],
      ['the block edited while out', () => { leaf(held).data += ' out'; }],
      ['and put back', () => { root.insertBefore(held, root.children[1]); }],
      ['a block edited then replaced', () => { leaf(root.children[0]).data += 'z'; root.children[0].outerHTML = lute.SpinVditorIRDOM(root.children[0].outerHTML); }],
      ['a deep node taken out of a block', () => { root.children[3].querySelector('ul ul').remove(); }],
    ];
    rootMarkup(root);
    for (const [what, edit] of edits) {
      edit();
      if (rootMarkup(root) !== root.innerHTML) bad.push(what);
      if (undoMarkup(root, (w) => w.innerHTML) !== root.innerHTML) bad.push(what + ' (undo)');
    }
    root.appendChild(document.createTextNode('loose'));
    return { bad, loose: rootMarkup(root) };
  })())`));
  assert.deepEqual(r.bad, []);
  assert.equal(r.loose, null);
});
