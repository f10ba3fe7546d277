// @ts-check
// The editor: its creation, the engine tuning that keeps the Markdown as written, modes,
// headings, width and small edits.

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
 * The editor's icons, language and engine, fetched and compiled while the page's other scripts
 * load and boot reads the settings; the editor finds them by their ids and loads none itself.
 * Its icon script would otherwise be inlined, which the page's policy refuses.
 */
const _editorScripts = [
  ['/dist/js/icons/ant.js', 'vditorIconScript'],
  ['/dist/js/i18n/zh_CN.js', 'vditorI18nScriptzh_CN'],
  ['/dist/js/lute/lute.min.js', 'vditorLuteScript'],
].map(([file, id]) => _loadScript(VDITOR_CDN + file).then(() => {
  const el = document.querySelector(`script[src$="${file}"]`);
  if (el) el.id = id;
}, (e) => console.error(e)));

/**
 * Creates the editor on #vditor; resolves once it is ready.
 * @param {boolean} dark
 * @returns {Promise<void>}
 */
async function initEditor(dark) {
  await Promise.all(_editorScripts);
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
        _run(onInput, text);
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
  keepLargeDocumentsFast(v);
  const insert = ed.insertValue.bind(ed);
  ed.insertValue = (/** @type {string} */ text, /** @type {boolean} */ render) =>
    insert(isSV() ? String(text) : _escInsert(text), render);
  const setValue = ed.setValue.bind(ed);
  ed.setValue = (/** @type {string} */ md, /** @type {boolean} */ clearStack) => {
    // Typing not yet in the undo history goes in first, so undo steps back to it, not past it.
    if (!clearStack) _pushUndo();
    if (clearStack && !isSV()) _undrawn(() => setValue(md, clearStack));
    else setValue(md, clearStack);
    if (!clearStack) {
      // The editor records the new text again once its delay is over, with the caret where it
      // is by then: a second step that only moves the caret. The step taken now is the one.
      const mode = v[ed.getCurrentMode()];
      if (mode) clearTimeout(mode.processTimeoutId);
      _pushUndo();
    } else _settleUndoBase();
  };
}

// ---- editor: large documents ----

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
 * both blocks are standalone, the run so far has `runChars` and the block before the cut has a
 * markup length divisible by `every`: each call of the engine costs about a millisecond, and
 * cuts chosen by the blocks' own markup stay where they were when text before them changes.
 */
const _chunking = { minChars: 32768, runChars: 4096, every: 4 };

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
  if (!kids || html.length < _chunking.minChars || kids.length < 8 || root.childNodes.length !== kids.length) return null;
  _watchBlocks(root);
  if (!html.startsWith(_blockOuter(kids[0])) || !html.endsWith(_blockOuter(kids[kids.length - 1]))) return null;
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
    if (i > 0 && prevFree && free && run.length >= _chunking.runChars && prevLen % _chunking.every === 0) {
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

/**
 * Runs a whole-text render of the rich view with its editing element not drawn: the editor
 * reads each code block's drawn text while it adds the copy buttons, which with the element
 * drawn lays out the whole document once per code block.
 * @param {() => void} fn
 */
function _undrawn(fn) {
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
  for (const r of records) {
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
    html = el.outerHTML;
    _blockHtml.set(el, html);
  }
  return html;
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
        wrap.appendChild(el.cloneNode(true));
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
  const copy = /** @type {Element} */ (block.cloneNode(true));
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

/** Set when a text was loaded and not yet edited. */
let _undoBaseStale = false;

/**
 * The editor keeps a copy of the loaded markup to diff the first edit against; code
 * highlighting and formulas drawn after that copy would make that diff span the whole document
 * (seconds in a long one). Right before the first typed edit after a load, the copy is taken
 * again from what the editor shows.
 */
function _settleUndoBase() {
  _undoBaseStale = true;
}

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
      const tab = typeof activeTab === 'undefined' ? null : activeTab;
      if (!tab || typeof v.undo.clearStack !== 'function' || typeof v.undo.addToUndoStack !== 'function') return;
      if (vditor.getValue() !== tab.saved) return;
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
  if (root.querySelector('.vditor-ir__node--expand, .vditor-ir__preview[data-render="2"], :scope > [data-type="link-ref-defs-block"], :scope > [data-type="footnotes-block"], [data-type="toc-block"]')) return false;
  const copy = /** @type {Element} */ (el.cloneNode(true));
  /** @type {Node} */
  let node = copy;
  for (let i = path.length - 1; i >= 0; i--) node = node.childNodes[path[i]];
  const rest = /** @type {Text} */ (node).splitText(range.startOffset);
  rest.before(document.createElement('wbr'));
  const html = copy.outerHTML;
  const same = v.lute.SpinVditorIRDOM(html) === html;
  _sameBlockMarkup = null;
  return same;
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
    lute.VditorIRDOM2Md = (/** @type {string} */ html) => {
      const root = v.ir && v.ir.element;
      const md = root && typeof html === 'string' ? chunkedMarkdown(root, html, whole) : null;
      return md === null ? whole(html) : md;
    };
  }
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
  if (undo && typeof undo.addCaret === 'function') {
    const caret = undo.addCaret;
    /** @param {any} vd */
    const single = (vd) => (/** @type {Element} */ wrap) => caret.call(undo, { ...vd, currentMode: 'ir', ir: { element: wrap } }, false);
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
        return kept === null ? get.call(root) : kept;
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
  const entry = mdHeadings(md)[k];
  // Pairing goes by order; a heading the scan does not know (underlined, say) would shift it,
  // so the line must also say what the element says.
  const same = (/** @type {string} */ t) => t.replace(/\s+/g, ' ').trim();
  if (!entry || same(entry.text.replace(/\{#[^}]*\}\s*$/, '')) !== same(headingText(block))) return;
  const lines = md.split('\n');
  lines[entry.line] = lines[entry.line].replace(/^ {0,3}#{1,6}[ \t]*/, '').replace(/(^|[ \t]+)#+[ \t]*$/, '').replace(/[ \t]+$/, '');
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
  onInput();
  refreshOutline();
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
  onInput();
  refreshOutline();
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
  if (btn) {
    const click = () => btn.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
    if (target === 'ir') _undrawn(click);
    else click();
  }
  const sb = document.getElementById('sb-source');
  if (sb) sb.classList.toggle('on', target === 'sv');
  bindEditorEvents();
  refreshOutline();
  vditor.focus();
  paintTextColorsSoon();
  clearFindHighlights();
  refreshFindSoon();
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
