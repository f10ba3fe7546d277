// The heading scan and the find bar on the real page scripts: headings through fences, front
// matter, indents and closing runs; patterns for case, whole words, regular expressions and CJK
// text; matches in both views with the cap and empty matches; replace all with its patterns;
// a pattern that does not compile changes nothing.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { tabsPage } from './tabs-harness.mjs';
import { RECORD_TOASTS } from './lib/page.mjs';

describe('mdHeadings', () => {
  test('a table of documents and the headings found in them', () => {
    const p = tabsPage();
    const h = (md) => p.val(`mdHeadings(${JSON.stringify(md)}).map((x) => [x.level, x.text, x.line, x.offset])`);
    const cases = [
      ['# One\ntext\n## Two ##\n', [[1, 'One', 0, 0], [2, 'Two', 2, 11]]],
      // Fences: a tilde line never closes a backtick fence, a shorter run or an info string neither.
      ['```\n# no\n~~~\n# still no\n```\n# yes\n', [[1, 'yes', 5, 28]]],
      ['````\n```js\n# no\n````\n# yes\n', [[1, 'yes', 4, 21]]],
      ['~~~\n# no\n~~~\n### yes\n', [[3, 'yes', 3, 13]]],
      // Front matter at the very start holds no heading; later "---" lines are rules.
      ['---\ntitle: x\n# comment\n---\n# Real\n', [[1, 'Real', 4, 27]]],
      ['---\n# Open front matter never closed\n', [[1, 'Open front matter never closed', 1, 4]]],
      ['text\n---\n# x\n---\n', [[1, 'x', 2, 9]]],
      // Up to three spaces of indent; four is code.
      [' # a\n   ### b\n    # code\n', [[1, 'a', 0, 0], [3, 'b', 1, 5]]],
      // Closing runs go only after white space; "#" inside the text stays.
      ['# C#\n## a ## \n### b#c ###\n#### x \\#\n', [[1, 'C#', 0, 0], [2, 'a', 1, 5], [3, 'b#c', 2, 14], [4, 'x \\#', 3, 26]]],
      // Empty headings.
      ['# \n#\n## ##\n', [[1, '', 0, 0], [1, '', 1, 3], [2, '', 2, 5]]],
      // No headings: seven marks, no space, a hash after text.
      ['####### seven\n#tag\ntext # no\n', []],
      // Paragraphs underlined with "=", also over two lines; never in code, a list or a quote.
      ['ls\n===\n\n## 语法\n\nfind\n====\n', [[1, 'ls', 0, 0], [2, '语法', 3, 8], [1, 'find', 5, 15]]],
      ['two\nlines\n=\n```\nx\n===\n```\n- item\n===\n> q\n===\n', [[1, 'two lines', 0, 0]]],
    ];
    for (const [md, want] of cases) assert.deepEqual(h(md), want, JSON.stringify(md));
    // The rich view's underlined heading holds its underline as a marker: not in the outline.
    p.ev(`editorEl().innerHTML = '<h1 data-marker="=">find<span class="vditor-ir__marker" data-type="heading-marker">\\n====</span></h1>'`);
    assert.equal(p.ev('headingText(editorEl().firstElementChild)'), 'find');
  });

  test('turning a heading back into a paragraph touches its own line, never another heading', () => {
    const p = tabsPage();
    // The rich view shows a front-matter block and two headings; the text has a "#" line in
    // the front matter and an indented heading.
    const md = '---\n# not a heading\n---\n\n  ## First ##\n\nSetext\n===\n\n## Second\n';
    p.ev(`vditor.text = ${JSON.stringify(md)};
      editorEl().innerHTML = '<div data-type="yaml-front-matter">---</div><h2><span class="vditor-ir__marker">## </span>First</h2><h1>Setext</h1><h2><span class="vditor-ir__marker">## </span>Second</h2>';
      unHeading(editorEl().children[1]);`);
    assert.equal(p.ev('vditor.text'), '---\n# not a heading\n---\n\nFirst\n\nSetext\n===\n\n## Second\n');
    // The underlined heading shifts the pairing: the line found says another text, so nothing changes.
    p.ev(`vditor.text = ${JSON.stringify(md)};
      editorEl().innerHTML = '<h2>## First</h2><h1>Setext</h1><h2>## Second</h2>';
      unHeading(editorEl().children[1]);`);
    assert.equal(p.ev('vditor.text'), md);
  });
});

/** A page whose find bar is open over the stand-in editor in a mode, with a text. */
function findPage(mode, content) {
  const p = tabsPage();
  p.ev(RECORD_TOASTS);
  p.ev(`vditor.mode = ${JSON.stringify(mode)};`);
  if (mode === 'sv') p.ev(`editorEl().value = ${JSON.stringify(content)}; vditor.text = editorEl().value;`);
  else {
    // jsdom lays nothing out: ranges get the empty box elements have.
    p.ev(`Range.prototype.getBoundingClientRect ||= () => new DOMRect();
      editorEl().innerHTML = ${JSON.stringify(content)};`);
  }
  p.ev('openFind(true)');
  const search = (q, opt = {}) => {
    p.ev(`Object.assign(findOpt, { caseSensitive: false, wholeWord: false, regex: false }, ${JSON.stringify(opt)});
      findInput.value = ${JSON.stringify(q)}; findInput.dispatchEvent(new Event('input'));`);
    return p.ev('document.getElementById("find-count").textContent');
  };
  const texts = () => p.val('findMatches.map((m) => m.toString ? (m.start !== undefined ? editorEl().value.slice(m.start, m.end) : m.toString()) : "")');
  return { ...p, search, texts };
}

describe('anchors', () => {
  test('a link\'s anchor finds its heading in the form documents write it', async () => {
    const p = tabsPage();
    const md = '# 目录\n\ntext\n\n## 7. Additional Terms\n\nmore\n\n## 安装 & 使用\n';
    p.ev(`vditor.mode = 'sv'; editorEl().value = ${JSON.stringify(md)}; vditor.text = editorEl().value;`);
    for (const [anchor, heading] of [['#7-additional-terms', '## 7.'], ['#%E5%AE%89%E8%A3%85--%E4%BD%BF%E7%94%A8', '## 安装']]) {
      p.ev('editorEl().setSelectionRange(0, 0)');
      await p.ev(`openUrl(${JSON.stringify(anchor)})`);
      assert.equal(p.ev('editorEl().selectionStart'), md.indexOf(heading), anchor);
    }
  });
});

describe('find', () => {
  test('the bar by keys: Tab reaches the replacement, Escape in the text closes it, so does another document or the preferences', () => {
    const p = findPage('sv', 'abc abc');
    p.ev('openFind(true)');
    const key = (target, init) => p.ev(`${target}.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...${JSON.stringify(init)} }))`);
    key('findInput', { key: 'Tab' });
    assert.equal(p.ev('document.activeElement === replaceInput'), true, 'Tab from the search text');
    key('replaceInput', { key: 'Tab', shiftKey: true });
    assert.equal(p.ev('document.activeElement === findInput'), true, 'Shift+Tab back');
    key('editorEl()', { key: 'Escape' });
    assert.equal(p.ev('findBar.hidden'), true, 'Escape in the text');
    p.ev('openFind(false); openPreferences()');
    assert.equal(p.ev('findBar.hidden'), true, 'the preferences');
  });

  test('patterns: case, whole words next to letters, digits, underscores, CJK and punctuation', () => {
    const p = findPage('sv', '');
    const n = (q, text, opt) => p.ev(`{ const re = findRegex(true, ${JSON.stringify(q)}, { caseSensitive: false, wholeWord: false, regex: false, ...${JSON.stringify(opt || {})} });
      re && re.exec ? [...${JSON.stringify(text)}.matchAll(re)].length : String(re && re.invalid ? 'invalid' : re) }`);
    const cases = [
      ['Word', 'word WORD Word', {}, 3],
      ['Word', 'word WORD Word', { caseSensitive: true }, 1],
      ['a.b', 'a.b axb', {}, 1],
      ['a.b', 'a.b axb', { regex: true }, 2],
      ['cat', 'cat cats scat _cat cat_ 猫cat cat2', { wholeWord: true }, 1],
      ['cat', '(cat) "cat", cat。cat！[cat]', { wholeWord: true }, 5],
      ['中文', '这是中文，中文字', { wholeWord: false }, 2],
      ['é', 'É é', {}, 2],
      ['😀', 'a😀b😀', {}, 2],
      ['\\p{Script=Han}+', 'abc 汉字 def 字', { regex: true }, 2],
      ['', 'anything', {}, 'null'],
      ['(', 'x', { regex: true }, 'invalid'],
      ['(', '(x(', {}, 2],
    ];
    for (const [q, text, opt, want] of cases) assert.equal(n(q, text, opt), want, `${q} in ${text} ${JSON.stringify(opt)}`);
  });

  test('source text: counts, the 5000 cap, empty matches skipped', () => {
    const p = findPage('sv', 'ab aab b\n' + 'x'.repeat(6000));
    assert.equal(p.search('a+', { regex: true }), '共 2 处');
    assert.deepEqual(p.texts(), ['a', 'aa']);
    assert.equal(p.search('a*', { regex: true }), '共 2 处', 'empty matches between do not count');
    assert.equal(p.search('^', { regex: true }), '无结果');
    assert.equal(p.search('(?=b)', { regex: true }), '无结果');
    assert.equal(p.search('x'), '共 5000 处');
    assert.equal(p.search(''), '');
    p.ev('editorEl().setSelectionRange(0, 0)');
    p.search('b');
    assert.equal(p.ev('findNext(); editorEl().selectionStart'), 1);
    assert.equal(p.ev('document.getElementById("find-count").textContent'), '1 / 3');
    assert.equal(p.ev('findNext(true); editorEl().selectionStart'), 7, 'before the first wraps to the last');
    assert.equal(p.ev('findNext(true); editorEl().selectionStart'), 5);
    p.ev('findNext()');
    assert.equal(p.ev('findNext(); editorEl().selectionStart'), 1, 'past the last wraps to the first');
  });

  test('rich view: one block at a time, across inline formatting, never across blocks or into markers', () => {
    const p = findPage('ir',
      '<p>hello <strong><span class="vditor-ir__marker">**</span>wor<span class="vditor-ir__marker">**</span></strong>ld</p>'
      + '<p>end of one</p><p>two starts</p><h2><span class="vditor-ir__marker">## </span>标题中的词</h2>'
      + '<p>x<span class="katex"><span class="katex-mathml">world</span></span></p>');
    assert.equal(p.search('world'), '1 / 1', 'typing goes to the first match');
    // From "|wor" to "ld|", over the bold marker the view hides.
    assert.deepEqual(p.val('[findMatches[0].startContainer.data, findMatches[0].startOffset, findMatches[0].endContainer.data, findMatches[0].endOffset]'),
      ['wor', 0, 'ld', 2]);
    assert.equal(p.val('getSelection().getRangeAt(0).startContainer.data'), 'wor', 'the match is the selection');
    assert.equal(p.search('one two'), '无结果');
    assert.equal(p.search('**'), '无结果');
    assert.equal(p.search('中的'), '1 / 1');
  });

  test('replace all: one change of the Markdown, "$&" literal in plain search, patterns with regex', () => {
    const p = findPage('sv', '[a](a.md) a_b A\n');
    p.search('a');
    p.ev('replaceInput.value = "<$&>"; replaceAll()');
    assert.equal(p.ev('vditor.text'), '[<$&>](<$&>.md) <$&>_b <$&>\n');
    assert.deepEqual(p.val('toasts.map((t) => t.msg)'), ['已替换 4 处（Ctrl+Z 可撤销）']);

    p.ev('vditor.text = "x1 y22 xx3\\n"');
    p.search('(?<=x)(\\d+)', { regex: true });
    p.ev('replaceInput.value = "[$1|$&|$$|$2]"; replaceAll()');
    assert.equal(p.ev('vditor.text'), 'x[1|1|$|$2] y22 xx[3|3|$|$2]\n', 'the pattern sees the text around each match');

    p.ev('vditor.text = "a-b c-d\\n"');
    p.search('(?<l>\\w)-(?<r>\\w)', { regex: true });
    p.ev('replaceInput.value = "$<r>-$<l>"; replaceAll()');
    assert.equal(p.ev('vditor.text'), 'b-a d-c\n');

    p.search('zzz');
    p.ev('replaceAll()');
    assert.equal(p.val('toasts.at(-1).msg'), '没有可替换的内容');
  });

  test('bad input: a pattern that does not compile shows its message and changes nothing', async () => {
    const p = findPage('sv', 'a(b) a(b)\n');
    assert.equal(p.search('a(b', { regex: true }), '正则有误');
    assert.equal(p.ev('findBar.classList.contains("bad-re")'), true);
    p.ev('editorEl().setSelectionRange(0, 4); replaceInput.value = "X"');
    assert.equal(p.ev('findNext()'), false);
    p.ev('replaceOne(); replaceAll()');
    await new Promise((r) => setTimeout(r, 60));
    assert.equal(p.ev('vditor.text'), 'a(b) a(b)\n');
    assert.equal(p.ev('editorEl().value'), 'a(b) a(b)\n');
    assert.equal(p.val('toasts.length'), 0);
    assert.equal(p.search('a(b'), '共 2 处', 'the same text searched plainly');
    assert.equal(p.ev('findBar.classList.contains("bad-re")'), false);
  });
});
