// The page shell on the real program: boot, title-bar menus under real mouse and keys, blocked
// reloads, window buttons, moving and resizing the frameless window, dialogs that leave the title
// bar usable, and a small window that still reaches every menu row.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import os from 'node:os';
import { launch, tempHome, waitFor, sleep, xdotool } from './lib/app.mjs';

const SHOTS = process.env.MIRELO_SHOTS || path.join(process.env.MIRELO_TEST_SCRATCH || os.tmpdir(), 'shell-shots');

/** Window position and size on the screen. */
function geometry(app) {
  const out = xdotool('getwindowgeometry', '--shell', app.windowId());
  const v = Object.fromEntries(out.trim().split('\n').map((l) => l.split('=')));
  return { x: Number(v.X), y: Number(v.Y), w: Number(v.WIDTH), h: Number(v.HEIGHT) };
}

/** Screen point of an element's centre (or of an offset inside it). */
async function pointOf(app, selector, dx = null, dy = null) {
  const r = await app.exec(`const r = document.querySelector(arguments[0]).getBoundingClientRect();
    return { x: r.left, y: r.top, w: r.width, h: r.height };`, selector);
  const g = geometry(app);
  return { x: Math.round(g.x + r.x + (dx ?? r.w / 2)), y: Math.round(g.y + r.y + (dy ?? r.h / 2)) };
}

async function moveTo(p) {
  xdotool('mousemove', '--sync', p.x, p.y);
  await sleep(60);
}

/**
 * Presses at `from`, moves to `to` and keeps the button down until `done` holds: the page asks
 * the window manager to take over the drag through the core, and on a busy machine that request
 * can arrive after a quick release, when there is no drag left to take.
 */
async function holdDrag(from, to, done, what) {
  xdotool('mousedown', '1');
  try {
    for (let i = 1; i <= 10; i++) {
      xdotool('mousemove', Math.round(from.x + (to.x - from.x) * i / 10), Math.round(from.y + (to.y - from.y) * i / 10));
      await sleep(30);
    }
    // Nudge the pointer at the target until the window manager has applied the drag.
    let nudge = 0;
    await waitFor(() => {
      xdotool('mousemove', to.x + (nudge ^= 1), to.y);
      xdotool('mousemove', to.x, to.y);
      return done();
    }, { what, interval: 100, timeout: 8000 });
  } finally {
    xdotool('mouseup', '1');
  }
  await sleep(200);
  assert.ok(done(), what + ' after the release');
}

async function ready(opts) {
  const app = await launch(opts);
  await waitFor(() => app.mapped(), { what: 'the window' });
  await waitFor(() => app.exec('return !!document.querySelector("#tb-menus button") && !!document.querySelector("#vditor .vditor-reset");'), { what: 'the menus and the editor' });
  xdotool('windowactivate', '--sync', app.windowId());
  await sleep(150);
  return app;
}

const menuState = (app) => app.exec(`const m = document.getElementById('ctx-menu');
  return { hidden: m.hidden, first: m.querySelector('.ctx-item .ctx-label')?.textContent || null,
    open: [...document.querySelectorAll('#tb-menus button.open')].map((b) => b.textContent) };`);

function shot(name) {
  fs.mkdirSync(SHOTS, { recursive: true });
  const file = path.join(SHOTS, name);
  execFileSync('import', ['-window', 'root', file]);
  return file;
}

test('boot: platform class, title-bar height, seven menus, a real editor, ready', async (t) => {
  const app = await ready();
  t.after(() => app.close());
  const got = await app.exec(`return {
    linux: document.body.classList.contains('linux'), shell: document.body.classList.contains('shell'),
    th: getComputedStyle(document.documentElement).getPropertyValue('--titlebar-h').trim(),
    bar: document.getElementById('titlebar').getBoundingClientRect().height,
    menus: [...document.querySelectorAll('#tb-menus button')].map((b) => b.textContent),
    buttons: [...document.querySelectorAll('.win-ctl button')].map((b) => b.title),
    editor: !!document.querySelector('#vditor .vditor-ir .vditor-reset[contenteditable="true"]'),
    api: Object.keys(window.api).length };`);
  assert.deepEqual(got, {
    linux: true, shell: true, th: '36px', bar: 36,
    menus: ['文件', '编辑', '段落', '格式', '视图', '主题', '帮助'],
    buttons: ['最小化', '最大化', '关闭'], editor: true, api: got.api,
  });
  assert.ok(got.api >= 60);
  // The editor takes real typing.
  // A paragraph of the start page: its middle may be the table of contents, which takes no typing.
  await moveTo(await pointOf(app, '#vditor .vditor-ir .vditor-reset > p'));
  xdotool('click', '1');
  xdotool('type', '--delay', '20', 'hello');
  await waitFor(async () => (await app.exec('return vditor.getValue();')).includes('hello'), { what: 'typed text' });
  const shots = shot('shell-1200x800.png');
  t.diagnostic('screenshot: ' + shots);
});

test('menus open on press, switch on hover, close on Escape and on their own button', async (t) => {
  const app = await ready();
  t.after(() => app.close());
  const file = await pointOf(app, '#tb-menus button:nth-child(1)');
  const view = await pointOf(app, '#tb-menus button:nth-child(5)');
  await moveTo(file);
  xdotool('click', '1');
  await waitFor(async () => !(await menuState(app)).hidden, { what: 'the file menu' });
  assert.deepEqual(await menuState(app), { hidden: false, first: '新建', open: ['文件'] });
  shot('shell-menu-file.png');
  await moveTo(view);
  await waitFor(async () => (await menuState(app)).first === '源代码模式', { what: 'the view menu on hover' });
  // Leaving the title bar keeps the menu open.
  await moveTo({ x: view.x + 200, y: view.y + 300 });
  await sleep(200);
  assert.deepEqual(await menuState(app), { hidden: false, first: '源代码模式', open: ['视图'] });
  xdotool('key', 'Escape');
  await waitFor(async () => (await menuState(app)).hidden, { what: 'Escape to close the menu' });
  // The open menu's own button closes it.
  await moveTo(view);
  xdotool('click', '1');
  await waitFor(async () => !(await menuState(app)).hidden, { what: 'the view menu' });
  xdotool('click', '1');
  await sleep(300);
  assert.equal((await menuState(app)).hidden, true);
  // A row runs its command: 显示/隐藏侧边栏.
  xdotool('click', '1');
  await waitFor(async () => !(await menuState(app)).hidden, { what: 'the view menu again' });
  const row = await app.exec(`const r = [...document.querySelectorAll('#ctx-menu .ctx-item')].find((e) => e.textContent.includes('显示/隐藏侧边栏')).getBoundingClientRect();
    return { x: r.left + 40, y: r.top + r.height / 2 };`);
  const g = geometry(app);
  await moveTo({ x: Math.round(g.x + row.x), y: Math.round(g.y + row.y) });
  xdotool('click', '1');
  await waitFor(() => app.exec(`return document.body.classList.contains('no-sidebar');`), { what: 'the sidebar to hide' });
  assert.equal((await menuState(app)).hidden, true);
});

test('reload keys never reload the page; shortcuts reach the registry', async (t) => {
  const app = await ready();
  t.after(() => app.close());
  await app.exec(`window.__marker = 'still here'; window.__ran = [];
    const orig = commands['toggle-sidebar']; commands['toggle-sidebar'] = () => { __ran.push('toggle-sidebar'); orig(); };`);
  await moveTo(await pointOf(app, '#vditor .vditor-ir .vditor-reset'));
  xdotool('click', '1');
  for (const k of ['F5', 'ctrl+r', 'ctrl+shift+r', 'ctrl+shift+F5']) xdotool('key', k);
  await sleep(800);
  assert.equal(await app.exec('return window.__marker;'), 'still here');
  xdotool('key', 'ctrl+shift+l');
  await waitFor(async () => (await app.exec('return __ran;')).length === 1, { what: 'Ctrl+Shift+L' });
  assert.equal(await app.exec(`return document.body.classList.contains('no-sidebar');`), true);
});

test('window buttons maximise, restore and minimise; the close button asks about unsaved text', async (t) => {
  const app = await ready();
  t.after(() => app.close());
  const before = geometry(app);
  await moveTo(await pointOf(app, '.win-ctl button.max'));
  xdotool('click', '1');
  await waitFor(() => app.exec(`return document.body.classList.contains('maximized');`), { what: 'maximised' });
  await waitFor(() => geometry(app).w >= 1590, { what: 'the maximised size' });
  assert.equal(await app.exec(`return getComputedStyle(document.querySelector('.win-ctl .ic-restore')).display;`), 'block');
  assert.equal(await app.exec(`return getComputedStyle(document.querySelector('.rz-se')).display;`), 'none');
  await moveTo(await pointOf(app, '.win-ctl button.max'));
  xdotool('click', '1');
  await waitFor(() => app.exec(`return !document.body.classList.contains('maximized');`), { what: 'restored' });
  await waitFor(() => geometry(app).w === before.w, { what: 'the restored size' });

  // Unsaved text: the close button asks, and Escape keeps the window.
  // A paragraph: the view's middle may be the start page's table of contents, which takes no typing.
  await moveTo(await pointOf(app, '#vditor .vditor-ir .vditor-reset > p'));
  xdotool('click', '1');
  xdotool('type', '--delay', '20', 'draft');
  await sleep(300);
  await moveTo(await pointOf(app, '.win-ctl button.close'));
  xdotool('click', '1');
  await waitFor(() => app.exec(`return document.querySelector('.modal-mask .modal-title')?.textContent || null;`), { what: 'the close question' });
  const title = await app.exec(`return document.querySelector('.modal-mask .modal-title').textContent;`);
  assert.match(title, /是否保存对/);
  xdotool('key', 'Escape');
  await sleep(300);
  assert.equal(await app.exec(`return document.querySelector('.modal-mask');`), null);
  assert.equal(app.exitCode(), null);

  await moveTo(await pointOf(app, '.win-ctl button.min'));
  xdotool('click', '1');
  await waitFor(() => !app.mapped(), { what: 'minimised' });
});

test('the drag region moves the window; a double click maximises; edges resize down to 640 × 420', async (t) => {
  const app = await ready();
  t.after(() => app.close());
  const g0 = geometry(app);
  // Press on the document name (it takes the pointer for its tooltip) and drag.
  const name = await pointOf(app, '#tb-name');
  await moveTo(name);
  await holdDrag(name, { x: name.x - 120, y: name.y + 60 }, () => {
    const g = geometry(app);
    return Math.abs(g.x - (g0.x - 120)) <= 12 && Math.abs(g.y - (g0.y + 60)) <= 12;
  }, 'the window to follow the drag');

  // A double click on the empty title bar toggles maximise, without moving anything first.
  const empty = await pointOf(app, '.tb-right', 40);
  await moveTo(empty);
  xdotool('click', '--repeat', '2', '--delay', '80', '1');
  await waitFor(() => app.exec(`return document.body.classList.contains('maximized');`), { what: 'maximised by double click' });
  await waitFor(() => geometry(app).w >= 1590, { what: 'the maximised size' });
  // Let the window manager settle the maximised state before the next double click.
  await sleep(700);
  await moveTo(await pointOf(app, '.tb-right', 40));
  xdotool('click', '--repeat', '2', '--delay', '80', '1');
  await waitFor(() => app.exec(`return !document.body.classList.contains('maximized');`), { what: 'restored by double click' });
  await sleep(300);

  // The bottom-right corner resizes, never below the minimum.
  const g1 = geometry(app);
  const corner = { x: g1.x + g1.w - 3, y: g1.y + g1.h - 3 };
  await moveTo(corner);
  assert.equal(await app.exec(`return getComputedStyle(document.querySelector('.rz-se')).cursor;`), 'nwse-resize');
  await holdDrag(corner, { x: corner.x - 1000, y: corner.y - 800 }, () => {
    const g = geometry(app);
    return g.w === 640 && g.h === 420;
  }, 'the minimum size');
});

test('a dialog leaves the title bar usable: moving, maximising, closing', async (t) => {
  const app = await ready();
  t.after(() => app.close());
  await app.exec(`window.__dlg = openModal({ title: '测试', body: '<p>对话框</p>' });`);
  await moveTo(await pointOf(app, '#tb-menus button:nth-child(1)'));
  xdotool('click', '1');
  await sleep(300);
  assert.equal((await menuState(app)).hidden, true, 'menus are inert under a dialog');
  assert.equal(await app.exec('return !!window.__dlg.el.isConnected;'), true, 'a press on the title bar closed the dialog');
  const g0 = geometry(app);
  const name = await pointOf(app, '#tb-name');
  await moveTo(name);
  xdotool('mousedown', '1');
  for (let i = 1; i <= 8; i++) { xdotool('mousemove', name.x + i * 10, name.y + i * 5); await sleep(20); }
  xdotool('mouseup', '1');
  await waitFor(() => geometry(app).x >= g0.x + 60, { what: 'the move under a dialog', timeout: 4000 });
  await moveTo(await pointOf(app, '.win-ctl button.max'));
  xdotool('click', '1');
  await waitFor(() => app.exec(`return document.body.classList.contains('maximized');`), { what: 'maximised under a dialog' });
  shot('shell-dialog-maximised.png');
  // Closing asks through the close flow; with nothing unsaved the program exits.
  await moveTo(await pointOf(app, '.win-ctl button.close'));
  xdotool('click', '1');
  assert.equal(await app.waitExit(), 0);
});

test('a 640 × 420 window reaches 退出 in the tall file menu by scrolling it', async (t) => {
  const app = await ready();
  t.after(() => app.close());
  await app.setRect({ x: 100, y: 80, width: 640, height: 420 });
  await waitFor(() => { const g = geometry(app); return g.w === 640 && g.h === 420; }, { what: 'the small window' });
  await sleep(300);
  await moveTo(await pointOf(app, '#tb-menus button:nth-child(1)'));
  xdotool('click', '1');
  await waitFor(async () => !(await menuState(app)).hidden, { what: 'the file menu' });
  const box = await app.exec(`const m = document.getElementById('ctx-menu'); const r = m.getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, scroll: m.scrollHeight, client: m.clientHeight, inner: innerHeight };`);
  assert.ok(box.bottom <= box.inner - 8 && box.top >= 8, JSON.stringify(box));
  assert.ok(box.scroll > box.client + 100, 'the menu is taller than the window: ' + JSON.stringify(box));
  shot('shell-640x420-menu.png');
  // The wheel scrolls the menu instead of closing it.
  await moveTo(await pointOf(app, '#ctx-menu', 100, 100));
  for (let i = 0; i < 12; i++) xdotool('click', '5');
  await sleep(400);
  assert.equal((await menuState(app)).hidden, false, 'the wheel closed the menu');
  const quit = await app.exec(`const r = [...document.querySelectorAll('#ctx-menu .ctx-item')].pop().getBoundingClientRect();
    return { x: r.left + 40, y: r.top + r.height / 2, visible: r.bottom <= innerHeight };`);
  assert.equal(quit.visible, true);
  shot('shell-640x420-quit.png');
  const g = geometry(app);
  await moveTo({ x: Math.round(g.x + quit.x), y: Math.round(g.y + quit.y) });
  // On a busy machine the page may not have seen the pointer arrive before the click.
  await waitFor(() => app.exec(`return [...document.querySelectorAll('#ctx-menu .ctx-item')].pop().matches(':hover')`),
    { what: 'the pointer on 退出' });
  xdotool('click', '1');
  assert.equal(await app.waitExit(), 0);
});

test('a hostile file name shows literally in the title, the tab, the recent menu and the close question', async (t) => {
  const home = tempHome();
  const name = '<img src=x onerror=alert(1)>.md';
  const file = path.join(home, name);
  fs.writeFileSync(file, '# 标题\n');
  const app = await ready({ home, args: [file] });
  t.after(() => app.close());
  await waitFor(async () => (await app.exec(`return document.getElementById('tb-name').textContent;`)) === name, { what: 'the name in the title' });
  const hostile = () => app.exec(`return document.querySelectorAll('img[src="x"], img:not([src])').length;`);
  assert.equal(await hostile(), 0);
  assert.ok((await app.exec(`return document.getElementById('tabbar').textContent;`)).includes(name));

  await moveTo(await pointOf(app, '#tb-menus button:nth-child(1)'));
  xdotool('click', '1');
  await waitFor(async () => !(await menuState(app)).hidden, { what: 'the file menu' });
  await app.exec(`[...document.querySelectorAll('#ctx-menu .ctx-item')].find((r) => r.textContent.includes('打开最近文件')).click();`);
  const recent = await app.exec(`return [...document.querySelectorAll('.ctx-panel .ctx-label')].map((l) => l.textContent);`);
  if (recent.includes(file)) assert.equal(await hostile(), 0);
  else t.diagnostic('the core keeps no recent list yet: ' + JSON.stringify(recent));
  xdotool('key', 'Escape');

  await moveTo(await pointOf(app, '#vditor .vditor-ir .vditor-reset'));
  xdotool('click', '1');
  xdotool('type', '--delay', '20', 'x');
  await sleep(300);
  await moveTo(await pointOf(app, '.win-ctl button.close'));
  xdotool('click', '1');
  await waitFor(() => app.exec(`return document.querySelector('.modal-mask .modal-title')?.textContent || null;`), { what: 'the close question' });
  assert.equal(await app.exec(`return document.querySelector('.modal-mask .modal-title').textContent;`), `是否保存对 “${name}” 的修改？`);
  assert.equal(await hostile(), 0);
  shot('shell-hostile-name.png');
  xdotool('key', 'Escape');
});

test('the window is known by the application id, as its desktop entry names it', async (t) => {
  const app = await ready();
  t.after(() => app.close());
  // Docks and task switchers tie a window to its entry by StartupWMClass.
  const entry = fs.readFileSync(new URL('../../build/com.norva.mirelo.desktop', import.meta.url), 'utf8');
  const wmClass = /^StartupWMClass=(.*)$/m.exec(entry)?.[1];
  assert.equal(wmClass, 'com.norva.mirelo');
  const out = execFileSync('xprop', ['-id', app.windowId(), 'WM_CLASS'], { encoding: 'utf8' });
  assert.equal(out.trim(), `WM_CLASS(STRING) = "${wmClass}", "${wmClass}"`);
  // The web engine's folders keep the name earlier versions gave them, so what it stored stays.
  const share = path.join(app.home, '.local', 'share');
  await waitFor(() => fs.existsSync(path.join(share, 'mirelo')), { what: "the engine's data folder" });
  assert.equal(fs.existsSync(path.join(share, wmClass)), false);
  assert.equal(fs.existsSync(path.join(app.home, '.cache', wmClass)), false);
});
