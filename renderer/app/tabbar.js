// @ts-check
// The tab bar with drag-to-reorder and its menu, and the encoding badge with its menu.

/** Tab drag state: the pressed tab and where, and whether it moved far enough. */
let _tabDrag = /** @type {{tab: any, el: HTMLElement, x: number, moved: boolean} | null} */ (null);
let _tabDragEnded = false;

function renderTabs() {
  const bar = document.getElementById('tabbar');
  document.body.classList.toggle('has-tabs', tabs.length >= 2);
  if (!bar) return;
  bar.textContent = '';
  for (const tab of tabs) {
    const el = document.createElement('div');
    el.className = 'tab';
    if (tab === activeTab) el.classList.add('active');
    if (tab.dirty) el.classList.add('dirty');
    if (tab.external || tab.deleted) el.classList.add('warn');
    el.dataset.id = tab.id;
    el.title = tab.filePath || tabName(tab);
    const name = document.createElement('span');
    name.className = 'tab-name';
    name.textContent = tabName(tab);
    const x = document.createElement('button');
    x.type = 'button';
    x.className = 'tab-close';
    x.title = '关闭 (Ctrl+W)';
    x.innerHTML = icon('i-close');
    el.append(name, x);
    el.addEventListener('mousedown', (e) => {
      if (e.button === 1) {
        e.preventDefault();
        closeTab(tab);
        return;
      }
      if (e.button === 0 && !(e.target instanceof Element && e.target.closest('.tab-close'))) {
        _tabDrag = { tab, el, x: e.clientX, moved: false };
      }
    });
    el.addEventListener('click', (e) => {
      if (_tabDragEnded) return;
      if (e.target instanceof Element && e.target.closest('.tab-close')) closeTab(tab);
      else activateTab(tab);
    });
    el.addEventListener('contextmenu', (e) => {
      e.preventDefault();
      tabContextMenu(tab, e.clientX, e.clientY);
    });
    bar.appendChild(el);
  }
  const plus = document.createElement('button');
  plus.type = 'button';
  plus.className = 'tab-new';
  plus.title = '新建 (Ctrl+N)';
  plus.innerHTML = icon('i-plus');
  plus.addEventListener('click', () => newTab());
  bar.appendChild(plus);
  const act = bar.querySelector('.tab.active');
  // At the next frame, which lays the page out anyway: scrolling now would lay out a text just
  // put into the editor once more before the window can show it.
  if (act && typeof act.scrollIntoView === 'function') {
    requestAnimationFrame(() => {
      if (act.isConnected) act.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    });
  }
}
tabViews.renderTabs = renderTabs;

document.addEventListener('mousemove', (e) => {
  const d = _tabDrag;
  if (!d) return;
  if (!d.moved) {
    if (Math.abs(e.clientX - d.x) < 6) return;
    d.moved = true;
    d.el.classList.add('dragging');
  }
  const over = document.elementFromPoint(e.clientX, e.clientY);
  const target = over instanceof Element ? over.closest('#tabbar .tab') : null;
  for (const t of Array.from(document.querySelectorAll('#tabbar .tab.drop'))) if (t !== target) t.classList.remove('drop');
  if (target && target !== d.el) target.classList.add('drop');
});

document.addEventListener('mouseup', (e) => {
  const d = _tabDrag;
  _tabDrag = null;
  if (!d || !d.moved) return;
  const over = document.elementFromPoint(e.clientX, e.clientY);
  const target = over instanceof Element ? over.closest('#tabbar .tab') : null;
  _tabDragEnded = true;
  setTimeout(() => { _tabDragEnded = false; }, 0);
  const to = target ? tabs.find((t) => t.id === /** @type {HTMLElement} */ (target).dataset.id) : null;
  if (to && to !== d.tab) {
    tabs.splice(tabs.indexOf(d.tab), 1);
    tabs.splice(tabs.indexOf(to), 0, d.tab);
    tabKeeping.sessionChanged();
  }
  renderTabs();
});

/** Opens the shared popup with rows at a point. @param {any[]} items @param {number} x @param {number} y */
function _popupAt(items, x, y) {
  closeCtx();
  renderItems(ctxMenu, items, 0);
  ctxMenu.hidden = false;
  placeMenu(ctxMenu, x, y);
}

/** @param {TabRecord} tab @param {number} x @param {number} y */
function tabContextMenu(tab, x, y) {
  const i = tabs.indexOf(tab);
  const items = [
    { text: '关闭', key: MOD + '+W', run: () => closeTab(tab) },
    { text: '关闭其他标签页', disabled: tabs.length < 2, run: () => closeTabs(tabs.filter((t) => t !== tab)) },
    { text: '关闭右侧标签页', disabled: i === tabs.length - 1, run: () => closeTabs(tabs.slice(tabs.indexOf(tab) + 1)) },
    {
      text: '关闭已保存的标签页',
      run: () => {
        stashActive();
        for (const t of tabs) setDirty(t, isDirty(t, t.content));
        return closeTabs(tabs.filter((t) => t !== activeTab && !t.dirty));
      },
    },
    '-',
    tab.filePath && {
      text: '复制文件路径',
      run: () => navigator.clipboard.writeText(/** @type {string} */ (tab.filePath)).then(() => toast('已复制路径'), () => {}),
    },
    tab.filePath && { text: '在文件夹中显示', run: () => window.api.showInFolder(tab.filePath) },
    tab.filePath && {
      text: '历史版本…',
      run: () => {
        activateTab(tab);
        commands.history();
      },
    },
    '-',
    { text: '重新打开关闭的标签页', key: MOD + '+Shift+T', disabled: !closedTabs.length, run: () => reopenClosedTab() },
  ];
  _popupAt(items, x + 2, y + 2);
}

function updateEncodingBadge() {
  const b = document.getElementById('sb-enc');
  if (!b) return;
  const t = activeTab;
  const enc = t ? t.encoding : 'utf8';
  b.textContent = (ENC_NAME[enc] || enc) + (t && t.bom ? ' BOM' : '') + ' · ' + (t && t.eol === 'crlf' ? 'CRLF' : 'LF');
  b.classList.toggle('warn', enc !== 'utf8');
}
tabViews.updateEncodingBadge = updateEncodingBadge;

/** @param {number} x @param {number} y */
function encodingMenu(x, y) {
  const t = activeTab;
  if (!t) return;
  /** @param {object} change */
  const set = (change) => () => {
    Object.assign(t, change);
    t.forceDirty = true;
    setDirty(t, true);
    updateTitle();
    renderTabs();
    toast('保存（Ctrl+S）后生效');
  };
  const items = [
    { caption: '保存时使用的编码' },
    { text: 'UTF-8（推荐）', checked: t.encoding === 'utf8' && !t.bom, run: set({ encoding: 'utf8', bom: false }) },
    { text: 'UTF-8 带 BOM', checked: t.encoding === 'utf8' && !!t.bom, run: set({ encoding: 'utf8', bom: true }) },
    { text: 'GBK / GB18030（旧版 Windows 记事本）', checked: t.encoding === 'gb18030', run: set({ encoding: 'gb18030', bom: false }) },
    '-',
    { caption: '换行符' },
    { text: 'LF（macOS / Linux / Git 推荐）', checked: t.eol === 'lf', run: set({ eol: 'lf' }) },
    { text: 'CRLF（Windows）', checked: t.eol === 'crlf', run: set({ eol: 'crlf' }) },
  ];
  closeCtx();
  renderItems(ctxMenu, items, 0);
  ctxMenu.hidden = false;
  ctxMenu.style.left = '0px';
  ctxMenu.style.top = '0px';
  placeMenu(ctxMenu, x, Math.max(8, y - 8 - ctxMenu.offsetHeight));
}

{
  const b = document.getElementById('sb-enc');
  if (b) {
    b.addEventListener('click', () => {
      const r = b.getBoundingClientRect();
      encodingMenu(r.left, r.top);
    });
  }
  const src = document.getElementById('sb-source');
  if (src) src.addEventListener('click', () => toggleSource());
  const bar = document.getElementById('tabbar');
  if (bar) {
    bar.addEventListener('dblclick', (e) => {
      if (e.target === bar) newTab();
    });
  }
}
