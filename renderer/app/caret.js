// @ts-check
// The editor's caret kept while the focus is elsewhere (a bar, a panel, a dialog, another tab)
// and given back with the focus.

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
