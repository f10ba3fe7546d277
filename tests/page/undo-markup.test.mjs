// The rich view's markup for undo steps, kept per block: after every kind of change it is the
// view's own markup, blocks with drawn previews taken through the engine's one-block path.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { lutePage } from './lib/lute-page.mjs';

const DOC = [
  '# Title', 'A paragraph with *emphasis* and `code`.', '```js\nconst x = 1;\n```', '- one\n- two\n  - nested',
  '> a quote', '| a | b |\n| --- | --- |\n| 1 | 2 |', '$$\nx^2\n$$', 'Last paragraph.',
].join('\n\n') + '\n';

test('the kept markup follows every change of the view', () => {
  const p = lutePage();
  const r = JSON.parse(p.ev(`JSON.stringify((() => {
    const lute = vditor.vditor.lute;
    const root = document.createElement('div');
    document.body.appendChild(root);
    root.innerHTML = lute.Md2VditorIRDOM(${JSON.stringify(DOC)});
    const single = (wrap) => wrap.innerHTML;
    const bad = [];
    const check = (what) => { const got = undoMarkup(root, single); if (got !== root.innerHTML) bad.push(what); };
    const leaf = (el) => document.createTreeWalker(el, NodeFilter.SHOW_TEXT).firstChild();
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
