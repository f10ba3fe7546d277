// @ts-check
// The start page, document-list sorting and drag-move, and the image menu.

/** The document list's sort menu under its button. */
function openSortMenu() {
  const b = $('#btn-sort');
  if (!b) return;
  closeCtx();
  const cur = (state.settings && state.settings.listSort) || 'mtime';
  const pick = (/** @type {string} */ v) => () => {
    const s = state.settings || (state.settings = {});
    s.listSort = v;
    window.api.setSettings({ listSort: v }).catch(() => {});
    renderFiles();
  };
  const items = [['修改时间（最新在前）', 'mtime'], ['修改时间（最早在前）', 'mtime-asc'], ['文件名', 'name'], ['标题', 'title']]
    .map(([label, v]) => ({ label, checked: cur === v, run: pick(v) }));
  renderItems(ctxMenu, [{ caption: '文档排序' }, ...items], 0);
  ctxMenu.hidden = false;
  const r = b.getBoundingClientRect();
  placeMenu(ctxMenu, r.left, r.bottom + 4);
}

/** Clicks on the tree are not openings until this time (the click that ends a drag). */
let _dragClickUntil = 0;

/** The folder a tree drop at an element goes to, or null. @param {Element | null} t */
function _dropTarget(t) {
  const tree = $('#file-tree');
  if (!t || !tree || !tree.contains(t)) return null;
  const dir = /** @type {HTMLElement | null} */ (t.closest('[data-dir]'));
  if (dir) return { el: dir, folder: dir.dataset.dir || '' };
  if (t.closest('[data-path]') || !state.folder) return null;
  return { el: /** @type {HTMLElement} */ (tree), folder: state.folder };
}

/** @param {string} file @param {string} folder */
async function moveTreeFile(file, folder) {
  const r = await window.api.fileOp('move', file, folder);
  if (!r || r.error) { toast((r && r.error) || '移动失败', 3000); return; }
  const tab = tabs.find((t) => t.filePath === file);
  if (tab) {
    tab.filePath = r.path;
    tab.baseUrl = fileBaseUrl(r.path);
    if (tab === activeTab) {
      setLinkBase(tab.baseUrl);
      updateTitle();
    }
  }
  renderTabs();
  sessionChanged();
  toast(`已移动到 “${basename(folder)}”（图片引用如有相对路径需要检查）`, 3000);
  await reloadFolder();
}

{
  const sort = $('#btn-sort');
  if (sort) sort.addEventListener('mousedown', (/** @type {MouseEvent} */ e) => { e.preventDefault(); openSortMenu(); });

  const tree = $('#file-tree');
  if (tree) {
    tree.addEventListener('click', (/** @type {MouseEvent} */ e) => {
      if (Date.now() < _dragClickUntil) e.stopImmediatePropagation();
    }, true);
    tree.addEventListener('mousedown', (/** @type {MouseEvent} */ e) => {
      const t = e.target instanceof Element ? e.target : null;
      const item = /** @type {HTMLElement | null} */ (t && t.closest('.tree-file'));
      if (e.button !== 0 || !item || !item.dataset.path) return;
      e.preventDefault();
      const file = item.dataset.path;
      const x0 = e.clientX, y0 = e.clientY;
      let dragging = false;
      /** @type {HTMLElement | null} */
      let ghost = null;
      /** @type {{el: HTMLElement, folder: string} | null} */
      let target = null;
      const mark = (/** @type {typeof target} */ next) => {
        if (target) target.el.classList.remove('drop-in');
        target = next;
        if (target) target.el.classList.add('drop-in');
      };
      const move = (/** @type {MouseEvent} */ ev) => {
        if (!dragging) {
          if (Math.hypot(ev.clientX - x0, ev.clientY - y0) < 6) return;
          dragging = true;
          ghost = document.createElement('div');
          ghost.className = 'drag-ghost';
          ghost.textContent = basename(file);
          document.body.appendChild(ghost);
        }
        if (ghost) {
          ghost.style.left = ev.clientX + 12 + 'px';
          ghost.style.top = ev.clientY + 8 + 'px';
        }
        const under = typeof document.elementFromPoint === 'function' ? document.elementFromPoint(ev.clientX, ev.clientY) : null;
        const at = _dropTarget(under || (ev.target instanceof Element ? ev.target : null));
        mark(at && at.folder !== dirname(file) ? at : null);
      };
      const up = () => {
        document.removeEventListener('mousemove', move, true);
        document.removeEventListener('mouseup', up, true);
        const to = target;
        mark(null);
        if (ghost) ghost.remove();
        if (!dragging) return;
        _dragClickUntil = Date.now() + 50;
        if (to) _run(() => moveTreeFile(file, to.folder));
      };
      document.addEventListener('mousemove', move, true);
      document.addEventListener('mouseup', up, true);
    });
  }
}

// The image menu: what a right click on an image of the editor offers.

/**
 * @param {Element | null} imgEl
 * @returns {MenuItem[]}
 */
function imageMenuItems(imgEl) {
  if (!imgEl) return [];
  const m = /zoom:\s*(\d+)%/.exec(imgEl.getAttribute('style') || '');
  const zoom = m ? Number(m[1]) : 100;
  const sizes = [[100, '原始大小'], [75, '75%'], [50, '50%'], [33, '33%'], [25, '25%']];
  return [
    {
      label: '图片大小', icon: 'c-image',
      sub: sizes.map(([pct, label]) => ({ label, checked: zoom === pct, run: () => zoomImage(imgEl, Number(pct)) })),
    },
    { label: '复制图片', icon: 'c-copy', run: () => copyImage(imgEl) },
    {
      label: '复制图片地址', icon: 'c-copy',
      run: () => {
        const f = findImageSource(imgEl);
        const text = f ? f.ref : /** @type {HTMLImageElement} */ (imgEl).src || '';
        return navigator.clipboard.writeText(text).then(() => toast('已复制图片地址'), () => {});
      },
    },
    { label: '上传到图床并替换地址', icon: 'c-link', run: () => uploadOneImage(imgEl) },
    { label: '在文件夹中显示', icon: 'i-folder', run: () => revealImage(imgEl) },
  ];
}

commands['upload-all-images'] = () => uploadAllImages();
commands['clean-images'] = () => cleanImages();
