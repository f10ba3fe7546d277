// @ts-check
// The tab model: records, the dirty mark, switching, opening into tabs, closing, the input
// hook and the window title.

/** Display names of the encodings. */
const ENC_NAME = /** @type {Record<string, string>} */ ({
  utf8: 'UTF-8', gb18030: 'GBK', utf16le: 'UTF-16 LE', utf16be: 'UTF-16 BE',
});

/**
 * What shows the tab model, put in at load by the scripts after this one: the tab bar and the
 * encoding badge (tabbar.js), the word count (writing.js), the file tree's mark (sidebar.js), the
 * banner of a change made outside (outside.js).
 * @type {{renderTabs: () => void, updateEncodingBadge: () => void, updateCount: () => void,
 *   updateCountDebounced: () => void, highlightTreeFile: () => void,
 *   showExternalBanner: (tab: TabRecord) => void, hideBanner: () => void}}
 */
const tabViews = {
  renderTabs: notLoaded('tabbar.js'), updateEncodingBadge: notLoaded('tabbar.js'),
  updateCount: notLoaded('writing.js'), updateCountDebounced: notLoaded('writing.js'),
  highlightTreeFile: notLoaded('sidebar.js'),
  showExternalBanner: notLoaded('outside.js'), hideBanner: notLoaded('outside.js'),
};

/**
 * What keeps the tabs, put in at load by documents.js: the session, the crash drafts, the saves.
 * @type {{sessionChanged: () => void, draftSoon: () => void, autoSaveDebounced: () => void,
 *   saveDoc: (saveAs?: boolean, silent?: boolean, tab?: TabRecord | null) => Promise<any>}}
 */
const tabKeeping = {
  sessionChanged: notLoaded('documents.js'), draftSoon: notLoaded('documents.js'),
  autoSaveDebounced: notLoaded('documents.js'), saveDoc: notLoaded('documents.js'),
};

/** Paths of recently closed tabs, oldest first. @type {string[]} */
let closedTabs = [];
let tabSeq = 0;
let untitledSeq = 0;

/**
 * A tab record from a document, a draft-derived object or nothing.
 * @param {any} [doc]
 * @returns {TabRecord}
 */
function makeTab(doc) {
  const d = doc || {};
  const path = typeof d.path === 'string' && d.path ? d.path : null;
  const content = typeof d.content === 'string' ? d.content : '';
  // Every way a file reaches a tab passes here: the notice is shown once the tab stands.
  if (d.malformed && path) {
    setTimeout(() => toast(`“${basename(path)}” 含有不是文字的字节（显示为 �）。不加修改地保存会原样保留它们；修改后保存，它们会被改写（原来的文件留在历史版本里）。`, 8000), 0);
  }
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

/**
 * Sets a tab's dirty mark from its text. A long rich view whose text is not at hand shows changed
 * until its text, made off the page's thread, says. @param {TabRecord} tab
 */
function checkDirty(tab) {
  if (tab !== activeTab || !isLongViewText()) {
    setDirty(tab, isDirty(tab));
    return;
  }
  setDirty(tab, true);
  editorTextSoon().then((text) => {
    if (tab !== activeTab) return;
    setDirty(tab, isDirty(tab, text));
    if (!tab.dirty) window.api.draftRemove(tab.id).catch(() => {});
  }, (e) => console.error(e));
}

/**
 * Sets a tab's dirty flag. A change redraws what shows it: the title, the body class, the
 * status text and the tab.
 * @param {TabRecord} tab @param {boolean} dirty
 */
function setDirty(tab, dirty) {
  if (tab.dirty === dirty) return;
  tab.dirty = dirty;
  if (tab === activeTab) updateTitle();
  tabViews.renderTabs();
}

/** @param {TabRecord} tab */
function isPristine(tab) {
  return !!tab && !tab.filePath && !tab.dirty && !vditorValueOf(tab).trim();
}

/** The tab of a path; paths are compared exactly, as the core keys documents. @param {any} p */
function tabOfPath(p) {
  if (typeof p !== 'string' || !p) return null;
  const want = normPath(p);
  return tabs.find((t) => t.filePath === want || (!!t.filePath && normPath(t.filePath) === want)) || null;
}

/** The scrolling element of the editor. */
function scroller() {
  const el = editorEl();
  return el || null;
}

/** Takes the editor's text and scroll place into the active tab. @param {string} [text] its text when already made */
function stashActive(text) {
  if (!activeTab || !vditor) return;
  activeTab.content = typeof text === 'string' ? text : vditor.getValue();
  const sc = scroller();
  activeTab.scrollTop = sc ? sc.scrollTop : 0;
  activeTab.caret = editorCaretPlace();
}

/**
 * A long rich tab left for another: the text it was left with, made off the page's thread from the
 * view's markup (null until it comes; read before, it is made from that markup there and then),
 * and the view itself, kept to be put back on the tab's return. Setting the tab's text lets go of
 * both. @typedef {{text: string | null, html: string | null, view: KeptView | null, coming?: Promise<string>}} LeftTab
 * @typedef {{nodes: DocumentFragment, root: Element, look: string, watch: MutationObserver, changed: boolean, at: number}} KeptView
 */
/** @type {Map<TabRecord, LeftTab>} */
const _leftTabs = new Map();
/** How many left views are kept: each holds a whole document's nodes. */
const KEPT_VIEWS = 3;
let _keptSeq = 0;
/** The tab just left and the editing element its text was taken from, for the next load. @type {{tab: TabRecord, root: Element | null} | null} */
let _leftFrom = null;

/** Holds a tab's text apart from a plain field. @param {TabRecord} tab @param {LeftTab} held */
function _holdText(tab, held) {
  _leftTabs.set(tab, held);
  Object.defineProperty(tab, 'content', {
    configurable: true,
    enumerable: true,
    get() {
      if (held.text === null) held.text = markdownNow(/** @type {string} */ (held.html));
      return held.text;
    },
    set(value) {
      _letGo(tab, value);
    },
  });
}

/**
 * The tab's text becomes a plain field again, its kept view let go.
 * @param {TabRecord} tab @param {string} [value] its text from now on, else the one held
 */
function _letGo(tab, value) {
  const held = _leftTabs.get(tab);
  if (!held) return;
  const text = value !== undefined ? value : tab.content;
  _leftTabs.delete(tab);
  if (held.view) held.view.watch.disconnect();
  held.view = null;
  Object.defineProperty(tab, 'content', { value: text, writable: true, enumerable: true, configurable: true });
}

/** Waits for the texts of the tabs left that are still being made. */
function leftTextsSoon() {
  return Promise.all([..._leftTabs.values()].map((h) => (h.text === null ? h.coming : undefined)).filter(Boolean))
    .then(() => {}, () => {});
}

/** The editor's view options a kept view was drawn with. */
function _viewLook() {
  try {
    return JSON.stringify(vditor.vditor.options.preview) || '';
  } catch {
    return '';
  }
}

/**
 * Takes the active tab's text and place as it is left for another. A long rich view's text is
 * made off the page's thread from its markup; the view itself goes with the tab at the next load.
 */
function _leaveActive() {
  const tab = activeTab;
  if (!tab || !vditor) return;
  const v = vditor.vditor;
  const coming = viewTextLeaving();
  if (!coming) stashActive();
  else {
    const sc = scroller();
    tab.scrollTop = sc ? sc.scrollTop : 0;
    tab.caret = editorCaretPlace();
    _letGo(tab, '');
    /** @type {LeftTab} */
    const held = { text: null, html: coming.html, view: null, coming: coming.text };
    _holdText(tab, held);
    coming.text.then((md) => {
      if (_leftTabs.get(tab) !== held) return;
      if (held.text === null) held.text = md;
      if (!held.view) _letGo(tab);
      if (tab !== activeTab && tabs.includes(tab)) {
        setDirty(tab, isDirty(tab, /** @type {string} */ (held.text)));
        if (!tab.dirty) window.api.draftRemove(tab.id).catch(() => {});
      }
    }, (e) => {
      // Read when it is wanted, from the same markup.
      console.error(e);
    });
  }
  _leftFrom = { tab, root: v && v.ir ? v.ir.element : null };
}

/**
 * Sets a tab's dirty mark as it is left; one whose text is still being made shows changed until
 * the text says. @param {TabRecord} tab
 */
function _markLeft(tab) {
  const held = _leftTabs.get(tab);
  setDirty(tab, held && held.text === null ? true : isDirty(tab, tab.content));
}

/** Keeps the long rich view of a tab just left, out of the page, for its return. @param {TabRecord} tab @param {Element} root */
function _keepView(tab, root) {
  /** @type {DocumentFragment} */
  let nodes = document.createDocumentFragment();
  withoutDrawing(() => { nodes = takeBlocksOut(root); });
  const watch = new MutationObserver(() => { view.changed = true; });
  /** @type {KeptView} */
  const view = { nodes, root, look: _viewLook(), watch, changed: false, at: ++_keptSeq };
  watch.observe(nodes, { subtree: true, childList: true, attributes: true, characterData: true });
  let held = _leftTabs.get(tab);
  if (!held) {
    held = { text: tab.content, html: null, view: null };
    _holdText(tab, held);
  } else if (held.view) held.view.watch.disconnect();
  held.view = view;
  const kept = [..._leftTabs].filter(([, h]) => h.view).sort((a, b) => /** @type {KeptView} */ (a[1].view).at - /** @type {KeptView} */ (b[1].view).at);
  while (kept.length > KEPT_VIEWS) {
    const [t, h] = /** @type {[TabRecord, LeftTab]} */ (kept.shift());
    /** @type {KeptView} */ (h.view).watch.disconnect();
    h.view = null;
    if (h.text !== null) _letGo(t);
  }
}

/**
 * Puts a tab's kept view back when it still shows the tab's text as the editor would draw it now,
 * and sets the editor up as a load of that text would; false when the text is to be loaded.
 * @param {TabRecord} tab
 */
function _viewBack(tab) {
  const held = _leftTabs.get(tab);
  const view = held ? held.view : null;
  if (!held || !view) return false;
  const v = vditor.vditor;
  const same = !view.changed && !view.watch.takeRecords().length && tab.normalized && tab.mode === 'ir'
    && v.currentMode === 'ir' && v.ir && v.ir.element === view.root && view.look === _viewLook();
  view.watch.disconnect();
  held.view = null;
  if (!same) {
    if (held.text !== null) _letGo(tab);
    return false;
  }
  endComposition();
  const ir = v.ir;
  // Not drawn meanwhile, as the editor's load is: the first undo step places its caret mark in
  // the view, which drawn would lay the whole document out.
  withoutDrawing(() => {
    putBlocksBack(view.root, view.nodes);
    // As the editor's own load does after drawing: an undo step once its delay is over, its
    // outline, and a history that starts from this view.
    clearTimeout(ir.processTimeoutId);
    ir.processTimeoutId = window.setTimeout(() => {
      if (!ir.composingLock) v.undo.addToUndoStack(v);
    }, v.options.undoDelay);
    v.outline.render(v);
    // The caret where the tab was left, else at the view's start as after a load, inside a block
    // either way: the undo step then marks it on a copy of that block, not in the view. Set while
    // the view is not drawn, it costs no layout.
    let range = tab.caret ? caretRangeIn(view.root, tab.caret) : null;
    if (!range) {
      range = document.createRange();
      range.setStart(view.root.firstElementChild || view.root, 0);
      range.collapse(true);
    }
    ir.range = range.cloneRange();
    const sel = window.getSelection();
    if (sel) {
      sel.removeAllRanges();
      sel.addRange(range);
    }
    vditor.clearStack();
  });
  settleUndoBase();
  if (held.text !== null) {
    viewTextIs(held.text);
    _letGo(tab);
  } else viewTextIs(/** @type {Promise<string>} */ (held.coming));
  return true;
}

function _largeLimit() {
  // Unset or 0 means the usual limit, not source mode for every document.
  const kb = state.settings.largeFileKB || 512;
  return kb * 1024;
}

/**
 * Runs a function now, or once the page has a size: before the window first shows, a scroll
 * place cannot be set and reading it would lay the text out at no width.
 * @param {() => void} fn
 */
function _whenSized(fn) {
  if (window.innerWidth > 0) {
    fn();
    return;
  }
  const sized = () => {
    if (window.innerWidth <= 0) return;
    window.removeEventListener('resize', sized);
    fn();
  };
  window.addEventListener('resize', sized);
}

/** Until the first document is in the window, side work waits for the window's first frame. */
let _firstLoad = true;

/** Whether the outline pane is on the screen. */
function _outlineShown() {
  const pane = document.getElementById('pane-outline');
  return !!pane && pane.classList.contains('active') && !document.body.classList.contains('no-sidebar');
}

/**
 * Sets a tab's text in the editor. A text the rich view's engine cannot convert (it throws on
 * nesting too deep for it) is shown in source mode, never as an empty view the save would take.
 * @param {TabRecord} tab @param {string} text
 */
function _showText(tab, text) {
  try {
    vditor.setValue(text, true);
    return;
  } catch (e) {
    if (isSV()) throw e;
    console.error(e);
  }
  tab.sourceOnly = 'failed';
  modeForLoad(true);
  vditor.setValue(tab.content, true);
  toast(sourceOnlyNotice(tab), 6000);
}

/** Puts a tab into the editor. @param {TabRecord | null} tab */
function loadTab(tab) {
  if (!tab || !vditor) return;
  const from = _leftFrom;
  _leftFrom = null;
  const v = vditor.vditor;
  // The long rich view just left goes with its tab, before anything here replaces it.
  if (from && from.tab !== tab && tabs.includes(from.tab) && from.root && v.currentMode === 'ir' && v.ir.element === from.root && longView(from.root)) {
    _keepView(from.tab, from.root);
  }
  setLinkBase(tab.baseUrl);
  // A text still being made is that of a rich view the tab was left in: its length is not read for this.
  const held = _leftTabs.get(tab);
  const large = tab.size > _largeLimit() || (!(held && held.text === null) && tab.content.length > 400000);
  if (!tab.sourceOnly) tab.sourceOnly = knownViewVerdict(tab.content) || undefined;
  if (tab.sourceOnly) {
    modeForLoad(true);
    if (!tab.normalized) toast(sourceOnlyNotice(tab), 6000);
  } else if (modeForLoad(large && tab.chosenMode !== 'ir')) {
    toast('文件较大，已用源代码模式打开（编辑更流畅），按 Ctrl+/ 可切回实时预览', 4000);
  }
  // The caret the tab was left with, given back with the focus once its text is in.
  keepEditorCaret(tab, tab.caret);
  const back = _viewBack(tab);
  // A tab left in the rich view shows in source mode as a save would write it.
  const shown = !back && isSV() && tab.normalized ? sourceShownOnLoad(tab, tab.content) : null;
  if (!back) _showText(tab, shown !== null ? shown : tab.content);
  const mode = vditor.getCurrentMode();
  // A tab coming back to a long rich view holds the text it was left with: the view's own text
  // is made off the page's thread, and confirms the dirty mark once it is there.
  const later = tab.normalized && tab.mode === mode && isLongViewText();
  let value = later ? (back ? null : tab.content) : vditor.getValue();
  if (later) {
    editorTextSoon().then((text) => {
      if (activeTab === tab) setDirty(tab, isDirty(tab, text));
    }, (e) => console.error(e));
  }
  if (value === null) {
    // Its view came back as it was left: its marks stand until its text is there.
  } else if (!tab.normalized) {
    if (!tab.dirty) tab.saved = value;
    tab.normalized = true;
  } else if (tab.mode && tab.mode !== mode) {
    // Its saved text is in the other mode's form: taken again in this one's.
    if (shown !== null) tab.saved = modeForm(/** @type {string} */ (tab.disk), mode);
    else tab.saved = tab.content === tab.saved ? value : modeForm(tab.saved, mode);
  }
  tab.mode = mode;
  if (value !== null) setDirty(tab, isDirty(tab, value));
  updateTitle();
  if (_firstLoad) {
    // The start-up window shows sooner: the count is set in the first frame, before it is drawn,
    // and an outline that is not on the screen is built after that frame.
    _firstLoad = false;
    const outlineNow = _outlineShown();
    if (outlineNow) refreshOutline();
    requestAnimationFrame(() => {
      runSafely(tabViews.updateCount);
      if (!outlineNow) setTimeout(() => runSafely(refreshOutline), 0);
    });
  } else {
    refreshOutline();
    tabViews.updateCount();
  }
  tabViews.highlightTreeFile();
  textColors.paintSoon();
  tabViews.renderTabs();
  const place = () => {
    if (activeTab !== tab) return;
    const sc = scroller();
    // Before the scroll place: focusing would bring the caret into view, away from the tab's place.
    focusEditor();
    if (sc) {
      const want = tab.scrollTop || 0;
      sc.scrollTop = want;
      // Set again once laid out, unless something scrolled it meanwhile.
      const first = sc.scrollTop;
      requestAnimationFrame(() => { if (activeTab === tab && sc.isConnected && sc.scrollTop === first) sc.scrollTop = want; });
    }
  };
  // The source text is laid out only once the page has a size (the style sheet holds it back).
  if (isSV()) _whenSized(place);
  else place();
  if (tab.external) tabViews.showExternalBanner(tab);
  else tabViews.hideBanner();
  refreshFindSoon();
  markCalloutsSoon();
  // Features that follow the shown document (the start page) listen for this and for doc-input.
  document.dispatchEvent(new CustomEvent('doc-shown', { detail: { tab } }));
}

/** Switches to a tab. @param {TabRecord} tab */
function activateTab(tab) {
  if (!tab || tab === activeTab) {
    focusEditor();
    return;
  }
  closeCtx();
  const prev = activeTab;
  _leaveActive();
  if (prev) {
    // The editor's input callback of the last keystrokes may never run once the text is
    // swapped, so the flag comes from the text taken now.
    _markLeft(prev);
    if (prev.dirty) tabKeeping.draftSoon();
  }
  activeTab = tab;
  // A search belongs to the document it was made in.
  if (!findBar.hidden) closeFind();
  loadTab(tab);
  tabKeeping.sessionChanged();
}

/**
 * Opens a document in a tab; returns the tab that shows it.
 * @param {Partial<DocRecord> | null} doc @param {{background?: boolean} | boolean} [opts]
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
    tabKeeping.sessionChanged();
    return t;
  }
  const t = makeTab(doc);
  const at = activeTab ? tabs.indexOf(activeTab) + 1 : tabs.length;
  tabs.splice(at, 0, t);
  if (background) {
    tabViews.renderTabs();
  } else {
    const prev = activeTab;
    _leaveActive();
    if (prev) _markLeft(prev);
    activeTab = t;
    loadTab(t);
  }
  tabKeeping.sessionChanged();
  return t;
}

/** A new untitled tab holding a text. @param {string} [text] */
function newTab(text = '') {
  const prev = activeTab;
  _leaveActive();
  if (prev) _markLeft(prev);
  const t = makeTab({ content: String(text ?? '') });
  const at = activeTab && tabs.includes(activeTab) ? tabs.indexOf(activeTab) + 1 : tabs.length;
  tabs.splice(at, 0, t);
  activeTab = t;
  loadTab(t);
  tabKeeping.sessionChanged();
  return t;
}

/**
 * Closes a tab, asking first when it has changes; true when closed.
 * @param {TabRecord | null} [tab] @param {{skipConfirm?: boolean} | boolean} [opts]
 */
async function closeTab(tab = activeTab, opts) {
  const skipConfirm = typeof opts === 'boolean' ? opts : !!(opts && opts.skipConfirm);
  if (!tab || !tabs.includes(tab)) return false;
  // The text of a tab left is made off the page's thread: the close waits for it.
  if (tab !== activeTab && _leftTabs.has(tab)) {
    await leftTextsSoon();
    if (!tabs.includes(tab)) return true;
  }
  if (tab === activeTab) stashActive();
  setDirty(tab, isDirty(tab, tab.content));
  if (tab.dirty && !skipConfirm) {
    activateTab(tab);
    const answer = await window.api.confirmDiscard(tabName(tab));
    if (answer === 'cancel') return false;
    if (answer === 'save' && !(await tabKeeping.saveDoc(false, false, tab))) return false;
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
  const held = _leftTabs.get(tab);
  if (held && held.view) held.view.watch.disconnect();
  _leftTabs.delete(tab);
  if (!tabs.length) {
    activeTab = null;
    newTab();
    return true;
  }
  if (tab === activeTab) {
    activeTab = null;
    activateTab(tabs[Math.min(i, tabs.length - 1)]);
  } else {
    tabViews.renderTabs();
  }
  tabKeeping.sessionChanged();
  return true;
}

/** Closes each tab in turn; false at the first one that stays. @param {any[]} list */
async function closeTabs(list) {
  for (const t of list.slice()) if (!(await closeTab(t))) return false;
  return true;
}

async function reopenClosedTab() {
  const opened = await holdKeysWhile(async () => {
    while (closedTabs.length) {
      const p = /** @type {string} */ (closedTabs.pop());
      const doc = await window.api.openPath(p);
      if (doc) return openDoc(doc);
    }
    return null;
  });
  if (!opened) toast('没有可以重新打开的标签页');
}

/** @param {number} step +1 or -1 */
function cycleTab(step) {
  const n = tabs.length;
  if (n < 2) return;
  const i = tabs.indexOf(/** @type {TabRecord} */ (activeTab));
  activateTab(tabs[(((i + (Number(step) || 1)) % n) + n) % n]);
}

/** The editor's change hook. @param {string} [text] the editor's text when the editor sends it */
function onInput(text) {
  const tab = activeTab;
  if (!tab || !vditor) return;
  const value = typeof text === 'string' ? text : vditor.getValue();
  const was = tab.dirty;
  setDirty(tab, isDirty(tab, value));
  if (was && !tab.dirty) window.api.draftRemove(tab.id).catch(() => {});
  refreshOutlineDebounced();
  tabViews.updateCountDebounced();
  textColors.paintSoon();
  refreshFindSoon();
  markCalloutsSoon();
  if (state.settings.autoSave && tab.filePath && tab.dirty) tabKeeping.autoSaveDebounced();
  if (tab.dirty) tabKeeping.draftSoon();
  document.dispatchEvent(new CustomEvent('doc-input', { detail: { tab } }));
}

/**
 * A text taken of the rich view proved not to be the view's: tabs left holding it take the right
 * one, and the active tab's is read again. A tab whose save wrote the wrong text then shows
 * changed (its saved text is the wrong one), so the next save writes the right text.
 * @param {string} wrong @param {string} right
 */
function textMended(wrong, right) {
  for (const tab of tabs) {
    if (tab === activeTab) continue;
    const held = _leftTabs.get(tab);
    if (held ? held.text !== wrong : tab.content !== wrong) continue;
    // Its kept view goes too: on its return the right text is drawn.
    tab.content = right;
    setDirty(tab, isDirty(tab, right));
  }
  const tab = activeTab;
  if (!tab || !vditor || isSV()) return;
  editorTextSoon().then((text) => {
    if (activeTab === tab && !isSV()) onInput(text);
  }, (e) => console.error(e));
}

tabModel.onInput = onInput;
tabModel.textMended = textMended;
tabModel.setDirty = setDirty;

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
  tabViews.updateEncodingBadge();
  tabViews.highlightTreeFile();
}

/**
 * Keys typed while an open is on its way (the core reads the file, a dialog's answer comes
 * back) belong to the tab the open shows: they are held, then typed into the editor once the
 * tab is loaded, in order. Keys for a field (a filter, a dialog's input) are not held.
 * @type {{key: string}[] | null}
 */
let _heldKeys = null;
let _holdDepth = 0;

/** @param {EventTarget | null} t */
function _keyForEditor(t) {
  // A question the open raised (an error, say) takes its keys itself.
  if (document.querySelector('.modal-mask')) return false;
  if (!(t instanceof Element)) return true;
  const root = editorEl();
  if (root && (root === t || root.contains(t))) return true;
  return !t.closest('input, select, textarea, [contenteditable="true"]');
}

window.addEventListener('keydown', (e) => {
  if (!_heldKeys || e.isComposing || e.ctrlKey || e.altKey || e.metaKey || !_keyForEditor(e.target)) return;
  const k = e.key;
  if (!(k.length === 1 || k === 'Enter' || k === 'Backspace')) return;
  e.preventDefault();
  e.stopImmediatePropagation();
  _heldKeys.push({ key: k });
}, true);

/** Types the held keys into the editor where its caret is. @param {{key: string}[]} list */
function _typeHeld(list) {
  if (!list.length || !vditor) return;
  focusEditor();
  const sv = isSV();
  for (const { key } of list) {
    if (key === 'Backspace') document.execCommand('delete', false);
    else if (key === 'Enter') document.execCommand(sv ? 'insertText' : 'insertParagraph', false, sv ? '\n' : undefined);
    else document.execCommand('insertText', false, key);
  }
}

/**
 * Runs an open with the keys typed meanwhile held for the tab it shows; a hold ends after ten
 * seconds of the window having the focus whatever the open does (time in a file dialog does not
 * count), so no key waits longer.
 * @template T @param {() => Promise<T>} fn @returns {Promise<T>}
 */
async function holdKeysWhile(fn) {
  if (!_heldKeys) _heldKeys = [];
  _holdDepth++;
  let done = false;
  const release = () => {
    if (done) return;
    done = true;
    if (--_holdDepth > 0) return;
    const list = _heldKeys || [];
    _heldKeys = null;
    runSafely(_typeHeld, list);
  };
  let waited = 0;
  const timer = setInterval(() => {
    if (document.hasFocus() && ++waited >= 10) release();
  }, 1000);
  try {
    return await fn();
  } finally {
    clearInterval(timer);
    release();
  }
}

// Keys typed while a long document's switch of mode waits are typed in the new mode.
modeSwitchHelp.holdKeys = holdKeysWhile;
