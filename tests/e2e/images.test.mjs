// Images in the real program: a pasted image is encoded as WebP and saved beside a saved
// document, or in the private temporary folder for an unsaved one (and still shown); the bulk
// upload goes through a stand-in PicGo server; the clean-up moves only unused files to the trash.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawn, execFileSync } from 'node:child_process';
import zlib from 'node:zlib';
import { launch, waitFor, tempHome, xdotool } from './lib/app.mjs';
import { settled, writeSettings, start, caretToEnd } from './flows-helpers.mjs';
import { start as startUploads } from '../standin/upload-server.mjs';

/** Pastes a generated w x h PNG named image.png into the editor, as the web view delivers it. */
function pasteImage(app, w, h) {
  return app.run(`
    const c = document.createElement('canvas');
    c.width = args[0]; c.height = args[1];
    const g = c.getContext('2d');
    for (let y = 0; y < c.height; y += 8) for (let x = 0; x < c.width; x += 8) {
      g.fillStyle = 'rgb(' + (x % 256) + ',' + (y % 256) + ',' + ((x + y) % 256) + ')';
      g.fillRect(x, y, 8, 8);
    }
    const png = await new Promise((r) => c.toBlob(r, 'image/png'));
    const data = new DataTransfer();
    data.items.add(new File([png], 'image.png', { type: 'image/png' }));
    vditor.focus();
    editorEl().dispatchEvent(new ClipboardEvent('paste', { bubbles: true, cancelable: true, clipboardData: data }));
    return png.size;`, w, h);
}

const text = (app) => app.exec('return vditor.getValue()');

test('paste into a saved and an unsaved document, upload through PicGo, clean up unused images', async (t) => {
  const uploads = await startUploads();
  t.after(() => uploads.close());
  const home = tempHome();
  const docs = path.join(home, 'notes');
  const tmp = path.join(home, 'tmp');
  fs.mkdirSync(path.join(docs, 'assets', 'old.png'), { recursive: true });
  fs.mkdirSync(tmp);
  const doc = path.join(docs, 'a.md');
  fs.writeFileSync(doc, '# 图片\n\n![kept](assets/kept.png)\n');
  // A picture by its first bytes: only those are uploaded.
  fs.writeFileSync(path.join(docs, 'assets', 'kept.png'), Buffer.from('89504e470d0a1a0a0000000d49484452', 'hex'));
  fs.writeFileSync(path.join(docs, 'assets', 'unused.png'), 'unused');
  fs.writeFileSync(path.join(docs, 'assets', 'old.png', 'inside.png'), 'inside');
  writeSettings(home, {
    lastFolder: docs, imageCompress: 'webp', imageMaxWidth: 320, imageQuality: 0.8,
    uploadMode: 'picgo', picgoUrl: `http://127.0.0.1:${uploads.port}/picgo/ok`,
  });
  const app = await launch({ home, args: [doc], env: { TMPDIR: tmp } });
  t.after(() => app.close());
  await waitFor(() => app.mapped(), { what: 'the window', timeout: 15000 });
  await waitFor(() => app.exec('return !!window.vditor && !!activeTab && activeTab.filePath === arguments[0]', doc), { what: 'a.md' });
  xdotool('windowactivate', '--sync', app.windowId());
  // The document's text is in the editor and has settled: a paste now is not overwritten.
  await waitFor(async () => (await text(app)).includes('![kept](assets/kept.png)'), { what: 'the text' });
  await settled(app);

  // Saved document: scaled to 320 px and stored as real WebP beside it.
  await pasteImage(app, 640, 480);
  const name = await waitFor(async () => /!\[image-\d{8}-\d{6}\]\(assets\/(image-\d{8}-\d{6}\.[a-z]+)\)/.exec(await text(app))?.[1],
    { what: 'the reference', timeout: 30000 });
  assert.match(name, /\.webp$/);
  const webp = fs.readFileSync(path.join(docs, 'assets', name));
  assert.equal(webp.subarray(0, 4).toString(), 'RIFF');
  assert.equal(webp.subarray(8, 12).toString(), 'WEBP');
  await waitFor(() => app.exec('return [...editorEl().querySelectorAll("img")].some((i) => i.complete && i.naturalWidth === 320)'),
    { what: 'the pasted image shown at its new width' });

  // Bulk upload: every local image goes through the stand-in and its reference is replaced.
  await app.run('await commands["upload-all-images"]()');
  const base = `http://127.0.0.1:${uploads.port}/img/`;
  await waitFor(async () => (await text(app)).includes(base + name), { what: 'the uploaded address' });
  assert.ok((await text(app)).includes(`![kept](${base}kept.png)`));
  assert.deepEqual(uploads.log.map((e) => e.list[0]).sort(), [path.join(docs, 'assets', name), path.join(docs, 'assets', 'kept.png')].sort());

  // Put the local reference back and save, then clean up: only unused.png and the upload's
  // original (now unreferenced) go; the used image and the folder named like one stay.
  await app.exec('vditor.setValue("# 图片\\n\\n![kept](assets/kept.png)\\n"); onInput();');
  await app.run('await commands["clean-images"]()');
  await waitFor(() => app.exec('return !!document.querySelector(".img-clean-list")'), { what: 'the clean-up dialog' });
  const rows = await app.exec('return [...document.querySelectorAll(".img-clean-path")].map((e) => e.textContent).sort()');
  assert.deepEqual(rows, [path.join('assets', name), 'assets/unused.png'].sort());
  assert.equal(fs.readFileSync(doc, 'utf8'), '# 图片\n\n![kept](assets/kept.png)\n');
  await app.exec('document.querySelector(".modal-actions .primary-btn").click()');
  await waitFor(() => !fs.existsSync(path.join(docs, 'assets', 'unused.png')), { what: 'the trash' });
  assert.ok(!fs.existsSync(path.join(docs, 'assets', name)));
  assert.ok(fs.existsSync(path.join(docs, 'assets', 'kept.png')));
  assert.ok(fs.existsSync(path.join(docs, 'assets', 'old.png', 'inside.png')));
  const trash = path.join(home, '.local', 'share', 'Trash', 'files');
  assert.equal(fs.readFileSync(path.join(trash, 'unused.png'), 'utf8'), 'unused');

  // Unsaved document: the image lands in the private temporary folder, is referenced by its file
  // URL and still shows.
  await app.exec('commands.new()');
  await waitFor(() => app.exec('return !activeTab.filePath'), { what: 'the new tab' });
  await settled(app);
  await pasteImage(app, 100, 60);
  await waitFor(async () => /\]\(file:\/\//.test(await text(app)), { what: 'the file URL', timeout: 30000 });
  const url = /\]\((file:\/\/[^)]+)\)/.exec(await text(app))[1];
  const local = decodeURIComponent(url.slice('file://'.length));
  assert.equal(path.dirname(local), path.join(tmp, 'Mirelo', 'assets'));
  assert.equal(fs.statSync(path.join(tmp, 'Mirelo')).mode & 0o777, 0o700);
  assert.ok(fs.existsSync(local));
  await waitFor(() => app.exec('return [...editorEl().querySelectorAll("img")].some((i) => i.getAttribute("data-file-src") === arguments[0] && i.complete && i.naturalWidth === 100)', url),
    { what: 'the unsaved image shown' });
  await waitFor(() => app.exec('return (document.querySelector(".toast") || {}).textContent === "文档尚未保存，图片暂存在临时目录；建议先保存文档再插入图片"'), { what: 'the toast' });
});

test('a picture of 2 GB shows as missing and the page keeps answering', async (t) => {
  const home = tempHome();
  const docs = path.join(home, 'notes');
  fs.mkdirSync(docs);
  const doc = path.join(docs, 'big.md');
  fs.writeFileSync(doc, '# 大图\n\n![a](big.png)\n\n![b](small.png)\n');
  // Sparse: no disk space, but 2 GB to whoever reads it.
  fs.closeSync(fs.openSync(path.join(docs, 'big.png'), 'w'));
  fs.truncateSync(path.join(docs, 'big.png'), 2 * 1024 ** 3);
  fs.writeFileSync(path.join(docs, 'small.png'), Buffer.from(
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64'));
  const app = await launch({ home, args: [doc] });
  t.after(() => app.close());
  await waitFor(() => app.exec('return !!window.vditor && !!activeTab && activeTab.filePath === arguments[0]', doc), { what: 'big.md', timeout: 20000 });
  const images = () => app.exec(`return [...editorEl().querySelectorAll("img")].map((i) =>
    ({ src: i.getAttribute("src") || "", done: i.complete, w: i.naturalWidth }))`);
  const shown = await waitFor(async () => {
    const list = await images();
    return list.length === 2 && list.every((i) => i.done) && list;
  }, { what: 'both pictures settled', timeout: 20000 });
  assert.deepEqual(shown.map((i) => [/big|small/.exec(i.src)[0], i.w]), [['big', 0], ['small', 1]]);
  // The asset itself is refused at once rather than read.
  const status = await app.run('const r = await fetch(window.api.assetFile(args[0])); return r.status;', path.join(docs, 'big.png'));
  assert.ok(status >= 400, `status ${status}`);
  for (let i = 0; i < 10; i++) {
    const t0 = Date.now();
    await app.exec('return document.title');
    assert.ok(Date.now() - t0 < 3000, 'the page answers');
  }
});

/** A w x h RGB PNG of stripes. */
function png(w, h) {
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const crc = Buffer.alloc(4);
    crc.writeUInt32BE(zlib.crc32(body));
    return Buffer.concat([len, body, crc]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr[8] = 8; ihdr[9] = 2;
  const rows = [];
  for (let y = 0; y < h; y++) {
    rows.push(0);
    for (let x = 0; x < w; x++) rows.push((x * 7) & 255, (y * 5) & 255, ((x + y) * 3) & 255);
  }
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(Buffer.from(rows))), chunk('IEND', Buffer.alloc(0))]);
}

test('a picture on the desktop clipboard: Ctrl+V and the menu paste save it beside the document', async (t) => {
  const home = tempHome();
  const docs = path.join(home, 'notes');
  fs.mkdirSync(docs);
  const doc = path.join(docs, 'a.md');
  fs.writeFileSync(doc, '# 截图\n\n正文\n');
  fs.writeFileSync(path.join(home, 'shot.png'), png(48, 30));
  // The clipboard's owner offers only image targets, as a screenshot tool does.
  const owner = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', 'image/png', '-i', path.join(home, 'shot.png')], { stdio: 'ignore' });
  t.after(() => { try { process.kill(owner.pid, 'SIGKILL'); } catch {} });
  await waitFor(() => /image\/png/.test(spawnText('xclip', ['-o', '-selection', 'clipboard', '-t', 'TARGETS'])), { what: 'the clipboard owner' });
  const app = await start({ home, args: [doc] });
  t.after(() => app.close());
  await settled(app);
  await caretToEnd(app);
  const refs = async () => [...(await app.exec('return vditor.getValue()')).matchAll(/!\[image-\d{8}-\d{6}[^\]]*\]\(assets\/([^)]+)\)/g)].map((m) => m[1]);

  xdotool('key', 'ctrl+v');
  const [name] = await waitFor(async () => { const r = await refs(); return r.length === 1 && r; }, { what: 'the reference', timeout: 20000 });
  assert.ok(fs.statSync(path.join(docs, 'assets', decodeURIComponent(name))).size > 0);
  await waitFor(() => app.exec('return [...editorEl().querySelectorAll("img")].some((i) => i.complete && i.naturalWidth === 48)'),
    { what: 'the pasted picture shown' });

  // 粘贴 from the context menu takes the same picture.
  xdotool('mousemove', '--window', app.windowId(), 700, 400, 'click', '3');
  const item = '[...document.querySelectorAll("#ctx-menu .ctx-item")].find((r) => r.textContent.startsWith("粘贴") && !r.textContent.includes("纯文本"))';
  await waitFor(() => app.exec(`return !!${item}`), { what: 'the context menu' });
  await app.exec(`${item}.click()`);
  const both = await waitFor(async () => { const r = await refs(); return r.length === 2 && r; }, { what: 'the second reference', timeout: 20000 });
  for (const n of both) assert.ok(fs.existsSync(path.join(docs, 'assets', decodeURIComponent(n))), n);
  assert.equal((await app.exec('return document.querySelector(".toast") ? document.querySelector(".toast").textContent : ""')).includes('剪贴板里没有文字'), false);
});

function spawnText(cmd, args) {
  try { return execFileSync(cmd, args, { encoding: 'utf8', timeout: 3000, stdio: ['ignore', 'pipe', 'ignore'] }); } catch { return ''; }
}
