// Popups, title-bar menus, dialogs and the small page helpers, on the real page scripts.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, key, tick } from './lib/page.mjs';

const EVIL = '<img src=x onerror=alert(1)>.md';

describe('helpers', () => {
  const { ev } = loadPage();
  test('esc, basename, dirname, tabName', () => {
    const esc = ev('esc');
    const cases = [
      ['a & b', 'a &amp; b'], ['<b>"x"</b>', '&lt;b&gt;&quot;x&quot;&lt;/b&gt;'], ["it's", "it's"],
      ['&amp;', '&amp;amp;'], [42, '42'], [null, ''], [undefined, ''], [EVIL, '&lt;img src=x onerror=alert(1)&gt;.md'],
    ];
    for (const [v, want] of cases) assert.equal(esc(v), want, String(v));
    const base = ev('basename'), dir = ev('dirname');
    const paths = [
      // [path, basename, dirname]
      ['/home/u/a.md', 'a.md', '/home/u'], ['C:\\d\\b.md', 'b.md', 'C:\\d'], ['a.md', 'a.md', 'a.md'],
      ['/a/b/', '', '/a/b'], [null, '', ''], [undefined, '', ''],
    ];
    for (const [p, b, d] of paths) {
      assert.equal(base(p), b, `basename ${p}`);
      assert.equal(dir(p), d, `dirname ${p}`);
    }
    const tabName = ev('tabName');
    assert.equal(tabName({ filePath: '/x/' + EVIL, untitled: 0 }), EVIL);
    assert.equal(tabName({ filePath: null, untitled: 1 }), '未命名');
    assert.equal(tabName({ filePath: null, untitled: 3 }), '未命名-3');
    assert.equal(ev('docName()'), '未命名');
  });

  test('toasts: one at a time, as text; an action keeps it at least 6 s', async () => {
    const { ev, document } = loadPage();
    ev(`toast('first'); toast(${JSON.stringify(EVIL)}, 50)`);
    const shown = document.querySelectorAll('.toast');
    assert.equal(shown.length, 1);
    assert.equal(shown[0].textContent, EVIL);
    assert.equal(shown[0].querySelector('img'), null);
    await tick(80);
    assert.equal(document.querySelectorAll('.toast').length, 0);
    ev(`window.__ran = 0; toast('已发布', 10, { label: '去下载', run: () => { __ran++; } })`);
    await tick(60);
    const t = document.querySelector('.toast.has-action');
    assert.ok(t, 'the action toast went away before 6 s');
    t.querySelector('button').click();
    assert.equal(ev('__ran'), 1);
    assert.equal(document.querySelector('.toast'), null);
  });

  test('promptInput: stem selection, Enter, Escape and the mask', async () => {
    const page = loadPage();
    const { ev, document, window } = page;
    const open = (o) => {
      const p = ev('promptInput')(o);
      return { p, input: document.querySelector('.modal-input') };
    };
    let { p, input } = open({ title: '重命名', value: 'notes.v2.md', selectStem: true });
    assert.deepEqual([input.selectionStart, input.selectionEnd], [0, 8]);
    input.value = '  new name ';
    input.dispatchEvent(key(window, { key: 'Enter' }));
    assert.equal(await p, '  new name ');
    ({ p, input } = open({ title: '新建', value: 'README', selectStem: true }));
    assert.deepEqual([input.selectionStart, input.selectionEnd], [0, 6]);
    input.dispatchEvent(key(window, { key: 'Escape' }));
    assert.equal(await p, null);
    ({ p, input } = open({ title: EVIL, placeholder: EVIL }));
    const mask = document.querySelector('.modal-mask');
    assert.equal(mask.querySelector('img'), null);
    assert.equal(mask.querySelector('.modal-title').textContent, EVIL);
    // Composition keys are the input method's.
    input.dispatchEvent(key(window, { key: 'Enter', isComposing: true }));
    assert.equal(mask.isConnected, true);
    mask.dispatchEvent(new window.MouseEvent('mousedown', { bubbles: true }));
    assert.equal(await p, null);
  });
});

describe('drawing and placing popups', () => {
  test('renderItems: separators, skipped entries, rows, text labels', () => {
    const { ev, document } = loadPage();
    const el = document.createElement('div');
    ev('renderItems')(el, ['-', null, false, undefined, '-', { label: '<b>A</b>', key: 'Ctrl+A', icon: 'c-copy' }, '-', '-',
      { text: EVIL, checked: true }, { label: 'Sub', sub: [{ label: 'x' }] }, { label: 'off', disabled: true }, { caption: EVIL },
      { info: '<b>3</b> 字' }, '-', '-'], 0);
    const kinds = [...el.children].map((c) => c.className);
    assert.deepEqual(kinds, ['ctx-item', 'ctx-sep', 'ctx-item checked', 'ctx-item', 'ctx-item disabled', 'ctx-caption', 'ctx-info']);
    assert.equal(el.children[0].querySelector('.ctx-label b').textContent, 'A');
    assert.equal(el.children[0].querySelector('.ctx-key').textContent, 'Ctrl+A');
    assert.equal(el.children[2].querySelector('.ctx-label').textContent, EVIL);
    assert.equal(el.querySelector('img'), null);
    assert.ok(el.children[3].querySelector('.ctx-arrow use[href="#c-tri"]'));
    const empty = document.createElement('div');
    ev('renderItems')(empty, ['-', null, '-'], 0);
    assert.equal(empty.children.length, 0);
  });

  test('placeMenu keeps popups 8 px inside the window', () => {
    const { ev, document, window } = loadPage({ innerWidth: 640, innerHeight: 420 });
    const place = ev('placeMenu');
    const cases = [
      // [w, h, x, y, alt, left, top]
      [300, 200, 100, 50, undefined, 100, 50],
      [300, 200, 500, 50, undefined, 332, 50],
      [300, 200, 500, 50, 450, 150, 50],
      [300, 200, 100, 300, undefined, 100, 212],
      [300, 200, 600, 400, undefined, 332, 212],
      [300, 620, 100, 40, undefined, 100, 8],
      [300, 200, -40, -10, undefined, 8, 8],
      [700, 200, 20, 20, undefined, 8, 20],
      [300, 200, 500, 50, 200, 8, 50],
    ];
    for (const [w, h, x, y, alt, left, top] of cases) {
      const el = document.createElement('div');
      el.appendChild(document.createElement('div'));
      Object.defineProperty(el, 'offsetWidth', { value: w });
      Object.defineProperty(el, 'offsetHeight', { value: h });
      place(el, x, y, alt);
      assert.deepEqual([el.style.left, el.style.top], [left + 'px', top + 'px'], JSON.stringify({ w, h, x, y, alt }));
    }
    // An empty list stays hidden instead of showing an empty box.
    const menu = document.getElementById('ctx-menu');
    menu.hidden = false;
    place(menu, 10, 10);
    assert.equal(menu.hidden, true);
    void window;
  });

  test('submenus open after the hover delay, only where the pointer rests', async () => {
    const { ev, document, window } = loadPage();
    ev(`closeCtx(); renderItems(ctxMenu, [{ label: 'A', sub: [{ label: 'a1' }] }, { label: 'B', sub: [{ label: 'b1' }] }, { label: 'C' }], 0); ctxMenu.hidden = false;`);
    const rows = document.querySelectorAll('#ctx-menu .ctx-item');
    const enter = (el) => el.dispatchEvent(new window.MouseEvent('mouseenter'));
    const leave = (el) => el.dispatchEvent(new window.MouseEvent('mouseleave'));
    enter(rows[0]); await tick(60); leave(rows[0]);
    enter(rows[1]);
    await tick(230);
    const panels = document.querySelectorAll('.ctx-panel');
    assert.equal(panels.length, 1);
    assert.equal(panels[0].textContent, 'b1');
    assert.equal(rows[1].classList.contains('open'), true);
    // A plain row closes the submenu after 300 ms.
    enter(rows[2]);
    await tick(350);
    assert.equal(document.querySelectorAll('.ctx-panel').length, 0);
    // An empty submenu opens nothing.
    ev(`closeCtx(); renderItems(ctxMenu, [{ label: 'R', sub: [null, '-'] }], 0); ctxMenu.hidden = false;`);
    document.querySelector('#ctx-menu .ctx-item').click();
    assert.equal(document.querySelectorAll('.ctx-panel').length, 0);
  });
});

describe('title-bar menus', () => {
  function setup(settings) {
    const pending = [];
    const page = loadPage({
      handlers: {
        get_settings: () => new Promise((r) => pending.push(r)),
        set_settings: ({ patch }) => ({ ...settings, ...patch }),
      },
    });
    page.ev(`state.settings = ${JSON.stringify(settings)}`);
    return { ...page, pending };
  }
  const menuLabels = (document) => [...document.querySelectorAll('#ctx-menu > .ctx-item .ctx-label')].map((l) => l.textContent);

  test('seven menus; File has every row; recent paths shown as text, at most 15', async () => {
    const recent = [EVIL, ...Array.from({ length: 20 }, (_, i) => `/home/u/n${i}.md`)];
    const { ev, document, window } = setup({ recent, autoSave: true });
    assert.deepEqual(Array.from(await ev('window.api.menuLabels()')), ['文件', '编辑', '段落', '格式', '视图', '主题', '帮助']);
    ev('window.api.popupMenu(0, 10, 40)');
    const menu = document.getElementById('ctx-menu');
    assert.equal(menu.hidden, false);
    assert.ok(menu.classList.contains('menubar-menu'));
    assert.deepEqual(menuLabels(document), ['新建', '打开...', '打开文件夹...', '快速打开...', '打开最近文件', '保存', '另存为...',
      '全部保存', '自动保存', '历史版本...', '同步', '关闭标签页', '重新打开关闭的标签页', '导出', '发布', '在文件夹中显示', '偏好设置...', '退出']);
    assert.equal(menu.querySelectorAll('.ctx-sep').length, 5);
    const rows = [...menu.querySelectorAll('.ctx-item')];
    assert.ok(rows[8].classList.contains('checked'));
    assert.equal(rows[0].querySelector('.ctx-key').textContent, 'Ctrl+N');
    rows[4].click();
    const panel = document.querySelector('.ctx-panel');
    const items = [...panel.querySelectorAll('.ctx-item .ctx-label')].map((l) => l.textContent);
    assert.equal(items.length, 16);
    assert.equal(items[0], EVIL);
    assert.equal(items[15], '清除记录');
    assert.equal(panel.querySelector('img'), null);
    void window;
  });

  test('an empty recent list shows one disabled row; clearing waits for the core', async () => {
    const { ev, document } = setup({ recent: [] });
    ev('window.api.popupMenu(0, 10, 40)');
    document.querySelectorAll('#ctx-menu .ctx-item')[4].click();
    const rows = document.querySelectorAll('.ctx-panel .ctx-item');
    assert.equal(rows.length, 1);
    assert.equal(rows[0].textContent, '（无）');
    assert.ok(rows[0].classList.contains('disabled'));

    ev(`state.settings.recent = ['/a.md']`);
    ev('_clearRecent()');
    assert.equal(ev('state.settings.recent.length'), 1);
    await tick();
    assert.equal(ev('state.settings.recent.length'), 0);
  });

  test('退出 raises request-close inside the page only', async () => {
    const { ev, document, layer } = setup({ recent: [] });
    ev(`window.__closes = 0; window.api.on('request-close', () => __closes++)`);
    ev('window.api.popupMenu(0, 10, 40)');
    [...document.querySelectorAll('#ctx-menu .ctx-item')].pop().click();
    assert.equal(ev('__closes'), 1);
    assert.equal(document.getElementById('ctx-menu').hidden, true);
    // The close flow saves the session and waits a moment before it exits.
    await tick(200);
    assert.equal(layer.calls.some((c) => c.cmd === 'exit_app'), true, 'the close flow exits');
  });

  test('a menu row whose command no script registered says so instead of doing nothing', () => {
    const { ev } = setup({ recent: [] });
    ev(`window.__errors = []; console.error = (...a) => __errors.push(a.join(' '))`);
    ev(`commands['known-one'] = (x) => { window.__ran = x; }`);
    ev(`commandAction('known-one', 7)()`);
    ev(`commandAction('not-registered')()`);
    assert.equal(ev('__ran'), 7);
    assert.deepEqual([...ev('__errors')], ['未知命令 not-registered']);
  });

  test('menu buttons: hover switches, own button closes, a late recent list never reopens a closed menu', async () => {
    const { ev, document, window, pending } = setup({ recent: ['/old.md'] });
    await ev('buildTitlebarMenus()');
    const buttons = [...document.querySelectorAll('#tb-menus button')];
    assert.equal(buttons.length, 7);
    const menu = document.getElementById('ctx-menu');
    const down = (b) => b.dispatchEvent(new window.MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0 }));

    down(buttons[0]);
    assert.equal(menu.hidden, false, 'drawn at once from the held list');
    assert.equal(buttons[0].classList.contains('open'), true);
    buttons[4].dispatchEvent(new window.MouseEvent('mouseenter'));
    assert.equal(menuLabels(document)[0], '源代码模式');
    await tick();
    assert.deepEqual([buttons[0].classList.contains('open'), buttons[4].classList.contains('open')], [false, true]);

    // Pressing the open menu's own button closes it.
    down(buttons[4]);
    assert.equal(menu.hidden, true);
    await tick();
    assert.equal(buttons[4].classList.contains('open'), false);
    // With no menu open, hovering opens nothing.
    buttons[2].dispatchEvent(new window.MouseEvent('mouseenter'));
    assert.equal(menu.hidden, true);

    // Escape before the fresh list arrives: the answer must not pop the menu back up.
    down(buttons[0]);
    document.body.dispatchEvent(key(window, { key: 'Escape' }));
    assert.equal(menu.hidden, true);
    for (const r of pending.splice(0)) r({ recent: ['/new.md'] });
    await tick();
    assert.equal(menu.hidden, true);
    assert.deepEqual(Array.from(ev('state.settings.recent')), ['/new.md']);

    // Still open when it arrives: the menu is redrawn with the new list.
    down(buttons[0]);
    for (const r of pending.splice(0)) r({ recent: ['/newer.md'] });
    await tick();
    assert.equal(menu.hidden, false);
    document.querySelectorAll('#ctx-menu .ctx-item')[4].click();
    assert.equal(document.querySelector('.ctx-panel .ctx-label').textContent, '/newer.md');
  });

  test('what closes a popup and what does not', async () => {
    const { ev, document, window } = setup({ recent: [] });
    const menu = document.getElementById('ctx-menu');
    const open = () => { ev('window.api.popupMenu(1, 10, 40)'); assert.equal(menu.hidden, false); };
    const cases = [
      // [what happens, closes]
      ['resize event without a new size', () => window.dispatchEvent(new window.Event('resize')), false],
      ['wheel inside the popup', () => menu.firstElementChild.dispatchEvent(new window.WheelEvent('wheel', { bubbles: true })), false],
      ['press inside the popup', () => menu.firstElementChild.dispatchEvent(new window.MouseEvent('mousedown', { bubbles: true })), false],
      ['wheel over the page', () => document.getElementById('main').dispatchEvent(new window.WheelEvent('wheel', { bubbles: true })), true],
      ['press on the page', () => document.getElementById('main').dispatchEvent(new window.MouseEvent('mousedown', { bubbles: true })), true],
      ['window size change', () => { window.innerWidth = 900; window.dispatchEvent(new window.Event('resize')); }, true],
      ['window losing focus', () => window.dispatchEvent(new window.Event('blur')), true],
      ['Escape', () => document.body.dispatchEvent(key(window, { key: 'Escape' })), true],
    ];
    for (const [what, act, closes] of cases) {
      open();
      act();
      assert.equal(menu.hidden, closes, what);
      ev('closeCtx()');
    }
    // The sidebar toggle's own resize events leave an open menu alone.
    open();
    ev('toggleSidebar(false)');
    await tick(300);
    assert.equal(menu.hidden, false);
  });

  test('a popup over a dialog takes Escape first; the dialog stays', async () => {
    const { ev, document, window } = setup({ recent: [] });
    const dlg = ev(`openModal({ title: 'T', body: '<p>b</p>' })`);
    ev(`renderItems(ctxMenu, [{ label: 'x' }], 0); ctxMenu.hidden = false;`);
    document.body.dispatchEvent(key(window, { key: 'Escape' }));
    assert.equal(document.getElementById('ctx-menu').hidden, true);
    assert.equal(dlg.el.isConnected, true);
    document.body.dispatchEvent(key(window, { key: 'Escape' }));
    assert.equal(dlg.el.isConnected, false);
  });
});

describe('dialogs', () => {
  test('openModal: close button, mask press, Escape of the newest only, onClose', async () => {
    const { ev, document, window } = loadPage();
    ev(`window.__closed = [];`);
    const a = ev(`openModal({ title: 'A', body: '<input id="a-in">', onClose: () => __closed.push('A') })`);
    const b = ev(`openModal({ title: 'B', body: '<p>b</p>', wide: true, actions: '<button class="primary-btn">好</button>', onClose: () => __closed.push('B') })`);
    assert.ok(b.el.classList.contains('wide'));
    assert.ok(b.el.querySelector('.modal-actions .primary-btn'));
    assert.equal(b.el.querySelector('.modal-x').title, '关闭 (Esc)');
    const esc = () => document.body.dispatchEvent(key(window, { key: 'Escape' }));
    esc();
    assert.deepEqual(Array.from(ev('__closed')), ['B']);
    // A press inside the dialog keeps it; on the mask it closes.
    a.el.dispatchEvent(new window.MouseEvent('mousedown', { bubbles: true }));
    assert.equal(a.el.isConnected, true);
    a.el.parentElement.dispatchEvent(new window.MouseEvent('mousedown', { bubbles: true }));
    assert.deepEqual(Array.from(ev('__closed')), ['B', 'A']);
    const c = ev(`openModal({ title: 'C', body: '' })`);
    c.el.querySelector('.modal-x').click();
    assert.equal(document.querySelector('.modal-mask'), null);
    assert.equal(document.body.classList.contains('masked'), false);
    c.close();
  });

  test('About shows the version as text and opens the site through the core', async () => {
    const { ev, document, layer } = loadPage({ handlers: { open_external: () => null } });
    ev(`state.settings.version = '2.3.0<script>'`);
    await ev('showAbout()');
    const m = document.querySelector('.modal');
    assert.equal(m.querySelector('.modal-title').textContent, '关于 Mirelo');
    assert.equal(m.querySelector('h2').textContent, 'Mirelo 2.3.0<script>');
    assert.equal(m.querySelector('script'), null);
    assert.equal(m.querySelector('img.about-logo').getAttribute('src'), '../build/icon.svg');
    m.querySelector('a').click();
    await tick();
    const call = layer.calls.find((c) => c.cmd === 'open_external');
    assert.ok(call && /^https:\/\//.test(call.args.url));
  });

  test('About shows the packed licences as text, the program\'s first', async () => {
    const { ev, document } = loadPage();
    ev(`window.fetch = async (u) => ({ text: async () => ({
      '/licenses/LICENSE.txt': 'MIT License\\n', '/licenses/third-party.txt': 'vditor 4.0.0 (MIT)\\n<b>x</b>\\n',
    })[new URL(u).pathname] ?? 'not found' })`);
    await ev('showAbout()');
    document.querySelector('.about-licenses').click();
    for (let i = 0; i < 20 && document.querySelectorAll('.modal').length < 2; i++) await tick(5);
    const m = document.querySelectorAll('.modal')[1];
    assert.equal(m.querySelector('.modal-title').textContent, '开源许可');
    assert.equal(m.querySelector('pre').textContent, 'MIT License\n\nvditor 4.0.0 (MIT)\n<b>x</b>');
    assert.equal(m.querySelector('b'), null);
  });
});

describe('window chrome', () => {
  test('buttons, drag threshold and double click', async () => {
    const { ev, document, window, layer } = loadPage({ handlers: { exit_app: () => null } });
    assert.ok(document.body.classList.contains('shell'));
    const btns = [...document.querySelectorAll('.tb-right .win-ctl button')];
    assert.deepEqual(btns.map((b) => b.title), ['最小化', '最大化', '关闭']);
    ev(`window.__closes = 0; window.api.on('request-close', () => __closes++)`);
    btns[0].click();
    btns[1].click();
    btns[2].click();
    await tick();
    assert.equal(ev('__closes'), 1);
    assert.deepEqual(layer.win.slice(0, 2), ['minimize', 'toggleMaximize']);

    const name = document.getElementById('tb-name');
    const mouse = (type, el, o) => el.dispatchEvent(new window.MouseEvent(type, { bubbles: true, cancelable: true, button: 0, ...o }));
    layer.win.length = 0;
    mouse('mousedown', name, { screenX: 100, screenY: 100, detail: 1, buttons: 1 });
    mouse('mousemove', name, { screenX: 102, screenY: 101, buttons: 1 });
    assert.deepEqual(layer.win, [], 'moved before 3 px');
    mouse('mousemove', name, { screenX: 104, screenY: 101, buttons: 1 });
    mouse('mousemove', name, { screenX: 110, screenY: 101, buttons: 1 });
    await tick();
    assert.deepEqual(layer.win, ['startDragging']);
    mouse('mouseup', name, {});
    // A double click maximises and starts no move.
    layer.win.length = 0;
    const bar = document.getElementById('titlebar');
    mouse('mousedown', bar, { screenX: 300, screenY: 10, detail: 1, buttons: 1 });
    mouse('mouseup', bar, {});
    mouse('mousedown', bar, { screenX: 300, screenY: 10, detail: 2, buttons: 1 });
    mouse('mousemove', bar, { screenX: 310, screenY: 10, buttons: 1 });
    mouse('mouseup', bar, {});
    mouse('dblclick', bar, { detail: 2 });
    await tick();
    assert.deepEqual(layer.win, ['toggleMaximize']);
    // Menu buttons and the logo move nothing.
    layer.win.length = 0;
    mouse('mousedown', document.querySelector('.tb-logo'), { screenX: 5, screenY: 5, detail: 1, buttons: 1 });
    mouse('mousemove', document.querySelector('.tb-logo'), { screenX: 50, screenY: 5, buttons: 1 });
    await tick();
    assert.deepEqual(layer.win, []);
  });

  test('resize edges start the layer resize with their edge', async () => {
    const { document, window, layer } = loadPage();
    const edges = [...document.querySelectorAll('.rz')].map((d) => d.className.replace('rz rz-', ''));
    assert.deepEqual(edges.sort(), ['e', 'n', 'ne', 'nw', 's', 'se', 'sw', 'w']);
    document.querySelector('.rz-se').dispatchEvent(new window.MouseEvent('mousedown', { bubbles: true, button: 0 }));
    await tick();
    assert.deepEqual(layer.win, ['resize:se']);
  });

  test('drops outside the editor are never followed by the web view', () => {
    const { document, window } = loadPage();
    const ed = document.createElement('div');
    ed.className = 'vditor';
    ed.innerHTML = '<div class="vditor-reset" contenteditable="true"></div>';
    document.getElementById('vditor').appendChild(ed);
    const fire = (type, el) => { const e = new window.Event(type, { bubbles: true, cancelable: true }); el.dispatchEvent(e); return e.defaultPrevented; };
    for (const type of ['dragover', 'drop']) {
      assert.equal(fire(type, document.getElementById('sidebar')), true, type + ' on the sidebar');
      assert.equal(fire(type, document.body), true, type + ' on the page');
      assert.equal(fire(type, ed.firstChild), false, type + ' in the editor is the editor\'s');
    }
  });

  test('links of the page open through the core, never in the page', async () => {
    const { document, window, layer } = loadPage({ handlers: { open_external: () => null } });
    const a = document.createElement('a');
    a.href = 'https://example.org/x';
    document.body.appendChild(a);
    const e = new window.MouseEvent('click', { bubbles: true, cancelable: true });
    a.dispatchEvent(e);
    assert.equal(e.defaultPrevented, true);
    await tick();
    assert.deepEqual(layer.calls.filter((c) => c.cmd === 'open_external').map((c) => c.args.url), ['https://example.org/x']);
    const local = document.createElement('a');
    local.href = 'file:///etc/passwd';
    document.body.appendChild(local);
    const e2 = new window.MouseEvent('click', { bubbles: true, cancelable: true });
    local.dispatchEvent(e2);
    assert.equal(e2.defaultPrevented, true);
    assert.equal(layer.calls.filter((c) => c.cmd === 'open_external').length, 1);
  });
});
