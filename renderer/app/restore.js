// @ts-check
// The start-up restore: session tabs, crash drafts and command-line documents.

/**
 * Whether a draft has the members a restore relies on, each of its type (the core keeps other
 * drafts aside, this is the page's own guard). @param {any} d
 */
function draftUsable(d) {
  if (!d || typeof d !== 'object' || Array.isArray(d)) return false;
  /** @param {string} k @param {string} type @param {boolean} [nullOk] */
  const is = (k, type, nullOk) => !(k in d) || (d[k] === null ? !!nullOk : typeof d[k] === type);
  return typeof d.id === 'string' && typeof d.content === 'string' && is('filePath', 'string', true)
    && is('saved', 'string') && is('encoding', 'string') && is('eol', 'string') && is('bom', 'boolean')
    && is('order', 'number') && is('time', 'number') && is('baseMtime', 'number', true) && is('baseSize', 'number', true);
}

/** What the user reads about a store that could not be read and where its copy is. @param {any} k */
function keptAsideText(k) {
  const where = String(k && k.path);
  switch (k && k.store) {
    case 'settings': return `设置文件无法读取，本次使用默认设置。原文件已另存为：${where}`;
    case 'recent': return `设置中的最近文件列表无法读取，将重新记录。原设置文件已另存为：${where}`;
    case 'setting': return `设置“${String(k.name)}”的值类型不对，本次使用默认值。原设置文件已另存为：${where}`;
    case 'session': return `设置中的上次会话无法读取，上次的标签页未能恢复。原设置文件已另存为：${where}`;
    case 'draft': return `有一份草稿无法读取，没有恢复。草稿文件已另存为：${where}`;
    case 'kv': return `本地数据“${String(k.name)}”无法读取，将重新记录。原文件已另存为：${where}`;
    default: return `有数据无法读取，原文件已另存为：${where}`;
  }
}

/** @type {{el: HTMLElement, close: () => void} | null} */
let _keptDialog = null;

/**
 * Tells the user which stores could not be read and where their copies are: one dialog, to
 * which later ones are added while it is open. @param {any} list
 */
function showKeptAside(list) {
  const items = (Array.isArray(list) ? list : []).filter((k) => k && typeof k.path === 'string' && k.path);
  if (!items.length) return;
  if (!_keptDialog || !_keptDialog.el.isConnected) {
    _keptDialog = openModal({
      title: '部分数据无法读取',
      body: '<div class="kept-aside"></div>',
      actions: '<button type="button" class="primary-btn">知道了</button>',
      onClose: () => { _keptDialog = null; },
    });
    const d = _keptDialog;
    /** @type {HTMLElement} */ (d.el.querySelector('.modal-actions .primary-btn')).addEventListener('click', () => d.close());
  }
  const box = _keptDialog.el.querySelector('.kept-aside');
  for (const k of items) {
    const p = document.createElement('p');
    p.textContent = keptAsideText(k);
    if (box) box.appendChild(p);
  }
}

/**
 * Tab data from a draft over an optional document record.
 * @param {any} d the draft @param {any} [base] the document record
 */
function draftDoc(d, base) {
  const b = base || {};
  const path = d.filePath || b.path || null;
  return {
    ...b,
    path,
    baseUrl: d.filePath ? fileBaseUrl(d.filePath) : (path ? b.baseUrl || fileBaseUrl(path) : ''),
    content: typeof d.content === 'string' ? d.content : '',
    saved: typeof d.saved === 'string' ? d.saved : typeof b.content === 'string' ? b.content : '',
    disk: path && typeof b.content === 'string' ? b.content : null,
    normalized: true,
    dirty: true,
    draftId: d.id,
    encoding: d.encoding || b.encoding,
    eol: d.eol || b.eol,
    bom: typeof d.bom === 'boolean' ? d.bom : !!b.bom,
    recovered: true,
    mtime: d.baseMtime != null ? d.baseMtime : b.mtime,
    size: d.baseSize != null ? d.baseSize : b.size,
  };
}

/**
 * When a draft's file changed after the draft was based on it, the tab shows the outside
 * version as a pending change; the draft's text goes into the history first.
 * @param {TabRecord} tab @param {any} d the draft @param {Partial<DocRecord> | null} doc the file as it is now
 */
function _checkDraftBase(tab, d, doc) {
  if (!doc || d.baseMtime == null) return;
  const same = Number(doc.mtime) === Number(d.baseMtime) && (d.baseSize == null || Number(doc.size) === Number(d.baseSize));
  if (same) return;
  const now = /** @type {DocRecord & {path: string}} */ (doc);
  tab.external = { path: now.path, content: now.content, encoding: now.encoding, eol: now.eol, bom: !!now.bom };
  window.api.historySnapshot(now.path, tab.content).catch(() => {});
}

/**
 * Lays the page out while the window is still hidden (the core gives it the size it will show
 * with). The view draws no frame and runs no animation frame before the window is mapped, so
 * waiting for one would hold the window until the core's fallback; laid out now, the first frame
 * after mapping only paints.
 */
function laidOutBeforeShown() {
  const sc = scroller();
  void (sc ? sc.scrollHeight : document.body.offsetHeight);
}

/**
 * Restores the tabs at start-up: session, drafts, command-line documents, then shows the window.
 * @param {Promise<any>} [started] the core's start-up answer, when asked for earlier
 */
async function restoreDocuments(started) {
  const r = (await (started || window.api.startup())) || {};
  // Asked for after the page ended again and again: none of the last documents, their drafts left be.
  const fresh = /[?&]fresh=1(&|$)/.test(location.search);
  if (fresh) {
    draftsLeftAside = (Array.isArray(r.drafts) ? r.drafts : []).filter((/** @type {any} */ d) => d && typeof d.id === "string").map((/** @type {any} */ d) => d.id);
    r.drafts = [];
    r.sessionDocs = [];
    r.docs = [];
    r.refused = [];
  }
  /** @type {Map<string, any>} */
  const drafts = new Map();
  for (const d of Array.isArray(r.drafts) ? r.drafts : []) if (draftUsable(d)) drafts.set(d.id, d);
  const used = new Set();
  /** @type {any[]} */
  const list = [];
  let recovered = 0;
  for (const rec of Array.isArray(r.sessionDocs) ? r.sessionDocs : []) {
    if (!rec) continue;
    const d = typeof rec.draftId === 'string' && !used.has(rec.draftId) ? drafts.get(rec.draftId) : null;
    if (d) {
      used.add(d.id);
      const base = rec.path ? rec : null;
      const t = makeTab(draftDoc(d, base));
      if (base) _checkDraftBase(t, d, base);
      list.push(t);
      recovered++;
    } else if (rec.path) {
      list.push(makeTab(rec));
    }
  }
  const sessionActive = list[Number(r.active) || 0] || null;
  /** Tabs made from drafts the session did not name, with where they stood. @type {{tab: any, order: number}[]} */
  const placed = [];
  for (const d of drafts.values()) {
    if (used.has(d.id)) continue;
    used.add(d.id);
    const open = d.filePath ? list.find((t) => t.filePath === d.filePath) : null;
    if (open) {
      const fileNow = { path: open.filePath, content: open.content, encoding: open.encoding, eol: open.eol, bom: open.bom, mtime: open.mtime, size: open.size };
      if (open.disk == null) open.disk = open.content;
      open.content = typeof d.content === 'string' ? d.content : '';
      if (typeof d.saved === 'string') open.saved = d.saved;
      open.normalized = true;
      open.dirty = true;
      open.recovered = true;
      open.id = d.id;
      if (d.baseMtime != null) { open.mtime = d.baseMtime; open.size = d.baseSize ?? open.size; }
      _checkDraftBase(open, d, fileNow);
    } else {
      const t = makeTab(draftDoc(d));
      if (d.filePath && d.baseMtime != null) {
        const st = await window.api.statFile(d.filePath).catch(() => null);
        if (st && (Number(st.mtime) !== Number(d.baseMtime) || (d.baseSize != null && Number(st.size) !== Number(d.baseSize)))) {
          const now = await window.api.readDocument(d.filePath).catch(() => null);
          if (now) _checkDraftBase(t, d, now);
        }
      }
      // An untitled tab is not in a session written before it was typed into: its draft tells its place.
      if (d.filePath) list.push(t);
      else placed.push({ tab: t, order: Number(d.order) });
    }
    recovered++;
  }
  // Each comes back where it stood in the tab bar (the drafts arrive in that order), not at the end.
  for (const { tab, order } of placed) {
    if (Number.isInteger(order) && order >= 0 && order < list.length) list.splice(order, 0, tab);
    else list.push(tab);
  }
  let target = sessionActive || list[0] || null;
  // Named documents too large to open unasked are asked about once the window is up.
  /** @type {any[]} */
  const large = [];
  for (const doc of Array.isArray(r.docs) ? r.docs : []) {
    if (!doc || !doc.path) continue;
    const open = list.find((t) => t.filePath === doc.path);
    if (open) target = open;
    else if (Number(doc.size) > ASK_OPEN_BYTES) large.push(doc);
    else {
      const t = makeTab(doc);
      list.push(t);
      target = t;
    }
  }
  // The tab shown first is timed off the page's thread; the others are while the user works.
  const first = target || list[0];
  if (first) await viewVerdict(first.content);
  // Documents that arrived while the restore ran (a second launch) join the restored ones, and
  // the last of them is what the user asked to see.
  for (const t of tabs) {
    if (list.includes(t)) continue;
    const same = t.filePath ? list.find((x) => x.filePath === t.filePath) : null;
    if (same) target = same;
    else {
      list.push(t);
      target = t;
    }
  }
  if (!list.length) {
    const recent = state.settings.recent;
    const first = !(Array.isArray(recent) && recent.length);
    let text = '';
    if (first) {
      try { text = await window.api.readAsset('renderer/help.md'); } catch { text = ''; }
    }
    const t = makeTab({ content: text });
    if (first) t.isHelp = true;
    list.push(t);
    target = t;
  }
  tabs = list;
  activeTab = target || list[0];
  // In the same task as the text going in: no frame shows the chrome without its document.
  document.body.classList.remove('booting');
  loadTab(activeTab);
  docsRestored = true;
  for (const t of list) if (t !== activeTab) viewVerdict(t.content);
  sessionChanged();
  laidOutBeforeShown();
  await window.api.ready();
  // The core loads the page afresh when its web process ended: the tabs came from the session and drafts.
  const reloaded = /[?&]reloaded=(ended|stuck)(&|$)/.exec(location.search);
  if (reloaded) {
    const why = reloaded[1] === 'stuck' ? '页面没有响应' : '页面意外停止运行';
    if (fresh) toast(why + '，已重新载入，没有恢复上次的文档（草稿仍保留在磁盘上）', 6000);
    else toast(why + '，已重新载入' + (recovered ? `，恢复了 ${recovered} 个未保存的文档` : ''), 6000);
  } else if (recovered) toast(`已恢复 ${recovered} 个上次未保存的文档`, 4000);
  showKeptAside(r.kept);
  const refused = (Array.isArray(r.refused) ? r.refused : []).filter((/** @type {any} */ m) => typeof m === 'string');
  if (refused.length) questionBox({ title: '有文档没有打开', detail: refused.join('\n'), buttons: ['知道了'] });
  if (large.length) runSafely(async () => { for (const d of large) if (await confirmLargeOpen(d.path, Number(d.size))) openDoc(d); });
}

// A second launch named a document that would not open.
window.api.on('open-refused', (/** @type {any} */ message) => toast(String(message), 8000));
// The core says this once per run: drafts and setting changes are not being kept.
window.api.on('config-unwritable', (/** @type {any} */ message) => toast(String(message), 8000));
window.api.on('store-kept-aside', (/** @type {any} */ k) => showKeptAside([k]));
