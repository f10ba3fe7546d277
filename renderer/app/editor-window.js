// @ts-check
// The typing window of a long rich view: the top-level blocks far from the caret are made
// read-only. On every editing step the browser hands the input method the plain text of the
// caret's whole editable range, so without the window each key costs more the longer the
// document. The window moves before the caret may need a block outside it, never while a
// composition is open, and no reader of the view's markup ever sees its mark.

/**
 * `reach`: blocks kept editable on either side of the caret's (and of a selection's ends);
 * views with fewer top-level blocks than `minBlocks` or less text than `minChars` are left as
 * they are, the window not paying there.
 */
const typingWindow = { reach: 8, minBlocks: 120, minChars: 65536 };
/** The view's size as last measured, by its block count. */
let _winSized = { root: /** @type {Element | null} */ (null), n: -1, active: false };

/** Blocks this script has made read-only. @type {WeakSet<Element>} */
let _winShut = new WeakSet();
/** Blocks it has ever marked: their mark's changes are its own. @type {WeakSet<Element>} */
let _winTouched = new WeakSet();
/** Set between a composition's start and end. */
let _winComposing = false;
/** What the window was last fitted to, to skip the walk when nothing moved. */
let _winLast = { root: /** @type {Element | null} */ (null), lo: -1, hi: -1, n: -1, lower: /** @type {Element | null} */ (null), upper: /** @type {Element | null} */ (null), done: false };
/** The mark closes this many blocks at once; more wait for idle time. */
const _WIN_CLOSE_NOW = 24;
const _WIN_MARK = ' contenteditable="false"';

/** The rich view's editing element, when the rich view is shown. */
function _winRoot() {
  const v = vditor && vditor.vditor;
  if (!v || v.currentMode !== 'ir' || !v.ir || !v.ir.element) return null;
  return /** @type {Element} */ (v.ir.element);
}

/** Whether the window acts on this view. @param {Element} root */
function _winActive(root) {
  const n = root.children.length;
  if (n < typingWindow.minBlocks) return false;
  // The text is measured again only when the blocks change in number.
  if (_winSized.root !== root || _winSized.n !== n) _winSized = { root, n, active: (root.textContent || '').length >= typingWindow.minChars };
  return _winSized.active;
}

/** Whether this script made the block read-only. @param {Element} el */
function windowShut(el) {
  return _winShut.has(el);
}

/** Whether a change record is only the window's own mark moving. @param {MutationRecord} r */
function windowRecord(r) {
  return r.type === 'attributes' && r.attributeName === 'contenteditable' && _winTouched.has(/** @type {Element} */ (r.target));
}

/** Records without the window's own. @param {MutationRecord[]} records */
function notWindowRecords(records) {
  return records.some(windowRecord) ? records.filter((r) => !windowRecord(r)) : records;
}

/**
 * A block's markup as it would read without the window's mark: the mark sits in its start tag,
 * where a literal quote never stands inside a value (values have theirs escaped).
 * @param {Element} el @param {string} html its outer markup
 */
function windowFreeMarkup(el, html) {
  if (!_winShut.has(el)) return html;
  let q = false;
  let end = -1;
  for (let i = 0; i < html.length; i++) {
    const c = html.charCodeAt(i);
    if (c === 34) q = !q;
    else if (c === 62 && !q) {
      end = i;
      break;
    }
  }
  const at = html.indexOf(_WIN_MARK);
  return at < 0 || at > end ? html : html.slice(0, at) + html.slice(at + _WIN_MARK.length);
}

/**
 * The view's markup without the window's marks, for a view holding more than blocks.
 * @param {Element} root @param {string} html its own markup
 */
function windowFreeView(root, html) {
  if (!html.includes(_WIN_MARK)) return html;
  let out = '';
  const t = document.createElement('div');
  for (let n = root.firstChild; n; n = n.nextSibling) {
    if (n.nodeType === 1) {
      out += windowFreeMarkup(/** @type {Element} */ (n), /** @type {Element} */ (n).outerHTML);
      continue;
    }
    t.replaceChildren(n.cloneNode(true));
    out += t.innerHTML;
  }
  return out;
}

/** Takes the window's mark off a copy of a block. @param {Element} el the block @param {Element} copy */
function windowFreeCopy(el, copy) {
  if (_winShut.has(el)) copy.removeAttribute('contenteditable');
  return copy;
}

/** @param {Element} el */
function _winOpen(el) {
  if (!_winShut.has(el)) return;
  _winShut.delete(el);
  el.removeAttribute('contenteditable');
}

/** A block the engine made read-only itself (a table of contents) is never the window's. @param {Element} el */
function _winClose(el) {
  if (_winShut.has(el) || el.hasAttribute('contenteditable')) return;
  _winShut.add(el);
  _winTouched.add(el);
  el.setAttribute('contenteditable', 'false');
}

/** The index among the root's blocks of a selection end, or -1. @param {Element} root @param {Node | null} node @param {number} offset */
function _winIndexOf(root, node, offset) {
  if (!node) return -1;
  const kids = root.children;
  if (node === root) return kids.length ? Math.min(Math.max(0, offset), kids.length - 1) : -1;
  /** @type {Node | null} */
  let n = node;
  while (n && n.parentNode !== root) n = n.parentNode;
  return n ? Array.prototype.indexOf.call(kids, n) : -1;
}

/** The blocks a selection spans, as [first, last], or null when it is not in the view. @param {Element} root */
function _winSpan(root) {
  const sel = window.getSelection();
  if (!sel || !sel.rangeCount) return null;
  const a = _winIndexOf(root, sel.anchorNode, sel.anchorOffset);
  const f = _winIndexOf(root, sel.focusNode, sel.focusOffset);
  if (a < 0 && f < 0) return null;
  if (a < 0 || f < 0) return [Math.max(a, f), Math.max(a, f)];
  return [Math.min(a, f), Math.max(a, f)];
}

/** Makes the blocks lo..hi (and their reach) editable now. @param {Element} root @param {number} lo @param {number} hi */
function _winOpenSpan(root, lo, hi) {
  const kids = root.children;
  const r = typingWindow.reach;
  const from = Math.max(0, lo - r);
  const to = Math.min(kids.length - 1, hi + r);
  for (let i = from; i <= to; i++) _winOpen(kids[i]);
}

/** Makes every block of the view editable. @param {Element} root */
function _winOpenAll(root) {
  for (const el of Array.from(root.children)) _winOpen(el);
  _winLast.root = null;
}

/**
 * Fits the window to the selection: the blocks it spans and their reach editable, every other
 * block read-only (a few now, the rest in idle time, `all` closing them all).
 * @param {boolean} [all]
 */
function fitTypingWindow(all = false) {
  const root = _winRoot();
  if (!root || _winComposing) return;
  if (!_winActive(root)) {
    if (_winLast.root === root || root.querySelector(':scope > [contenteditable="false"]')) _winOpenAll(root);
    return;
  }
  const span = _winSpan(root);
  if (!span) return;
  const kids = root.children;
  const r = typingWindow.reach;
  const lo = Math.max(0, span[0] - r);
  const hi = Math.min(kids.length - 1, span[1] + r);
  const last = _winLast;
  if (!all && last.done && last.root === root && last.n === kids.length && last.lo === lo && last.hi === hi
    && last.lower === kids[lo] && last.upper === kids[hi]) return;
  let closed = 0;
  let more = false;
  for (let i = 0; i < kids.length; i++) {
    const el = kids[i];
    if (i >= lo && i <= hi) _winOpen(el);
    else if (!_winShut.has(el)) {
      if (all || closed < _WIN_CLOSE_NOW) {
        _winClose(el);
        closed++;
      } else more = true;
    }
  }
  _winLast = { root, lo, hi, n: kids.length, lower: kids[lo], upper: kids[hi], done: !more };
  if (more) _winCloseLater();
}

const _winCloseLater = debounce(() => {
  const idle = /** @type {any} */ (window).requestIdleCallback;
  const run = () => { try { fitTypingWindow(true); } catch (e) { console.error(e); } };
  if (typeof idle === 'function') idle(run, { timeout: 1000 });
  else run();
}, 250);

/** The block index at a height of the view (the nearest block). @param {Element} root @param {number} y */
function _winIndexAtY(root, y) {
  const kids = root.children;
  let a = 0;
  let b = kids.length - 1;
  while (a < b) {
    const m = (a + b) >> 1;
    if (kids[m].getBoundingClientRect().bottom < y) a = m + 1;
    else b = m;
  }
  return a;
}

/** Opens what a selection about to be set spans, before it is set. @param {Element} root @param {Node[]} nodes @param {number[]} offsets */
function _winOpenFor(root, nodes, offsets) {
  let lo = Infinity;
  let hi = -1;
  for (let i = 0; i < nodes.length; i++) {
    const n = nodes[i];
    if (!n || !root.contains(n)) continue;
    const at = _winIndexOf(root, n, offsets[i] || 0);
    if (at < 0) continue;
    lo = Math.min(lo, at);
    hi = Math.max(hi, at);
  }
  if (hi >= 0) _winOpenSpan(root, lo, hi);
}

{
  // Every caret the page or the engine places (find, outline, undo, a tab's return, the caret
  // keeper) lands in editable text: its blocks are opened before the selection is set.
  const proto = /** @type {any} */ (Selection.prototype);
  /** @type {Record<string, (sel: Selection, a: any[]) => [Node[], number[]] | 'all' | null>} */
  const ends = {
    addRange: (_s, a) => (a[0] ? [[a[0].startContainer, a[0].endContainer], [a[0].startOffset, a[0].endOffset]] : null),
    collapse: (_s, a) => [[a[0]], [a[1]]],
    setPosition: (_s, a) => [[a[0]], [a[1]]],
    setBaseAndExtent: (_s, a) => [[a[0], a[2]], [a[1], a[3]]],
    extend: (s, a) => [[a[0], /** @type {Node} */ (s.anchorNode)], [a[1], s.anchorOffset]],
    selectAllChildren: (_s, a) => (a[0] === _winRoot() ? 'all' : [[a[0]], [0]]),
  };
  for (const name of Object.keys(ends)) {
    const own = proto[name];
    if (typeof own !== 'function') continue;
    proto[name] = function (/** @type {any[]} */ ...a) {
      try {
        const root = _winRoot();
        if (root && !_winComposing && _winLast.root === root) {
          const e = ends[name](this, a);
          if (e === 'all') _winOpenAll(root);
          else if (e) _winOpenFor(root, e[0], e[1]);
        }
      } catch (err) {
        console.error(err);
      }
      return own.apply(this, a);
    };
  }
}

/** Whether an event is aimed at the rich view. @param {Event} e */
function _winTarget(e) {
  const root = _winRoot();
  return root && _winLast.root === root && e.target instanceof Node && root.contains(e.target) ? root : null;
}

document.addEventListener('keydown', (e) => {
  const root = _winTarget(e);
  if (!root || _winComposing || e.isComposing) return;
  try {
    const span = _winSpan(root);
    if (span) _winOpenSpan(root, span[0], span[1]);
    const n = root.children.length;
    const ctrl = e.ctrlKey || e.metaKey;
    const key = e.key;
    if (ctrl && !e.altKey && (key === 'a' || key === 'A')) {
      // Select all acts on the whole view: deleting or typing over it, cutting it.
      _winOpenAll(root);
    } else if (ctrl && (key === 'Home' || key === 'End')) {
      const start = key === 'Home';
      if (e.shiftKey && span) _winOpenSpan(root, start ? 0 : span[0], start ? span[1] : n - 1);
      else _winOpenSpan(root, start ? 0 : n - 1, start ? 0 : n - 1);
    } else if ((key === 'PageDown' || key === 'PageUp') && span) {
      const sel = /** @type {Selection} */ (window.getSelection());
      const rects = sel.getRangeAt(0).getClientRects();
      const box = rects.length ? rects[rects.length - 1] : root.getBoundingClientRect();
      const page = root.getBoundingClientRect().height || window.innerHeight;
      const to = _winIndexAtY(root, key === 'PageDown' ? box.bottom + page * 1.5 : box.top - page * 1.5);
      if (key === 'PageDown') _winOpenSpan(root, e.shiftKey ? span[0] : span[1], Math.max(span[1], to));
      else _winOpenSpan(root, Math.min(span[0], to), e.shiftKey ? span[1] : span[0]);
    }
  } catch (err) {
    console.error(err);
  }
}, true);

/** Where the button went down in the view, while it is held. @type {number} */
let _winPressAt = -1;

/** Opens the block under the pointer and its reach, with what lies between it and `from`. @param {Element} root @param {MouseEvent} e @param {number} from */
function _winOpenAtPointer(root, e, from) {
  const el = e.target instanceof Node ? e.target : null;
  let at = el && el !== root ? _winIndexOf(root, el, 0) : -1;
  if (at < 0) at = _winIndexAtY(root, e.clientY);
  if (from < 0) _winOpenSpan(root, at, at);
  else _winOpenSpan(root, Math.min(from, at), Math.max(from, at));
  return at;
}

document.addEventListener('mousedown', (e) => {
  const root = _winTarget(e);
  if (!root || _winComposing) return;
  try {
    const span = e.shiftKey ? _winSpan(root) : null;
    const at = _winOpenAtPointer(root, e, span ? span[0] : -1);
    _winPressAt = span ? span[0] : at;
  } catch (err) {
    console.error(err);
  }
}, true);

document.addEventListener('mousemove', (e) => {
  if (_winPressAt < 0 || !(e.buttons & 1)) return;
  const root = _winRoot();
  if (!root || _winLast.root !== root || _winComposing) return;
  try {
    _winOpenAtPointer(root, e, _winPressAt);
  } catch (err) {
    console.error(err);
  }
}, true);

document.addEventListener('mouseup', () => { _winPressAt = -1; }, true);

document.addEventListener('dragover', (e) => {
  const root = _winTarget(e);
  if (!root || _winComposing) return;
  try {
    _winOpenAtPointer(root, e, -1);
  } catch (err) {
    console.error(err);
  }
}, true);

document.addEventListener('compositionstart', () => { _winComposing = true; }, true);
document.addEventListener('compositionend', () => {
  _winComposing = false;
  setTimeout(() => fitTypingWindow(), 0);
}, true);

/** Refits once the work of the moment is done (a key's edit, a new text shown). */
const _winFitSoon = () => setTimeout(() => {
  try { fitTypingWindow(); } catch (e) { console.error(e); }
}, 0);

document.addEventListener('selectionchange', () => {
  try {
    fitTypingWindow();
  } catch (e) {
    console.error(e);
  }
});
document.addEventListener('input', _winFitSoon, true);
document.addEventListener('doc-shown', _winFitSoon);
