// Text tools and links on the real page scripts: spacing between Chinese and Latin text (a
// text and a whole document), what counts as an external address, video players for pasted
// addresses, link targets of pasted addresses, footnote numbers and the marks clearing removes;
// the tools on the editor and what the context menu holds with and without a selection.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, RECORD_TOASTS } from './lib/page.mjs';
import { tabsPage, tick } from './tabs-harness.mjs';

const page = loadPage();
/** Calls a page function with JSON arguments. */
const call = (fn, ...args) => page.ev(`${fn}(${args.map((a) => JSON.stringify(a)).join(', ')})`);

describe('spacing between Chinese and Latin text', () => {
  test('pangu: one space where Han characters touch ASCII letters or digits, nothing else', () => {
    const cases = [
      ['中文English中文', '中文 English 中文'],
      ['abc中文123', 'abc 中文 123'],
      ['中a中a', '中 a 中 a'],
      ['已有 空格 a 中', '已有 空格 a 中'],
      ['用Vue3开发', '用 Vue3 开发'],
      // Compatibility ideographs and extension A count; kana, Hangul and punctuation do not.
      ['\uF900x\u3400y', '\uF900 x \u3400 y'],
      ['カナabc한국어def', 'カナabc한국어def'],
      ['中文，English。', '中文，English。'],
      // Markdown marks between the two stay as they are, with no space added.
      ['**粗体**English', '**粗体**English'],
      ['中文_x_', '中文_x_'],
      ['', ''],
    ];
    for (const [input, want] of cases) assert.equal(call('pangu', input), want, input);
  });

  test('the whole document: code, HTML lines, link targets, addresses and formulas are left alone', () => {
    const md = [
      '中文abc',
      '```js',
      'const 变量a = 1;',
      '```',
      '    缩进代码abc',
      '<div>标签内文字abc</div>',
      '用`代码x中`和[链接abc](路径abc中.md)见https://例子.com/中abc 和$公式x中$结尾x',
      '~~~',
      '波浪围栏abc',
      '~~~',
      '标签<span title="中a">内文b</span>后',
      '后中x',
    ].join('\n');
    const want = [
      '中文 abc',
      '```js',
      'const 变量a = 1;',
      '```',
      '    缩进代码abc',
      '<div>标签内文字abc</div>',
      '用`代码x中`和[链接 abc](路径abc中.md)见https://例子.com/中abc 和$公式x中$结尾 x',
      '~~~',
      '波浪围栏abc',
      '~~~',
      '标签<span title="中a">内文 b</span>后',
      '后中 x',
    ].join('\n');
    assert.equal(call('panguMarkdown', md), want);
    assert.equal(call('panguMarkdown', want), want, 'a second pass changes nothing');
  });
});

describe('addresses', () => {
  test('webUrl: web and mail addresses as written, bare hosts completed, everything else local', () => {
    const cases = [
      ['https://example.org/a', 'https://example.org/a'],
      ['  HTTP://Example.org  ', 'HTTP://Example.org'],
      ['mailto:a@b.cn', 'mailto:a@b.cn'],
      ['MAILTO:a@b.cn', 'MAILTO:a@b.cn'],
      ['www.example', 'https://www.example'],
      ['WWW.Example.ORG/path', 'https://WWW.Example.ORG/path'],
      ['example.com', 'https://example.com'],
      ['sub.my-site.io:8080/x?y#z', 'https://sub.my-site.io:8080/x?y#z'],
      ['a.dev#top', 'https://a.dev#top'],
      ['x.im?q=1', 'https://x.im?q=1'],
      ['readme.md', null],
      ['notes.txt', null],
      ['example.comx', null],
      ['example.com.md', null],
      ['docs/example.com', null],
      ['#标题', null],
      ['file:///etc/hosts', null],
      ['javascript:alert(1)', null],
      ['ftp://example.org', null],
      ['word', null],
      ['', null],
    ];
    for (const [input, want] of cases) assert.equal(call('webUrl', input), want, input);
  });

  test('videoEmbed: players for the two services, by id form and parameters', () => {
    const yt = (src) => `<iframe src="${src}" title="YouTube 视频" allow="accelerometer; autoplay; clipboard-write; `
      + 'encrypted-media; gyroscope; picture-in-picture; web-share" referrerpolicy="strict-origin-when-cross-origin" allowfullscreen></iframe>';
    const bili = (src) => `<iframe src="${src.replace(/&/g, '&amp;')}" title="哔哩哔哩视频" allowfullscreen></iframe>`;
    const E = 'https://www.youtube.com/embed/';
    const P = 'https://player.bilibili.com/player.html?bvid=';
    const cases = [
      ['https://www.youtube.com/watch?v=dQw4w9WgXcQ', yt(E + 'dQw4w9WgXcQ')],
      ['https://youtube.com/watch?list=x&v=dQw4w9WgXcQ&t=90s', yt(E + 'dQw4w9WgXcQ?start=90')],
      ['https://m.youtube.com/watch?v=a_b-c_d-e_f&start=12', yt(E + 'a_b-c_d-e_f?start=12')],
      ['https://youtu.be/dQw4w9WgXcQ?t=5', yt(E + 'dQw4w9WgXcQ?start=5')],
      ['https://www.youtube.com/shorts/dQw4w9WgXcQ', yt(E + 'dQw4w9WgXcQ')],
      ['https://www.youtube.com/live/dQw4w9WgXcQ?t=1m', yt(E + 'dQw4w9WgXcQ')],
      ['https://www.youtube.com/embed/dQw4w9WgXcQ', yt(E + 'dQw4w9WgXcQ')],
      ['https://www.youtube.com/watch?v=short', null],
      ['https://www.youtube.com/watch?v=dQw4w9WgXcQQ', null],
      ['https://www.youtube.com/channel/dQw4w9WgXcQ', null],
      ['https://www.bilibili.com/video/BV1GJ411x7h7', bili(P + 'BV1GJ411x7h7&autoplay=0')],
      ['https://www.bilibili.com/video/BV1GJ411x7h7/?p=3&spm=x', bili(P + 'BV1GJ411x7h7&p=3&autoplay=0')],
      ['https://m.bilibili.com/video/bv1gj411x7h7', bili(P + 'bv1gj411x7h7&autoplay=0')],
      ['https://www.bilibili.com/video/BV1GJ411x7h', null],
      ['https://www.bilibili.com/video/av170001', null],
      ['https://vimeo.com/12345', null],
      ['https://evil.example/youtube.com/watch?v=dQw4w9WgXcQ', null],
      ['not an address', null],
    ];
    for (const [input, want] of cases) assert.equal(call('videoEmbed', input), want, input);
    // Attribute text is escaped: nothing of the address can leave the src value.
    assert.doesNotMatch(call('videoEmbed', 'https://youtu.be/dQw4w9WgXcQ?t=5"onload="x'), /onload=/);
  });

  test('a pasted address as link syntax: an unbalanced bracket cannot end the target early', () => {
    const cases = [
      // [address, selection, source mode, Markdown]
      ['https://a.org/x', '词', false, '[词](https://a.org/x)'],
      ['https://a.org/x', '', false, '[https://a.org/x](https://a.org/x)'],
      ['https://a.org/x', '', true, '<https://a.org/x>'],
      ['https://a.org/x', 'two\nlines', true, '<https://a.org/x>'],
      ['https://en.wikipedia.org/wiki/Foo_(bar)', 'Foo', false, '[Foo](https://en.wikipedia.org/wiki/Foo_(bar))'],
      ['https://a.org/x)', 'x', false, '[x](https://a.org/x%29)'],
      ['https://a.org/a)b(c)', 'x', true, '[x](https://a.org/a%29b(c))'],
      ['https://a.org/(open', 'x', false, '[x](https://a.org/%28open)'],
      ['https://a.org/[x]', '', false, '[https://a.org/\\[x\\]](https://a.org/[x])'],
    ];
    for (const [url, sel, sv, want] of cases) assert.equal(call('pastedLink', url, sel, sv), want, url + ' / ' + sel);
  });
});

describe('footnotes and clearing formatting', () => {
  test('nextNoteNo: one more than the largest numbered mark; named marks do not count', () => {
    const cases = [
      ['a[^3] b[^7]\n\n[^3]: x\n[^7]: y', 8],
      ['a[^note]\n\n[^note]: named', 1],
      ['a[^2] [^note] [^10]', 11],
      ['', 1],
    ];
    for (const [text, want] of cases) assert.equal(call('nextNoteNo', text), want, text);
  });

  test('stripMd: headings, quotes, list marks, images, links and inline marks go; the text stays', () => {
    const cases = [
      ['## 标题', '标题'],
      ['> 引用\n> 第二行', '引用\n第二行'],
      ['- [x] 完成\n* 星\n1. 一', '完成\n星\n一'],
      ['![图](a.png) 和 [链接](https://a.org)', '图 和 链接'],
      ['**粗** __粗__ ~~删~~ ==亮== *斜* _斜_ `码`', '粗 粗 删 亮 斜 斜 码'],
      ['snake_case_name and 2 * 3 * 4', 'snake_case_name and 2 * 3 * 4'],
    ];
    for (const [input, want] of cases) assert.equal(call('stripMd', input), want, input);
  });

  test('the table submenu: rows in order; the insert-above row shows no key (its key searches the folder)', () => {
    const rows = page.ev('tableMenuItems().filter((r) => r !== "-").map((r) => [r.label, r.key])');
    assert.deepEqual(JSON.parse(JSON.stringify(rows)), [
      ['上方插入行', ''], ['下方插入行', 'Ctrl+='], ['左侧插入列', 'Ctrl+Shift+G'], ['右侧插入列', 'Ctrl+Shift+='],
      ['删除当前行', 'Ctrl+-'], ['删除当前列', 'Ctrl+Shift+-'], ['本列左对齐', ''], ['本列居中', ''], ['本列右对齐', ''],
    ]);
  });
});

describe('text tools on the editor', () => {
  const setup = () => {
    const p = tabsPage({}, { handlers: { open_external: () => null } });
    p.ev(RECORD_TOASTS);
    p.ev('newTab("")');
    return p;
  };
  /** Puts a text into the source view with a selection [a, b). */
  const sv = (p, text, a, b = a) => p.ev(`vditor.mode = 'sv'; { const ta = editorEl(); ta.value = ${JSON.stringify(text)};
    ta.setSelectionRange(${a}, ${b}); }`);
  const taValue = (p) => p.val('editorEl().value');
  const toasts = (p) => p.val('toasts.map((t) => t.msg)');

  test('highlight marks toggle around a selection; case; a new paragraph below the caret\'s line', () => {
    const p = setup();
    const cases = [
      // [text, selection start, end, action, result]
      ['abc hi def', 4, 6, 'wrapSelection("==")', 'abc ==hi== def'],
      ['abc ==hi== def', 4, 10, 'wrapSelection("==")', 'abc hi def'],
      ['abc == def', 4, 6, 'wrapSelection("==")', 'abc ====== def'],
      ['ab', 1, 1, 'wrapSelection("==")', 'a====b'],
      ['Mixed 中文 Case', 0, 14, 'changeCase(true)', 'MIXED 中文 CASE'],
      ['Mixed Case', 0, 5, 'changeCase(false)', 'mixed Case'],
      ['line one\nline two', 3, 3, 'insertParagraph("below")', 'line one\n\n\nline two'],
      ['only line', 9, 9, 'insertParagraph("below")', 'only line\n\n'],
    ];
    for (const [text, a, b, action, want] of cases) {
      sv(p, text, a, b);
      p.ev(action);
      assert.equal(taValue(p), want, `${action} on ${JSON.stringify(text)}`);
    }
    assert.equal(p.val('editorEl().selectionStart'), 11, 'the caret is on the new line');
  });

  test('spacing the whole document is one replace, or a toast that nothing changed', () => {
    const p = setup();
    p.ev('vditor.setValue("中文abc\\n\\n`代码x中`\\n")');
    p.ev('panguDocument()');
    assert.equal(p.val('vditor.getValue()'), '中文 abc\n\n`代码x中`\n');
    assert.equal(p.val('activeTab.dirty'), true, 'the tab model saw the edit');
    p.ev('panguDocument()');
    assert.deepEqual(toasts(p), ['已在中英文之间加上空格', '全文已经很整齐了']);
  });

  test('a footnote takes the next number, and its text goes to the end of the document', async () => {
    const p = setup();
    p.ev('vditor.setValue("a[^3] b[^7] c[^x]\\n\\n[^3]: one\\n[^7]: two\\n\\n\\n")');
    p.ev('insertFootnote()');
    assert.deepEqual(p.val('vditor.inserted'), ['[^8]']);
    // The note's text follows the reference a moment later; a busy machine may take longer.
    for (let i = 0; i < 60 && !toasts(p).length; i++) await tick(50);
    assert.equal(p.val('vditor.getValue()'), 'a[^3] b[^7] c[^x]\n\n[^3]: one\n[^7]: two\n\n[^8]: 在这里填写脚注内容\n');
    assert.deepEqual(toasts(p), ['已在文末添加脚注 8']);
  });
});

describe('the context menu', () => {
  const setup = () => {
    const p = tabsPage({}, { handlers: { open_external: () => null } });
    p.ev('newTab("")');
    return p;
  };
  const labels = (p, where = '#ctx-menu') => p.val(`[...document.querySelectorAll('${where} .ctx-item')]
    .map((r) => r.querySelector('.ctx-label').textContent + (r.classList.contains('disabled') ? ' (off)' : ''))`);
  const clickRow = (p, label, where = '#ctx-menu') => p.ev(`[...document.querySelectorAll('${where} .ctx-item')]
    .find((r) => r.querySelector('.ctx-label').textContent === ${JSON.stringify(label)}).click()`);
  /** Selects a text in the rich view (all of it, or nothing). */
  const select = (p, text, all) => p.ev(`{ const el = editorEl(); el.textContent = ${JSON.stringify(text)};
    const r = document.createRange(); r.selectNodeContents(el); if (!${all}) r.collapse(false);
    getSelection().removeAllRanges(); getSelection().addRange(r); }`);

  test('without a selection: no info line, no search row, the selection rows disabled', () => {
    const p = setup();
    select(p, 'some text', false);
    p.ev('openCtx(20, 20, {})');
    assert.equal(p.document.querySelector('#ctx-menu .ctx-info'), null);
    const rows = labels(p);
    assert.ok(rows.includes('剪切 (off)') && rows.includes('复制 (off)') && rows.includes('粘贴'), rows.join());
    assert.ok(!rows.some((r) => r.startsWith('搜索')), rows.join());
    assert.ok(!rows.includes('表格') && !rows.includes('在浏览器中打开链接'));
    clickRow(p, '排版工具');
    assert.deepEqual(labels(p, '.ctx-panel'), ['中英文之间加空格（选中内容） (off)', '中英文之间加空格（全文）',
      '清除选中内容的格式 (off)', '英文转大写 (off)', '英文转小写 (off)']);
  });

  test('with a selection: its size, and web searches for it escaped in the label and encoded in the address', async () => {
    const p = setup();
    const text = '<b>搜索</b>  这段   很长的文字 & more';
    select(p, text, true);
    p.ev('openCtx(20, 20, { link: "https://example.org/l", table: true })');
    assert.match(p.document.querySelector('#ctx-menu .ctx-info').textContent, new RegExp(`字 · ${text.length} 字符$`));
    const rows = labels(p);
    const search = rows.find((r) => r.startsWith('搜索'));
    assert.equal(search, '搜索「<b>搜索</b> 这段…」');
    assert.equal(p.document.querySelector('#ctx-menu b b'), null, 'the selection is not markup');
    assert.deepEqual(rows.slice(0, 2), ['在浏览器中打开链接', '复制链接地址']);
    assert.ok(rows.includes('表格'));
    clickRow(p, search);
    assert.deepEqual(labels(p, '.ctx-panel'), ['百度', 'Google', '必应']);
    clickRow(p, 'Google', '.ctx-panel');
    await tick();
    const short = '<b>搜索</b> 这段 很长的文字 & more';
    assert.deepEqual(p.layer.calls.filter((c) => c.cmd === 'open_external').map((c) => c.args.url),
      ['https://www.google.com/search?q=' + encodeURIComponent(short)]);
    assert.equal(p.document.getElementById('ctx-menu').hidden, true, 'choosing a row closes the menu');
  });
});

describe('the menu\'s paste rows', () => {
  test('an empty clipboard says so and changes nothing; a plain paste replaces the selection as text', async () => {
    const p = tabsPage({}, { handlers: { open_external: () => null } });
    p.ev(RECORD_TOASTS);
    p.ev('newTab("")');
    p.ev(`vditor.mode = 'sv'; { const ta = editorEl(); ta.value = 'keep this text'; ta.setSelectionRange(5, 9); }`);
    const row = (label, where) => p.ev(`[...document.querySelectorAll('${where} .ctx-item')]
      .find((r) => r.querySelector('.ctx-label').textContent === ${JSON.stringify(label)}).click()`);
    for (const [label, sub] of [['粘贴', null], ['粘贴为纯文本', '更多复制方式']]) {
      p.layer.clipboardText = '';
      p.ev('openCtx(10, 10, {})');
      if (sub) row(sub, '#ctx-menu');
      row(label, sub ? '.ctx-panel' : '#ctx-menu');
      await tick(20);
      assert.equal(p.val('editorEl().value'), 'keep this text', label);
      assert.equal(p.val('toasts.at(-1).msg'), '剪贴板里没有文字（图片请直接按 Ctrl+V 粘贴）', label);
    }
    p.layer.clipboardText = '**that** <b>';
    p.ev('openCtx(10, 10, {})');
    row('更多复制方式', '#ctx-menu');
    row('粘贴为纯文本', '.ctx-panel');
    await tick(20);
    assert.equal(p.val('editorEl().value'), 'keep **that** <b> text');
  });
});
