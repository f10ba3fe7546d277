// @ts-check
// The sidebar's files pane: the open folder as a document list or a tree, the filter, the list's
// sort menu, moving a file by dragging it in the tree, the resize handle, the reloads, and the
// page commands that create, rename and duplicate.

/** @typedef {{name: string, path: string, dir: boolean, children?: FolderNode[]}} FolderNode */
/** @typedef {{path: string, name: string, title: string, excerpt: string, mtime: number, size: number}} ArticleInfo */

/** The last folder tree of the core, null when the folder is missing. @type {{root: string, tree: FolderNode[]} | null} */
let treeData = null;
/** The documents of the open folder (quick open reads them too). @type {ArticleInfo[]} */
let articles = [];
/** Numbers the reloads, so an answer overtaken by a newer reload is dropped. */
let _folderSeq = 0;
/** Drawn folder wrappers of the tree by path, with the node each one shows. @type {Map<string, {el: HTMLElement, node: FolderNode, depth: number}>} */
let _treeDirs = new Map();

async function reloadFolder() {
  const seq = ++_folderSeq;
  const dir = state.folder;
  if (!dir) {
    renderFiles();
    return;
  }
  const [tree, list] = await Promise.all([
    window.api.readFolder(dir).catch(() => null),
    window.api.listArticles(dir).catch(() => []),
  ]);
  if (seq !== _folderSeq) return;
  treeData = tree && Array.isArray(tree.tree) ? tree : null;
  articles = Array.isArray(list) ? list : [];
  renderFiles();
}
saveSteps.reloadFolder = reloadFolder;

async function openFolder() {
  const r = await window.api.openFolderDialog(dialogStartFolder());
  if (!r) return;
  state.folder = r.root;
  await reloadFolder();
  switchTab('files');
  if (!state.settings.sidebar) toggleSidebar(true);
}

/** @param {number} n */
function _pad2(n) {
  return String(n).padStart(2, '0');
}

/** A document's date for the list: the time today, month/day this year, else the full date. @param {any} ms */
function fmtDate(ms) {
  if (!ms) return '';
  const d = new Date(Number(ms));
  if (Number.isNaN(d.getTime())) return '';
  const now = new Date();
  if (d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate()) {
    return _pad2(d.getHours()) + ':' + _pad2(d.getMinutes());
  }
  if (d.getFullYear() === now.getFullYear()) return (d.getMonth() + 1) + '/' + d.getDate();
  return d.getFullYear() + '/' + (d.getMonth() + 1) + '/' + d.getDate();
}

const _nameOrder = new Intl.Collator('zh-CN', { numeric: true });

/**
 * The list entries that the filter keeps, in the chosen order.
 * @param {ArticleInfo[]} list @param {string} q lower-case filter text @param {string} [sort]
 */
function listedArticles(list, q, sort) {
  const kept = q
    ? list.filter((a) => [a.title, a.name, a.excerpt].join(' ').toLowerCase().includes(q))
    : list.slice();
  if (sort === 'name') kept.sort((a, b) => _nameOrder.compare(String(a.name), String(b.name)));
  else if (sort === 'title') kept.sort((a, b) => _nameOrder.compare(String(a.title), String(b.title)));
  else if (sort === 'mtime-asc') kept.sort((a, b) => (Number(a.mtime) || 0) - (Number(b.mtime) || 0));
  else kept.sort((a, b) => (Number(b.mtime) || 0) - (Number(a.mtime) || 0));
  return kept;
}

/** A path relative to the open folder, with "/" separators. @param {string} p */
function relPath(p) {
  const root = state.folder || '';
  let s = String(p || '');
  if (root && s.startsWith(root)) {
    s = s.slice(root.length);
    if (s.startsWith('/') || s.startsWith('\\')) s = s.slice(1);
  }
  return s.replace(/\\/g, '/');
}

/** @param {string[]} lines @param {boolean} button */
function _tip(lines, button) {
  return `<div class="empty-tip">${lines.map(esc).join('<br>')}`
    + (button ? `<div><button type="button" class="text-btn" data-act="open-folder">打开文件夹</button></div>` : '')
    + '</div>';
}

/** @param {ArticleInfo} a */
function _artHtml(a) {
  return `<div class="art" data-path="${esc(a.path)}"><div class="art-title">${esc(a.title)}</div>`
    + (a.excerpt ? `<div class="art-excerpt">${esc(a.excerpt)}</div>` : '')
    + `<div class="art-meta"><span>${esc(fmtDate(a.mtime))}</span><span>${esc(relPath(a.path))}</span></div></div>`;
}

/** Whether a node stays under the filter: a file whose name holds it, a folder with such a file. @param {FolderNode} n @param {string} q @returns {boolean} */
function _treeMatch(n, q) {
  if (!q) return true;
  if (n.dir) return (n.children || []).some((c) => _treeMatch(c, q));
  return String(n.name).toLowerCase().includes(q);
}

/** A file's name in the tree: without a final Markdown extension. @param {string} name */
function treeFileName(name) {
  return String(name).replace(/\.(md|markdown)$/i, '');
}

/** Tree rows drawn at once per folder; the rest follow as the "more" row scrolls into view. */
const TREE_PAGE = 200;
/** The undrawn rest of each folder level, by the id of its "more" row. @type {Map<string, {nodes: FolderNode[], depth: number, q: string, from: number}>} */
let _treeRest = new Map();
let _treeMoreSeq = 0;

/**
 * Markup of tree nodes at a depth, from index `from`, at most TREE_PAGE of them and then a row
 * that draws the next page. A collapsed folder's children are drawn when it first opens, so a
 * large folder costs one row per visible entry.
 * @param {FolderNode[]} nodes @param {number} depth @param {string} q @param {number} [from]
 */
function _treeHtml(nodes, depth, q, from = 0) {
  let out = '';
  const pad = 8 + 14 * depth;
  let drawn = 0;
  let i = from;
  for (; i < nodes.length; i++) {
    const n = nodes[i];
    if (!_treeMatch(n, q)) continue;
    if (drawn === TREE_PAGE) break;
    drawn++;
    const p = esc(n.path);
    if (n.dir) {
      const open = depth === 0 || !!q;
      out += `<div class="tree-dir${open ? '' : ' collapsed'}"><div class="tree-item" data-dir="${p}" title="${p}" style="padding-left:${pad}px">`
        + `<svg class="ic chev"><use href="#i-chev"/></svg><svg class="ic"><use href="#i-folder"/></svg><span class="tree-name">${esc(n.name)}</span></div>`
        + `<div class="tree-children">${open ? _treeHtml(n.children || [], depth + 1, q) : ''}</div></div>`;
    } else {
      out += `<div class="tree-item tree-file" data-path="${p}" title="${p}" style="padding-left:${pad}px">`
        + `<span class="tree-sp"></span><svg class="ic"><use href="#i-file"/></svg><span class="tree-name">${esc(treeFileName(n.name))}</span></div>`;
    }
  }
  if (i < nodes.length) {
    const id = String(++_treeMoreSeq);
    _treeRest.set(id, { nodes, depth, q, from: i });
    out += `<div class="tree-item tree-more" data-more="${id}" style="padding-left:${pad}px"><span class="tree-sp"></span><span class="tree-name">继续显示…</span></div>`;
  }
  return out;
}

/** Draws the next page in place of a "more" row. @param {HTMLElement} row */
function _treeMorePage(row) {
  const rest = _treeRest.get(row.dataset.more || '');
  if (!rest) return;
  _treeRest.delete(row.dataset.more || '');
  const box = document.createElement('div');
  box.innerHTML = _treeHtml(rest.nodes, rest.depth, rest.q, rest.from);
  _indexDirs(box, rest.nodes.slice(rest.from, rest.from + (rest.q ? rest.nodes.length : TREE_PAGE)), rest.depth);
  const cur = state.filePath;
  for (const el of Array.from(box.querySelectorAll('[data-path]'))) {
    el.classList.toggle('active', !!cur && /** @type {HTMLElement} */ (el).dataset.path === cur);
  }
  row.replaceWith(...Array.from(box.childNodes));
}

/** Draws the pages of one drawn folder level until the entry of a path is among them. @param {Element} box @param {string} path */
function _treeDrawTo(box, path) {
  let at = -1;
  for (let more = box.lastElementChild; more && more.classList.contains('tree-more'); more = box.lastElementChild) {
    const rest = _treeRest.get(/** @type {HTMLElement} */ (more).dataset.more || '');
    if (!rest) return;
    if (at < 0) at = rest.nodes.findIndex((n) => n.path === path);
    if (at < rest.from) return;
    _treeMorePage(/** @type {HTMLElement} */ (more));
  }
}

/** Draws the pages whose "more" row has come near the visible part of the tree. */
function _moreTree() {
  const tree = $('#file-tree');
  if (!tree || !_treeRest.size) return;
  const bottom = tree.getBoundingClientRect().bottom + 600;
  for (const row of Array.from(tree.querySelectorAll('.tree-more'))) {
    const el = /** @type {HTMLElement} */ (row);
    // Rows inside a closed folder wait for it to open.
    if (!el.closest('.collapsed') && el.getBoundingClientRect().top < bottom) _treeMorePage(el);
  }
}

/** Records the drawn folders below an element, and the nodes they show. @param {Element} root @param {FolderNode[]} nodes @param {number} depth */
function _indexDirs(root, nodes, depth) {
  const byPath = new Map(nodes.filter((n) => n.dir).map((n) => [n.path, n]));
  for (const w of Array.from(root.children)) {
    if (!w.classList.contains('tree-dir')) continue;
    const item = /** @type {HTMLElement} */ (w.firstElementChild);
    const node = byPath.get(item.dataset.dir || '');
    if (!node) continue;
    _treeDirs.set(node.path, { el: /** @type {HTMLElement} */ (w), node, depth });
    const kids = w.lastElementChild;
    if (kids && kids.firstElementChild) _indexDirs(kids, node.children || [], depth + 1);
  }
}

/** Opens or closes a drawn folder; its children are drawn on the first opening. @param {string} path @param {boolean} [open] */
function _setDirOpen(path, open) {
  const d = _treeDirs.get(path);
  if (!d) return;
  const show = open === undefined ? d.el.classList.contains('collapsed') : open;
  const kids = /** @type {HTMLElement} */ (d.el.lastElementChild);
  if (show && !kids.firstElementChild && (d.node.children || []).length) {
    kids.innerHTML = _treeHtml(d.node.children || [], d.depth + 1, '');
    _indexDirs(kids, d.node.children || [], d.depth + 1);
  }
  d.el.classList.toggle('collapsed', !show);
}

/** Entries drawn at once; the rest of the list follows as it scrolls near its end. */
const LIST_PAGE = 200;
/** The list's entries not drawn yet. @type {ArticleInfo[]} */
let _listRest = [];

function _moreList() {
  const list = $('#file-list');
  if (!list || !_listRest.length || list.scrollTop + list.clientHeight < list.scrollHeight - 600) return;
  list.insertAdjacentHTML('beforeend', _listRest.splice(0, LIST_PAGE).map(_artHtml).join(''));
  highlightTreeFile();
}

function renderFiles() {
  const name = $('#folder-name');
  if (name) {
    name.textContent = state.folder ? basename(state.folder) || state.folder : '未打开文件夹';
    name.title = state.folder || '';
  }
  const list = $('#file-list');
  const tree = $('#file-tree');
  if (!list || !tree) return;
  _treeDirs = new Map();
  _treeRest = new Map();
  _listRest = [];
  if (!state.folder) {
    list.innerHTML = tree.innerHTML = _tip(['打开一个文件夹，', '管理你的笔记'], true);
    return;
  }
  const filter = $('#file-filter');
  const q = String(filter ? filter.value : '').trim().toLowerCase();
  const empty = _tip([q ? '没有匹配的文件' : '该文件夹下没有 Markdown 文件'], false);
  // Only the view on show is drawn; switching views draws the other.
  if (document.body.classList.contains('view-tree')) {
    list.textContent = '';
    const nodes = treeData ? treeData.tree : [];
    const html = _treeHtml(nodes, 0, q);
    tree.innerHTML = html || empty;
    if (html) _indexDirs(tree, nodes, 0);
  } else {
    tree.textContent = '';
    const shown = listedArticles(articles, q, state.settings.listSort);
    _listRest = shown.slice(LIST_PAGE);
    list.innerHTML = shown.length ? shown.slice(0, LIST_PAGE).map(_artHtml).join('') : empty;
  }
  highlightTreeFile();
}

/** Marks the active document in the list and the tree, opening the folders on its way. */
function highlightTreeFile() {
  const cur = state.filePath;
  if (cur) {
    // Folders on the way to the document, outermost first, drawn as they open.
    const way = [];
    /** @type {FolderNode[]} */
    let level = treeData ? treeData.tree : [];
    for (let guard = 0; guard < 64; guard++) {
      const next = level.find((n) => n.dir && (cur.startsWith(n.path + '/') || cur.startsWith(n.path + '\\')));
      if (!next) break;
      way.push(next.path);
      level = next.children || [];
    }
    // An entry past a level's first page is drawn first, so that it can be marked.
    const tree = $('#file-tree');
    /** @type {Element | null} */
    let box = tree && tree.firstElementChild && !tree.querySelector(':scope > .empty-tip') ? tree : null;
    for (const p of way) {
      if (box) _treeDrawTo(box, p);
      _setDirOpen(p, true);
      const d = _treeDirs.get(p);
      box = d ? d.el.lastElementChild : null;
    }
    if (box) _treeDrawTo(box, cur);
  }
  for (const el of Array.from(document.querySelectorAll('#file-list [data-path], #file-tree [data-path]'))) {
    el.classList.toggle('active', !!cur && /** @type {HTMLElement} */ (el).dataset.path === cur);
  }
}
tabViews.highlightTreeFile = highlightTreeFile;

/** @param {string} v "list" or "tree" */
function setFileView(v) {
  state.settings.fileView = v;
  const tree = v === 'tree';
  const changed = document.body.classList.contains('view-tree') !== tree;
  document.body.classList.toggle('view-tree', tree);
  if (changed) renderFiles();
  const b = $('#btn-view');
  if (b) {
    b.innerHTML = icon(tree ? 'i-list' : 'i-tree');
    b.title = tree ? '切换到 文档列表' : '切换到 文件树';
  }
  window.api.setSettings({ fileView: v }).catch(() => {});
}

/** @param {any} dir */
async function newFileInFolder(dir) {
  const folder = typeof dir === 'string' ? dir : state.folder;
  if (!folder) {
    cmdNew();
    return;
  }
  const name = await promptInput({ title: '新建文档', placeholder: '文件名（可不填扩展名）', value: '', ok: '创建' });
  if (name == null) return;
  const r = await window.api.fileOp('create-file', folder, name.trim());
  if (r && r.error) { toast(r.error, 3000); return; }
  await reloadFolder();
  const doc = await window.api.openPath(r.path);
  if (doc) openDoc(doc);
}

/** @param {any} dir */
async function newFolderIn(dir) {
  const folder = typeof dir === 'string' ? dir : state.folder;
  if (!folder) { toast('请先打开一个文件夹'); return; }
  const name = await promptInput({ title: '新建文件夹', placeholder: '文件夹名称', value: '新建文件夹', ok: '创建' });
  if (name == null || !name.trim()) return;
  const r = await window.api.fileOp('create-folder', folder, name.trim());
  if (r && r.error) { toast(r.error, 3000); return; }
  await reloadFolder();
}

/** A name as the image references of a document write it (percent-encoded, the URL characters kept). @param {string} name */
function _refName(name) {
  try {
    return encodeURI(name).replace(/%25/g, '%');
  } catch {
    return name;
  }
}

/**
 * A document's text with its references into the old image folder pointed at the new one, as
 * the core rewrote the file when it carried the folder along.
 * @param {string} text @param {string} oldDir @param {string} newDir the folders' names
 */
function movedImageRefs(text, oldDir, newDir) {
  const out = String(text).split('(' + oldDir + '/').join('(' + newDir + '/');
  return out.split('(' + _refName(oldDir) + '/').join('(' + _refName(newDir) + '/');
}

/** @param {string} p */
function _stem(p) {
  const n = basename(p);
  const dot = n.lastIndexOf('.');
  return dot > 0 ? n.slice(0, dot) : n;
}

/** The image folder beside a document. @param {string} p */
function _imageDir(p) {
  const d = dirname(p);
  return (d === p ? '' : d + '/') + _stem(p) + '.assets';
}

/** @param {string} p */
async function _exists(p) {
  const r = await window.api.fileOp('exists', p).catch(() => null);
  return !!(r && r.exists);
}

/** @param {any} p */
async function renamePath(p) {
  const path = typeof p === 'string' && p ? p : state.filePath;
  if (!path) { toast('文档尚未保存'); return; }
  const base = basename(path);
  const answer = await promptInput({ title: '重命名', value: base, ok: '重命名', selectStem: true });
  if (answer == null) return;
  const name = answer.trim();
  if (!name || name === base) return;
  const docTab = tabs.find((t) => t.filePath === path);
  const hadImages = docTab ? await _exists(_imageDir(path)) : false;
  const r = await window.api.fileOp('rename', path, name);
  if (!r || r.error) { toast((r && r.error) || '重命名失败', 3000); return; }
  const to = String(r.path);
  for (const tab of tabs) {
    const fp = tab.filePath;
    if (!fp) continue;
    let moved = null;
    if (fp === path) moved = to;
    else if (fp.startsWith(path + '/') || fp.startsWith(path + '\\')) moved = to + fp.slice(path.length);
    if (moved == null) continue;
    tab.filePath = moved;
    tab.baseUrl = fileBaseUrl(moved);
    if (tab === activeTab) setLinkBase(tab.baseUrl);
  }
  // The core carried the image folder along and rewrote the file's references: the open text
  // follows, or its next save would point the images back at the old folder.
  if (docTab && hadImages && !(await _exists(_imageDir(path))) && (await _exists(_imageDir(to)))) {
    const from = basename(_imageDir(path));
    const into = basename(_imageDir(to));
    if (docTab === activeTab && vditor) stashActive();
    docTab.content = movedImageRefs(docTab.content, from, into);
    docTab.saved = movedImageRefs(docTab.saved, from, into);
    if (docTab.disk != null) docTab.disk = movedImageRefs(docTab.disk, from, into);
    if (docTab === activeTab && vditor) {
      const sc = editorEl();
      const top = sc ? sc.scrollTop : 0;
      vditor.setValue(docTab.content);
      if (sc) sc.scrollTop = top;
    }
    restat(docTab);
  }
  updateTitle();
  renderTabs();
  sessionChanged();
  await reloadFolder();
  toast('已重命名');
}

/** @param {string} p */
async function duplicatePath(p) {
  const r = await window.api.fileOp('duplicate', p);
  if (!r || r.error) { toast((r && r.error) || '创建副本失败', 3000); return; }
  await reloadFolder();
  await cmdOpenPath(r.path);
}

// Clicks, right clicks, the filter, the reloads and the footer buttons.
{
  for (const box of [$('#file-list'), $('#file-tree')]) {
    if (!box) continue;
    box.addEventListener('click', (/** @type {MouseEvent} */ e) => {
      const t = e.target instanceof Element ? e.target : null;
      if (!t) return;
      if (t.closest('[data-act="open-folder"]')) { openFolder(); return; }
      const more = /** @type {HTMLElement | null} */ (t.closest('[data-more]'));
      if (more) { _treeMorePage(more); return; }
      const dir = /** @type {HTMLElement | null} */ (t.closest('[data-dir]'));
      if (dir) { _setDirOpen(dir.dataset.dir || ''); return; }
      const doc = /** @type {HTMLElement | null} */ (t.closest('[data-path]'));
      if (doc && doc.dataset.path) cmdOpenPath(doc.dataset.path);
    });
    box.addEventListener('contextmenu', (/** @type {MouseEvent} */ e) => {
      const t = e.target instanceof Element ? e.target : null;
      const item = /** @type {HTMLElement | null} */ (t && t.closest('[data-path], [data-dir]'));
      if (!item) return;
      e.preventDefault();
      if (item.dataset.dir) fileContext(item.dataset.dir, true);
      else fileContext(item.dataset.path || '', false);
    });
  }
  const fileList = $('#file-list');
  if (fileList) fileList.addEventListener('scroll', () => _moreList(), { passive: true });
  const fileTree = $('#file-tree');
  if (fileTree) fileTree.addEventListener('scroll', () => _moreTree(), { passive: true });
  const filter = $('#file-filter');
  if (filter) {
    const later = debounce(renderFiles, 120);
    filter.addEventListener('input', () => later());
    filter.addEventListener('keydown', (/** @type {KeyboardEvent} */ e) => {
      if (e.key !== 'Escape') return;
      filter.value = '';
      renderFiles();
    });
  }
  const refocus = debounce(() => { reloadFolder().catch((e) => console.error(e)); }, 300);
  window.addEventListener('focus', () => refocus());
  const on = (/** @type {string} */ sel, /** @type {() => any} */ fn) => {
    const b = $(sel);
    if (b) b.addEventListener('click', () => runSafely(fn));
  };
  on('#btn-open-folder', openFolder);
  on('#btn-new-file', () => newFileInFolder(state.folder));
  on('#btn-view', () => setFileView(state.settings.fileView === 'tree' ? 'list' : 'tree'));
  on('#sb-sidebar', () => toggleSidebar());
  for (const b of Array.from(document.querySelectorAll('.side-tabs [data-tab]'))) {
    b.addEventListener('click', () => choosePane(/** @type {HTMLElement} */ (b).dataset.tab || 'files'));
  }

  const handle = $('#resizer');
  const side = $('#sidebar');
  if (handle && side) {
    handle.addEventListener('mousedown', (/** @type {MouseEvent} */ e) => {
      e.preventDefault();
      handle.classList.add('drag');
      let width = side.offsetWidth;
      const move = (/** @type {MouseEvent} */ ev) => {
        width = Math.min(520, Math.max(180, ev.clientX));
        side.style.width = width + 'px';
      };
      const up = () => {
        handle.classList.remove('drag');
        window.removeEventListener('mousemove', move);
        window.removeEventListener('mouseup', up);
        window.dispatchEvent(new Event('resize'));
        const w = Math.round(width);
        state.settings.sidebarWidth = w;
        window.api.setSettings({ sidebarWidth: w }).catch(() => {});
      };
      window.addEventListener('mousemove', move);
      window.addEventListener('mouseup', up);
    });
  }
}

/** The document list's sort menu under its button. */
function openSortMenu() {
  const b = $('#btn-sort');
  if (!b) return;
  closeCtx();
  // The order is the page's own: until the user picks one, the newest first.
  const cur = state.settings.listSort || 'mtime';
  const pick = (/** @type {string} */ v) => () => {
    state.settings.listSort = v;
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
        if (to) runSafely(() => moveTreeFile(file, to.folder));
      };
      document.addEventListener('mousemove', move, true);
      document.addEventListener('mouseup', up, true);
    });
  }
}

// The file and folder menus of the sidebar, and the trash with its question.

/** Where the last context-menu event happened; the file menus open there. */
const _ctxAt = { x: 0, y: 0 };
window.addEventListener('contextmenu', (e) => { _ctxAt.x = e.clientX; _ctxAt.y = e.clientY; }, true);

/** @param {string} path */
function _copyPath(path) {
  return navigator.clipboard.writeText(path).then(() => toast('已复制路径'), () => {});
}

/** @param {string} file @param {boolean} [isDir] */
function fileContext(file, isDir) {
  const rename = { label: '重命名', key: action('rename-path').key, run: commandAction('rename-path', file) };
  const items = isDir
    ? [
      { label: '在此新建文档', run: commandAction('new-file-in', file) },
      { label: '在此新建文件夹', run: commandAction('new-folder-in', file) },
      '-',
      rename,
      { label: '在文件夹中显示', run: () => window.api.openFolderPath(file).catch(() => {}) },
      { label: '复制路径', run: () => _copyPath(file) },
      '-',
      { label: '移到回收站', run: () => trashWithConfirm(file) },
    ]
    : [
      { label: '打开', run: commandAction('open-path', file) },
      { label: '在新标签页中打开', run: commandAction('open-path', file, true) },
      '-',
      rename,
      { label: '创建副本', run: commandAction('duplicate-path', file) },
      { label: '在同目录新建文档', run: commandAction('new-file-in', dirname(file)) },
      { label: '历史版本…', run: commandAction('history', file) },
      '-',
      { label: '在文件夹中显示', run: () => window.api.showInFolder(file) },
      { label: '复制文件路径', run: () => _copyPath(file) },
      '-',
      { label: '移到回收站', run: () => trashWithConfirm(file) },
    ];
  closeCtx();
  renderItems(ctxMenu, items, 0);
  ctxMenu.hidden = false;
  placeMenu(ctxMenu, _ctxAt.x + 2, _ctxAt.y + 2);
}

/** @param {string} file */
async function trashWithConfirm(file) {
  const i = await window.api.modal({
    title: `确定删除 “${basename(file)}” 吗？`, detail: '会被移到系统回收站，可以从回收站恢复。',
    buttons: ['移到回收站', '取消'], defaultId: 0, cancelId: 1, danger: 0,
  });
  if (i !== 0) return;
  const r = await window.api.fileOp('trash', file);
  if (!r || r.error) { toast('删除失败：' + ((r && r.error) || ''), 3000); return; }
  window.api.emitLocal('menu', 'file-removed', file);
}
