// @ts-check
// The editor's two modes, the rich view and source mode: the switch between them, by hand and by
// the large-document rule, and for a long document the switch's texts and markup made off the
// page's thread.

/**
 * The text the editor gives for a Markdown text in a mode, as `getValue()` would after the text
 * was set in that mode. @param {string} md @param {string} mode "ir" or "sv"
 */
function modeForm(md, mode) {
  const lute = vditor && vditor.vditor && vditor.vditor.lute;
  const s = String(md);
  const out = mode === 'sv' || !lute ? (s + '\n').replace(/\n\n$/, '\n') : lute.VditorIRDOM2Md(lute.Md2VditorIRDOM(s));
  return out.replace(/\u00a0/g, ' ');
}

/** Why a document shows only in source mode, naming it. @param {TabRecord} tab */
function sourceOnlyNotice(tab) {
  const why = tab.sourceOnly === 'slow' ? '转换为实时预览耗时过长' : '编辑器无法把它转换为实时预览';
  return `「${tabName(tab)}」${why}，已用源代码模式打开，内容完整保留`;
}

/** Set while the large-document rule, not the user, put the editor in source mode. */
let _sourceByRule = false;

/** Presses the hidden mode button and sets up the new editing element. @param {string} target */
function _switchMode(target) {
  const item = vditor.vditor.toolbar.elements['edit-mode'];
  const btn = item && item.querySelector(`button[data-mode="${target}"]`);
  if (btn) {
    const click = () => btn.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
    if (target === 'ir') withoutDrawing(click);
    else click();
  }
  const sb = document.getElementById('sb-source');
  if (sb) sb.classList.toggle('on', target === 'sv');
  bindEditorEvents();
  refreshOutline();
  vditor.focus();
  textColors.paintSoon();
  clearFindHighlights();
  refreshFindSoon();
  markCalloutsSoon();
}

/**
 * Switches between the rich view and the source text. The two modes write one document
 * differently, so the saved text is taken again in the new mode's form: the switch alone
 * changes nothing the save or the dirty flag sees.
 */
function toggleSource() {
  if (!vditor || _switchPending) return;
  const target = isSV() ? 'ir' : 'sv';
  // The engine failed or overran on this text: a rich view of it would be empty or hold the page.
  if (target === 'ir' && activeTab && activeTab.sourceOnly) {
    toast(sourceOnlyNotice(activeTab), 6000);
    return;
  }
  if (target === 'sv' && isLongViewText()) {
    _leaveLongView();
    return;
  }
  const before = vditor.getValue();
  const markup = target === 'ir' && before.length >= LONG_SOURCE_CHARS && modeSwitchHelp.viewMarkup ? modeSwitchHelp.viewMarkup(before) : null;
  if (markup) {
    _enterLongView(before, markup);
    return;
  }
  // Drawing a long text in the rich view takes seconds: a notice shows first, and the switch
  // waits until it has been painted.
  if (target === 'ir' && before.length > LONG_TO_RICH) {
    const tab0 = activeTab;
    _switchPending = true;
    toast(SWITCHING_TO_RICH, 60000);
    requestAnimationFrame(() => setTimeout(() => {
      _switchPending = false;
      try {
        // A tab changed meanwhile is left as it is; text typed meanwhile is taken as it now is.
        if (vditor && isSV() && activeTab === tab0) _toggleSourceNow(target, vditor.getValue());
      } finally {
        for (const t of Array.from(document.querySelectorAll('.toast'))) if (t.textContent === SWITCHING_TO_RICH) t.remove();
      }
    }, 0));
    return;
  }
  if (target === 'sv') {
    // The text just taken (kept since the view's last change) is the text the editor takes again
    // of the same markup for the switch.
    const html = vditor.vditor.ir.element.innerHTML;
    _toggleSourceNow(target, before, () => _withMadeConversion('VditorIRDOM2Md', { from: html, to: before }, () => _switchMode('sv')));
    return;
  }
  _toggleSourceNow(target, before);
}

/** Text length above which the switch to the rich view shows a notice first. */
const LONG_TO_RICH = 200000;
const SWITCHING_TO_RICH = '正在切换到所见即所得视图…';
let _switchPending = false;

/**
 * Text length from which the rich view's markup is made off the page's thread for the switch:
 * the markup is several times the text, so the view drawn is long.
 */
const LONG_SOURCE_CHARS = 32768;

/**
 * The work a long document's switch of mode leaves to the scripts that do it off the page's
 * thread or around the editor; unset, the switch does it all itself, on the page's thread.
 */
const modeSwitchHelp = {
  /** The rich view's markup of a text as the editor draws it; null when it cannot be had so. @type {((md: string) => Promise<string> | null) | null} */
  viewMarkup: (md) => {
    const made = viewMarkupOffThread(md);
    return made && made.then((html) => keepMarkdownSyntax(html, md));
  },
  /** The text `getValue()` gives for rich-view markup, of that very markup. @type {((html: string) => Promise<string>) | null} */
  textOf: (html) => textOffThread(html, true),
  /** Runs `fn`, holding keys typed meanwhile for the editor. @type {((fn: () => Promise<void>) => Promise<void>) | null} */
  holdKeys: null,
};

/**
 * Runs `fn` with one engine conversion answered by a text made before, when it is asked for
 * exactly that input; any other input is converted by the engine.
 * @param {'Md2VditorIRDOM' | 'VditorIRDOM2Md'} name @param {{from: string, to: string}} made @param {() => void} fn
 */
function _withMadeConversion(name, made, fn) {
  const lute = vditor.vditor.lute;
  const own = lute[name];
  lute[name] = (/** @type {string} */ x) => (x === made.from ? made.to : own.call(lute, x));
  try {
    fn();
  } finally {
    lute[name] = own;
  }
}

/** Runs a switch's wait with the keys typed meanwhile held for the editor. @param {() => Promise<void>} fn */
function _switchWaiting(fn) {
  _switchPending = true;
  const run = async () => {
    try {
      await fn();
    } finally {
      _switchPending = false;
    }
  };
  const hold = modeSwitchHelp.holdKeys;
  (hold ? hold(run) : run()).catch((e) => console.error(e));
}

/**
 * Leaves a long rich view for source mode with its text made off the page's thread, the switch
 * waiting for it; the engine converts on the thread only when that fails or the view changed.
 */
function _leaveLongView() {
  const tab0 = activeTab;
  const el = vditor.vditor.ir.element;
  const html = el.innerHTML;
  _switchWaiting(async () => {
    /** @type {string | null} */
    let md = null;
    try {
      md = await editorTextSoon(true);
    } catch (e) {
      console.error(e);
    }
    if (!vditor || isSV() || activeTab !== tab0) return;
    if (md === null || el.innerHTML !== html) {
      _toggleSourceNow('sv', vditor.getValue());
      return;
    }
    const text = md;
    _toggleSourceNow('sv', text, () => _withMadeConversion('VditorIRDOM2Md', { from: html, to: text }, () => _switchMode('sv')));
  });
}

/**
 * Enters the rich view from a long source text with the view's markup made off the page's
 * thread, and that of the saved text when the text was edited; the switch waits for them.
 * @param {string} before the source text @param {Promise<string>} markup its markup, on its way
 */
function _enterLongView(before, markup) {
  const tab0 = activeTab;
  const help = modeSwitchHelp;
  const notice = before.length > LONG_TO_RICH;
  if (notice) toast(SWITCHING_TO_RICH, 60000);
  // The saved text's form in the rich view is made from its markup too, for the dirty mark and the save.
  const saved = tab0 && tab0.normalized && help.textOf && help.viewMarkup && before !== tab0.saved ? tab0.saved : null;
  const savedMarkup = saved === null || !help.viewMarkup ? null : help.viewMarkup(saved);
  _switchWaiting(async () => {
    /** @type {{html: string, saved: {md: string, html: string} | null} | null} */
    let made = null;
    try {
      // The highlighter is there before the view's code blocks ask for it.
      const code = codeHighlighterReady().catch((e) => console.error(e));
      const [html, savedHtml] = await Promise.all([markup, savedMarkup, code]);
      made = { html, saved: saved === null || savedHtml === null ? null : { md: saved, html: savedHtml } };
    } catch (e) {
      console.error(e);
    }
    try {
      // A tab changed meanwhile is left as it is; text typed meanwhile is taken as it now is.
      if (!vditor || !isSV() || activeTab !== tab0) return;
      const now = vditor.getValue();
      if (!made || now !== before) {
        _toggleSourceNow('ir', now);
        return;
      }
      const m = made;
      _toggleSourceNow('ir', before, () => _withMadeConversion('Md2VditorIRDOM', { from: before, to: m.html }, () => _switchMode('ir')), m.saved);
    } finally {
      if (notice) for (const t of Array.from(document.querySelectorAll('.toast'))) if (t.textContent === SWITCHING_TO_RICH) t.remove();
    }
  });
}

/**
 * What source mode is to show of a file's document coming from the rich view: the text a save
 * would write (the file's own text, the edits laid over it), not the engine's form of it; null
 * when the editor's text is all there is.
 * @param {TabRecord | null} tab @param {string} target @param {string} text the rich view's text
 */
function _sourceAsSaved(tab, target, text) {
  if (target !== 'sv' || !tab || !tab.normalized || tab.disk == null || tab.mode !== 'ir') return null;
  try {
    return editorFiles.textToWrite(tab, text);
  } catch (e) {
    console.error(e);
    return null;
  }
}

/**
 * What source mode shows of a tab last shown in the rich view, loaded into source mode: the
 * text a save would write; null when the editor's text is all there is.
 * @param {TabRecord} tab @param {string} text the tab's text in the rich view's form
 */
function sourceShownOnLoad(tab, text) {
  return _sourceAsSaved(tab, 'sv', text);
}

/**
 * A long rich view just drawn from source mode's text: its history starts again from what it
 * shows, as after a load (a diff against what the view held before spans the whole document).
 * True when the view is long and its text is made off the page's thread.
 */
function _settleLongSwitch() {
  const v = vditor && vditor.vditor;
  if (!v || v.currentMode !== 'ir' || !isLongViewText() || !v.undo || typeof v.undo.clearStack !== 'function') return false;
  v.undo.clearStack(v);
  pushUndoNow();
  settleUndoBase();
  return true;
}

/**
 * The saved text of a tab left unedited in source mode and now shown in a long rich view: the
 * view's own text, made off the page's thread from what it shows right after the switch. Read
 * before that text is there, it is made from the source text on the page's thread.
 * @param {TabRecord} tab @param {string} source the source text the view was drawn from
 */
function _savedFromView(tab, source) {
  const plain = (/** @type {string} */ text) => {
    Object.defineProperty(tab, 'saved', { value: text, writable: true, enumerable: true, configurable: true });
  };
  const get = () => {
    const value = modeForm(source, 'ir');
    plain(value);
    return value;
  };
  Object.defineProperty(tab, 'saved', { configurable: true, enumerable: true, get, set: plain });
  editorTextSoon(true).then((md) => {
    // Unless it was read or set meanwhile.
    const now = Object.getOwnPropertyDescriptor(tab, 'saved');
    if (now && now.get === get) plain(md);
  }, (e) => console.error(e));
}

/**
 * The saved text of a tab edited in source mode and now shown in a long rich view: its form in
 * the rich view, made off the page's thread from its markup, and the dirty mark from the view's
 * text made there too. Read before that text is there, the saved text is made on the page's thread.
 * @param {TabRecord} tab @param {{md: string, html: string}} saved the saved source text and its markup
 */
function _savedOffThread(tab, saved) {
  const textOf = /** @type {(html: string) => Promise<string>} */ (modeSwitchHelp.textOf);
  const plain = (/** @type {string} */ text) => {
    Object.defineProperty(tab, 'saved', { value: text, writable: true, enumerable: true, configurable: true });
  };
  const get = () => {
    const value = modeForm(saved.md, 'ir');
    plain(value);
    return value;
  };
  Object.defineProperty(tab, 'saved', { configurable: true, enumerable: true, get, set: plain });
  // Asked for in this order, ahead of what typing asks for next.
  Promise.all([editorTextSoon(true), textOf(saved.html)]).then(([after, form]) => {
    const now = Object.getOwnPropertyDescriptor(tab, 'saved');
    if (now && now.get === get) plain(form);
    // Typing since then marks the tab itself, confirmed at its pause.
    if (tab === activeTab && !isSV() && !isLongViewText()) tabModel.setDirty(tab, isDirty(tab, after));
  }, (e) => console.error(e));
}

/**
 * @param {string} target @param {string} before the text in the mode being left
 * @param {() => void} [draw] the switch of the editor, when not the plain one
 * @param {{md: string, html: string} | null} [saved] the saved text's markup in the rich view, made before
 */
function _toggleSourceNow(target, before, draw, saved) {
  _sourceByRule = false;
  const tab = activeTab;
  const shown = _sourceAsSaved(tab, target, before);
  if (draw) draw();
  else _switchMode(target);
  const long = target === 'ir' && _settleLongSwitch();
  if (!tab || !tab.normalized) return;
  // The user's choice for this document holds when its tab is shown again.
  tab.chosenMode = target;
  if (long && before === tab.saved) {
    // The view was drawn from the saved text itself: nothing changed.
    _savedFromView(tab, before);
    tab.mode = target;
    tabModel.setDirty(tab, !!tab.forceDirty);
    return;
  }
  if (long && saved && saved.md === tab.saved && modeSwitchHelp.textOf) {
    _savedOffThread(tab, saved);
    tab.mode = target;
    return;
  }
  if (shown !== null) vditor.setValue(shown, true);
  const after = vditor.getValue();
  if (shown !== null) tab.saved = modeForm(/** @type {string} */ (tab.disk), target);
  else tab.saved = before === tab.saved ? after : modeForm(tab.saved, target);
  tab.mode = target;
  tabModel.setDirty(tab, isDirty(tab, after));
}

/**
 * The mode a document is loaded in: source mode for a large one (by rule), and back to the rich
 * view for a smaller one when the rule, not the user, chose source mode. True when switched to
 * source mode. @param {boolean} large
 */
function modeForLoad(large) {
  if (!vditor) return false;
  if (large && !isSV()) {
    _switchMode('sv');
    _sourceByRule = true;
    return true;
  }
  if (!large && isSV() && _sourceByRule) {
    _switchMode('ir');
    _sourceByRule = false;
  }
  return false;
}
