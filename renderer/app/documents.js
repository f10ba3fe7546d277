// @ts-check
// Opening and saving documents, automatic saves, crash drafts, the session and the close flow.

/** The first characters of a text, counted in code points so no emoji is split. */
function cutChars(/** @type {string} */ s, /** @type {number} */ n) {
  return Array.from(String(s || '')).slice(0, n).join('');
}

/**
 * The text of the first ATX heading as it reads: links and images give their text, code spans
 * their content, and emphasis, strike-through and closing marks go.
 * @param {string} md
 */
function firstHeading(md) {
  for (const line of String(md || '').split('\n')) {
    const m = /^\s*#{1,6}(?:\s+(.*))?$/.exec(line);
    if (m) return _inlineText((m[1] || '').replace(/(?:^|\s+)#+\s*$/, ''));
  }
  return '';
}

/** Inline Markdown as plain text. @param {string} s */
function _inlineText(s) {
  /** @type {string[]} */
  const kept = [];
  // Escaped characters and code spans are literal: set aside before any mark is read.
  const keep = (/** @type {string} */ t) => '\uE000' + (kept.push(t) - 1) + '\uE001';
  let t = s.replace(/\\([!-\/:-@[-`{-~])/g, (_, c) => keep(c))
    .replace(/(`+)(.+?)\1/g, (_, _ticks, code) => keep(code.trim() || code));
  let before;
  do {
    before = t;
    t = t.replace(/!?\[([^[\]]*)\](?:\([^()]*(?:\([^()]*\)[^()]*)*\)|\[[^\]]*\])/g, '$1');
  } while (t !== before);
  t = t.replace(/<((?:https?|mailto|ftp):[^<>\s]*)>/gi, '$1')
    .replace(/[*~]+/g, '')
    .replace(/(^|[^A-Za-z0-9_])_+|_+(?![A-Za-z0-9])/g, '$1');
  return t.replace(/\uE000(\d+)\uE001/g, (_, i) => kept[Number(i)]).replace(/\s+/g, ' ').trim();
}

/** Where the open dialogs start: the open folder, else the active document's folder ('' leaves it to the core). */
function dialogStartFolder() {
  if (state.folder) return state.folder;
  const p = activeTab && activeTab.filePath;
  return p ? dirname(p) || '/' : '';
}

async function cmdOpen() {
  /** @type {any[]} */
  const large = [];
  const docs = await holdKeysWhile(async () => {
    const list = await window.api.openDialog(dialogStartFolder());
    const ready = list.filter((/** @type {any} */ d) => !(d && Number(d.size) > ASK_OPEN_BYTES) || (large.push(d), false));
    for (const d of ready) if (d) await viewVerdict(d.content);
    ready.forEach((/** @type {any} */ d, /** @type {number} */ i) => openDoc(d, { background: i < ready.length - 1 || large.length > 0 }));
    return list;
  });
  for (const d of large) if (await confirmLargeOpen(d.path, Number(d.size))) openDoc(d);
  return docs;
}

/**
 * Documents above this size open only once the user agrees: measured with bench/open, 4 MB takes
 * the source view about eight seconds and 8 MB minutes, and typing in them is slow.
 */
const ASK_OPEN_BYTES = 4 * 1024 * 1024;

/** Asks before a document that large goes into the editor. @param {string} path @param {number} size */
async function confirmLargeOpen(path, size) {
  if (!(size > ASK_OPEN_BYTES)) return true;
  const i = await questionBox({
    title: `“${basename(path)}”有 ${(size / 1048576).toFixed(1)} MB`,
    detail: '这么大的文档打开要很久，打开后输入和滚动也会很慢，这期间窗口可能没有响应。\n仍然要打开吗？',
    buttons: ['仍然打开', '取消'],
    defaultId: 1,
    cancelId: 1,
  });
  return i === 0;
}

/** @param {string} path @param {boolean} [_newTab] makes no difference */
async function cmdOpenPath(path, _newTab) {
  // Links, drops and lists may spell one document "dir/./b.md" or "dir/../dir/b.md".
  path = normPath(path);
  const open = tabOfPath(path);
  if (open) {
    activateTab(open);
    return open;
  }
  const st = /** @type {any} */ (await window.api.statFile(path).catch(() => null));
  if (st && !(await confirmLargeOpen(path, Number(st.size)))) return null;
  return holdKeysWhile(async () => {
    const doc = await window.api.openPath(path);
    if (doc) await viewVerdict(doc.content);
    return doc ? openDoc(doc) : null;
  });
}

function cmdNew() {
  return newTab();
}

/** The editor's engine as the save needs it, or null before it is there. @returns {SaveEngine | null} */
function _saveEngine() {
  const lute = vditor && vditor.vditor && vditor.vditor.lute;
  if (!lute || typeof lute.Md2HTML !== 'function' || typeof lute.Md2VditorIRDOM !== 'function') return null;
  return {
    html: (md) => lute.Md2HTML(md),
    // As the editor gives its text: non-breaking spaces as spaces.
    form: (md) => lute.VditorIRDOM2Md(lute.Md2VditorIRDOM(md)).replace(/\u00a0/g, ' '),
  };
}

/**
 * What a save writes: the file's own text when nothing was edited; otherwise the edits laid over
 * it, but only when that means to the engine what the file meant with the edits in it (else the
 * editor's text).
 * @param {TabRecord} tab @param {string} text
 */
function textToWrite(tab, text) {
  if (tab.disk == null) return text;
  if (text === tab.saved) return tab.disk;
  // Source mode shows the text itself: it is written as shown, only its untouched lines in the
  // file's bytes (the editor gives non-breaking spaces as spaces).
  if (tab.mode === 'sv') return keepSource(tab.disk, tab.saved, text);
  const engine = _saveEngine();
  if (!engine) return keepUnedited(tab.disk, tab.saved, text);
  return keepText(tab.disk, tab.saved, text, engine);
}
editorFiles.textToWrite = textToWrite;

/**
 * How many lines nobody edited a save of the editor's own text changes in a file the editor
 * writes otherwise (the edits could not be laid over the file's text), else 0.
 * @param {TabRecord} tab @param {string} text the editor's text @param {string} out what is written
 */
function _linesRewritten(tab, text, out) {
  if (tab.disk == null || out !== text || tab.disk === tab.saved || tab.mode === 'sv') return 0;
  /** @param {string} x @param {string} y */
  const changed = (x, y) => y.split('\n').length - matchLines(x.split('\n'), y.split('\n')).length;
  return Math.max(0, changed(tab.disk, out) - changed(tab.saved, text));
}

/**
 * Steps a save takes from scripts loaded after this one, each put in there at load: the check for
 * a change made outside (outside.js), the open folder's tree read again (sidebar.js).
 * @type {{checkOutsideChange: (tab: TabRecord) => Promise<boolean>, reloadFolder: () => Promise<void>}}
 */
const saveSteps = { checkOutsideChange: notLoaded('outside.js'), reloadFolder: notLoaded('sidebar.js') };

/** Saves running per tab: one at a time. @type {Map<any, {silent: boolean, promise: Promise<any>}>} */
const _saving = new Map();

/**
 * Saves a tab; answers the save result or null (cancelled, failed, or skipped).
 * @param {boolean} [saveAs] @param {boolean} [silent] @param {TabRecord | null} [tab]
 */
async function saveDoc(saveAs = false, silent = false, tab = activeTab) {
  if (!tab) return null;
  let running = _saving.get(tab);
  while (running) {
    // An automatic save never queues; a second manual save joins the first; a manual save
    // waits for an automatic one and then writes the newest text.
    if (silent) return null;
    if (!running.silent) return running.promise;
    await running.promise.catch(() => null);
    running = _saving.get(tab);
  }
  // A pending outside change is the user's to settle: nothing automatic overwrites it.
  if (silent && tab.external) return null;
  const job = { silent, promise: /** @type {Promise<any>} */ (Promise.resolve(null)) };
  job.promise = _saveNow(tab, saveAs, silent).finally(() => {
    if (_saving.get(tab) === job) _saving.delete(tab);
  });
  _saving.set(tab, job);
  return job.promise;
}
tabKeeping.saveDoc = saveDoc;

// The writer's edits mark the tab at once: the dirty mark follows only at the editor's pause.
for (const type of ['beforeinput', 'input', 'paste', 'cut', 'drop', 'compositionstart']) {
  document.addEventListener(type, (e) => {
    const root = vditor && vditor.vditor ? vditor.vditor.element : null;
    if (activeTab && root && e.target instanceof Node && root.contains(e.target)) activeTab.edits = (activeTab.edits || 0) + 1;
  }, true);
}
document.addEventListener('doc-input', (e) => {
  const tab = /** @type {CustomEvent} */ (e).detail && /** @type {CustomEvent} */ (e).detail.tab;
  if (tab) tab.edits = (tab.edits || 0) + 1;
});

/**
 * Why the editor's text of a tab must not be written, or ''. A text the editor failed to load is
 * never written; nor is one that, with no edit by the writer since the last save, has lost almost
 * all of the file's text (an emptied view, not an edit).
 * @param {TabRecord} tab @param {string} text @param {boolean} edited
 */
function _refusedText(tab, text, edited) {
  if (tab.disk == null) return '';
  const name = tabName(tab);
  if (tab === activeTab && !tab.normalized) return `「${name}」没能在编辑器里载入，没有保存，文件保持原样`;
  if (edited || tab.dirty || tab.forceDirty || tab.recovered || text === tab.saved) return '';
  const before = tab.saved.trim().length;
  if (before >= 64 && text.trim().length * 20 < before) return `「${name}」在编辑器里的内容几乎是空的，但并没有被编辑过，没有保存，文件保持原样`;
  return '';
}

/** @param {TabRecord} tab @param {boolean} saveAs @param {boolean} silent */
async function _saveNow(tab, saveAs, silent) {
  // Edits from now on are the next save's; the text taken below holds the ones before.
  const edits = tab.edits || 0;
  const edited = edits !== (tab.editsSaved || 0);
  // A long view's text is made off the page's thread, as it is now: keys taken in before the
  // save are in it, keys after it keep the tab dirty.
  const text = tab === activeTab && vditor ? await editorTextSoon() : vditorValueOf(tab);
  // Taken from the view's runs of blocks, its check by the whole conversion still runs.
  runsTextSaved(text);
  const refused = _refusedText(tab, text, edited);
  if (refused) {
    toast(refused, 8000);
    return null;
  }
  // Lines nobody edited go back as they were read, not in the editor's normal form; an unedited
  // tab writes the file's own text.
  const out = !edited && !tab.dirty && !tab.forceDirty && !tab.recovered && tab.disk != null ? tab.disk : textToWrite(tab, text);
  const rewritten = _linesRewritten(tab, text, out);
  // A change made elsewhere that no event announced is shown first, never written over.
  if (!saveAs && !tab.external && (await saveSteps.checkOutsideChange(tab))) {
    // Reloaded when nothing was edited; otherwise the banner asks which text to keep.
    if (tab.external) toast('文件已被其他程序修改，没有保存：请先在提示条里选择保留哪一份', 5000);
    return null;
  }
  const sentPath = tab.filePath;
  const res = await window.api.save({
    filePath: sentPath,
    content: out,
    saveAs,
    encoding: tab.encoding,
    eol: tab.eol,
    bom: tab.bom,
    manual: !silent,
    suggestName: firstHeading(text) || cutChars(text.trim().split('\n')[0], 30),
  });
  if (!res) return null;
  const oldPath = tab.filePath;
  // A rename that came while the save was under way has moved the tab on: the answer names
  // where the text went, not a path to put the tab back on.
  if (res.path !== sentPath || oldPath === sentPath) tab.filePath = res.path;
  tab.saved = text;
  tab.disk = out;
  tab.editsSaved = edits;
  tab.normalized = true;
  tab.forceDirty = false;
  tab.external = null;
  tab.deleted = false;
  tab.recovered = false;
  tab.mtime = Number(res.mtime) || tab.mtime;
  const sized = typeof res.size === 'number';
  if (sized) tab.size = res.size;
  checkDirty(tab);
  const moved = oldPath !== tab.filePath;
  if (moved && res.baseUrl !== tab.baseUrl) {
    tab.baseUrl = res.baseUrl || '';
    if (tab === activeTab) setLinkBase(tab.baseUrl);
  }
  // Typing during the save keeps the tab dirty: its draft then stays and is rewritten.
  if (!tab.dirty) window.api.draftRemove(tab.id).catch(() => {});
  else draftSoon();
  if (tab === activeTab) {
    updateTitle();
    tabViews.hideBanner();
  }
  renderTabs();
  if (moved) {
    saveSteps.reloadFolder();
    tabViews.highlightTreeFile();
    sessionChanged();
  }
  if (!silent) toast('已保存');
  else markAutoSaved(tab);
  // Never silently: the lines written in the editor's form beyond the edits, once "已保存" is read.
  if (rewritten) setTimeout(() => toast(`保存时另有 ${rewritten} 行未编辑的内容按编辑器的格式写入`, 5000), silent ? 0 : 1800);
  if (!sized) restat(tab);
  // Features that follow saves (the sync after a save) listen for this.
  document.dispatchEvent(new CustomEvent('doc-saved', { detail: { tab } }));
  return res;
}

/** Refreshes the file's size and time held by a tab. @param {TabRecord} tab */
function restat(tab) {
  if (!tab || !tab.filePath) return Promise.resolve();
  const path = tab.filePath;
  return window.api.statFile(path).then((/** @type {any} */ st) => {
    if (st && tab.filePath === path) {
      tab.size = Number(st.size) || 0;
      tab.mtime = Number(st.mtime) || 0;
    }
  }, () => {});
}

/** @param {TabRecord} tab */
function markAutoSaved(tab) {
  tab.autoSavedAt = Date.now();
  if (tab === activeTab) updateTitle();
}

async function saveAll() {
  stashActive();
  let n = 0;
  for (const tab of tabs.slice()) {
    if (!tabs.includes(tab)) continue;
    setDirty(tab, isDirty(tab, tab === activeTab ? vditorValueOf(tab) : tab.content));
    if (!tab.dirty) continue;
    if (!tab.filePath && tab !== activeTab) activateTab(tab);
    if (await saveDoc(false, true, tab)) n++;
  }
  toast(n ? `已保存 ${n} 个文档` : '没有需要保存的文档');
}

/**
 * Saves every changed file tab without questions (before a sync or a publish). Tabs with a
 * pending outside change are left alone; answers their paths.
 * @returns {Promise<string[]>}
 */
async function saveAllQuiet() {
  stashActive();
  /** @type {string[]} */
  const skipped = [];
  for (const tab of tabs.slice()) {
    if (!tab.filePath) continue;
    const text = tab === activeTab ? vditorValueOf(tab) : tab.content;
    if (text === tab.saved) continue;
    if (tab.external) {
      skipped.push(tab.filePath);
      continue;
    }
    await saveDoc(false, true, tab);
  }
  if (skipped.length) toast(`${skipped.map((p) => basename(p)).join('、')} 已被其他程序修改，未自动保存`, 4000);
  return skipped;
}

/** A silent save of the active file tab, when nothing stands against it. */
function _autoSaveActive() {
  const t = activeTab;
  if (!t || !t.filePath || t.external) return;
  withEditorText((text) => {
    if (activeTab !== t) return;
    setDirty(t, isDirty(t, text));
    if (t.dirty) saveDoc(false, true, t);
  });
}

const _autoSaveLater = debounce(_autoSaveActive, 1500);
/** Saves the active file tab 1500 ms after the last call. */
function autoSaveDebounced() {
  _autoSaveLater();
}
tabKeeping.autoSaveDebounced = autoSaveDebounced;

window.addEventListener('blur', () => {
  if (state.settings.autoSave) _autoSaveActive();
});

/** A draft item of a dirty tab. @param {TabRecord} t */
function _draftItem(t) {
  return {
    id: t.id, filePath: t.filePath, content: t.content, saved: t.saved,
    encoding: t.encoding, eol: t.eol, bom: t.bom, order: tabs.indexOf(t),
    baseMtime: t.filePath ? t.mtime || null : null, baseSize: t.filePath ? t.size : null,
  };
}

/** Set once the close flow has let the unsaved changes go and the window is on its way out. */
let _leaving = false;

/**
 * Set when the start-up restore has put the last session's tabs in place: before that the tabs
 * hold none of it, so neither the session nor the drafts are this page's to replace or clear.
 */
let docsRestored = false;

/** Ids of drafts a start without the last documents left on disk; no close clears them. */
/** @type {string[]} */
let draftsLeftAside = [];

/** Sends every dirty tab as a draft; answers the ids the core stored. */
async function _writeDrafts() {
  if (_leaving) return /** @type {string[]} */ ([]);
  // Tabs left in a long rich view hold texts still being made off the page's thread.
  await leftTextsSoon();
  if (_leaving) return /** @type {string[]} */ ([]);
  const tab = activeTab;
  if (tab && vditor && isLongViewText()) {
    // A long view's text comes off the page's thread; what the tab holds is taken with it.
    const text = await editorTextSoon();
    if (_leaving) return /** @type {string[]} */ ([]);
    if (activeTab === tab) {
      stashActive(text);
    }
  } else stashActive();
  const items = [];
  for (const t of tabs) {
    setDirty(t, isDirty(t, t.content));
    if (t.dirty) items.push(_draftItem(t));
  }
  if (!items.length) return /** @type {string[]} */ ([]);
  return window.api.draftSave(items);
}

/** A draft waits for this much quiet, but never longer than the longest wait after the first change it holds. */
const DRAFT_QUIET_MS = 2000;
const DRAFT_LONGEST_MS = 5000;
/** When the first change not yet in a draft was reported (0: none), and when its draft is due. */
let _draftFirst = 0;
let _draftDue = 0;
/** @type {any} */
let _draftTimer = null;
/**
 * Writes the drafts of the dirty tabs 2000 ms after the last call, and at least every 5000 ms
 * while calls keep coming: steady typing never goes undrafted for longer than that.
 */
function draftSoon() {
  const now = Date.now();
  if (!_draftFirst) _draftFirst = now;
  const due = Math.min(now + DRAFT_QUIET_MS, _draftFirst + DRAFT_LONGEST_MS);
  // At the longest wait the timer stays as it is: set again at every key of a busy page, it
  // would never get its turn.
  if (_draftTimer && due === _draftDue) return;
  clearTimeout(_draftTimer);
  _draftDue = due;
  _draftTimer = setTimeout(() => {
    _draftFirst = 0;
    _draftTimer = null;
    _writeDrafts().catch(() => {});
  }, Math.max(0, due - now));
}
tabKeeping.draftSoon = draftSoon;

// The editor reports input only once typing pauses (its undo delay), so steady typing would
// never reach the scheduler: the keys themselves start the longest wait.
document.addEventListener('input', (e) => {
  const root = vditor && vditor.vditor ? vditor.vditor.element : null;
  if (activeTab && root && e.target instanceof Node && root.contains(e.target) && !(/** @type {InputEvent} */ (e).isComposing)) draftSoon();
}, true);

/** The session record: file tabs, plus dirty ones when they are to come back. @param {boolean} withDirty */
function _sessionRecord(withDirty) {
  const kept = tabs.filter((t) => t.filePath || (withDirty && t.dirty));
  const sc = scroller();
  return {
    tabs: kept.map((t) => ({
      path: t.filePath,
      draftId: t.dirty ? t.id : null,
      scrollTop: t === activeTab ? (sc ? sc.scrollTop : 0) : t.scrollTop || 0,
    })),
    active: Math.max(0, kept.indexOf(/** @type {TabRecord} */ (activeTab))),
  };
}

const _sessionLater = debounce(() => {
  // The restore runs after the settings have arrived.
  if (!docsRestored) return;
  // Folder watching may not be available; its refusal is of no interest here.
  Promise.resolve().then(() => window.api.watchFiles(tabs.filter((t) => t.filePath).map((t) => /** @type {string} */ (t.filePath)))).catch(() => {});
  const anyDirty = tabs.some((t) => t.dirty);
  window.api.saveSession(_sessionRecord(true)).catch(() => {});
  if (anyDirty) draftSoon();
}, 400);
/** Stores the session (and watches the open files) 400 ms after the last call. */
function sessionChanged() {
  _sessionLater();
}
tabKeeping.sessionChanged = sessionChanged;

async function flushSession() {
  await window.api.saveSession(_sessionRecord(!!state.settings.hotExit)).catch(() => {});
  await new Promise((r) => setTimeout(r, 60));
}

let _closing = false;

/** When the page last took a key. */
let _lastKeyAt = -Infinity;
// Only the user's own keys: the page's synthetic events say nothing of keys still on their way.
for (const type of ['keydown', 'keyup', 'input']) {
  window.addEventListener(type, (e) => {
    if (!e.isTrusted) return;
    _lastKeyAt = performance.now();
    // Again once the page is done with it: a key of a long document keeps the page busy a while,
    // and the next one comes only after.
    setTimeout(() => { _lastKeyAt = performance.now(); }, 0);
  }, true);
}

/**
 * Waits until the keys typed before a close have reached the page: a busy page takes them one at
 * a time, and a question opened among them would be answered by the next space or Enter.
 */
async function _keysSettled() {
  const until = performance.now() + 10000;
  // A key of a long document can take the page most of a second under load.
  while (performance.now() - _lastKeyAt < 1500 && performance.now() < until) await new Promise((r) => setTimeout(r, 100));
}

/** The close flow: settle unsaved tabs, keep the session, clear drafts, exit. */
async function handleClose() {
  if (_closing) return;
  _closing = true;
  try {
    await _closeFlow();
  } finally {
    _closing = false;
  }
}

async function _closeFlow() {
  if (!docsRestored) {
    // The last session and its drafts are not in the tabs yet: they stay for the next start.
    _leaving = true;
    await window.api.confirmClose();
    return;
  }
  await _keysSettled();
  // A save already under way (Ctrl+S just before the close) settles first, so its tab counts as saved.
  await Promise.all([..._saving.values()].map((j) => j.promise.catch(() => null)));
  stashActive();
  for (const t of tabs) setDirty(t, isDirty(t, t.content));
  let dirty = tabs.filter((t) => t.dirty);
  if (state.settings.hotExit) {
    /** @type {string[]} */
    let stored = [];
    try {
      stored = dirty.length ? await window.api.draftSave(dirty.map(_draftItem)) : [];
    } catch {
      stored = [];
    }
    const have = new Set(Array.isArray(stored) ? stored : []);
    // Only when every dirty tab has its draft on disk can the window go without a question.
    if (dirty.every((t) => have.has(t.id))) {
      await flushSession();
      await window.api.draftClear([...dirty.map((t) => t.id), ...draftsLeftAside]).catch(() => {});
      await window.api.confirmClose();
      return;
    }
  }
  if (dirty.length === 1) {
    const t = dirty[0];
    activateTab(t);
    const answer = await window.api.confirmDiscard(tabName(t));
    if (answer === 'cancel') return;
    if (answer === 'save' && !(await saveDoc(false, false, activeTab))) return;
  } else if (dirty.length > 1) {
    const answer = await window.api.confirmDiscard('', dirty.length, dirty.map(tabName));
    if (answer === 'cancel') return;
    if (answer === 'save') {
      for (const t of dirty) {
        if (!tabs.includes(t)) continue;
        activateTab(t);
        if (!(await saveDoc(false, true, t))) return;
      }
    }
  }
  // What was discarded is gone: a draft timer still pending must not bring it back.
  _leaving = true;
  for (const t of tabs) {
    t.forceDirty = false;
    setDirty(t, false);
  }
  dirty = [];
  try {
    await flushSession();
    await window.api.draftClear(draftsLeftAside).catch(() => {});
    await window.api.confirmClose();
  } catch (e) {
    _leaving = false;
    throw e;
  }
}
