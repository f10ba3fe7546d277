// Pictures and links of exports in the real program: a web picture behind redirects fetched by
// the core into the Word file, a missing local picture in the PNG, and the links an HTML file keeps.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import http from 'node:http';
import JSZip from 'jszip';
import { JSDOM } from 'jsdom';
import { start, waitFor, tempHome } from './flows-helpers.mjs';

/** A document in a folder with an assets folder, opened in a fresh program. */
async function openDoc(t) {
  const home = tempHome();
  const dir = path.join(home, 'docs');
  fs.mkdirSync(path.join(dir, 'assets'), { recursive: true });
  const doc = path.join(dir, 'note.md');
  fs.writeFileSync(doc, '# 导出\n');
  const app = await start({ home, args: [doc], settings: { checkUpdate: false } });
  t.after(() => app.close());
  await waitFor(() => app.exec('return vditor.getValue().includes("导出");'), { what: 'the document' });
  await app.exec(`pickExportPath = async (ext, name, docPath) => dirOf(docPath) + '/' + name + '.' + ext;`);
  return { app, home, dir };
}

/** Runs the export of a type the way the menu does and answers the written files. */
async function exportAs(app, type) {
  return app.run(`
    const html = await buildExportHTML(args[0]);
    return await writeExport({ type: args[0], html, defaultName: 'out-' + args[0], docPath: state.filePath });`, type);
}

/** The share of a picture's pixels that are clearly red. */
const redShare = (png) => Number(execFileSync('convert', [png, '-fx', 'r>0.8 && g<0.3 && b<0.3 ? 1 : 0', '-format', '%[fx:mean]', 'info:']).toString());

test('Word: a web picture behind redirects is fetched into the file; a redirect loop is left out after a few requests', async (t) => {
  const { app, dir, home } = await openDoc(t);
  const red = path.join(home, 'red.png');
  execFileSync('convert', ['-size', '60x40', 'xc:#ff0000', red]);
  const picture = fs.readFileSync(red);
  const asked = [];
  // A picture moved to another address and then to a short link's target, and a loop.
  const server = http.createServer((req, res) => {
    // The program's own requests; the web view also loads the pictures while the page is rendered.
    if (/^Mirelo\//.test(req.headers['user-agent'] || '')) asked.push(req.url);
    if (req.url === '/pic.png') res.writeHead(200, { 'content-type': 'image/png' }).end(picture);
    else if (req.url === '/old/pic.png') res.writeHead(301, { location: '/s/abc' }).end('moved');
    else if (req.url === '/s/abc') res.writeHead(302, { location: `http://127.0.0.1:${server.address().port}/pic.png` }).end();
    else if (req.url === '/loop.png') res.writeHead(307, { location: '/loop.png' }).end();
    else res.writeHead(404).end();
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  t.after(() => server.close());
  const at = `http://127.0.0.1:${server.address().port}`;
  await app.exec('vditor.setValue(arguments[0]); onInput();', `# 图\n\n![搬走的图](${at}/old/pic.png)\n\n![绕圈的图](${at}/loop.png)\n`);
  await app.exec(`pickExportPath = async (ext, name, docPath) => dirOf(docPath) + '/moved.' + ext; exportDoc('docx');`);
  const done = await waitFor(() => app.exec('const t = [...document.querySelectorAll(".toast")].pop(); return t && /^导出(完成|失败)/.test(t.textContent) && t.textContent;'),
    { what: 'the Word toast', timeout: 30000 });
  assert.equal(done, '导出完成：moved.docx（1 张图片没能取到，已略去）');
  const zip = await JSZip.loadAsync(fs.readFileSync(path.join(dir, 'moved.docx')));
  const media = Object.keys(zip.files).filter((n) => /^word\/media\/./.test(n));
  assert.equal(media.length, 1);
  assert.deepEqual(await zip.file(media[0]).async('nodebuffer'), picture);
  assert.deepEqual(asked.filter((u) => u !== '/loop.png'), ['/old/pic.png', '/s/abc', '/pic.png']);
  assert.equal(asked.filter((u) => u === '/loop.png').length, 6, 'the first request and five redirects');
  const plain = execFileSync('pandoc', ['-f', 'docx', '-t', 'plain', path.join(dir, 'moved.docx')]).toString();
  assert.match(plain, /绕圈的图/, 'the picture left out is its text');
});

test('a missing local logo takes no room in the PNG; links of HTML exports stay anchors and relative', async (t) => {
  const { app, dir } = await openDoc(t);
  // A picture without a size of its own is drawn, not taken for a missing one.
  fs.writeFileSync(path.join(dir, 'assets/mark.svg'), '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10" fill="#ff0000"/></svg>');
  const body = Array.from({ length: 40 }, (_, i) => `第 ${i} 段。`).join('\n\n');
  const heights = [];
  for (const [name, top] of [['plain', ''], ['logo', '<p align="center"><img src="assets/logo.png" alt="标志" width="450"></p>\n\n']]) {
    await app.exec('vditor.setValue(arguments[0]); onInput();', '# 长页\n\n' + top + body + '\n\n![标记](assets/mark.svg)\n');
    const [png] = await exportAs(app, 'png');
    heights.push(Number(execFileSync('identify', ['-format', '%h', png]).toString()));
    assert.ok(redShare(png) > 0.005, `${name}: the SVG picture is drawn: ${redShare(png)}`);
    fs.rmSync(png);
  }
  // The logo's place holds its one line of text.
  assert.ok(heights[0] > 1200 && heights[1] - heights[0] < 80, heights.join(' '));

  await app.exec('vditor.setValue(arguments[0]); onInput();', '# 开头\n\n[下文](#end)、[另一篇](other.md)、[上层](../up.md)，脚注[^1]。\n\n## End\n\n[^1]: 注释。\n');
  const [html] = await exportAs(app, 'html');
  const page = fs.readFileSync(html, 'utf8');
  assert.doesNotMatch(page, /asset:|%2F/);
  const hrefs = [...new JSDOM(page).window.document.querySelectorAll('a[href]')].map((a) => a.getAttribute('href'));
  for (const want of ['#end', 'other.md', '../up.md', '#footnotes-def-1', '#footnotes-ref-1']) assert.ok(hrefs.includes(want), `${want} in ${hrefs}`);
});
