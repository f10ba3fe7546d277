// Exports, rich copies and publishing in the page: the real page scripts with the editor's real
// engine (Lute) standing in for the editor's preview, the real DOCX converter built for the page,
// and the stand-in publishing service on 127.0.0.1 reached through the page's HTTP command.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import http from 'node:http';
import JSZip from 'jszip';
import { JSDOM } from 'jsdom';
import { loadPage, RECORD_TOASTS, ROOT, tick } from './lib/page.mjs';
import { startStandIn } from '../standin/spawn.mjs';

const BUILD = process.env.MIRELO_BUILD_DIR || path.join(ROOT, 'out');
const LUTE = fs.readFileSync(path.join(ROOT, 'node_modules/vditor/dist/js/lute/lute.min.js'), 'utf8');

// The editor library's preview, as far as exports use it: its engine's HTML, the caller's
// transform, and highlighted keywords as highlight.js marks them.
const PREVIEW = `
window.Vditor = {
  themes: [],
  setContentTheme(t) { this.themes.push(t); },
  async preview(el, md, o) {
    const lute = Lute.New();
    lute.SetToC(!!o.markdown.toc); lute.SetMark(!!o.markdown.mark); lute.SetFootnotes(!!o.markdown.footnotes);
    lute.SetAutoSpace(false); lute.SetSanitize(!!o.markdown.sanitize); lute.SetLinkBase(o.markdown.linkBase || '');
    lute.SetInlineMathAllowDigitAfterOpenMarker(true); lute.SetHeadingID(true);
    let html = lute.Md2HTML(md);
    if (o.transform) html = o.transform(html);
    el.innerHTML = html;
    el.classList.add('vditor-reset');
    for (const c of el.querySelectorAll('pre > code')) c.innerHTML = c.innerHTML.replace(/\\bconst\\b/g, '<span class="hljs-keyword">const</span>');
    o.after();
  },
};
window.fetch = async (url) => ({ text: async () => '/* ' + url + ' */ .k{background:url(fonts/KaTeX_Main.woff2)}' });
`;

/** Clipboard items and the web view's clipboard, recorded. */
const CLIPBOARD = `
window.clipItems = [];
window.ClipboardItem = class { constructor(parts) { this.parts = parts; } };
Object.defineProperty(window.navigator, 'clipboard', { value: {
  write: async (items) => { window.clipItems.push(...items); },
  writeText: async (t) => { window.clipItems.push({ text: t }); },
} });
`;

/**
 * A page with one open document, its Markdown in the editor.
 * @param {{md?: string, filePath?: string | null, settings?: object, handlers?: object}} o
 */
function exportPage({ md = '', filePath = '/d/note.md', baseUrl = '', settings = {}, handlers = {} } = {}) {
  const kv = new Map();
  const core = {
    settings: { exportTheme: 'current', editorWidth: 860, customCSS: '', pdf: { pageSize: 'A4', margin: 'default', pageNumbers: true },
      wechatTheme: 'orange', wechatLinkFootnote: true, ...settings },
    kv,
    written: new Map(),
  };
  const p = loadPage({
    upTo: 'shell-ui.js',
    before: PREVIEW + CLIPBOARD,
    handlers: {
      get_settings: () => JSON.parse(JSON.stringify(core.settings)),
      // Local images become data URIs, as the core's inlining makes them.
      inline_images: ({ html }) => html.replace(/src="assets\/([^"]+)"/g, 'src="data:image/png;base64,QUJD"'),
      default_save_path: ({ name }) => '/home/u/文档/' + name,
      kv_get: ({ name }) => (kv.has(name) ? JSON.parse(kv.get(name)) : null),
      kv_set: ({ name, value }) => { kv.set(name, JSON.stringify(value)); return null; },
      write_binary: (bytes, opts) => { core.written.set(decodeURIComponent(opts.headers['x-path']), bytes); return null; },
      write_text: ({ path: p2, content }) => { core.written.set(p2, content); return null; },
      show_in_folder: () => null,
      ...handlers,
    },
  });
  p.ev(LUTE);
  p.ev(RECORD_TOASTS);
  p.ev(`state.settings = ${JSON.stringify(core.settings)};
    vditor = { getValue: () => window.docText, getCurrentMode: () => 'ir', focus() {} };
    activeTab = { id: 'tab7', filePath: ${JSON.stringify(filePath)}, baseUrl: ${JSON.stringify(baseUrl)}, untitled: ${filePath ? 0 : 1} };`);
  p.window.docText = md;
  return { ...p, core };
}

/** Waits until `fn` holds (the page's handlers run on after the click that started them). */
async function until(fn, what) {
  for (let i = 0; i < 200; i++) {
    if (fn()) return;
    await tick(10);
  }
  assert.fail('timed out waiting for ' + what);
}

const bytesOf = (v) => Buffer.from(v instanceof Uint8Array ? v : new Uint8Array(v));

describe('exported pages', () => {
  test('nothing of the document runs: not in the page while rendering, not in the written file', async () => {
    const hostile = [
      ['a script element', '<script>window.ran = "script"</script>'],
      ['a handler on an image', '<img src="x" onerror="window.ran = \'img\'">'],
      ['a handler on SVG', '<svg onload="window.ran = \'svg\'"><circle r="1"/></svg>'],
      ['a script inside SVG', '<svg><script>window.ran = "svgscript"</script></svg>'],
      ['a script address on a link', '<a href="javascript:window.ran=1">x</a>'],
      ['a script address with spaces and case', '<a href=" JaVa\tScript:window.ran=1">x</a>'],
      ['a frame with its own page', '<iframe srcdoc="<script>parent.ran=1</script>"></iframe>'],
      ['a frame of an HTML data address', '<iframe src="data:text/html,<script>parent.ran=1</script>"></iframe>'],
      ['a plug-in', '<object data="x.swf"></object><embed src="x.swf">'],
      ['a refresh to elsewhere', '<meta http-equiv="refresh" content="0;url=javascript:1">'],
      ['a form', '<form action="javascript:1"><button formaction="javascript:1">b</button></form>'],
      ['an animated address', '<svg><a><animate attributeName="href" values="javascript:1"/><text>t</text></a></svg>'],
      ['a Markdown link to script', '[click](javascript:window.ran=1)'],
    ];
    // Straight through the cleaner, past the engine's own sanitiser.
    const p = exportPage();
    for (const [what, html] of hostile) {
      const out = p.window.inertHTML(html);
      const doc = new JSDOM(out).window.document;
      const bad = [...doc.querySelectorAll('*')].flatMap((el) => [...el.attributes]
        .filter((a) => /^on/i.test(a.name) || /^\s*(javascript|vbscript):/i.test(a.value.replace(/\s/g, '')) || a.name === 'srcdoc')
        .map((a) => a.name));
      assert.deepEqual(bad, [], what);
      assert.equal(doc.querySelectorAll('script, object, embed, meta, form').length, 0, what);
    }
    // The whole way, engine and all, into a file that a browser would run.
    const q = exportPage({ md: '# 标题\n\n' + hostile.map(([, h]) => h).join('\n\n') + '\n\n正文。\n' });
    const page = await q.window.buildExportHTML('html');
    assert.equal(q.window.ran, undefined);
    const opened = new JSDOM(page, { runScripts: 'dangerously' });
    await tick(20);
    assert.equal(opened.window.ran, undefined);
    assert.doesNotMatch(page, /<script|onerror|onload|javascript:/i);
    assert.match(page, /正文。/);
  });

  test('proposed names, types and the PDF handed to the core to print', async () => {
    const cases = [
      { md: '# a/b: c?\n\ntext', filePath: '/d/note.md', want: '/d/a_b_ c_.pdf' },
      { md: 'no heading here', filePath: '/d/笔记.md', want: '/d/笔记.pdf' },
      { md: '# ' + '长'.repeat(70), filePath: '/d/x.md', want: '/d/' + '长'.repeat(60) + '.pdf' },
      { md: 'untitled text', filePath: null, want: '/home/u/文档/未命名.pdf' },
    ];
    for (const c of cases) {
      const printed = [];
      const p = exportPage({ md: c.md, filePath: c.filePath, handlers: { print_pdf: (a) => { printed.push(a); return a.path; } } });
      p.layer.dialogAnswers.save.push('/out/x.pdf');
      await p.ev('exportDoc("pdf")');
      const dlg = p.layer.calls.find((x) => x.cmd === 'dialog.save').args;
      assert.equal(dlg.defaultPath, c.want);
      assert.deepEqual(JSON.parse(JSON.stringify(dlg.filters)), [{ name: 'PDF 文档', extensions: ['pdf'] }]);
      assert.equal(printed.length, 1);
      assert.equal(printed[0].path, '/out/x.pdf');
      assert.match(printed[0].html, /^<!DOCTYPE html>/);
      assert.equal(p.ev('toasts').at(-1).msg, '导出完成：x.pdf');
    }
    // A cancelled dialog writes nothing and takes the progress message away.
    const p = exportPage({ md: '# t' });
    await p.ev('exportDoc("html")');
    assert.equal(p.core.written.size, 0);
    assert.equal(p.document.querySelectorAll('.toast').length, 0);
    // A failed print is the export's failure.
    const f = exportPage({ md: '# t', handlers: { print_pdf: () => { throw 'No space left on device'; } } });
    f.layer.dialogAnswers.save.push('/out/t.pdf');
    await f.ev('exportDoc("pdf")');
    assert.equal(f.ev('toasts').at(-1).msg, '导出失败：No space left on device');
  });

  test('light and dark: forced light for PDF and Word, KaTeX fonts from the web only for HTML', async () => {
    const p = exportPage({ md: '# t\n\n$x$' });
    p.document.body.classList.add('dark');
    const html = await p.window.buildExportHTML('html');
    const pdf = await p.window.buildExportHTML('pdf');
    assert.match(html, /github-dark\.min\.css/);
    assert.match(pdf, /styles\/github\.min\.css/);
    assert.match(pdf, /--bg:#ffffff;--fg:#333333/);
    assert.match(html, /url\(https:\/\/[^)]+\/fonts\/KaTeX_Main/);
    assert.match(pdf, /url\(mirelo:|url\(http:\/\/localhost\/vendor\/vditor\/dist\/js\/katex\/fonts\/KaTeX_Main/);
    // The editor keeps its own content theme after a light render in a dark page.
    assert.equal(p.ev('Vditor.themes').at(-1), 'dark');
  });
});

describe('Word export', () => {
  const shim = fs.readFileSync(path.join(BUILD, 'node-shim.js'), 'utf8');
  const docx = fs.readFileSync(path.join(BUILD, 'html-to-docx.browser.js'), 'utf8');

  async function wordOf(md, settings) {
    const p = exportPage({ md, settings });
    p.ev(shim);
    p.ev(docx);
    p.layer.dialogAnswers.save.push('/out/doc.docx');
    await p.ev('exportDoc("docx")');
    assert.equal(p.ev('toasts').at(-1).msg, '导出完成：doc.docx', JSON.stringify(p.ev('toasts')));
    return JSZip.loadAsync(bytesOf(p.core.written.get('/out/doc.docx')));
  }

  const MD = '# 第一章\n\n正文 **粗体**。\n\n| 名称 | 数量 |\n|---|---|\n| 苹果 | 3 |\n\n```js\nconst a = 1;\n\tif (a)  b();\n```\n\n> 引用\n';

  test('the parts of the file and what they hold', async () => {
    const zip = await wordOf(MD, {});
    for (const part of ['[Content_Types].xml', '_rels/.rels', 'word/document.xml', 'word/styles.xml', 'word/_rels/document.xml.rels',
      'docProps/core.xml', 'word/footer1.xml']) {
      assert.ok(zip.file(part), part);
    }
    const doc = await zip.file('word/document.xml').async('string');
    const core = await zip.file('docProps/core.xml').async('string');
    assert.match(core, /<dc:title>第一章<\/dc:title>/);
    assert.match(core, /<dc:creator>Mirelo<\/dc:creator>/);
    assert.match(doc, /<w:pgSz w:w="11906" w:h="16838"/);
    assert.match(doc, /<w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440"/);
    assert.match(doc, /第一章/);
    assert.match(doc, /<w:cantSplit\/>/, 'rows that do not split');
    // Code lines are paragraphs of a one-cell table, spaces and tabs kept as hard spaces.
    assert.match(doc, /const\u00a0a\u00a0=\u00a01;/);
    assert.match(doc, /\u00a0{4}if\u00a0\(a\)\u00a0\u00a0b\(\);/);
    assert.ok((doc.match(/<w:tbl>/g) || []).length >= 2, 'the table and the code block');
    const rels = await zip.file('word/_rels/document.xml.rels').async('string');
    assert.match(rels, /footer1\.xml/);
    const footer = await zip.file('word/footer1.xml').async('string');
    assert.match(footer, /PAGE/);
  });

  test('the space between two links, or a link and bold text, stays a space', async () => {
    const zip = await wordOf('写信给 a@x.com b@y.com，或看 [甲](https://a.org/) [乙](https://b.org/) **粗** [丙](https://c.org/)。\n\n' +
      '- [一](https://1.org/) [二](https://2.org/)\n\n| 列 |\n|---|\n| [三](https://3.org/) [四](https://4.org/) |\n\n第一段\n\n第二段\n', {});
    const doc = await zip.file('word/document.xml').async('string');
    const paras = [...doc.matchAll(/<w:p>([\s\S]*?)<\/w:p>/g)].map((m) => [...m[1].matchAll(/<w:t[^>]*>([^<]*)<\/w:t>/g)].map((t) => t[1]).join(''));
    const text = paras.join('|');
    for (const want of ['a@x.com b@y.com', '甲 乙 粗 丙', '一 二', '三 四']) assert.ok(text.includes(want), `${want} in ${text}`);
    // Between blocks there is nothing to keep: no paragraph of a lone space.
    assert.ok(!paras.includes(' '), text);
  });

  test('italics and bold become run formatting, also nested and in headings, lists and tables', async () => {
    const zip = await wordOf('# 标题 *斜*\n\n正文 *斜体* 与 _也斜_，**粗体**，***又粗又斜***。\n\n- 项 *列表斜*\n\n| 列 |\n|---|\n| *格斜* |\n', {});
    const doc = await zip.file('word/document.xml').async('string');
    const runs = [...doc.matchAll(/<w:r>\s*(?:<w:rPr\/>|<w:rPr>([\s\S]*?)<\/w:rPr>)\s*<w:t[^>]*>([^<]*)<\/w:t>/g)]
      .map((m) => [m[2], /<w:i\/>/.test(m[1] || ''), /<w:b\/>/.test(m[1] || '')]);
    const of = (text) => runs.find((r) => r[0] === text);
    for (const t of ['斜体', '也斜', '列表斜', '格斜', '斜']) assert.deepEqual(of(t)?.slice(1, 2), [true], `${t} in ${JSON.stringify(runs)}`);
    assert.deepEqual(of('粗体')?.slice(1), [false, true]);
    assert.deepEqual(of('又粗又斜')?.slice(1), [true, true]);
    assert.deepEqual(of('正文 ')?.slice(1), [false, false]);
  });

  test('without page numbers there is no footer', async () => {
    const zip = await wordOf(MD, { pdf: { pageSize: 'A4', margin: 'default', pageNumbers: false } });
    assert.equal(zip.file('word/footer1.xml'), null);
    const rels = await zip.file('word/_rels/document.xml.rels').async('string');
    assert.doesNotMatch(rels, /footer/);
  });
});

describe('Chinese documents in Word', () => {
  const shim = fs.readFileSync(path.join(BUILD, 'node-shim.js'), 'utf8');
  const docx = fs.readFileSync(path.join(BUILD, 'html-to-docx.browser.js'), 'utf8');
  // A one-pixel PNG, and a web server on 127.0.0.1 that serves it, fails with 500, or serves a page.
  const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');
  let server, base;
  before(async () => {
    server = http.createServer((req, res) => {
      const hop = /^\/hop\/(\d+)\/(\d+)$/.exec(req.url);
      if (req.url === '/ok.png') res.writeHead(200, { 'content-type': 'image/png' }).end(PNG);
      // n more redirects with the status given, then the picture.
      else if (hop) res.writeHead(Number(hop[2]), { location: Number(hop[1]) > 1 ? `/hop/${hop[1] - 1}/${hop[2]}` : `${base}/ok.png` }).end('moved');
      else if (req.url === '/loop') res.writeHead(302, { location: '/loop' }).end();
      else if (req.url === '/to-file') res.writeHead(302, { location: 'file:///etc/passwd' }).end();
      else if (req.url === '/nowhere') res.writeHead(301).end();
      else if (req.url === '/page') res.writeHead(200, { 'content-type': 'text/html' }).end('<p>not a picture</p>');
      else res.writeHead(500).end('broken');
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    base = `http://127.0.0.1:${server.address().port}`;
  });
  after(() => server.close());

  /** The core's HTTP command, carried out for real; a refused connection answers status 0. */
  async function httpRequest(body, opts) {
    const req = JSON.parse(decodeURIComponent(opts.headers['x-req']));
    let desc, data = Buffer.alloc(0);
    try {
      // The core hands a redirect back as it came.
      const r = await fetch(req.url, { redirect: 'manual' });
      desc = { status: r.status, headers: Object.fromEntries(r.headers) };
      data = Buffer.from(await r.arrayBuffer());
    } catch (e) {
      desc = { status: 0, headers: {}, error: '连接失败' };
    }
    const meta = Buffer.from(JSON.stringify(desc));
    const len = Buffer.alloc(4);
    len.writeUInt32BE(meta.length);
    return new Uint8Array(Buffer.concat([len, meta, data])).buffer;
  }

  const manual = () => `---
title: 前言
tags: [手册, 示例]
---

# 使用示例

本手册说明常用命令的用法。See [*Syntax* in
\`x\`](https://example.com/s) for more, or [**粗体**链接文字](https://example.com/b).

<details>
<summary>示例一：安装软件包</summary>

\`\`\`bash
# 安装所需的软件包
apt install foo
\`\`\`

安装完成后即可使用。
</details>

- 命令列表：
  <details><summary>示例二：查看帮助</summary>显示帮助信息的命令</details>

![远端坏图](${base}/broken.png)

![不是图片](${base}/page)

![拒绝连接](http://127.0.0.1:9/gone.png)

![远端好图](${base}/ok.png)

结尾的一句话。
`;

  test('every word reaches the file: front matter left out, details and links kept, failed web pictures as their text', async () => {
    const p = exportPage({ md: manual(), handlers: { http_request: httpRequest } });
    p.ev(shim);
    p.ev(docx);
    p.layer.dialogAnswers.save.push('/out/doc.docx');
    await p.ev('exportDoc("docx")');
    assert.equal(p.ev('toasts').at(-1).msg, '导出完成：doc.docx（3 张图片没能取到，已略去）');
    const zip = await JSZip.loadAsync(bytesOf(p.core.written.get('/out/doc.docx')));
    const doc = await zip.file('word/document.xml').async('string');
    const text = doc.replace(/<[^>]+>/g, ' ').replace(/\s+/g, ' ');
    for (const want of ['使用示例', '本手册说明常用命令的用法。', 'See', 'Syntax', ' in ', 'for more', '粗体', '链接文字',
      '示例一：安装软件包', '安装所需的软件包', 'install', '安装完成后即可使用。', '命令列表：', '示例二：查看帮助', '显示帮助信息的命令', '远端坏图', '不是图片', '拒绝连接', '结尾的一句话。']) {
      assert.ok(text.includes(want), `${JSON.stringify(want)} in ${text}`);
    }
    assert.doesNotMatch(text, /title: 前言|tags:/, 'no front matter');
    // The picture that could be fetched is in the file; the section properties are all numbers.
    assert.equal(Object.keys(zip.files).filter((n) => /^word\/media\/./.test(n)).length, 1);
    assert.doesNotMatch(doc, /="undefined"/);
    assert.match(doc, /<w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="720" w:footer="720" w:gutter="0"\/>/);
  });

  test('web pictures behind redirects reach the file, up to five of them; loops and other schemes are left out', async () => {
    const cases = [
      ['/hop/1/301', 1], ['/hop/1/302', 1], ['/hop/1/303', 1], ['/hop/1/307', 1], ['/hop/1/308', 1], ['/hop/5/302', 1],
      ['/hop/6/302', 0], ['/loop', 0], ['/to-file', 0], ['/nowhere', 0],
    ];
    for (const [at, kept] of cases) {
      const asked = [];
      const p = exportPage({ md: `# 图\n\n![标志](${base}${at})\n`, handlers: { http_request: (b, o) => {
        asked.push(JSON.parse(decodeURIComponent(o.headers['x-req'])).url);
        return httpRequest(b, o);
      } } });
      p.ev(shim);
      p.ev(docx);
      p.layer.dialogAnswers.save.push('/out/doc.docx');
      await p.ev('exportDoc("docx")');
      assert.equal(p.ev('toasts').at(-1).msg, kept ? '导出完成：doc.docx' : '导出完成：doc.docx（1 张图片没能取到，已略去）', at);
      const zip = await JSZip.loadAsync(bytesOf(p.core.written.get('/out/doc.docx')));
      const media = Object.keys(zip.files).filter((n) => /^word\/media\/./.test(n));
      assert.equal(media.length, kept, at);
      if (kept) assert.deepEqual(await zip.file(media[0]).async('nodebuffer'), PNG, at);
      // Never more than the first request and five redirects, and never a file address.
      assert.ok(asked.length <= 6 && asked.every((u) => u.startsWith(base)), `${at}: ${asked}`);
    }
  });

  test('front matter is in no export and no copy; the PDF names embeddable CJK fonts; paper and pictures show collapsed sections', async () => {
    const p = exportPage({ md: manual(), handlers: { http_request: httpRequest } });
    for (const type of ['html', 'pdf', 'png']) {
      const page = await p.window.buildExportHTML(type);
      assert.doesNotMatch(page, /title: 前言|tags: \[/, type);
      assert.match(page, /<title>使用示例<\/title>/, type);
      assert.match(page, /安装所需的软件包/, type);
      assert.equal(/@font-face\{font-family:"Mirelo CJK";src:local\("WenQuanYi Micro Hei"\)/.test(page), type === 'pdf', type);
      // Collapsed sections are open where nothing can be clicked.
      assert.equal(/<details open="">/.test(page), type !== 'html', type);
    }
    for (const fn of ['copyWechat', 'copyZhihu', 'copyHTMLDoc']) {
      await p.ev(fn + '()');
      const html = await new Promise((resolve) => {
        const fr = new p.window.FileReader();
        fr.onload = () => resolve(fr.result);
        fr.readAsText(p.window.clipItems.at(-1).parts['text/html']);
      });
      assert.doesNotMatch(html, /title: 前言|tags: \[/, fn);
      assert.match(html, /本手册说明常用命令的用法/, fn);
    }
  });
});

describe('links in exports and copies', () => {
  const dir = '/home/ann/笔记';
  const base = 'asset://localhost/%2F' + dir.slice(1).split('/').map(encodeURIComponent).join('/') + '/';
  const md = '# 开头\n\n见[下文](#end)、[另一篇](other.md)、[小节](sub/x%20y.md#s)、[上层](../up.md)、' +
    '[网页](https://example.com/p)、<a href="raw.md">原样</a>，脚注[^1]。\n\n## 结尾\n\n[^1]: 注释。\n';
  const hrefs = (html) => [...new JSDOM(html).window.document.querySelectorAll('a[href]')].map((a) => a.getAttribute('href'));
  const blobText = (p, blob) => new Promise((resolve) => {
    const fr = new p.window.FileReader();
    fr.onload = () => resolve(fr.result);
    fr.readAsText(blob);
  });

  test('an HTML export keeps anchors as anchors and relative links relative, from the folder it is written to', async () => {
    for (const [target, want] of [
      [dir + '/x.html', ['#end', 'other.md', 'sub/x%20y.md#s', '../up.md', 'https://example.com/p', 'raw.md', '#footnotes-def-1']],
      [dir + '/out/x.html', ['#end', '../other.md', '../sub/x%20y.md#s', '../../up.md', 'https://example.com/p', '../raw.md', '#footnotes-def-1']],
      ['/tmp/x.html', ['#end', '../home/ann/%E7%AC%94%E8%AE%B0/other.md', '../home/ann/%E7%AC%94%E8%AE%B0/sub/x%20y.md#s',
        '../home/ann/up.md', 'https://example.com/p', '../home/ann/%E7%AC%94%E8%AE%B0/raw.md', '#footnotes-def-1']],
    ]) {
      const p = exportPage({ md, filePath: dir + '/note.md', baseUrl: base });
      p.layer.dialogAnswers.save.push(target);
      await p.ev('exportDoc("html")');
      await until(() => p.core.written.has(target), 'the export');
      const html = p.core.written.get(target);
      assert.doesNotMatch(html, /asset:|%2F/, target);
      // The footnote's way back is an anchor too.
      assert.deepEqual(hrefs(html).filter((h) => h !== '#footnotes-ref-1'), want, target);
    }
  });

  test('the WeChat, Zhihu and HTML copies and the other exports carry no link into the author\'s folder', async () => {
    const p = exportPage({ md, filePath: dir + '/note.md', baseUrl: base, settings: { wechatLinkFootnote: false } });
    for (const fn of ['copyWechat', 'copyZhihu', 'copyHTMLDoc']) {
      await p.ev(fn + '()');
      const html = await blobText(p, p.window.clipItems.at(-1).parts['text/html']);
      assert.doesNotMatch(html, /asset:|%2F|home\/ann/, fn);
      const got = hrefs(html);
      for (const want of ['#end', 'other.md', 'sub/x%20y.md#s', '../up.md', '#footnotes-def-1']) assert.ok(got.includes(want), `${fn}: ${want} in ${got}`);
      // WeChat drops the footnotes' ways back.
      assert.equal(got.includes('#footnotes-ref-1'), fn !== 'copyWechat', fn);
    }
    for (const type of ['pdf', 'png', 'docx']) assert.doesNotMatch(await p.window.buildExportHTML(type), /href="asset:/, type);
  });
});

describe('rich copies', () => {
  async function copied(p, fn) {
    await p.ev(fn + '()');
    const item = p.window.clipItems.at(-1);
    const text = (blob) => new Promise((resolve) => {
      const fr = new p.window.FileReader();
      fr.onload = () => resolve(fr.result);
      fr.readAsText(blob);
    });
    return { html: await text(item.parts['text/html']), plain: await text(item.parts['text/plain']), toast: p.ev('toasts').at(-1).msg };
  }

  test('WeChat: numbered references, captions, themes and the hint about local pictures', async () => {
    const md = '# 标题\n\n看 [文档](https://example.com/a) 和 [再看](https://example.com/a)，' +
      '还有 [别处](http://other.org/) 与 [公众号文章](https://mp.weixin.qq.com/s/abc)。\n\n' +
      '![架构图](assets/arch.png)\n\n![image-20240101](https://cdn.example.com/x.png)\n\n![](https://cdn.example.com/y.png)\n\n## 小节\n';
    const p = exportPage({ md, settings: { wechatTheme: 'green' } });
    const { html, plain, toast } = await copied(p, 'copyWechat');
    const doc = new JSDOM(html).window.document;
    const sups = [...doc.querySelectorAll('sup')].map((s) => s.textContent);
    assert.deepEqual(sups, ['[1]', '[1]', '[2]']);
    assert.equal(doc.querySelectorAll('a').length, 1);
    assert.equal(doc.querySelector('a').getAttribute('href'), 'https://mp.weixin.qq.com/s/abc');
    const refs = [...doc.querySelectorAll('section > p')].map((x) => x.textContent).filter((t) => t.startsWith('['));
    assert.deepEqual(refs, ['[1] 文档：https://example.com/a', '[2] 别处：http://other.org/']);
    assert.ok(html.includes('参考资料'));
    assert.deepEqual([...doc.querySelectorAll('figcaption')].map((f) => f.textContent), ['架构图']);
    assert.equal(plain, md);
    assert.equal(toast, '已复制（微信绿主题），到公众号编辑器里直接粘贴即可。如有本地图片没显示，可先「上传本地图片到图床」');
    assert.match(p.ev('wxCSS(WX_THEMES[1])'), /\.wx h2\{[^}]*color:#fff;background:#07a35a/);
    // Classes and ids are gone; the layout travels in style attributes.
    assert.equal(doc.querySelectorAll('[class], [id]').length, 0);

    const q = exportPage({ md: '[站外](https://example.com/a) ![](https://cdn.example.com/y.png)', settings: { wechatTheme: 'pink', wechatLinkFootnote: false } });
    const other = await copied(q, 'copyWechat');
    assert.equal(other.toast, '已复制（暖橙主题），到公众号编辑器里直接粘贴即可');
    assert.equal(new JSDOM(other.html).window.document.querySelectorAll('a[href="https://example.com/a"]').length, 1);
  });

  test('the preferences list the five WeChat themes by key and name', () => {
    const p = exportPage();
    assert.deepEqual(JSON.parse(JSON.stringify(p.ev('prefWxThemes()'))), [
      { v: 'orange', l: '暖橙' }, { v: 'green', l: '微信绿' }, { v: 'blue', l: '科技蓝' }, { v: 'purple', l: '优雅紫' }, { v: 'black', l: '简约黑' },
    ]);
  });

  test('Zhihu: formulas as images of its formula service, code as plain text with its language', async () => {
    const p = exportPage({ md: '式子 $a^2+b$ 行内。\n\n```js\nconst x = 1;\n```\n' });
    const { html, toast } = await copied(p, 'copyZhihu');
    const doc = new JSDOM(html).window.document;
    const img = doc.querySelector('img[eeimg]');
    assert.equal(img.getAttribute('eeimg'), '1');
    assert.equal(img.getAttribute('alt'), 'a^2+b');
    assert.equal(img.getAttribute('src'), 'https://www.zhihu.com/equation?tex=' + encodeURIComponent('a^2+b'));
    const code = doc.querySelector('pre code');
    assert.equal(code.className, 'language-js');
    assert.equal(code.children.length, 0);
    assert.equal(code.textContent.trim(), 'const x = 1;');
    assert.equal(toast, '已复制，到知乎编辑器里直接粘贴即可（公式、代码会自动识别）');
  });
});

describe('publishing', () => {
  let proc;
  let base;
  before(async () => {
    let ports;
    ({ proc, ports } = await startStandIn('publish-server.mjs', ['cred-1']));
    base = `http://127.0.0.1:${ports.http}`;
  });
  after(() => proc.kill('SIGTERM'));

  /** The page's HTTP command, carried out against the real stand-in as the core would. */
  async function httpRequest(body, opts) {
    const req = JSON.parse(decodeURIComponent(opts.headers['x-req']));
    const r = await fetch(req.url, { method: req.method, headers: req.headers, body: body.length ? Buffer.from(body) : undefined });
    const meta = Buffer.from(JSON.stringify({ status: r.status, headers: {} }));
    const data = Buffer.from(await r.arrayBuffer());
    const len = Buffer.alloc(4);
    len.writeUInt32BE(meta.length);
    return new Uint8Array(Buffer.concat([len, meta, data])).buffer;
  }

  function pubPage(o = {}) {
    const opened = [];
    const p = exportPage({
      md: '# 发布的文章\n\n正文。',
      settings: { hosted: { url: base, token: 'cred-1' }, ...(o.settings || {}) },
      filePath: o.filePath === undefined ? '/d/pub.md' : o.filePath,
      handlers: { http_request: httpRequest, open_external: ({ url }) => { opened.push(url); return null; } },
    });
    return { ...p, opened };
  }

  const modal = (p) => p.document.querySelector('.modal');
  const click = (p, sel) => p.document.querySelector(sel).dispatchEvent(new p.window.MouseEvent('click', { bubbles: true }));
  const entry = (p) => JSON.parse(p.core.kv.get('published') || '{}');

  test('an unsaved document publishes under its tab, again as an update, and unpublishing forgets it', async () => {
    const p = pubPage({ filePath: null });
    await p.ev('publishWeb()');
    assert.equal(modal(p).querySelector('.modal-title').textContent, '已发布为网页');
    const id = entry(p)['untitled:tab7'];
    assert.ok(id);
    assert.equal(modal(p).querySelector('.pub-url input').value, `${base}/p/${id}`);
    const svg = modal(p).querySelector('.pub-qr svg');
    assert.equal(svg.getAttribute('width'), '132');
    assert.equal(svg.getAttribute('height'), '132');
    // 14 bytes or fewer fit the smallest code: 21 modules and a quiet zone of two; one byte
    // more takes the next size.
    const box = (t) => p.window.qrSVG(t, 132).match(/viewBox="([^"]+)"/)[1];
    assert.equal(box('https://a.b/cd'), '-2 -2 25 25');
    assert.equal(box('https://a.b/cde'), '-2 -2 29 29');
    click(p, '.modal [data-act="done"]');
    await p.ev('publishWeb()');
    assert.equal(modal(p).querySelector('.modal-title').textContent, '网页已更新');
    assert.equal(entry(p)['untitled:tab7'], id);
    click(p, '.modal [data-act="unpublish"]');
    await until(() => !modal(p), 'the dialog to close');
    assert.deepEqual(entry(p), {});
    assert.equal(p.ev('toasts').at(-1).msg, '已取消发布，链接已失效');
    await p.ev('publishWeb()');
    assert.notEqual(entry(p)['untitled:tab7'], id, 'a new page');
  });

  test('service errors, and strings from the service kept out of the markup and the opener', async () => {
    const bad = pubPage({ settings: { hosted: { url: base, token: 'wrong' } } });
    await bad.ev('publishWeb()');
    assert.equal(bad.ev('toasts').at(-1).msg, '发布失败：凭据无效');
    const gone = pubPage({ settings: { hosted: { url: 'http://127.0.0.1:9', token: '' } } });
    gone.layer.invoke = async () => new Uint8Array([0, 0, 0, 2, 123, 125]).buffer;
    await gone.ev('publishWeb()');
    assert.equal(gone.ev('toasts').at(-1).msg, '发布失败：Mirelo 服务器返回异常（undefined）');

    const p = pubPage();
    await p.ev('publishWeb()');
    click(p, '.modal [data-act="done"]');
    await fetch(base + '/__set', { method: 'POST', body: JSON.stringify({ title: '<img src=x onerror="window.hit=1">坏', url: 'javascript:alert(1)' }) });
    try {
      await p.ev('publishedPages()');
      const list = modal(p).querySelector('.pub-list');
      assert.equal(list.querySelector('img'), null);
      assert.match(list.textContent, /<img src=x onerror="window.hit=1">坏/);
      click(p, '.pub-row [data-act="open"]');
      assert.deepEqual(p.opened, []);
    } finally {
      await fetch(base + '/__set', { method: 'POST', body: 'null' });
    }
  });

  test('deleting from the list removes the page, its rows and every document entry holding it', async () => {
    const p = pubPage({ filePath: '/d/one.md' });
    await p.ev('publishWeb()');
    click(p, '.modal [data-act="done"]');
    const id = entry(p)['/d/one.md'];
    // Another document key points at the same page (the document was saved under a new name).
    p.core.kv.set('published', JSON.stringify({ ...entry(p), '/d/renamed.md': id, '/d/other.md': 'pg-other' }));
    await p.ev('publishedPages()');
    // The service lists in publishing order: this test's page is the last.
    const mine = [...modal(p).querySelectorAll('.pub-row')].at(-1);
    assert.match(mine.textContent, /\d+ 次浏览 · \d+ KB/);
    mine.querySelector('[data-act="del"]').dispatchEvent(new p.window.MouseEvent('click', { bubbles: true }));
    await until(() => p.ev('toasts').at(-1).msg === '已删除，链接已失效', 'the delete');
    assert.ok(!modal(p).contains(mine));
    assert.deepEqual(entry(p), { '/d/other.md': 'pg-other' });
    assert.equal(p.ev('toasts').at(-1).msg, '已删除，链接已失效');
    const log = await (await fetch(base + '/__log')).json();
    assert.ok(log.every((r) => r.auth === 'Bearer cred-1' || r.auth === 'Bearer wrong'));
  });
});

describe('local images an HTML export could not embed', () => {
  test('are written relative to the exported file, never as the author\'s absolute folder', async () => {
    const big = 'asset://localhost/' + encodeURIComponent('/home/ann/笔记/assets/大 图.png');
    const p = exportPage({ md: `![a](${big}) ![b](file:///home/ann/other/b.png) ![c](https://cdn.test/c.png)` });
    p.layer.dialogAnswers.save.push('/home/ann/笔记/out/x.html');
    await p.ev('exportDoc("html")');
    await until(() => p.core.written.has('/home/ann/笔记/out/x.html'), 'the export');
    const html = p.core.written.get('/home/ann/笔记/out/x.html');
    assert.doesNotMatch(html, /\/home\/ann|asset:|file:/);
    assert.match(html, /src="\.\.\/assets\/%E5%A4%A7%20%E5%9B%BE\.png"/);
    assert.match(html, /src="\.\.\/\.\.\/other\/b\.png"/);
    assert.match(html, /src="https:\/\/cdn\.test\/c\.png"/);
  });
});
