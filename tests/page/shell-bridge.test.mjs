// The window.api bridge: asset URLs, events, question boxes, the framed HTTP answer, the save
// dialog's proposed names, and that every core command has its way in from the page.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { loadPage, key, tick, ROOT, PAGE_SCRIPTS } from './lib/page.mjs';

const A = 'asset://localhost/';

describe('asset URLs', () => {
  const { ev } = loadPage({ upTo: 'shell-api.js' });
  test('folders, documents and files', () => {
    const cases = [
      // [function, argument, URL]
      ['assetDir', '/home/u/My Notes', A + '%2Fhome/u/My%20Notes/'],
      ['assetDir', '/home/u//docs/', A + '%2Fhome/u/docs/'],
      ['assetDir', '/', A + '%2F/'],
      ['assetDir', 'C:\\Users\\Zoë\\笔记', A + 'C%3A/Users/Zo%C3%AB/%E7%AC%94%E8%AE%B0/'],
      ['assetDir', 'd:/a b', A + 'd%3A/a%20b/'],
      ['assetDir', '/srv/a#b/c?d', A + '%2Fsrv/a%23b/c%3Fd/'],
      ['fileBase', '/home/u/a.md', A + '%2Fhome/u/'],
      ['fileBase', '/home/u/notes #1/a.md', A + '%2Fhome/u/notes%20%231/'],
      ['fileBase', 'a.md', A + '%2F/'],
      ['fileBase', '', ''],
      ['fileBase', null, ''],
      ['fileBase', undefined, ''],
      ['assetFile', '/home/u/img/a b.png', A + '%2Fhome/u/img/a%20b.png'],
      ['assetFile', '/home/u/100%.png', A + '%2Fhome/u/100%25.png'],
      ['assetFile', 'C:\\pics\\x.png', A + 'C%3A/pics/x.png'],
    ];
    for (const [fn, arg, want] of cases) {
      const f = fn === 'assetDir' ? ev('assetDir') : ev('window.api')[fn];
      assert.equal(f(arg), want, `${fn}(${JSON.stringify(arg)})`);
    }
  });
});

describe('events', () => {
  test('core events spread their array payload; open-file gets its base URL; local emits stay local', async () => {
    const { ev, layer, errors } = loadPage({ upTo: 'shell-api.js' });
    ev(`window.__got = [];
      window.api.on('request-close', (...a) => __got.push(['close', a.length]));
      window.api.on('open-file', (d) => __got.push(['open', d.path, d.baseUrl]));
      window.api.on('file-changed', (p) => __got.push(['changed', p.path]));
      window.api.on('menu', (name, ...args) => __got.push(['menu', name, ...args]));`);
    layer.emit('request-close', []);
    layer.emit('open-file', [{ path: '/home/u/a.md', baseUrl: '' }]);
    layer.emit('file-changed', { path: '/x.md' });
    layer.emit('menu', ['next-tab', -1]);
    ev(`window.api.emitLocal('request-close'); window.api.emitLocal('open-file', { path: '/q/b.md', baseUrl: '' });`);
    assert.deepEqual(JSON.parse(ev('JSON.stringify(__got)')), [
      ['close', 0],
      ['open', '/home/u/a.md', A + '%2Fhome/u/'],
      ['changed', '/x.md'],
      ['menu', 'next-tab', -1],
      ['close', 0],
      // Page-side open-file events are not touched.
      ['open', '/q/b.md', ''],
    ]);
    assert.equal(layer.calls.length, 0, 'a local emit reached the core');
    assert.deepEqual(errors, []);
  });

  test('a listener that throws or rejects does not stop the others', async () => {
    const { ev, layer, errors } = loadPage({ upTo: 'shell-api.js' });
    ev(`window.__n = 0;
      window.api.on('fullscreen', () => { throw new Error('boom'); });
      window.api.on('fullscreen', async () => { throw new Error('later'); });
      window.api.on('fullscreen', () => { __n++; });`);
    ev(`window.api.emitLocal('fullscreen', true)`);
    layer.emit('fullscreen', [true]);
    await tick();
    assert.equal(ev('__n'), 2);
    assert.equal(errors.filter((e) => /boom|later/.test(e)).length, 4);
  });

  test('window resizes report full screen to the page and keep the maximised class', async () => {
    const { ev, layer, document } = loadPage({ upTo: 'shell-api.js' });
    ev(`window.__fs = []; window.api.on('fullscreen', (on) => __fs.push(on));`);
    layer.maximized = true;
    layer.resize({ width: 1600, height: 1000 });
    await tick();
    assert.equal(document.body.classList.contains('maximized'), true);
    layer.maximized = false;
    layer.fullscreen = true;
    layer.resize({ width: 1600, height: 1000 });
    await tick();
    assert.equal(document.body.classList.contains('maximized'), false);
    assert.deepEqual(Array.from(ev('__fs')), [false, true]);
  });
});

describe('question boxes', () => {
  /** Opens a box; returns its promise and buttons. */
  function open(page, opts) {
    const p = page.ev('window.api.modal')(opts);
    const mask = [...page.document.querySelectorAll('.modal-mask')].pop();
    return { p, mask, buttons: [...mask.querySelectorAll('button')] };
  }
  const press = (page, init, target) => {
    const e = key(page.window, init);
    (target || page.document.activeElement || page.document.body).dispatchEvent(e);
    return e;
  };

  test('Enter, Escape and clicks choose; default and cancel fall back as documented', async () => {
    const page = loadPage();
    const three = ['保存', '不保存', '取消'];
    const cases = [
      // [options, action, chosen index]
      [{ buttons: three }, 'Escape', 2],
      [{ buttons: three }, 'Enter', 0],
      [{ buttons: three, defaultId: 1, cancelId: 0 }, 'Enter', 1],
      [{ buttons: three, defaultId: 1, cancelId: 0 }, 'Escape', 0],
      [{ buttons: three }, 'click 1', 1],
      // Enter on a button that has the focus picks that button.
      [{ buttons: three }, 'focus 2 Enter', 2],
      [{ buttons: three, defaultId: 2 }, 'focus 0 Enter', 0],
      [{ buttons: ['确定'] }, 'Escape', 0],
    ];
    for (const [opts, action, want] of cases) {
      const { p, buttons } = open(page, { title: 't', ...opts });
      const parts = action.split(' ');
      if (parts[0] === 'click') buttons[Number(parts[1])].click();
      else {
        if (parts[0] === 'focus') buttons[Number(parts[1])].focus();
        press(page, { key: parts.pop() });
      }
      assert.equal(await p, want, `${JSON.stringify(opts)} ${action}`);
      assert.equal(page.document.querySelector('.modal-mask'), null);
    }
  });

  test('alertBox answers 0 to Enter, Escape and its button', async () => {
    const page = loadPage();
    for (const how of ['Enter', 'Escape', 'click']) {
      const p = page.ev('window.api.alertBox')('保存失败', '磁盘已满');
      const b = page.document.querySelector('.modal-mask button');
      if (how === 'click') b.click(); else press(page, { key: how });
      assert.equal(await p, 0, how);
    }
  });

  test('keys of an input-method composition answer nothing', async () => {
    const page = loadPage();
    const { p, mask } = open(page, { title: 't', buttons: ['a', 'b'] });
    const e1 = press(page, { key: 'Enter', isComposing: true });
    const e2 = press(page, { key: 'Escape', keyCode: 229 });
    assert.equal(e1.defaultPrevented || e2.defaultPrevented, false);
    assert.equal(mask.isConnected, true);
    press(page, { key: 'Escape' });
    assert.equal(await p, 1);
  });

  test('a key taken by the box goes no further', async () => {
    const page = loadPage();
    page.ev(`window.__seen = 0; document.addEventListener('keydown', () => __seen++, true);`);
    const { p } = open(page, { title: 't', buttons: ['a', 'b'] });
    const e = press(page, { key: 'Enter' });
    assert.equal(e.defaultPrevented, true);
    assert.equal(await p, 0);
    assert.equal(page.ev('__seen'), 0);
  });

  test('markup classes; titles and details are shown as text', async () => {
    const page = loadPage();
    const evil = '<img src=x onerror=alert(1)>.md';
    const { p, mask, buttons } = open(page, { title: `是否保存对 “${evil}” 的修改？`, detail: 'a\nb<b>x</b>', buttons: ['删除', '取消'], danger: 0 });
    assert.equal(mask.querySelector('img, b'), null);
    assert.equal(mask.querySelector('.modal-title').textContent, `是否保存对 “${evil}” 的修改？`);
    assert.equal(mask.querySelector('.modal-detail').innerHTML, 'a<br>b&lt;b&gt;x&lt;/b&gt;');
    assert.deepEqual(buttons.map((b) => b.className), ['primary-btn danger', 'text-btn']);
    assert.equal(page.document.activeElement, buttons[0]);
    assert.ok(mask.querySelector('.modal.small'));
    buttons[1].click();
    assert.equal(await p, 1);
  });

  test('stacked boxes: Escape closes the newest; focus goes back to what had it, else the newest dialog left', async () => {
    const page = loadPage();
    const { document } = page;
    const ed = document.createElement('div');
    ed.className = 'vditor';
    ed.innerHTML = '<div class="vditor-reset" contenteditable="true" tabindex="0"></div>';
    document.body.appendChild(ed);
    const editor = ed.firstChild;
    editor.focus();

    const a = open(page, { title: 'A', buttons: ['a0', 'a1'] });
    const b = open(page, { title: 'B', buttons: ['b0', 'b1'] });
    assert.equal(document.activeElement, b.buttons[0]);
    press(page, { key: 'Escape' });
    assert.equal(await b.p, 1);
    assert.equal(a.mask.isConnected, true);
    assert.equal(document.activeElement, a.buttons[0], 'focus back to the older box');

    // Closing the older of two leaves the focus in the newer one.
    const c = open(page, { title: 'C', buttons: ['c0', 'c1'] });
    a.buttons[1].click();
    assert.equal(await a.p, 1);
    assert.equal(document.activeElement, c.buttons[0]);
    // The last one gives the focus to the editor (what had it first is gone).
    press(page, { key: 'Enter' });
    assert.equal(await c.p, 0);
    assert.equal(document.activeElement, editor);
  });

  test('confirmDiscard and ask answer in words and indexes', async () => {
    const page = loadPage();
    const run = async (expr, act) => {
      const p = page.ev(expr);
      const mask = page.document.querySelector('.modal-mask');
      const title = mask.querySelector('.modal-title').textContent;
      const buttons = [...mask.querySelectorAll('button')].map((b) => b.textContent);
      if (typeof act === 'number') mask.querySelectorAll('button')[act].click(); else press(page, { key: act });
      return { answer: await p, title, buttons };
    };
    assert.deepEqual(await run(`window.api.confirmDiscard('a.md')`, 'Enter'),
      { answer: 'save', title: '是否保存对 “a.md” 的修改？', buttons: ['保存', '不保存', '取消'] });
    assert.deepEqual(await run(`window.api.confirmDiscard('', 3)`, 'Escape'),
      { answer: 'cancel', title: '有 3 个文档的修改尚未保存，是否保存？', buttons: ['全部保存', '全部不保存', '取消'] });
    assert.equal((await run(`window.api.confirmDiscard('a.md')`, 1)).answer, 'discard');
    // Which documents are unsaved, named.
    const p = page.ev(`window.api.confirmDiscard('', 2, ['a.md', '笔记.md'])`);
    assert.equal(page.document.querySelector('.modal-mask .modal-detail, .modal-mask .modal-body')?.textContent,
      '未保存：“a.md”、“笔记.md”。如果不保存，你的修改将会丢失。');
    press(page, { key: 'Escape' });
    assert.equal(await p, 'cancel');
    assert.deepEqual(await run(`window.api.ask({ message: '删除远端文件？' })`, 'Escape'),
      { answer: 1, title: '删除远端文件？', buttons: ['确定', '取消'] });
  });
});

describe('calls through the bridge', () => {
  // The names and kinds of every call's arguments are the fake layer's to refuse, from the core's
  // table; these are the wrappers' own conversions.
  test('arguments of the wrapped commands', async () => {
    const handlers = new Proxy({}, { get: (_, cmd) => (args) => ({ cmd, args }) });
    const page = loadPage({ upTo: 'shell-api.js', handlers });
    const api = page.ev('window.api');
    const cases = [
      // [call, command, arguments]
      [() => api.fileOp('trash', '/a.md'), 'file_op', { op: 'trash', a: '/a.md', b: null }],
      [() => api.fileOp('move', '/a.md', '/b'), 'file_op', { op: 'move', a: '/a.md', b: '/b' }],
      [() => api.openUserDir(''), 'open_user_dir', { sub: null }],
      [() => api.openUserDir('history'), 'open_user_dir', { sub: 'history' }],
      [() => api.historyRead('/a.md', 1700000000000), 'history_read', { file: '/a.md', id: '1700000000000' }],
      [() => api.draftClear(), 'draft_clear', { keep: [] }],
      [() => api.resolveRef('img/a.png', ''), 'resolve_ref', { r: 'img/a.png', docPath: null }],
      [() => api.inlineImages('<p>', undefined), 'inline_images', { html: '<p>', docPath: null }],
      [() => api.aiModels({ baseUrl: 'http://127.0.0.1:1/v1' }), 'ai_models', { baseUrl: 'http://127.0.0.1:1/v1', apiKey: null }],
    ];
    for (const [call, cmd, args] of cases) {
      const r = await call();
      assert.equal(r.cmd, cmd);
      assert.deepEqual(JSON.parse(JSON.stringify(r.args)), args, cmd);
    }
  });

  test('unbuilt commands reject with the core text; showInFolder with no path calls nothing', async () => {
    const page = loadPage({ upTo: 'shell-api.js' });
    const api = page.ev('window.api');
    await assert.rejects(api.listArticles('/x'), (e) => e === '命令尚未实现：list_articles');
    api.showInFolder('');
    api.showInFolder(null);
    assert.equal(page.layer.calls.filter((c) => c.cmd === 'show_in_folder').length, 0);
    assert.equal(api.pathForFile({ name: 'a.md', path: '/a.md' }), null);
    api.setFullScreen(1);
    api.setFullScreen(true);
    api.setFullScreen(0);
    await tick();
    assert.deepEqual(page.layer.win, ['fullscreen:true', 'fullscreen:true', 'fullscreen:false']);
  });

  test('platform report and raw bodies with encoded headers', async () => {
    const page = loadPage({
      upTo: 'app/popups.js',
      handlers: {
        platform_info: () => ({ platform: 'linux', titlebarHeight: 36 }),
        save_image: (body, opts) => ({ n: body.length, h: opts.headers }),
        write_binary: (body, opts) => ({ n: body.length, h: opts.headers }),
      },
    });
    const api = page.ev('window.api');
    assert.deepEqual({ ...(await api.platform()) }, { platform: 'linux', titlebarHeight: 36, real: 'linux' });
    const img = await api.saveImage({ docPath: '/文档/a b.md', name: '', data: [1, 2, 3], upload: true });
    assert.equal(img.n, 3);
    assert.deepEqual({ ...img.h }, { 'x-name': 'image.png', 'x-doc': '%2F%E6%96%87%E6%A1%A3%2Fa%20b.md', 'x-upload': '1' });
    const w = await api.writeBinary('/tmp/x y.bin', new Uint8Array(5).buffer);
    assert.equal(w.n, 5);
    assert.deepEqual({ ...w.h }, { 'x-path': '%2Ftmp%2Fx%20y.bin' });
  });

  test('the framed HTTP answer is decoded; bodies become bytes', async () => {
    const seen = [];
    const frame = (desc, body) => {
      const d = new TextEncoder().encode(JSON.stringify(desc));
      const out = new Uint8Array(4 + d.length + body.length);
      new DataView(out.buffer).setUint32(0, d.length, false);
      out.set(d, 4);
      out.set(body, 4 + d.length);
      return out.buffer;
    };
    const replies = [
      frame({ error: null, headers: { etag: '"1"' }, status: 404 }, new TextEncoder().encode('nope')),
      frame({ error: '无法连接到服务器', headers: {}, status: 0 }, new Uint8Array(0)),
      frame({ error: '', headers: null, status: 200 }, new Uint8Array([0, 255])),
    ];
    const page = loadPage({
      upTo: 'app/popups.js',
      handlers: { http_request: (body, opts) => { seen.push({ body: Array.from(body), req: JSON.parse(decodeURIComponent(opts.headers['x-req'])) }); return replies.shift(); } },
    });
    const api = page.ev('window.api');
    const r1 = await api.httpRequest({ method: 'PROPFIND', url: 'http://127.0.0.1:9/dav/', headers: { Depth: '1' }, body: new TextEncoder().encode('<x/>') });
    assert.equal(r1.status, 404);
    assert.deepEqual({ ...r1.headers }, { etag: '"1"' });
    assert.equal('error' in r1, false);
    assert.equal(new TextDecoder().decode(r1.body), 'nope');
    const r2 = await api.httpRequest({ url: 'http://127.0.0.1:9/' });
    assert.equal(r2.status, 0);
    assert.equal(r2.error, '无法连接到服务器');
    assert.equal(r2.body.length, 0);
    const r3 = await api.httpRequest({ url: 'http://127.0.0.1:9/', method: 'PUT', body: [7, 8] });
    assert.deepEqual({ ...r3.headers }, {});
    assert.equal('error' in r3, false);
    assert.deepEqual(Array.from(r3.body), [0, 255]);
    assert.deepEqual(seen, [
      { body: [60, 120, 47, 62], req: { method: 'PROPFIND', url: 'http://127.0.0.1:9/dav/', headers: { Depth: '1' } } },
      { body: [], req: { method: 'GET', url: 'http://127.0.0.1:9/', headers: {} } },
      { body: [7, 8], req: { method: 'PUT', url: 'http://127.0.0.1:9/', headers: {} } },
    ]);
  });

  test('save: the proposed name, the chosen extension, and failures shown as alerts', async () => {
    const saved = [];
    const page = loadPage({
      upTo: 'app/popups.js',
      handlers: {
        default_save_path: ({ name }) => '/home/u/Documents/' + name,
        save_file: ({ args }) => {
          if (args.filePath.includes('full')) throw '保存失败：No space left on device (os error 28)';
          saved.push(args);
          return { path: args.filePath, baseUrl: '' };
        },
      },
    });
    const { ev, layer, document } = page;
    const api = ev('window.api');
    const cases = [
      // [suggested name, chosen path, proposed default path, saved path]
      ['a/b:c*?"<>|d', '/t/x', '/home/u/Documents/a_b_c______d.md', '/t/x.md'],
      ['x'.repeat(70), '/t/long.markdown', '/home/u/Documents/' + 'x'.repeat(60) + '.md', '/t/long.markdown'],
      ['', '/t/v1.2-beta', '/home/u/Documents/未命名.md', '/t/v1.2-beta.md'],
      ['n', '/t/notes.toolongext', '/home/u/Documents/n.md', '/t/notes.toolongext.md'],
      ['n', '/t/README.TXT', '/home/u/Documents/n.md', '/t/README.TXT'],
    ];
    for (const [suggestName, chosen, proposed, want] of cases) {
      layer.dialogAnswers.save.push(chosen);
      const r = await api.save({ filePath: null, content: 'x', encoding: 'utf8', eol: 'lf', bom: false, manual: 1, suggestName });
      const dlg = layer.calls.filter((c) => c.cmd === 'dialog.save').pop();
      assert.equal(dlg.args.defaultPath, proposed, suggestName);
      assert.equal(r.path, want);
      assert.equal(r.baseUrl, A + '%2Ft/');
    }
    assert.equal(saved[0].manual, true);
    // Save-as of a file proposes the file itself; a cancelled dialog answers null.
    layer.dialogAnswers.save.push(null);
    assert.equal(await api.save({ filePath: '/d/a.md', content: 'x', saveAs: true }), null);
    assert.equal(layer.calls.filter((c) => c.cmd === 'dialog.save').pop().args.defaultPath, '/d/a.md');
    // A failed write shows the core's text and answers null.
    const p = api.save({ filePath: '/full/a.md', content: 'x' });
    await tick();
    const mask = document.querySelector('.modal-mask');
    assert.equal(mask.querySelector('.modal-title').textContent, '保存失败');
    assert.match(mask.querySelector('.modal-detail').textContent, /os error 28/);
    mask.querySelector('button').click();
    assert.equal(await p, null);
  });

  test('every core command is reachable from the page', () => {
    // The table as the program builds it, written by the build.
    const file = path.join(process.env.MIRELO_BUILD_DIR || path.join(ROOT, 'out'), 'commands.json');
    assert.ok(fs.existsSync(file), `${file} is missing: build first`);
    const core = JSON.parse(fs.readFileSync(file, 'utf8')).commands.map((/** @type {{name: string}} */ c) => c.name);
    assert.ok(core.length > 0, 'no commands read from the sources');
    assert.equal(new Set(core).size, core.length, 'a command added twice');
    const page = PAGE_SCRIPTS.filter((s) => !s.src.startsWith('vendor/'))
      .map((s) => fs.readFileSync(s.file, 'utf8')).join('\n');
    const called = new Set([...page.matchAll(/invoke\('([a-z_]+)'/g)].map((m) => m[1]));
    assert.deepEqual(core.filter((c) => !called.has(c)), [], 'commands without a way in');
    assert.deepEqual([...called].filter((c) => !core.includes(c)), [], 'the page calls commands the core lacks');
  });
});
