// @ts-check
// Changes made to open documents by other programs, and files dropped on the window.

function hideBanner() {
  const b = document.getElementById('ext-banner');
  if (!b) return;
  b.hidden = true;
  b.textContent = '';
}
tabViews.hideBanner = hideBanner;

/** @param {HTMLElement} box @param {string} label @param {() => void} run */
function _bannerButton(box, label, run) {
  const btn = document.createElement('button');
  btn.type = 'button';
  btn.textContent = label;
  btn.addEventListener('click', run);
  box.appendChild(btn);
}

/** @param {TabRecord} tab */
function showExternalBanner(tab) {
  const b = document.getElementById('ext-banner');
  if (!b || !tab) return;
  b.textContent = '';
  const msg = document.createElement('span');
  msg.className = 'ext-text';
  b.appendChild(msg);
  if (tab.deleted && !tab.external) {
    msg.textContent = '文件已在外部被删除或移动。保存（Ctrl+S）会重新创建它。';
    _bannerButton(b, '知道了', () => {
      tab.deleted = false;
      hideBanner();
      renderTabs();
    });
  } else if (tab.external) {
    msg.innerHTML = `“${esc(tabName(tab))}” 已被其他程序修改，而你这里还有未保存的内容。`;
    _bannerButton(b, '载入外部版本', () => {
      const ev = tab.external;
      if (!ev) return;
      tab.content = ev.content;
      tab.saved = ev.content;
      tab.disk = ev.content;
      tab.normalized = false;
      setDirty(tab, false);
      tab.forceDirty = false;
      tab.external = null;
      hideBanner();
      window.api.draftRemove(tab.id).catch(() => {});
      if (tab === activeTab) loadTab(tab);
      else renderTabs();
      restat(tab);
      toast('已载入外部版本（你之前的内容可在“历史版本”里找回）');
    });
    _bannerButton(b, '保留我的修改', () => {
      tab.external = null;
      tab.forceDirty = true;
      setDirty(tab, true);
      hideBanner();
      updateTitle();
      renderTabs();
      // The outside version is now the one this text replaces.
      restat(tab);
    });
  } else {
    hideBanner();
    return;
  }
  b.hidden = false;
}
tabViews.showExternalBanner = showExternalBanner;

/** @param {{path: string, content: string, encoding: string, eol: string, bom: boolean}} ev */
function onFileChanged(ev) {
  if (!ev || typeof ev !== 'object') return;
  const tab = tabOfPath(ev.path);
  if (!tab) return;
  if (tab === activeTab) stashActive();
  setDirty(tab, isDirty(tab, tab.content));
  if (!tab.dirty) {
    tab.content = ev.content;
    tab.saved = ev.content;
    tab.disk = ev.content;
    tab.normalized = false;
    tab.encoding = ev.encoding || tab.encoding;
    tab.eol = ev.eol || tab.eol;
    tab.bom = !!ev.bom;
    tab.external = null;
    if (tab === activeTab) {
      loadTab(tab);
      toast('文件已在外部更新，已自动重新载入');
    }
    restat(tab);
  } else {
    window.api.historySnapshot(/** @type {string} */ (tab.filePath), tab.content).catch(() => {});
    tab.external = { path: ev.path, content: ev.content, encoding: ev.encoding, eol: ev.eol, bom: !!ev.bom };
    if (tab === activeTab) showExternalBanner(tab);
  }
  renderTabs();
}

/** @param {string} path */
function onFileDeleted(path) {
  const tab = tabOfPath(path);
  if (!tab) return;
  tab.deleted = true;
  tab.forceDirty = true;
  setDirty(tab, true);
  if (tab === activeTab) {
    showExternalBanner(tab);
    updateTitle();
  }
  renderTabs();
}

window.api.on('file-changed', onFileChanged);
window.api.on('file-deleted', onFileDeleted);

let _watchShort = false;

/**
 * Asks the core whether the tab's file changed on disk since it was last read or written, and
 * shows that change as a watcher event would. True when a change not seen before was found.
 * @param {TabRecord} tab
 */
async function checkOutsideChange(tab) {
  const path = tab && tab.filePath;
  if (!path || tab.deleted) return false;
  const st = /** @type {any} */ (await window.api.statFile(path).catch(() => null));
  if (!st || (Number(st.mtime) === tab.mtime && Number(st.size) === tab.size)) return false;
  const ev = /** @type {any} */ (await window.api.recheckFile(path).catch(() => null));
  if (!ev || typeof ev !== 'object' || tab.filePath !== path) return false;
  if (ev.deleted) onFileDeleted(path);
  else onFileChanged(ev);
  return true;
}
saveSteps.checkOutsideChange = checkOutsideChange;

// The system's file watches ran out: outside changes may come unannounced, so the open
// documents are checked whenever the window comes back.
window.api.on('watch-limit', () => {
  if (_watchShort) return;
  _watchShort = true;
  toast('系统的文件监视名额已用完：文件夹里的外部修改可能不会自动显示，切回窗口和保存前会检查已打开的文档', 8000);
});
window.addEventListener('focus', () => {
  if (!_watchShort) return;
  for (const tab of tabs.slice()) if (tab.filePath && !tab.external) checkOutsideChange(tab);
});

const DOC_EXT = /\.(md|markdown|mdown|mkd|txt)$/i;

/** @param {{type: string, paths?: string[]}} ev */
async function onNativeDrop(ev) {
  if (!ev) return;
  if (ev.type === 'enter' || ev.type === 'over') {
    document.body.classList.add('dragging');
    return;
  }
  document.body.classList.remove('dragging');
  if (ev.type !== 'drop') return;
  for (const p of Array.isArray(ev.paths) ? ev.paths : []) {
    if (typeof p === 'string' && DOC_EXT.test(p)) await cmdOpenPath(p);
  }
  // Images go into the document now active, which may be one just opened.
  await dropImages(ev);
}

window.api.onDragDrop((ev) => { onNativeDrop(ev).catch((e) => console.error(e)); });
