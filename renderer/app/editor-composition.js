// @ts-check
// Input-method compositions in the editor. While one is open, its preedit sits in the editing
// element as if it were text, and the editor holds back its change report whenever a composition
// is open at the end of its pause, which a writer of Chinese, already on the next word's letters,
// almost always is. So the page reads the text as it was when the composition began (what is
// committed), and reports each commit itself when the editor stays silent.

/**
 * The composition open in the editor: its element, its tab and the committed text. In a long
 * rich view the text is made off the page's thread from the markup as it was at the start
 * (`html`); until it is there, `text` is null.
 * @type {{el: Element, tab: any, text: string | null, html?: string, coming?: Promise<string>} | null}
 */
let _composition = null;
/** The editor's own change reports since the last commit. */
let _reportsSinceCommit = 0;
let _commitReportTimer = 0;

/** Forgets the open composition (the view was replaced or left). */
function endComposition() {
  _composition = null;
}

/** The composition open in the editor's current view, forgotten once it is not. */
function _openComposition() {
  const c = _composition;
  if (!c) return null;
  const v = vditor && vditor.vditor;
  const mode = v && v[v.currentMode];
  if (!mode || mode.element !== c.el || c.tab !== activeTab || document.activeElement !== c.el) {
    _composition = null;
    return null;
  }
  return c;
}

/** The committed text while a composition is open in the editor, else null. */
function committedTextWhileComposing() {
  const c = _openComposition();
  if (!c) return null;
  if (c.text === null) {
    // Asked for at once before the text came: the engine converts the markup of the start here,
    // also during the editor's pause, whose own whole-view conversion is answered empty.
    const lute = vditor && vditor.vditor && vditor.vditor.lute;
    c.text = lute ? markdownNow(String(c.html)) : '';
  }
  return c.text;
}

/** Whether a composition is open in the editor. */
function compositionOpen() {
  return _openComposition() !== null;
}

/**
 * The committed text of the open composition while it is still being made off the page's
 * thread; null when none is open or its text is at hand.
 * @returns {Promise<string> | null}
 */
function committedTextComing() {
  const c = _openComposition();
  return c && c.text === null && c.coming ? c.coming : null;
}

/**
 * The committed text at the start of a composition: in a long rich view whose text is not at
 * hand, a conversion off the page's thread is started and the markup kept, so that the first
 * letter of a word in the input method does not wait for the whole document's conversion.
 * @param {Element} el
 * @returns {{text: string | null, html?: string, coming?: Promise<string>}}
 */
function _textAtCompositionStart(el) {
  if (!viewText.isLong()) return { text: String(vditor.getValue()) };
  const html = el.innerHTML;
  const coming = viewText.soon();
  return { text: null, html, coming };
}

/**
 * The editor's input report for a long rich view, once its text has been made off the page's
 * thread; typing since then is reported at its own pause.
 */
function reportWhenMade() {
  const tab = activeTab;
  viewText.soon().then((md) => {
    if (activeTab === tab && !isSV()) runSafely(tabModel.onInput, md);
  }, (e) => console.error(e));
}

/**
 * Follows the compositions of the editor's views and reports the committed text after each
 * commit, also while the next composition is open. `report` is what the editor calls with its
 * text after a change. @param {any} v the editor's internals @param {(text: string) => void} report
 */
function trackCompositions(v, report) {
  const root = v && v.element;
  if (!root) return;
  const viewOf = (/** @type {EventTarget | null} */ t) => {
    const m = v[v.currentMode];
    return m && m.element === t ? m.element : null;
  };
  const delay = Number(v.options.undoDelay) || 400;
  const reportCommit = () => {
    if (_reportsSinceCommit) return;
    const coming = committedTextComing();
    if (coming) {
      // The committed text is still being made off the page's thread: the report waits for it
      // rather than converting the whole view here. Should that fail, the engine converts here.
      coming.then(() => { if (!_reportsSinceCommit) reportCommit(); }, () => {
        if (_reportsSinceCommit) return;
        const text = committedTextWhileComposing();
        if (text !== null) runSafely(tabModel.onInput, text);
      });
      return;
    }
    const committed = committedTextWhileComposing();
    if (committed !== null) runSafely(tabModel.onInput, committed);
    // A long view's text is made off the page's thread; the report follows once it is there.
    else if (viewText.isLong()) reportWhenMade();
    else v.options.input(vditor.getValue());
  };
  // Capture: the text is read before the preedit enters the view, and the composition is over
  // before the editor's own handlers of its end run.
  root.addEventListener('compositionstart', (/** @type {Event} */ e) => {
    const el = viewOf(e.target);
    if (!el) return;
    _composition = null;
    const at = _textAtCompositionStart(el);
    const c = { el, tab: activeTab, ...at };
    _composition = c;
    if (at.coming) {
      at.coming.then((text) => { if (c.text === null) c.text = text; }, () => {});
    }
  }, true);
  root.addEventListener('compositionend', (/** @type {Event} */ e) => {
    if (!viewOf(e.target)) return;
    _composition = null;
    _reportsSinceCommit = 0;
    clearTimeout(_commitReportTimer);
    _commitReportTimer = window.setTimeout(reportCommit, delay + 100);
  }, true);
  // Each committed word or phrase is an undo step of its own: the editor takes its steps at the
  // end of a pause and skips them while a composition is open, which, with the next word's
  // letters already coming, joined every word of a sentence into one. Bubbling: after the
  // editor's own handler has put the commit into the view.
  root.addEventListener('compositionend', (/** @type {Event} */ e) => {
    const m = v[v.currentMode];
    if (!m || m.element !== e.target || m.composingLock || !(/** @type {CompositionEvent} */ (e).data)) return;
    if (v.undo && typeof v.undo.addToUndoStack === 'function') {
      try { v.undo.addToUndoStack(v); } catch (err) { console.error(err); }
    }
  });
  // A composition the focus leaves ends there, announced or not.
  root.addEventListener('blur', (/** @type {Event} */ e) => {
    if (_composition && e.target === _composition.el) _composition = null;
  }, true);
  v.options.input = (/** @type {string} */ text) => {
    _reportsSinceCommit++;
    const committed = committedTextWhileComposing();
    if (committed === null) report(text);
    else runSafely(tabModel.onInput, committed);
  };
}
