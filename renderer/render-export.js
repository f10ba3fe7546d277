// @ts-check
// Exports, the page side: the document rendered off screen into a complete page with the theme's
// colours and fonts, formulas as SVG, and Word preparation. Rich copies and publishing build on it.

/** Progress labels of the export types. @type {Record<string, string>} */
const _EXPORT_LABELS = { pdf: 'PDF', docx: 'Word', html: 'HTML', png: '长图' };

/** KaTeX's fonts for exported HTML files, which are opened away from the program. */
const KATEX_FONTS_CDN = 'https://cdnjs.cloudflare.com/ajax/libs/KaTeX/0.16.9/fonts/';

/** @param {number} ms */
const _sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** @param {any} e */
const _errText = (e) => String(e && e.message ? e.message : e);

function _dropToasts() {
  for (const t of Array.from(document.querySelectorAll('.toast'))) t.remove();
}

/** The document's title: its first heading, else the tab's name without its extension. */
function _exportTitle() {
  const md = vditor ? vditor.getValue() : '';
  return firstHeading(md) || docName().replace(/\.[^.]+$/, '');
}

/**
 * Renders Markdown off screen with the editor's preview renderer; the caller removes the element.
 * @param {string} md @param {boolean} [dark]
 * @returns {Promise<HTMLElement>}
 */
async function renderMarkdown(md, dark = false) {
  const box = document.createElement('div');
  box.style.cssText = 'position:fixed;left:-20000px;top:0;width:860px';
  document.body.appendChild(box);
  const themePath = VDITOR_CDN + '/dist/css/content-theme';
  const pageTheme = isDark() ? 'dark' : 'light';
  const want = dark ? 'dark' : 'light';
  try {
    await new Promise((resolve, reject) => {
      Promise.resolve(Vditor.preview(box, String(md || ''), {
        ...staticPreviewOptions(dark),
        after: () => resolve(undefined),
      })).catch(reject);
    });
  } catch (e) {
    box.remove();
    throw e;
  } finally {
    // The preview sets the content theme of the whole page; the editor keeps its own.
    if (want !== pageTheme && typeof Vditor.setContentTheme === 'function') Vditor.setContentTheme(pageTheme, themePath);
  }
  await _sleep(600);
  // Diagrams draw after the transform, from text of the document.
  defuseTree(box);
  for (const el of Array.from(box.querySelectorAll('.vditor-copy'))) el.remove();
  for (const el of Array.from(box.querySelectorAll('pre > span'))) {
    if (/^[\s\u200b]*$/.test(el.textContent || '')) el.remove();
  }
  return box;
}

const _THEME_VARS = ['--bg', '--fg', '--muted', '--line', '--link', '--code-bg', '--code-border', '--quote-bar',
  '--quote-fg', '--table-border', '--table-stripe'];
const _LIGHT_VALUES = ['#ffffff', '#333333', '#8b8f96', '#ececec', '#4183c4', '#f6f8fa', '#e7eaed', '#dfe2e5',
  '#777777', '#dfe2e5', '#f8f8f8'];

/** The style sheet of exported pages. @param {boolean} [forceLight] */
function themeCSS(forceLight) {
  const s = state.settings || {};
  const light = !!forceLight || s.exportTheme === 'light';
  const cs = getComputedStyle(document.body);
  const v = (/** @type {string} */ n) => cs.getPropertyValue(n).trim();
  const fixed = light && isDark();
  const vars = _THEME_VARS.map((n, i) => `${n}:${fixed ? _LIGHT_VALUES[i] : v(n)}`).join(';');
  const body = s.fontFamily || v('--font-body');
  const heading = v('--font-heading') || body;
  const w = s.editorWidth === 0 ? 1200 : Math.min(1200, Number(s.editorWidth) || 860);
  const lh = v('--line-height') || '1.75';
  const R = '.vditor-reset';
  const callouts = [['TIP', '#3a9a62', 'rgba(58,154,98,.08)'], ['IMPORTANT', '#8b5cc6', 'rgba(139,92,198,.08)'],
    ['WARNING', '#e0782f', 'rgba(224,120,47,.08)'], ['CAUTION', '#d9483b', 'rgba(217,72,59,.08)']]
    .map(([k, c, bg]) => `.callout[data-subtype="${k}"]{border-left-color:${c};background:${bg}}`).join('\n');
  return [
    `:root{${vars}}`,
    'body{margin:0;background:var(--bg);color:var(--fg)}',
    `${R}{max-width:${w}px;margin:0 auto;padding:48px 40px;font-family:${body};font-size:16px;line-height:${lh};color:var(--fg);word-wrap:break-word}`,
    `${R} h1,${R} h2,${R} h3,${R} h4,${R} h5,${R} h6{font-family:${heading};color:var(--fg);line-height:1.4;margin:1.2em 0 .6em}`,
    `${R} h1{font-size:2.1em;border-bottom:1px solid var(--line);padding-bottom:.3em}`,
    `${R} h2{font-size:1.65em;border-bottom:1px solid var(--line);padding-bottom:.3em}`,
    `${R} a{color:var(--link);text-decoration:none}`,
    `${R} img{max-width:100%;border-radius:4px}`,
    `${R} blockquote{border-left:4px solid var(--quote-bar);color:var(--quote-fg);padding:0 15px;margin:1em 0}`,
    `${R} :not(pre)>code{background:var(--code-bg);border:1px solid var(--code-border);border-radius:4px;padding:1px 5px;font-size:.88em}`,
    `${R} pre>code{display:block;padding:14px 16px;background:var(--code-bg)!important;border:1px solid var(--code-border);border-radius:6px;overflow:auto;font-size:.88em;line-height:1.6}`,
    `${R} table{border-collapse:collapse;display:table;width:auto}`,
    `${R} td,${R} th{border:1px solid var(--table-border);padding:6px 13px}`,
    `${R} tr:nth-child(2n),${R} thead tr{background:var(--table-stripe)}`,
    `${R} hr{height:2px;background:var(--line);border:0}`,
    `${R} mark{background:#fff3a3;color:inherit}`,
    '.vditor-copy{display:none!important}',
    '.callout{margin:1em 0;padding:8px 16px;border-left:4px solid #4183c4;background:rgba(65,131,196,.08);border-radius:0 6px 6px 0}',
    '.callout .callout-info{font-weight:600;margin:.2em 0}',
    callouts,
    `@media print{${R}{padding:0;max-width:none}pre,table,img,svg{break-inside:avoid;page-break-inside:avoid}h1,h2,h3{break-after:avoid;page-break-after:avoid}` +
      // Paper does not scroll: long code lines wrap instead of running off the page.
      `pre,pre>code,pre>code.hljs{white-space:pre-wrap!important;overflow-wrap:anywhere;overflow:visible!important}}`,
  ].join('\n');
}

/**
 * The complete page of an export type, made from the editor's text.
 * @param {string} type
 * @returns {Promise<string>}
 */
async function buildExportHTML(type) {
  const s = state.settings || {};
  const forceLight = type === 'pdf' || type === 'docx';
  const dark = !forceLight && s.exportTheme !== 'light' && isDark();
  const box = await renderMarkdown(vditor ? vditor.getValue() : '', dark);
  let inner;
  try {
    if (type === 'docx') await docxPrepare(box);
    inner = inertHTML(box.innerHTML);
  } finally {
    box.remove();
  }
  const [hl, katex] = await Promise.all([
    window.api.readAsset(`vendor/vditor/dist/js/highlight.js/styles/${dark ? 'github-dark' : 'github'}.min.css`),
    window.api.readAsset('vendor/vditor/dist/js/katex/katex.min.css'),
  ]);
  const fontBase = type === 'html' ? KATEX_FONTS_CDN : VDITOR_ABS + 'dist/js/katex/fonts/';
  const katexCSS = String(katex).split('url(fonts/').join('url(' + fontBase);
  const title = esc(_exportTitle());
  if (type === 'docx') {
    return `<!DOCTYPE html><html><head><meta charset="UTF-8"><title>${title}</title></head><body>${inner}</body></html>`;
  }
  const css = [hl, katexCSS, themeCSS(forceLight), s.customCSS || ''].join('\n');
  return '<!DOCTYPE html>\n<html lang="zh-CN"><head><meta charset="UTF-8">' +
    '<meta name="viewport" content="width=device-width,initial-scale=1"><meta name="generator" content="Mirelo">' +
    `<title>${title}</title><style>${css}</style></head><body><article class="vditor-reset">${inner}</article></body></html>`;
}

/** @type {Promise<any> | null} */
let _mathJaxLoad = null;

/** MathJax for formulas as SVG, loaded once; a failed load is tried again next time. */
function loadMathJax() {
  const g = /** @type {any} */ (window);
  if (_mathJaxLoad) return _mathJaxLoad;
  g.MathJax = {
    startup: { typeset: false },
    options: { enableMenu: false, enableAssistiveMml: false },
    svg: { fontCache: 'none' },
    loader: { load: [] },
  };
  _mathJaxLoad = _loadScript(VDITOR_CDN + '/dist/js/mathjax/tex-svg-full.js')
    .then(() => g.MathJax.startup.promise)
    .then(() => g.MathJax)
    .catch(() => {
      _mathJaxLoad = null;
      throw new Error('公式组件加载失败');
    });
  return _mathJaxLoad;
}

/** The TeX source of a rendered formula. @param {Element} el */
function texOf(el) {
  const ann = el.querySelector('annotation[encoding="application/x-tex"]');
  if (ann) return (ann.textContent || '').trim();
  const dm = el.getAttribute('data-math');
  if (dm != null) return dm.trim();
  return (el.textContent || '').trim();
}

/**
 * Replaces every formula under `root` by MathJax's SVG of it.
 * @param {Element} root
 * @returns {Promise<number>} the number of formula elements found
 */
async function mathToSVG(root) {
  const els = Array.from(root.querySelectorAll('.language-math'));
  if (!els.length) return 0;
  let MJ;
  try {
    MJ = await loadMathJax();
  } catch {
    return 0;
  }
  for (const el of els) {
    const display = el.tagName === 'DIV';
    let svg;
    try {
      const node = await MJ.tex2svgPromise(texOf(el), { display });
      svg = node && node.querySelector('svg');
    } catch {
      continue;
    }
    if (!svg) continue;
    svg.removeAttribute('focusable');
    svg.setAttribute('role', 'img');
    svg.setAttribute('data-mjx', '1');
    const own = svg.getAttribute('style') || '';
    svg.setAttribute('style', (display ? 'display:block;margin:1em auto;' : 'display:inline-block;') + own + ';max-width:100%;overflow:visible');
    if (display) {
      const sec = document.createElement('section');
      sec.setAttribute('style', 'text-align:center;overflow-x:auto;margin:1em 0');
      sec.appendChild(svg);
      el.replaceWith(sec);
    } else {
      el.replaceWith(svg);
    }
  }
  return els.length;
}

/**
 * An SVG drawn onto a white canvas at twice its size; null when it cannot be drawn.
 * @param {string} text @param {number} w @param {number} h
 * @returns {Promise<string | null>}
 */
async function _drawSvg(text, w, h) {
  const url = URL.createObjectURL(new Blob([text], { type: 'image/svg+xml' }));
  try {
    return await drawPng(url, w, h);
  } finally {
    URL.revokeObjectURL(url);
  }
}

/**
 * A picture of an SVG, as an img element sized like it; null when it cannot be drawn.
 * @param {Element} svg
 * @returns {Promise<HTMLImageElement | null>}
 */
async function svgToImg(svg) {
  const box = svg.getBoundingClientRect();
  const w = box.width || parseFloat(svg.getAttribute('width') || '') || 600;
  const h = box.height || parseFloat(svg.getAttribute('height') || '') || 300;
  const text = new XMLSerializer().serializeToString(svg);
  let src = null;
  if (!/foreignObject/i.test(text)) src = await _drawSvg(text, w, h);
  if (!src) src = await window.api.svgToPng(text, w, h);
  if (!src) return null;
  const img = document.createElement('img');
  img.src = src;
  img.setAttribute('width', String(Math.round(w)));
  img.setAttribute('height', String(Math.round(h)));
  img.setAttribute('style', `width:${Math.round(w)}px;height:${Math.round(h)}px`);
  return img;
}

/** @param {Element} root */
function _outerSvgs(root) {
  return Array.from(root.querySelectorAll('svg')).filter((s) => !(s.parentElement && s.parentElement.closest('svg')));
}

const _DOCX_MONO = "font-family:Consolas,'Courier New',monospace;font-size:10pt";

/** A code block's lines as runs of monospace text with line breaks between. @param {Element} pre */
function _docxCodeRuns(pre) {
  const frag = document.createDocumentFragment();
  (pre.textContent || '').replace(/\n$/, '').split('\n').forEach((line, i) => {
    if (i) frag.appendChild(document.createElement('br'));
    const span = document.createElement('span');
    span.setAttribute('style', _DOCX_MONO);
    span.textContent = line ? line.replace(/\t/g, '\u00a0\u00a0\u00a0\u00a0').replace(/ /g, '\u00a0') : '\u00a0';
    frag.appendChild(span);
  });
  return frag;
}

/**
 * The Word converter keeps only the first paragraph of a list item and drops the rest (code
 * blocks, later paragraphs), and drops what follows a line break inside a link or other inline
 * element. List items become one paragraph each, their blocks joined by line breaks (nested lists
 * stay lists), line breaks move out of inline elements, and table cells hold their inline content
 * in a paragraph. @param {HTMLElement} div
 */
function _docxFlatten(div) {
  for (const br of Array.from(div.querySelectorAll('br'))) {
    let at = /** @type {Element} */ (br);
    while (at.parentElement && at.parentElement !== div && /^(A|SPAN|STRONG|B|EM|I|DEL|S|MARK|U|SUB|SUP|CODE|KBD)$/.test(at.parentElement.tagName)) {
      const parent = at.parentElement;
      const tail = /** @type {Element} */ (parent.cloneNode(false));
      while (at.nextSibling) tail.appendChild(at.nextSibling);
      parent.after(at, tail);
      if (!tail.childNodes.length) tail.remove();
      if (!parent.childNodes.length) parent.remove();
    }
  }
  for (const li of Array.from(div.querySelectorAll('li')).reverse()) {
    const kids = Array.from(li.childNodes);
    /** @type {HTMLElement | null} */
    let p = null;
    const add = (/** @type {Node} */ n, /** @type {boolean} */ block) => {
      if (!p) p = document.createElement('p');
      else if (block && p.childNodes.length) p.appendChild(document.createElement('br'));
      p.appendChild(n);
    };
    for (const k of kids) {
      li.removeChild(k);
      if (k instanceof Element && /^(UL|OL)$/.test(k.tagName)) {
        if (p) li.appendChild(p);
        p = null;
        li.appendChild(k);
      } else if (k instanceof Element && k.tagName === 'PRE' && !k.querySelector('img')) add(_docxCodeRuns(k), true);
      else if (k instanceof Element && k.tagName === 'P') {
        const frag = document.createDocumentFragment();
        while (k.firstChild) frag.appendChild(k.firstChild);
        add(frag, true);
      } else if (k instanceof Element && /^(DIV|BLOCKQUOTE|TABLE|H[1-6]|HR|SECTION|DL)$/.test(k.tagName)) {
        add(document.createTextNode((k.textContent || '').replace(/\s+/g, ' ').trim()), true);
      } else if (k.nodeType !== 3 || (k.textContent || '').trim() || p) add(k, false);
    }
    if (p) li.appendChild(p);
  }
  for (const cell of Array.from(div.querySelectorAll('td,th'))) {
    if (Array.from(cell.children).some((c) => /^(P|DIV|TABLE|UL|OL|PRE|BLOCKQUOTE)$/.test(c.tagName))) continue;
    const p = document.createElement('p');
    while (cell.firstChild) p.appendChild(cell.firstChild);
    cell.appendChild(p);
  }
}

/** Word understands neither SVG nor style sheets: pictures and inline styles in their place. @param {HTMLElement} div */
async function docxPrepare(div) {
  await mathToSVG(div);
  for (const svg of _outerSvgs(div)) {
    const img = await svgToImg(svg);
    if (img) svg.replaceWith(img);
    else svg.remove();
  }
  for (const el of Array.from(div.querySelectorAll('.vditor-toc [data-target-id]'))) el.removeAttribute('data-target-id');
  for (const sec of Array.from(div.querySelectorAll('section'))) {
    const p = document.createElement('p');
    p.setAttribute('style', 'text-align:center');
    while (sec.firstChild) p.appendChild(sec.firstChild);
    sec.replaceWith(p);
    const next = p.nextElementSibling;
    if (next && /^(PRE|TABLE|DIV)$/.test(next.tagName)) {
      const gap = document.createElement('p');
      gap.textContent = '\u00a0';
      p.after(gap);
    }
  }
  const sizes = ['22pt', '17pt', '14pt', '12pt', '11pt', '11pt'];
  for (const h of Array.from(div.querySelectorAll('h1,h2,h3,h4,h5,h6'))) {
    h.setAttribute('style', `font-size:${sizes[Number(h.tagName[1]) - 1]};font-weight:bold;color:#222`);
    if (!h.querySelector('strong')) {
      const st = document.createElement('strong');
      while (h.firstChild) st.appendChild(h.firstChild);
      h.appendChild(st);
    }
  }
  for (const t of Array.from(div.querySelectorAll('table'))) {
    t.setAttribute('border', '1');
    t.setAttribute('style', 'border-collapse:collapse;width:100%;border:1px solid #bfbfbf');
    for (const cell of Array.from(t.querySelectorAll('td,th'))) {
      cell.setAttribute('style', 'border:1px solid #bfbfbf;padding:4px 8px' +
        (cell.tagName === 'TH' ? ';font-weight:bold;background-color:#f2f2f2' : ''));
    }
  }
  for (const q of Array.from(div.querySelectorAll('blockquote'))) {
    q.setAttribute('style', 'color:#666;border-left:3px solid #ccc;padding-left:10px;margin-left:0');
  }
  _docxFlatten(div);
  for (const pre of Array.from(div.querySelectorAll('pre'))) {
    if (pre.querySelector('img')) continue;
    const lines = (pre.textContent || '').replace(/\n$/, '').split('\n');
    const table = document.createElement('table');
    table.setAttribute('style', 'width:100%;border-collapse:collapse');
    const cell = table.insertRow().insertCell();
    cell.setAttribute('style', 'background-color:#f6f8fa;border:1px solid #e1e4e8;padding:6px 10px');
    cell.innerHTML = lines.map((line) => {
      const text = line ? esc(line).replace(/\t/g, '\u00a0\u00a0\u00a0\u00a0').replace(/ /g, '\u00a0') : '\u00a0';
      return `<p style="font-family:Consolas,'Courier New',monospace;font-size:10pt;margin:0;line-height:1.35">${text}</p>`;
    }).join('');
    pre.replaceWith(table);
  }
}

/**
 * The page command `export`: builds the page of a type and has the bridge write it.
 * @param {string} type "pdf", "docx", "html" or "png"
 */
async function exportDoc(type) {
  toast(`正在导出 ${_EXPORT_LABELS[type] || type}…`, 8000);
  try {
    const html = await buildExportHTML(type);
    const defaultName = Array.from(_exportTitle().replace(/[\\/:*?"<>|]/g, '_')).slice(0, 60).join('');
    const files = await window.api.exportDoc({ type, html, defaultName, docPath: state.filePath || null });
    if (files === null) {
      _dropToasts();
      return;
    }
    if (files.length > 1) toast(`导出完成：共 ${files.length} 张图片（太长自动分段）`, 3000);
    else if (files.length === 1) toast('导出完成：' + basename(files[0]), 3000);
  } catch (e) {
    toast('导出失败：' + _errText(e), 4000);
  }
}

Object.assign(commands, {
  export: (/** @type {string} */ type) => exportDoc(type),
});
