// Image insertion, the image menu, bulk upload, clean-up and the display of file URLs, over the
// real page scripts with an in-memory core.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { tabsPage, tick } from './tabs-harness.mjs';
import { RECORD_TOASTS } from './lib/page.mjs';

// Long toasts (the uploads' 60 s) would keep the run alive: the pages go at the end.
const pages = [];
after(() => { for (const p of pages) p.window.close(); });

/** A page with a document open and the image commands answered by `core`. */
async function imagePage({ doc = '/n/My Note.md', text = '', settings = {}, core = {} } = {}) {
  const saved = [];
  let win = null;
  const handlers = {
    save_image: (bytes, opts) => {
      const h = opts.headers;
      const name = decodeURIComponent(h['x-name']);
      saved.push({ name, doc: decodeURIComponent(h['x-doc']), upload: h['x-upload'], size: bytes.length });
      return core.save ? core.save(name, saved.length) : { src: 'My Note.assets/' + name, local: '/n/My Note.assets/' + name };
    },
    resolve_ref: ({ r }) => (core.resolve ? core.resolve(r) : '/n/' + r),
    upload_image: ({ file }) => (core.upload ? core.upload(file) : { url: 'https://cdn.test/' + file.split('/').pop() }),
    unused_images: () => core.unused || { images: [], truncated: false },
    trash_files: ({ files }) => files.length,
    read_binary: ({ path }) => new win.Uint8Array(path.length),
    show_in_folder: () => null,
    // The core's framed answer: a 4-byte length, the description, the body.
    http_request: (body, opts) => {
      const { url } = JSON.parse(decodeURIComponent(opts.headers['x-req']));
      const [status, headers, bytes] = core.http ? core.http(url) : [404, {}, []];
      const d = new TextEncoder().encode(JSON.stringify({ error: null, headers, status }));
      const out = new win.Uint8Array(4 + d.length + bytes.length);
      new DataView(out.buffer).setUint32(0, d.length, false);
      out.set(d, 4);
      out.set(bytes, 4 + d.length);
      return out.buffer;
    },
  };
  const files = doc ? { [doc]: text } : {};
  const p = tabsPage({ files, settings }, { handlers });
  win = p.window;
  pages.push(p);
  p.ev(RECORD_TOASTS);
  // jsdom's blobs have no arrayBuffer(), which the web view's have.
  p.ev(`Blob.prototype.arrayBuffer ||= function () {
    return new Promise((resolve) => { const r = new FileReader(); r.onload = () => resolve(r.result); r.readAsArrayBuffer(this); });
  }`);
  if (doc) await p.open(doc);
  else p.ev(`vditor.text = ${JSON.stringify(text)}`);
  return { ...p, saved, toasts: () => p.val('toasts.map((t) => t.msg)') };
}

/** A File of the page's realm. */
const file = (p, name, type, size = 10) => p.ev(`new File([new Uint8Array(${size})], ${JSON.stringify(name)}, { type: ${JSON.stringify(type)} })`);

describe('inserting images', () => {
  test('pasted screenshots get a time stamp as their name', async () => {
    const p = await imagePage();
    assert.equal(p.ev('pastedImageName(new Date(2024, 2, 3, 10, 5, 9))'), 'image-20240303-100509.png');
    assert.equal(p.ev('pastedImageName(new Date(2025, 11, 31, 23, 59, 0))'), 'image-20251231-235900.png');
  });

  test('each image is saved and referenced in order; non-images are skipped; addresses are encoded once', async () => {
    const p = await imagePage({
      core: {
        save: (name, n) => (n === 2
          ? { src: 'My Note.assets/' + name, local: '/n/x', error: '额度不足' }
          : { src: name === 'tmp.png' ? 'file:///tmp/Mirelo/assets/a%20b.png' : 'My Note.assets/' + name, local: '/n/x' }),
      },
    });
    p.window.__files = [file(p, 'image.png', 'image/png'), file(p, 'notes.txt', 'text/plain'), file(p, '100%.png', 'image/png'),
      file(p, '图 1.gif', 'image/gif'), file(p, 'tmp.png', 'image/png')];
    await p.ev('insertImages(window.__files)');
    assert.equal(p.saved.length, 4);
    assert.match(p.saved[0].name, /^image-\d{8}-\d{6}\.png$/);
    assert.deepEqual(p.saved.slice(1).map((s) => s.name), ['100%.png', '图 1.gif', 'tmp.png']);
    assert.ok(p.saved.every((s) => s.doc === '/n/My Note.md' && s.upload === '0' && s.size === 10));
    const inserted = p.val('vditor.inserted');
    assert.match(inserted[0], /^!\[image-\d{8}-\d{6}\]\(My%20Note\.assets\/image-\d{8}-\d{6}\.png\)$/);
    assert.deepEqual(inserted.slice(1), [
      '![100%](My%20Note.assets/100%25.png)',
      '![图 1](My%20Note.assets/%E5%9B%BE%201.gif)',
      '![tmp](file:///tmp/Mirelo/assets/a%20b.png)',
    ]);
    assert.deepEqual(p.toasts().slice(-1), ['图床上传失败，已先保存到本地：额度不足']);
  });

  test('an unsaved document is told where its images went; a failed save stops the insertion', async () => {
    const p = await imagePage({ doc: null, settings: { uploadAuto: true }, core: { save: (name, n) => { if (n === 2) throw '磁盘已满'; return { src: 'file:///tmp/a.png', local: '/tmp/a.png' }; } } });
    p.window.__files = [file(p, 'a.png', 'image/png'), file(p, 'b.png', 'image/png'), file(p, 'c.png', 'image/png')];
    await p.ev('insertImages(window.__files)');
    assert.deepEqual(p.saved.map((s) => [s.doc, s.upload]), [['', '1'], ['', '1']]);
    assert.deepEqual(p.val('vditor.inserted'), ['![a](file:///tmp/a.png)']);
    assert.ok(p.toasts().some((t) => t.includes('磁盘已满')));
  });

  test('dropped image files are read and inserted; other files are left to the document opener', async () => {
    const p = await imagePage();
    await p.ev(`dropImages({ paths: ['/pics/Shot.JPG', '/n/readme.md', 'C:\\\\pics\\\\v.svg', '/pics/x.heic'] })`);
    assert.deepEqual(p.layer.calls.filter((c) => c.cmd === 'read_binary').map((c) => c.args.path), ['/pics/Shot.JPG', 'C:\\pics\\v.svg']);
    assert.deepEqual(p.saved.map((s) => [s.name, s.size]), [['Shot.JPG', 14], ['v.svg', 13]]);
  });

  test('compression is skipped when off and for types it never re-encodes', async () => {
    const p = await imagePage({ settings: { imageCompress: 'webp' } });
    p.window.__gif = file(p, 'a.gif', 'image/gif');
    assert.equal(await p.ev('compressImage(window.__gif)'), p.window.__gif);
    p.ev(`state.settings.imageCompress = 'off'`);
    p.window.__png = file(p, 'a.png', 'image/png');
    assert.equal(await p.ev('compressImage(window.__png)'), p.window.__png);
  });
});

describe('compression decisions', () => {
  // jsdom has no canvas or codecs: a decoder of a given size and an encoder worker answering
  // with given bytes stand in, so only the page's choices are under test here.
  const STAND_INS = `
    window.__decoded = { width: 0, height: 0 };
    window.__encoded = null;
    window.__drawn = [];
    createImageBitmap = async (src, o) => (o ? { width: o.resizeWidth, height: o.resizeHeight, close() {} } : { ...window.__decoded, close() {} });
    HTMLCanvasElement.prototype.getContext = function () {
      const c = this;
      return { fillRect() {}, drawImage(img, x, y, w, h) { window.__drawn.push([c.width, c.height]); },
        getImageData: (x, y, w, h) => ({ width: w, height: h, data: new Uint8ClampedArray(w * h * 4) }) };
    };
    Worker = class { constructor() { this.onmessage = null; }
      postMessage(m) { setTimeout(() => this.onmessage({ data: window.__encoded ? { id: m.id, bytes: window.__encoded } : { id: m.id, error: 'no' } })); }
      terminate() {} };`;
  /** Encoded bytes: RIFF....WEBP, or a PNG's signature, padded to `size`. */
  const bytes = (kind, size) => `(() => { const b = new Uint8Array(${size});
    b.set(${kind === 'webp' ? '[82, 73, 70, 70, 0, 0, 0, 0, 87, 69, 66, 80]' : '[137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13]'}); return b; })()`;

  test('WebP is used when smaller or scaled down, and only when the encoder really wrote WebP', async () => {
    const cases = [
      // width, input size, encoder answer, result name, canvas drawn
      { w: 800, size: 5000, enc: ['webp', 3000], name: 'shot.webp', type: 'image/webp', canvas: [800, 600] },
      { w: 800, size: 5000, enc: ['webp', 6000], name: 'shot.png', type: 'image/png', canvas: [800, 600] },
      { w: 3840, size: 5000, enc: ['webp', 6000], name: 'shot.webp', type: 'image/webp', canvas: [1920, 300] },
      { w: 800, size: 5000, enc: ['png', 3000], name: 'shot.png', type: 'image/png', canvas: [800, 600] },
      { w: 800, size: 5000, enc: null, name: 'shot.png', type: 'image/png', canvas: [800, 600] },
    ];
    for (const c of cases) {
      const p = await imagePage({ settings: { imageCompress: 'webp', imageMaxWidth: 1920 } });
      p.ev(STAND_INS);
      p.ev(`window.__decoded = { width: ${c.w}, height: ${c.w === 3840 ? 600 : 600} }`);
      p.ev(`window.__encoded = ${c.enc ? bytes(c.enc[0], c.enc[1]) : 'null'}`);
      p.window.__in = file(p, 'shot.png', 'image/png', c.size);
      const out = await p.ev('compressImage(window.__in)');
      assert.deepEqual([out.name, out.type], [c.name, c.type], JSON.stringify(c));
      assert.deepEqual(p.val('window.__drawn.at(-1)'), c.canvas, JSON.stringify(c));
    }
  });

  test('the encoders get the chosen quality, 0.85 when it is unset or 0', async () => {
    for (const mode of ['webp', 'jpeg']) {
      for (const [quality, want] of [[0.6, 0.6], [0, 0.85], [undefined, 0.85], [0.95, 0.95]]) {
        const p = await imagePage({ settings: { imageCompress: mode, imageMaxWidth: 0 } });
        p.ev(STAND_INS);
        p.window.__q = quality;
        p.ev(`if (__q === undefined) delete state.settings.imageQuality; else state.settings.imageQuality = __q;
          window.__qualities = [];
          const post = Worker.prototype.postMessage;
          Worker.prototype.postMessage = function (m) { if (m && 'quality' in m) __qualities.push(m.quality); return post.apply(this, arguments); };
          HTMLCanvasElement.prototype.toBlob = function (done, type, q) { __qualities.push(q); done(new Blob([new Uint8Array(100)], { type })); };
          window.__decoded = { width: 100, height: 100 };`);
        p.ev(`window.__encoded = ${bytes('webp', 100)}`);
        p.window.__in = file(p, 'shot.png', 'image/png', 5000);
        const out = await p.ev('compressImage(window.__in)');
        assert.equal(out.type, mode === 'jpeg' ? 'image/jpeg' : 'image/webp', `${mode} ${quality}`);
        assert.deepEqual(p.val('window.__qualities'), [want], `${mode} ${quality}`);
      }
    }
  });
});

describe('the image menu', () => {
  /** Puts img elements with these sources into the editor. */
  const imgs = (p, srcs) => p.ev(`(() => {
    const root = editorEl();
    root.innerHTML = ${JSON.stringify(srcs.map((s) => `<img src="${s}">`).join(''))};
    return Array.from(root.querySelectorAll('img'));
  })()`);

  test('zoom rewrites the right-clicked one of two equal images, and back', async () => {
    const p = await imagePage({ text: '![a](x.png) text ![a](x.png)\n' });
    const [, second] = imgs(p, ['x.png', 'x.png']);
    p.window.__img = second;
    p.ev('zoomImage(window.__img, 50)');
    assert.equal(p.val('vditor.text'), '![a](x.png) text <img src="x.png" alt="a" style="zoom:50%;" />\n');
    const [, zoomed] = imgs(p, ['x.png', 'x.png']);
    zoomed.setAttribute('style', 'zoom:50%;');
    p.window.__img = zoomed;
    const items = p.ev('imageMenuItems(window.__img)');
    assert.deepEqual(Array.from(items, (i) => i.label), ['图片大小', '复制图片', '复制图片地址', '上传到图床并替换地址', '在文件夹中显示']);
    assert.deepEqual(Array.from(items[0].sub, (s) => [s.label, !!s.checked]),
      [['原始大小', false], ['75%', false], ['50%', true], ['33%', false], ['25%', false]]);
    items[0].sub[0].run();
    assert.equal(p.val('vditor.text'), '![a](x.png) text ![a](x.png)\n');
    assert.deepEqual(Array.from(p.ev('imageMenuItems(null)')), []);
  });

  test('upload and replace keeps the title; failures end in toasts and leave the text', async () => {
    const p = await imagePage({ text: '![a](assets/my%20pic.png "t")\n![w](https://x.test/w.png)\n', settings: { uploadMode: 'picgo' } });
    const [local, web] = imgs(p, ['asset://localhost/%2Fn/assets/my%20pic.png', 'https://x.test/w.png']);
    p.window.__img = local;
    await p.ev('uploadOneImage(window.__img)');
    assert.equal(p.val('vditor.text'), '![a](https://cdn.test/my%20pic.png "t")\n![w](https://x.test/w.png)\n');
    assert.equal(p.toasts().at(-1), '已上传，并替换为图床地址');
    p.window.__img = web;
    await p.ev('uploadOneImage(window.__img)');
    assert.equal(p.toasts().at(-1), '这张图片已经是网络图片了');
    p.ev(`state.settings.uploadMode = 'off'`);
    await p.ev('uploadOneImage(window.__img)');
    assert.equal(p.toasts().at(-1), '请先在偏好设置里配置图床');
  });
  test('web images are fetched through the core, following redirects', async () => {
    const seen = [];
    const p = await imagePage({
      text: '![w](https://x.test/old.png) ![g](https://x.test/gone.png)\n',
      core: {
        http: (url) => {
          seen.push(url);
          if (url.endsWith('/old.png')) return [302, { location: '/new.png' }, []];
          if (url.endsWith('/new.png')) return [200, {}, [1, 2, 3]];
          return [404, {}, []];
        },
      },
    });
    const [moved, gone] = imgs(p, ['https://x.test/old.png', 'https://x.test/gone.png']);
    p.window.__img = moved;
    assert.deepEqual([...await p.ev('imageBytes(window.__img)')], [1, 2, 3]);
    assert.deepEqual(seen, ['https://x.test/old.png', 'https://x.test/new.png']);
    p.window.__img = gone;
    await assert.rejects(p.ev('imageBytes(window.__img)'), /下载图片失败/);
  });
});

describe('bulk upload and clean-up', () => {
  test('each local image is uploaded once and every reference to it replaced', async () => {
    const text = '![a](x.png) ![b](x.png) ![c](<y.png>) ![d](https://cdn.test/d.png) ![e](gone.png) <img src="z.png">\n';
    const p = await imagePage({ text, settings: { uploadMode: 'custom' }, core: { resolve: (r) => (r === 'gone.png' ? null : '/n/' + r) } });
    await p.ev('uploadAllImages()');
    assert.deepEqual(p.layer.calls.filter((c) => c.cmd === 'upload_image').map((c) => c.args.file), ['/n/x.png', '/n/y.png']);
    assert.equal(p.val('vditor.text'),
      '![a](https://cdn.test/x.png) ![b](https://cdn.test/x.png) ![c](https://cdn.test/y.png) ![d](https://cdn.test/d.png) ![e](gone.png) <img src="z.png">\n');
    assert.equal(p.toasts().at(-1), '上传完成：成功 2 张，失败 1 张（找不到图片文件：gone.png）');
  });

  test('while the core is still uploading, the toast says so for as long as the core may take (120 s)', async () => {
    /** @type {((v: any) => void)[]} */
    const waiting = [];
    const p = await imagePage({ text: '![a](x.png)\n', settings: { uploadMode: 'custom' },
      core: { upload: () => new Promise((r) => waiting.push(r)) } });
    p.ev(`editorEl().innerHTML = '<img src="x.png">'; window.__img = editorEl().querySelector('img');`);
    for (const [call, under] of [['uploadAllImages()', '正在上传 1 / 1…'], ['uploadOneImage(window.__img)', '正在上传…']]) {
      const done = p.ev(call);
      while (!waiting.length) await tick(5);
      assert.deepEqual(p.val('({ ...toasts.at(-1) })'), { msg: under, ms: p.val('_UPLOADING_MS') });
      assert.ok(p.val('_UPLOADING_MS') > 120000);
      /** @type {any} */ (waiting.shift())({ error: '连接超时：请检查网络或代理' });
      await done;
      assert.match(p.toasts().at(-1), /连接超时：请检查网络或代理/);
    }
  });

  test('files the core will not upload are skipped and named, apart from failures', async () => {
    const answers = {
      '/n/x.png': { url: 'https://cdn.test/x.png' },
      '/n/../../home/.ssh/id_rsa': { error: '不是图片文件，没有上传：id_rsa', skipped: true },
      '/proc/self/environ': { error: '不是图片文件，没有上传：environ', skipped: true },
    };
    const text = '![diagram](../../home/.ssh/id_rsa) ![env](/proc/self/environ) ![x](x.png)\n';
    const p = await imagePage({ text, settings: { uploadMode: 'custom' },
      core: { resolve: (r) => (r.startsWith('/') ? r : '/n/' + r), upload: (f) => answers[f] } });
    await p.ev('uploadAllImages()');
    assert.equal(p.val('vditor.text'), '![diagram](../../home/.ssh/id_rsa) ![env](/proc/self/environ) ![x](https://cdn.test/x.png)\n');
    assert.equal(p.toasts().at(-1), '上传完成：成功 1 张，跳过 2 个不是图片或太大的文件（../../home/.ssh/id_rsa、/proc/self/environ）');
  });

  test('an answer that is no web address is a failed upload and the local reference stays', async () => {
    const answers = {
      '/n/a.png': { url: 'javascript:alert(1)' },
      '/n/b.png': { url: 'http://127.0.0.1:9/b.png)\n\n<iframe srcdoc="x"></iframe>' },
      '/n/c.png': { url: 'https://cdn.test/c(1).png' },
      '/n/d.png': { error: '上传接口返回 500：down' },
    };
    const text = '![a](a.png) ![b](b.png) ![c](c.png) ![d](d.png)\n';
    const p = await imagePage({ text, settings: { uploadMode: 'picgo' }, core: { upload: (f) => answers[f] } });
    await p.ev('uploadAllImages()');
    assert.equal(p.val('vditor.text'), '![a](a.png) ![b](b.png) ![c](https://cdn.test/c%281%29.png) ![d](d.png)\n');
    assert.equal(p.toasts().at(-1), '上传完成：成功 1 张，失败 3 张（上传接口返回 500：down）');
    const q = await imagePage({ text: '![a](a.png)\n', settings: { uploadMode: 'picgo' }, core: { upload: (f) => answers[f] } });
    q.ev(`editorEl().innerHTML = '<img src="a.png">'; window.__img = editorEl().querySelector('img');`);
    await q.ev('uploadOneImage(window.__img)');
    assert.equal(q.val('vditor.text'), '![a](a.png)\n');
    assert.equal(q.toasts().at(-1), '上传失败：图床返回的不是 http / https 图片地址');
  });

  test('the clean-up dialog lists the images, checked, and trashes the checked ones', async () => {
    const images = [{ path: '/n/assets/a.png', size: 2048 }, { path: '/n/b.assets/<b>.png', size: 1048576 }];
    const p = await imagePage({ core: { unused: { images, truncated: false } } });
    p.ev('cleanImages()');
    const m = await p.modal();
    assert.match(m.textContent, /有 2 张图片没有被任何文档引用（共 1\.00 MB）/);
    assert.deepEqual([...m.querySelectorAll('.img-clean-path')].map((e) => e.textContent), ['assets/a.png', 'b.assets/<b>.png']);
    assert.deepEqual([...m.querySelectorAll('.img-clean-size')].map((e) => e.textContent), ['2 KB', '1024 KB']);
    const boxes = [...m.querySelectorAll('input[type=checkbox]')];
    assert.deepEqual(boxes.map((b) => b.checked), [true, true]);
    assert.equal(m.querySelector('.img-clean-warn'), null);
    boxes[0].checked = false;
    await p.answer('移到回收站');
    await tick();
    assert.deepEqual([...p.layer.calls.find((c) => c.cmd === 'trash_files').args.files], ['/n/b.assets/<b>.png']);
    assert.equal(p.toasts().at(-1), '已将 1 张图片移到回收站');
  });

  test('an image whose name a document still holds is listed unchecked', async () => {
    const images = [{ path: '/n/assets/a.png', size: 1, named: true }, { path: '/n/assets/b.png', size: 1, named: false }, { path: '/n/assets/c.png', size: 1 }];
    const p = await imagePage({ core: { unused: { images, truncated: false } } });
    p.ev('cleanImages()');
    const m = await p.modal();
    assert.deepEqual([...m.querySelectorAll('input[type=checkbox]')].map((b) => b.checked), [false, true, true]);
    await p.answer('移到回收站');
    await tick();
    assert.deepEqual([...p.layer.calls.find((c) => c.cmd === 'trash_files').args.files], ['/n/assets/b.png', '/n/assets/c.png']);
  });

  test('a scan cut short warns and checks nothing; an empty one shows only a toast', async () => {
    const p = await imagePage({ core: { unused: { images: [{ path: '/n/assets/a.png', size: 1 }], truncated: true } } });
    p.ev('cleanImages()');
    const m = await p.modal();
    assert.ok(m.querySelector('.img-clean-warn'));
    assert.deepEqual([...m.querySelectorAll('input[type=checkbox]')].map((b) => b.checked), [false]);
    await p.answer('移到回收站');
    await tick();
    assert.deepEqual([...p.layer.calls.find((c) => c.cmd === 'trash_files').args.files], []);

    const q = await imagePage();
    await q.ev('cleanImages()');
    assert.equal(q.document.querySelector('.modal-mask'), null);
    assert.equal(q.toasts().at(-1), '没有发现未使用的图片 👍');
  });
});

describe('file URLs of unsaved documents', () => {
  test('are shown through the asset protocol; the text and bad escapes stay', async () => {
    const p = await imagePage({ doc: null });
    const root = p.document.getElementById('vditor');
    root.insertAdjacentHTML('beforeend', '<p><img id="i1" src="file:///tmp/Mirelo/assets/a%20b.png"><img id="i2" src="file://localhost/tmp/%E0.png"></p>');
    await tick();
    const i1 = p.document.getElementById('i1');
    assert.equal(i1.getAttribute('src'), p.ev(`window.api.assetFile('/tmp/Mirelo/assets/a b.png')`));
    assert.equal(i1.getAttribute('data-file-src'), 'file:///tmp/Mirelo/assets/a%20b.png');
    assert.equal(p.document.getElementById('i2').getAttribute('src'), 'file://localhost/tmp/%E0.png');
    i1.setAttribute('src', 'FILE:///c.png');
    await tick();
    assert.equal(i1.getAttribute('src'), p.ev(`window.api.assetFile('/c.png')`));
  });
});
