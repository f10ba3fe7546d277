// What the typing path asks of the whole rich view per key: whether it holds blocks that make the
// engine redraw more than the block typed in. The answer kept between changes is the view's own
// after every kind of change, whether the change is still queued or already reported.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { lutePage } from './lib/lute-page.mjs';

const DOC = [
  '# Title', 'A paragraph with *emphasis* and `code`.', '```js\nconst x = 1;\n```', '- one\n- two\n  - nested',
  '> a quote', 'Last paragraph.',
].join('\n\n') + '\n';

test('the kept answer on the view\'s redraw blockers follows every change of the view', async () => {
  const p = lutePage();
  const r = JSON.parse(await p.ev(`(async () => {
    const lute = vditor.vditor.lute;
    const root = document.createElement('div');
    document.body.appendChild(root);
    root.innerHTML = lute.Md2VditorIRDOM(${JSON.stringify(DOC)});
    const truth = () => !!root.querySelector('.vditor-ir__node--expand, .vditor-ir__preview[data-render="2"], :scope > [data-type="link-ref-defs-block"], :scope > [data-type="footnotes-block"], [data-type="toc-block"]');
    const leaf = (el) => document.createTreeWalker(el, NodeFilter.SHOW_TEXT).firstChild();
    const defs = lute.Md2VditorIRDOM('[a]: https://example.com\\n');
    const notes = lute.Md2VditorIRDOM('x[^1]\\n\\n[^1]: a note\\n');
    const toc = lute.Md2VditorIRDOM('[toc]\\n');
    const bad = [];
    const seen = new Set();
    const check = (what) => { const got = _viewHasRedrawBlockers(root); seen.add(got); if (got !== truth()) bad.push(what); };
    const edits = [
      ['text typed', () => { leaf(root.children[1]).data += 'q'; }],
      ['a marker opened deep inside', () => { root.querySelector('[data-type="em"]').classList.add('vditor-ir__node--expand'); }],
      ['the marker closed', () => { root.querySelector('.vditor-ir__node--expand').classList.remove('vditor-ir__node--expand'); }],
      ['a preview waiting to render', () => { root.querySelector('.vditor-ir__preview').setAttribute('data-render', '2'); }],
      ['the preview rendered', () => { root.querySelector('.vditor-ir__preview').setAttribute('data-render', '1'); }],
      ['definitions at the end', () => { root.insertAdjacentHTML('beforeend', defs); }],
      ['text typed in them', () => { leaf(root.lastElementChild).data += 'x'; }],
      ['definitions moved into a quote', () => { root.querySelector('blockquote').appendChild(root.lastElementChild); }],
      ['the quote gone', () => { root.querySelector('blockquote').remove(); }],
      ['footnotes at the end', () => { root.insertAdjacentHTML('beforeend', notes); }],
      ['the footnotes gone', () => { root.querySelector('[data-type="footnotes-block"]').remove(); }],
      ['an outline inside a list', () => { root.querySelector('li').insertAdjacentHTML('beforeend', toc); }],
      ['the outline gone', () => { root.querySelector('[data-type="toc-block"]').remove(); }],
      ['a block replaced', () => { root.children[1].outerHTML = lute.SpinVditorIRDOM(root.children[1].outerHTML); }],
      ['everything reloaded with an outline', () => { root.innerHTML = lute.Md2VditorIRDOM('[toc]\\n\\n# A\\n\\ntext\\n'); }],
      ['everything reloaded without', () => { root.innerHTML = lute.Md2VditorIRDOM('# A\\n\\ntext\\n'); }],
    ];
    // Asked while the change is still queued, then (a second time through) once it has been
    // reported to the watch.
    for (const reported of [false, true]) {
      root.innerHTML = lute.Md2VditorIRDOM(${JSON.stringify(DOC)});
      check('first');
      for (const [what, edit] of edits) {
        edit();
        if (reported) await new Promise((res) => setTimeout(res, 0));
        check(what + (reported ? ', reported' : ''));
        check(what + ', asked twice');
      }
    }
    // Another view is answered for itself.
    const other = document.createElement('div');
    other.innerHTML = toc;
    const o = _viewHasRedrawBlockers(other);
    return JSON.stringify({ bad, seen: [...seen], o });
  })()`));
  assert.deepEqual(r.bad, []);
  assert.deepEqual(r.seen.sort(), [false, true], 'both answers were met');
  assert.equal(r.o, true);
});

// A letter typed into a paragraph the engine read back the same is taken without asking the
// engine again only where the engine's reading would indeed be the same: each case types into a
// paragraph the engine drew, and whenever the quick answer is yes, the engine must agree.
test('the quick answer on a typed letter never differs from the engine\'s own reading', async () => {
  const p = lutePage();
  const r = JSON.parse(await p.ev(`(() => {
    const lute = vditor.vditor.lute;
    const root = document.createElement('div');
    document.body.appendChild(root);
    // [Markdown, which text node of the paragraph (index among its children; -1 the last),
    // where in it (-1 its end), what is typed, the quick answer expected]
    const cases = [
      ['这是第 7 段中文文字，混合 English words and *emphasis* here, 还有一些标点。Lorem ipsum amet 7.', -1, -1, 'q', true],
      ['这是第 7 段中文文字，混合 English words and *emphasis* here.', -1, 3, '字', true],
      ['Plain words only', 0, 5, 'x', true],
      ['2024年的计划', 0, -1, '表', true],
      ['word *em* after', -1, 0, 'x', false],
      ['word _under_ after', -1, 0, 'x', false],
      ['. point', 0, 0, '1', false],
      ['a "quoted" word', 0, -1, 'x', false],
      ['see www', 0, -1, '.', false],
      ['an emoji smile', 0, 8, ':', false],
      ['a == mark', 0, -1, 'x', false],
      ['text \`code\` more', 0, 2, 'x', true],
    ];
    const out = [];
    for (const [md, at, off, data, want] of cases) {
      root.innerHTML = lute.Md2VditorIRDOM(md + '\\n');
      const el = root.firstElementChild;
      _steadyBlock = { el, html: el.outerHTML };
      const kids = Array.from(el.childNodes);
      const node = kids[at < 0 ? kids.length + at : at];
      if (!node || node.nodeType !== 3) { out.push({ md, err: 'no text node there' }); continue; }
      const end = (off < 0 ? node.data.length : off) + data.length;
      node.data = node.data.slice(0, end - data.length) + data + node.data.slice(end - data.length);
      const quick = _inertEdit(el, node, end, data);
      const copy = el.cloneNode(true);
      const c = copy.childNodes[kids.indexOf(node)];
      c.splitText(end).before(document.createElement('wbr'));
      const engine = lute.SpinVditorIRDOM(copy.outerHTML) === copy.outerHTML;
      out.push({ md, quick, want, engine });
    }
    // A paragraph other than the one last read, or one changed since, is never answered quickly.
    root.innerHTML = lute.Md2VditorIRDOM('one two\\n\\nthree four\\n');
    const [a, b] = root.children;
    _steadyBlock = { el: a, html: a.outerHTML };
    b.firstChild.data += 'x';
    const other = _inertEdit(b, b.firstChild, b.firstChild.data.length, 'x');
    a.firstChild.data = 'one, two';
    a.firstChild.data += 'x';
    const changed = _inertEdit(a, a.firstChild, a.firstChild.data.length, 'x');
    return JSON.stringify({ out, other, changed });
  })()`));
  for (const c of r.out) {
    assert.equal(c.err, undefined, c.md);
    if (c.quick) assert.equal(c.engine, true, `quick yes where the engine reads it otherwise: ${c.md}`);
    assert.equal(c.quick, c.want, c.md);
  }
  assert.equal(r.other, false);
  assert.equal(r.changed, false);
});

// Whether the view is long is asked on every key from the blocks' kept markup: the answer is the
// one the whole markup's length gives, around the threshold, after a block grows, and with a bare
// text node among the blocks.
test('the long-view answer follows the whole markup\'s length', async () => {
  const p = lutePage();
  const r = JSON.parse(await p.ev(`(() => {
    const root = document.createElement('div');
    document.body.appendChild(root);
    const block = (n) => '<p data-block="0">' + 'x'.repeat(n) + '</p>';
    const tag = block(0).length;
    const out = [];
    for (const extra of [-1, 0, 1]) {
      const each = Math.floor(LONG_VIEW_CHARS / 4) - tag;
      root.innerHTML = block(each).repeat(3) + block(LONG_VIEW_CHARS - 3 * (each + tag) - tag + extra);
      out.push([extra, longView(root), root.innerHTML.length >= LONG_VIEW_CHARS]);
    }
    root.innerHTML = block(100).repeat(3);
    const short = longView(root);
    root.firstChild.firstChild.data += 'y'.repeat(LONG_VIEW_CHARS);
    const grown = longView(root);
    root.innerHTML = block(10);
    root.appendChild(document.createTextNode('z'.repeat(LONG_VIEW_CHARS)));
    const loose = longView(root);
    return JSON.stringify({ out, short, grown, loose });
  })()`));
  for (const [extra, got, want] of r.out) assert.equal(got, want, `${extra} around the threshold`);
  assert.deepEqual(r.out.map((x) => x[2]), [false, true, true]);
  assert.equal(r.short, false);
  assert.equal(r.grown, true);
  assert.equal(r.loose, true);
});
