// @ts-check
// The title-bar menus and the key routers, built from the page actions; the clipboard edit
// operations, the update check and the About box, which actions without a command run.

/** What the actions without a command run, by id. @type {Record<string, () => any>} */
const _OWN_RUNS = {
  cut: () => editOp('cut'),
  copy: () => editOp('copy'),
  paste: () => editOp('paste'),
  'paste-plain': () => editOp('pastePlain'),
  'select-all': () => editOp('selectAll'),
  quit: () => window.api.emitLocal('request-close'),
  'check-update': () => checkUpdate(),
  website: () => window.api.openExternal(PRODUCT_SITE).catch((e) => toast(String(e), 3000)),
  'user-dir': () => window.api.openUserDir(null).catch((e) => toast(String(e), 3000)),
  about: () => showAbout(),
};

/** What an action runs, with arguments other than its own when given. @param {PageAction} a @param {any[]} [args] */
function actionRun(a, args) {
  if (!a.command) return _OWN_RUNS[a.id] || (() => console.error('未知命令', a.id));
  return commandAction(a.command, ...(args || a.args || []));
}

function _clearRecent() {
  window.api.setSettings({ recent: [] }).then(() => {
    state.settings.recent = [];
  }, (e) => toast(String(e), 3000));
}

/**
 * A menu row of an action. @param {string} id
 * @param {{checked?: boolean, args?: any[]}} [more] its check mark; arguments of this moment
 */
function _menuRow(id, more = {}) {
  const a = action(id);
  /** @type {any} */
  const row = { label: a.menu, run: actionRun(a, more.args) };
  if (a.key) row.key = a.key;
  if (a.edit) row.edit = true;
  if (a.native) row.native = true;
  if ('checked' in more) row.checked = more.checked;
  return row;
}

/** @param {string[]} ids */
const _menuRows = (ids) => ids.map((id) => (id === '-' ? '-' : _menuRow(id)));

/**
 * The seven title-bar menus, built from the current settings.
 * @returns {{label: string, items: any[]}[]}
 */
function menuTemplate() {
  const s = state.settings;
  const recent = Array.isArray(s.recent) ? s.recent.slice(0, 15) : [];
  const recentItems = recent.length
    ? [...recent.map((/** @type {any} */ p) => ({ text: String(p), run: commandAction('open-path', p) })), '-',
      { label: '清除记录', run: _clearRecent }]
    : [{ label: '（无）', disabled: true }];
  const themeRow = (/** @type {{id: string}} */ { id }) => _menuRow('theme-' + id, { checked: s.theme === id });
  return [
    {
      label: '文件',
      items: [
        ..._menuRows(['new', 'open', 'open-folder', 'quick-open']),
        { label: '打开最近文件', sub: recentItems },
        '-',
        ..._menuRows(['save', 'save-as', 'save-all']),
        { label: '自动保存', checked: !!s.autoSave, run: commandAction('auto-save', !s.autoSave) },
        _menuRow('history'),
        { label: '同步', sub: _menuRows(['sync-now', 'sync-settings']) },
        '-',
        ..._menuRows(['close-tab', 'reopen-tab', '-']),
        { label: '导出', sub: _menuRows(['export-pdf', 'export-docx', 'export-html', 'export-png']) },
        {
          label: '发布',
          sub: _menuRows(['copy-wechat', 'copy-zhihu', 'copy-html-doc', '-', 'publish-web', 'published-pages', '-', 'upload-all-images']),
        },
        ..._menuRows(['-', 'reveal', 'preferences', '-', 'quit']),
      ],
    },
    {
      label: '编辑',
      items: _menuRows(['undo', 'redo', '-', 'cut', 'copy', 'paste', 'paste-plain', 'select-all', '-', 'copy-md', '-',
        'find', 'replace', 'global-search', '-', 'ai', 'command-palette', '-', 'pangu-doc', 'clean-images']),
    },
    {
      label: '段落',
      items: [
        ..._menuRows(['heading-1', 'heading-2', 'heading-3', 'heading-4', 'heading-5', 'heading-6', 'heading-0', '-',
          'table', 'code-block', 'math-block', 'quote']),
        { label: '提示块', sub: _menuRows(['callout-NOTE', 'callout-TIP', 'callout-IMPORTANT', 'callout-WARNING', 'callout-CAUTION']) },
        ..._menuRows(['-', 'ordered-list', 'list', 'check', '-', 'line', 'toc', 'front-matter']),
      ],
    },
    {
      label: '格式',
      items: _menuRows(['bold', 'italic', 'strike', 'inline-code', 'link', 'color-last', 'insert-image']),
    },
    {
      label: '视图',
      items: [
        ..._menuRows(['toggle-source', '-', 'toggle-sidebar', 'sidebar-outline', 'sidebar-files', 'sidebar-search', '-',
          'next-tab', 'previous-tab', '-']),
        _menuRow('focus-mode', { checked: !!s.focusMode }),
        _menuRow('typewriter', { checked: !!s.typewriterMode }),
        _menuRow('immersive'),
        '-',
        { label: '正文宽度', sub: EDITOR_WIDTHS.map(({ w }) => _menuRow('editor-width-' + w, { checked: s.editorWidth === w })) },
        ..._menuRows(['font-bigger', 'font-smaller', 'font-reset']),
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
        _menuRow('custom-css'),
      ],
    },
    {
      label: '帮助',
      items: _menuRows(['help', 'shortcuts', '-', 'check-update', 'website', 'user-dir', '-', 'about']),
    },
  ];
}

/** The labels of the title-bar menus, in their order. */
function menuLabels() {
  return menuTemplate().map((m) => m.label);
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

/**
 * Opens title-bar menu number index at x, y.
 * @param {number} index @param {number} x @param {number} y
 */
function popupMenu(index, x, y) {
  const menus = menuTemplate();
  const m = menus[index];
  if (!m || !Number.isInteger(index)) return;
  closeCtx();
  renderItems(ctxMenu, _withMod(m.items), 0);
  ctxMenu.classList.add('menubar-menu');
  ctxMenu.hidden = false;
  placeMenu(ctxMenu, x, y);
  if (ctxMenu.hidden) return;
  document.querySelectorAll('#tb-menus button').forEach((b, i) => b.classList.toggle('open', i === index));
}

// Whatever hides the popup ends the title-bar menu's open state.
new MutationObserver(() => {
  if (!ctxMenu.hidden) return;
  ctxMenu.classList.remove('menubar-menu');
  document.querySelectorAll('#tb-menus button.open').forEach((b) => b.classList.remove('open'));
}).observe(ctxMenu, { attributes: true, attributeFilter: ['hidden'] });

/** Fills the menu row with one button per title-bar menu. */
async function buildTitlebarMenus() {
  const labels = menuLabels();
  const nav = document.getElementById('tb-menus');
  if (!nav) return;
  nav.textContent = '';
  labels.forEach((label, i) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'tb-menu';
    b.textContent = label;
    const at = () => {
      const r = b.getBoundingClientRect();
      return [r.left, r.bottom + 2];
    };
    b.addEventListener('mousedown', (e) => {
      e.preventDefault();
      if (e.button !== 0) return;
      if (b.classList.contains('open') && !ctxMenu.hidden) {
        closeCtx();
        return;
      }
      const [x, y] = at();
      popupMenu(i, x, y);
      // Draw from the held list now; redraw only if this menu is still open and the list changed.
      const before = JSON.stringify(state.settings.recent || []);
      window.api.getSettings().then((s) => {
        if (!s) return;
        state.settings.recent = Array.isArray(s.recent) ? s.recent : [];
        if (JSON.stringify(state.settings.recent) === before) return;
        if (b.classList.contains('open') && !ctxMenu.hidden) popupMenu(i, x, y);
      }, () => {});
    });
    b.addEventListener('mouseenter', () => {
      if (ctxMenu.hidden || !ctxMenu.classList.contains('menubar-menu') || b.classList.contains('open')) return;
      const [x, y] = at();
      popupMenu(i, x, y);
    });
    nav.appendChild(b);
  });
}

// ---- keys ----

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
 * Normal form of a key text: modifiers in the order Ctrl, Alt, Shift, then the key.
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

/** The bound keys: normal form to a row of the action's key, flag and run. */
function shortcutTable() {
  if (_shortcuts) return _shortcuts;
  const map = new Map();
  for (const a of ACTIONS) {
    if (!a.key || a.native || a.late) continue;
    map.set(normalize(a.key), { label: a.menu || a.palette, key: a.key, edit: !!a.edit, inFields: !!a.inFields, run: actionRun(a) });
  }
  _shortcuts = map;
  return map;
}

const RELOAD_KEYS = new Set(['F5', 'Ctrl+R', 'Ctrl+Shift+R', 'Ctrl+Shift+F5']);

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
  if (inField(e.target) && !item.inFields) return;
  if (!_passesMasks(c)) return;
  e.preventDefault();
  e.stopPropagation();
  runSafely(item.run);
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
  runSafely(item.run);
}

/** The late keys, after the page's bubbling handlers: outside fields and dialogs, without modifiers. @param {KeyboardEvent} e */
function routeKeyLate(e) {
  if (e.ctrlKey || e.metaKey || e.altKey || inField(e.target)) return;
  const a = ACTIONS.find((x) => x.late && x.key === e.key);
  if (!a || document.querySelector('.modal-mask')) return;
  e.preventDefault();
  runSafely(actionRun(a));
}

document.addEventListener('keydown', routeKeyFirst, true);
document.addEventListener('keydown', routeKeyEditor, false);
document.addEventListener('keydown', routeKeyLate, false);

// ---- what the actions run beyond the commands ----

/** @param {string} op */
async function editOp(op) {
  if (op === 'cut' || op === 'copy' || op === 'delete') {
    document.execCommand(op);
    return;
  }
  if (op === 'selectAll') {
    focusEditor();
    document.execCommand('selectAll');
    return;
  }
  if (op !== 'paste' && op !== 'pastePlain') return;
  let text = '';
  try { text = String((await window.api.clipboardText()) ?? ''); } catch {}
  if (!text) {
    const image = op === 'paste' ? await clipboardImageFile() : null;
    if (image) {
      // Where the caret was, not at the start: a menu of the title bar took the focus.
      focusEditor();
      await insertImages([image]);
      return;
    }
    toast('剪贴板里没有文字（图片请直接按 Ctrl+V 粘贴）');
    return;
  }
  if (pasteRefused(text)) return;
  const el = editorEl();
  focusEditor();
  if (op === 'pastePlain') {
    replaceSelection(text);
    runSafely(onInput);
    return;
  }
  const target = el || document.activeElement || document.body;
  const data = new DataTransfer();
  data.setData('text/plain', text);
  target.dispatchEvent(new ClipboardEvent('paste', { bubbles: true, cancelable: true, clipboardData: data }));
  setTimeout(() => runSafely(onInput), 50);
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

function showAbout() {
  const version = state.settings.version;
  const { el } = openModal({
    title: '关于 Mirelo',
    body: `<div class="about"><img class="about-logo" src="../build/icon.svg" alt="">`
      + `<h2>Mirelo ${esc(version)}</h2><p>专业的所见即所得 Markdown 编辑器。</p>`
      + `<p><a class="about-link" href="${esc(PRODUCT_SITE)}">${esc(PRODUCT_SITE.replace(/^https?:\/\//, ''))}</a></p>`
      + `<p><button type="button" class="text-btn about-licenses">开源许可</button></p></div>`,
  });
  const a = el.querySelector('.about-link');
  if (a) a.addEventListener('click', (e) => { e.preventDefault(); window.api.openExternal(PRODUCT_SITE).catch(() => {}); });
  const lic = el.querySelector('.about-licenses');
  if (lic) lic.addEventListener('click', () => { showLicenses().catch((e) => toast(String(e), 3000)); });
}

/** The program's licence and those of the libraries it carries, as the build packed them. */
async function showLicenses() {
  const [own, others] = await Promise.all([window.api.readAsset('licenses/LICENSE.txt'),
    window.api.readAsset('licenses/third-party.txt')]);
  openModal({
    title: '开源许可', wide: true,
    body: `<pre class="about-licenses-text">${esc(own.trim())}\n\n${esc(others.trim())}</pre>`,
  });
}
