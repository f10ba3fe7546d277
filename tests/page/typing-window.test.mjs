// The typing window over a rich view with the real engine: far blocks read-only, the markup every
// reader takes (undo steps, the kept blocks, the text) as it is without the window, and a caret set
// by the page into a far block finding it editable.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { lutePage } from './lib/lute-page.mjs';

const blocks = [];
for (let i = 0; i < 60; i++) {
  blocks.push(i % 6 === 0 ? `## Heading ${i}` : i % 6 === 2 ? `- item ${i}\n- item <b>${i}</b> [link](https://e.com/${i} "t>\\"i")`
    : i % 6 === 4 ? '```js\nconst x = "' + i + '>";\n```' : `Paragraph ${i} with *emphasis* and \`code\`.`);
}
blocks.splice(30, 0, '[toc]');
const DOC = blocks.join('\n\n') + '\n';

// A rich view the window acts on, with a reach of 2 and the caret at a block's start.
const A_VIEW = `const lute = vditor.vditor.lute;
    const root = document.querySelector('.vditor-reset');
    vditor.vditor.currentMode = 'ir';
    vditor.vditor.ir = { element: root };
    typingWindow.minBlocks = 10;
    typingWindow.minChars = 0;
    typingWindow.reach = 2;
    root.innerHTML = lute.Md2VditorIRDOM(${JSON.stringify(DOC)});
    const plain = root.innerHTML;
    const caretAt = (i) => { const r = document.createRange(); r.setStart(root.children[i], 0); getSelection().removeAllRanges(); getSelection().addRange(r); };
    const shut = () => [...root.children].map((el, i) => (windowShut(el) ? i : -1)).filter((i) => i >= 0);`;

test('the window marks only far blocks, and every reader of the view sees its markup without the marks', () => {
  const p = lutePage();
  const r = JSON.parse(p.ev(`JSON.stringify((() => {
    ${A_VIEW}
    const toc = [...root.children].findIndex((el) => el.getAttribute('data-type') === 'toc-block');
    const text = lute.VditorIRDOM2Md(plain);
    const single = (wrap) => wrap.innerHTML;
    const bad = [];
    for (const at of [0, 5, 29, 31, 60]) {
      caretAt(at);
      fitTypingWindow(true);
      const s = shut();
      const want = [...root.children].map((el, i) => i).filter((i) => Math.abs(i - at) > 2 && i !== toc);
      if (JSON.stringify(s) !== JSON.stringify(want)) bad.push(['marked', at, s.length, want.length]);
      if (rootMarkup(root) !== plain) bad.push(['kept markup', at]);
      if (undoMarkup(root, single) !== plain) bad.push(['undo markup', at]);
      if (windowFreeView(root, root.innerHTML) !== plain) bad.push(['view markup', at]);
      if (lute.VditorIRDOM2Md(rootMarkup(root)) !== text) bad.push(['text', at]);
      const marked = caretMarkup(root, single);
      if (marked === null || marked.replace('<wbr>', '') !== plain) bad.push(['caret markup', at]);
    }
    // Below the window's size the view is left as it is, marks taken off.
    typingWindow.minBlocks = 1000;
    fitTypingWindow();
    const off = shut();
    return { bad, off, tocKept: root.children[toc].getAttribute('contenteditable') };
  })())`));
  assert.deepEqual(r.bad, []);
  assert.deepEqual(r.off, []);
  assert.equal(r.tocKept, 'false', 'the engine\'s own read-only block stays so');
});

test('a caret the page sets in a far block finds it editable at once; a selection spans its ends', () => {
  const p = lutePage();
  const r = JSON.parse(p.ev(`JSON.stringify((() => {
    ${A_VIEW}
    caretAt(0);
    fitTypingWindow(true);
    const before = root.children[50].getAttribute('contenteditable');
    const cases = [
      ['addRange', () => caretAt(50), 50],
      ['collapse', () => getSelection().collapse(root.children[40], 0), 40],
      ['setBaseAndExtent', () => getSelection().setBaseAndExtent(root.children[10], 0, root.children[20], 0), 20],
      ['a caret on the root', () => getSelection().collapse(root, 45), 45],
    ];
    const out = {};
    for (const [name, set, at] of cases) {
      set();
      out[name] = [at - 2, at, at + 2].map((i) => root.children[i].getAttribute('contenteditable'));
    }
    // A selection over many blocks keeps all of them editable.
    getSelection().setBaseAndExtent(root.children[10], 0, root.children[20], 0);
    fitTypingWindow(true);
    const spanned = shut().filter((i) => i >= 8 && i <= 22);
    return { before, out, spanned };
  })())`));
  assert.equal(r.before, 'false');
  for (const [name, got] of Object.entries(r.out)) assert.deepEqual(got, [null, null, null], name);
  assert.deepEqual(r.spanned, []);
});

test('the window\'s own moves are no change of the view for its watchers', () => {
  const p = lutePage();
  const r = JSON.parse(p.ev(`JSON.stringify((() => {
    ${A_VIEW}
    caretAt(0);
    fitTypingWindow(true);
    const seen = [];
    const o = new MutationObserver(() => {});
    o.observe(root, { subtree: true, attributes: true, childList: true, characterData: true });
    caretAt(40);
    fitTypingWindow(true);
    const moves = o.takeRecords();
    root.children[40].setAttribute('data-x', '1');
    const edit = o.takeRecords();
    return { moves: moves.length, ownLeft: notWindowRecords(moves).length, edit: notWindowRecords(edit).length };
  })())`));
  assert.ok(r.moves > 0, 'the window moved');
  assert.equal(r.ownLeft, 0);
  assert.equal(r.edit, 1);
});

test('the mark is taken out of a start tag whatever its values hold', () => {
  const p = lutePage();
  const r = JSON.parse(p.ev(`JSON.stringify((() => {
    ${A_VIEW}
    const cases = [
      ['<p data-a="x>y" data-b="contenteditable=&quot;false&quot;">t</p>', '<p data-a="x>y" data-b="contenteditable=&quot;false&quot;">t</p>'],
      ['<p data-a="x>y">a contenteditable="false" b</p>', '<p data-a="x>y">a contenteditable="false" b</p>'],
    ];
    const out = [];
    for (const [html, want] of cases) {
      const wrap = document.createElement('div');
      wrap.innerHTML = html;
      const el = wrap.firstElementChild;
      root.appendChild(el);
      caretAt(0);
      fitTypingWindow(true);
      out.push([el.getAttribute('contenteditable'), windowFreeMarkup(el, el.outerHTML) === want]);
      el.remove();
    }
    return out;
  })())`));
  assert.deepEqual(r, [['false', true], ['false', true]]);
});
