// @ts-check
// The editor: its creation, the engine tuning that keeps the Markdown as written, headings,
// width and small edits. Its two modes are in editor-modes.js.

/**
 * Steps the editor takes from scripts loaded after it, each put in there at load: an upload's
 * images written into the document (images.js), the text a save writes (documents.js).
 * @type {{insertImages: (files: ArrayLike<File>) => Promise<void>, textToWrite: (tab: TabRecord, text: string) => string}}
 */
const editorFiles = { insertImages: notLoaded('images.js'), textToWrite: notLoaded('documents.js') };

/**
 * The colours of marked text, painted again soon after the view changes; colors.js puts its step
 * in at load. @type {{paintSoon: () => void}}
 */
const textColors = { paintSoon: notLoaded('colors.js') };

function editorMaxWidth() {
  const w = state.settings.editorWidth;
  if (w === 0) return 100000;
  // Before the settings arrive the column has its usual width.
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
].map(([file, id]) => loadScript(VDITOR_CDN + file).then(() => {
  const el = document.querySelector(`script[src$="${file}"]`);
  if (el) el.id = id;
}, (e) => console.error(e)));

/**
 * The code highlighter the editor loads for its code blocks, loaded once under the ids it looks
 * for. Asked by each block of a view drawn before it has loaded, the editor adds the script once
 * per block and each copy runs: seconds of the page's thread in a view with hundreds of blocks.
 * So it loads with the editor's own scripts, before any view is drawn.
 */
const _codeHighlighter = [
  ['/dist/js/highlight.js/highlight.min.js?v=11.7.0', 'vditorHljsScript'],
  ['/dist/js/highlight.js/third-languages.js?v=1.0.1', 'vditorHljsThirdScript'],
].reduce((/** @type {Promise<void>} */ before, [file, id]) => before.then(() => {
  if (document.getElementById(id)) return;
  return loadScript(VDITOR_CDN + file).then(() => {
    const el = document.querySelector(`script[src$="${file}"]`);
    if (el && !document.getElementById(id)) el.id = id;
  });
}), Promise.resolve());

/** The code highlighter, once loaded (a failed load is left to the editor, which tries again). */
function codeHighlighterReady() {
  return _codeHighlighter;
}

/**
 * The preview renderer's options the editor, the history and the exports share.
 * @param {boolean} dark @param {boolean} lineNumber @param {object} markdown the caller's own Markdown options
 */
function previewOptions(dark, lineNumber, markdown) {
  return {
    theme: { current: dark ? 'dark' : 'light', path: VDITOR_CDN + '/dist/css/content-theme' },
    hljs: { enable: true, style: dark ? 'github-dark' : 'github', lineNumber },
    math: { engine: 'KaTeX', inlineDigit: true },
    markdown: { toc: true, mark: true, footnotes: true, autoSpace: false, ...markdown },
  };
}

/**
 * Options of a preview outside the editor (history, exports): the document's text rendered
 * into our own page, where nothing of it may run.
 * @param {boolean} dark
 */
function staticPreviewOptions(dark) {
  return {
    cdn: VDITOR_CDN,
    mode: dark ? 'dark' : 'light',
    lang: 'zh_CN',
    ...previewOptions(dark, false, { sanitize: true, linkBase: state.baseUrl || '' }),
    transform: (/** @type {string} */ html) => inertHTML(html),
  };
}

/** The editor's report of its text after a change. @param {string} text */
function reportEditorText(text) {
  if (takePauseTextLater()) {
    reportWhenMade();
    return;
  }
  keepEditorText(text);
  runSafely(tabModel.onInput, text);
}

/**
 * Creates the editor on #vditor; resolves once it is ready.
 * @param {boolean} dark
 * @returns {Promise<void>}
 */
async function initEditor(dark) {
  await Promise.all([..._editorScripts, codeHighlighterReady().catch((e) => console.error(e))]);
  const s = state.settings;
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
        ...previewOptions(dark, !!s.codeLineNumbers, {
          fixTermTypo: false, chinesePunct: false, paragraphBeginningSpace: false, linkBase: '',
          // The editor's callout form rewrites the quote's text; exports render callouts.
          callout: false,
        }),
      },
      upload: {
        accept: 'image/*',
        multiple: true,
        handler: (/** @type {File[]} */ files) => {
          runSafely(editorFiles.insertImages, files);
          return null;
        },
      },
      input: reportEditorText,
      after: () => resolve(undefined),
    });
  });
  tuneEditor();
}

// A typed change marks a long view's tab at once; its text, made at the pause, confirms the mark.
window.addEventListener('input', (e) => {
  const tab = activeTab;
  const v = vditor && vditor.vditor;
  if (!tab || tab.dirty || !v || v.currentMode !== 'ir' || !v.ir || e.target !== v.ir.element) return;
  if (isLongViewText()) tabModel.setDirty(tab, true);
});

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
function pushUndoNow() {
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
  if (lute) keepCellPipes(lute);
  keepLargeDocumentsFast(v);
  if (lute) {
    // Over the run-by-run conversion too, whose runs may begin with a table.
    const toText = lute.VditorIRDOM2Md;
    lute.VditorIRDOM2Md = (/** @type {string} */ html) => engineTextKept(html, toText.call(lute, html));
  }
  textOncePerChange(ed);
  trackCompositions(v, reportEditorText);
  _keepCaretForBlur(v);
  const insert = ed.insertValue.bind(ed);
  ed.insertValue = (/** @type {string} */ text, /** @type {boolean} */ render) => {
    undoBaseTouched();
    return insert(isSV() ? String(text) : _escInsert(text), render);
  };
  if (typeof ed.deleteValue === 'function') {
    const deleteValue = ed.deleteValue.bind(ed);
    ed.deleteValue = () => {
      undoBaseTouched();
      return deleteValue();
    };
  }
  const setValue = ed.setValue.bind(ed);
  ed.setValue = (/** @type {string} */ md, /** @type {boolean} */ clearStack) => {
    endComposition();
    if (!clearStack) undoBaseTouched();
    // Typing not yet in the undo history goes in first, so undo steps back to it, not past it.
    if (!clearStack) pushUndoNow();
    if (clearStack && !isSV()) withoutDrawing(() => setValue(md, clearStack));
    else setValue(md, clearStack);
    if (!clearStack) {
      // The editor records the new text again once its delay is over, with the caret where it
      // is by then: a second step that only moves the caret. The step taken now is the one.
      const mode = v[ed.getCurrentMode()];
      if (mode) clearTimeout(mode.processTimeoutId);
      pushUndoNow();
    } else settleUndoBase();
  };
}

/**
 * The editor's blur listener focuses the editor when it has kept no caret yet, as on its first
 * blur of the page's life: that takes the focus back from a field of the page just focused, and
 * after a click on the page's chrome leaves the web view's input method detached. It gets the
 * caret that listener would make, at the view's start, without the focus.
 * @param {any} v the editor's internals
 */
function _keepCaretForBlur(v) {
  if (!v || !v.element) return;
  v.element.addEventListener('blur', (/** @type {Event} */ e) => {
    const view = v.currentMode === 'ir' || v.currentMode === 'wysiwyg' ? v[v.currentMode] : null;
    if (!view || view.range || e.target !== view.element) return;
    const r = document.createRange();
    r.setStart(view.element, 0);
    r.collapse(true);
    view.range = r;
  }, true);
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
    // The text depends on the base; the same base again (a tab of the same folder) keeps it.
    if (v.options.preview.markdown.linkBase === url) return;
    v.options.preview.markdown.linkBase = url;
    dropEditorText();
  } catch {
    // the engine may refuse; links then resolve against the page
  }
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

/** Puts the caret at the end of an element of the rich view. @param {Node} el */
function caretToEnd(el) {
  const r = document.createRange();
  r.selectNodeContents(el);
  r.collapse(false);
  const sel = window.getSelection();
  if (sel) { sel.removeAllRanges(); sel.addRange(r); }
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
  if (entry.underline !== undefined) return;
  lines[entry.line] = lines[entry.line].replace(/^ {0,3}#{1,6}[ \t]*/, '').replace(/(^|[ \t]+)#+[ \t]*$/, '').replace(/[ \t]+$/, '');
  const top = root.scrollTop;
  vditor.setValue(lines.join('\n'));
  const el = editorEl();
  if (el) {
    el.scrollTop = top;
    const target = el.children[childIndex];
    if (target) caretToEnd(target);
  }
  tabModel.onInput();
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
  tabModel.onInput();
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

/** @param {number} w the column width in pixels, 0 for the whole window */
function setEditorWidth(w) {
  const width = Number(w) || 0;
  state.settings.editorWidth = width;
  window.api.setSettings({ editorWidth: width }).catch(() => {});
  if (vditor && vditor.vditor) vditor.vditor.options.preview.maxWidth = editorMaxWidth();
  document.documentElement.style.setProperty('--editor-w', width === 0 ? '100%' : width + 'px');
  window.dispatchEvent(new Event('resize'));
}

/**
 * A selection of whole blocks (a triple click) ends at the very start of the next block; what
 * replaces it would then take that block into the new line. Such an end is moved back to the end
 * of the block before. @param {Range} range a range in the rich view's editing element
 */
function trimToBlocks(range) {
  const root = editorEl();
  if (!root || isSV() || range.collapsed || !root.contains(range.endContainer)) return;
  /** @type {Node | null} */
  let endBlock = range.endContainer;
  if (endBlock === root) endBlock = root.childNodes[range.endOffset] || null;
  else while (endBlock && endBlock.parentNode !== root) endBlock = endBlock.parentNode;
  const prev = endBlock ? endBlock.previousSibling : root.lastChild;
  if (!prev) return;
  if (endBlock && range.endContainer !== root) {
    const lead = document.createRange();
    lead.setStart(endBlock, 0);
    lead.setEnd(range.endContainer, range.endOffset);
    if (lead.toString().replace(/[\u200b\n]/g, '') !== '') return;
  }
  // Only when the selection starts before that end, in an earlier block.
  if (range.comparePoint(prev, prev.childNodes.length) !== 0) return;
  range.setEnd(prev, prev.childNodes.length);
}

/** Trims the page's selection as `trimToBlocks` does. */
function trimSelectionToBlocks() {
  const sel = window.getSelection();
  if (!sel || !sel.rangeCount || sel.isCollapsed) return;
  const r = sel.getRangeAt(0).cloneRange();
  const end = [r.endContainer, r.endOffset];
  trimToBlocks(r);
  if (r.endContainer === end[0] && r.endOffset === end[1]) return;
  sel.removeAllRanges();
  sel.addRange(r);
}

// Typing over a selection of whole blocks replaces those blocks, not the start of the next one.
document.addEventListener('keydown', (e) => {
  if (e.ctrlKey || e.metaKey || e.altKey || e.isComposing) return;
  if (e.key.length !== 1 && !/^(Enter|Backspace|Delete|Process|Unidentified)$/.test(e.key)) return;
  const root = editorEl();
  if (root && !isSV() && e.target instanceof Node && root.contains(e.target)) trimSelectionToBlocks();
}, true);

// A click past the end of a line that ends in inline code lands the caret at the code's end,
// inside it: it goes after the code, where the click was.
document.addEventListener('click', (e) => {
  const root = editorEl();
  const sel = window.getSelection();
  if (!root || isSV() || e.button !== 0 || e.detail > 1 || !sel || !sel.isCollapsed || !sel.anchorNode) return;
  const at = sel.anchorNode;
  const code = at.parentElement && at.parentElement.closest('code');
  const node = code && code.parentElement && code.parentElement.getAttribute('data-type') === 'code' ? code.parentElement : null;
  if (!code || !node || !root.contains(node) || at.nodeType !== 3 || sel.anchorOffset !== (at.textContent || '').length) return;
  const rects = code.getClientRects();
  const last = rects[rects.length - 1];
  if (!last || e.clientX <= last.right || e.clientY < last.top || e.clientY > last.bottom) return;
  let after = node.nextSibling;
  if (!after || after.nodeType !== 3) {
    after = document.createTextNode('\u200b');
    node.after(after);
  }
  const r = document.createRange();
  r.setStart(after, after.textContent === '\u200b' ? 1 : 0);
  r.collapse(true);
  sel.removeAllRanges();
  sel.addRange(r);
}, true);

/**
 * The end of a document's text in the rich view: the end of its last block other than the link
 * definitions the engine shows after it (typing there would break a definition).
 * @returns {Range | null}
 */
function textEndRange() {
  const root = editorEl();
  if (!root || isSV()) return null;
  let block = root.lastElementChild;
  while (block && block.getAttribute('data-type') === 'link-ref-defs-block') block = block.previousElementSibling;
  if (!block || block === root.lastElementChild) return null;
  const walk = document.createTreeWalker(block, NodeFilter.SHOW_TEXT, {
    acceptNode: (n) => (n.parentElement && n.parentElement.closest('.vditor-ir__preview, span.vditor-ir__marker, [data-type$="-marker"]')
      ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT),
  });
  /** @type {Node | null} */
  let last = null;
  for (let n = walk.nextNode(); n; n = walk.nextNode()) if ((n.textContent || '').replace(/\n$/, '')) last = n;
  const r = document.createRange();
  if (last) {
    const t = last.textContent || '';
    r.setStart(last, t.endsWith('\n') ? t.length - 1 : t.length);
  } else {
    r.selectNodeContents(block);
    r.collapse(false);
  }
  r.collapse(true);
  return r;
}

document.addEventListener('keydown', (e) => {
  if (e.key !== 'End' || !e.ctrlKey || e.shiftKey || e.altKey || e.metaKey) return;
  const root = editorEl();
  if (!root || isSV() || !(e.target instanceof Node) || !root.contains(e.target)) return;
  const r = textEndRange();
  const sel = window.getSelection();
  if (!r || !sel) return;
  e.preventDefault();
  sel.removeAllRanges();
  sel.addRange(r);
  const el = r.startContainer.nodeType === 1 ? /** @type {Element} */ (r.startContainer) : r.startContainer.parentElement;
  if (el) el.scrollIntoView({ block: 'nearest' });
}, true);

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
  trimSelectionToBlocks();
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

/**
 * The largest paste the editor takes, as UTF-8 bytes: a larger one holds the page for many seconds
 * and the editor then drops it, so it is refused at once, naming its size.
 */
const PASTE_LIMIT_BYTES = 4 * 1024 * 1024;

/**
 * Whether a text is too large to paste; if so the writer is told, with its size.
 * @param {string} text
 */
function pasteRefused(text) {
  // UTF-8 takes at most three bytes per UTF-16 unit: only a text near the bound is measured.
  if (text.length * 3 <= PASTE_LIMIT_BYTES) return false;
  const bytes = new Blob([text]).size;
  if (bytes <= PASTE_LIMIT_BYTES) return false;
  toast(`粘贴的内容有 ${(bytes / 1048576).toFixed(1)} MB，超过编辑器能插入的 ${PASTE_LIMIT_BYTES / 1048576} MB，没有粘贴`, 6000);
  return true;
}

// Ahead of every other paste step of the page and the editor.
window.addEventListener('paste', (e) => {
  const root = document.getElementById('vditor');
  const data = e.clipboardData;
  if (!root || !data || !(e.target instanceof Node) || !root.contains(e.target)) return;
  const html = data.getData('text/html') || '';
  const plain = data.getData('text/plain') || '';
  if (!pasteRefused(html.length > plain.length ? html : plain)) return;
  e.preventDefault();
  e.stopImmediatePropagation();
}, true);
