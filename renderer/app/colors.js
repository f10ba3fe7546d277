// @ts-check
// Text and background colours: stored in the Markdown as inline spans with a style, painted
// over the rendered text with custom highlights (the editor shows inline HTML only as source).

const TEXT_COLORS = [
  { name: '灰色', value: '#8C8C93' }, { name: '棕色', value: '#9A6B4B' }, { name: '橙色', value: '#E0782F' },
  { name: '黄色', value: '#C49A06' }, { name: '绿色', value: '#3A9A62' }, { name: '蓝色', value: '#2F7DD1' },
  { name: '紫色', value: '#8B5CC6' }, { name: '粉色', value: '#CF4F8E' }, { name: '红色', value: '#D9483B' },
];
const BG_COLORS = [
  { name: '灰色背景', value: '#EEEEF0' }, { name: '棕色背景', value: '#F2E8E1' }, { name: '橙色背景', value: '#FCEADB' },
  { name: '黄色背景', value: '#FAF1CF' }, { name: '绿色背景', value: '#E1F1E7' }, { name: '蓝色背景', value: '#E0ECFA' },
  { name: '紫色背景', value: '#ECE4F7' }, { name: '粉色背景', value: '#F8E2ED' }, { name: '红色背景', value: '#FADFDB' },
];

/** @param {string} text @returns {Record<string, string>} */
function parseStyle(text) {
  /** @type {Record<string, string>} */
  const out = {};
  for (const pair of String(text ?? '').split(';')) {
    const i = pair.indexOf(':');
    if (i < 0) continue;
    const k = pair.slice(0, i).trim();
    const v = pair.slice(i + 1).trim();
    if (k && v) out[k] = v;
  }
  return out;
}

/** @param {Record<string, string>} obj */
function buildStyle(obj) {
  return Object.entries(obj || {}).map(([k, v]) => k + ': ' + v).join('; ');
}

/** Colour values the painter puts into a style rule. */
const _SAFE_COLOR = /^[A-Za-z0-9_#(),.\s%-]+$/;

/** @param {any} v */
function _safeColor(v) {
  return typeof v === 'string' && _SAFE_COLOR.test(v) ? v : '';
}

/**
 * @typedef {{text?: boolean, color?: string, bg?: string, label?: string}} Swatch
 * @param {Swatch} sw
 */
function swatchHTML(sw) {
  const color = _safeColor(sw.color);
  const bg = _safeColor(sw.bg);
  const style = (color ? 'color:' + color + ';' : '') + (bg ? 'background:' + bg + ';' : '');
  return `<span class="tc-swatch${bg ? ' bg' : ''}" style="${esc(style)}"${sw.label ? ` title="${esc(sw.label)}"` : ''}>A</span>`;
}

/** @returns {{prop: string, value: string, label: string}[]} */
function _recentColors() {
  const list = state.settings.recentColors;
  return Array.isArray(list) ? list.filter((r) => r && typeof r.prop === 'string' && typeof r.value === 'string') : [];
}

/** @returns {any[]} */
function colorPanelItems() {
  /** @type {any[]} */
  const items = [];
  const recent = _recentColors().slice(0, 5);
  if (recent.length) {
    items.push({ caption: '最近使用' });
    items.push({
      chips: recent.map((r) => ({
        html: swatchHTML(r.prop === 'color' ? { color: r.value } : { bg: r.value }),
        title: String(r.label || r.value),
        run: () => setSpanStyle(r.prop, r.value, r.label),
      })),
    });
  }
  items.push({ caption: '文字颜色' });
  items.push({ label: swatchHTML({}) + '<span>默认</span>', run: () => setSpanStyle('color', '', '') });
  for (const c of TEXT_COLORS) {
    items.push({ label: swatchHTML({ color: c.value }) + `<span>${esc(c.name)}</span>`, run: () => setSpanStyle('color', c.value, c.name) });
  }
  items.push({ label: '自定义颜色…', icon: 'c-magic', run: () => pickCustomColor() });
  items.push('-');
  items.push({ caption: '背景颜色' });
  items.push({
    grid: true,
    swatchRow: [{ none: true, label: '默认背景（去掉背景色）', run: () => setSpanStyle('background-color', '', '') },
      ...BG_COLORS.map((c) => ({ color: c.value, label: c.name, run: () => setSpanStyle('background-color', c.value, c.name) }))],
  });
  return items;
}

function colorButtonHTML() {
  const last = _recentColors()[0];
  const bar = last ? _safeColor(last.value) : '';
  return `<span class="color-btn"><b>A</b><i${bar ? ` style="background:${esc(bar)}"` : ''}></i></span>`;
}

/**
 * The Markdown's spans with a style attribute outside code, in text order, each with the
 * places of its tags (nested spans find their own closing tag).
 * @param {string} md
 * @returns {{start: number, openEnd: number, closeStart: number, end: number, style: string, tag: string}[]}
 */
function styledSpans(md) {
  // Code keeps its length but loses its tags, so positions stay those of the text.
  const blank = (/** @type {string} */ m) => m.replace(/[^\n]/g, ' ');
  const text = md.replace(/^(`{3,}|~{3,})[^\n]*\n[\s\S]*?(?:\n\1[^\n]*(?=\n|$)|$)/gm, blank).replace(/(`+)[^`\n][\s\S]*?\1/g, blank);
  const tag = /<(\/?)span\b([^>]*)>/gi;
  /** @type {{start: number, openEnd: number, style: string | null, tag: string}[]} */
  const open = [];
  /** @type {{start: number, openEnd: number, closeStart: number, end: number, style: string, tag: string}[]} */
  const out = [];
  let m;
  while ((m = tag.exec(text))) {
    if (!m[1]) {
      const st = /\sstyle\s*=\s*"([^"]*)"/i.exec(m[2]);
      open.push({ start: m.index, openEnd: m.index + m[0].length, style: st ? st[1] : null, tag: md.slice(m.index, m.index + m[0].length) });
    } else {
      const o = open.pop();
      if (o && o.style != null) out.push({ start: o.start, openEnd: o.openEnd, closeStart: m.index, end: m.index + m[0].length, style: o.style, tag: o.tag });
    }
  }
  return out.sort((a, b) => a.start - b.start);
}

/** An opening span tag with a double-quoted style attribute. */
const _STYLED_OPEN = /^<span\b[^>]*?\sstyle\s*=\s*"/i;

/** @param {string} s */
function _stripTags(s) {
  return s.replace(/<[^>]*>/g, '');
}

/** An inline HTML node's colours, when it opens a coloured span or font tag. @param {string} t */
function _openingColors(t) {
  const s = /^<span\b[^>]*?\bstyle\s*=\s*(?:"([^"]*)"|'([^']*)')/i.exec(t);
  if (s) {
    const st = parseStyle(s[1] ?? s[2] ?? '');
    const r = { color: st.color || '', bg: st['background-color'] || '' };
    return r.color || r.bg ? r : null;
  }
  const f = /^<font\b[^>]*?\bcolor\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+))/i.exec(t);
  if (f) return { color: f[1] ?? f[2] ?? f[3] ?? '', bg: '' };
  return null;
}

/** @param {Element} node the inline HTML node that opens a span @returns {Element | null} */
function _closingNode(node) {
  let level = 0;
  for (let n = node.nextElementSibling; n; n = n.nextElementSibling) {
    if (n.getAttribute('data-type') !== 'html-inline') continue;
    const t = String(n.textContent || '').trim();
    if (/^<\/(span|font)\s*>/i.test(t)) {
      if (level === 0) return n;
      level--;
    } else if (/^<(span|font)\b/i.test(t)) level++;
  }
  return null;
}

/**
 * The rendered coloured spans in document order: the opening node, its colours and the range
 * they paint.
 */
function _renderedSpans(withPlain = false) {
  const root = editorEl();
  if (!root || isSV()) return [];
  const out = [];
  for (const node of Array.from(root.querySelectorAll('[data-type="html-inline"]'))) {
    const t = String(node.textContent || '').trim();
    const colors = _openingColors(t);
    const styled = _STYLED_OPEN.test(t);
    if (!colors && !(withPlain && styled)) continue;
    const close = _closingNode(node);
    if (!close) continue;
    const range = document.createRange();
    range.setStartAfter(node);
    range.setEndBefore(close);
    out.push({ node, colors: colors || { color: '', bg: '' }, range, styled });
  }
  return out;
}

/**
 * The spans of the Markdown (indexes into `styledSpans`) that hold the selection or lie inside
 * it, by position; null when the selection's place is not known.
 * @param {ReturnType<typeof styledSpans>} spans
 * @param {{start: number, end: number} | Range | null} place
 */
function _spansAt(spans, place) {
  if (!place) return null;
  if (!('collapsed' in place)) {
    const { start: a, end: b } = place;
    return spans.map((s, i) => ((s.openEnd <= a && b <= s.closeStart) || (a <= s.openEnd && s.closeStart <= b) ? i : -1)).filter((i) => i >= 0);
  }
  // Rendered spans with a style map one to one onto the Markdown's, in order.
  const rendered = _renderedSpans(true).filter((r) => r.styled);
  if (rendered.length !== spans.length) return null;
  const out = [];
  for (let i = 0; i < rendered.length; i++) {
    const r = rendered[i].range;
    const holds = r.compareBoundaryPoints(Range.START_TO_START, place) <= 0 && r.compareBoundaryPoints(Range.END_TO_END, place) >= 0;
    const inside = r.compareBoundaryPoints(Range.START_TO_START, place) >= 0 && r.compareBoundaryPoints(Range.END_TO_END, place) <= 0;
    if (holds || inside) out.push(i);
  }
  return out;
}

/** Where the selection is: offsets in the source text, or the rich view's range. */
function _selectionPlace() {
  const el = editorEl();
  if (!el) return null;
  if (isSV()) return typeof el.selectionStart === 'number' ? { start: el.selectionStart, end: el.selectionEnd } : null;
  const s = window.getSelection();
  if (!s || !s.rangeCount) return null;
  const r = s.getRangeAt(0);
  return el.contains(r.commonAncestorContainer) ? r : null;
}

/**
 * Sets (value given) or removes (value empty) a colour property on the selected text.
 * @param {string} prop @param {string} value @param {string} [label]
 */
function setSpanStyle(prop, value, label) {
  const selected = selText();
  if (!selected) { toast('先选中文字'); return; }
  if (/[\r\n]/.test(selected)) { toast('一次只能给同一段里的文字设置颜色'); return; }
  if (!vditor) return;
  const md = vditor.getValue();
  const spans = styledSpans(md);
  const at = _spansAt(spans, _selectionPlace());
  const inner = (/** @type {typeof spans[number]} */ s) => md.slice(s.openEnd, s.closeStart);
  /** @type {{from: number, to: number, text: string}[]} */
  const edits = [];
  const restyle = (/** @type {typeof spans[number]} */ s, /** @type {Record<string, string>} */ st) => {
    const css = buildStyle(st);
    // Other attributes of the tag stay; without them and without a colour the text is bare.
    const rest = s.tag.replace(/\sstyle\s*=\s*"[^"]*"/i, '');
    if (css) edits.push({ from: s.start, to: s.openEnd, text: s.tag.replace(/(\s)style\s*=\s*"[^"]*"/i, `$1style="${css}"`) });
    else if (!/^<span\s*>$/i.test(rest)) edits.push({ from: s.start, to: s.openEnd, text: rest });
    else {
      edits.push({ from: s.start, to: s.openEnd, text: '' });
      edits.push({ from: s.closeStart, to: s.end, text: '' });
    }
  };
  // The span whose text is the selection: the innermost one there, else the first anywhere.
  const same = (at || spans.map((_, i) => i)).filter((i) => inner(spans[i]) === selected);
  const exact = same.length ? spans[at ? same[same.length - 1] : same[0]] : null;
  if (exact) {
    const st = parseStyle(exact.style);
    if (value) st[prop] = value;
    else delete st[prop];
    restyle(exact, st);
  } else if (!value) {
    const related = at || spans.map((_, i) => i).filter((i) => {
      const t = _stripTags(inner(spans[i]));
      return t && (selected.includes(t) || t.includes(selected));
    });
    for (const i of related) {
      const st = parseStyle(spans[i].style);
      if (!(prop in st)) continue;
      delete st[prop];
      restyle(spans[i], st);
    }
    if (!edits.length) { toast('选中的文字没有设置这项颜色'); return; }
  } else {
    replaceSelection(`<span style="${prop}: ${value}">${selected}</span>`);
    paintTextColorsSoon();
    rememberColor(prop, value, label || value);
    return;
  }
  let out = md;
  for (const e of edits.sort((a, b) => b.from - a.from)) out = out.slice(0, e.from) + e.text + out.slice(e.to);
  replaceDocument(out);
  paintTextColorsSoon();
  if (value) rememberColor(prop, value, label || value);
}

/** @param {string} prop @param {string} value @param {string} [label] */
function rememberColor(prop, value, label) {
  const v = String(value);
  const list = _recentColors().filter((r) => !(r.prop === prop && String(r.value).toLowerCase() === v.toLowerCase()));
  list.unshift({ prop, value: v, label: label || v });
  const next = list.slice(0, 5);
  state.settings.recentColors = next;
  window.api.setSettings({ recentColors: next }).catch(() => {});
}

function applyLastColor() {
  const last = _recentColors()[0];
  if (!last) { toast('还没有用过颜色，先在右键菜单里选一个'); return; }
  setSpanStyle(last.prop, last.value, last.label);
}

/** The selection kept while the system colour picker is open. @type {{start: number, end: number} | Range | null} */
let _pickSaved = null;

const _colorInput = (() => {
  const el = document.createElement('input');
  el.type = 'color';
  el.tabIndex = -1;
  el.setAttribute('aria-hidden', 'true');
  el.style.cssText = 'position:fixed;left:-40px;top:0;width:20px;height:20px;opacity:0;pointer-events:none';
  el.addEventListener('change', () => {
    const saved = _pickSaved;
    _pickSaved = null;
    const ed = editorEl();
    if (!saved || !ed) return;
    ed.focus();
    if ('collapsed' in saved) {
      const s = window.getSelection();
      if (s) { s.removeAllRanges(); s.addRange(saved); }
    } else {
      ed.setSelectionRange(saved.start, saved.end);
    }
    const v = String(el.value).toUpperCase();
    setSpanStyle('color', v, v);
  });
  document.body.appendChild(el);
  return el;
})();

function pickCustomColor() {
  if (!selText()) { toast('先选中文字'); return; }
  const place = _selectionPlace();
  _pickSaved = place && 'collapsed' in place ? place.cloneRange() : place;
  const last = _recentColors().find((r) => r.prop === 'color');
  const v = last && /^#[0-9a-f]{6}$/i.test(last.value) ? last.value : '#D9483B';
  _colorInput.value = v.toLowerCase();
  _colorInput.click();
}

const _colorStyle = (() => {
  const el = document.createElement('style');
  el.id = 'text-colors';
  document.head.appendChild(el);
  return el;
})();
/** @type {Set<string>} */
const _paintedNames = new Set();

function paintTextColors() {
  const g = /** @type {any} */ (window);
  const reg = g.CSS && g.CSS.highlights;
  if (!reg || typeof g.Highlight !== 'function') return;
  for (const n of _paintedNames) reg.delete(n);
  _paintedNames.clear();
  _colorStyle.textContent = '';
  if (!vditor || isSV()) return;
  const dark = isDark();
  const rules = [];
  let i = 0;
  for (const r of _renderedSpans()) {
    const name = 'tc' + i;
    const h = new g.Highlight(r.range);
    h.priority = i;
    i++;
    reg.set(name, h);
    _paintedNames.add(name);
    const fg = _safeColor(r.colors.color);
    const bg = _safeColor(r.colors.bg);
    const decl = [];
    if (fg) decl.push('color:' + (dark ? `color-mix(in srgb, ${fg} 72%, white)` : fg));
    if (bg) decl.push('background-color:' + (dark ? `color-mix(in srgb, ${bg} 22%, transparent)` : bg));
    if (decl.length) rules.push(`::highlight(${name}){${decl.join(';')}}`);
  }
  _colorStyle.textContent = rules.join('\n');
}

const _paintLater = debounce(paintTextColors, 60);
function paintTextColorsSoon() {
  _paintLater();
}
textColors.paintSoon = paintTextColorsSoon;

document.addEventListener('keydown', (e) => {
  if (e.code !== 'KeyH' || !(e.ctrlKey || e.metaKey) || !e.shiftKey || e.altKey) return;
  e.preventDefault();
  e.stopImmediatePropagation();
  applyLastColor();
}, true);
