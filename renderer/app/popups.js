// @ts-check
// The one popup element and its menus, the title-bar menu row, and the dialog frames: the
// question box, the one-line prompt and the modal, which share one stack of masks.

/**
 * @typedef {{kind: 'ask' | 'dialog' | 'prompt', el: HTMLElement, onKey: (e: KeyboardEvent) => boolean,
 *   prev: Element | null, origin: Element | null, focusEl: HTMLElement | null, last: HTMLElement | null}} MaskEntry
 */
/** @type {MaskEntry[]} */
const _masks = [];

/** The open masks, oldest first; masks someone removed from the page are dropped. */
function _liveMasks() {
  for (let i = _masks.length - 1; i >= 0; i--) if (!_masks[i].el.isConnected) _masks.splice(i, 1);
  if (!_masks.length) document.body.classList.remove('masked');
  return _masks;
}

/**
 * Adds a mask to the page and to the stack. Only the newest mask sees Enter and Escape.
 * @param {'ask' | 'dialog' | 'prompt'} kind
 * @param {HTMLElement} el the mask element
 * @param {(e: KeyboardEvent) => boolean} onKey answers true when it took the key
 * @param {HTMLElement | null} [focusEl] what to focus when the dialog gets the focus back
 */
function _openMask(kind, el, onKey, focusEl = null) {
  const prev = document.activeElement;
  // What had the focus before the first of the stacked masks, for when everything above is gone.
  const under = _liveMasks().find((m) => prev && m.el.contains(prev));
  /** @type {MaskEntry} */
  const entry = { kind, el, onKey, prev, origin: under ? under.origin : prev, focusEl, last: null };
  el.dataset.mask = kind;
  _masks.push(entry);
  document.body.appendChild(el);
  document.body.classList.add('masked');
  let closed = false;
  return {
    close() {
      if (closed) return;
      closed = true;
      const active = document.activeElement;
      const hadFocus = !active || active === document.body || el.contains(active);
      const i = _masks.indexOf(entry);
      if (i >= 0) _masks.splice(i, 1);
      el.remove();
      const rest = _liveMasks();
      // Focus that already moved on (into a newer dialog) stays where it is.
      if (!hadFocus) return;
      const top = rest[rest.length - 1];
      const prev = /** @type {HTMLElement | null} */ (entry.prev);
      const editing = editorEl();
      if (prev && prev === editing && !top) {
        focusEditor();
        return;
      }
      if (prev && prev !== document.body && prev.isConnected && (!top || top.el.contains(prev))) {
        prev.focus({ preventScroll: true });
        if (document.activeElement === prev) return;
      }
      if (top) {
        const f = top.focusEl && top.focusEl.isConnected ? top.focusEl
          : /** @type {HTMLElement | null} */ (top.el.querySelector('input, textarea, select, button'));
        if (f) f.focus({ preventScroll: true });
        return;
      }
      const origin = /** @type {HTMLElement | null} */ (entry.origin);
      if (origin && origin === editing) {
        focusEditor();
        return;
      }
      if (origin && origin !== document.body && origin.isConnected) {
        origin.focus({ preventScroll: true });
        if (document.activeElement === origin) return;
      }
      focusEditor();
    },
  };
}

/** Whether a popup menu of the page is showing (it takes Escape before any dialog). */
function popupShown() {
  const m = document.getElementById('ctx-menu');
  if (m && !m.hidden) return true;
  if (document.querySelector('.ctx-panel')) return true;
  const bar = document.getElementById('sel-bar');
  return !!(bar && !bar.hidden && getComputedStyle(bar).display !== 'none');
}

/** Kinds of the masks now open. */
function maskKinds() {
  return _liveMasks().map((m) => m.kind);
}

// While a mask is open the keyboard is its own. Focus that goes back to the page (the editor
// takes it back the first time it loses it) returns to where it was in the newest dialog.
/** Gives the focus back to the newest dialog when it has gone elsewhere. */
function _keepMaskFocus() {
  const masks = _liveMasks();
  const top = masks[masks.length - 1];
  const now = document.activeElement;
  if (!top || (now && top.el.contains(now))) return;
  const back = [top.last, top.focusEl].find((x) => x && x.isConnected && top.el.contains(x))
    || /** @type {HTMLElement | null} */ (top.el.querySelector('input, textarea, select, button'));
  if (back) back.focus({ preventScroll: true });
  else if (now instanceof HTMLElement) now.blur();
}

document.addEventListener('focusin', (e) => {
  const masks = _liveMasks();
  const top = masks[masks.length - 1];
  const t = e.target;
  if (!top || !(t instanceof HTMLElement)) return;
  if (top.el.contains(t)) { top.last = t; return; }
  // Not from inside the focus change itself: the editor may take it again while it blurs.
  setTimeout(_keepMaskFocus, 0);
}, true);

// Nor can a key, a paste or a drop reach the document under a mask.
{
  const root = document.getElementById('vditor');
  const guard = (/** @type {Event} */ e) => {
    if (!_liveMasks().length) return;
    e.preventDefault();
    e.stopPropagation();
  };
  if (root) for (const type of ['keydown', 'keypress', 'beforeinput', 'paste', 'cut', 'drop']) root.addEventListener(type, guard, true);
}

window.addEventListener('keydown', (e) => {
  // Keys that belong to an input-method composition never answer a dialog.
  if (e.isComposing || e.keyCode === 229) return;
  const masks = _liveMasks();
  const top = masks[masks.length - 1];
  if (!top) return;
  if (e.key === 'Escape' && popupShown()) return;
  if (top.onKey(e)) {
    e.preventDefault();
    e.stopImmediatePropagation();
  }
}, true);

/**
 * The frame every small dialog shares: a mask holding the dialog with its title as text.
 * @param {string} title
 * @returns {{mask: HTMLDivElement, dlg: HTMLDivElement}}
 */
function _smallDialog(title) {
  const mask = document.createElement('div');
  mask.className = 'modal-mask';
  const dlg = document.createElement('div');
  dlg.className = 'modal small';
  const t = document.createElement('div');
  t.className = 'modal-title';
  t.textContent = String(title ?? '');
  dlg.appendChild(t);
  mask.appendChild(dlg);
  return { mask, dlg };
}

/**
 * Opens the mask of a dialog that ends once, with a value: the answer closes the mask and
 * resolves. Answers the function that ends it.
 * @template T
 * @param {'ask' | 'prompt'} kind @param {HTMLElement} mask @param {(v: T) => void} resolve
 * @param {(e: KeyboardEvent, end: (v: T) => void) => boolean} onKey
 * @param {HTMLElement | null} focusEl
 * @returns {(v: T) => void}
 */
function _endsOnce(kind, mask, resolve, onKey, focusEl) {
  let done = false;
  /** @param {T} v */
  const end = (v) => {
    if (done) return;
    done = true;
    handle.close();
    resolve(v);
  };
  const handle = _openMask(kind, mask, (e) => onKey(e, end), focusEl);
  return end;
}

/**
 * A question box with buttons; resolves with the chosen button's index.
 * @param {{title: string, detail?: string, buttons?: string[], defaultId?: number, cancelId?: number, danger?: number}} o
 * @returns {Promise<number>}
 */
function questionBox({ title, detail = '', buttons, defaultId = 0, cancelId, danger = -1 }) {
  const labels = Array.isArray(buttons) && buttons.length ? buttons : ['确定'];
  const cancel = cancelId == null ? labels.length - 1 : cancelId;
  return new Promise((resolve) => {
    const { mask, dlg } = _smallDialog(title);
    if (detail !== '' && detail != null) {
      const d = document.createElement('div');
      d.className = 'modal-detail';
      String(detail).split('\n').forEach((line, i) => {
        if (i) d.appendChild(document.createElement('br'));
        d.appendChild(document.createTextNode(line));
      });
      dlg.appendChild(d);
    }
    const row = document.createElement('div');
    row.className = 'modal-actions';
    /** @type {HTMLButtonElement[]} */
    const btns = labels.map((label, i) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.dataset.index = String(i);
      b.className = i === defaultId ? (i === danger ? 'primary-btn danger' : 'primary-btn') : 'text-btn';
      b.textContent = String(label);
      b.addEventListener('click', () => choose(i));
      row.appendChild(b);
      return b;
    });
    dlg.appendChild(row);
    const choose = _endsOnce('ask', mask, resolve, (e, end) => {
      if (e.key === 'Escape') { end(cancel); return true; }
      if (e.key === 'Enter') {
        const i = btns.indexOf(/** @type {any} */ (document.activeElement));
        end(i >= 0 ? i : defaultId);
        return true;
      }
      return false;
    }, btns[defaultId] || null);
    const def = btns[defaultId];
    if (def) def.focus({ preventScroll: true });
  });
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
    const finish = _endsOnce('prompt', mask, resolve, (e, end) => {
      if (e.key === 'Escape') { end(null); return true; }
      if (e.key === 'Enter') { end(document.activeElement === cancel ? null : input.value); return true; }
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

/** Closing a popup also hides the selection toolbar (the context menu's script makes it later). */
function _hideSelBar() {
  const bar = document.getElementById('sel-bar');
  if (bar) bar.hidden = true;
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
    runSafely(b.run);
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
    if ('info' in it || 'caption' in it) {
      // An information line is markup; a caption is text.
      const d = document.createElement('div');
      if ('info' in it) {
        d.className = 'ctx-info';
        d.innerHTML = String(it.info ?? '');
      } else {
        d.className = 'ctx-caption';
        d.textContent = String(it.caption ?? '');
      }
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
        s.addEventListener('click', (e) => { e.stopPropagation(); closeCtx(); runSafely(sw.run); });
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
      runSafely(it.run);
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
    runSafely(onClose);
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
  if (!popupShown()) return;
  const t = /** @type {Element} */ (e.target);
  if (!(t instanceof Element)) { closeCtx(); return; }
  if (t.closest('#ctx-menu, .ctx-panel, #sel-bar')) return;
  // A title-bar button decides itself: it switches menus, or closes its own.
  if (ctxMenu.classList.contains('menubar-menu') && t.closest('#tb-menus button')) return;
  closeCtx();
}, true);

window.addEventListener('keydown', (e) => {
  if (e.key !== 'Escape' || e.isComposing) return;
  if (!popupShown()) return;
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
  if (popupShown()) closeCtx();
});

document.addEventListener('wheel', (e) => {
  if (!popupShown()) return;
  const t = e.target;
  if (t instanceof Element && t.closest('#ctx-menu, .ctx-panel')) return;
  closeCtx();
}, { capture: true, passive: true });

ctxMenu.addEventListener('mousedown', (e) => e.preventDefault());
// A scrolled popup would leave its submenu beside the wrong row.
ctxMenu.addEventListener('scroll', () => { if (ctxSubs.length) closeSubs(); });
