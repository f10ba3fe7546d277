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
    const { mask, dlg } = _smallDialog(title);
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
    dlg.append(input, row);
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
  const key = String(path || '');
  if (!key) return;
  for (const tab of list.slice()) {
    const p = String(tab.filePath || '');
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
  if (!_popupShown()) return;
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
          // The editor's callout form rewrites the quote's text; exports render callouts.
          callout: false,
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
      input: (/** @type {string} */ text) => {
        const g = /** @type {any} */ (window);
        if (typeof g.onInput === 'function') _run(g.onInput, text);
      },
      after: () => resolve(undefined),
    });
  });
  tuneEditor();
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

// ---- editor: engine tuning, modes, headings, width and small edits ------------------------------

/** Calls a page function of another part only when it exists; quiet otherwise. */
function _maybe(/** @type {string} */ name, /** @type {any[]} */ ...args) {
  const fn = /** @type {any} */ (window)[name];
  if (typeof fn !== 'function') return undefined;
  try {
    return fn(...args);
  } catch (e) {
    console.error(e);
    return undefined;
  }
}

/**
 * The form of each hard line break of a Markdown text, in text order: "sp" for two or more
 * trailing spaces, "bs" for a trailing backslash. Fenced code, headings, table rows and lines
 * before a new block are skipped, as the engine finds no break there.
 * @param {string} md
 * @returns {string[]}
 */
function hardBreakForms(md) {
  const lines = String(md || '').split('\n');
  /** @type {string[]} */
  const out = [];
  let fence = '';
  const starts = /^\s{0,3}([-*+]\s|\d{1,9}[.)]\s|>|#{1,6}(\s|$)|```|~~~|\|)/;
  for (let i = 0; i < lines.length - 1; i++) {
    const line = lines[i];
    const f = /^\s*(`{3,}|~{3,})/.exec(line);
    if (f) {
      if (!fence) fence = f[1][0];
      else if (f[1][0] === fence) fence = '';
      continue;
    }
    if (fence || !line.trim() || /^\s{0,3}#{1,6}(\s|$)/.test(line) || /^\s*\|/.test(line)) continue;
    const next = lines[i + 1];
    if (!next.trim() || starts.test(next)) continue;
    const bs = /(\\+)$/.exec(line);
    if (bs && bs[1].length % 2 === 1) out.push('bs');
    else if (/\S {2,}$/.test(line)) out.push('sp');
  }
  return out;
}

/**
 * The engine draws a hard break as a bare <br />, which reads back as a soft break: write it as
 * the text it was ("\" or two spaces, then the line break), so the Markdown keeps it. The task
 * box also loses the space the engine puts after it, since reading back writes one of its own.
 * @param {string} html the engine's instant-rendering markup
 * @param {string} md the Markdown it came from
 */
function keepMarkdownSyntax(html, md) {
  let out = html.replace(/(<input (?:checked="" )?type="checkbox" \/>) /g, '$1');
  if (!out.includes('<br')) return out;
  const tpl = document.createElement('template');
  tpl.innerHTML = out;
  const breaks = Array.from(tpl.content.querySelectorAll('br'))
    .filter((br) => !br.closest('.vditor-ir__preview, [data-type="html-inline"], [data-type="html-block"], pre, code, td, th'));
  if (!breaks.length) return out;
  const forms = hardBreakForms(md);
  breaks.forEach((br, i) => br.replaceWith(document.createTextNode((forms[i] === 'sp' ? '  ' : '\\') + '\n')));
  return tpl.innerHTML;
}

/** Escapes what the editor's rich view would read as markup when inserting text. */
function _escInsert(/** @type {string} */ s) {
  return String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

/** Records the editor's current state as an undo step now instead of after its delay. */
function _pushUndo() {
  try {
    const v = vditor && vditor.vditor;
    if (v && v.undo && typeof v.undo.addToUndoStack === 'function') v.undo.addToUndoStack(v);
  } catch (e) {
    console.error(e);
  }
}

/**
 * Adjusts the new editor instance: callouts stay plain quotes in the editor (its callout form
 * rewrites the text) but render in one-way output; hard breaks and task boxes keep their text;
 * inserted text is text, not markup; a whole-text replace is one undo step at once.
 */
function tuneEditor() {
  const ed = vditor;
  const v = ed && ed.vditor;
  if (!v || v._mireloTuned) return;
  v._mireloTuned = true;
  const lute = v.lute;
  if (lute) {
    try { lute.SetCallout(false); } catch (e) { console.error(e); }
    const md2html = lute.Md2HTML;
    const toIR = lute.Md2VditorIRDOM;
    const spin = lute.SpinVditorIRDOM;
    const toMd = lute.VditorIRDOM2Md;
    lute.Md2HTML = (/** @type {string} */ md) => {
      lute.SetCallout(true);
      try { return md2html.call(lute, md); } finally { lute.SetCallout(false); }
    };
    lute.Md2VditorIRDOM = (/** @type {string} */ md) => keepMarkdownSyntax(toIR.call(lute, md), md);
    lute.SpinVditorIRDOM = (/** @type {string} */ html) => {
      const out = spin.call(lute, html);
      if (!out.includes('<br') && !out.includes('type="checkbox" /> ')) return out;
      return keepMarkdownSyntax(out, out.includes('<br') ? toMd.call(lute, html) : '');
    };
  }
  const insert = ed.insertValue.bind(ed);
  ed.insertValue = (/** @type {string} */ text, /** @type {boolean} */ render) =>
    insert(isSV() ? String(text) : _escInsert(text), render);
  const setValue = ed.setValue.bind(ed);
  ed.setValue = (/** @type {string} */ md, /** @type {boolean} */ clearStack) => {
    // Typing not yet in the undo history goes in first, so undo steps back to it, not past it.
    if (!clearStack) _pushUndo();
    setValue(md, clearStack);
    if (!clearStack) _pushUndo();
  };
}

/**
 * Sets the base address of the document's relative links and images. @param {string} baseUrl
 */
function setLinkBase(baseUrl) {
  try {
    const v = vditor && vditor.vditor;
    if (!v) return;
    const url = String(baseUrl || '');
    if (v.lute) v.lute.SetLinkBase(url);
    v.options.preview.markdown.linkBase = url;
  } catch {
    // the engine may refuse; links then resolve against the page
  }
}

/** The caret's top-level block in the rich view, or null. */
function currentBlock() {
  const root = editorEl();
  const sel = window.getSelection();
  if (!root || !sel || !sel.anchorNode) return null;
  /** @type {Node | null} */
  let n = sel.anchorNode;
  while (n && n.parentNode && n.parentNode !== root) n = n.parentNode;
  return n && n.nodeType === 1 && n.parentNode === root ? /** @type {HTMLElement} */ (n) : null;
}

/** The line of the text area that holds the selection start: [start, end). */
function _svLine(/** @type {HTMLTextAreaElement} */ ta) {
  const v = ta.value;
  const s = ta.selectionStart;
  const start = v.lastIndexOf('\n', s - 1) + 1;
  let end = v.indexOf('\n', s);
  if (end < 0) end = v.length;
  return [start, end];
}

function currentHeadingLevel() {
  if (isSV()) {
    const ta = editorEl();
    if (!ta) return 0;
    const [a, b] = _svLine(ta);
    const m = /^(#{1,6})\s/.exec(ta.value.slice(a, b));
    return m ? m[1].length : 0;
  }
  const b = currentBlock();
  const m = b ? /^H([1-6])$/.exec(b.tagName) : null;
  return m ? Number(m[1]) : 0;
}

/** Heading lines of a Markdown text, in order (used when the outline part is not loaded). */
function _headingLines(/** @type {string} */ md) {
  const hook = /** @type {any} */ (window).mdHeadings;
  /** @type {{line: number}[]} */
  const out = [];
  const lines = md.split('\n');
  let fence = '';
  lines.forEach((line, i) => {
    const f = /^\s*(`{3,}|~{3,})/.exec(line);
    if (f) {
      if (!fence) fence = f[1][0];
      else if (f[1][0] === fence) fence = '';
      return;
    }
    if (!fence && /^(#{1,6})\s+(.*?)\s*#*\s*$/.test(line)) out.push({ line: i });
  });
  if (typeof hook === 'function') {
    // The outline's scan is the reference; only its count is trusted for pairing here.
    try {
      const n = hook(md).length;
      if (n !== out.length) return out.slice(0, Math.min(n, out.length));
    } catch {}
  }
  return out;
}

/** Turns a rendered heading back into a paragraph. @param {HTMLElement} block */
function unHeading(block) {
  const root = editorEl();
  if (!root || !block || !/^H[1-6]$/.test(block.tagName)) return;
  const kids = Array.from(root.children);
  const heads = kids.filter((k) => /^H[1-6]$/.test(k.tagName));
  const k = heads.indexOf(block);
  const childIndex = kids.indexOf(block);
  if (k < 0) return;
  const md = vditor.getValue();
  const entry = _headingLines(md)[k];
  if (!entry) return;
  const lines = md.split('\n');
  lines[entry.line] = lines[entry.line].replace(/^#{1,6}\s*/, '').replace(/\s*#*\s*$/, '');
  const top = root.scrollTop;
  vditor.setValue(lines.join('\n'));
  const el = editorEl();
  if (el) {
    el.scrollTop = top;
    const target = el.children[childIndex];
    if (target) {
      const r = document.createRange();
      r.selectNodeContents(target);
      r.collapse(false);
      const sel = window.getSelection();
      if (sel) { sel.removeAllRanges(); sel.addRange(r); }
    }
  }
  _maybe('onInput');
  _maybe('refreshOutline');
}

/** @param {number} level 0..6 */
function setHeadingSV(level) {
  const ta = editorEl();
  if (!ta) return;
  const [a, b] = _svLine(ta);
  const line = ta.value.slice(a, b);
  const m = /^(#{1,6})\s+/.exec(line);
  let lv = level;
  if (m && m[1].length === lv) lv = 0;
  const body = m ? line.slice(m[0].length) : line;
  const next = (lv > 0 ? '#'.repeat(lv) + ' ' : '') + body;
  ta.setRangeText(next, a, b, 'end');
  ta.dispatchEvent(new Event('input', { bubbles: true }));
  _maybe('onInput');
  _maybe('refreshOutline');
}

/** Makes the current block a heading of a level; 0 or the same level again: a paragraph. */
function setHeading(/** @type {number} */ level) {
  if (!vditor) return;
  const lv = Math.max(0, Math.min(6, Number(level) || 0));
  if (isSV()) { setHeadingSV(lv); return; }
  const block = currentBlock();
  const cur = block && /^H([1-6])$/.test(block.tagName) ? Number(block.tagName[1]) : 0;
  const want = lv === cur ? 0 : lv;
  if (want === 0) {
    if (cur && block) unHeading(block);
    return;
  }
  const item = vditor.vditor.toolbar.elements.headings;
  const btn = item && item.querySelector(`button[data-tag="h${want}"]`);
  if (btn) btn.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
}

/** Switches between the rich view and the source text. */
function toggleSource() {
  if (!vditor) return;
  const target = isSV() ? 'ir' : 'sv';
  const item = vditor.vditor.toolbar.elements['edit-mode'];
  const btn = item && item.querySelector(`button[data-mode="${target}"]`);
  if (btn) btn.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
  const sb = document.getElementById('sb-source');
  if (sb) sb.classList.toggle('on', target === 'sv');
  _maybe('bindEditorEvents');
  _maybe('refreshOutline');
  vditor.focus();
  _maybe('paintTextColorsSoon');
  _maybe('clearFindHighlights');
  _maybe('refreshFindSoon');
  markCalloutsSoon();
}

/** @param {number} w the column width in pixels, 0 for the whole window */
function setEditorWidth(w) {
  const width = Number(w) || 0;
  const s = state.settings || (state.settings = {});
  s.editorWidth = width;
  window.api.setSettings({ editorWidth: width }).catch(() => {});
  if (vditor && vditor.vditor) vditor.vditor.options.preview.maxWidth = editorMaxWidth();
  document.documentElement.style.setProperty('--editor-w', width === 0 ? '100%' : width + 'px');
  window.dispatchEvent(new Event('resize'));
}

/** Replaces the selection with plain text in either mode. @param {string} text */
function replaceSelection(text) {
  const el = editorEl();
  if (!el) return;
  if (isSV()) {
    el.setRangeText(String(text), el.selectionStart, el.selectionEnd, 'end');
    el.dispatchEvent(new Event('input', { bubbles: true }));
    return;
  }
  el.focus();
  document.execCommand('insertText', false, String(text));
}

/**
 * Callouts are plain quotes in the editor; a class gives quotes that start with "[!TYPE]" their
 * look there. Exports render real callouts.
 */
function markCallouts() {
  const root = editorEl();
  if (!root || isSV()) return;
  for (const q of Array.from(root.querySelectorAll('blockquote'))) {
    const first = q.querySelector('p');
    const m = first ? /^\s*\[!([A-Za-z]+)\]/.exec(first.textContent || '') : null;
    if (m) {
      q.classList.add('md-callout');
      q.dataset.callout = m[1].toLowerCase();
    } else if (q.classList.contains('md-callout')) {
      q.classList.remove('md-callout');
      delete q.dataset.callout;
    }
  }
}
const _markCalloutsLater = debounce(markCallouts, 120);
function markCalloutsSoon() {
  _markCalloutsLater();
}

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

// ---- tabs: records, switching, the tab bar and the encoding badge -------------------------------

/** Display names of the encodings. */
const ENC_NAME = /** @type {Record<string, string>} */ ({
  utf8: 'UTF-8', gb18030: 'GBK', utf16le: 'UTF-16 LE', utf16be: 'UTF-16 BE',
});

/** Open documents in tab-bar order. @type {any[]} */
let tabs = [];
/** The tab whose text is in the editor. @type {any} */
let activeTab = null;
/** Paths of recently closed tabs, oldest first. @type {string[]} */
let closedTabs = [];
let tabSeq = 0;
let untitledSeq = 0;

/**
 * A tab record from a document, a draft-derived object or nothing.
 * @param {any} [doc]
 */
function makeTab(doc) {
  const d = doc || {};
  const path = typeof d.path === 'string' && d.path ? d.path : null;
  const content = typeof d.content === 'string' ? d.content : '';
  return {
    id: typeof d.draftId === 'string' && d.draftId ? d.draftId : 't' + Date.now().toString(36) + (tabSeq++).toString(36),
    filePath: path,
    baseUrl: d.baseUrl || '',
    content,
    saved: typeof d.saved === 'string' ? d.saved : content,
    normalized: !!d.normalized,
    dirty: !!d.dirty,
    forceDirty: false,
    encoding: d.encoding || 'utf8',
    eol: d.eol || 'lf',
    bom: !!d.bom,
    size: Number(d.size) || 0,
    scrollTop: Number(d.scrollTop) || 0,
    untitled: path ? 0 : ++untitledSeq,
    external: null,
    deleted: false,
    recovered: !!d.recovered,
    // The file's time when this text was read or written; drafts carry it so a restore can
    // tell whether the file changed while the program was closed.
    mtime: Number(d.mtime) || 0,
    // The text as it is in the file, whose editor form is `saved` (null when not known): an
    // unedited document is written back as it was, not in the editor's normal form.
    disk: typeof d.disk === 'string' ? d.disk : (path && !d.dirty && typeof d.content === 'string' ? d.content : null),
  };
}

/** The tab's current text: the editor's for the active tab. @param {any} tab */
function vditorValueOf(tab) {
  if (tab && tab === activeTab && vditor) return vditor.getValue();
  return tab ? tab.content : '';
}

/** Dirty rule. @param {any} tab @param {string} [text] */
function _isDirty(tab, text) {
  return !!tab.forceDirty || (text === undefined ? vditorValueOf(tab) : text) !== tab.saved;
}

/** @param {any} tab */
function isPristine(tab) {
  return !!tab && !tab.filePath && !tab.dirty && !vditorValueOf(tab).trim();
}

/** The tab of a path; paths are compared exactly, as the core keys documents. @param {any} p */
function tabOfPath(p) {
  if (typeof p !== 'string' || !p) return null;
  return tabs.find((t) => t.filePath === p) || null;
}

/** The scrolling element of the editor. */
function _scroller() {
  const el = editorEl();
  return el || null;
}

function stashActive() {
  if (!activeTab || !vditor) return;
  activeTab.content = vditor.getValue();
  const sc = _scroller();
  activeTab.scrollTop = sc ? sc.scrollTop : 0;
}

function _largeLimit() {
  const kb = Number(state.settings && state.settings.largeFileKB) || 512;
  return kb * 1024;
}

/** Puts a tab into the editor. @param {any} tab */
function loadTab(tab) {
  if (!tab || !vditor) return;
  setLinkBase(tab.baseUrl);
  if ((tab.size > _largeLimit() || tab.content.length > 400000) && !isSV()) {
    toggleSource();
    toast('文件较大，已用源代码模式打开（编辑更流畅），按 Ctrl+/ 可切回实时预览', 4000);
  }
  vditor.setValue(tab.content, true);
  let value = vditor.getValue();
  if (!tab.normalized) {
    if (!tab.dirty) tab.saved = value;
    tab.normalized = true;
  }
  tab.dirty = _isDirty(tab, value);
  updateTitle();
  _maybe('refreshOutline');
  _maybe('updateCount');
  _maybe('highlightTreeFile');
  _maybe('paintTextColorsSoon');
  renderTabs();
  const sc = _scroller();
  if (sc) {
    sc.scrollTop = tab.scrollTop || 0;
    requestAnimationFrame(() => { if (activeTab === tab && sc.isConnected) sc.scrollTop = tab.scrollTop || 0; });
  }
  vditor.focus();
  if (tab.external) showExternalBanner(tab);
  else hideBanner();
  _maybe('refreshFindSoon');
  markCalloutsSoon();
  _maybe('updateStartPage');
}

/** Switches to a tab. @param {any} tab */
function activateTab(tab) {
  if (!tab || tab === activeTab) {
    if (vditor) vditor.focus();
    return;
  }
  closeCtx();
  const prev = activeTab;
  stashActive();
  if (prev) {
    // The editor's input callback of the last keystrokes may never run once the text is
    // swapped, so the flag comes from the text taken now.
    prev.dirty = _isDirty(prev, prev.content);
    if (prev.dirty) draftSoon();
  }
  activeTab = tab;
  loadTab(tab);
  sessionChanged();
}

/**
 * Opens a document in a tab; returns the tab that shows it.
 * @param {any} doc @param {{background?: boolean} | boolean} [opts]
 */
function openDoc(doc, opts) {
  if (!doc) return null;
  const background = typeof opts === 'boolean' ? opts : !!(opts && opts.background);
  const open = tabOfPath(doc.path);
  if (open) {
    if (!background) activateTab(open);
    return open;
  }
  if (!background && activeTab && isPristine(activeTab) && !activeTab.recovered) {
    const i = tabs.indexOf(activeTab);
    const t = makeTab(doc);
    t.id = activeTab.id;
    tabs[i] = t;
    activeTab = t;
    loadTab(t);
    sessionChanged();
    return t;
  }
  const t = makeTab(doc);
  const at = activeTab ? tabs.indexOf(activeTab) + 1 : tabs.length;
  tabs.splice(at, 0, t);
  if (background) {
    renderTabs();
  } else {
    const prev = activeTab;
    stashActive();
    if (prev) prev.dirty = _isDirty(prev, prev.content);
    activeTab = t;
    loadTab(t);
  }
  sessionChanged();
  return t;
}

/** A new untitled tab holding a text. @param {string} [text] */
function newTab(text = '') {
  const prev = activeTab;
  stashActive();
  if (prev) prev.dirty = _isDirty(prev, prev.content);
  const t = makeTab({ content: String(text ?? '') });
  const at = activeTab && tabs.includes(activeTab) ? tabs.indexOf(activeTab) + 1 : tabs.length;
  tabs.splice(at, 0, t);
  activeTab = t;
  loadTab(t);
  sessionChanged();
  return t;
}

/**
 * Closes a tab, asking first when it has changes; true when closed.
 * @param {any} [tab] @param {{skipConfirm?: boolean} | boolean} [opts]
 */
async function closeTab(tab = activeTab, opts) {
  const skipConfirm = typeof opts === 'boolean' ? opts : !!(opts && opts.skipConfirm);
  if (!tab || !tabs.includes(tab)) return false;
  if (tab === activeTab) stashActive();
  tab.dirty = _isDirty(tab, tab.content);
  if (tab.dirty && !skipConfirm) {
    activateTab(tab);
    const answer = await window.api.confirmDiscard(tabName(tab));
    if (answer === 'cancel') return false;
    if (answer === 'save' && !(await saveDoc(false, false, tab))) return false;
  }
  // Other events ran while the question was open: work on where the tab is now.
  const i = tabs.indexOf(tab);
  if (i < 0) return true;
  if (tab.filePath) {
    closedTabs.push(tab.filePath);
    while (closedTabs.length > 20) closedTabs.shift();
  }
  window.api.draftRemove(tab.id).catch(() => {});
  tabs.splice(i, 1);
  if (!tabs.length) {
    activeTab = null;
    newTab();
    return true;
  }
  if (tab === activeTab) {
    activeTab = null;
    activateTab(tabs[Math.min(i, tabs.length - 1)]);
  } else {
    renderTabs();
  }
  sessionChanged();
  return true;
}

/** Closes each tab in turn; false at the first one that stays. @param {any[]} list */
async function closeTabs(list) {
  for (const t of list.slice()) if (!(await closeTab(t))) return false;
  return true;
}

async function reopenClosedTab() {
  while (closedTabs.length) {
    const p = /** @type {string} */ (closedTabs.pop());
    const doc = await window.api.openPath(p);
    if (doc) {
      openDoc(doc);
      return;
    }
  }
  toast('没有可以重新打开的标签页');
}

/** @param {number} step +1 or -1 */
function cycleTab(step) {
  const n = tabs.length;
  if (n < 2) return;
  const i = tabs.indexOf(activeTab);
  activateTab(tabs[(((i + (Number(step) || 1)) % n) + n) % n]);
}

/** The editor's change hook. @param {string} [text] the editor's text when the editor sends it */
function onInput(text) {
  const tab = activeTab;
  if (!tab || !vditor) return;
  const value = typeof text === 'string' ? text : vditor.getValue();
  const was = tab.dirty;
  tab.dirty = _isDirty(tab, value);
  if (tab.dirty !== was) {
    updateTitle();
    renderTabs();
    if (!tab.dirty) window.api.draftRemove(tab.id).catch(() => {});
  }
  _maybe('refreshOutlineDebounced');
  _maybe('updateCountDebounced');
  _maybe('paintTextColorsSoon');
  _maybe('refreshFindSoon');
  markCalloutsSoon();
  if (state.settings && state.settings.autoSave && tab.filePath && tab.dirty) autoSaveDebounced();
  if (tab.dirty) draftSoon();
  _maybe('updateStartPage');
}

function _two(/** @type {number} */ n) {
  return String(n).padStart(2, '0');
}

function updateTitle() {
  const tab = activeTab;
  const name = tab ? tabName(tab) : '未命名';
  const dirty = !!(tab && tab.dirty);
  window.api.setTitle((dirty ? '● ' : '') + name + ' - Mirelo');
  const n = document.getElementById('tb-name');
  if (n) n.textContent = name;
  const t = document.getElementById('tb-title');
  if (t) t.title = (tab && tab.filePath) || '';
  document.body.classList.toggle('dirty', dirty);
  const sb = document.getElementById('sb-saved');
  if (sb) {
    if (dirty) sb.textContent = '未保存';
    else if (tab && tab.autoSavedAt) {
      const d = new Date(tab.autoSavedAt);
      sb.textContent = '已自动保存 ' + _two(d.getHours()) + ':' + _two(d.getMinutes());
    } else sb.textContent = '';
  }
  updateEncodingBadge();
  _maybe('highlightTreeFile');
}

/** Tab drag state: the pressed tab and where, and whether it moved far enough. */
let _tabDrag = /** @type {{tab: any, el: HTMLElement, x: number, moved: boolean} | null} */ (null);
let _tabDragEnded = false;

function renderTabs() {
  const bar = document.getElementById('tabbar');
  document.body.classList.toggle('has-tabs', tabs.length >= 2);
  if (!bar) return;
  bar.textContent = '';
  for (const tab of tabs) {
    const el = document.createElement('div');
    el.className = 'tab';
    if (tab === activeTab) el.classList.add('active');
    if (tab.dirty) el.classList.add('dirty');
    if (tab.external || tab.deleted) el.classList.add('warn');
    el.dataset.id = tab.id;
    el.title = tab.filePath || tabName(tab);
    const name = document.createElement('span');
    name.className = 'tab-name';
    name.textContent = tabName(tab);
    const x = document.createElement('button');
    x.type = 'button';
    x.className = 'tab-close';
    x.title = '关闭 (Ctrl+W)';
    x.innerHTML = icon('i-close');
    el.append(name, x);
    el.addEventListener('mousedown', (e) => {
      if (e.button === 1) {
        e.preventDefault();
        closeTab(tab);
        return;
      }
      if (e.button === 0 && !(e.target instanceof Element && e.target.closest('.tab-close'))) {
        _tabDrag = { tab, el, x: e.clientX, moved: false };
      }
    });
    el.addEventListener('click', (e) => {
      if (_tabDragEnded) return;
      if (e.target instanceof Element && e.target.closest('.tab-close')) closeTab(tab);
      else activateTab(tab);
    });
    el.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      tabContextMenu(tab, e.clientX, e.clientY);
    });
    bar.appendChild(el);
  }
  const plus = document.createElement('button');
  plus.type = 'button';
  plus.className = 'tab-new';
  plus.title = '新建 (Ctrl+N)';
  plus.innerHTML = icon('i-plus');
  plus.addEventListener('click', () => newTab());
  bar.appendChild(plus);
  const act = bar.querySelector('.tab.active');
  if (act && typeof act.scrollIntoView === 'function') act.scrollIntoView({ block: 'nearest', inline: 'nearest' });
}

document.addEventListener('mousemove', (e) => {
  const d = _tabDrag;
  if (!d) return;
  if (!d.moved) {
    if (Math.abs(e.clientX - d.x) < 6) return;
    d.moved = true;
    d.el.classList.add('dragging');
  }
  const over = document.elementFromPoint(e.clientX, e.clientY);
  const target = over instanceof Element ? over.closest('#tabbar .tab') : null;
  for (const t of Array.from(document.querySelectorAll('#tabbar .tab.drop'))) if (t !== target) t.classList.remove('drop');
  if (target && target !== d.el) target.classList.add('drop');
});

document.addEventListener('mouseup', (e) => {
  const d = _tabDrag;
  _tabDrag = null;
  if (!d || !d.moved) return;
  const over = document.elementFromPoint(e.clientX, e.clientY);
  const target = over instanceof Element ? over.closest('#tabbar .tab') : null;
  _tabDragEnded = true;
  setTimeout(() => { _tabDragEnded = false; }, 0);
  const to = target ? tabs.find((t) => t.id === /** @type {HTMLElement} */ (target).dataset.id) : null;
  if (to && to !== d.tab) {
    tabs.splice(tabs.indexOf(d.tab), 1);
    tabs.splice(tabs.indexOf(to), 0, d.tab);
    sessionChanged();
  }
  renderTabs();
});

/** Opens the shared popup with rows at a point. @param {any[]} items @param {number} x @param {number} y */
function _popupAt(items, x, y) {
  closeCtx();
  renderItems(ctxMenu, items, 0);
  ctxMenu.hidden = false;
  placeMenu(ctxMenu, x, y);
}

/** @param {any} tab @param {number} x @param {number} y */
function tabContextMenu(tab, x, y) {
  const i = tabs.indexOf(tab);
  const items = [
    { text: '关闭', key: MOD + '+W', run: () => closeTab(tab) },
    { text: '关闭其他标签页', disabled: tabs.length < 2, run: () => closeTabs(tabs.filter((t) => t !== tab)) },
    { text: '关闭右侧标签页', disabled: i === tabs.length - 1, run: () => closeTabs(tabs.slice(tabs.indexOf(tab) + 1)) },
    {
      text: '关闭已保存的标签页',
      run: () => {
        stashActive();
        for (const t of tabs) t.dirty = _isDirty(t, t.content);
        return closeTabs(tabs.filter((t) => t !== activeTab && !t.dirty));
      },
    },
    '-',
    tab.filePath && {
      text: '复制文件路径',
      run: () => navigator.clipboard.writeText(tab.filePath).then(() => toast('已复制路径'), () => {}),
    },
    tab.filePath && { text: '在文件夹中显示', run: () => window.api.showInFolder(tab.filePath) },
    tab.filePath && {
      text: '历史版本…',
      run: () => {
        activateTab(tab);
        const fn = commands.history;
        if (typeof fn === 'function') fn();
      },
    },
    '-',
    { text: '重新打开关闭的标签页', key: MOD + '+Shift+T', disabled: !closedTabs.length, run: () => reopenClosedTab() },
  ];
  _popupAt(items, x + 2, y + 2);
}

function updateEncodingBadge() {
  const b = document.getElementById('sb-enc');
  if (!b) return;
  const t = activeTab;
  const enc = t ? t.encoding : 'utf8';
  b.textContent = (ENC_NAME[enc] || enc) + (t && t.bom ? ' BOM' : '') + ' · ' + (t && t.eol === 'crlf' ? 'CRLF' : 'LF');
  b.classList.toggle('warn', enc !== 'utf8');
}

/** @param {number} x @param {number} y */
function encodingMenu(x, y) {
  const t = activeTab;
  if (!t) return;
  /** @param {object} change */
  const set = (change) => () => {
    Object.assign(t, change);
    t.forceDirty = true;
    t.dirty = true;
    updateTitle();
    renderTabs();
    toast('保存（Ctrl+S）后生效');
  };
  const items = [
    { caption: '保存时使用的编码' },
    { text: 'UTF-8（推荐）', checked: t.encoding === 'utf8' && !t.bom, run: set({ encoding: 'utf8', bom: false }) },
    { text: 'UTF-8 带 BOM', checked: t.encoding === 'utf8' && !!t.bom, run: set({ encoding: 'utf8', bom: true }) },
    { text: 'GBK / GB18030（旧版 Windows 记事本）', checked: t.encoding === 'gb18030', run: set({ encoding: 'gb18030', bom: false }) },
    '-',
    { caption: '换行符' },
    { text: 'LF（macOS / Linux / Git 推荐）', checked: t.eol === 'lf', run: set({ eol: 'lf' }) },
    { text: 'CRLF（Windows）', checked: t.eol === 'crlf', run: set({ eol: 'crlf' }) },
  ];
  closeCtx();
  renderItems(ctxMenu, items, 0);
  ctxMenu.hidden = false;
  ctxMenu.style.left = '0px';
  ctxMenu.style.top = '0px';
  placeMenu(ctxMenu, x, Math.max(8, y - 8 - ctxMenu.offsetHeight));
}

{
  const b = document.getElementById('sb-enc');
  if (b) {
    b.addEventListener('click', () => {
      const r = b.getBoundingClientRect();
      encodingMenu(r.left, r.top);
    });
  }
  const src = document.getElementById('sb-source');
  if (src) src.addEventListener('click', () => toggleSource());
  const bar = document.getElementById('tabbar');
  if (bar) {
    bar.addEventListener('dblclick', (e) => {
      if (e.target === bar) newTab();
    });
  }
}

// ---- documents: open, save, drafts, session, close, outside changes, drops, restore -------------

/** The first characters of a text, counted in code points so no emoji is split. */
function cutChars(/** @type {string} */ s, /** @type {number} */ n) {
  return Array.from(String(s || '')).slice(0, n).join('');
}

/** The text of the first ATX heading, without emphasis and code marks. @param {string} md */
function firstHeading(md) {
  for (const line of String(md || '').split('\n')) {
    const m = /^\s*#{1,6}\s+(.*)$/.exec(line);
    if (m) return m[1].replace(/[*_`#]/g, '').trim();
  }
  return '';
}

async function cmdOpen() {
  const docs = await window.api.openDialog();
  docs.forEach((/** @type {any} */ d, /** @type {number} */ i) => openDoc(d, { background: i < docs.length - 1 }));
}

/** @param {string} path @param {boolean} [_newTab] makes no difference */
async function cmdOpenPath(path, _newTab) {
  const open = tabOfPath(path);
  if (open) {
    activateTab(open);
    return open;
  }
  const doc = await window.api.openPath(path);
  return doc ? openDoc(doc) : null;
}

function cmdNew() {
  return newTab();
}

/**
 * Matching lines of two line lists, as increasing index pairs: common ends first, then lines
 * that occur once on each side as anchors, then a plain longest common subsequence for small
 * gaps. Large gaps without anchors stay unmatched.
 * @param {string[]} a @param {string[]} b
 * @returns {number[][]}
 */
function matchLines(a, b) {
  /** @type {number[][]} */
  const out = [];
  /** @param {number} a0 @param {number} a1 @param {number} b0 @param {number} b1 */
  const range = (a0, a1, b0, b1) => {
    while (a0 < a1 && b0 < b1 && a[a0] === b[b0]) out.push([a0++, b0++]);
    /** @type {number[][]} */
    const tail = [];
    while (a0 < a1 && b0 < b1 && a[a1 - 1] === b[b1 - 1]) tail.push([--a1, --b1]);
    if (a0 < a1 && b0 < b1) {
      /** @type {Map<string, number[]>} */
      const seen = new Map();
      for (let i = a0; i < a1; i++) {
        const e = seen.get(a[i]);
        if (e) e[0]++; else seen.set(a[i], [1, 0, i, -1]);
      }
      for (let j = b0; j < b1; j++) {
        const e = seen.get(b[j]);
        if (e) { e[1]++; e[3] = j; }
      }
      const pairs = [];
      for (const e of seen.values()) if (e[0] === 1 && e[1] === 1) pairs.push([e[2], e[3]]);
      pairs.sort((x, y) => x[0] - y[0]);
      // Longest run of anchors increasing on both sides.
      const tails = [];
      const prev = new Array(pairs.length).fill(-1);
      for (let k = 0; k < pairs.length; k++) {
        let lo = 0;
        let hi = tails.length;
        while (lo < hi) {
          const mid = (lo + hi) >> 1;
          if (pairs[tails[mid]][1] < pairs[k][1]) lo = mid + 1; else hi = mid;
        }
        if (lo > 0) prev[k] = tails[lo - 1];
        tails[lo] = k;
      }
      const chain = [];
      for (let k = tails.length ? tails[tails.length - 1] : -1; k >= 0; k = prev[k]) chain.unshift(pairs[k]);
      if (chain.length) {
        let pa = a0;
        let pb = b0;
        for (const [i, j] of chain) {
          range(pa, i, pb, j);
          out.push([i, j]);
          pa = i + 1;
          pb = j + 1;
        }
        range(pa, a1, pb, b1);
      } else if ((a1 - a0) * (b1 - b0) <= 40000) {
        const n = a1 - a0;
        const m = b1 - b0;
        const t = Array.from({ length: n + 1 }, () => new Int32Array(m + 1));
        for (let i = n - 1; i >= 0; i--) {
          for (let j = m - 1; j >= 0; j--) {
            t[i][j] = a[a0 + i] === b[b0 + j] ? t[i + 1][j + 1] + 1 : Math.max(t[i + 1][j], t[i][j + 1]);
          }
        }
        for (let i = 0, j = 0; i < n && j < m;) {
          if (a[a0 + i] === b[b0 + j]) { out.push([a0 + i, b0 + j]); i++; j++; } else if (t[i + 1][j] >= t[i][j + 1]) i++; else j++;
        }
      }
    }
    for (let k = tail.length - 1; k >= 0; k--) out.push(tail[k]);
  };
  range(0, a.length, 0, b.length);
  return out;
}

/**
 * The text to write for an edited document: the user's edits (value against base, the editor's
 * form of the file) applied to the file's own text (disk), so that lines nobody edited keep the
 * form they had in the file, not the form the editor writes.
 * @param {string} disk @param {string} base @param {string} value
 */
function keepUnedited(disk, base, value) {
  if (value === base) return disk;
  if (disk === base) return value;
  const A = base.split('\n');
  const D = disk.split('\n');
  const V = value.split('\n');
  const toD = new Int32Array(A.length).fill(-1);
  const toV = new Int32Array(A.length).fill(-1);
  for (const [i, j] of matchLines(A, D)) toD[i] = j;
  for (const [i, k] of matchLines(A, V)) toV[i] = k;
  /** @type {string[]} */
  const out = [];
  let ai = 0;
  let di = 0;
  let vi = 0;
  /** @param {number} a1 @param {number} d1 @param {number} v1 */
  const hunk = (a1, d1, v1) => {
    let untouched = v1 - vi === a1 - ai;
    for (let x = 0; untouched && x < a1 - ai; x++) untouched = V[vi + x] === A[ai + x];
    for (let x = untouched ? di : vi, end = untouched ? d1 : v1; x < end; x++) out.push(untouched ? D[x] : V[x]);
  };
  for (let i = 0; i < A.length; i++) {
    if (toD[i] < di || toV[i] < vi) continue;
    hunk(i, toD[i], toV[i]);
    out.push(D[toD[i]]);
    ai = i + 1;
    di = toD[i] + 1;
    vi = toV[i] + 1;
  }
  hunk(A.length, D.length, V.length);
  return out.join('\n');
}

/** The editor's form of a Markdown text, or null when the engine is not there. @param {string} md */
function _editorForm(md) {
  const lute = vditor && vditor.vditor && vditor.vditor.lute;
  if (!lute || typeof lute.VditorIRDOM2Md !== 'function') return null;
  try {
    return lute.VditorIRDOM2Md(lute.Md2VditorIRDOM(md));
  } catch {
    return null;
  }
}

/**
 * What a save writes: the file's own text when nothing was edited; otherwise the edits laid over
 * it, but only when that means to the editor exactly what it shows (else the editor's text).
 * @param {any} tab @param {string} text
 */
function textToWrite(tab, text) {
  if (tab.disk == null) return text;
  if (text === tab.saved) return tab.disk;
  // The check below reads the text twice through the engine: not worth it for the largest texts.
  if (text.length > 200000) return text;
  const merged = keepUnedited(tab.disk, tab.saved, text);
  if (merged === text) return text;
  const a = _editorForm(merged);
  if (a === null) return merged;
  return a === _editorForm(text) ? merged : text;
}

/** Saves running per tab: one at a time. @type {Map<any, {silent: boolean, promise: Promise<any>}>} */
const _saving = new Map();

/**
 * Saves a tab; answers the save result or null (cancelled, failed, or skipped).
 * @param {boolean} [saveAs] @param {boolean} [silent] @param {any} [tab]
 */
async function saveDoc(saveAs = false, silent = false, tab = activeTab) {
  if (!tab) return null;
  let running = _saving.get(tab);
  while (running) {
    // An automatic save never queues; a second manual save joins the first; a manual save
    // waits for an automatic one and then writes the newest text.
    if (silent) return null;
    if (!running.silent) return running.promise;
    await running.promise.catch(() => null);
    running = _saving.get(tab);
  }
  // A pending outside change is the user's to settle: nothing automatic overwrites it.
  if (silent && tab.external) return null;
  const job = { silent, promise: /** @type {Promise<any>} */ (Promise.resolve(null)) };
  job.promise = _saveNow(tab, saveAs, silent).finally(() => {
    if (_saving.get(tab) === job) _saving.delete(tab);
  });
  _saving.set(tab, job);
  return job.promise;
}

/** @param {any} tab @param {boolean} saveAs @param {boolean} silent */
async function _saveNow(tab, saveAs, silent) {
  const text = vditorValueOf(tab);
  // Lines nobody edited go back as they were read, not in the editor's normal form.
  const out = textToWrite(tab, text);
  const res = await window.api.save({
    filePath: tab.filePath,
    content: out,
    saveAs,
    encoding: tab.encoding,
    eol: tab.eol,
    bom: tab.bom,
    manual: !silent,
    suggestName: firstHeading(text) || cutChars(text.trim().split('\n')[0], 30),
  });
  if (!res) return null;
  const oldPath = tab.filePath;
  tab.filePath = res.path;
  tab.saved = text;
  tab.disk = out;
  tab.normalized = true;
  tab.forceDirty = false;
  tab.external = null;
  tab.deleted = false;
  tab.recovered = false;
  tab.mtime = Number(res.mtime) || tab.mtime;
  tab.dirty = vditorValueOf(tab) !== text;
  const moved = oldPath !== res.path;
  if (moved && res.baseUrl !== tab.baseUrl) {
    tab.baseUrl = res.baseUrl || '';
    if (tab === activeTab) setLinkBase(tab.baseUrl);
  }
  // Typing during the save keeps the tab dirty: its draft then stays and is rewritten.
  if (!tab.dirty) window.api.draftRemove(tab.id).catch(() => {});
  else draftSoon();
  if (tab === activeTab) {
    updateTitle();
    hideBanner();
  }
  renderTabs();
  if (moved) {
    _maybe('reloadFolder');
    _maybe('highlightTreeFile');
    sessionChanged();
  }
  if (!silent) toast('已保存');
  else markAutoSaved(tab);
  _restat(tab);
  const hook = /** @type {any} */ (window).onDocSaved;
  if (typeof hook === 'function') _run(hook, tab);
  return res;
}

/** Refreshes the file's size and time held by a tab. @param {any} tab */
function _restat(tab) {
  if (!tab || !tab.filePath) return Promise.resolve();
  const path = tab.filePath;
  return window.api.statFile(path).then((/** @type {any} */ st) => {
    if (st && tab.filePath === path) {
      tab.size = Number(st.size) || 0;
      tab.mtime = Number(st.mtime) || 0;
    }
  }, () => {});
}

/** @param {any} tab */
function markAutoSaved(tab) {
  tab.autoSavedAt = Date.now();
  if (tab === activeTab) updateTitle();
}

async function saveAll() {
  stashActive();
  let n = 0;
  for (const tab of tabs.slice()) {
    if (!tabs.includes(tab)) continue;
    tab.dirty = _isDirty(tab, tab === activeTab ? vditorValueOf(tab) : tab.content);
    if (!tab.dirty) continue;
    if (!tab.filePath && tab !== activeTab) activateTab(tab);
    if (await saveDoc(false, true, tab)) n++;
  }
  toast(n ? `已保存 ${n} 个文档` : '没有需要保存的文档');
}

/**
 * Saves every changed file tab without questions (before a sync or a publish). Tabs with a
 * pending outside change are left alone; answers their paths.
 * @returns {Promise<string[]>}
 */
async function saveAllQuiet() {
  stashActive();
  /** @type {string[]} */
  const skipped = [];
  for (const tab of tabs.slice()) {
    if (!tab.filePath) continue;
    const text = tab === activeTab ? vditorValueOf(tab) : tab.content;
    if (text === tab.saved) continue;
    if (tab.external) {
      skipped.push(tab.filePath);
      continue;
    }
    await saveDoc(false, true, tab);
  }
  if (skipped.length) toast(`${skipped.map((p) => basename(p)).join('、')} 已被其他程序修改，未自动保存`, 4000);
  return skipped;
}

/** A silent save of the active file tab, when nothing stands against it. */
function _autoSaveActive() {
  const t = activeTab;
  if (!t || !t.filePath || t.external) return;
  t.dirty = _isDirty(t);
  if (t.dirty) saveDoc(false, true, t);
}

const _autoSaveLater = debounce(_autoSaveActive, 1500);
/** Saves the active file tab 1500 ms after the last call. */
function autoSaveDebounced() {
  _autoSaveLater();
}

window.addEventListener('blur', () => {
  if (state.settings && state.settings.autoSave) _autoSaveActive();
});

/** A draft item of a dirty tab. @param {any} t */
function _draftItem(t) {
  return {
    id: t.id, filePath: t.filePath, content: t.content, saved: t.saved,
    encoding: t.encoding, eol: t.eol, bom: t.bom, order: tabs.indexOf(t),
    baseMtime: t.filePath ? t.mtime || null : null, baseSize: t.filePath ? t.size : null,
  };
}

/** Sends every dirty tab as a draft; answers the ids the core stored. */
function _writeDrafts() {
  stashActive();
  const items = [];
  for (const t of tabs) {
    t.dirty = _isDirty(t, t.content);
    if (t.dirty) items.push(_draftItem(t));
  }
  if (!items.length) return Promise.resolve(/** @type {string[]} */ ([]));
  return window.api.draftSave(items);
}

const _draftsLater = debounce(() => { _writeDrafts().catch(() => {}); }, 2000);
/** Writes the drafts of the dirty tabs 2000 ms after the last call. */
function draftSoon() {
  _draftsLater();
}

/** The session record: file tabs, plus dirty ones when they are to come back. @param {boolean} withDirty */
function _sessionRecord(withDirty) {
  const kept = tabs.filter((t) => t.filePath || (withDirty && t.dirty));
  const sc = _scroller();
  return {
    tabs: kept.map((t) => ({
      path: t.filePath,
      draftId: t.dirty ? t.id : null,
      scrollTop: t === activeTab ? (sc ? sc.scrollTop : 0) : t.scrollTop || 0,
    })),
    active: Math.max(0, kept.indexOf(activeTab)),
  };
}

const _sessionLater = debounce(() => {
  if (!state.settings) return;
  // Folder watching may not be available; its refusal is of no interest here.
  Promise.resolve().then(() => window.api.watchFiles(tabs.filter((t) => t.filePath).map((t) => t.filePath))).catch(() => {});
  const anyDirty = tabs.some((t) => t.dirty);
  window.api.saveSession(_sessionRecord(true)).catch(() => {});
  if (anyDirty) draftSoon();
}, 400);
/** Stores the session (and watches the open files) 400 ms after the last call. */
function sessionChanged() {
  _sessionLater();
}

async function flushSession() {
  const hot = !!(state.settings && state.settings.hotExit);
  await window.api.saveSession(_sessionRecord(hot)).catch(() => {});
  await new Promise((r) => setTimeout(r, 60));
}

let _closing = false;

/** The close flow: settle unsaved tabs, keep the session, clear drafts, exit. */
async function handleClose() {
  if (_closing) return;
  _closing = true;
  try {
    await _closeFlow();
  } finally {
    _closing = false;
  }
}

async function _closeFlow() {
  stashActive();
  for (const t of tabs) t.dirty = _isDirty(t, t.content);
  let dirty = tabs.filter((t) => t.dirty);
  if (state.settings && state.settings.hotExit) {
    /** @type {string[]} */
    let stored = [];
    try {
      stored = dirty.length ? await window.api.draftSave(dirty.map(_draftItem)) : [];
    } catch {
      stored = [];
    }
    const have = new Set(Array.isArray(stored) ? stored : []);
    // Only when every dirty tab has its draft on disk can the window go without a question.
    if (dirty.every((t) => have.has(t.id))) {
      await flushSession();
      await window.api.draftClear(dirty.map((t) => t.id)).catch(() => {});
      await window.api.confirmClose();
      return;
    }
  }
  if (dirty.length === 1) {
    const t = dirty[0];
    activateTab(t);
    const answer = await window.api.confirmDiscard(tabName(t));
    if (answer === 'cancel') return;
    if (answer === 'save' && !(await saveDoc(false, false, activeTab))) return;
  } else if (dirty.length > 1) {
    const answer = await window.api.confirmDiscard('', dirty.length);
    if (answer === 'cancel') return;
    if (answer === 'save') {
      for (const t of dirty) {
        if (!tabs.includes(t)) continue;
        activateTab(t);
        if (!(await saveDoc(false, true, t))) return;
      }
    }
  }
  for (const t of tabs) {
    t.dirty = false;
    t.forceDirty = false;
  }
  dirty = [];
  await flushSession();
  await window.api.draftClear([]).catch(() => {});
  await window.api.confirmClose();
}

// ---- outside changes ----

function hideBanner() {
  const b = document.getElementById('ext-banner');
  if (!b) return;
  b.hidden = true;
  b.textContent = '';
}

/** @param {HTMLElement} box @param {string} label @param {() => void} run */
function _bannerButton(box, label, run) {
  const btn = document.createElement('button');
  btn.type = 'button';
  btn.textContent = label;
  btn.addEventListener('click', run);
  box.appendChild(btn);
}

/** @param {any} tab */
function showExternalBanner(tab) {
  const b = document.getElementById('ext-banner');
  if (!b || !tab) return;
  b.textContent = '';
  const msg = document.createElement('span');
  msg.className = 'ext-text';
  b.appendChild(msg);
  if (tab.deleted && !tab.external) {
    msg.textContent = '文件已在外部被删除或移动。保存（Ctrl+S）会重新创建它。';
    _bannerButton(b, '知道了', () => {
      tab.deleted = false;
      hideBanner();
      renderTabs();
    });
  } else if (tab.external) {
    msg.innerHTML = `“${esc(tabName(tab))}” 已被其他程序修改，而你这里还有未保存的内容。`;
    _bannerButton(b, '载入外部版本', () => {
      const ev = tab.external;
      if (!ev) return;
      tab.content = ev.content;
      tab.saved = ev.content;
      tab.disk = ev.content;
      tab.normalized = false;
      tab.dirty = false;
      tab.forceDirty = false;
      tab.external = null;
      hideBanner();
      window.api.draftRemove(tab.id).catch(() => {});
      if (tab === activeTab) loadTab(tab);
      else renderTabs();
      _restat(tab);
      toast('已载入外部版本（你之前的内容可在“历史版本”里找回）');
    });
    _bannerButton(b, '保留我的修改', () => {
      tab.external = null;
      tab.forceDirty = true;
      tab.dirty = true;
      hideBanner();
      updateTitle();
      renderTabs();
      // The outside version is now the one this text replaces.
      _restat(tab);
    });
  } else {
    hideBanner();
    return;
  }
  b.hidden = false;
}

/** @param {{path: string, content: string, encoding: string, eol: string, bom: boolean}} ev */
function onFileChanged(ev) {
  if (!ev || typeof ev !== 'object') return;
  const tab = tabOfPath(ev.path);
  if (!tab) return;
  if (tab === activeTab) stashActive();
  tab.dirty = _isDirty(tab, tab.content);
  if (!tab.dirty) {
    tab.content = ev.content;
    tab.saved = ev.content;
    tab.disk = ev.content;
    tab.normalized = false;
    tab.encoding = ev.encoding || tab.encoding;
    tab.eol = ev.eol || tab.eol;
    tab.bom = !!ev.bom;
    tab.external = null;
    if (tab === activeTab) {
      loadTab(tab);
      toast('文件已在外部更新，已自动重新载入');
    }
    _restat(tab);
  } else {
    window.api.historySnapshot(tab.filePath, tab.content).catch(() => {});
    tab.external = { path: ev.path, content: ev.content, encoding: ev.encoding, eol: ev.eol, bom: !!ev.bom };
    if (tab === activeTab) showExternalBanner(tab);
  }
  renderTabs();
}

/** @param {string} path */
function onFileDeleted(path) {
  const tab = tabOfPath(path);
  if (!tab) return;
  tab.deleted = true;
  tab.forceDirty = true;
  tab.dirty = true;
  if (tab === activeTab) {
    showExternalBanner(tab);
    updateTitle();
  }
  renderTabs();
}

window.api.on('file-changed', onFileChanged);
window.api.on('file-deleted', onFileDeleted);

// ---- files dropped on the window ----

const DOC_EXT = /\.(md|markdown|mdown|mkd|txt)$/i;

/** @param {{type: string, paths?: string[]}} ev */
async function onNativeDrop(ev) {
  if (!ev) return;
  if (ev.type === 'enter' || ev.type === 'over') {
    document.body.classList.add('dragging');
    return;
  }
  document.body.classList.remove('dragging');
  if (ev.type !== 'drop') return;
  for (const p of Array.isArray(ev.paths) ? ev.paths : []) {
    if (typeof p === 'string' && DOC_EXT.test(p)) await cmdOpenPath(p);
  }
}

{
  const layer = /** @type {any} */ (window).__MIRELO__;
  if (layer && typeof layer.onDragDrop === 'function') layer.onDragDrop((/** @type {any} */ ev) => { onNativeDrop(ev).catch((e) => console.error(e)); });
}

// ---- the start-up restore ----

/**
 * Tab data from a draft over an optional document record.
 * @param {any} d the draft @param {any} [base] the document record
 */
function draftDoc(d, base) {
  const b = base || {};
  const path = d.filePath || b.path || null;
  return {
    ...b,
    path,
    baseUrl: d.filePath ? fileBaseUrl(d.filePath) : (path ? b.baseUrl || fileBaseUrl(path) : ''),
    content: typeof d.content === 'string' ? d.content : '',
    saved: typeof d.saved === 'string' ? d.saved : typeof b.content === 'string' ? b.content : '',
    disk: path && typeof b.content === 'string' ? b.content : null,
    normalized: true,
    dirty: true,
    draftId: d.id,
    encoding: d.encoding || b.encoding,
    eol: d.eol || b.eol,
    bom: typeof d.bom === 'boolean' ? d.bom : !!b.bom,
    recovered: true,
    mtime: d.baseMtime != null ? d.baseMtime : b.mtime,
    size: d.baseSize != null ? d.baseSize : b.size,
  };
}

/**
 * When a draft's file changed after the draft was based on it, the tab shows the outside
 * version as a pending change; the draft's text goes into the history first.
 * @param {any} tab @param {any} d the draft @param {any} doc the file as it is now
 */
function _checkDraftBase(tab, d, doc) {
  if (!doc || d.baseMtime == null) return;
  const same = Number(doc.mtime) === Number(d.baseMtime) && (d.baseSize == null || Number(doc.size) === Number(d.baseSize));
  if (same) return;
  tab.external = { path: doc.path, content: doc.content, encoding: doc.encoding, eol: doc.eol, bom: !!doc.bom };
  window.api.historySnapshot(doc.path, tab.content).catch(() => {});
}

/** Restores the tabs at start-up: session, drafts, command-line documents, then shows the window. */
async function restoreDocuments() {
  const r = (await window.api.startup()) || {};
  /** @type {Map<string, any>} */
  const drafts = new Map();
  for (const d of Array.isArray(r.drafts) ? r.drafts : []) if (d && typeof d.id === 'string') drafts.set(d.id, d);
  const used = new Set();
  /** @type {any[]} */
  const list = [];
  let recovered = 0;
  for (const rec of Array.isArray(r.sessionDocs) ? r.sessionDocs : []) {
    if (!rec) continue;
    const d = typeof rec.draftId === 'string' && !used.has(rec.draftId) ? drafts.get(rec.draftId) : null;
    if (d) {
      used.add(d.id);
      const base = rec.path ? rec : null;
      const t = makeTab(draftDoc(d, base));
      if (base) _checkDraftBase(t, d, base);
      list.push(t);
      recovered++;
    } else if (rec.path) {
      list.push(makeTab(rec));
    }
  }
  for (const d of drafts.values()) {
    if (used.has(d.id)) continue;
    used.add(d.id);
    const open = d.filePath ? list.find((t) => t.filePath === d.filePath) : null;
    if (open) {
      const fileNow = { path: open.filePath, content: open.content, encoding: open.encoding, eol: open.eol, bom: open.bom, mtime: open.mtime, size: open.size };
      if (open.disk == null) open.disk = open.content;
      open.content = typeof d.content === 'string' ? d.content : '';
      if (typeof d.saved === 'string') open.saved = d.saved;
      open.normalized = true;
      open.dirty = true;
      open.recovered = true;
      open.id = d.id;
      if (d.baseMtime != null) { open.mtime = d.baseMtime; open.size = d.baseSize ?? open.size; }
      _checkDraftBase(open, d, fileNow);
    } else {
      const t = makeTab(draftDoc(d));
      if (d.filePath && d.baseMtime != null) {
        const st = await window.api.statFile(d.filePath).catch(() => null);
        if (st && (Number(st.mtime) !== Number(d.baseMtime) || (d.baseSize != null && Number(st.size) !== Number(d.baseSize)))) {
          const now = await window.api.invoke('open_path', { path: d.filePath }).catch(() => null);
          if (now) _checkDraftBase(t, d, now);
        }
      }
      list.push(t);
    }
    recovered++;
  }
  let target = list[Number(r.active) || 0] || list[0] || null;
  for (const doc of Array.isArray(r.docs) ? r.docs : []) {
    if (!doc || !doc.path) continue;
    const open = list.find((t) => t.filePath === doc.path);
    if (open) target = open;
    else {
      const t = makeTab(doc);
      list.push(t);
      target = t;
    }
  }
  // Documents that arrived while the restore ran (a second launch) stay after the restored ones.
  for (const t of tabs) if (!list.includes(t) && !(t.filePath && list.some((x) => x.filePath === t.filePath))) list.push(t);
  if (!list.length) {
    const first = !(state.settings && Array.isArray(state.settings.recent) && state.settings.recent.length);
    let text = '';
    if (first) {
      try { text = await window.api.readAsset('renderer/help.md'); } catch { text = ''; }
    }
    const t = makeTab({ content: text });
    if (first) t.isHelp = true;
    list.push(t);
    target = t;
  }
  tabs = list;
  activeTab = target || list[0];
  loadTab(activeTab);
  sessionChanged();
  await window.api.ready();
  if (recovered) toast(`已恢复 ${recovered} 个上次未保存的文档`, 4000);
}
