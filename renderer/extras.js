// @ts-check
// The start page, and the document list's sorting and drag-move.

/** The document list's sort menu under its button. */
function openSortMenu() {
  const b = $('#btn-sort');
  if (!b) return;
  closeCtx();
  const cur = (state.settings && state.settings.listSort) || 'mtime';
  const pick = (/** @type {string} */ v) => () => {
    const s = state.settings || (state.settings = /** @type {Settings} */ ({}));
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

// The start page: it covers the editor while the window holds one empty untitled tab.

function _startPageWanted() {
  if (tabs.length !== 1 || tabs[0] !== activeTab) return false;
  const t = activeTab;
  return !t.filePath && !t.isHelp && !t.recovered && !vditorValueOf(t).trim();
}

function updateStartPage() {
  const el = document.getElementById('start-page');
  if (!el) return;
  const want = _startPageWanted();
  if (want === !el.hidden) return;
  el.hidden = !want;
  if (want) _run(renderStartPage);
}

async function renderStartPage() {
  const el = document.getElementById('start-page');
  if (!el) return;
  let s = state.settings || {};
  try { s = (await window.api.getSettings()) || s; } catch {}
  const recent = (Array.isArray(s.recent) ? s.recent : []).filter((/** @type {any} */ p) => typeof p === 'string' && p).slice(0, 8);
  const key = (/** @type {string} */ k) => esc(k.replace(/Ctrl/g, MOD));
  const actions = [['i-plus', '新建文档', 'Ctrl+N', 'new'], ['i-file', '打开文件', 'Ctrl+O', 'open'],
    ['i-folder', '打开文件夹', 'Ctrl+Shift+O', 'open-folder'], ['i-search', '快速打开', 'Ctrl+P', 'quick-open']]
    .map(([ic, label, k, cmd]) => `<button type="button" class="sp-action" data-cmd="${esc(cmd)}">${icon(ic)}<span>${esc(label)}</span><kbd>${key(k)}</kbd></button>`)
    .join('');
  const files = recent.map((/** @type {string} */ p) => `<button type="button" class="sp-recent" data-path="${esc(p)}" title="${esc(p)}">`
    + `<span class="sp-name">${esc(basename(p))}</span><span class="sp-dir">${esc(dirname(p))}</span></button>`).join('');
  const tips = [['Ctrl+Shift+P', '命令面板'], ['Ctrl+Shift+A', 'AI 写作'], ['Ctrl+Alt+W', '复制到公众号'], ['F11', '沉浸写作']]
    .map(([k, t]) => `<kbd>${key(k)}</kbd> ${esc(t)}`).join(' · ');
  el.innerHTML = `<div class="sp-box">`
    + `<div class="sp-head"><img src="../build/icon.svg" alt="" width="48" height="48" draggable="false"><div><div class="sp-title">Mirelo</div><div class="sp-sub">直接开始打字，或者：</div></div></div>`
    + `<div class="sp-actions">${actions}</div>`
    + (files ? `<div class="sp-caption">最近打开</div><div class="sp-files">${files}</div>` : '')
    + `<div class="sp-tips">小技巧：${tips}</div></div>`;
}

// The tab model tells when another tab is shown and when the shown text changes.
document.addEventListener('doc-shown', () => updateStartPage());
document.addEventListener('doc-input', () => updateStartPage());

{
  const sp = document.getElementById('start-page');
  if (sp) {
    sp.addEventListener('mousedown', (/** @type {MouseEvent} */ e) => {
      e.preventDefault();
      const t = e.target instanceof Element ? e.target : null;
      const file = /** @type {HTMLElement | null} */ (t && t.closest('[data-path]'));
      const act = /** @type {HTMLElement | null} */ (t && t.closest('[data-cmd]'));
      if (file && file.dataset.path) { _run(cmdOpenPath, file.dataset.path); return; }
      if (act && act.dataset.cmd) {
        const fn = commands[act.dataset.cmd];
        if (typeof fn === 'function') _run(fn);
        return;
      }
      sp.hidden = true;
      if (vditor) vditor.focus();
    });
  }
}
