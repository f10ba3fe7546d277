// @ts-check
// The main page script: shared state and helpers, the command registry, the popup framework and
// dialogs, the title-bar menu row, and the editor. Later scripts use these names at load time.

/* global Vditor */

const VDITOR_CDN = '../vendor/vditor';
const VDITOR_ABS = new URL(VDITOR_CDN, location.href).href + '/';

/**
 * The first element matching a selector.
 * @param {string} sel
 * @returns {any}
 */
const $ = (sel) => document.querySelector(sel);

/** @returns {any} the active tab of the tab model, when there is one */
function _activeTabOrNull() {
  // @ts-ignore `activeTab` belongs to the tab model
  return typeof activeTab !== 'undefined' && activeTab ? activeTab : null;
}

/** @param {string} name */
function _tabAccessor(name, /** @type {any} */ none) {
  return {
    get() { const t = _activeTabOrNull(); return t ? t[name] : none; },
    set(/** @type {any} */ v) { const t = _activeTabOrNull(); if (t) t[name] = v; },
    enumerable: true,
  };
}

/** Shared page state. */
const state = /** @type {{folder: string | null, settings: any, words?: number,
  filePath: string | null, baseUrl: string | null, saved: string, dirty: boolean}} */ (
  Object.defineProperties({ folder: null, settings: null }, {
    filePath: _tabAccessor('filePath', null),
    baseUrl: _tabAccessor('baseUrl', null),
    saved: _tabAccessor('saved', ''),
    dirty: _tabAccessor('dirty', false),
  }));

// ---- helpers ----------------------------------------------------------------------------------

/**
 * @template {(...a: any[]) => any} F
 * @param {F} fn @param {number} ms
 * @returns {(...a: Parameters<F>) => void}
 */
function debounce(fn, ms) {
  /** @type {any} */
  let t = null;
  return (...args) => {
    clearTimeout(t);
    t = setTimeout(() => fn(...args), ms);
  };
}

/** @param {string | null | undefined} p */
function basename(p) {
  if (p == null) return '';
  const s = String(p);
  return s.slice(Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\')) + 1);
}

/** @param {string | null | undefined} p */
function dirname(p) {
  return dirOf(p);
}

/** @param {string | null | undefined} p */
function fileBaseUrl(p) {
  return window.api.fileBase(p);
}

/**
 * One short message at a time; with an action it stays at least 6 s.
 * @param {any} message @param {number} [ms] @param {{label: string, run: () => any}} [action]
 */
function toast(message, ms = 1800, action) {
  for (const t of Array.from(document.querySelectorAll('.toast'))) t.remove();
  const box = document.createElement('div');
  box.className = action ? 'toast has-action' : 'toast';
  const text = document.createElement('span');
  text.textContent = String(message ?? '');
  box.appendChild(text);
  let life = ms;
  if (action) {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = String(action.label);
    b.addEventListener('click', () => {
      box.remove();
      _run(action.run);
    });
    box.appendChild(b);
    life = Math.max(ms, 6000);
  }
  document.body.appendChild(box);
  setTimeout(() => box.remove(), life);
}

/**
 * Text made safe for markup: & < > and the double quote become character references.
 * @param {any} v
 */
function esc(v) {
  return String(v ?? '').replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

/** @param {any} tab */
function tabName(tab) {
  if (tab && tab.filePath) return basename(tab.filePath);
  const n = tab && tab.untitled;
  return n >= 2 ? '未命名-' + n : '未命名';
}

function docName() {
  const t = _activeTabOrNull();
  return t ? tabName(t) : '未命名';
}

/** @returns {any} the editing element of the current mode */
function editorEl() {
  if (!vditor) return undefined;
  const root = document.getElementById('vditor');
  if (!root) return undefined;
  return isSV() ? root.querySelector('.vditor-sv') : root.querySelector('.vditor-ir .vditor-reset');
}

function isDark() {
  return document.body.classList.contains('dark');
}

/** Runs a page callback so that a failure only reaches the console. */
function _run(/** @type {any} */ fn, /** @type {any[]} */ ...args) {
  if (typeof fn !== 'function') return;
  try {
    const r = fn(...args);
    if (r && typeof r.then === 'function') r.then(undefined, (/** @type {any} */ e) => console.error(e));
  } catch (e) {
    console.error(e);
  }
}

/**
 * The one-line input dialog; resolves with the text (untrimmed) or null.
 * @param {{title: string, placeholder?: string, value?: string, ok?: string, selectStem?: boolean}} o
 * @returns {Promise<string | null>}
 */
function promptInput({ title, placeholder = '', value = '', ok = '确定', selectStem = false }) {
  return new Promise((resolve) => {
    const mask = document.createElement('div');
    mask.className = 'modal-mask';
    const dlg = document.createElement('div');
    dlg.className = 'modal small';
    const t = document.createElement('div');
    t.className = 'modal-title';
    t.textContent = String(title ?? '');
    const input = document.createElement('input');
    input.className = 'modal-input';
    input.spellcheck = false;
    input.placeholder = String(placeholder ?? '');
    const row = document.createElement('div');
    row.className = 'modal-actions';
    const cancel = document.createElement('button');
    cancel.type = 'button';
    cancel.className = 'text-btn';
    cancel.textContent = '取消';
    const okBtn = document.createElement('button');
    okBtn.type = 'button';
    okBtn.className = 'primary-btn';
    okBtn.textContent = String(ok);
    row.append(cancel, okBtn);
    dlg.append(t, input, row);
    mask.appendChild(dlg);
    let done = false;
    /** @param {string | null} v */
    const finish = (v) => {
      if (done) return;
      done = true;
      handle.close();
      resolve(v);
    };
    const handle = _openMask('prompt', mask, (e) => {
      if (e.key === 'Escape') { finish(null); return true; }
      if (e.key === 'Enter') { finish(document.activeElement === cancel ? null : input.value); return true; }
      return false;
    }, input);
    // Keys typed here are the dialog's; they never reach the page's other handlers.
    input.addEventListener('keydown', (e) => e.stopPropagation());
    cancel.addEventListener('click', () => finish(null));
    okBtn.addEventListener('click', () => finish(input.value));
    mask.addEventListener('mousedown', (e) => { if (e.target === mask) finish(null); });
    input.value = String(value ?? '');
    input.focus();
    const dot = input.value.lastIndexOf('.');
    if (selectStem && dot >= 0) input.setSelectionRange(0, dot);
    else input.select();
  });
}

/** Shows one sidebar pane. @param {string} pane */
function switchTab(pane) {
  for (const b of Array.from(document.querySelectorAll('.side-tabs [data-tab]'))) {
    b.classList.toggle('active', /** @type {HTMLElement} */ (b).dataset.tab === pane);
  }
  for (const p of Array.from(document.querySelectorAll('#sidebar .side-pane'))) {
    p.classList.toggle('active', p.id === 'pane-' + pane);
  }
  // @ts-ignore the outline belongs to the editor's script part
  if (pane === 'outline' && typeof refreshOutline === 'function') _run(refreshOutline);
  if (state.settings) state.settings.sidebarTab = pane;
  window.api.setSettings({ sidebarTab: pane }).catch(() => {});
}

/** Shows or hides the sidebar. @param {boolean} [force] */
function toggleSidebar(force) {
  const s = state.settings || (state.settings = {});
  const show = typeof force === 'boolean' ? force : !s.sidebar;
  s.sidebar = show;
  const side = document.getElementById('sidebar');
  if (side) document.documentElement.style.setProperty('--sidebar-w', side.offsetWidth + 'px');
  document.body.classList.toggle('no-sidebar', !show);
  // The editor centres its column on resize; let it see the slid sidebar.
  setTimeout(() => window.dispatchEvent(new Event('resize')), 60);
  setTimeout(() => window.dispatchEvent(new Event('resize')), 260);
  const b = document.getElementById('sb-sidebar');
  if (b) b.classList.toggle('on', show);
  window.api.setSettings({ sidebar: show }).catch(() => {});
}

// ---- command registry -------------------------------------------------------------------------

/** Calls a page function of another part when it exists. */
function _hook(/** @type {string} */ name, /** @type {any[]} */ ...args) {
  const fn = /** @type {any} */ (window)[name];
  if (typeof fn === 'function') return fn(...args);
  console.warn('尚未提供', name);
  return undefined;
}

/** @param {number} size */
function _setFont(size) {
  const s = state.settings || (state.settings = {});
  s.fontSize = size;
  // @ts-ignore applyFont belongs to the theme part
  if (typeof applyFont === 'function') applyFont(size);
  else document.documentElement.style.setProperty('--font-size', size + 'px');
  window.api.setSettings({ fontSize: size }).catch(() => {});
}

/** Named user actions; later scripts add their own entries. @type {Record<string, (...a: any[]) => any>} */
const commands = {
  new: () => _hook('cmdNew'),
  open: () => _hook('cmdOpen'),
  'open-folder': () => _hook('openFolder'),
  'open-path': (p) => _hook('cmdOpenPath', p),
  save: () => _hook('saveDoc'),
  'save-as': () => _hook('saveDoc', true),
  'save-all': () => _hook('saveAll'),
  'close-tab': () => _hook('closeTab'),
  'reopen-tab': () => _hook('reopenClosedTab'),
  'next-tab': (step) => _hook('cycleTab', step),
  'auto-save': (on) => {
    const s = state.settings || (state.settings = {});
    s.autoSave = !!on;
    window.api.setSettings({ autoSave: !!on }).catch(() => {});
  },
  reveal: () => {
    if (!state.filePath) { toast('文档尚未保存'); return; }
    window.api.showInFolder(state.filePath);
  },
  fmt: (name) => toolbarClick(name),
  heading: (level) => _hook('setHeading', level),
  insert: (text) => { if (vditor) vditor.insertValue(text); },
  'insert-image': () => _hook('pickImage'),
  callout: (type) => _hook('insertCallout', type),
  'front-matter': () => _hook('insertFrontMatter'),
  'copy-md': () => _hook('copyMarkdown'),
  find: () => _hook('openFind', false),
  replace: () => _hook('openFind', true),
  'toggle-source': () => _hook('toggleSource'),
  'toggle-sidebar': () => toggleSidebar(),
  'sidebar-tab': (pane) => { toggleSidebar(true); switchTab(pane); },
  'focus-mode': () => _hook('setFocusMode', !(state.settings && state.settings.focusMode)),
  typewriter: () => _hook('setTypewriter', !(state.settings && state.settings.typewriterMode)),
  immersive: () => _hook('toggleImmersive'),
  'editor-width': (w) => _hook('setEditorWidth', w),
  font: (step) => {
    const cur = Number(state.settings && state.settings.fontSize) || 16;
    _setFont(step === 0 ? 16 : Math.min(28, Math.max(12, cur + step)));
  },
  theme: (id) => {
    const s = state.settings || (state.settings = {});
    s.theme = id;
    // @ts-ignore
    if (typeof applyTheme === 'function') applyTheme(id);
    window.api.setSettings({ theme: id }).catch(() => {});
    // @ts-ignore
    if (typeof paintTextColorsSoon === 'function') paintTextColorsSoon();
  },
  'color-last': () => _hook('applyLastColor'),
  'pangu-doc': () => _hook('panguDocument'),
  help: () => _hook('showHelp'),
  'new-file-in': (dir) => _hook('newFileInFolder', dir),
  'new-folder-in': (dir) => _hook('newFolderIn', dir),
  'rename-path': (p) => _hook('renamePath', p),
  'duplicate-path': (p) => _hook('duplicatePath', p),
  'file-removed': (p) => fileRemoved(p),
  'refresh-folder': () => _hook('reloadFolder'),
};

/**
 * Settles the tabs of a path that went to the trash (it may be a folder).
 * @param {string} path
 */
function fileRemoved(path) {
  const g = /** @type {any} */ (window);
  // @ts-ignore the tab model's list
  const list = typeof tabs !== 'undefined' && Array.isArray(tabs) ? tabs : [];
  const key = String(path || '').toLowerCase();
  if (!key) return;
  for (const tab of list.slice()) {
    const p = String(tab.filePath || '').toLowerCase();
    if (!p || !(p === key || p.startsWith(key + '/') || p.startsWith(key + '\\'))) continue;
    if (tab === _activeTabOrNull() && typeof g.stashActive === 'function') g.stashActive();
    const clean = tab.content === tab.saved && !tab.forceDirty;
    if (clean && typeof g.closeTab === 'function') {
      g.closeTab(tab, { skipConfirm: true });
    } else {
      tab.deleted = true;
      tab.forceDirty = true;
      tab.dirty = true;
    }
  }
  if (typeof g.renderTabs === 'function') g.renderTabs();
  if (typeof g.reloadFolder === 'function') _run(g.reloadFolder);
}

// ---- popups -----------------------------------------------------------------------------------

/** The shared popup element. */
const ctxMenu = /** @type {HTMLElement} */ (document.getElementById('ctx-menu'));
/** Open submenu panels. @type {HTMLElement[]} */
const ctxSubs = [];
/** @type {any} */
let hoverTimer = null;

const MOD = /Mac/.test(navigator.platform) ? '⌘' : 'Ctrl';

/**
 * @typedef {{label?: string, text?: string, key?: string, run?: () => any, sub?: any[],
 *   checked?: boolean, disabled?: boolean, icon?: string, swatch?: any, edit?: boolean, native?: boolean}} MenuItem
 */

/** @param {string} id */
function icon(id) {
  return `<svg class="ic"><use href="#${esc(id)}"/></svg>`;
}

function selText() {
  const ta = isSV() ? editorEl() : null;
  if (ta && typeof ta.selectionStart === 'number') return ta.value.slice(ta.selectionStart, ta.selectionEnd);
  const s = window.getSelection();
  return s ? s.toString() : '';
}

function _stickyOpen() {
  return ctxSubs.some((p) => p.classList.contains('ctx-color-panel'));
}

function _hideSelBar() {
  const g = /** @type {any} */ (window);
  if (typeof g.hideSelBar === 'function') _run(g.hideSelBar);
}

function closeSubs() {
  clearTimeout(hoverTimer);
  hoverTimer = null;
  for (const p of ctxSubs) p.remove();
  ctxSubs.length = 0;
  for (const r of Array.from(document.querySelectorAll('#ctx-menu .open, #sel-bar .open'))) r.classList.remove('open');
}

function closeCtx() {
  clearTimeout(hoverTimer);
  hoverTimer = null;
  ctxMenu.hidden = true;
  ctxMenu.textContent = '';
  closeSubs();
  _hideSelBar();
}

/** A row's label: plain text when given as `text`, else the caller's markup. @param {MenuItem} it */
function _labelEl(it) {
  const l = document.createElement('span');
  l.className = 'ctx-label';
  if (it.text != null) l.textContent = String(it.text);
  else l.innerHTML = it.label == null ? '' : String(it.label);
  return l;
}

/** @param {HTMLElement} el @param {any} b @param {number} level */
function _barButton(el, b, level) {
  if (b === '|') {
    const s = document.createElement('span');
    s.className = 'ctx-vsep';
    return s;
  }
  const btn = document.createElement('button');
  btn.type = 'button';
  btn.className = 'ctx-btn';
  if (b.html != null) btn.innerHTML = String(b.html);
  else if (b.text != null) { btn.textContent = String(b.text); btn.classList.add('text'); }
  else if (b.icon) btn.innerHTML = icon(b.icon);
  if (b.title) btn.title = String(b.title);
  if (b.active) btn.classList.add('active');
  if (b.disabled) btn.disabled = true;
  btn.addEventListener('click', (e) => {
    e.stopPropagation();
    if (b.disabled) return;
    if (b.sub) {
      openSub(btn, typeof b.sub === 'function' ? b.sub() : b.sub, 'below');
      return;
    }
    closeCtx();
    _run(b.run);
  });
  return btn;
}

/**
 * Draws a list of menu items into the popup (level 0) or a submenu panel (level 1).
 * @param {HTMLElement} el @param {any[]} items @param {number} level
 */
function renderItems(el, items, level) {
  for (const it of items || []) {
    if (it == null || it === false) continue;
    const last = el.lastElementChild;
    if (it === '-') {
      if (last && !last.classList.contains('ctx-sep')) {
        const s = document.createElement('div');
        s.className = 'ctx-sep';
        el.appendChild(s);
      }
      continue;
    }
    if (typeof it !== 'object') continue;
    if ('info' in it) {
      const d = document.createElement('div');
      d.className = 'ctx-info';
      d.innerHTML = String(it.info ?? '');
      el.appendChild(d);
      continue;
    }
    if ('caption' in it) {
      const d = document.createElement('div');
      d.className = 'ctx-caption';
      d.textContent = String(it.caption ?? '');
      el.appendChild(d);
      continue;
    }
    if ('swatchRow' in it) {
      const row = document.createElement('div');
      row.className = it.grid ? 'ctx-swatches grid' : 'ctx-swatches';
      for (const sw of it.swatchRow || []) {
        const s = document.createElement('button');
        s.type = 'button';
        s.className = sw.none ? 'ctx-swatch none' : 'ctx-swatch';
        if (sw.label) s.title = String(sw.label);
        if (sw.color) s.style.background = String(sw.color);
        s.addEventListener('click', (e) => { e.stopPropagation(); closeCtx(); _run(sw.run); });
        row.appendChild(s);
      }
      el.appendChild(row);
      continue;
    }
    if ('bar' in it || 'chips' in it) {
      const row = document.createElement('div');
      row.className = 'bar' in it ? 'ctx-bar' : 'ctx-chips';
      for (const b of ('bar' in it ? it.bar : it.chips) || []) if (b) row.appendChild(_barButton(el, b, level));
      if (level === 0) {
        row.addEventListener('mouseenter', () => {
          if (!ctxSubs.length || _stickyOpen()) return;
          clearTimeout(hoverTimer);
          hoverTimer = setTimeout(closeSubs, 300);
        });
      }
      el.appendChild(row);
      continue;
    }
    el.appendChild(_row(it, level));
  }
  while (el.lastElementChild && el.lastElementChild.classList.contains('ctx-sep')) el.lastElementChild.remove();
}

/** @param {MenuItem} it @param {number} level */
function _row(it, level) {
  const row = document.createElement('div');
  row.className = 'ctx-item';
  if (it.disabled) row.classList.add('disabled');
  if (it.checked) row.classList.add('checked');
  const slot = document.createElement('span');
  slot.className = 'ctx-ic';
  if (it.swatch) {
    const s = document.createElement('span');
    s.className = 'ctx-swatch-ic';
    if (it.swatch.color) s.style.background = String(it.swatch.color);
    slot.appendChild(s);
  } else if (it.icon) {
    slot.innerHTML = icon(it.icon);
  } else {
    slot.classList.add('empty');
  }
  row.appendChild(slot);
  row.appendChild(_labelEl(it));
  if (it.key) {
    const k = document.createElement('span');
    k.className = 'ctx-key';
    k.textContent = String(it.key);
    row.appendChild(k);
  }
  if (it.sub) {
    const a = document.createElement('span');
    a.className = 'ctx-arrow';
    a.innerHTML = icon('c-tri');
    row.appendChild(a);
    const sub = it.sub;
    row.addEventListener('mouseenter', () => {
      clearTimeout(hoverTimer);
      hoverTimer = setTimeout(() => openSub(row, sub), _stickyOpen() ? 320 : 170);
    });
    row.addEventListener('mouseleave', () => {
      if (!row.classList.contains('open')) { clearTimeout(hoverTimer); hoverTimer = null; }
    });
    row.addEventListener('click', (e) => {
      e.stopPropagation();
      if (it.disabled) return;
      openSub(row, sub);
    });
  } else {
    row.addEventListener('mouseenter', () => {
      if (level !== 0 || _stickyOpen() || !ctxSubs.length) return;
      clearTimeout(hoverTimer);
      hoverTimer = setTimeout(closeSubs, 300);
    });
    row.addEventListener('click', (e) => {
      e.stopPropagation();
      if (it.disabled) return;
      closeCtx();
      _run(it.run);
    });
  }
  return row;
}

/**
 * Positions a drawn popup or panel inside the window; an empty one stays hidden.
 * @param {HTMLElement} el @param {number} x @param {number} y @param {number} [alt] where it ends when it overflows on the right
 */
function placeMenu(el, x, y, alt) {
  if (!el.firstElementChild) {
    el.hidden = true;
    return;
  }
  const w = el.offsetWidth;
  const h = el.offsetHeight;
  const W = window.innerWidth;
  const H = window.innerHeight;
  if (x + w > W - 8) x = alt != null ? alt - w : W - w - 8;
  if (y + h > H - 8) y = Math.max(8, H - h - 8);
  el.style.left = Math.max(8, x) + 'px';
  el.style.top = Math.max(8, y) + 'px';
}

/**
 * Opens the submenu of a row; "below" opens a sticky panel under a bar or chip button.
 * @param {HTMLElement} row @param {any[]} items @param {'below'} [where]
 */
function openSub(row, items, where) {
  if (row.classList.contains('open') && ctxSubs.length) return;
  closeSubs();
  const p = document.createElement('div');
  p.className = 'ctx-panel ctx-sub';
  const sticky = where === 'below';
  if (sticky) p.classList.add('ctx-color-panel');
  p.addEventListener('mousedown', (e) => e.preventDefault());
  p.addEventListener('mouseenter', () => { clearTimeout(hoverTimer); hoverTimer = null; });
  renderItems(p, items, 1);
  if (!p.firstElementChild) return;
  row.classList.add('open');
  document.body.appendChild(p);
  ctxSubs.push(p);
  const r = row.getBoundingClientRect();
  if (sticky) {
    const bar = row.closest('#sel-bar');
    if (bar) {
      placeMenu(p, r.left - 8, bar.getBoundingClientRect().bottom + 6);
    } else {
      const pr = ctxMenu.getBoundingClientRect();
      placeMenu(p, pr.right + 6, r.top - 10, pr.left - 6);
    }
  } else {
    placeMenu(p, r.right + 4, r.top - 6, r.left - 4);
  }
}

/**
 * A dialog with a head, a body and optional actions (all markup; callers escape user text).
 * @param {{title: string, body: string, wide?: boolean, onClose?: () => any, actions?: string}} o
 * @returns {{el: HTMLElement, close: () => void}}
 */
function openModal({ title, body, wide = false, onClose, actions = '' }) {
  const mask = document.createElement('div');
  mask.className = 'modal-mask';
  const dlg = document.createElement('div');
  dlg.className = wide ? 'modal wide' : 'modal';
  dlg.innerHTML = `<div class="modal-head"><div class="modal-title">${title ?? ''}</div>`
    + `<button type="button" class="icon-btn modal-x" title="关闭 (Esc)">${icon('i-close')}</button></div>`
    + `<div class="modal-body">${body ?? ''}</div>`
    + (actions ? `<div class="modal-actions">${actions}</div>` : '');
  mask.appendChild(dlg);
  let closed = false;
  const close = () => {
    if (closed) return;
    closed = true;
    handle.close();
    _run(onClose);
  };
  const handle = _openMask('dialog', mask, (e) => {
    if (e.key !== 'Escape') return false;
    close();
    return true;
  });
  /** @type {HTMLElement} */ (dlg.querySelector('.modal-x')).addEventListener('click', close);
  mask.addEventListener('mousedown', (e) => { if (e.target === mask) close(); });
  return { el: dlg, close };
}

// Closing every popup: a press outside, Escape, leaving the window, a real resize, the wheel.
document.addEventListener('mousedown', (e) => {
  if (ctxMenu.hidden && !ctxSubs.length) return;
  const t = /** @type {Element} */ (e.target);
  if (!(t instanceof Element)) { closeCtx(); return; }
  if (t.closest('#ctx-menu, .ctx-panel, #sel-bar')) return;
  // A title-bar button decides itself: it switches menus, or closes its own.
  if (ctxMenu.classList.contains('menubar-menu') && t.closest('#tb-menus button')) return;
  closeCtx();
}, true);

window.addEventListener('keydown', (e) => {
  if (e.key !== 'Escape' || e.isComposing) return;
  if (!_popupShown()) return;
  e.preventDefault();
  e.stopPropagation();
  closeCtx();
}, true);

window.addEventListener('blur', () => closeCtx());

let _lastSize = window.innerWidth + 'x' + window.innerHeight;
window.addEventListener('resize', () => {
  // The page fires resize events of its own (the sidebar slide); only a new size closes popups.
  const size = window.innerWidth + 'x' + window.innerHeight;
  if (size === _lastSize) return;
  _lastSize = size;
  if (_popupShown()) closeCtx();
});

document.addEventListener('wheel', (e) => {
  if (!_popupShown()) return;
  const t = e.target;
  if (t instanceof Element && t.closest('#ctx-menu, .ctx-panel')) return;
  closeCtx();
}, { capture: true, passive: true });

ctxMenu.addEventListener('mousedown', (e) => e.preventDefault());
// A scrolled popup would leave its submenu beside the wrong row.
ctxMenu.addEventListener('scroll', () => { if (ctxSubs.length) closeSubs(); });

// ---- title-bar menu row -----------------------------------------------------------------------

/** Fills the menu row with one button per title-bar menu. */
async function buildTitlebarMenus() {
  const labels = await window.api.menuLabels();
  const nav = document.getElementById('tb-menus');
  if (!nav) return;
  nav.textContent = '';
  labels.forEach((/** @type {string} */ label, /** @type {number} */ i) => {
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
      window.api.popupMenu(i, x, y);
      // Draw from the held list now; redraw only if this menu is still open and the list changed.
      const before = JSON.stringify((state.settings && state.settings.recent) || []);
      window.api.getSettings().then((s) => {
        if (!s || !state.settings) return;
        state.settings.recent = Array.isArray(s.recent) ? s.recent : [];
        if (JSON.stringify(state.settings.recent) === before) return;
        if (b.classList.contains('open') && !ctxMenu.hidden) window.api.popupMenu(i, x, y);
      }, () => {});
    });
    b.addEventListener('mouseenter', () => {
      if (ctxMenu.hidden || !ctxMenu.classList.contains('menubar-menu') || b.classList.contains('open')) return;
      const [x, y] = at();
      window.api.popupMenu(i, x, y);
    });
    nav.appendChild(b);
  });
}

// ---- editor -----------------------------------------------------------------------------------

/** The one editor instance. @type {any} */
let vditor = null;

function isSV() {
  return !!vditor && vditor.getCurrentMode() === 'sv';
}

function editorMaxWidth() {
  const w = state.settings && state.settings.editorWidth;
  if (w === 0) return 100000;
  return w || 860;
}

/** Presses one of the editor's hidden toolbar buttons. @param {string} name */
function toolbarClick(name) {
  if (!vditor) return;
  const el = vditor.vditor && vditor.vditor.toolbar && vditor.vditor.toolbar.elements
    ? vditor.vditor.toolbar.elements[name] : null;
  const btn = el && el.querySelector('button');
  if (btn) btn.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
}

/**
 * Creates the editor on #vditor; resolves once it is ready.
 * @param {boolean} dark
 * @returns {Promise<void>}
 */
async function initEditor(dark) {
  // The editor would inline its icon script; load it as a file so no inline script is needed.
  await _loadScript(VDITOR_CDN + '/dist/js/icons/ant.js').then(() => {
    const s = document.querySelector(`script[src$="/dist/js/icons/ant.js"]`);
    if (s) s.id = 'vditorIconScript';
  }, (e) => console.error(e));
  const s = state.settings || {};
  await new Promise((resolve) => {
    // @ts-ignore the editor library's global
    vditor = new Vditor('vditor', {
      mode: 'ir',
      lang: 'zh_CN',
      cdn: VDITOR_CDN,
      height: '100%',
      cache: { enable: false },
      theme: dark ? 'dark' : 'classic',
      placeholder: '开始写作…',
      undoDelay: 400,
      tab: '    ',
      toolbar: ['headings', 'bold', 'italic', 'strike', 'link', 'list', 'ordered-list', 'check', 'quote', 'line',
        'code', 'inline-code', 'table', 'undo', 'redo', 'edit-mode'],
      toolbarConfig: { pin: false },
      counter: { enable: false },
      outline: { enable: false, position: 'left' },
      preview: {
        maxWidth: editorMaxWidth(),
        mode: 'editor',
        delay: 300,
        theme: { current: dark ? 'dark' : 'light', path: VDITOR_CDN + '/dist/css/content-theme' },
        hljs: { enable: true, style: dark ? 'github-dark' : 'github', lineNumber: !!s.codeLineNumbers },
        math: { engine: 'KaTeX', inlineDigit: true },
        markdown: {
          toc: true, mark: true, footnotes: true, autoSpace: false, fixTermTypo: false,
          chinesePunct: false, paragraphBeginningSpace: false, linkBase: '',
        },
      },
      upload: {
        accept: 'image/*',
        multiple: true,
        handler: (/** @type {File[]} */ files) => {
          const g = /** @type {any} */ (window);
          if (typeof g.insertImages === 'function') _run(g.insertImages, files);
          return null;
        },
      },
      input: () => {
        const g = /** @type {any} */ (window);
        if (typeof g.onInput === 'function') _run(g.onInput);
      },
      after: () => resolve(undefined),
    });
  });
}

// The editor's code copy buttons carry inline handlers, which the page's policy refuses.
document.addEventListener('click', (e) => {
  const t = e.target instanceof Element ? e.target.closest('.vditor-copy > span') : null;
  if (!t) return;
  e.stopPropagation();
  const ta = /** @type {HTMLTextAreaElement | null} */ (t.previousElementSibling);
  if (!ta || typeof ta.value !== 'string') return;
  navigator.clipboard.writeText(ta.value).then(() => t.setAttribute('aria-label', '已复制'), () => {});
}, true);

// ---- core events --------------------------------------------------------------------------------

window.api.on('menu', (/** @type {string} */ name, /** @type {any[]} */ ...args) => {
  const fn = commands[name];
  if (typeof fn !== 'function') { console.warn('未知命令', name); return; }
  return fn(...args);
});

window.api.on('open-file', (/** @type {any} */ doc) => _hook('openDoc', doc));

window.api.on('request-close', () => {
  const g = /** @type {any} */ (window);
  // Until the close flow is in, nothing unsaved can exist: leave at once.
  if (typeof g.handleClose === 'function') return g.handleClose();
  return window.api.confirmClose();
});

window.api.on('fullscreen', (/** @type {boolean} */ on) => document.body.classList.toggle('fullscreen', !!on));
