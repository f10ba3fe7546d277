// @ts-check
// Window chrome: the title-bar menu template (which also defines every keyboard shortcut), the
// title-bar popups, the two shortcut routers, window buttons, resize edges, the drag region,
// the About box and the clipboard edit operations.

/** A menu row's action: the page command of that name; a name no script registered is said. */
function _c(/** @type {string} */ name, /** @type {any[]} */ ...args) {
  return () => {
    const fn = commands[name];
    if (typeof fn !== 'function') { console.error('未知命令', name); return; }
    return fn(...args);
  };
}

function _clearRecent() {
  window.api.setSettings({ recent: [] }).then(() => {
    state.settings.recent = [];
  }, (e) => toast(String(e), 3000));
}

/**
 * The notice of a newer version: a toast whose button opens the download page.
 * @param {any} info the update manifest
 */
function showUpdateNotice(info) {
  const i = info && typeof info === 'object' ? info : {};
  const notes = typeof i.notes === 'string' ? i.notes : '';
  const text = 'Mirelo ' + String(i.version ?? '') + ' 已发布' + (notes ? '：' + Array.from(notes).slice(0, 40).join('') : '');
  const url = typeof i.url === 'string' && i.url ? i.url : PRODUCT_SITE;
  toast(text, 10000, { label: '去下载', run: () => window.api.openExternal(url).catch((e) => toast(String(e), 3000)) });
}

/** The Help menu's check: always says how it went. */
async function checkUpdate() {
  let info;
  try {
    info = await window.api.checkUpdate();
  } catch (e) {
    await window.api.alertBox('检查更新失败', String(e && /** @type {any} */ (e).message ? /** @type {any} */ (e).message : e));
    return;
  }
  if (info && info.hasUpdate === true) showUpdateNotice(info);
  else await window.api.alertBox('已经是最新版本', '当前版本 ' + String((info && info.current) ?? ''));
}

/**
 * The seven title-bar menus, built from the current settings.
 * @returns {{label: string, items: any[]}[]}
 */
function menuTemplate() {
  const s = state.settings;
  const recent = Array.isArray(s.recent) ? s.recent.slice(0, 15) : [];
  const recentItems = recent.length
    ? [...recent.map((/** @type {any} */ p) => ({ text: String(p), run: _c('open-path', p) })), '-',
      { label: '清除记录', run: _clearRecent }]
    : [{ label: '（无）', disabled: true }];
  const themeRow = (/** @type {{label: string, id: string}} */ { label, id }) => ({ label, checked: s.theme === id, run: _c('theme', id) });
  return [
    {
      label: '文件',
      items: [
        { label: '新建', key: 'Ctrl+N', run: _c('new') },
        { label: '打开...', key: 'Ctrl+O', run: _c('open') },
        { label: '打开文件夹...', key: 'Ctrl+Shift+O', run: _c('open-folder') },
        { label: '快速打开...', key: 'Ctrl+P', run: _c('quick-open') },
        { label: '打开最近文件', sub: recentItems },
        '-',
        { label: '保存', key: 'Ctrl+S', run: _c('save') },
        { label: '另存为...', key: 'Ctrl+Shift+S', run: _c('save-as') },
        { label: '全部保存', key: 'Ctrl+Alt+S', run: _c('save-all') },
        { label: '自动保存', checked: !!s.autoSave, run: _c('auto-save', !s.autoSave) },
        { label: '历史版本...', run: _c('history') },
        { label: '同步', sub: [{ label: '立即同步', run: _c('sync-now') }, { label: '同步设置...', run: _c('sync-settings') }] },
        '-',
        { label: '关闭标签页', key: 'Ctrl+W', run: _c('close-tab') },
        { label: '重新打开关闭的标签页', key: 'Ctrl+Shift+T', run: _c('reopen-tab') },
        '-',
        {
          label: '导出',
          sub: [
            { label: 'PDF...', run: _c('export', 'pdf') },
            { label: 'Word (.docx)...', run: _c('export', 'docx') },
            { label: 'HTML（单文件，图片内嵌）...', run: _c('export', 'html') },
            { label: '长图 (PNG)...', run: _c('export', 'png') },
          ],
        },
        {
          label: '发布',
          sub: [
            { label: '复制到微信公众号', key: 'Ctrl+Alt+W', run: _c('copy-wechat') },
            { label: '复制到知乎', run: _c('copy-zhihu') },
            { label: '复制为 HTML', run: _c('copy-html-doc') },
            '-',
            { label: '发布为网页...', run: _c('publish-web') },
            { label: '管理已发布的网页...', run: _c('published-pages') },
            '-',
            { label: '上传文档中的本地图片到图床', run: _c('upload-all-images') },
          ],
        },
        '-',
        { label: '在文件夹中显示', run: _c('reveal') },
        { label: '偏好设置...', key: 'Ctrl+,', run: _c('preferences') },
        '-',
        { label: '退出', run: () => window.api.emitLocal('request-close') },
      ],
    },
    {
      label: '编辑',
      items: [
        { label: '撤销', key: 'Ctrl+Z', edit: true, run: _c('fmt', 'undo') },
        { label: '重做', key: 'Ctrl+Y', edit: true, run: _c('fmt', 'redo') },
        '-',
        { label: '剪切', key: 'Ctrl+X', native: true, run: () => editOp('cut') },
        { label: '复制', key: 'Ctrl+C', native: true, run: () => editOp('copy') },
        { label: '粘贴', key: 'Ctrl+V', native: true, run: () => editOp('paste') },
        { label: '粘贴为纯文本', key: 'Ctrl+Shift+V', edit: true, run: () => editOp('pastePlain') },
        { label: '全选', key: 'Ctrl+A', native: true, run: () => editOp('selectAll') },
        '-',
        { label: '复制为 Markdown', key: 'Ctrl+Shift+C', run: _c('copy-md') },
        '-',
        { label: '查找', key: 'Ctrl+F', run: _c('find') },
        { label: '替换', key: 'Ctrl+H', run: _c('replace') },
        { label: '在文件夹中搜索', key: 'Ctrl+Shift+F', run: _c('global-search') },
        '-',
        { label: 'AI 写作助手', key: 'Ctrl+Shift+A', run: _c('ai') },
        { label: '命令面板', key: 'Ctrl+Shift+P', run: _c('command-palette') },
        '-',
        { label: '整理排版（中英文加空格）', run: _c('pangu-doc') },
        { label: '清理未使用的图片...', run: _c('clean-images') },
      ],
    },
    {
      label: '段落',
      items: [
        ...[1, 2, 3, 4, 5, 6].map((n) => ({ label: n + ' 级标题', key: 'Ctrl+' + n, edit: true, run: _c('heading', n) })),
        { label: '段落', key: 'Ctrl+0', edit: true, run: _c('heading', 0) },
        '-',
        { label: '表格', key: 'Ctrl+T', edit: true, run: _c('fmt', 'table') },
        { label: '代码块', key: 'Ctrl+Shift+K', edit: true, run: _c('fmt', 'code') },
        { label: '公式块', key: 'Ctrl+Shift+M', edit: true, run: _c('insert', '\n$$\n\n$$\n') },
        { label: '引用', key: 'Ctrl+Shift+Q', edit: true, run: _c('fmt', 'quote') },
        {
          label: '提示块',
          sub: [['注意', 'NOTE'], ['提示', 'TIP'], ['重要', 'IMPORTANT'], ['警告', 'WARNING'], ['危险', 'CAUTION']]
            .map(([w, t]) => ({ label: w + ' ' + t, run: _c('callout', t) })),
        },
        '-',
        { label: '有序列表', key: 'Ctrl+Shift+[', edit: true, run: _c('fmt', 'ordered-list') },
        { label: '无序列表', key: 'Ctrl+Shift+]', edit: true, run: _c('fmt', 'list') },
        { label: '任务列表', key: 'Ctrl+Shift+X', edit: true, run: _c('fmt', 'check') },
        '-',
        { label: '水平分割线', run: _c('fmt', 'line') },
        { label: '目录 [toc]', run: _c('insert', '\n[toc]\n') },
        { label: 'YAML 文档属性', run: _c('front-matter') },
      ],
    },
    {
      label: '格式',
      items: [
        { label: '加粗', key: 'Ctrl+B', edit: true, run: _c('fmt', 'bold') },
        { label: '斜体', key: 'Ctrl+I', edit: true, run: _c('fmt', 'italic') },
        { label: '删除线', key: 'Alt+Shift+5', edit: true, run: _c('fmt', 'strike') },
        { label: '行内代码', key: 'Ctrl+Shift+`', edit: true, run: _c('fmt', 'inline-code') },
        { label: '超链接', key: 'Ctrl+K', edit: true, run: _c('fmt', 'link') },
        { label: '文字颜色（重复上次）', key: 'Ctrl+Shift+H', native: true, run: _c('color-last') },
        { label: '插入图片...', key: 'Ctrl+Shift+I', edit: true, run: _c('insert-image') },
      ],
    },
    {
      label: '视图',
      items: [
        { label: '源代码模式', key: 'Ctrl+/', run: _c('toggle-source') },
        '-',
        { label: '显示/隐藏侧边栏', key: 'Ctrl+Shift+L', run: _c('toggle-sidebar') },
        { label: '大纲', key: 'Ctrl+Shift+1', run: _c('sidebar-tab', 'outline') },
        { label: '文件', key: 'Ctrl+Shift+2', run: _c('sidebar-tab', 'files') },
        { label: '搜索', key: 'Ctrl+Shift+3', run: _c('sidebar-tab', 'search') },
        '-',
        { label: '下一个标签页', key: 'Ctrl+Tab', run: _c('next-tab', 1) },
        { label: '上一个标签页', key: 'Ctrl+Shift+Tab', run: _c('next-tab', -1) },
        '-',
        { label: '专注模式', key: 'F8', checked: !!s.focusMode, run: _c('focus-mode') },
        { label: '打字机模式', key: 'F9', checked: !!s.typewriterMode, run: _c('typewriter') },
        { label: '沉浸写作', key: 'F11', run: _c('immersive') },
        '-',
        {
          label: '正文宽度',
          sub: EDITOR_WIDTHS.map(({ label, w }) => ({ label, checked: s.editorWidth === w, run: _c('editor-width', w) })),
        },
        { label: '放大字号', key: 'Ctrl+=', edit: true, run: _c('font', 1) },
        { label: '缩小字号', key: 'Ctrl+-', edit: true, run: _c('font', -1) },
        { label: '重置字号', run: _c('font', 0) },
      ],
    },
    {
      label: '主题',
      items: [
        // "Follow the system" stands apart from the fixed themes.
        ...THEMES.filter((t) => t.id !== 'auto').map(themeRow),
        '-',
        ...THEMES.filter((t) => t.id === 'auto').map(themeRow),
        '-',
        { label: '自定义 CSS...', run: _c('preferences', 'appearance') },
      ],
    },
    {
      label: '帮助',
      items: [
        { label: 'Markdown 语法参考', run: _c('help') },
        { label: '快捷键一览', run: _c('shortcuts') },
        '-',
        { label: '检查更新...', run: checkUpdate },
        { label: '官方网站', run: () => window.api.openExternal(PRODUCT_SITE).catch((e) => toast(String(e), 3000)) },
        { label: '打开数据目录（设置 / 历史版本）', run: () => window.api.openUserDir(null).catch((e) => toast(String(e), 3000)) },
        '-',
        { label: '关于 Mirelo', run: showAbout },
      ],
    },
  ];
}

/** Copies of items whose shortcut texts use the modifier label. @param {any[]} items @returns {any[]} */
function _withMod(items) {
  return items.map((it) => {
    if (!it || typeof it !== 'object') return it;
    const c = { ...it };
    if (typeof c.key === 'string') c.key = c.key.replace(/Ctrl/g, MOD);
    if (Array.isArray(c.sub)) c.sub = _withMod(c.sub);
    return c;
  });
}

/** Index of the open title-bar menu, -1 when none. */
let _tbOpen = -1;

/**
 * Opens title-bar menu number index at x, y.
 * @param {number} index @param {number} x @param {number} y
 */
function _popup(index, x, y) {
  const menus = menuTemplate();
  const m = menus[index];
  if (!m || !Number.isInteger(index)) return;
  closeCtx();
  renderItems(ctxMenu, _withMod(m.items), 0);
  ctxMenu.classList.add('menubar-menu');
  ctxMenu.hidden = false;
  placeMenu(ctxMenu, x, y);
  if (ctxMenu.hidden) return;
  _tbOpen = index;
  document.querySelectorAll('#tb-menus button').forEach((b, i) => b.classList.toggle('open', i === index));
}

// Whatever hides the popup ends the title-bar menu's open state.
new MutationObserver(() => {
  if (!ctxMenu.hidden) return;
  _tbOpen = -1;
  ctxMenu.classList.remove('menubar-menu');
  document.querySelectorAll('#tb-menus button.open').forEach((b) => b.classList.remove('open'));
}).observe(ctxMenu, { attributes: true, attributeFilter: ['hidden'] });

const _KEY_BY_CODE = /** @type {Record<string, string>} */ ({
  Equal: '=', Minus: '-', Slash: '/', Comma: ',', BracketLeft: '[', BracketRight: ']', Backquote: '`', Tab: 'Tab', Period: '.',
});

/**
 * The combination of a key event, e.g. "Ctrl+Shift+S"; null for keys without one.
 * Letters come from the typed character when it is one ASCII letter (so Ctrl+Z is Ctrl+Z on any
 * layout), everything else from the physical key.
 * @param {KeyboardEvent} e
 * @returns {string | null}
 */
function combo(e) {
  let key = null;
  const code = e.code || '';
  if (typeof e.key === 'string' && /^[A-Za-z]$/.test(e.key)) key = e.key.toUpperCase();
  else if (/^Key[A-Z]$/.test(code)) key = code.slice(3);
  else if (/^Digit[0-9]$/.test(code)) key = code.slice(5);
  else if (/^F([1-9]|1[0-9]|2[0-4])$/.test(code)) key = code;
  else if (code in _KEY_BY_CODE) key = _KEY_BY_CODE[code];
  if (!key) return null;
  const mods = [];
  if (e.ctrlKey || e.metaKey) mods.push('Ctrl');
  if (e.altKey) mods.push('Alt');
  if (e.shiftKey) mods.push('Shift');
  return [...mods, key].join('+');
}

/**
 * Normal form of a template key text: modifiers in the order Ctrl, Alt, Shift, then the key.
 * @param {string} text
 */
function normalize(text) {
  const parts = String(text).split('+');
  let key = parts.pop() || '';
  if (key.length === 1) key = key.toUpperCase();
  const has = new Set(parts.map((p) => p.trim().toLowerCase()));
  const mods = [];
  if (has.has('ctrl')) mods.push('Ctrl');
  if (has.has('alt')) mods.push('Alt');
  if (has.has('shift')) mods.push('Shift');
  return [...mods, key].join('+');
}

/** @type {Map<string, any> | null} */
let _shortcuts = null;

function shortcutTable() {
  if (_shortcuts) return _shortcuts;
  const map = new Map();
  const walk = (/** @type {any[]} */ items) => {
    for (const it of items) {
      if (!it || typeof it !== 'object') continue;
      if (it.key && !it.native) map.set(normalize(it.key), it);
      if (Array.isArray(it.sub)) walk(it.sub);
    }
  };
  for (const m of menuTemplate()) walk(m.items);
  _shortcuts = map;
  return map;
}

const GLOBAL_KEYS = new Set(['Ctrl+S', 'Ctrl+N', 'Ctrl+O', 'Ctrl+P', 'Ctrl+W', 'Ctrl+,', 'Ctrl+Tab', 'Ctrl+Shift+P',
  'Ctrl+Shift+S', 'Ctrl+Shift+T', 'Ctrl+Shift+F', 'Ctrl+Shift+A', 'Ctrl+Shift+O', 'Ctrl+Shift+L', 'F8', 'F9', 'F11']);
const RELOAD_KEYS = new Set(['F5', 'Ctrl+R', 'Ctrl+Shift+R', 'Ctrl+Shift+F5']);

/** @param {EventTarget | null} t */
function inField(t) {
  if (!(t instanceof Element)) return false;
  const tag = t.tagName;
  if (tag === 'INPUT' || tag === 'SELECT') return true;
  return tag === 'TEXTAREA' && !t.classList.contains('vditor-sv');
}

/** Whether a key may act under the open masks: only saving, and only under plain dialogs. */
function _passesMasks(/** @type {string} */ c) {
  const kinds = maskKinds();
  const all = document.querySelectorAll('.modal-mask').length;
  if (!kinds.length && !all) return true;
  if (c !== 'Ctrl+S') return false;
  return all === kinds.length && kinds.every((k) => k === 'dialog');
}

/** @param {KeyboardEvent} e */
function _composing(e) {
  return e.isComposing || e.keyCode === 229;
}

/** First router: before every other handler. @param {KeyboardEvent} e */
function routeKeyFirst(e) {
  // Keys the page sends to the editor itself (the table menu's) are the editor's, not commands.
  if (!e.isTrusted || _composing(e)) return;
  const c = combo(e);
  if (!c) return;
  if (RELOAD_KEYS.has(c)) {
    e.preventDefault();
    return;
  }
  const item = shortcutTable().get(c);
  if (!item || item.edit) return;
  if (inField(e.target) && !GLOBAL_KEYS.has(c)) return;
  if (!_passesMasks(c)) return;
  e.preventDefault();
  e.stopPropagation();
  _run(item.run);
}

/** Second router: after the editor had its chance. @param {KeyboardEvent} e */
function routeKeyEditor(e) {
  if (!e.isTrusted || e.defaultPrevented || _composing(e) || inField(e.target)) return;
  const c = combo(e);
  if (!c) return;
  const item = shortcutTable().get(c);
  if (!item || !item.edit) return;
  const a = document.activeElement;
  if (!a || !a.closest('.vditor')) return;
  e.preventDefault();
  _run(item.run);
}

document.addEventListener('keydown', routeKeyFirst, true);
document.addEventListener('keydown', routeKeyEditor, false);

/** @param {string} op */
async function editOp(op) {
  if (op === 'cut' || op === 'copy' || op === 'delete') {
    document.execCommand(op);
    return;
  }
  if (op === 'selectAll') {
    const el = editorEl();
    if (el) el.focus();
    document.execCommand('selectAll');
    return;
  }
  if (op !== 'paste' && op !== 'pastePlain') return;
  let text = '';
  try { text = String((await window.api.clipboardText()) ?? ''); } catch {}
  if (!text) {
    const image = op === 'paste' ? await clipboardImageFile() : null;
    if (image) {
      const el = editorEl();
      if (el) el.focus();
      await insertImages([image]);
      return;
    }
    toast('剪贴板里没有文字（图片请直接按 Ctrl+V 粘贴）');
    return;
  }
  const el = editorEl();
  if (el) el.focus();
  if (op === 'pastePlain') {
    replaceSelection(text);
    _run(onInput);
    return;
  }
  const target = el || document.activeElement || document.body;
  const data = new DataTransfer();
  data.setData('text/plain', text);
  target.dispatchEvent(new ClipboardEvent('paste', { bubbles: true, cancelable: true, clipboardData: data }));
  setTimeout(() => _run(onInput), 50);
}

function showAbout() {
  const version = state.settings.version;
  const { el } = openModal({
    title: '关于 Mirelo',
    body: `<div class="about"><img class="about-logo" src="../build/icon.svg" alt="">`
      + `<h2>Mirelo ${esc(version)}</h2><p>专业的所见即所得 Markdown 编辑器。</p>`
      + `<p><a class="about-link" href="${esc(PRODUCT_SITE)}">${esc(PRODUCT_SITE.replace(/^https?:\/\//, ''))}</a></p></div>`,
  });
  const a = el.querySelector('.about-link');
  if (a) a.addEventListener('click', (e) => { e.preventDefault(); window.api.openExternal(PRODUCT_SITE).catch(() => {}); });
}

// Links of the page open in the browser; the page itself never navigates away (a followed link
// would replace the page and its unsaved text). A click another handler took is left to it.
document.addEventListener('click', (e) => {
  if (e.defaultPrevented) return;
  const a = e.target instanceof Element ? e.target.closest('a') : null;
  // SVG links may carry their address in the XLink namespace.
  const href = a && (a.getAttribute('href') ?? a.getAttributeNS('http://www.w3.org/1999/xlink', 'href'));
  if (!a || href == null) return;
  if (href.startsWith('#')) return;
  e.preventDefault();
  if (a.closest('.vditor')) return;
  const ext = webUrl(href);
  if (ext) window.api.openExternal(ext).catch(() => {});
});

// A drop the editor does not take is never the web view's to follow (it would load the dropped
// address in place of the page); files dropped from outside arrive through the layer's drop events.
document.addEventListener('dragover', (e) => {
  const t = e.target instanceof Element ? e.target : null;
  if (!t || !t.closest('.vditor')) e.preventDefault();
});
document.addEventListener('drop', (e) => {
  const t = e.target instanceof Element ? e.target : null;
  if (!t || !t.closest('.vditor')) e.preventDefault();
});

// Images of unsaved documents are referenced by file URLs, which the web view does not load:
// the displayed element is pointed at the same file through the asset protocol. The text keeps
// the file URL; the element remembers it for the image menu.
const _FILE_URL = /^file:\/\/(?:localhost)?\/?(.*)$/i;

/** @param {Element} img */
function _showFileImage(img) {
  const src = img.getAttribute('src') || '';
  const m = _FILE_URL.exec(src);
  if (!m) return;
  let path;
  try { path = decodeURIComponent(m[1]); } catch { return; }
  if (!/^[A-Za-z]:/.test(path)) path = '/' + path;
  img.setAttribute('data-file-src', src);
  img.setAttribute('src', window.api.assetFile(path));
}

new MutationObserver((records) => {
  for (const r of records) {
    if (r.type === 'attributes') {
      if (r.target instanceof Element && r.target.tagName === 'IMG') _showFileImage(r.target);
      continue;
    }
    for (const n of Array.from(r.addedNodes)) {
      if (!(n instanceof Element)) continue;
      if (n.tagName === 'IMG') _showFileImage(n);
      for (const img of Array.from(n.querySelectorAll('img'))) _showFileImage(img);
    }
  }
}).observe(document.documentElement, { subtree: true, childList: true, attributes: true, attributeFilter: ['src'] });

const _SVG = 'xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10" width="10" height="10" fill="none" stroke="currentColor" stroke-width="1"';
const _WIN_ICONS = {
  min: `<svg ${_SVG}><path d="M0 5.5h10"/></svg>`,
  max: `<svg class="ic-max" ${_SVG}><rect x=".5" y=".5" width="9" height="9"/></svg>`
    + `<svg class="ic-restore" ${_SVG}><rect x=".5" y="2.5" width="7" height="7"/><path d="M2.5 2.5V.5h7v7h-2"/></svg>`,
  close: `<svg ${_SVG}><path d="M.5.5l9 9M9.5.5l-9 9"/></svg>`,
};

/** Presses on these move the window; the icon and the menu buttons do not. @param {EventTarget | null} t */
function _isDragTarget(t) {
  if (!(t instanceof Element)) return false;
  return t.id === 'titlebar' || !!t.closest('#tb-title') || t.classList.contains('tb-right');
}

function setupChrome() {
  document.body.classList.add('shell');
  const right = document.querySelector('.tb-right');
  if (right) {
    const box = document.createElement('div');
    box.className = 'win-ctl';
    const mk = (/** @type {string} */ title, /** @type {string} */ svg, /** @type {() => any} */ act, cls = '') => {
      const b = document.createElement('button');
      b.type = 'button';
      b.title = title;
      if (cls) b.className = cls;
      b.innerHTML = svg;
      b.addEventListener('mousedown', (e) => e.preventDefault());
      b.addEventListener('click', () => _run(act));
      box.appendChild(b);
    };
    mk('最小化', _WIN_ICONS.min, () => window.api.window.minimize(), 'min');
    mk('最大化', _WIN_ICONS.max, () => window.api.window.toggleMaximize(), 'max');
    mk('关闭', _WIN_ICONS.close, () => window.api.emitLocal('request-close'), 'close');
    right.appendChild(box);
  }
  Promise.resolve().then(() => window.api.window.isMaximized()).then(
    (/** @type {any} */ m) => document.body.classList.toggle('maximized', !!m), () => {});

  // The move starts only once the pointer travelled 3 px, so a double click still reaches us.
  const bar = document.getElementById('titlebar');
  /** @type {{x: number, y: number} | null} */
  let press = null;
  if (bar) {
    bar.addEventListener('mousedown', (e) => {
      if (e.button !== 0 || !_isDragTarget(e.target)) return;
      e.preventDefault();
      press = e.detail >= 2 ? null : { x: e.screenX, y: e.screenY };
    });
    bar.addEventListener('dblclick', (e) => {
      if (e.button !== 0 || !_isDragTarget(e.target)) return;
      press = null;
      _run(() => window.api.window.toggleMaximize());
    });
  }
  window.addEventListener('mousemove', (e) => {
    if (!press) return;
    if (!(e.buttons & 1)) { press = null; return; }
    if (Math.abs(e.screenX - press.x) < 3 && Math.abs(e.screenY - press.y) < 3) return;
    press = null;
    _run(() => window.api.window.startDragging());
  });
  window.addEventListener('mouseup', () => { press = null; });

  // Resize edges of the frameless window.
  for (const edge of ['n', 's', 'e', 'w', 'ne', 'nw', 'se', 'sw']) {
    const d = document.createElement('div');
    d.className = 'rz rz-' + edge;
    d.addEventListener('mousedown', (e) => {
      if (e.button !== 0) return;
      e.preventDefault();
      _run(() => window.api.window.startResizeDragging(edge));
    });
    document.body.appendChild(d);
  }
}

// The file and folder menus of the sidebar, the trash with its question, and F2.

/** Where the last context-menu event happened; the file menus open there. */
const _ctxAt = { x: 0, y: 0 };
window.addEventListener('contextmenu', (e) => { _ctxAt.x = e.clientX; _ctxAt.y = e.clientY; }, true);
// A right click nobody answered shows no menu of the web view, except in text fields.
window.addEventListener('contextmenu', (e) => {
  if (e.defaultPrevented || inField(e.target)) return;
  e.preventDefault();
});

/** @param {string} path */
function _copyPath(path) {
  return navigator.clipboard.writeText(path).then(() => toast('已复制路径'), () => {});
}

/** @param {string} file @param {boolean} [isDir] */
function fileContext(file, isDir) {
  const items = isDir
    ? [
      { label: '在此新建文档', run: _c('new-file-in', file) },
      { label: '在此新建文件夹', run: _c('new-folder-in', file) },
      '-',
      { label: '重命名', key: 'F2', run: _c('rename-path', file) },
      { label: '在文件夹中显示', run: () => window.api.openFolderPath(file).catch(() => {}) },
      { label: '复制路径', run: () => _copyPath(file) },
      '-',
      { label: '移到回收站', run: () => trashWithConfirm(file) },
    ]
    : [
      { label: '打开', run: _c('open-path', file) },
      { label: '在新标签页中打开', run: _c('open-path', file, true) },
      '-',
      { label: '重命名', key: 'F2', run: _c('rename-path', file) },
      { label: '创建副本', run: _c('duplicate-path', file) },
      { label: '在同目录新建文档', run: _c('new-file-in', dirname(file)) },
      { label: '历史版本…', run: _c('history', file) },
      '-',
      { label: '在文件夹中显示', run: () => window.api.showInFolder(file) },
      { label: '复制文件路径', run: () => _copyPath(file) },
      '-',
      { label: '移到回收站', run: () => trashWithConfirm(file) },
    ];
  closeCtx();
  renderItems(ctxMenu, items, 0);
  ctxMenu.hidden = false;
  placeMenu(ctxMenu, _ctxAt.x + 2, _ctxAt.y + 2);
}

/** @param {string} file */
async function trashWithConfirm(file) {
  const i = await window.api.modal({
    title: `确定删除 “${basename(file)}” 吗？`, detail: '会被移到系统回收站，可以从回收站恢复。',
    buttons: ['移到回收站', '取消'], defaultId: 0, cancelId: 1, danger: 0,
  });
  if (i !== 0) return;
  const r = await window.api.fileOp('trash', file);
  if (!r || r.error) { toast('删除失败：' + ((r && r.error) || ''), 3000); return; }
  window.api.emitLocal('menu', 'file-removed', file);
}

document.addEventListener('keydown', (e) => {
  if (e.key !== 'F2' || e.ctrlKey || e.metaKey || e.altKey || inField(e.target)) return;
  if (document.querySelector('.modal-mask')) return;
  e.preventDefault();
  _run(_c('rename-path'));
});

/** The window-chrome operations the bridge reaches; later scripts add theirs. */
const ShellUI = {
  labels: () => menuTemplate().map((m) => m.label),
  popup: _popup,
  editOp,
  fileContext,
};
Object.defineProperty(window, 'ShellUI', { value: ShellUI, enumerable: true, configurable: true, writable: true });

setupChrome();
