// @ts-check
// The folder search pane: a query with three options, the hits grouped by document, and the
// reveal of a hit in the editor.

/** Options and the number of searches started; they live only as long as the page. */
const gs = { caseSensitive: false, wholeWord: false, regex: false, seq: 0 };
/** The documents of the answer shown. @type {any[]} */
let _gsFiles = [];
/** Lines (headers and hits) drawn at once; the rest follows as the list scrolls near its end. */
const GS_PAGE_LINES = 100;
/** The index of the first document not drawn yet. */
let _gsNext = 0;
/** Hits the core reports of one document at most. */
const GS_DOC_CAP = 200;
/** The search waiting for its answer, 0 for none. */
let _gsPending = 0;
/** The search that leaving the pane ended unanswered, 0 for none: it runs again when the pane is back. */
let _gsCut = 0;

/** Draws the next page of documents when the drawn ones end less than a screen below the view. */
function _gsMore() {
  const results = $('#gs-results');
  if (!results || _gsNext >= _gsFiles.length) return;
  if (results.firstChild && results.scrollTop + results.clientHeight < results.scrollHeight - 600) return;
  let html = '';
  let lines = 0;
  while (_gsNext < _gsFiles.length && lines < GS_PAGE_LINES) {
    const f = _gsFiles[_gsNext];
    html += _gsFileHtml(f, _gsNext++);
    lines += 1 + (Array.isArray(f.matches) ? f.matches.length : 0);
  }
  results.insertAdjacentHTML('beforeend', html);
}

/** @param {string[]} lines @param {boolean} [button] */
function _gsTip(lines, button) {
  return `<div class="empty-tip">${lines.map(esc).join('<br>')}`
    + (button ? `<div><button type="button" class="text-btn" data-act="open-folder">打开文件夹</button></div>` : '')
    + '</div>';
}

/** @param {any} f @param {number} fi */
function _gsFileHtml(f, fi) {
  const rel = relPath(f.path);
  const folder = rel.slice(0, rel.lastIndexOf('/') + 1);
  const lines = (Array.isArray(f.matches) ? f.matches : []).map((/** @type {any} */ m, /** @type {number} */ mi) => {
    const t = String(m.text ?? '');
    const at = Number(m.offset) || 0;
    const end = at + (Number(m.len) || 0);
    return `<div class="gs-line" data-fi="${fi}" data-mi="${mi}" title="第 ${Number(m.line) + 1} 行">`
      + `${esc(t.slice(0, at))}<mark>${esc(t.slice(at, end))}</mark>${esc(t.slice(end))}</div>`;
  }).join('');
  // The core keeps a document's first 200 hits only.
  const capped = Array.isArray(f.matches) && f.matches.length >= GS_DOC_CAP ? `<div class="gs-cap">仅显示前 ${GS_DOC_CAP} 处</div>` : '';
  return `<div class="gs-file" data-fi="${fi}"><div class="gs-fname" title="${esc(f.path)}">`
    + `<svg class="ic chev"><use href="#i-chev"/></svg><span>${esc(f.name || basename(f.path))}</span>`
    + `<em>${esc(folder)}</em><i>${(f.matches || []).length}</i></div><div class="gs-lines">${lines}${capped}</div></div>`;
}

/** Ends a folder search still running in the core; its answer, if any, is dropped. */
function cancelGlobalSearch() {
  gs.seq++;
  window.api.cancelSearch().catch(() => {});
}

document.addEventListener('sidebar-view', (e) => {
  const d = /** @type {CustomEvent} */ (e).detail || {};
  if (d.pane === 'search' && d.shown) {
    const cut = _gsCut;
    _gsCut = 0;
    // A search started meanwhile (the command that showed the pane) answers instead.
    if (cut) queueMicrotask(() => { if (gs.seq === cut) runGlobalSearch(); });
    return;
  }
  const cut = _gsPending;
  cancelGlobalSearch();
  if (cut) _gsCut = gs.seq;
});

async function runGlobalSearch() {
  const input = /** @type {HTMLInputElement | null} */ ($('#gs-input'));
  const summary = $('#gs-summary');
  const results = $('#gs-results');
  if (!input || !summary || !results) return;
  const q = input.value;
  if (!state.folder) {
    summary.textContent = '';
    results.innerHTML = _gsTip(['先打开一个文件夹，', '就能在所有文档里搜索'], true);
    _gsFiles = [];
    return;
  }
  if (!q.trim()) {
    cancelGlobalSearch();
    summary.textContent = '';
    results.innerHTML = _gsTip(['输入关键词，在当前文件夹的', '所有 Markdown 文档中搜索']);
    _gsFiles = [];
    return;
  }
  const mine = ++gs.seq;
  _gsPending = mine;
  _gsCut = 0;
  summary.textContent = '搜索中…';
  /** @type {any} */
  let r;
  try {
    r = await window.api.searchFolder(state.folder, { query: q, regex: gs.regex, caseSensitive: gs.caseSensitive, wholeWord: gs.wholeWord });
  } catch (e) {
    r = { error: String(e), files: [], total: 0 };
  }
  if (_gsPending === mine) _gsPending = 0;
  if (mine !== gs.seq) return;
  if (r && r.error) {
    summary.textContent = String(r.error);
    results.textContent = '';
    _gsFiles = [];
    return;
  }
  const files = r && Array.isArray(r.files) ? r.files : [];
  const total = Number(r && r.total) || 0;
  summary.textContent = total ? `${files.length} 个文件 · ${total}${total >= 3000 ? '+' : ''} 处结果` : '没有找到';
  if (r && r.timedOut) summary.textContent += '（搜索太久，已停止，结果可能不全）';
  // A large answer is drawn a page at a time: styling and laying out every group at once is
  // what kept the pane blank long after the core had answered.
  results.textContent = '';
  results.scrollTop = 0;
  _gsFiles = files;
  _gsNext = 0;
  _gsMore();
}

/** @param {string} s */
function _literal(s) {
  return s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/**
 * Where a text occurs in another, literally and in any letter case, each search starting one
 * place after the previous hit (so overlapping hits count).
 * @param {string} hay @param {string} text
 */
function occurrences(hay, text) {
  /** @type {number[]} */
  const at = [];
  if (!text) return at;
  const re = new RegExp(_literal(text), 'gi');
  for (let m = re.exec(hay); m; m = re.exec(hay)) {
    at.push(m.index);
    re.lastIndex = m.index + 1;
  }
  return at;
}

/**
 * The column of a hit on a line: the core's, while the line still holds the text there (in any
 * letter case), else the text's first occurrence on the line; -1 for none.
 * @param {string} lineText @param {string} text @param {number} [col]
 */
function _hitColumn(lineText, text, col) {
  if (col !== undefined && col >= 0 && lineText.substr(col, text.length).toLowerCase() === text.toLowerCase()) return col;
  return occurrences(lineText, text)[0] ?? -1;
}

/**
 * Selects a hit on a line of the active document: the one at the search's column, else the
 * line's first occurrence of the text. The text is matched literally and in any letter case,
 * whatever the find bar is set to; in the rich mode the hit is found by its place among the
 * rendered text's occurrences.
 * @param {string} text @param {number} line 0-based @param {number} [column] 0-based, UTF-16
 */
function revealMatch(text, line, column) {
  const el = editorEl();
  if (!el || !text) return;
  if (isSV()) {
    const ta = /** @type {HTMLTextAreaElement} */ (el);
    const lines = ta.value.split('\n');
    const n = Math.min(Math.max(0, line), lines.length - 1);
    const start = lines.slice(0, n).join('\n').length + (n ? 1 : 0);
    const col = _hitColumn(lines[n] || '', text, column);
    ta.focus();
    const from = start + Math.max(0, col);
    ta.setSelectionRange(from, col < 0 ? from : from + text.length);
    ta.scrollTop = Math.max(0, (n / lines.length) * ta.scrollHeight - ta.clientHeight / 3);
    return;
  }
  const md = vditor ? String(vditor.getValue()) : '';
  const mdLines = md.split('\n');
  const n = Math.max(0, line);
  const before = mdLines.slice(0, n).join('\n');
  // Occurrences that start before the hit, those overlapping it included.
  const col = _hitColumn(mdLines[n] || '', text, column);
  const at = col < 0 ? before.length : before.length + (n ? 1 : 0) + col;
  const k = col < 0 ? occurrences(before, text).length : occurrences(md.slice(0, at + text.length - 1), text).length;
  // The rendered text with where each text node starts in it; a block's rendered preview
  // repeats its source and is left out.
  /** @type {{node: Text, at: number}[]} */
  const parts = [];
  let all = '';
  const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT, {
    acceptNode: (n) => (n.parentElement && n.parentElement.closest('.vditor-ir__preview') ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT),
  });
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    parts.push({ node: /** @type {Text} */ (n), at: all.length });
    all += n.nodeValue || '';
  }
  const hits = occurrences(all, text);
  el.focus();
  const sel = window.getSelection();
  if (!sel) return;
  if (!hits.length) {
    const r = document.createRange();
    r.setStart(el, 0);
    r.collapse(true);
    sel.removeAllRanges();
    sel.addRange(r);
    return;
  }
  const hit = hits[Math.min(k, hits.length - 1)];
  const place = (/** @type {number} */ pos, /** @type {boolean} */ end) => {
    let i = parts.length - 1;
    while (i > 0 && (parts[i].at > pos || (end && parts[i].at === pos))) i--;
    return { node: parts[i].node, offset: pos - parts[i].at };
  };
  const a = place(hit, false);
  const b = place(hit + text.length, true);
  const range = document.createRange();
  range.setStart(a.node, a.offset);
  range.setEnd(b.node, b.offset);
  sel.removeAllRanges();
  sel.addRange(range);
  const box = a.node.parentElement;
  if (box && typeof box.scrollIntoView === 'function') box.scrollIntoView({ block: 'center' });
}

commands['global-search'] = () => {
  toggleSidebar(true);
  switchTab('search');
  const input = /** @type {HTMLInputElement | null} */ ($('#gs-input'));
  if (!input) return;
  const picked = selText();
  if (picked && !/[\r\n]/.test(picked) && picked.length < 80) input.value = picked;
  input.focus();
  input.select();
  return runGlobalSearch();
};

{
  const input = /** @type {HTMLInputElement | null} */ ($('#gs-input'));
  if (input) {
    paneChosen.search = () => {
      input.focus();
      input.select();
    };
    const later = debounce(() => { runGlobalSearch(); }, 250);
    input.addEventListener('input', () => later());
    input.addEventListener('keydown', (/** @type {KeyboardEvent} */ e) => {
      if (e.key === 'Enter') { e.preventDefault(); runGlobalSearch(); }
      if (e.key === 'Escape') { input.value = ''; runGlobalSearch(); }
    });
  }
  for (const b of Array.from(document.querySelectorAll('#pane-search .gs-opt'))) {
    const opt = /** @type {'caseSensitive' | 'wholeWord' | 'regex'} */ (/** @type {HTMLElement} */ (b).dataset.opt);
    b.addEventListener('click', () => {
      gs[opt] = !gs[opt];
      b.classList.toggle('on', gs[opt]);
      runGlobalSearch();
    });
  }
  const results = $('#gs-results');
  if (results) {
    results.addEventListener('scroll', () => _gsMore(), { passive: true });
    results.addEventListener('click', async (/** @type {MouseEvent} */ e) => {
      const t = e.target instanceof Element ? e.target : null;
      if (!t) return;
      if (t.closest('[data-act="open-folder"]')) { openFolder(); return; }
      const head = t.closest('.gs-fname');
      if (head) {
        if (head.parentElement) head.parentElement.classList.toggle('collapsed');
        _gsMore();
        return;
      }
      const row = /** @type {HTMLElement | null} */ (t.closest('.gs-line'));
      if (!row) return;
      const f = _gsFiles[Number(row.dataset.fi)];
      const m = f && f.matches && f.matches[Number(row.dataset.mi)];
      if (!m) return;
      for (const x of Array.from(results.querySelectorAll('.gs-line.active'))) x.classList.remove('active');
      row.classList.add('active');
      await cmdOpenPath(f.path);
      const at = Number(m.offset) || 0;
      const text = String(m.text ?? '').slice(at, at + (Number(m.len) || 0));
      setTimeout(() => revealMatch(text, Number(m.line) || 0, Number(m.col) || 0), 80);
    });
  }
}
