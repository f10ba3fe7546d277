// Text tools and links on the real page scripts: spacing between Chinese and Latin text (a
// text and a whole document), what counts as an external address, video players for pasted
// addresses, link targets of pasted addresses, footnote numbers and the marks clearing removes.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './lib/page.mjs';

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
