// @ts-check
// The find bar: case, whole-word and regular-expression search of the active document, the
// painted matches, and replace one or all.

const FIND_CAP = 5000;
/** What `findRegex` gives for a pattern that does not compile. */
const FIND_INVALID = Object.freeze({ invalid: true });

const findOpt = { caseSensitive: false, wholeWord: false, regex: false };
/** Ranges in the rich view; {start, end} offsets in the source text. @type {any[]} */
let findMatches = [];
let findIndex = -1;

const findBar = /** @type {HTMLElement} */ (document.getElementById('findbar'));
findBar.classList.add('find-only');
findBar.innerHTML = `
  <div class="fb-row">
    <input id="find-input" placeholder="查找" spellcheck="false" autocomplete="off">
    <span id="find-count"></span>
    <button class="find-opt" data-opt="caseSensitive" title="区分大小写">Aa</button>
    <button class="find-opt" data-opt="wholeWord" title="全字匹配">ab</button>
    <button class="find-opt" data-opt="regex" title="正则表达式">.*</button>
    <button id="find-prev" class="icon-btn" title="上一个 (Shift+Enter)"><svg class="ic"><use href="#i-up"/></svg></button>
    <button id="find-next" class="icon-btn" title="下一个 (Enter)"><svg class="ic"><use href="#i-down"/></svg></button>
    <button id="find-close" class="icon-btn" title="关闭 (Esc)"><svg class="ic"><use href="#i-close"/></svg></button>
  </div>
  <div class="fb-row fb-replace">
    <input id="replace-input" placeholder="替换为" spellcheck="false" autocomplete="off">
    <button id="replace-one" class="text-btn">替换</button>
    <button id="replace-all" class="text-btn">全部</button>
  </div>`;
const findInput = /** @type {HTMLInputElement} */ (document.getElementById('find-input'));
const replaceInput = /** @type {HTMLInputElement} */ (document.getElementById('replace-input'));

/**
 * The search pattern of the bar: null for an empty input, FIND_INVALID when it does not compile.
 * @param {boolean} [global]
 * @param {string} [text] the find input's text
 * @param {{caseSensitive: boolean, wholeWord: boolean, regex: boolean}} [opt]
 * @returns {RegExp | null | typeof FIND_INVALID}
 */
function findRegex(global = true, text = findInput.value, opt = findOpt) {
  const q = String(text ?? '');
  if (!q) return null;
  let src = opt.regex ? q : q.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  if (opt.wholeWord) src = '(?<![\\p{L}\\p{N}_])(?:' + src + ')(?![\\p{L}\\p{N}_])';
  const flags = (global ? 'g' : '') + (opt.caseSensitive ? '' : 'i') + 'u';
  try {
    return new RegExp(src, flags);
  } catch {
    return FIND_INVALID;
  }
}

/**
 * Non-empty matches of a global pattern over a text, from `from` on, at most `cap`; each the
 * pattern's own match (its index, groups and input). An empty match steps one place on.
 * @param {RegExp} re @param {string} text @param {number} cap
 * @returns {RegExpExecArray[]}
 */
function scanMatches(re, text, cap) {
  /** @type {RegExpExecArray[]} */
  const out = [];
  re.lastIndex = 0;
  while (out.length < cap) {
    const m = re.exec(text);
    if (!m) break;
    if (m[0] === '') {
      // A step of one code point, so the Unicode pattern never starts inside a pair.
      const c = text.codePointAt(re.lastIndex);
      re.lastIndex += c !== undefined && c > 0xffff ? 2 : 1;
      if (re.lastIndex > text.length) break;
      continue;
    }
    out.push(m);
  }
  return out;
}

const _FIND_SKIP = '.vditor-ir__marker, .katex-mathml, .vditor-copy, script, style';

/** The searchable text of one top-level block: its text nodes and where each starts. */
function _blockText(/** @type {Element} */ block) {
  /** @type {Text[]} */
  const nodes = [];
  /** @type {number[]} */
  const starts = [];
  let text = '';
  const walker = document.createTreeWalker(block, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
    acceptNode: (n) => n.nodeType === 1
      ? (/** @type {Element} */ (n).matches(_FIND_SKIP) ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_SKIP)
      : NodeFilter.FILTER_ACCEPT,
  });
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const t = /** @type {Text} */ (n);
    if (!t.data) continue;
    nodes.push(t);
    starts.push(text.length);
    text += t.data;
  }
  return { nodes, starts, text };
}

/** The index of the last start at or before a position. */
function _nodeAt(/** @type {number[]} */ starts, /** @type {number} */ pos) {
  let lo = 0;
  let hi = starts.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (starts[mid] <= pos) lo = mid; else hi = mid - 1;
  }
  return lo;
}

/** Every match of the bar's pattern in the active document, at most 5000. */
function collectMatches() {
  const re = findRegex(true);
  const el = editorEl();
  if (!re || re === FIND_INVALID || !el) return [];
  const pattern = /** @type {RegExp} */ (re);
  if (isSV()) {
    return scanMatches(pattern, el.value, FIND_CAP).map((m) => ({ start: m.index, end: m.index + m[0].length, m }));
  }
  /** @type {any[]} */
  const out = [];
  for (const block of Array.from(el.children)) {
    if (out.length >= FIND_CAP) break;
    const { nodes, starts, text } = _blockText(/** @type {Element} */ (block));
    if (!text) continue;
    for (const m of scanMatches(pattern, text, FIND_CAP - out.length)) {
      const first = _nodeAt(starts, m.index);
      const lastPos = m.index + m[0].length - 1;
      const last = _nodeAt(starts, lastPos);
      const r = document.createRange();
      r.setStart(nodes[first], m.index - starts[first]);
      r.setEnd(nodes[last], lastPos - starts[last] + 1);
      /** @type {any} */ (r).m = m;
      out.push(r);
    }
  }
  return out;
}

/** Fills a replacement text's $-patterns from one match, as String.prototype.replace does. */
function expandReplacement(/** @type {string} */ tpl, /** @type {RegExpExecArray} */ m) {
  const input = m.input;
  const end = m.index + m[0].length;
  const n = m.length - 1;
  return tpl.replace(/\$(\$|&|`|'|<([^>]*)>|\d{1,2})/g, (all, what, name) => {
    if (what === '$') return '$';
    if (what === '&') return m[0];
    if (what === '`') return input.slice(0, m.index);
    if (what === "'") return input.slice(end);
    if (what[0] === '<') return m.groups ? String(m.groups[name] ?? '') : all;
    // Two digits name a group when there is one; else one digit and a literal digit.
    const two = Number(what);
    if (what.length === 2 && two >= 1 && two <= n) return m[two] ?? '';
    const one = Number(what[0]);
    if (one >= 1 && one <= n) return (m[one] ?? '') + what.slice(1);
    return all;
  });
}

/** The replacement of one match: literal in plain search, patterns applied with regex on. */
function _replacementFor(/** @type {RegExpExecArray} */ m) {
  return findOpt.regex ? expandReplacement(replaceInput.value, m) : replaceInput.value;
}

function _hasHighlights() {
  const c = /** @type {any} */ (window).CSS;
  return !!(c && c.highlights && typeof (/** @type {any} */ (window)).Highlight === 'function');
}

function clearFindHighlights() {
  if (!_hasHighlights()) return;
  const h = /** @type {any} */ (window).CSS.highlights;
  h.delete('find-all');
  h.delete('find-cur');
}

function _paintFind() {
  if (!_hasHighlights()) return;
  const H = /** @type {any} */ (window).Highlight;
  const h = /** @type {any} */ (window).CSS.highlights;
  if (isSV() || findBar.hidden || !findMatches.length) { clearFindHighlights(); return; }
  h.set('find-all', new H(...findMatches));
  const cur = findMatches[findIndex];
  if (cur) h.set('find-cur', new H(cur)); else h.delete('find-cur');
}

function _findCounter() {
  const c = /** @type {HTMLElement} */ (document.getElementById('find-count'));
  const re = findRegex(true);
  findBar.classList.toggle('bad-re', re === FIND_INVALID);
  if (!re) c.textContent = '';
  else if (re === FIND_INVALID) c.textContent = '正则有误';
  else if (!findMatches.length) c.textContent = '无结果';
  else if (findIndex >= 0) c.textContent = (findIndex + 1) + ' / ' + findMatches.length;
  else c.textContent = '共 ' + findMatches.length + ' 处';
}

/** Collects and paints the matches while the bar shows; the count, or undefined when hidden. */
function refreshFind() {
  if (findBar.hidden) return undefined;
  findMatches = collectMatches();
  if (findIndex >= findMatches.length) findIndex = findMatches.length - 1;
  if (!findMatches.length) findIndex = -1;
  _paintFind();
  _findCounter();
  return findMatches.length;
}
const refreshFindSoon = debounce(refreshFind, 200);

/** @param {boolean} withReplace */
function openFind(withReplace) {
  // Where the caret goes back to: the matches shown while the search is typed move it only for the look.
  if (document.activeElement === editorEl()) noteEditorCaret();
  _findTab = activeTab;
  findBar.hidden = false;
  findBar.classList.toggle('find-only', !withReplace);
  const sel = isSV() && editorEl()
    ? editorEl().value.slice(editorEl().selectionStart, editorEl().selectionEnd)
    : String(window.getSelection() || '');
  if (sel && !sel.includes('\n')) findInput.value = sel;
  findInput.focus();
  findInput.select();
  refreshFind();
}

/** The tab the open bar searches. @type {any} */
let _findTab = null;

function closeFind() {
  findBar.hidden = true;
  clearFindHighlights();
  focusEditor();
}

/** The scrolling area of the editor in its current mode. */
function _findScroller() {
  return editorEl();
}

/** @param {number} i */
function gotoMatch(i) {
  findIndex = i;
  const m = findMatches[i];
  if (!m) return false;
  const el = editorEl();
  if (isSV()) {
    el.focus();
    el.setSelectionRange(m.start, m.end);
    const lines = el.value.split('\n').length;
    const line = el.value.slice(0, m.start).split('\n').length;
    el.scrollTop = Math.max(0, line / lines * el.scrollHeight - el.clientHeight / 3);
  } else {
    const sel = window.getSelection();
    if (sel) { sel.removeAllRanges(); sel.addRange(m.cloneRange()); }
    const sc = _findScroller();
    if (sc) {
      const area = sc.getBoundingClientRect();
      const r = m.getBoundingClientRect();
      if (r.top < area.top + 60 || r.bottom > area.bottom - 60) {
        sc.scrollTop += r.top - (area.top + area.height / 3);
      }
    }
  }
  _paintFind();
  _findCounter();
  return true;
}

/** Compares two boundary points of the document. */
function _cmp(/** @type {Node} */ a, /** @type {number} */ ao, /** @type {Node} */ b, /** @type {number} */ bo) {
  const r = document.createRange();
  r.setStart(a, ao);
  return r.comparePoint(b, bo) * -1;
}

/** Goes to the next match (or the previous one); false when there is none. */
function findNext(backwards = false) {
  if (findBar.hidden) findMatches = collectMatches();
  else refreshFind();
  const n = findMatches.length;
  if (!n) return false;
  let i;
  if (isSV()) {
    const el = editorEl();
    if (backwards) {
      i = -1;
      for (let k = n - 1; k >= 0; k--) if (findMatches[k].start < el.selectionStart) { i = k; break; }
    } else {
      i = findMatches.findIndex((m) => m.start >= el.selectionEnd);
    }
  } else {
    const root = editorEl();
    const sel = window.getSelection();
    const inside = sel && sel.rangeCount && sel.anchorNode && root.contains(sel.anchorNode);
    if (!inside) {
      i = findIndex >= 0 ? findIndex + (backwards ? -1 : 1) : (backwards ? n - 1 : 0);
    } else {
      const s = /** @type {Selection} */ (sel).getRangeAt(0);
      const cur = findMatches[findIndex];
      const same = (/** @type {Range} */ r) => r.compareBoundaryPoints(Range.START_TO_START, s) === 0
        && r.compareBoundaryPoints(Range.END_TO_END, s) === 0;
      if (cur && same(cur)) {
        i = findIndex + (backwards ? -1 : 1);
      } else if (backwards) {
        i = -1;
        for (let k = n - 1; k >= 0; k--) {
          if (_cmp(findMatches[k].startContainer, findMatches[k].startOffset, s.startContainer, s.startOffset) < 0) { i = k; break; }
        }
      } else {
        i = findMatches.findIndex((r) => !same(r) && _cmp(r.endContainer, r.endOffset, s.startContainer, s.startOffset) >= 0);
      }
    }
  }
  if (i < 0 || i >= n) i = backwards ? n - 1 : 0;
  return gotoMatch(i);
}

/** Goes to the next match (or the previous one) as the writer asked: the caret stays there once the bar closes. */
function _goFound(backwards = false) {
  if (findNext(backwards)) noteEditorCaret();
}

function _afterReplace() {
  setTimeout(() => {
    const keep = findIndex;
    const n = refreshFind() || 0;
    if (n) gotoMatch(Math.max(0, Math.min(keep, n - 1)));
    replaceInput.focus();
  }, 30);
}

function replaceOne() {
  const re = findRegex(false);
  if (!re || re === FIND_INVALID || !vditor) return;
  const el = editorEl();
  if (!el) return;
  if (isSV()) {
    if (el.selectionStart === el.selectionEnd) return;
    const all = collectMatches();
    const m = all.find((x) => x.start === el.selectionStart && x.end === el.selectionEnd);
    if (!m) return;
    el.setRangeText(_replacementFor(m.m), m.start, m.end, 'end');
    el.dispatchEvent(new Event('input', { bubbles: true }));
    tabModel.onInput();
    noteEditorCaret();
  } else {
    const cur = findMatches[findIndex];
    if (!cur) { _goFound(); return; }
    const sel = window.getSelection();
    if (sel) { sel.removeAllRanges(); sel.addRange(cur.cloneRange()); }
    el.focus();
    document.execCommand('insertText', false, _replacementFor(cur.m));
    tabModel.onInput();
    // After the replacement, not at the match shown next.
    noteEditorCaret();
    replaceInput.focus();
  }
  _afterReplace();
}

/**
 * Every match of a global pattern in a text replaced; empty matches stay as they are.
 * @param {RegExp} re @param {string} text @param {(m: RegExpExecArray) => string} rep
 */
function replaceInText(re, text, rep) {
  let count = 0;
  let out = '';
  let at = 0;
  for (const m of scanMatches(re, text, Infinity)) {
    out += text.slice(at, m.index) + rep(m);
    at = m.index + m[0].length;
    count++;
  }
  return { text: count ? out + text.slice(at) : text, count };
}

function replaceAll() {
  const re = findRegex(true);
  if (!re || re === FIND_INVALID || !vditor) return;
  const { text, count } = replaceInText(/** @type {RegExp} */ (re), vditor.getValue(), _replacementFor);
  if (!count) { toast('没有可替换的内容'); return; }
  const sc = _findScroller();
  const top = sc ? sc.scrollTop : 0;
  vditor.setValue(text);
  tabModel.onInput();
  const after = _findScroller();
  if (after) after.scrollTop = top;
  findIndex = -1;
  refreshFind();
  toast('已替换 ' + count + ' 处（' + MOD + '+Z 可撤销）');
}

findInput.addEventListener('input', () => {
  findIndex = -1;
  const n = refreshFind();
  if (n && !isSV()) {
    findNext();
    findInput.focus();
  }
});
findInput.addEventListener('keydown', (e) => {
  if (e.isComposing) return;
  if (e.key === 'Enter') { e.preventDefault(); _goFound(e.shiftKey); findInput.focus(); }
  else if (e.key === 'Escape') { e.preventDefault(); closeFind(); }
  // Tab goes from the search text to the replacement, past the option buttons.
  else if (e.key === 'Tab' && !e.shiftKey && !findBar.classList.contains('find-only')) { e.preventDefault(); replaceInput.focus(); replaceInput.select(); }
});
replaceInput.addEventListener('keydown', (e) => {
  if (e.isComposing) return;
  if (e.key === 'Enter') { e.preventDefault(); replaceOne(); }
  else if (e.key === 'Escape') { e.preventDefault(); closeFind(); }
  else if (e.key === 'Tab' && e.shiftKey) { e.preventDefault(); findInput.focus(); findInput.select(); }
});
// Escape in the document's text closes the open find bar too. The editor cancels every Escape it
// sees, so one that reached the page untaken (nothing on the window took it) still counts.
/** @type {KeyboardEvent | null} */
let _findEscUntaken = null;
document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape') _findEscUntaken = e.defaultPrevented ? null : e;
}, true);
document.addEventListener('keydown', (e) => {
  if (e.key !== 'Escape' || e.isComposing || findBar.hidden) return;
  if (e.defaultPrevented && e !== _findEscUntaken) return;
  const root = editorEl();
  if (!root || !(e.target instanceof Node) || !root.contains(e.target) || document.querySelector('.modal-mask')) return;
  closeFind();
  // Taken by the bar: immersive writing stays for the next Escape.
  e.stopImmediatePropagation();
});
// A search belongs to the document it was made in: another one shown (opened, new) closes the bar.
document.addEventListener('doc-shown', (e) => {
  const tab = /** @type {CustomEvent} */ (e).detail && /** @type {CustomEvent} */ (e).detail.tab;
  if (!findBar.hidden && tab !== _findTab) closeFind();
});
findBar.addEventListener('click', (e) => {
  const t = e.target instanceof Element ? e.target.closest('button') : null;
  if (!t) return;
  const opt = /** @type {HTMLElement} */ (t).dataset.opt;
  if (opt === 'caseSensitive' || opt === 'wholeWord' || opt === 'regex') {
    findOpt[opt] = !findOpt[opt];
    t.classList.toggle('on', findOpt[opt]);
    findIndex = -1;
    refreshFind();
    findInput.focus();
    return;
  }
  if (t.id === 'find-next') _goFound(false);
  else if (t.id === 'find-prev') _goFound(true);
  else if (t.id === 'replace-one') replaceOne();
  else if (t.id === 'replace-all') replaceAll();
  else if (t.id === 'find-close') closeFind();
});
