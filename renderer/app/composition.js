// @ts-check
// Input-method compositions in the editor. While one is open, its preedit sits in the editing
// element as if it were text, and the editor holds back its change report whenever a composition
// is open at the end of its pause, which a writer of Chinese, already on the next word's letters,
// almost always is. So the page reads the text as it was when the composition began (what is
// committed), and reports each commit itself when the editor stays silent.

/**
 * The composition open in the editor: its element, its tab and the committed text.
 * @type {{el: Element, tab: any, text: string} | null}
 */
let _composition = null;
/** The editor's own change reports since the last commit. */
let _reportsSinceCommit = 0;
let _commitReportTimer = 0;

/** Forgets the open composition (the view was replaced or left). */
function endComposition() {
  _composition = null;
}

/** The committed text while a composition is open in the editor, else null. */
function committedTextWhileComposing() {
  const c = _composition;
  if (!c) return null;
  const v = vditor && vditor.vditor;
  const mode = v && v[v.currentMode];
  if (!mode || mode.element !== c.el || c.tab !== activeTab || document.activeElement !== c.el) {
    _composition = null;
    return null;
  }
  return c.text;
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
    const committed = committedTextWhileComposing();
    if (committed === null) v.options.input(vditor.getValue());
    else runSafely(onInput, committed);
  };
  // Capture: the text is read before the preedit enters the view, and the composition is over
  // before the editor's own handlers of its end run.
  root.addEventListener('compositionstart', (/** @type {Event} */ e) => {
    const el = viewOf(e.target);
    if (!el) return;
    _composition = null;
    _composition = { el, tab: activeTab, text: String(vditor.getValue()) };
  }, true);
  root.addEventListener('compositionend', (/** @type {Event} */ e) => {
    if (!viewOf(e.target)) return;
    _composition = null;
    _reportsSinceCommit = 0;
    clearTimeout(_commitReportTimer);
    _commitReportTimer = window.setTimeout(reportCommit, delay + 100);
  }, true);
  // A composition the focus leaves ends there, announced or not.
  root.addEventListener('blur', (/** @type {Event} */ e) => {
    if (_composition && e.target === _composition.el) _composition = null;
  }, true);
  v.options.input = (/** @type {string} */ text) => {
    _reportsSinceCommit++;
    const committed = committedTextWhileComposing();
    if (committed === null) report(text);
    else runSafely(onInput, committed);
  };
}
