// @ts-check
// The history dialog: browse a document's stored versions, compare, preview, copy, delete,
// store the current text and restore a version into the editor (nothing touches the file
// until the user saves).

/** Steps the exact alignment may take before the merge's line matcher stands in. */
const HV_MAX_STEPS = 20000000;
/** Between the matcher's pairs, edits a search may count before it splits where it got furthest. */
const HV_SPLIT_AT = 64;
/** Unchanged lines shown around each change. */
const HV_CONTEXT = 3;

/**
 * @typedef {{t: ' ' | '-' | '+', s: string}} DiffEntry
 * @typedef {{id: string, time: number, size: number}} HistoryEntry
 */

/**
 * Line diff of an old text (a version) against a new one (the current text): the common lines
 * are a longest common subsequence while the work stays bounded; past that, the lines the
 * merge's matcher pairs, each gap between them aligned with a bounded search.
 * @param {string} oldText
 * @param {string} newText
 * @returns {DiffEntry[]}
 */
function lineDiff(oldText, newText) {
  const a = String(oldText ?? '').split('\n');
  const b = String(newText ?? '').split('\n');
  /** @type {Map<string, number>} */
  const ids = new Map();
  const idOf = (/** @type {string} */ s) => {
    let v = ids.get(s);
    if (v === undefined) { v = ids.size; ids.set(s, v); }
    return v;
  };
  // Lines compared as small integers, so the search does no string work.
  const A = Int32Array.from(a, idOf);
  const fromA = ids.size;
  const B = Int32Array.from(b, idOf);
  /** @type {number[][]} */
  let pairs = [];
  // Texts without a line in common have nothing to align.
  if (B.every((v) => v >= fromA)) pairs = [];
  else if (!_hvHalve(A, B, 0, a.length, 0, b.length, pairs, { left: HV_MAX_STEPS })) {
    pairs = [];
    let i = 0;
    let j = 0;
    for (const [pi, pj] of [...matchLines(a, b), [a.length, b.length]]) {
      _hvHalve(A, B, i, pi, j, pj, pairs, { left: Infinity }, HV_SPLIT_AT);
      if (pi < a.length) pairs.push([pi, pj]);
      i = pi + 1;
      j = pj + 1;
    }
  }
  /** @type {DiffEntry[]} */
  const out = [];
  let i = 0;
  let j = 0;
  // Between two common lines, the removed lines come before the added ones.
  for (const [pi, pj] of [...pairs, [a.length, b.length]]) {
    for (; i < pi; i++) out.push({ t: '-', s: a[i] });
    for (; j < pj; j++) out.push({ t: '+', s: b[j] });
    if (pi < a.length) out.push({ t: ' ', s: a[pi] });
    i = pi + 1;
    j = pj + 1;
  }
  return out;
}

/**
 * The common lines of A[a0..a1) and B[b0..b1) as index pairs, appended in order: a longest
 * common subsequence, split at the middle of a shortest edit script (Myers' linear-space
 * variant). False once the steps run out (pairs is then partial). Past `cap` edits in one part, it
 * splits that part where the search got furthest: no longer the longest, but bounded.
 * @param {Int32Array} A @param {Int32Array} B
 * @param {number} a0 @param {number} a1 @param {number} b0 @param {number} b1
 * @param {number[][]} pairs @param {{left: number}} budget @param {number} [cap]
 * @returns {boolean}
 */
function _hvHalve(A, B, a0, a1, b0, b1, pairs, budget, cap = Infinity) {
  while (a0 < a1 && b0 < b1 && A[a0] === B[b0]) pairs.push([a0++, b0++]);
  /** @type {number[][]} */
  const tail = [];
  while (a0 < a1 && b0 < b1 && A[a1 - 1] === B[b1 - 1]) tail.push([--a1, --b1]);
  const n = a1 - a0;
  const m = b1 - b0;
  if (n > 0 && m > 0) {
    const maxD = Math.ceil((n + m) / 2);
    const off = Math.min(maxD, cap);
    const len = 2 * off + 2;
    const v1 = new Int32Array(len).fill(-1);
    const v2 = new Int32Array(len).fill(-1);
    v1[off + 1] = 0;
    v2[off + 1] = 0;
    const delta = n - m;
    const front = (delta & 1) !== 0;
    let k1s = 0, k1e = 0, k2s = 0, k2e = 0;
    let sx = -1, sy = -1;
    for (let d = 0; d < maxD && sx < 0; d++) {
      budget.left -= 2 * d + 1;
      if (budget.left < 0) return false;
      if (d >= cap) {
        // Too costly to finish: split where either search got furthest (as GNU diff does).
        let best = 0;
        for (let k = -d + 1; k <= d - 1; k += 2) {
          const x1 = v1[off + k];
          const y1 = x1 - k;
          if (x1 >= 0 && x1 <= n && y1 >= 0 && y1 <= m && x1 + y1 > best) { best = x1 + y1; sx = x1; sy = y1; }
          const x2 = v2[off + k];
          const y2 = x2 - k;
          if (x2 >= 0 && x2 <= n && y2 >= 0 && y2 <= m && x2 + y2 > best) { best = x2 + y2; sx = n - x2; sy = m - y2; }
        }
        if (sx + sy <= 0 || sx + sy >= n + m) sx = sy = -1;
        break;
      }
      for (let k1 = -d + k1s; k1 <= d - k1e; k1 += 2) {
        const o = off + k1;
        let x1 = k1 === -d || (k1 !== d && v1[o - 1] < v1[o + 1]) ? v1[o + 1] : v1[o - 1] + 1;
        let y1 = x1 - k1;
        while (x1 < n && y1 < m && A[a0 + x1] === B[b0 + y1]) { x1++; y1++; }
        v1[o] = x1;
        if (x1 > n) k1e += 2;
        else if (y1 > m) k1s += 2;
        else if (front) {
          const o2 = off + delta - k1;
          if (o2 >= 0 && o2 < len && v2[o2] !== -1 && x1 >= n - v2[o2]) { sx = x1; sy = y1; break; }
        }
      }
      if (sx >= 0) break;
      for (let k2 = -d + k2s; k2 <= d - k2e; k2 += 2) {
        const o = off + k2;
        let x2 = k2 === -d || (k2 !== d && v2[o - 1] < v2[o + 1]) ? v2[o + 1] : v2[o - 1] + 1;
        let y2 = x2 - k2;
        while (x2 < n && y2 < m && A[a1 - 1 - x2] === B[b1 - 1 - y2]) { x2++; y2++; }
        v2[o] = x2;
        if (x2 > n) k2e += 2;
        else if (y2 > m) k2s += 2;
        else if (!front) {
          const o1 = off + delta - k2;
          if (o1 >= 0 && o1 < len && v1[o1] !== -1) {
            const x1 = v1[o1];
            if (x1 >= n - x2) { sx = x1; sy = off + x1 - o1; break; }
          }
        }
      }
    }
    // No split point: nothing in common.
    if (sx >= 0) {
      if (!_hvHalve(A, B, a0, a0 + sx, b0, b0 + sy, pairs, budget, cap)) return false;
      if (!_hvHalve(A, B, a0 + sx, a1, b0 + sy, b1, pairs, budget, cap)) return false;
    }
  }
  for (let k = tail.length - 1; k >= 0; k--) pairs.push(tail[k]);
  return true;
}

/**
 * The diff as rows of markup, unchanged stretches folded into skip rows.
 * @param {string} oldText
 * @param {string} newText
 * @returns {string}
 */
function diffHTML(oldText, newText) {
  const d = lineDiff(oldText, newText);
  const len = d.length;
  const shown = new Uint8Array(len);
  let changed = false;
  for (let i = 0; i < len; i++) {
    if (d[i].t === ' ') continue;
    changed = true;
    const hi = Math.min(len - 1, i + HV_CONTEXT);
    for (let k = Math.max(0, i - HV_CONTEXT); k <= hi; k++) shown[k] = 1;
  }
  if (!changed) return '<div class="hv-same">与当前内容完全相同</div>';

  const CLS = { '+': 'df-add', '-': 'df-del', ' ': 'df-ctx' };
  const rows = [];
  let skipped = 0;
  const flush = () => {
    if (skipped) rows.push('<div class="df-skip">… ' + skipped + ' 行未改动 …</div>');
    skipped = 0;
  };
  for (let i = 0; i < len; i++) {
    if (!shown[i]) { skipped++; continue; }
    flush();
    const e = d[i];
    rows.push('<div class="df ' + CLS[e.t] + '"><i>' + e.t + '</i>' + (e.s === '' ? '&nbsp;' : esc(e.s)) + '</div>');
  }
  flush();
  return rows.join('');
}

/**
 * A version's time for the list: today and yesterday by name, older days by date.
 * @param {number} ms
 * @param {number} [now] the moment "today" is taken from; the current time by default
 * @returns {string}
 */
function fmtTime(ms, now) {
  const d = new Date(ms);
  const n = new Date(now === undefined ? Date.now() : now);
  const p2 = (/** @type {number} */ x) => String(x).padStart(2, '0');
  const time = p2(d.getHours()) + ':' + p2(d.getMinutes()) + ':' + p2(d.getSeconds());
  const sameDay = (/** @type {Date} */ x, /** @type {Date} */ y) =>
    x.getFullYear() === y.getFullYear() && x.getMonth() === y.getMonth() && x.getDate() === y.getDate();
  if (sameDay(d, n)) return '今天 ' + time;
  // Built from the calendar date, not "now minus 24 h", so days of 23 or 25 hours still work.
  if (sameDay(d, new Date(n.getFullYear(), n.getMonth(), n.getDate() - 1))) return '昨天 ' + time;
  return d.getFullYear() + '-' + p2(d.getMonth() + 1) + '-' + p2(d.getDate()) + ' ' + time;
}

/**
 * @typedef {object} HistoryDialog
 * @property {string} path
 * @property {any} tab the tab that holds the document (null only when the page has no tab model)
 * @property {HTMLElement} el
 * @property {() => void} close
 * @property {boolean} closed
 * @property {HistoryEntry[]} list
 * @property {HistoryEntry | null} selected
 * @property {'diff' | 'preview' | 'source'} mode
 * @property {string | null} text the selected version's text, once read
 * @property {string | null} textId the id that `text` belongs to
 * @property {number} seq
 */

/** @type {HistoryDialog | null} */
let _hvOpen = null;

/**
 * The tab that shows exactly this path, opening the document when no tab does. Paths are
 * compared exactly: on Linux two names that differ in case are two files, and a version must
 * never land in another document.
 * @param {string} path
 * @returns {Promise<TabRecord | null>}
 */
async function _hvTabFor(path) {
  const tab = tabs.find((t) => t.filePath === path);
  if (tab) return tab;
  const rec = await window.api.openPath(path);
  if (!rec) return null;
  openDoc(rec);
  return tabs.find((t) => t.filePath === path) || null;
}

/**
 * The document's current text as a save would write it (the file's own form of what nobody
 * edited), so the comparison with a stored version shows only real changes.
 */
function _hvCurrentText(/** @type {HistoryDialog} */ hv) {
  const t = hv.tab;
  const text = t && t !== activeTab ? String(t.content ?? '') : vditor ? vditor.getValue() : String(t?.content ?? '');
  return t ? textToWrite(t, text) : text;
}

/**
 * Opens the history of a document: the given path, else the active tab's.
 * @param {string} [path]
 */
async function openHistory(path) {
  const p = typeof path === 'string' && path ? path : state.filePath;
  if (!p) { toast('文档保存后才会有历史版本'); return; }
  const tab = await _hvTabFor(p);
  if (!tab) return;
  if (tab !== activeTab) activateTab(tab);

  /** @type {HistoryEntry[]} */
  let list = [];
  try { list = await window.api.historyList(p); } catch (e) { console.error(e); }
  if (_hvOpen) _hvOpen.close();

  const body =
    '<div class="hv-wrap"><div class="hv-list"></div><div class="hv-main">' +
    '<div class="hv-tools"><div class="hv-seg">' +
    '<button type="button" data-mode="diff" class="on">与当前对比</button>' +
    '<button type="button" data-mode="preview">预览</button>' +
    '<button type="button" data-mode="source">源码</button></div>' +
    '<button type="button" class="text-btn" data-act="copy">复制内容</button>' +
    '<button type="button" class="text-btn" data-act="delete">删除此版本</button>' +
    '<button type="button" class="primary-btn" data-act="restore">恢复此版本</button>' +
    '</div><div class="hv-view"></div></div></div>';
  /** @type {HistoryDialog} */
  const hv = {
    path: p, tab, el: /** @type {any} */ (null), close: () => {}, closed: false,
    list: Array.isArray(list) ? list : [], selected: null, mode: 'diff', text: null, textId: null, seq: 0,
  };
  const m = openModal({
    title: '历史版本 · ' + esc(basename(p)),
    body,
    wide: true,
    onClose: () => { hv.closed = true; if (_hvOpen === hv) _hvOpen = null; },
  });
  hv.el = m.el;
  hv.close = m.close;
  _hvOpen = hv;
  hv.el.classList.add('hv-modal');
  hv.el.addEventListener('click', (ev) => _hvClick(hv, ev));

  _hvRenderList(hv);
  if (hv.list.length) await _hvSelect(hv, hv.list[0]);
}

/** @param {HistoryDialog} hv */
function _hvRenderList(hv) {
  const pane = /** @type {HTMLElement} */ (hv.el.querySelector('.hv-list'));
  let html = '<button type="button" class="hv-add" data-act="store">＋ 为当前内容存一个版本</button>';
  if (!hv.list.length) {
    html += '<div class="hv-empty">还没有历史版本。<br>每次保存（Ctrl+S）都会自动记录一个版本，最多保留 100 个。</div>';
  }
  const times = hv.list.map((e) => fmtTime(Number(e.time)));
  hv.list.forEach((e, i) => {
    const kb = (Number(e.size) / 1024).toFixed(1) + ' KB' + (i === hv.list.length - 1 ? ' · 最早' : '');
    const on = hv.selected && hv.selected.id === e.id ? ' on' : '';
    // Versions of one second (newest first) are told apart by their order in it.
    const same = times.filter((x) => x === times[i]).length;
    const nth = same > 1 ? '（' + (same - times.slice(0, i).filter((x) => x === times[i]).length) + '/' + same + '）' : '';
    html += '<div class="hv-item' + on + '" data-idx="' + i + '"><b>' + esc(times[i] + nth) +
      '</b><span>' + kb + '</span></div>';
  });
  pane.innerHTML = html;
}

/** @param {HistoryDialog} hv @param {HistoryEntry | null} entry */
async function _hvSelect(hv, entry) {
  hv.selected = entry;
  hv.el.querySelectorAll('.hv-item').forEach((it) => {
    const e = hv.list[Number(/** @type {HTMLElement} */ (it).dataset.idx)];
    it.classList.toggle('on', !!entry && !!e && e.id === entry.id);
  });
  await _hvShow(hv);
}

/** Reads the selected version and draws it in the current mode. @param {HistoryDialog} hv */
async function _hvShow(hv) {
  const view = /** @type {HTMLElement} */ (hv.el.querySelector('.hv-view'));
  const entry = hv.selected;
  const seq = ++hv.seq;
  if (!entry) { hv.text = hv.textId = null; view.innerHTML = ''; return; }
  let text;
  try {
    text = await window.api.historyRead(hv.path, String(entry.id));
  } catch (e) {
    // Gone meanwhile: the view stays as it was, but no action may use an older version's text.
    if (seq === hv.seq) hv.text = hv.textId = null;
    return;
  }
  if (seq !== hv.seq || hv.closed) return;
  hv.text = String(text);
  hv.textId = String(entry.id);
  view.scrollTop = 0;
  if (hv.mode === 'source') {
    const pre = document.createElement('pre');
    pre.className = 'hv-src';
    pre.textContent = hv.text;
    view.replaceChildren(pre);
  } else if (hv.mode === 'preview') {
    const div = document.createElement('div');
    div.className = 'hv-preview vditor-reset';
    view.replaceChildren(div);
    _hvPreview(div, hv.text);
  } else {
    view.innerHTML = '<div class="hv-legend"><span class="del">− 此版本有、当前没有</span>' +
      '<span class="add">＋ 当前新增</span></div><div class="hv-diff">' +
      diffHTML(hv.text, _hvCurrentText(hv)) + '</div>';
  }
}

/** @param {HTMLDivElement} div @param {string} text */
function _hvPreview(div, text) {
  const V = /** @type {any} */ (window).Vditor;
  if (!V || typeof V.preview !== 'function') { div.textContent = text; return; }
  // An old version is as much the document's text as the current one: nothing of it may run.
  const p = V.preview(div, text, staticPreviewOptions(isDark()));
  // Diagrams draw later, from the version's text.
  if (!div.dataset.defused) {
    div.dataset.defused = '1';
    new MutationObserver(() => defuseTree(div)).observe(div, {
      childList: true, subtree: true, attributeFilter: ['href', 'src', 'srcdoc', 'action', 'formaction', 'data', 'values', 'to', 'style'],
    });
  }
  if (p && typeof p.catch === 'function') p.catch((/** @type {any} */ e) => console.error(e));
}

/** Reloads the list and selects the newest entry. @param {HistoryDialog} hv */
async function _hvReload(hv) {
  let list = [];
  try { list = await window.api.historyList(hv.path); } catch (e) { console.error(e); }
  if (hv.closed) return;
  hv.list = Array.isArray(list) ? list : [];
  hv.selected = hv.list[0] || null;
  _hvRenderList(hv);
  await _hvShow(hv);
}

/** @param {HistoryDialog} hv @param {Event} ev */
async function _hvClick(hv, ev) {
  const target = /** @type {HTMLElement} */ (ev.target);
  if (!target || !target.closest) return;
  const item = /** @type {HTMLElement | null} */ (target.closest('.hv-item'));
  if (item) {
    const e = hv.list[Number(item.dataset.idx)];
    if (e) await _hvSelect(hv, e);
    return;
  }
  const modeBtn = /** @type {HTMLElement | null} */ (target.closest('.hv-seg [data-mode]'));
  if (modeBtn) {
    if (!hv.selected) return;
    hv.mode = /** @type {any} */ (modeBtn.dataset.mode);
    hv.el.querySelectorAll('.hv-seg [data-mode]').forEach((b) =>
      b.classList.toggle('on', b === modeBtn));
    await _hvShow(hv);
    return;
  }
  const act = /** @type {HTMLElement | null} */ (target.closest('[data-act]'));
  if (!act) return;
  const what = act.dataset.act;
  if (what === 'store') return _hvStore(hv);
  const entry = hv.selected;
  if (!entry) return;
  if (what === 'copy') return _hvCopy(hv);
  if (what === 'delete') {
    try { await window.api.historyRemove(hv.path, String(entry.id)); } catch (e) { console.error(e); }
    return _hvReload(hv);
  }
  if (what === 'restore') return _hvRestore(hv);
}

/** @param {HistoryDialog} hv */
async function _hvStore(hv) {
  let stored = false;
  try {
    stored = await window.api.historySnapshot(hv.path, _hvCurrentText(hv));
    toast(stored ? '已保存当前版本' : '当前内容与最近一个版本相同');
  } catch (e) {
    // A full disk or an unwritable folder is not "nothing changed".
    toast(typeof e === 'string' && e ? e : '保存版本失败');
  }
  await _hvReload(hv);
}

/** @param {HistoryDialog} hv */
async function _hvCopy(hv) {
  const text = hv.selected && hv.textId === String(hv.selected.id) ? hv.text : null;
  if (text === null) return;
  try {
    await navigator.clipboard.writeText(text);
  } catch (e) {
    console.error(e);
    return;
  }
  toast('已复制这个版本的内容');
}

/** @param {HistoryDialog} hv */
async function _hvRestore(hv) {
  if (!hv.selected || hv.textId !== String(hv.selected.id) || hv.text === null) return;
  const text = hv.text;
  // The current text goes into the history first, so the restore itself can be undone there.
  try { await window.api.historySnapshot(hv.path, _hvCurrentText(hv)); } catch (e) { console.error(e); }
  if (hv.closed) return;
  if (hv.tab && hv.tab !== activeTab) {
    activateTab(hv.tab);
    if (hv.tab !== activeTab) return;
  }
  if (!vditor) return;
  replaceDocument(text);
  hv.close();
  toast('已恢复到该版本（尚未保存，按 Ctrl+S 保存）', 3000);
}

commands.history = (/** @type {any} */ path) => openHistory(path);

{
  document.addEventListener('click', (ev) => {
    const t = /** @type {HTMLElement} */ (ev.target);
    if (t && t.closest && t.closest('#sb-history')) openHistory();
  });
  const style = document.createElement('style');
  style.id = 'hv-style';
  style.textContent = `
.hv-wrap{display:flex;height:100%;min-height:0}
.modal.hv-modal .modal-body{display:flex;flex-direction:column;overflow:hidden}
.hv-wrap{flex:1}
.hv-list{width:230px;flex:none;overflow-y:auto;background:var(--side);border-right:1px solid var(--line);padding:8px}
.hv-add{display:block;width:100%;height:30px;margin-bottom:6px;border:1px dashed var(--line);border-radius:6px;background:var(--bg);color:var(--fg);font-size:12px;cursor:pointer}
.hv-add:hover{border-color:var(--brand);color:var(--brand)}
.hv-empty{padding:14px 6px;color:var(--muted);font-size:12px;line-height:1.7}
.hv-item{padding:8px 10px;border-radius:6px;cursor:pointer}
.hv-item:hover{background:var(--side-hover)}
.hv-item.on{background:var(--side-active)}
.hv-item b{display:block;font-size:12.5px;font-weight:600}
.hv-item span{display:block;font-size:11px;color:var(--muted);margin-top:2px}
.hv-main{flex:1;min-width:0;display:flex;flex-direction:column}
.hv-tools{display:flex;align-items:center;gap:8px;padding:10px 14px;border-bottom:1px solid var(--line)}
.hv-seg{display:flex;gap:2px;padding:2px;margin-right:auto;background:var(--side);border-radius:7px}
.hv-seg button{height:24px;padding:0 10px;border:0;border-radius:5px;background:transparent;color:var(--muted);font-size:12px;cursor:pointer}
.hv-seg button.on{background:var(--bg);color:var(--fg);box-shadow:0 1px 2px rgba(0,0,0,.1)}
.hv-view{flex:1;min-height:0;overflow:auto}
.hv-src{margin:0;padding:14px 18px;font-family:var(--font-mono);font-size:12.5px;line-height:1.7;white-space:pre-wrap;word-break:break-word}
.hv-preview{padding:16px 28px}
.hv-diff{padding-bottom:10px;font-family:var(--font-mono);font-size:12.5px;line-height:1.65}
.hv-legend{display:flex;gap:18px;padding:8px 18px;font-size:12px}
.hv-legend .add{color:#2f8a52}
.hv-legend .del{color:#c4473b}
.df{position:relative;padding:0 18px 0 34px;white-space:pre-wrap;word-break:break-word}
.df i{position:absolute;left:14px;font-style:normal;opacity:.7}
.df-add{background:rgba(58,154,98,.14)}
.df-del{background:rgba(217,72,59,.12);text-decoration:line-through;text-decoration-color:rgba(217,72,59,.4)}
.df-ctx{color:var(--muted)}
.df-skip{padding:4px 34px;font-size:11.5px;color:var(--faint);background:var(--side)}
.hv-same{padding:30px;text-align:center;color:var(--muted)}
`;
  document.head.appendChild(style);
}
