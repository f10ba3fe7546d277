// @ts-check
// The outline pane, the Markdown heading scan the heading commands and links share, and the
// two reading aids that follow the caret: focus mode and typewriter mode.

/**
 * The headings of a Markdown text, in order: "#" lines, and paragraphs underlined with "="
 * (whose `underline` is the underline's line; a "-" line after text is read as a rule). Fenced code and a leading front-matter block
 * hold none; a heading may be indented by up to three spaces.
 * @param {string} md
 * @returns {{level: number, text: string, line: number, offset: number, underline?: number}[]}
 */
function mdHeadings(md) {
  const lines = String(md ?? '').split('\n');
  /** @type {{level: number, text: string, line: number, offset: number, underline?: number}[]} */
  const out = [];
  // The paragraph the scan is in: its first line and offset, or -1.
  let para = -1;
  let paraOffset = 0;
  let offset = 0;
  let i = 0;
  if (/^---[ \t]*$/.test(lines[0] || '')) {
    let end = 1;
    while (end < lines.length && !/^(---|\.\.\.)[ \t]*$/.test(lines[end])) end++;
    if (end < lines.length) {
      for (; i <= end; i++) offset += lines[i].length + 1;
    }
  }
  let fence = '';
  for (; i < lines.length; i++) {
    const line = lines[i];
    const f = /^[ \t]*(`{3,}|~{3,})(.*)$/.exec(line);
    const u = fence ? null : /^ {0,3}(=+)[ \t]*$/.exec(line);
    if (f) {
      para = -1;
      if (!fence) {
        fence = f[1];
      } else if (f[1][0] === fence[0] && f[1].length >= fence.length && !f[2].trim()) {
        fence = '';
      }
    } else if (u && para >= 0) {
      const text = lines.slice(para, i).map((l) => l.trim()).join(' ');
      out.push({ level: 1, text, line: para, offset: paraOffset, underline: i });
      para = -1;
    } else if (!fence) {
      const h = /^ {0,3}(#{1,6})(?:[ \t]+(.*))?$/.exec(line);
      if (h) {
        const text = (h[2] || '').replace(/(^|[ \t]+)#+[ \t]*$/, '').trim();
        out.push({ level: h[1].length, text, line: i, offset });
        para = -1;
      } else if (!line.trim() || /^ {0,3}([-*+>|]|\d{1,9}[.)]|<|(\*[ \t]*){3,}$|(_[ \t]*){3,}$)/.test(line) || (para < 0 && /^( {4}|\t)/.test(line))) {
        // Blank lines, list items, quotes, tables, HTML and rules are no paragraph to underline.
        para = -1;
      } else if (para < 0) {
        para = i;
        paraOffset = offset;
      }
    }
    offset += line.length + 1;
  }
  return out;
}

/** The heading elements among the rich view's top-level blocks. @returns {HTMLElement[]} */
function headingElements() {
  const root = editorEl();
  if (!root || isSV()) return [];
  return /** @type {HTMLElement[]} */ (Array.from(root.children).filter((k) => /^H[1-6]$/.test(k.tagName)));
}

/** A rendered heading's text: without its marker and a custom-id suffix. */
function headingText(/** @type {Element} */ el) {
  return String(el.textContent || '').replace(/^#{1,6}\s*/, '').replace(/\n[ \t]*(=+|-+)[ \t]*\n?$/, '')
    .replace(/\{#[^}]*\}\s*$/, '').replace(/\s+/g, ' ').trim();
}

/** @returns {{level: number, text: string, el?: HTMLElement, line?: number, offset?: number}[]} */
function outlineItems() {
  if (!vditor) return [];
  if (isSV()) return mdHeadings(editorEl() ? editorEl().value : vditor.getValue());
  return headingElements().map((el) => ({ level: Number(el.tagName[1]), text: headingText(el), el }));
}

/** @param {number} i */
function scrollToHeading(i) {
  const el = editorEl();
  if (!el) return;
  if (isSV()) {
    const h = mdHeadings(el.value)[i];
    if (!h) return;
    el.focus();
    el.setSelectionRange(h.offset, h.offset);
    const lines = el.value.split('\n').length;
    el.scrollTop = Math.max(0, h.line / lines * el.scrollHeight - 40);
    return;
  }
  const target = headingElements()[i];
  if (!target) return;
  const top = target.getBoundingClientRect().top - el.getBoundingClientRect().top + el.scrollTop - 40;
  glideTo(el, top);
}

/** @type {WeakMap<Element, number>} */
const _glides = new WeakMap();

/**
 * Scrolls an element smoothly to a position: a short eased glide of our own, which a later
 * glide of the same element replaces.
 * @param {HTMLElement} el @param {number} top
 */
function glideTo(el, top) {
  const from = el.scrollTop;
  const to = Math.max(0, Math.min(top, el.scrollHeight - el.clientHeight));
  const id = (_glides.get(el) || 0) + 1;
  _glides.set(el, id);
  if (Math.abs(to - from) < 1) return;
  const t0 = performance.now();
  const step = (/** @type {number} */ now) => {
    if (_glides.get(el) !== id) return;
    const k = Math.min(1, (now - t0) / 180);
    el.scrollTop = from + (to - from) * (1 - Math.pow(1 - k, 3));
    if (k < 1) requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
}

function refreshOutline() {
  const box = document.getElementById('outline');
  if (!box) return;
  box.textContent = '';
  const items = outlineItems();
  if (!items.length) {
    const tip = document.createElement('div');
    tip.className = 'empty-tip';
    tip.append('文档中还没有标题', document.createElement('br'), '用 # 开头写一个标题试试');
    box.appendChild(tip);
    return;
  }
  const min = Math.min(...items.map((h) => h.level));
  items.forEach((h, i) => {
    const row = document.createElement('div');
    row.className = 'ol-item l' + h.level;
    row.textContent = h.text || '(空标题)';
    row.title = h.text || '(空标题)';
    row.style.paddingLeft = (12 + 16 * (h.level - min)) + 'px';
    row.addEventListener('click', () => scrollToHeading(i));
    box.appendChild(row);
  });
  markCurrentHeading();
}
const refreshOutlineDebounced = debounce(refreshOutline, 350);
paneShown.outline = refreshOutline;

function markCurrentHeading() {
  const root = editorEl();
  const box = document.getElementById('outline');
  if (!root || !box || isSV()) return;
  const top = root.scrollTop;
  const base = root.getBoundingClientRect().top - top;
  let cur = -1;
  headingElements().forEach((el, i) => { if (el.getBoundingClientRect().top - base - 60 <= top) cur = i; });
  Array.from(box.querySelectorAll('.ol-item')).forEach((row, i) => row.classList.toggle('current', i === cur));
}

function bindEditorEvents() {
  const el = editorEl();
  if (!el || el.dataset.bound) return;
  el.dataset.bound = '1';
  el.addEventListener('keyup', () => onCaretMove());
  let downTop = 0;
  el.addEventListener('mousedown', () => { downTop = el.scrollTop; }, true);
  el.addEventListener('mouseup', (/** @type {MouseEvent} */ e) => caretToNearestBlock(e, downTop), true);
  el.addEventListener('mouseup', () => onCaretMove());
  el.addEventListener('scroll', debounce(markCurrentHeading, 80));
}

document.addEventListener('selectionchange', debounce(() => {
  if (state.settings.focusMode) onCaretMove();
}, 60));

function onCaretMove() {
  const root = editorEl();
  if (!vditor || !root || isSV()) return;
  const s = state.settings;
  if (s.focusMode) {
    const block = currentBlock();
    for (const k of Array.from(root.children)) if (k !== block) k.classList.remove('md-focus');
    if (block) block.classList.add('md-focus');
  }
  const sel = window.getSelection();
  if (s.typewriterMode && sel && sel.rangeCount) {
    const range = sel.getRangeAt(0);
    let rect = range.getClientRects()[0];
    if (!rect) {
      const n = sel.anchorNode;
      const host = n && (n.nodeType === 1 ? /** @type {Element} */ (n) : n.parentElement);
      if (!host) return;
      rect = host.getBoundingClientRect();
    }
    const area = root.getBoundingClientRect();
    const delta = rect.top - (area.top + area.height / 2);
    if (Math.abs(delta) > 4) glideTo(root, root.scrollTop + delta);
  }
}

/** @param {boolean} on */
function setFocusMode(on) {
  state.settings.focusMode = !!on;
  document.body.classList.toggle('focus-mode', !!on);
  window.api.setSettings({ focusMode: !!on }).catch(() => {});
  onCaretMove();
}

/** @param {boolean} on */
function setTypewriter(on) {
  state.settings.typewriterMode = !!on;
  window.api.setSettings({ typewriterMode: !!on }).catch(() => {});
  onCaretMove();
}
