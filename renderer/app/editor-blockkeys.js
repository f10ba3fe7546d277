// @ts-check
// Keys and clicks that move between the rich view's blocks where the engine alone would leave the
// caret or the text in the wrong block: Enter out of a nested list or a footnote, Tab past a
// table's last cell, a click between blocks, and "---" typed above the document's end blocks.

/** The element a selection end stands in. @param {Node} node */
function _elementOf(node) {
  return node.nodeType === 1 ? /** @type {Element} */ (node) : node.parentElement;
}

/** Puts a collapsed caret at the start of a node. @param {Selection} sel @param {Node} node */
function _caretAtStart(sel, node) {
  const r = document.createRange();
  r.setStart(node, 0);
  r.collapse(true);
  sel.removeAllRanges();
  sel.addRange(r);
}

/**
 * A click in the gap between two blocks leaves the caret on the editing element itself, which
 * the editor takes as the very top of the document: the caret goes to the nearest block (its
 * start when below the click, its end when above) and the view stays where it was.
 * @param {MouseEvent} e @param {number} top the scroll place when the button went down
 */
function caretToNearestBlock(e, top) {
  const root = editorEl();
  const sel = window.getSelection();
  if (!root || isSV() || !sel || !sel.rangeCount || !sel.isCollapsed || sel.anchorNode !== root) return;
  /** @type {Element | null} */
  let best = null;
  let dist = Infinity;
  let below = false;
  for (const k of Array.from(root.children)) {
    const r = k.getBoundingClientRect();
    if (!r.height) continue;
    const d = e.clientY < r.top ? r.top - e.clientY : e.clientY > r.bottom ? e.clientY - r.bottom : 0;
    if (d < dist) {
      dist = d;
      best = k;
      below = e.clientY < r.top;
    }
  }
  if (!best) return;
  if (_rendered(best)) {
    _caretInSource(sel, best, !below);
    root.scrollTop = top;
    return;
  }
  const walk = document.createTreeWalker(best, NodeFilter.SHOW_TEXT);
  /** @type {Node | null} */
  let text = null;
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    if (!(n.textContent || '').trim()) continue;
    text = n;
    if (below) break;
  }
  const r = document.createRange();
  if (text) r.setStart(text, below ? 0 : (text.textContent || '').length);
  else r.selectNodeContents(best);
  r.collapse(true);
  sel.removeAllRanges();
  sel.addRange(r);
  root.scrollTop = top;
}

/** Whether a block shows a rendering in place of its source (code, math, HTML, a diagram). @param {Element | null} block */
function _rendered(block) {
  return !!block && block.classList.contains('vditor-ir__node') && !!block.querySelector(':scope > .vditor-ir__preview');
}

/**
 * Puts the caret at the start or end of a rendered block's source and opens the block to show
 * it: typing there goes into the source, where the writer sees the caret.
 * @param {Selection} sel @param {Element} block @param {boolean} atEnd
 */
function _caretInSource(sel, block, atEnd) {
  const walk = document.createTreeWalker(block, NodeFilter.SHOW_TEXT, {
    acceptNode: (n) => (n.parentElement && n.parentElement.closest('.vditor-ir__preview, span.vditor-ir__marker, [data-type$="-marker"]')
      ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT),
  });
  /** @type {Node | null} */
  let at = null;
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    if (!(n.textContent || '').replace(/\n$/, '')) continue;
    at = n;
    if (!atEnd) break;
  }
  const r = document.createRange();
  if (at) {
    const t = at.textContent || '';
    r.setStart(at, !atEnd ? 0 : t.endsWith('\n') ? t.length - 1 : t.length);
  } else {
    const code = block.querySelector('.vditor-ir__marker--pre code, .vditor-ir__marker--pre') || block;
    r.selectNodeContents(code);
    r.collapse(!atEnd);
  }
  r.collapse(true);
  sel.removeAllRanges();
  sel.addRange(r);
  const root = editorEl();
  if (root) for (const x of Array.from(root.querySelectorAll('.vditor-ir__node--expand'))) if (x !== block) x.classList.remove('vditor-ir__node--expand');
  block.classList.add('vditor-ir__node--expand');
  const el = _elementOf(r.startContainer);
  if (el) el.scrollIntoView({ block: 'nearest' });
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

/** The top-level block that holds a node, or null. @param {Element} root @param {Node | null} node */
function _topBlock(root, node) {
  while (node && node.parentNode !== root) node = node.parentNode;
  return node && node.nodeType === 1 ? /** @type {Element} */ (node) : null;
}

/**
 * A rendered block at the document's edge, or one the caret stands in outside its source: the
 * browser's own caret would sit in the rendering (or on the editing element), where the first
 * key is lost and the rest land beside the block, and Backspace merges the rendering into the
 * block before. Ctrl+End and Ctrl+Home go to the end and start of such a block's source, and a key
 * typed with the caret in a rendering goes there first.
 */
document.addEventListener('keydown', (e) => {
  if (e.defaultPrevented || e.isComposing || e.altKey || e.metaKey) return;
  const root = editorEl();
  const sel = window.getSelection();
  if (!root || isSV() || !sel || !(e.target instanceof Node) || !root.contains(e.target)) return;
  if (e.ctrlKey && !e.shiftKey && (e.key === 'End' || e.key === 'Home')) {
    const end = e.key === 'End';
    let block = end ? root.lastElementChild : root.firstElementChild;
    if (end) while (block && /^(link-ref-defs|footnotes)-block$/.test(block.getAttribute('data-type') || '')) block = block.previousElementSibling;
    if (!_rendered(block) || (end && block !== root.lastElementChild)) return;
    e.preventDefault();
    _caretInSource(sel, /** @type {Element} */ (block), end);
    return;
  }
  if (e.ctrlKey || !sel.rangeCount || !sel.isCollapsed || !sel.anchorNode) return;
  if (e.key.length !== 1 && !/^(Enter|Backspace|Delete)$/.test(e.key)) return;
  const at = sel.anchorNode;
  if (at === root) {
    // On the editing element itself: the block before the caret, else the one after.
    const before = root.childNodes[sel.anchorOffset - 1];
    const after = root.childNodes[sel.anchorOffset];
    const block = before && before.nodeType === 1 ? /** @type {Element} */ (before) : null;
    const next = after && after.nodeType === 1 ? /** @type {Element} */ (after) : null;
    if (_rendered(block)) _caretInSource(sel, /** @type {Element} */ (block), true);
    else if (!block && _rendered(next)) _caretInSource(sel, /** @type {Element} */ (next), false);
    return;
  }
  const block = _topBlock(root, at);
  const el = _elementOf(at);
  if (!block || !el || !_rendered(block) || el.closest('.vditor-ir__marker--pre')) return;
  // The start of the source for a caret in the upper half of the rendering, else its end.
  const c = sel.getRangeAt(0).getBoundingClientRect();
  const b = block.getBoundingClientRect();
  const upper = el.closest('[data-type$="-open-marker"]') || (c.height > 0 && c.top + c.height / 2 < b.top + b.height / 2);
  _caretInSource(sel, block, !upper);
}, true);

/** Whether an element holds no text a writer typed (markers, caret marks and line ends aside). @param {Element} el */
function holdsNoText(el) {
  return !el.querySelector('ul, ol, table, pre, img') && (el.textContent || '').replace(/[\u200b\n\s]/g, '') === '';
}

/**
 * Enter in an empty list item inside another item goes out one level, and Enter in an empty
 * paragraph at the end of a footnote definition leaves the footnotes: the engine alone keeps such
 * lines inside the outer item, so whatever the writer types next lands indented in the list.
 */
document.addEventListener('keydown', (e) => {
  if (e.key !== 'Enter' || e.shiftKey || e.ctrlKey || e.altKey || e.metaKey || e.isComposing) return;
  const root = editorEl();
  const sel = window.getSelection();
  if (!root || isSV() || !sel || !sel.rangeCount || !sel.isCollapsed || !sel.anchorNode || !root.contains(sel.anchorNode)) return;
  const at = _elementOf(sel.anchorNode);
  if (!at) return;
  const def = at.closest('[data-type="footnotes-def"]');
  const li = at.closest('li');
  const list = li && li.parentElement;
  const outer = list && list.parentElement;
  /** @type {Element | null} */
  let caretIn = null;
  if (def && root.contains(def)) {
    const p = at.closest('p');
    const block = def.closest('[data-type="footnotes-block"]');
    if (!p || p.parentElement !== def || p === def.querySelector('p') || p.nextElementSibling || !holdsNoText(p) || !block) return;
    p.remove();
    caretIn = document.createElement('p');
    caretIn.setAttribute('data-block', '0');
    caretIn.textContent = '\n';
    block.after(caretIn);
  } else if (li && list && outer && root.contains(li) && outer.tagName === 'LI' && holdsNoText(li) && !li.querySelector('p:not(:only-child)')) {
    // Items after this one stay nested, now under it.
    if (li.nextElementSibling) {
      const rest = /** @type {Element} */ (list.cloneNode(false));
      while (li.nextElementSibling) rest.appendChild(li.nextElementSibling);
      li.appendChild(rest);
    }
    outer.after(li);
    if (!list.children.length) list.remove();
    caretIn = li.querySelector('p') || li;
  } else {
    return;
  }
  e.preventDefault();
  e.stopImmediatePropagation();
  _caretAtStart(sel, caretIn);
  // The engine's own input pass renders the changed block again and records the edit.
  root.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertParagraph' }));
}, true);

/**
 * The engine renders the block being typed in together with the footnotes and link definitions
 * at the document's end; a block that starts with "---" then opens front matter that swallows
 * them all. Such a block is rendered alone, and those blocks are put back after it.
 * @type {Element[] | null}
 */
let parkedEndBlocks = null;
document.addEventListener('input', (e) => {
  const root = editorEl();
  const sel = window.getSelection();
  if (!root || isSV() || e.target !== root || !sel || !sel.anchorNode || !root.contains(sel.anchorNode)) return;
  let block = _elementOf(sel.anchorNode);
  while (block && block.parentElement !== root) block = block.parentElement;
  if (!block || !(block.textContent || '').replace(/\u200b/g, '').trimStart().startsWith('---')) return;
  const ends = Array.from(root.querySelectorAll(':scope > [data-type="footnotes-block"], :scope > [data-type="link-ref-defs-block"]')).filter((b) => b !== block);
  if (!ends.length) return;
  for (const b of ends) b.remove();
  parkedEndBlocks = ends;
}, true);
document.addEventListener('input', () => {
  const root = editorEl();
  if (!parkedEndBlocks) return;
  if (root) for (const b of parkedEndBlocks) root.appendChild(b);
  parkedEndBlocks = null;
});

// Tab in a table's last cell adds a row and goes to its first cell; the engine alone stays put.
document.addEventListener('keydown', (e) => {
  if (e.key !== 'Tab' || e.shiftKey || e.ctrlKey || e.altKey || e.metaKey || e.isComposing) return;
  const root = editorEl();
  const sel = window.getSelection();
  if (!root || isSV() || !sel || !sel.rangeCount || !sel.anchorNode || !root.contains(sel.anchorNode)) return;
  const at = _elementOf(sel.anchorNode);
  const cell = at && at.closest('td, th');
  const row = cell && cell.parentElement;
  const section = row && row.parentElement;
  const table = cell && cell.closest('table');
  if (!cell || !row || !section || !table || !root.contains(table) || cell.nextElementSibling || row.nextElementSibling) return;
  if (section.tagName === 'THEAD' && section.nextElementSibling) return;
  const fresh = document.createElement('tr');
  for (const c of Array.from(row.children)) {
    const td = document.createElement('td');
    const align = c.getAttribute('align');
    if (align) td.setAttribute('align', align);
    td.textContent = ' ';
    fresh.appendChild(td);
  }
  if (section.tagName === 'THEAD') {
    const body = document.createElement('tbody');
    body.appendChild(fresh);
    section.after(body);
  } else {
    row.after(fresh);
  }
  e.preventDefault();
  e.stopImmediatePropagation();
  _caretAtStart(sel, /** @type {Node} */ (fresh.firstElementChild && fresh.firstElementChild.firstChild));
  root.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText' }));
}, true);

/** Stands for a cell's pipe while the engine reads the markup; never in a document it touches. */
const CELL_PIPE = '\uE01F';

/**
 * The cells of the tables in rich-view markup with their bare pipes as the stand-in: the engine
 * writes a pipe inside a cell (in code, or from "&#124;") back as a bare "|", which splits the
 * cell the next time the text is read. Already escaped ones and rendered previews are left.
 * @param {string} html @returns {string | null} null when there is nothing to mark
 */
function markCellPipes(html) {
  if (typeof html !== 'string' || !html.includes('<table') || html.includes(CELL_PIPE)) return null;
  let marked = false;
  const out = html.replace(/<table[\s\S]*?<\/table>/g, (seg) => {
    if (!seg.includes('|')) return seg;
    let here = false;
    const t = document.createElement('template');
    t.innerHTML = seg;
    const walk = document.createTreeWalker(t.content, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      const el = n.parentElement;
      const text = n.nodeValue || '';
      if (!text.includes('|') || !el || !el.closest('td, th') || el.closest('[data-type="backslash"], .vditor-ir__preview')) continue;
      n.nodeValue = text.replace(/(^|[^\\])\|/g, (_, c) => c + CELL_PIPE).replace(/(^|[^\\])\|/g, (_, c) => c + CELL_PIPE);
      here = true;
    }
    marked = marked || here;
    return here ? t.innerHTML : seg;
  });
  return marked ? out : null;
}

/**
 * Makes the engine keep the pipes inside table cells: written out escaped ("\|", which means the
 * same in a cell, in code too), and as they were when it redraws a block.
 * @param {any} lute
 */
function keepCellPipes(lute) {
  const toMd = lute.VditorIRDOM2Md;
  const spin = lute.SpinVditorIRDOM;
  if (typeof toMd !== 'function' || typeof spin !== 'function') return;
  lute.VditorIRDOM2Md = (/** @type {string} */ html) => {
    const marked = markCellPipes(html);
    if (marked === null) return toMd.call(lute, html);
    return toMd.call(lute, marked).split(CELL_PIPE).join('\\|');
  };
  lute.SpinVditorIRDOM = (/** @type {string} */ html) => {
    const marked = markCellPipes(html);
    if (marked === null) return spin.call(lute, html);
    return spin.call(lute, marked).split(CELL_PIPE).join('|');
  };
}
