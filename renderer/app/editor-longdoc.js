// @ts-check
// Long documents in the rich view: the engine's text conversion run by run, the undo markup
// kept per block, and the typing paths that keep a key's cost from growing with the document.

/** A code block written between fences (not indented). @param {Element} el */
function _fencedCode(el) {
  const a = el.firstElementChild;
  const b = el.lastElementChild;
  return !!a && !!b && a.getAttribute('data-type') === 'code-block-open-marker'
    && b.getAttribute('data-type') === 'code-block-close-marker';
}

/**
 * Top-level blocks whose Markdown never depends on their neighbours. White space at either
 * end is kept inside a document but dropped at its ends, so such blocks are never cut at.
 * @param {Element} el
 */
function _standaloneBlock(el) {
  const text = el.textContent || '';
  if (!/^[^\s\u200b]/.test(text) || !/[^\s\u200b]$/.test(text)) return false;
  const t = el.tagName;
  if (/^H[1-6]$/.test(t)) return true;
  if (t === 'P' || t === 'HR') return !el.getAttribute('data-type');
  return t === 'DIV' && el.getAttribute('data-type') === 'code-block' && _fencedCode(el);
}

/** Blocks that hold text for the whole document (definitions, notes, the outline). */
const _GLOBAL_BLOCK = /^(link-ref-defs-block|footnotes-block|toc-block)$/;

/**
 * Below `minChars` of markup the whole conversion is quick enough. Runs are cut only where
 * both blocks are standalone; below `fineChars` at every such place, so that a pause converts
 * again only the blocks typed in (a few kilobytes of text already take tens of milliseconds
 * whole on a busy machine); from there on only where the run so far has `runChars` and the
 * block before the cut has a markup length divisible by `every`: each call of the engine costs
 * about a millisecond, and cuts chosen by the blocks' own markup stay where they were when text
 * before them changes.
 */
const _chunking = { minChars: 8192, fineChars: 32768, runChars: 4096, every: 4 };

/** The last conversion's text of each run of blocks, by the run's markup. @type {Map<string, string>} */
let _runText = new Map();

/**
 * The Markdown of the rich view's markup converted run by run, reusing the text of runs that
 * did not change since the last call. A run is cut only between two standalone blocks, so the
 * text is the same as that of the whole conversion; null whenever that cannot be known, and the
 * caller converts the whole markup.
 * @param {Element} root the editing element @param {string} html its markup
 * @param {(html: string) => string} toMd the whole conversion
 * @returns {string | null}
 */
function chunkedMarkdown(root, html, toMd) {
  const kids = root ? root.children : null;
  if (!kids || root === _runsDistrusted || html.length < _chunking.minChars || kids.length < 8 || root.childNodes.length !== kids.length) return null;
  _watchBlocks(root);
  if (!html.startsWith(_blockOuter(kids[0])) || !html.endsWith(_blockOuter(kids[kids.length - 1]))) return null;
  const fine = html.length < _chunking.fineChars;
  const runChars = fine ? 0 : _chunking.runChars;
  const every = fine ? 1 : _chunking.every;
  /** @type {string[]} */
  const runs = [];
  let run = '';
  let total = 0;
  let prevFree = false;
  let prevLen = 0;
  for (let i = 0; i < kids.length; i++) {
    const el = kids[i];
    const type = el.getAttribute('data-type') || '';
    // After an indented code block the engine writes the code blocks that follow differently.
    if (_GLOBAL_BLOCK.test(type) || (type === 'code-block' && !_fencedCode(el))) return null;
    const h = _blockOuter(el);
    const free = _standaloneBlock(el);
    total += h.length;
    if (i > 0 && prevFree && free && run.length >= runChars && prevLen % every === 0) {
      runs.push(run);
      run = h;
    } else run += h;
    prevFree = free;
    prevLen = h.length;
  }
  runs.push(run);
  if (total !== html.length || runs.join('') !== html) return null;
  const next = new Map();
  /** @type {string[]} */
  const out = [];
  for (const r of runs) {
    let md = next.get(r);
    if (md === undefined) md = _runText.get(r);
    if (md === undefined) md = toMd(r);
    // Each run reads back as whole blocks ending in one line end, else its joins are unsure.
    if (!md.endsWith('\n') || md.endsWith('\n\n') || !md.trim()) return null;
    next.set(r, md);
    out.push(md);
  }
  _runText = next;
  return out.join('\n');
}

/** The editing element whose runs once gave a text the whole conversion did not: converted whole until the next load. @type {Element | null} */
let _runsDistrusted = null;
/** The engine's conversion of a run of blocks, as the editor's text takes it; set with the editor. @type {((html: string) => string) | null} */
let _runConvert = null;

/**
 * The Markdown of the rich view's markup from the text kept for its runs of blocks, only the runs
 * changed since converted now, on the page's thread; null when the view cannot be cut into runs
 * (the whole conversion is needed then). The page's own steps over the whole text are the caller's.
 * @param {string} html the view's markup as it is now
 * @returns {string | null}
 */
function markdownFromRuns(html) {
  const v = vditor && vditor.vditor;
  const root = v && v.ir && v.ir.element;
  if (!root || v.currentMode !== 'ir' || !_runConvert || root === _runsDistrusted) return null;
  return chunkedMarkdown(root, html, _runConvert);
}

/**
 * The whole conversion read a text of this view otherwise than its runs did: its texts are made
 * whole until the next load, and no run's text is taken again. @param {Element} root
 */
function runsFoundWrong(root) {
  _runsDistrusted = root;
  _runText = new Map();
}

/**
 * Runs a whole-text render of the rich view with its editing element not drawn: the editor
 * reads each code block's drawn text while it adds the copy buttons, which with the element
 * drawn lays out the whole document once per code block.
 * @param {() => void} fn
 */
function withoutDrawing(fn) {
  const v = vditor && vditor.vditor;
  const root = v && v.ir && v.ir.element;
  if (!root) {
    fn();
    return;
  }
  const was = root.style.display;
  root.style.display = 'none';
  try {
    fn();
  } finally {
    root.style.display = was;
    // Hiding the focused element drops the browser's editing caret while the page still reports
    // the selection and the focus: keys typed next would insert nothing until the editor sets a
    // selection of its own. The selection is set again now that the element is drawn.
    const sel = window.getSelection();
    if (sel && sel.rangeCount && root.contains(document.activeElement) && root.contains(sel.anchorNode)) {
      const range = sel.getRangeAt(0).cloneRange();
      sel.removeAllRanges();
      sel.addRange(range);
    }
  }
}

/**
 * The markup of the rich view's top-level blocks as the undo steps take it, kept per block and
 * dropped when anything inside the block changes. @type {WeakMap<Element, string>}
 */
let _blockMarkup = new WeakMap();
/** Each top-level block's own markup, kept and dropped the same way. @type {WeakMap<Element, string>} */
let _blockHtml = new WeakMap();
/** @type {{root: Element, observer: MutationObserver} | null} */
let _blockWatch = null;

/** @param {Element} root @param {MutationRecord[]} records */
function _dropChangedBlocks(root, records) {
  for (const r of notWindowRecords(records)) {
    /** @type {Node} */
    let n = r.target;
    if (n === root) {
      // A block put back may have changed while it was out, unseen.
      for (const a of Array.from(r.addedNodes)) {
        _blockMarkup.delete(/** @type {Element} */ (a));
        _blockHtml.delete(/** @type {Element} */ (a));
      }
      continue;
    }
    while (n.parentNode && n.parentNode !== root) n = n.parentNode;
    // A change in a block taken out since: the block is dropped too, in case it comes back.
    _blockMarkup.delete(/** @type {Element} */ (n));
    _blockHtml.delete(/** @type {Element} */ (n));
  }
}

/** Starts watching a root's blocks, or brings the kept markup up to date. @param {Element} root */
function _watchBlocks(root) {
  if (!_blockWatch || _blockWatch.root !== root) {
    if (_blockWatch) _blockWatch.observer.disconnect();
    _blockMarkup = new WeakMap();
    _blockHtml = new WeakMap();
    const observer = new MutationObserver((records) => _dropChangedBlocks(root, records));
    observer.observe(root, { subtree: true, childList: true, attributes: true, characterData: true });
    _blockWatch = { root, observer };
  }
  _dropChangedBlocks(root, _blockWatch.observer.takeRecords());
}

/** A top-level block's markup, kept until it changes. @param {Element} el */
function _blockOuter(el) {
  let html = _blockHtml.get(el);
  if (html === undefined) {
    html = windowFreeMarkup(el, el.outerHTML);
    _blockHtml.set(el, html);
  }
  return html;
}

/**
 * Takes the rich view's blocks out into a fragment, with the markup kept for them as they are now.
 * @param {Element} root
 */
function takeBlocksOut(root) {
  if (_blockWatch && _blockWatch.root === root) _dropChangedBlocks(root, _blockWatch.observer.takeRecords());
  const nodes = document.createDocumentFragment();
  while (root.firstChild) nodes.appendChild(root.firstChild);
  return nodes;
}

/**
 * Puts blocks taken out with `takeBlocksOut` back in place of what the view holds, when nothing in
 * them changed since (the caller watched them): the markup kept for them holds again.
 * @param {Element} root @param {DocumentFragment} nodes
 */
function putBlocksBack(root, nodes) {
  const watched = !!_blockWatch && _blockWatch.root === root;
  if (watched) _dropChangedBlocks(root, /** @type {{observer: MutationObserver}} */ (_blockWatch).observer.takeRecords());
  root.replaceChildren(nodes);
  // Only the exchange itself was seen since.
  if (watched) /** @type {{observer: MutationObserver}} */ (_blockWatch).observer.takeRecords();
}

/**
 * The rich view's markup from its blocks' kept markup; null when the root holds anything but
 * elements. @param {Element} root
 */
function rootMarkup(root) {
  _watchBlocks(root);
  let out = '';
  for (let n = root.firstChild; n; n = n.nextSibling) {
    if (n.nodeType !== 1) return null;
    out += _blockOuter(/** @type {Element} */ (n));
  }
  return out;
}

/**
 * The rich view's whole markup from the blocks kept and the changed ones taken again, each block
 * with rendered previews through `single` (the engine's own taking of a root holding only that
 * block); null when the root holds anything but elements or is a preview itself.
 * @param {Element} root @param {(wrap: Element) => string} single
 */
function undoMarkup(root, single) {
  _watchBlocks(root);
  const preview = '.vditor-ir__preview[data-render="1"]';
  let out = '';
  for (let n = root.firstChild; n; n = n.nextSibling) {
    if (n.nodeType !== 1) return null;
    const el = /** @type {Element} */ (n);
    let html = _blockMarkup.get(el);
    if (html === undefined) {
      if (el.matches(preview)) return null;
      if (el.querySelector(preview)) {
        const wrap = document.createElement('div');
        wrap.appendChild(windowFreeCopy(el, /** @type {Element} */ (el.cloneNode(true))));
        html = single(wrap);
      } else html = _blockOuter(el);
      _blockMarkup.set(el, html);
    }
    out += html;
  }
  return out;
}

const _WBR = '<span class="vditor-wbr"></span>';

/**
 * The rich view's markup for an undo step with the caret marked as the engine marks it, built
 * from a copy of the caret's block: the engine puts its mark into the live document and sets the
 * selection again, which makes the browser lay the document out. Null where the copy might read
 * differently (no caret inside a block, a mark already there, blocks the markup cannot be kept
 * for); the engine's own way is then taken.
 * @param {Element} root @param {(wrap: Element) => string} single
 * @returns {string | null}
 */
function caretMarkup(root, single) {
  const sel = window.getSelection();
  const range = sel && sel.rangeCount ? sel.getRangeAt(0) : null;
  if (!range || !root.contains(range.startContainer) || root.querySelector('wbr')) return null;
  /** @type {Node} */
  let block = range.startContainer;
  /** @type {number[]} */
  const path = [];
  while (block.parentNode && block.parentNode !== root) {
    path.push(Array.prototype.indexOf.call(block.parentNode.childNodes, block));
    block = block.parentNode;
  }
  if (block === root || block.nodeType !== 1) return null;
  // Takes every block's markup; the engine marks the first such span it finds, so none may be there.
  const whole = undoMarkup(root, single);
  if (whole === null || whole.includes('vditor-wbr')) return null;
  const copy = windowFreeCopy(/** @type {Element} */ (block), /** @type {Element} */ (block.cloneNode(true)));
  /** @type {Node} */
  let at = copy;
  for (let i = path.length - 1; i >= 0; i--) at = at.childNodes[path[i]];
  const mark = document.createElement('span');
  mark.className = 'vditor-wbr';
  const offset = range.startOffset;
  if (at.nodeType === 3) {
    const rest = /** @type {Text} */ (at).splitText(offset);
    rest.before(mark);
  } else at.insertBefore(mark, at.childNodes[offset] || null);
  let html;
  if (copy.querySelector('.vditor-ir__preview[data-render="1"]')) {
    const wrap = document.createElement('div');
    wrap.appendChild(copy);
    html = single(wrap);
  } else html = copy.outerHTML;
  let out = '';
  for (let n = root.firstChild; n; n = n.nextSibling) {
    out += n === block ? html : /** @type {string} */ (_blockMarkup.get(/** @type {Element} */ (n)));
  }
  return out.replace(_WBR, '<wbr>');
}

/** Takes every block's undo markup of a view, as the undo steps take it. @type {((root: Element) => void) | null} */
let _takeUndoMarkup = null;

/** Set when a text was loaded and not yet edited. */
let _undoBaseStale = false;

/**
 * The editor keeps a copy of the loaded markup to diff the first edit against; code
 * highlighting and formulas drawn after that copy would make that diff span the whole document
 * (seconds in a long one). Right before the first typed edit after a load, the copy is taken
 * again from what the editor shows.
 */
function settleUndoBase() {
  _runsDistrusted = null;
  _undoBaseStale = true;
  _untouchedSinceLoad = true;
  _warmLongViewLater();
}

/**
 * Set from a load until anything could have changed the text (a key, a click, a paste, a drop,
 * a page command): the editor's steps meanwhile record only what the view drew after the load,
 * and each diff of them against the last spans the whole document (many seconds in a long one).
 */
let _untouchedSinceLoad = false;

/** Something may change the text from now on: the editor's steps are recorded as it takes them. */
function undoBaseTouched() {
  _untouchedSinceLoad = false;
}

for (const type of ['keydown', 'beforeinput', 'input', 'paste', 'cut', 'drop', 'mousedown', 'click', 'compositionstart']) {
  document.addEventListener(type, (e) => {
    const root = vditor && vditor.vditor ? vditor.vditor.element : null;
    if (_untouchedSinceLoad && root && e.target instanceof Node && root.contains(e.target)) _untouchedSinceLoad = false;
  }, true);
}

/**
 * After a long text is loaded into the rich view, the work its first key would otherwise do is
 * done while the writer has not typed yet: every block's undo markup taken and the text made
 * off the page's thread.
 */
const _warmLongViewLater = debounce(() => {
  const v = vditor && vditor.vditor;
  const root = v && v.ir && v.ir.element;
  if (!root || v.currentMode !== 'ir' || !root.isConnected || !canConvertOffThread() || !longView(root)) return;
  const idle = /** @type {any} */ (window).requestIdleCallback;
  const warm = () => {
    if (vditor.vditor !== v || v.currentMode !== 'ir') return;
    try {
      if (_takeUndoMarkup) _takeUndoMarkup(root);
    } catch (e) {
      console.error(e);
    }
    viewText.soon().catch(() => {});
  };
  if (typeof idle === 'function') idle(warm, { timeout: 3000 });
  else warm();
}, 1200);

document.addEventListener('beforeinput', (e) => {
  if (!_undoBaseStale) return;
  _undoBaseStale = false;
  const v = vditor && vditor.vditor;
  const root = v && v.ir && v.ir.element;
  if (!root || v.currentMode !== 'ir' || !(e.target instanceof Node) || !root.contains(e.target)) return;
  const st = v.undo && v.undo.ir;
  if (!st || typeof v.undo.addCaret !== 'function') return;
  try {
    if (st.undoStack.length > 1) {
      // Steps since the load that changed no text (previews drawn, code highlighted) were taken
      // with the caret elsewhere, often nowhere: undoing the first edit would put it there. With
      // the text still as loaded, the history starts again from what the view shows now.
      const tab = activeTab;
      if (!tab || typeof v.undo.clearStack !== 'function' || typeof v.undo.addToUndoStack !== 'function') return;
      // A long view's text is not converted for this: a change since the load marked the tab.
      if (viewText.isLong() ? tab.dirty : vditor.getValue() !== tab.saved) return;
      v.undo.clearStack(v);
      v.undo.addToUndoStack(v);
      return;
    }
    st.lastText = v.undo.addCaret(v, true);
  } catch (err) {
    console.error(err);
  }
}, true);

/** The engine's last redrawn block markup when it read the same as what it was drawn from. @type {string | null} */
let _sameBlockMarkup = null;

/**
 * Makes the engine's redraw of a block after a key keep the block's nodes when the redrawn markup
 * reads exactly as the block does: new nodes for the block make the browser's next edit and frame
 * cost more the longer the document.
 * @param {any} lute @param {Element} root
 */
function _keepUnchangedBlocks(lute, root) {
  const own = Object.getOwnPropertyDescriptor(Element.prototype, 'outerHTML');
  if (!lute || typeof lute.SpinVditorIRDOM !== 'function' || !own || !own.get || !own.set) return;
  const spin = lute.SpinVditorIRDOM;
  lute.SpinVditorIRDOM = (/** @type {string} */ html) => {
    const out = spin.call(lute, html);
    _sameBlockMarkup = out === html ? out : null;
    // The engine writes the block back in the same task; nothing else may match it later.
    if (_sameBlockMarkup !== null) queueMicrotask(() => { _sameBlockMarkup = null; });
    return out;
  };
  const get = own.get;
  const set = own.set;
  Object.defineProperty(Element.prototype, 'outerHTML', {
    configurable: true,
    enumerable: own.enumerable,
    get() {
      return get.call(this);
    },
    set(/** @type {string} */ html) {
      if (_sameBlockMarkup !== null && html === _sameBlockMarkup && this !== root && root.contains(this)) {
        _sameBlockMarkup = null;
        if (get.call(this) === html) {
          // The engine's caret mark split the text at the caret and leaves an empty piece behind.
          const mark = this.querySelector('wbr');
          const after = mark && mark.previousSibling && mark.previousSibling.nodeType === 3 ? mark.nextSibling : null;
          if (after && after.nodeType === 3 && !after.nodeValue) after.remove();
          return;
        }
      }
      set.call(this, html);
    },
  });
}

/** Markup anywhere in the view that makes the engine redraw more than the block typed in. */
const _REDRAW_BLOCKERS = '.vditor-ir__node--expand, .vditor-ir__preview[data-render="2"], :scope > [data-type="link-ref-defs-block"], :scope > [data-type="footnotes-block"], [data-type="toc-block"]';
/**
 * The last answer for the view and the watch that tells it still holds: typed letters change only
 * text, which the selector never looks at, so the walk over the whole view is done again only
 * after nodes or attributes changed. @type {{root: Element, observer: MutationObserver, has: boolean, stale: boolean} | null}
 */
let _blockerWatch = null;

/** Whether the view holds any of those blocks. @param {Element} root */
function _viewHasRedrawBlockers(root) {
  if (typeof MutationObserver !== 'function') return !!root.querySelector(_REDRAW_BLOCKERS);
  if (!_blockerWatch || _blockerWatch.root !== root) {
    if (_blockerWatch) _blockerWatch.observer.disconnect();
    // Records handed to the callback are gone from the queue, so the callback marks them too.
    const observer = new MutationObserver((records) => { if (_blockerWatch && notWindowRecords(records).length) _blockerWatch.stale = true; });
    observer.observe(root, { subtree: true, childList: true, attributes: true });
    _blockerWatch = { root, observer, has: false, stale: true };
  }
  const w = _blockerWatch;
  if (notWindowRecords(w.observer.takeRecords()).length) w.stale = true;
  if (w.stale) {
    w.has = !!root.querySelector(_REDRAW_BLOCKERS);
    w.stale = false;
  }
  return w.has;
}

/** The engine's set-up only, not its redraw, was asked of it for the key being handled. */
let _redrawSkipped = false;

/**
 * Whether the engine's redraw after a key would leave the document as it is: a letter typed in a
 * plain top-level paragraph whose markup, with the engine's caret mark where the caret is, reads
 * back the same. Anything else (other blocks, spaces, marks the engine treats by their look, open
 * markers, blocks it moves or renders after a key) is left to the engine.
 * @param {any} v the editor's internals @param {Element} root @param {InputEvent} e
 */
function _redrawNeedless(v, root, e) {
  if (e.inputType !== 'insertText' || e.isComposing || typeof e.data !== 'string' || !e.data || /[\s\u2018\u201c\u300a]/.test(e.data)) return false;
  const sel = window.getSelection();
  if (!sel || sel.rangeCount !== 1 || !sel.isCollapsed) return false;
  const range = sel.getRangeAt(0);
  const at = range.startContainer;
  if (at.nodeType !== 3) return false;
  /** @type {Node} */
  let block = at;
  /** @type {number[]} */
  const path = [];
  while (block.parentNode && block.parentNode !== root) {
    path.push(Array.prototype.indexOf.call(block.parentNode.childNodes, block));
    block = block.parentNode;
  }
  const el = /** @type {Element} */ (block);
  if (block.parentNode !== root || el.tagName !== 'P' || el.getAttribute('data-type') || el.querySelector('[style], [data-block], wbr, .vditor-ir__preview')) return false;
  // The engine takes a paragraph whose last line reads as a rule or a heading underline by its look.
  const lines = (el.textContent || '').split('\n');
  if (lines.length > 1 || /^[\s\-=_*]*$/.test(lines[0])) return false;
  if (_viewHasRedrawBlockers(root)) return false;
  if (path.length === 1 && _inertEdit(el, /** @type {Text} */ (at), range.startOffset, e.data)) {
    _steadyBlock = { el, html: el.outerHTML };
    return true;
  }
  const copy = /** @type {Element} */ (el.cloneNode(true));
  /** @type {Node} */
  let node = copy;
  for (let i = path.length - 1; i >= 0; i--) node = node.childNodes[path[i]];
  const rest = /** @type {Text} */ (node).splitText(range.startOffset);
  rest.before(document.createElement('wbr'));
  const html = copy.outerHTML;
  const same = v.lute.SpinVditorIRDOM(html) === html;
  _sameBlockMarkup = null;
  _steadyBlock = same ? { el, html: el.outerHTML } : null;
  return same;
}

/**
 * The paragraph last found to read back as the engine draws it, with its markup then: the engine's
 * reading of a paragraph costs more than the rest of a key, and letters typed into its plain text
 * leave that reading as it was. @type {{el: Element, html: string} | null}
 */
let _steadyBlock = null;

/** Text with no character the engine reads as a mark: letters, digits and everyday punctuation. */
const _INERT_TEXT = /^[\p{L}\p{N}\p{M} ,.;?!()'\u00b7\u2014\u2026\u2018\u2019\u201c\u201d\u3001-\u303f\uff01-\uff5e]*$/u;

/**
 * Whether text just typed into a text node right under the paragraph leaves the engine's reading
 * of the paragraph as it was before the key: the paragraph read back the same then and is
 * otherwise unchanged, the node holds no mark, the new text touches no element beside it (whose
 * marks read by their neighbours), and the paragraph neither starts as another block would nor
 * ends in white space, which the engine drops.
 * @param {Element} el @param {Text} node @param {number} end the offset just after the typed text @param {string} data
 */
function _inertEdit(el, node, end, data) {
  if (!_steadyBlock || _steadyBlock.el !== el) return false;
  const text = node.data;
  const start = end - data.length;
  if (start < 0 || text.slice(start, end) !== data || !_INERT_TEXT.test(text) || /www\./i.test(text)) return false;
  if ((start === 0 && node.previousSibling) || (end === text.length && node.nextSibling)) return false;
  if (!node.previousSibling && /^(\s|\p{N}+[.)])/u.test(text)) return false;
  if (!node.nextSibling && /\s$/.test(text)) return false;
  // The block as it was before the key, read from a copy: the live node holds the caret.
  const copy = /** @type {Element} */ (el.cloneNode(true));
  /** @type {Text} */ (copy.childNodes[Array.prototype.indexOf.call(el.childNodes, node)]).data = text.slice(0, start) + text.slice(end);
  return copy.outerHTML === _steadyBlock.html;
}

document.addEventListener('input', (e) => {
  const v = vditor && vditor.vditor;
  const ir = v && v.ir;
  if (!ir || v.currentMode !== 'ir' || e.target !== ir.element || ir.preventInput || ir.composingLock) return;
  try {
    if (!_redrawNeedless(v, ir.element, /** @type {InputEvent} */ (e))) return;
  } catch (err) {
    console.error(err);
    return;
  }
  // The engine's own way for input it need not draw: its undo step, hints and input report only.
  ir.preventInput = true;
  _redrawSkipped = true;
  setTimeout(() => {
    if (_redrawSkipped) ir.preventInput = false;
    _redrawSkipped = false;
  }, 0);
}, true);
window.addEventListener('input', () => {
  const ir = vditor && vditor.vditor && vditor.vditor.ir;
  if (_redrawSkipped && ir) ir.preventInput = false;
  _redrawSkipped = false;
});

/** Markup length from which the rich view's Markdown is made off the page's thread. */
const LONG_VIEW_CHARS = 65536;

/** Whether the rich view's markup is long enough to be converted off the page's thread. @param {Element} root */
function longView(root) {
  // Asked on every key: the kept blocks' lengths are added up, their markup never joined.
  _watchBlocks(root);
  let length = 0;
  for (let n = root.firstChild; n; n = n.nextSibling) {
    if (n.nodeType !== 1) return root.innerHTML.length >= LONG_VIEW_CHARS;
    length += _blockOuter(/** @type {Element} */ (n)).length;
    if (length >= LONG_VIEW_CHARS) return true;
  }
  return false;
}

/**
 * The engine's Markdown of rich-view markup made now, on the page's thread: for a text that is
 * needed at once and cannot wait for the worker, never left to it. @param {string} html
 */
function markdownNow(html) {
  const lute = vditor && vditor.vditor && vditor.vditor.lute;
  if (!lute) throw new Error('no editor engine');
  const was = _inEditorPause;
  _inEditorPause = false;
  try {
    return String(lute.VditorIRDOM2Md(html)).replace(/\u00a0/g, ' ');
  } finally {
    _inEditorPause = was;
  }
}

/** Set while the editor's delayed work after input runs. */
let _inEditorPause = false;
/** Set when that work asked for the whole view's text and was given none: the text comes off the thread. */
let _pauseTextLater = false;

/** Whether the editor's last pause left its text to be made off the thread; clears the mark. */
function takePauseTextLater() {
  const later = _pauseTextLater;
  _pauseTextLater = false;
  return later;
}

/**
 * After input the editor waits for a pause, then converts the whole view for its input report
 * before it records the undo step. Its timer is run marked, so that this one conversion, in a
 * long view, is left to the worker: the report then comes once the text is made.
 * @param {any} ir the editor's rich view
 */
function _markEditorPause(ir) {
  if (!ir || Object.getOwnPropertyDescriptor(ir, 'processTimeoutId')?.get) return;
  let id = ir.processTimeoutId;
  /** @type {{t: any, fn: Function, ms: number, st: typeof setTimeout} | null} */
  let made = null;
  let armed = false;
  Object.defineProperty(ir, 'processTimeoutId', {
    configurable: true,
    get() {
      // The editor clears the timer and sets the next right away, in the same run.
      if (!armed) {
        armed = true;
        made = null;
        const st = window.setTimeout;
        const once = /** @type {any} */ (function (/** @type {any} */ fn, /** @type {number} */ ms, /** @type {any[]} */ ...rest) {
          if (window.setTimeout === once) window.setTimeout = st;
          armed = false;
          const t = st.call(window, fn, ms, ...rest);
          made = typeof fn === 'function' ? { t, fn, ms, st } : null;
          return t;
        });
        window.setTimeout = once;
        queueMicrotask(() => {
          if (window.setTimeout === once) window.setTimeout = st;
          armed = false;
        });
      }
      return id;
    },
    set(t) {
      const m = made;
      made = null;
      if (!m || m.t !== t) {
        id = t;
        return;
      }
      clearTimeout(t);
      id = m.st.call(window, () => {
        _inEditorPause = true;
        _pauseTextLater = false;
        try {
          m.fn();
        } finally {
          _inEditorPause = false;
          _pauseTextLater = false;
        }
      }, m.ms);
    },
  });
}

/**
 * Keeps typing cheap in long documents: the engine's text conversion reuses unchanged runs of
 * blocks; its hidden outline is rebuilt only when the document shows one; a block is redrawn only
 * when its markup changed; and the empty-editor placeholder comes from a class of the page's own,
 * since the editor's rule matching an empty editing element makes the browser restyle the whole
 * document after every block replacement.
 * @param {any} v the editor's internals
 */
function keepLargeDocumentsFast(v) {
  const lute = v.lute;
  if (v.ir && v.ir.element) _keepUnchangedBlocks(lute, v.ir.element);
  if (lute && typeof lute.VditorIRDOM2Md === 'function') {
    const toMd = lute.VditorIRDOM2Md;
    const whole = (/** @type {string} */ h) => toMd.call(lute, h);
    _runConvert = whole;
    lute.VditorIRDOM2Md = (/** @type {string} */ html) => {
      const root = v.ir && v.ir.element;
      if (_inEditorPause && !_pauseTextLater && root && typeof html === 'string' && html.length >= LONG_VIEW_CHARS
        && typeof v.options.input === 'function' && canConvertOffThread()) {
        // Only the input report takes this text (the counter and the cache are off).
        _pauseTextLater = true;
        return '';
      }
      const md = root && typeof html === 'string' ? chunkedMarkdown(root, html, whole) : null;
      return md === null ? whole(html) : md;
    };
  }
  _markEditorPause(v.ir);
  const outline = v.outline;
  if (outline && typeof outline.render === 'function') {
    const render = outline.render.bind(outline);
    outline.render = (/** @type {any} */ vd) => {
      const shown = outline.element && outline.element.style.display === 'block';
      const root = v.ir && v.ir.element;
      if (shown || !root || root.querySelector('[data-type="toc-block"]')) return render(vd);
      return '';
    };
  }
  // Each undo step takes the whole rich view's markup through a deep copy of it; the copy is
  // answered from the markup kept per block instead, the rest of the step left to the engine.
  const undo = v.undo;
  if (undo && typeof undo.addToUndoStack === 'function' && typeof undo.clearStack === 'function') {
    const add = undo.addToUndoStack;
    undo.addToUndoStack = function (/** @type {any} */ vd, /** @type {any[]} */ ...rest) {
      const st = vd && vd.currentMode === 'ir' ? this.ir : null;
      // Untouched since the load, a long view's history starts again from what it shows now.
      if (_untouchedSinceLoad && st && st.undoStack.length && vd.ir.element && longView(vd.ir.element)) this.clearStack(vd);
      return add.call(this, vd, ...rest);
    };
  }
  if (undo && typeof undo.addCaret === 'function') {
    const caret = undo.addCaret;
    /** @param {any} vd */
    const single = (vd) => (/** @type {Element} */ wrap) => caret.call(undo, { ...vd, currentMode: 'ir', ir: { element: wrap } }, false);
    _takeUndoMarkup = (root) => { undoMarkup(root, single(v)); };
    undo.addCaret = function (/** @type {any} */ vd, /** @type {any[]} */ ...rest) {
      const root = vd && vd.currentMode === 'ir' && vd.ir && vd.ir.element;
      if (!root) return caret.call(this, vd, ...rest);
      const marked = caretMarkup(root, single(vd));
      if (marked !== null) return marked;
      const own = root.cloneNode;
      root.cloneNode = function (/** @type {boolean} */ deep) {
        const html = deep ? undoMarkup(root, single(vd)) : null;
        if (html === null) return own.call(root, deep);
        return { querySelectorAll: () => [], innerHTML: html };
      };
      try {
        return caret.call(this, vd, ...rest);
      } finally {
        delete root.cloneNode;
      }
    };
  }
  for (const sheet of Array.from(document.styleSheets)) {
    let rules;
    try { rules = sheet.cssRules; } catch { continue; }
    for (let i = rules.length - 1; i >= 0; i--) {
      const sel = /** @type {CSSStyleRule} */ (rules[i]).selectorText || '';
      if (/pre\.vditor-reset:empty/.test(sel)) sheet.deleteRule(i);
    }
  }
  const root = v.ir && v.ir.element;
  // The engine reads the whole markup after each pause and for every text it is asked for:
  // answered from the markup kept per block, where the view holds only blocks.
  const own = Object.getOwnPropertyDescriptor(Element.prototype, 'innerHTML');
  if (root && own && own.get && own.set && typeof MutationObserver === 'function') {
    const get = own.get;
    const set = own.set;
    Object.defineProperty(root, 'innerHTML', {
      configurable: true,
      get() {
        const kept = rootMarkup(root);
        return kept === null ? windowFreeView(root, get.call(root)) : kept;
      },
      set(html) {
        set.call(root, html);
      },
    });
  }
  if (root && typeof MutationObserver === 'function') {
    const mark = () => {
      const empty = !root.firstChild;
      if (root.classList.contains('is-empty') !== empty) root.classList.toggle('is-empty', empty);
    };
    new MutationObserver(mark).observe(root, { childList: true });
    mark();
  }
}
