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

/**
 * A caret of the editor kept apart from the nodes it was in, so it holds across a redraw of the
 * same text or a kept view put back: in the source text its offsets; in the rich view, for each
 * end, the top-level node's index and the text offset within it, with the path of child indexes
 * to the node itself, taken first where it still leads to the same text offset.
 * @typedef {{sv: true, start: number, end: number} | {sv: false, a: CaretPoint, b: CaretPoint}} CaretPlace
 * @typedef {{block: number, text: number, path: number[], offset: number}} CaretPoint
 */

/** The text length from a block's start to a point inside it. @param {Node} block @param {Node} node @param {number} offset */
function _textBefore(block, node, offset) {
  const r = document.createRange();
  r.setStart(block, 0);
  r.setEnd(node, offset);
  return r.toString().length;
}

/** @param {Element} root @param {Node} node @param {number} offset @returns {CaretPoint | null} */
function _caretPoint(root, node, offset) {
  if (node === root) {
    const n = root.childNodes.length;
    if (!n) return null;
    const at = Math.min(offset, n - 1);
    const block = root.childNodes[at];
    return { block: at, text: offset < n ? 0 : (block.textContent || '').length, path: [], offset: offset < n ? 0 : block.childNodes.length };
  }
  /** @type {number[]} */
  const path = [];
  let n = node;
  while (n.parentNode && n.parentNode !== root) {
    path.unshift(Array.prototype.indexOf.call(n.parentNode.childNodes, n));
    n = n.parentNode;
  }
  if (n.parentNode !== root) return null;
  return { block: Array.prototype.indexOf.call(root.childNodes, n), text: _textBefore(n, node, offset), path, offset };
}

/** Where a kept point is in the view now. @param {Element} root @param {CaretPoint} p @returns {[Node, number] | null} */
function _pointIn(root, p) {
  const kids = root.childNodes;
  if (!kids.length) return null;
  const block = kids[Math.min(p.block, kids.length - 1)];
  /** @type {Node | undefined} */
  let n = block;
  for (const i of p.path) n = n ? n.childNodes[i] : undefined;
  if (n && p.block < kids.length) {
    const len = n.nodeType === 3 ? /** @type {Text} */ (n).data.length : n.childNodes.length;
    if (p.offset <= len && _textBefore(block, n, p.offset) === p.text) return [n, p.offset];
  }
  // Drawn again: the same text offset in the block.
  const walker = document.createTreeWalker(block, NodeFilter.SHOW_TEXT);
  let seen = 0;
  /** @type {Text | null} */
  let last = null;
  for (let t = /** @type {Text | null} */ (walker.nextNode()); t; t = /** @type {Text | null} */ (walker.nextNode())) {
    if (seen + t.data.length >= p.text) return [t, p.text - seen];
    seen += t.data.length;
    last = t;
  }
  return last ? [last, last.data.length] : [block, 0];
}

/**
 * The rich view's selection as last seen inside it. The focus leaving the view takes the
 * selection first, so what the writer left is read from this one.
 * @type {{tab: any, range: Range} | null}
 */
let _seenRange = null;

document.addEventListener('selectionchange', () => {
  const el = editorEl();
  if (!el || isSV()) return;
  const sel = window.getSelection();
  const r = sel && sel.rangeCount ? sel.getRangeAt(0) : null;
  if (r && el.contains(r.startContainer) && el.contains(r.endContainer)) _seenRange = { tab: activeTabOrNull(), range: r.cloneRange() };
});

/** The place of a range of the rich view. @param {Element} el @param {Range | null} r @returns {CaretPlace | null} */
function _placeOf(el, r) {
  if (!r || !el.contains(r.startContainer) || !el.contains(r.endContainer)) return null;
  const a = _caretPoint(el, r.startContainer, r.startOffset);
  const b = r.collapsed ? a : _caretPoint(el, r.endContainer, r.endOffset);
  return a && b ? { sv: false, a, b } : null;
}

/** The editor's caret now: the selection in it, else the last one seen in it. @returns {CaretPlace | null} */
function _caretNow() {
  const el = editorEl();
  if (!el) return null;
  if (isSV()) {
    const ta = /** @type {HTMLTextAreaElement} */ (el);
    return { sv: true, start: ta.selectionStart, end: ta.selectionEnd };
  }
  const sel = window.getSelection();
  const live = _placeOf(el, sel && sel.rangeCount ? sel.getRangeAt(0) : null);
  if (live) return live;
  return _seenRange && _seenRange.tab === activeTabOrNull() ? _placeOf(el, _seenRange.range) : null;
}

/**
 * The caret the editor is to get back with its focus, and whether it is to be set even when the
 * editor has the focus (a tab just put in, whose view was drawn again).
 * @type {{tab: any, place: CaretPlace, now: boolean} | null}
 */
let _keptCaret = null;

// The caret the writer left, as the focus leaves the view.
document.addEventListener('focusout', (e) => {
  const el = editorEl();
  if (!el || e.target !== el || isSV() || (_keptCaret && _keptCaret.now && _keptCaret.tab === activeTabOrNull())) return;
  const place = _seenRange && _seenRange.tab === activeTabOrNull() ? _placeOf(el, _seenRange.range) : null;
  if (place) _keptCaret = { tab: activeTabOrNull(), place, now: false };
}, true);

// A click in the source text places its caret anew: one kept for it no longer holds.
document.addEventListener('mousedown', (e) => {
  if (_keptCaret && !_keptCaret.now && _keptCaret.place.sv && e.target === editorEl()) _keptCaret = null;
}, true);

/**
 * Keeps the caret the editor has now as the one it gets back: a bar's own moves of it (a match
 * gone to, a replacement) count, the others do not.
 */
function noteEditorCaret() {
  const el = editorEl();
  if (el && isSV()) {
    const ta = /** @type {HTMLTextAreaElement} */ (el);
    _keptCaret = { tab: activeTabOrNull(), place: { sv: true, start: ta.selectionStart, end: ta.selectionEnd }, now: false };
    return;
  }
  const sel = window.getSelection();
  if (!el || !sel || !sel.rangeCount) return;
  const r = sel.getRangeAt(0);
  const place = _placeOf(el, r);
  if (!place) return;
  _seenRange = { tab: activeTabOrNull(), range: r.cloneRange() };
  _keptCaret = { tab: activeTabOrNull(), place, now: false };
}

/** The active tab's caret: the editor's own while it has it, else the one kept for it. @returns {CaretPlace | null} */
function editorCaretPlace() {
  const el = editorEl();
  if (!el) return null;
  const kept = _keptCaret && _keptCaret.tab === activeTabOrNull() && _keptCaret.place.sv === isSV() ? _keptCaret : null;
  // Not given back yet: the view holds no caret of the writer's.
  if (kept && kept.now) return kept.place;
  if (isSV() || document.activeElement === el) return _caretNow() || (kept && kept.place);
  return (kept && kept.place) || _caretNow();
}

/** The caret the editor gets back after a tab is put in. @param {any} tab @param {CaretPlace | null | undefined} place */
function keepEditorCaret(tab, place) {
  _keptCaret = place ? { tab, place, now: true } : null;
}

/** The range of a kept rich-view caret in a view. @param {Element} root @param {CaretPlace} place */
function caretRangeIn(root, place) {
  if (place.sv) return null;
  const a = _pointIn(root, place.a);
  const b = place.b === place.a ? a : _pointIn(root, place.b);
  if (!a || !b) return null;
  const r = document.createRange();
  r.setStart(a[0], a[1]);
  r.setEnd(b[0], b[1]);
  if (r.collapsed) r.collapse(true);
  return r;
}

/**
 * Gives the editor its focus back with the caret where the writer left it: every bar, panel,
 * dialog and tab return comes here. Focusing the view alone puts its caret at the start.
 */
function focusEditor() {
  const el = editorEl();
  if (!el) return;
  const kept = _keptCaret && _keptCaret.tab === activeTabOrNull() && _keptCaret.place.sv === isSV() ? _keptCaret : null;
  const sel = window.getSelection();
  const has = document.activeElement === el && (isSV() || (!!sel && sel.rangeCount > 0 && el.contains(sel.anchorNode)));
  if (has && !(kept && kept.now)) {
    // The source text's own caret is the newer one.
    if (kept && kept.place.sv) _keptCaret = null;
    return;
  }
  if (kept) kept.now = false;
  if (isSV()) {
    el.focus({ preventScroll: true });
    // The text area keeps its own caret; one kept for it stands once, over moves made meanwhile.
    if (kept && kept.place.sv) {
      _keptCaret = null;
      const ta = /** @type {HTMLTextAreaElement} */ (el);
      const len = ta.value.length;
      ta.setSelectionRange(Math.min(kept.place.start, len), Math.min(kept.place.end, len));
    }
    return;
  }
  const r = kept ? caretRangeIn(el, kept.place) : null;
  if (r && sel) {
    sel.removeAllRanges();
    sel.addRange(r);
  }
  el.focus({ preventScroll: true });
  const v = vditor && vditor.vditor;
  const view = v && (v.currentMode === 'ir' || v.currentMode === 'wysiwyg') ? v[v.currentMode] : null;
  if (r && view) view.range = r.cloneRange();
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
