// @ts-check
// The main script's commands and the core events that run page commands.

/** @param {number} size */
function _setFont(size) {
  state.settings.fontSize = size;
  applyFont(size);
  window.api.setSettings({ fontSize: size }).catch(() => {});
}

Object.assign(commands, /** @type {Record<string, (...a: any[]) => any>} */ ({
  new: () => cmdNew(),
  open: () => cmdOpen(),
  'open-folder': () => openFolder(),
  'open-path': (p) => cmdOpenPath(p),
  save: () => saveDoc(),
  'save-as': () => saveDoc(true),
  'save-all': () => saveAll(),
  'close-tab': () => closeTab(),
  'reopen-tab': () => reopenClosedTab(),
  'next-tab': (step) => cycleTab(step),
  'auto-save': (on) => {
    state.settings.autoSave = !!on;
    window.api.setSettings({ autoSave: !!on }).catch(() => {});
  },
  reveal: () => {
    if (!state.filePath) { toast('文档尚未保存'); return; }
    window.api.showInFolder(state.filePath);
  },
  fmt: (name) => toolbarClick(name),
  heading: (level) => setHeading(level),
  insert: (text) => insertBlock(text),
  'insert-image': () => pickImage(),
  'upload-all-images': () => uploadAllImages(),
  'clean-images': () => cleanImages(),
  callout: (type) => insertCallout(type),
  'front-matter': () => insertFrontMatter(),
  'copy-md': () => copyMarkdown(),
  find: () => openFind(false),
  replace: () => openFind(true),
  'toggle-source': () => toggleSource(),
  'toggle-sidebar': () => toggleSidebar(),
  'sidebar-tab': (pane) => { toggleSidebar(true); choosePane(pane); },
  'focus-mode': () => setFocusMode(!state.settings.focusMode),
  typewriter: () => setTypewriter(!state.settings.typewriterMode),
  immersive: () => toggleImmersive(),
  'editor-width': (w) => setEditorWidth(w),
  font: (step) => {
    const cur = state.settings.fontSize;
    _setFont(step === 0 ? 16 : Math.min(28, Math.max(12, cur + step)));
  },
  theme: (id) => {
    state.settings.theme = id;
    applyTheme(id);
    window.api.setSettings({ theme: id }).catch(() => {});
    paintTextColorsSoon();
  },
  'color-last': () => applyLastColor(),
  'pangu-doc': () => panguDocument(),
  help: () => showHelp(),
  'new-file-in': (dir) => newFileInFolder(dir),
  'new-folder-in': (dir) => newFolderIn(dir),
  'rename-path': (p) => renamePath(p),
  'duplicate-path': (p) => duplicatePath(p),
  'file-removed': (p) => fileRemoved(p),
  'refresh-folder': () => reloadFolder(),
}));

/**
 * Settles the tabs of a path that went to the trash (it may be a folder).
 * @param {string} path
 */
function fileRemoved(path) {
  const key = String(path || '');
  if (!key) return;
  for (const tab of tabs.slice()) {
    const p = String(tab.filePath || '');
    if (!p || !(p === key || p.startsWith(key + '/') || p.startsWith(key + '\\'))) continue;
    if (tab === activeTab) stashActive();
    const clean = tab.content === tab.saved && !tab.forceDirty;
    if (clean) {
      closeTab(tab, { skipConfirm: true });
    } else {
      tab.deleted = true;
      tab.forceDirty = true;
      setDirty(tab, true);
    }
  }
  renderTabs();
  reloadFolder();
}

window.api.on('menu', (/** @type {string} */ name, /** @type {any[]} */ ...args) => {
  const fn = commands[name];
  if (typeof fn !== 'function') { console.warn('未知命令', name); return; }
  return fn(...args);
});

// A second launch's document: one too large to open unasked gets the question an open by dialog gets.
window.api.on('open-file', (/** @type {any} */ doc) => runSafely(async () => {
  if (doc && doc.path && !tabOfPath(doc.path) && !(await confirmLargeOpen(doc.path, Number(doc.size)))) return;
  // Timed off the page's thread first: a text the engine overruns with opens in source mode.
  if (doc && !tabOfPath(doc.path)) await viewVerdict(doc.content);
  openDoc(doc);
}));

window.api.on('request-close', () => handleClose());

window.api.on('fullscreen', (/** @type {boolean} */ on) => document.body.classList.toggle('fullscreen', !!on));
