// Exports and publishing in the real program: each export writes a file that opens in a tool of
// its own kind (poppler for PDF, pandoc for Word, ImageMagick for PNG, a DOM for HTML), with the
// document's local image inside; a page is published, updated, listed and deleted against the
// stand-in publishing service on 127.0.0.1.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import http from 'node:http';
import JSZip from 'jszip';
import { JSDOM } from 'jsdom';
import { start, waitFor, tempHome } from './flows-helpers.mjs';
import { startStandIn } from '../standin/spawn.mjs';
import { realDocs } from '../fixtures/real.mjs';

const DOC = `# 导出测试：第一章

这是一段中文正文，用来检查导出的文字。The quick brown fox.

![架构图](assets/pic.png)

$$E = mc^2$$

| 名称 | 数量 |
|---|---|
| 苹果 | 3 |

\`\`\`js
const answer = 42;
\`\`\`

> 引用的一句话。
`;

/** A document with a local picture, opened in a fresh program. */
async function openDoc(t, settings = {}) {
  const home = tempHome();
  const dir = path.join(home, 'docs');
  fs.mkdirSync(path.join(dir, 'assets'), { recursive: true });
  // A solid red picture: easy to find again in a drawn page.
  execFileSync('convert', ['-size', '120x80', 'xc:#ff0000', path.join(dir, 'assets/pic.png')]);
  const doc = path.join(dir, 'note.md');
  fs.writeFileSync(doc, DOC);
  const app = await start({ home, args: [doc], settings: { checkUpdate: false, ...settings } });
  t.after(() => app.close());
  await waitFor(() => app.exec('return vditor.getValue().includes("第一章");'), { what: 'the document' });
  // The save dialog answers with a path in the document's folder.
  await app.exec(`pickExportPath = async (ext, name, docPath) => dirOf(docPath) + '/' + name + '.' + ext;`);
  return { app, home, dir, doc };
}

/** Runs the export of a type the way the menu does and answers the written files. */
async function exportAs(app, type) {
  return app.run(`
    const html = await buildExportHTML(args[0]);
    return await writeExport({ type: args[0], html, defaultName: 'out-' + args[0], docPath: state.filePath });`, type);
}

/** The share of a picture's pixels that are clearly red, and its mean grey level. */
function look(png) {
  const red = execFileSync('convert', [png, '-fx', 'r>0.8 && g<0.3 && b<0.3 ? 1 : 0', '-format', '%[fx:mean]', 'info:']).toString();
  const mean = execFileSync('convert', [png, '-colorspace', 'gray', '-format', '%[fx:mean]', 'info:']).toString();
  return { red: Number(red), mean: Number(mean) };
}

test('PDF: printed by the core to the chosen file, with text, picture, paper and margins of the settings', async (t) => {
  const { app, dir } = await openDoc(t, { pdf: { pageSize: 'Letter', margin: 'narrow', pageNumbers: true, outline: true, header: false } });
  const files = await exportAs(app, 'pdf');
  assert.deepEqual(files, [path.join(dir, 'out-pdf.pdf')]);
  assert.ok(!fs.existsSync(files[0] + '.part'));
  const text = execFileSync('pdftotext', ['-layout', files[0], '-']).toString();
  assert.match(text, /测试/);
  assert.match(text, /检查/);
  assert.match(text, /The quick brown fox\./);
  assert.match(text, /const answer = 42;/);
  const info = execFileSync('pdfinfo', [files[0]]).toString();
  assert.match(info, /Page size:\s+612 x 792 pts/, 'Letter paper');
  // The picture was carried inside the page, not left as a link to the disk.
  const images = execFileSync('pdfimages', ['-list', files[0]]).toString().trim().split('\n').slice(2);
  assert.ok(images.length >= 1, 'an image in the PDF');
  const png = path.join(dir, 'page');
  execFileSync('pdftoppm', ['-r', '40', '-f', '1', '-l', '1', '-png', files[0], png]);
  const page = fs.readdirSync(dir).find((n) => n.startsWith('page') && n.endsWith('.png'));
  const seen = look(path.join(dir, page));
  assert.ok(seen.red > 0.002, 'the red picture is drawn on the page: ' + seen.red);
  assert.ok(seen.mean > 0.8, 'a light page: ' + seen.mean);
  // Narrow margins: the text starts about 10 mm (28 pt) from the left edge.
  const bbox = execFileSync('pdftotext', ['-bbox', '-f', '1', '-l', '1', files[0], '-']).toString();
  const xs = [...bbox.matchAll(/<word xMin="([\d.]+)"/g)].map((m) => Number(m[1]));
  assert.ok(Math.min(...xs) > 20 && Math.min(...xs) < 40, 'left margin ' + Math.min(...xs));
  // A folder that is not there: the failure is the call's, and nothing is left behind.
  await assert.rejects(app.invoke('print_pdf', { html: '<p>x</p>', path: path.join(dir, 'missing', 'x.pdf') }),
    /No such file or directory/);
  assert.ok(!fs.existsSync(path.join(dir, 'missing')));
  // The menu's command reports the written file.
  await app.exec('toast("x"); exportDoc("pdf");');
  await waitFor(() => app.exec('const t = document.querySelector(".toast"); return t && t.textContent.startsWith("导出完成：") && t.textContent;'),
    { what: 'the done toast', timeout: 30000 });
});

test('PDF: a code line longer than the page wraps onto the next lines, every word on the paper', async (t) => {
  const { app } = await openDoc(t);
  const long = Array.from({ length: 40 }, (_, i) => `word${i}`).join(' ');
  await app.exec('vditor.setValue(arguments[0]); onInput();', '# Long code\n\n```js\nconst line = "' + long + '";\n```\n\nAfter the code.\n');
  const [pdf] = await exportAs(app, 'pdf');
  const bbox = execFileSync('pdftotext', ['-bbox', pdf, '-']).toString();
  const width = Number(/<page width="([\d.]+)"/.exec(bbox)[1]);
  const found = [...bbox.matchAll(/<word xMin="([\d.]+)" yMin="[\d.]+" xMax="([\d.]+)"[^>]*>([^<]*)</g)]
    .map((m) => ({ x0: Number(m[1]), x1: Number(m[2]), text: m[3] }));
  for (let i = 0; i < 40; i++) {
    const w = found.find((f) => f.text.includes(`word${i}`));
    assert.ok(w, `word${i} is printed`);
    assert.ok(w.x0 >= 0 && w.x1 <= width, `word${i} lies on the paper: ${w.x0}..${w.x1} of ${width}`);
  }
});

test('HTML, PNG and Word exports write files that open, with the picture inside', async (t) => {
  const { app, dir } = await openDoc(t);
  const [html] = await exportAs(app, 'html');
  assert.equal(html, path.join(dir, 'out-html.html'));
  const page = fs.readFileSync(html, 'utf8');
  assert.match(page, /<img src="data:image\/png;base64,/);
  assert.doesNotMatch(page, /asset:\/\/|<script/i);
  assert.match(page, /url\(https:\/\/[^)]*katex[^)]*\/fonts\//i, 'formula fonts from the public address');
  const dom = new JSDOM(page);
  assert.equal(dom.window.document.querySelector('article.vditor-reset h1').textContent.trim(), '导出测试：第一章');
  assert.equal(dom.window.document.title, '导出测试：第一章');

  const [png] = await exportAs(app, 'png');
  assert.equal(png, path.join(dir, 'out-png.png'));
  const [w, h] = execFileSync('identify', ['-format', '%w %h', png]).toString().split(' ').map(Number);
  assert.equal(w, 860);
  assert.ok(h > 400, 'height ' + h);
  assert.ok(look(png).red > 0.001, 'the red picture is drawn');

  const [docx] = await exportAs(app, 'docx');
  assert.equal(docx, path.join(dir, 'out-docx.docx'));
  const zip = await JSZip.loadAsync(fs.readFileSync(docx));
  assert.ok(zip.file('word/document.xml') && zip.file('[Content_Types].xml'));
  assert.ok(Object.keys(zip.files).some((n) => n.startsWith('word/media/')), 'the picture is in the file');
  const plain = execFileSync('pandoc', ['-f', 'docx', '-t', 'plain', docx]).toString();
  assert.match(plain, /导出测试：第一章/);
  assert.match(plain, /苹果/);
  assert.match(plain, /const\s+answer\s+=\s+42;/);
});

/** The words of a text, in order. */
const words = (s) => s.match(/[\p{L}\p{N}]+/gu) || [];

/** The words of `want` that `have` lacks, counted: each one of `have` stands for one of `want`. */
function missingWords(want, have) {
  const left = new Map();
  for (const w of have) left.set(w, (left.get(w) || 0) + 1);
  return want.filter((w) => {
    const n = left.get(w) || 0;
    if (n) left.set(w, n - 1);
    return !n;
  });
}

test('Word: every word of documents shaped like real ones is in the file, read back by pandoc', async (t) => {
  const { app, dir } = await openDoc(t);
  for (const [name, text] of realDocs()) {
    await app.exec('vditor.setValue(arguments[0]); onInput();', text);
    // The rendered document's words, with a space between blocks and lines.
    const shown = await app.run(`
      const box = await renderMarkdown(args[0]);
      for (const el of Array.from(box.querySelectorAll('p,li,h1,h2,h3,h4,h5,h6,td,th,pre,div,tr,blockquote,br'))) el.after(' ');
      const t = box.textContent;
      box.remove();
      return t;`, text);
    const [docx] = await exportAs(app, 'docx');
    const plain = execFileSync('pandoc', ['-f', 'docx', '-t', 'plain', '--wrap=none', docx]).toString();
    assert.ok(words(shown).length > 40, name);
    assert.deepEqual(missingWords(words(shown), words(plain)), [], `${name}: every word is in the Word file:\n${plain}`);
    fs.rmSync(docx);
  }
});

test('a page taller than one picture is cut into numbered files', async (t) => {
  const { app, dir } = await openDoc(t);
  await app.exec('vditor.setValue(arguments[0]);', '# 长图\n\n' + Array.from({ length: 420 }, (_, i) => `第 ${i} 段。`).join('\n\n'));
  const files = await exportAs(app, 'png');
  assert.ok(files.length >= 2, files.join());
  assert.deepEqual(files, files.map((_, i) => path.join(dir, `out-png-${i + 1}.png`)));
  const sizes = files.map((f) => execFileSync('identify', ['-format', '%w %h', f]).toString().split(' ').map(Number));
  for (const [w, h] of sizes.slice(0, -1)) assert.deepEqual([w, h], [860, 15000]);
  assert.ok(sizes.at(-1)[1] > 0 && sizes.at(-1)[1] <= 15000);
});

/** Starts the stand-in publishing service, expecting `credential`. */
async function publishService(t, credential) {
  const { proc, ports } = await startStandIn('publish-server.mjs', [credential]);
  t.after(() => proc.kill('SIGTERM'));
  return `http://127.0.0.1:${ports.http}`;
}

test('publish, update, list and delete a web page on the publishing service', async (t) => {
  const base = await publishService(t, 'tok-19');
  const { app, doc } = await openDoc(t, { hosted: { url: base, token: 'tok-19' } });
  const dialog = () => app.exec(`const m = document.querySelector('.modal');
    return m && { title: m.querySelector('.modal-title').textContent, url: (m.querySelector('.pub-url input') || {}).value || '',
      qr: !!m.querySelector('.pub-qr svg path') };`);
  await app.exec('publishWeb();');
  const first = await waitFor(dialog, { what: 'the published dialog', timeout: 30000 });
  assert.equal(first.title, '已发布为网页');
  assert.ok(first.qr, 'a QR code');
  assert.ok(first.url.startsWith(base + '/p/'), first.url);
  const served = await (await fetch(first.url)).text();
  assert.match(served, /这是一段中文正文/);
  assert.match(served, /<img src="data:image\/png;base64,/, 'the picture travels with the page');
  const log = await (await fetch(base + '/__log')).json();
  assert.equal(log[0].auth, 'Bearer tok-19');
  assert.equal(log[0].body.id, '');
  assert.deepEqual(await app.invoke('kv_get', { name: 'published' }), { [doc]: first.url.split('/p/')[1] });

  await app.exec(`document.querySelector('.modal [data-act="done"]').click();`);
  await app.exec('publishWeb();');
  const again = await waitFor(async () => { const d = await dialog(); return d && d.title === '网页已更新' && d; },
    { what: 'the updated dialog', timeout: 30000 });
  assert.equal(again.url, first.url, 'the same link');
  await app.exec(`document.querySelector('.modal [data-act="done"]').click();`);

  await app.exec('publishedPages();');
  const rows = await waitFor(() => app.exec(`const r = [...document.querySelectorAll('.pub-list .pub-row')];
    return r.length && r.map((x) => x.textContent);`), { what: 'the list' });
  assert.equal(rows.length, 1);
  assert.match(rows[0], /导出测试：第一章/);
  assert.match(rows[0], /1 次浏览/);
  await app.exec(`document.querySelector('.pub-row [data-act="del"]').click();`);
  await waitFor(() => app.exec(`return !document.querySelector('.pub-row');`), { what: 'the row to go' });
  const listed = await (await fetch(base + '/api/publish.php', { method: 'POST', headers: { authorization: 'Bearer tok-19' },
    body: JSON.stringify({ op: 'list' }) })).json();
  assert.deepEqual(listed.pages, []);
  // No document keeps the dead page, so the next publish makes a new one.
  await waitFor(async () => JSON.stringify(await app.invoke('kv_get', { name: 'published' })) === '{}', { what: 'the entry to go' });
});

/** A Chinese manual as people write them: front matter, a collapsed example, a pasted screenshot, web pictures. */
function manual(broken) {
  return `---
title: 文档属性
tags: [手册]
---

# 使用示例

本手册说明常用命令的用法：先安装，再配置，最后运行。See [*Syntax* in
\`x\`](https://example.com/s) for more.

## 安装

用户可以使用 **包管理器** 安装，也可以从源码编译。

![image-20261217012345](note.assets/image-20261217012345.png)

<details>
<summary>示例一：安装软件包</summary>

\`\`\`bash
# 安装所需的软件包
apt install foo
\`\`\`

安装完成后即可使用。
</details>

![远端坏图](${broken}/broken.png)

![拒绝连接](http://127.0.0.1:9/gone.png)

- 第一项：显示帮助信息
- 第二项：列出所有文件

结尾的一句话。
`;
}

test('a Chinese manual: every word in the PDF as real text, the screenshot in the PNG, front matter nowhere, failed web pictures left out', async (t) => {
  const server = http.createServer((req, res) => res.writeHead(500).end('broken'));
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  t.after(() => server.close());
  const { app, dir } = await openDoc(t);
  fs.mkdirSync(path.join(dir, 'note.assets'));
  // A screenshot-sized picture, red with noise so that it does not compress away.
  execFileSync('convert', ['-size', '1400x800', 'xc:#ff0000', '-attenuate', '0.1', '+noise', 'Uniform',
    path.join(dir, 'note.assets/image-20261217012345.png')]);
  await app.exec('vditor.setValue(arguments[0]); onInput();', manual(`http://127.0.0.1:${server.address().port}`));
  // The text of each rendered block, letters and digits only.
  const blocks = await app.run(`
    const box = await renderMarkdown(vditor.getValue());
    const out = Array.from(box.querySelectorAll('h1,h2,p,li,pre,summary')).map((el) => el.textContent);
    box.remove();
    return out;`);
  const bare = (s) => s.replace(/[^\p{L}\p{N}]/gu, '');
  assert.ok(blocks.length > 8, blocks.join('|'));

  const [pdf] = await exportAs(app, 'pdf');
  const fonts = execFileSync('pdffonts', [pdf]).toString();
  assert.match(fonts, /WenQuanYiMicroHei\s+CID TrueType/, 'the Chinese text in a real font:\n' + fonts);
  const text = execFileSync('pdftotext', [pdf, '-']).toString();
  assert.doesNotMatch(text, /[\u2e80-\u2fdf]/u, 'ordinary characters, not radicals:\n' + text);
  assert.doesNotMatch(text, /文档属性|tags/);
  const flat = bare(text);
  for (const b of blocks) assert.ok(flat.includes(bare(b)), `in the PDF: ${b}\n${text}`);

  const [png] = await exportAs(app, 'png');
  assert.ok(look(png).red > 0.1, 'the screenshot is drawn: ' + look(png).red);

  const [html] = await exportAs(app, 'html');
  assert.doesNotMatch(fs.readFileSync(html, 'utf8'), /文档属性|tags: \[/);

  await app.exec(`pickExportPath = async (ext, name, docPath) => dirOf(docPath) + '/menu.' + ext; exportDoc('docx');`);
  const done = await waitFor(() => app.exec('const t = [...document.querySelectorAll(".toast")].pop(); return t && /^导出(完成|失败)/.test(t.textContent) && t.textContent;'),
    { what: 'the Word toast', timeout: 30000 });
  assert.equal(done, '导出完成：menu.docx（2 张图片没能取到，已略去）');
  const plain = bare(execFileSync('pandoc', ['-f', 'docx', '-t', 'plain', '--wrap=none', path.join(dir, 'menu.docx')]).toString());
  for (const b of blocks) assert.ok(plain.includes(bare(b)), `in the Word file: ${b}\n${plain}`);
  assert.doesNotMatch(plain, /文档属性|tags/);
});
