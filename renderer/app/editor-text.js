// @ts-check
// The editor's text as the page keeps it: taken once per change of the view, made by the engine
// off the page's thread in a long rich view, and in the form the page writes (one blank line
// above tables, pipes of table cells kept).

/**
 * The engine writes two blank lines above every table that follows another block (also inside
 * quotes and lists); one is what the text had. Fenced code is left as it is, and when more such
 * places are found than the markup has tables, nothing is changed.
 * @param {string} md @param {number} [tables] how many tables the converted markup holds
 */
function oneBlankBeforeTables(md, tables = Infinity) {
  if (!tables || !md.includes('|') || !/\n[ \t>]*\n[ \t>]*\n[ \t>]*\|/.test(md)) return md;
  const lines = md.split('\n');
  /** @type {Set<number>} */
  const drop = new Set();
  let fence = '';
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    const bare = line.replace(/^[ \t>]*/, '');
    const mark = /^(`{3,}|~{3,})/.exec(bare);
    // The engine writes a fence that opens a block after a blank line.
    const blankBefore = i === 0 || !lines[i - 1].replace(/^[ \t>]*/, '').trim();
    if (mark && fence && mark[1][0] === fence[0] && mark[1].length >= fence.length && !bare.slice(mark[1].length).trim()) fence = '';
    else if (mark && !fence && blankBefore) fence = mark[1];
    else if (!fence && bare.startsWith('|') && i >= 3 && i + 1 < lines.length && /^[ \t>]*\|?\s*:?-+:?\s*(\|\s*:?-+:?\s*)*\|?\s*$/.test(lines[i + 1])) {
      const gap = line.slice(0, line.length - bare.length).trimEnd();
      if (lines[i - 1].trimEnd() === gap && lines[i - 2].trimEnd() === gap && lines[i - 3].trim() !== gap) drop.add(i - 1);
    }
  }
  if (!drop.size || drop.size > tables) return md;
  return lines.filter((_, i) => !drop.has(i)).join('\n');
}

/**
 * The engine's text of rich-view markup as the page keeps it (one blank line above tables).
 * @param {string} html @param {string} md
 */
function engineTextKept(html, md) {
  return typeof html === 'string' && html.includes('<table') ? oneBlankBeforeTables(md, html.split('<table').length - 1) : md;
}

/**
 * The text `getValue()` gives for rich-view markup, made by the engine off the page's thread.
 * @param {string} html @param {boolean} [exact] the text of this very markup, never a later one's
 * @returns {Promise<string>}
 */
function textOffThread(html, exact = false) {
  _madeOffThread++;
  const done = () => { _madeOffThread--; };
  const p = _textOffThread(html, exact);
  p.then(done, done);
  return p;
}

/**
 * How many texts asked of the worker are on their way, but for the checks of texts from the runs:
 * while any is, texts come in the order they were asked for (a text read from the runs at once
 * would pass one asked for before it, which its caller waits for).
 */
let _madeOffThread = 0;

/** `textOffThread` uncounted. @param {string} html @param {boolean} exact @returns {Promise<string>} */
function _textOffThread(html, exact) {
  // The pipes of table cells are kept as the page's own engine keeps them.
  const marked = markCellPipes(html);
  return markdownOffThread(marked === null ? html : marked, exact).then((md) => {
    const text = marked === null ? md : md.split(CELL_PIPE).join('\\|');
    // As the editor hands its text out: non-breaking spaces as spaces.
    return engineTextKept(html, text).replace(/\u00a0/g, ' ');
  });
}

/**
 * The editor's text as of its last change, with what it was read from: the tab model, the
 * counts, the colours, the drafts and the saves each ask for it after a pause, and in a long
 * document each conversion of the rich view costs more than a key.
 * @type {{mode: string, el: any, raw: string | null, text: string, gen: number} | null}
 */
let _keptText = null;
/** Reports changes of the rich view's markup. @type {MutationObserver | null} */
let _textWatch = null;
/** @type {Element | null} */
let _textWatched = null;
/** Counts the changes of the watched rich view: a text is valid for the count it was read at. */
let _viewGen = 0;

/** The editing element and, in source mode, its raw text: what the kept text is valid for. */
function _textSource() {
  const v = vditor && vditor.vditor;
  const mode = v ? v.currentMode : '';
  const el = v && v[mode] ? v[mode].element : null;
  return { mode, el, raw: mode === 'sv' && el ? String(el.value) : null };
}

/** Watches the rich view's element; answers the count of its changes so far. @param {Element} el */
function _viewGenOf(el) {
  if (_textWatched !== el) {
    if (_textWatch) _textWatch.disconnect();
    _textWatch = new MutationObserver((records) => { if (notWindowRecords(records).length) _viewGen++; });
    _textWatch.observe(el, { subtree: true, childList: true, attributes: true, characterData: true });
    _textWatched = el;
    _viewGen++;
  } else if (_textWatch && notWindowRecords(_textWatch.takeRecords()).length) _viewGen++;
  return _viewGen;
}

/** Whether the kept text still reads as the editor does now. */
function _keptTextValid() {
  if (!_keptText) return false;
  const src = _textSource();
  if (src.mode !== _keptText.mode || src.el !== _keptText.el) return false;
  if (src.mode === 'sv') return src.raw === _keptText.raw;
  if (src.mode !== 'ir' || typeof MutationObserver !== 'function' || _textWatched !== src.el) return false;
  if (_viewGenOf(src.el) !== _keptText.gen) _keptText = null;
  return !!_keptText;
}

/**
 * Keeps a text the editor just gave for its current state (its input report), so that asking
 * for it again before the next change costs nothing. @param {string} text
 * @param {number} [gen] the rich view's change count the text was read at, when not now
 */
function keepEditorText(text, gen) {
  if (typeof text !== 'string') return;
  const src = _textSource();
  if (!src.el || (src.mode !== 'ir' && src.mode !== 'sv')) return;
  let at = 0;
  if (src.mode === 'ir') {
    if (typeof MutationObserver !== 'function') return;
    at = _viewGenOf(src.el);
    if (gen !== undefined && gen !== at) return;
  } else if (gen !== undefined) return;
  _keptText = { mode: src.mode, el: src.el, raw: src.raw, text, gen: at };
}

/** Drops the kept text (the engine's options that shape the text changed). */
function dropEditorText() {
  _keptText = null;
  viewTextOptionsChanged();
}

/**
 * `getValue()` converts the whole document each time; it answers the kept text while the view
 * has not changed since. @param {any} ed
 */
function textOncePerChange(ed) {
  const get = ed.getValue.bind(ed);
  ed.getValue = () => {
    const committed = committedTextWhileComposing();
    if (committed !== null) return committed;
    if (_keptTextValid()) return /** @type {{text: string}} */ (_keptText).text;
    const text = get();
    keepEditorText(text);
    return text;
  };
}

/** The conversion made off the page's thread for a change count of the view. @type {{gen: number, el: Element, promise: Promise<string>} | null} */
let _textComing = null;

/**
 * Whether asking the editor for its text now would convert a long rich view on the page's
 * thread, and a conversion off it can be had instead.
 */
function _textFarOff() {
  // While a composition is open the committed text is the editor's text, never the preedit.
  if (compositionOpen() || _keptTextValid() || !canConvertOffThread()) return false;
  const src = _textSource();
  return src.mode === 'ir' && !!src.el && longView(src.el);
}

/**
 * The whole conversions off the page's thread that check texts taken from the view's runs of
 * blocks, one at a time: the newest waits, and so does every one a save wrote.
 * @typedef {{el: Element, gen: number, html: string, text: string, saved: boolean}} RunsCheck
 * @type {RunsCheck[]}
 */
let _runsChecks = [];
let _runsChecking = false;

/** Checks a text taken from the runs against the whole conversion of the same markup. @param {RunsCheck} job */
function _checkRunsText(job) {
  _runsChecks = _runsChecks.filter((j) => j.saved);
  _runsChecks.push(job);
  if (_runsChecking) return;
  _runsChecking = true;
  const next = () => {
    const j = _runsChecks.shift();
    if (!j) {
      _runsChecking = false;
      return;
    }
    _textOffThread(j.html, true).then((whole) => {
      if (whole !== j.text) _mendRunsText(j, whole);
    }, (e) => console.error(e)).finally(next);
  };
  next();
}

/**
 * A text taken from the runs was not the view's: the whole conversion's stands in for it, the
 * runs are not trusted again for this view, and the tab model reads the text again (a save that
 * wrote the wrong text leaves its tab changed, so the next save writes the right one).
 * @param {RunsCheck} job @param {string} whole
 */
function _mendRunsText(job, whole) {
  console.error('the text taken from the runs of blocks differed from the whole conversion; mended');
  runsFoundWrong(job.el);
  if (_keptText && _keptText.el === job.el && _keptText.text === job.text) {
    if (_keptText.gen === job.gen && _keptTextValid()) _keptText.text = whole;
    else _keptText = null;
  }
  runSafely(tabModel.textMended, job.text, whole);
}

/**
 * Takes the long rich view's text from its runs of blocks, when they can give it, as the
 * editor's text now; its check by the whole conversion follows off the page's thread. Answers
 * whether the text is now at hand.
 */
function _keptFromRuns() {
  const src = _textSource();
  if (src.mode !== 'ir' || !src.el || _madeOffThread) return false;
  const el = src.el;
  const gen = _viewGenOf(el);
  const html = el.innerHTML;
  const md = markdownFromRuns(html);
  if (md === null || _viewGenOf(el) !== gen) return false;
  // As the editor gives its text: one blank line above tables, non-breaking spaces as spaces.
  const text = engineTextKept(html, md).replace(/\u00a0/g, ' ');
  keepEditorText(text, gen);
  if (!_keptTextValid()) return false;
  _checkRunsText({ el, gen, html, text, saved: false });
  return true;
}

/**
 * Whether the text is not at hand even from the runs: a long rich view whose runs cannot give it
 * makes it off the page's thread, whole.
 */
function _textFarOffWhole() {
  return _textFarOff() && !_keptFromRuns();
}

/**
 * The check of a text taken from the runs must run even when newer texts come: a save wrote it.
 * @param {string} text
 */
function runsTextSaved(text) {
  for (const j of _runsChecks) if (j.text === text) j.saved = true;
}

/**
 * The editor's text as of now, without converting a long rich view on the page's thread: the
 * kept text, else one made off it (the text of the view as it was when asked, kept while the
 * view has not changed since), else `getValue()`. With `exact`, the text is that of the view as it
 * is now even when the view changes before it is made, and a failure off the thread is passed on.
 * @param {boolean} [exact]
 * @returns {Promise<string>}
 */
function editorTextSoon(exact = false) {
  if (!vditor) return Promise.resolve('');
  const committed = committedTextComing();
  if (committed) return committed;
  if (!_textFarOffWhole()) return Promise.resolve(vditor.getValue());
  const el = /** @type {Element} */ (_textSource().el);
  const gen = _viewGenOf(el);
  if (_textComing && _textComing.gen === gen && _textComing.el === el) return _textComing.promise;
  const html = el.innerHTML;
  const promise = textOffThread(html, exact).then((md) => {
    keepEditorText(md, gen);
    return md;
  }, (e) => {
    // The engine off the thread failed: the editor's own conversion, as before.
    console.error(e);
    if (exact) throw e;
    return vditor.getValue();
  });
  // Later callers get the view's text as it is by then, which a failure here does not give.
  if (!exact) _textComing = { gen, el, promise };
  promise.finally(() => { if (_textComing && _textComing.promise === promise) _textComing = null; });
  return promise;
}

/**
 * The long rich view's markup as it is now, with its exact text being made off the page's thread;
 * null when the text is at hand or cheap (the view is short, a composition is open).
 * @returns {{html: string, text: Promise<string>} | null}
 */
function viewTextLeaving() {
  if (!_textFarOffWhole()) return null;
  const html = /** @type {Element} */ (_textSource().el).innerHTML;
  return { html, text: textOffThread(html, true) };
}

/**
 * The rich view was put back as it was when this text was taken of it: the text, at hand or on
 * its way, is the editor's text while the view does not change.
 * @param {string | Promise<string>} text
 */
function viewTextIs(text) {
  if (typeof text === 'string') {
    keepEditorText(text);
    return;
  }
  const src = _textSource();
  if (src.mode !== 'ir' || !src.el || typeof MutationObserver !== 'function') return;
  const el = src.el;
  const gen = _viewGenOf(el);
  const promise = text.then((md) => {
    keepEditorText(md, gen);
    return md;
  }, (e) => {
    console.error(e);
    return vditor.getValue();
  });
  _textComing = { gen, el, promise };
  promise.finally(() => { if (_textComing && _textComing.promise === promise) _textComing = null; });
}

/** Whether the editor's text is not at hand and would be made off the page's thread. */
function isLongViewText() {
  return !!committedTextComing() || _textFarOff();
}

/**
 * Runs `fn` with the editor's text: at once when it is at hand or cheap, else once it has been
 * made off the page's thread. @param {(text: string) => void} fn
 */
function withEditorText(fn) {
  if (!committedTextComing() && !_textFarOffWhole()) {
    fn(vditor ? vditor.getValue() : '');
    return;
  }
  editorTextSoon().then(fn, (e) => console.error(e));
}

viewText.soon = editorTextSoon;
viewText.isLong = isLongViewText;
