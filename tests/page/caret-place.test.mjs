// The editor's caret kept apart from its nodes: the same nodes put back give the very point; the
// same text drawn again with its runs split otherwise gives the same text offset in its block,
// never the view's start.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { tabsPage } from './tabs-harness.mjs';

test('a kept caret comes back in the nodes put back and in the same text drawn again', () => {
  const p = tabsPage();
  const at = (html, pick) => p.ev(`{ editorEl().innerHTML = ${JSON.stringify(html)};
    const [node, offset] = (${pick})(editorEl());
    const r = document.createRange(); r.setStart(node, offset); r.collapse(true);
    getSelection().removeAllRanges(); getSelection().addRange(r);
    window.__place = _caretNow();
    JSON.stringify(window.__place) }`);
  const back = (html) => JSON.parse(p.ev(`{ ${html === null ? '' : `editorEl().innerHTML = ${JSON.stringify(html)};`}
    const r = caretRangeIn(editorEl(), window.__place);
    let block = r.startContainer; while (block.parentNode !== editorEl()) block = block.parentNode;
    const before = document.createRange(); before.setStart(block, 0); before.setEnd(r.startContainer, r.startOffset);
    JSON.stringify([Array.prototype.indexOf.call(editorEl().childNodes, block), before.toString(), r.startContainer.nodeType, r.collapsed]) }`));
  const doc = '<h1><span class="vditor-ir__marker"># </span>标题甲</h1><p>第一段 alpha</p><p>第二段 <em>omega</em>q0a</p>';
  // At the end of the last paragraph, after an inline run.
  at(doc, '(el) => [el.lastChild.lastChild, 3]');
  assert.deepEqual(back(null), [2, '第二段 omegaq0a', 3, true], 'the same nodes');
  assert.deepEqual(back('<h1><span class="vditor-ir__marker"># </span>标题甲</h1><p>第一段 alpha</p><p>第二段 <em>omega</em>q0</p>'.replace('q0', 'q0a')), [2, '第二段 omegaq0a', 3, true], 'drawn again the same');
  assert.deepEqual(back('<h1><span class="vditor-ir__marker"># </span>标题甲</h1><p>第一段 alpha</p><p>第二段 <em>ome</em>gaq0a</p>'), [2, '第二段 omegaq0a', 3, true], 'runs split otherwise');
  // In the middle of a heading's text, past its marker.
  at(doc, '(el) => [el.firstChild.lastChild, 2]');
  assert.deepEqual(back('<h1><span class="vditor-ir__marker"># </span>标题<b>甲</b></h1><p>x</p>'), [0, '# 标题', 3, true]);
  // A view now shorter: the caret goes to the end of its last block, not to the start.
  at(doc, '(el) => [el.lastChild.lastChild, 3]');
  assert.deepEqual(back('<p>only</p>'), [0, 'only', 3, true]);
  // A selection keeps both ends.
  p.ev(`{ editorEl().innerHTML = ${JSON.stringify(doc)};
    const r = document.createRange(); r.setStart(editorEl().childNodes[1].firstChild, 4); r.setEnd(editorEl().lastChild.firstChild, 2);
    getSelection().removeAllRanges(); getSelection().addRange(r);
    window.__place = _caretNow();
    editorEl().innerHTML = ${JSON.stringify(doc)}; }`);
  assert.equal(p.ev('caretRangeIn(editorEl(), window.__place).toString()'), 'alpha第二');
});
