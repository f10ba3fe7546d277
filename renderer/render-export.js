// @ts-check
// Exports: the document rendered off screen into a complete page with the theme's colours and
// fonts, formulas as SVG, and the driver that writes PDF, HTML, Word and PNG files. Rich copies
// and publishing build on it; the Word file itself is made by export-docx.js.

/** The Word export's steps, missing until export-docx.js has loaded. */
function _noWordFile() {
  return Promise.reject(new Error('组件加载失败：export-docx.js'));
}

/**
 * The Word file's steps, which export-docx.js, loaded after this script, puts in: the
 * converter's start, the rendered page made ready for Word, the file's bytes.
 * @type {{worker: () => any, prepare: (div: HTMLElement) => Promise<void>,
 *   bytes: (page: string, title: string, report: {leftOut?: number}) => Promise<Uint8Array>}}
 */
const wordFile = { worker: () => {}, prepare: _noWordFile, bytes: _noWordFile };

/** Progress labels of the export types. @type {Record<string, string>} */
const _EXPORT_LABELS = { pdf: 'PDF', docx: 'Word', html: 'HTML', png: '长图' };

/** KaTeX's fonts for exported HTML files, which are opened away from the program. */
const KATEX_FONTS_CDN = 'https://cdnjs.cloudflare.com/ajax/libs/KaTeX/0.16.47/fonts/';

/** @param {number} ms */
const _sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** @param {any} e */
const errText = (e) => String(e && e.message ? e.message : e);

function dropToasts() {
  for (const t of Array.from(document.querySelectorAll('.toast'))) t.remove();
}

/** The document's title: its first heading, else the tab's name without its extension. */
function exportTitle() {
  const md = vditor ? vditor.getValue() : '';
  return firstHeading(md) || docName().replace(/\.[^.]+$/, '');
}

/**
 * Renders Markdown off screen with the editor's preview renderer; the caller removes the element.
 * @param {string} md @param {boolean} [dark]
 * @returns {Promise<HTMLElement>}
 */
async function renderMarkdown(md, dark = false, { drawnOnly = false } = {}) {
  const box = document.createElement('div');
  box.style.cssText = 'position:fixed;left:-20000px;top:0;width:860px';
  document.body.appendChild(box);
  const themePath = VDITOR_CDN + '/dist/css/content-theme';
  const pageTheme = isDark() ? 'dark' : 'light';
  const want = dark ? 'dark' : 'light';
  const base = state.baseUrl || '';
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
  // The libraries draw after the preview answers. A caller that keeps only what they draw
  // (diagrams; code and formulas it reads from their text) waits only when there is some.
  if (!drawnOnly || box.querySelector(_DRAWN_LATER)) await _sleep(600);
  // Diagrams draw after the transform, from text of the document.
  defuseTree(box);
  _unbasedLinks(box, base);
  // Front matter is the document's metadata, not part of what it shows.
  for (const el of Array.from(box.querySelectorAll('.vditor-copy, .vditor-yml-front-matter'))) el.remove();
  for (const el of Array.from(box.querySelectorAll('pre > span'))) {
    if (/^[\s\u200b]*$/.test(el.textContent || '')) el.remove();
  }
  return box;
}

/**
 * The renderer puts the document's folder in front of every relative link, in-page anchors and
 * footnote references too, so that pictures resolve; a link so made is dead anywhere else and
 * names the author's folder. Links get back what the document wrote; pictures keep the folder
 * (they are embedded from it).
 * @param {HTMLElement} box @param {string} base
 */
function _unbasedLinks(box, base) {
  if (!base) return;
  for (const a of Array.from(box.querySelectorAll('a[href]'))) {
    const href = a.getAttribute('href') || '';
    if (href.startsWith(base)) a.setAttribute('href', href.slice(base.length) || './');
  }
}

/** Blocks the preview's libraries draw into pictures once their scripts are in. */
const _DRAWN_LATER = ['mermaid', 'smiles', 'markmap', 'flowchart', 'graphviz', 'mindmap', 'plantuml', 'abc', 'echarts', 'wavedrom']
  .map((k) => '.language-' + k).join(',');

const _THEME_VARS = ['--bg', '--fg', '--muted', '--line', '--link', '--code-bg', '--code-border', '--quote-bar',
  '--quote-fg', '--table-border', '--table-stripe'];
const _LIGHT_VALUES = ['#ffffff', '#333333', '#8b8f96', '#ececec', '#4183c4', '#f6f8fa', '#e7eaed', '#dfe2e5',
  '#777777', '#dfe2e5', '#f8f8f8'];

/**
 * Chinese, Japanese and Korean text of a PDF in fonts the PDF writer embeds as real fonts with
 * their characters (TrueType outlines); the usual OpenType collections come out as drawn glyphs
 * that cannot be searched or copied, or copy as radicals. Only these ranges use the alias, so
 * Latin text keeps the theme's fonts; with none of them installed the theme's fonts stand.
 */
const _PDF_CJK = '"Mirelo CJK"';
// One face for every weight and both styles: bold and italic text are drawn from it too, else
// they would fall back to the collections.
const _PDF_CJK_FACE = ['normal', 'italic'].map((style) => `@font-face{font-family:${_PDF_CJK};` +
  'src:local("WenQuanYi Micro Hei"),local("WenQuanYi Zen Hei"),local("Droid Sans Fallback"),local("AR PL UMing CN");' +
  `font-weight:100 900;font-style:${style};` +
  'unicode-range:U+2E80-2FDF,U+2FF0-303F,U+3040-30FF,U+3100-312F,U+3130-318F,U+3190-31FF,U+3200-4DBF,U+4E00-9FFF,' +
  'U+A960-A97F,U+AC00-D7FF,U+F900-FAFF,U+FE10-FE1F,U+FE30-FE4F,U+FF00-FFEF,U+20000-2FA1F}').join('\n');

/** The body and heading fonts of exported pages. */
function _exportFonts() {
  const s = state.settings;
  const cs = getComputedStyle(document.body);
  const body = s.fontFamily || cs.getPropertyValue('--font-body').trim();
  return { body, heading: cs.getPropertyValue('--font-heading').trim() || body };
}

/** The PDF's fonts: the embeddable CJK alias ahead of every family the page uses. */
function _pdfFontCSS() {
  const { body, heading } = _exportFonts();
  const R = '.vditor-reset';
  return [
    _PDF_CJK_FACE,
    `${R}{font-family:${_PDF_CJK},${body || 'sans-serif'}}`,
    `${R} h1,${R} h2,${R} h3,${R} h4,${R} h5,${R} h6{font-family:${_PDF_CJK},${heading || 'sans-serif'}}`,
    `${R} code,${R} pre,${R} kbd,${R} samp,${R} pre>code.hljs{font-family:${_PDF_CJK},monospace}`,
  ].join('\n');
}

/** The style sheet of exported pages. @param {boolean} [forceLight] */
function themeCSS(forceLight) {
  const s = state.settings;
  const light = !!forceLight || s.exportTheme === 'light';
  const cs = getComputedStyle(document.body);
  const v = (/** @type {string} */ n) => cs.getPropertyValue(n).trim();
  const fixed = light && isDark();
  const vars = _THEME_VARS.map((n, i) => `${n}:${fixed ? _LIGHT_VALUES[i] : v(n)}`).join(';');
  const { body, heading } = _exportFonts();
  const w = s.editorWidth ? Math.min(1200, s.editorWidth) : 1200;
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
  const s = state.settings;
  const forceLight = type === 'pdf' || type === 'docx';
  const dark = !forceLight && s.exportTheme !== 'light' && isDark();
  // The Word converter loads while the page is built.
  if (type === 'docx') wordFile.worker();
  const box = await renderMarkdown(vditor ? vditor.getValue() : '', dark, { drawnOnly: type === 'docx' });
  let inner;
  try {
    if (type === 'docx') await wordFile.prepare(box);
    // Paper and pictures cannot be clicked open: collapsed sections are printed open.
    if (type === 'pdf' || type === 'png') for (const d of Array.from(box.querySelectorAll('details'))) d.setAttribute('open', '');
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
  const title = esc(exportTitle());
  if (type === 'docx') {
    return `<!DOCTYPE html><html><head><meta charset="UTF-8"><title>${title}</title></head><body>${inner}</body></html>`;
  }
  const css = [hl, katexCSS, themeCSS(forceLight), type === 'pdf' ? _pdfFontCSS() : '', s.customCSS].join('\n');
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
  _mathJaxLoad = loadScript(VDITOR_CDN + '/dist/js/mathjax/tex-svg-full.js')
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
  if (!src) src = await svgToPng(text, w, h);
  if (!src) return null;
  const img = document.createElement('img');
  img.src = src;
  img.setAttribute('width', String(Math.round(w)));
  img.setAttribute('height', String(Math.round(h)));
  img.setAttribute('style', `width:${Math.round(w)}px;height:${Math.round(h)}px`);
  return img;
}

/** @param {Element} root */
function outerSvgs(root) {
  return Array.from(root.querySelectorAll('svg')).filter((s) => !(s.parentElement && s.parentElement.closest('svg')));
}

// The driver: PDF printed by the core, HTML, Word and PNG written as files.

/**
 * An invisible frame holding a page, resolved once its fonts and images are in (at most 8 s).
 * @param {string} html @param {number} [width]
 * @returns {Promise<HTMLIFrameElement>}
 */
function frameFor(html, width = 860) {
  return new Promise((resolve) => {
    const f = document.createElement('iframe');
    f.style.cssText = `position:fixed;left:-30000px;top:0;width:${width}px;height:1000px;border:0`;
    f.addEventListener('load', async () => {
      const doc = /** @type {Document} */ (f.contentDocument);
      /** @type {Promise<any>[]} */
      const waits = [doc.fonts ? doc.fonts.ready : Promise.resolve()];
      for (const img of Array.from(doc.images)) {
        if (!img.complete) waits.push(new Promise((r) => { img.onload = img.onerror = () => r(undefined); }));
      }
      await Promise.race([Promise.all(waits), new Promise((r) => setTimeout(r, 8000))]);
      setTimeout(() => resolve(f), 250);
    }, { once: true });
    f.srcdoc = html;
    document.body.appendChild(f);
  });
}

/** Asks where an export goes; null when cancelled. */
async function pickExportPath(/** @type {string} */ ext, /** @type {string} */ defaultName,
  /** @type {string | null} */ docPath, /** @type {string} */ names) {
  const folder = dirname(docPath || await window.api.defaultSavePath('x'));
  const chosen = await window.api.saveDialog({
    defaultPath: folder + '/' + defaultName + '.' + ext,
    filters: [{ name: names, extensions: [ext] }],
  });
  return chosen || null;
}

/**
 * The picture at an address drawn onto a white canvas at twice the given size, as a PNG data
 * URL; null on failure.
 * @param {string} src @param {number} w @param {number} h
 * @returns {Promise<string | null>}
 */
function drawPng(src, w, h) {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => {
      try {
        const c = document.createElement('canvas');
        c.width = Math.ceil(w * 2);
        c.height = Math.ceil(h * 2);
        const g = /** @type {CanvasRenderingContext2D} */ (c.getContext('2d'));
        g.fillStyle = '#fff';
        g.fillRect(0, 0, c.width, c.height);
        g.drawImage(img, 0, 0, c.width, c.height);
        resolve(c.toDataURL('image/png'));
      } catch {
        resolve(null);
      }
    };
    img.onerror = () => resolve(null);
    img.src = src;
  });
}

/**
 * The SVG text drawn onto a white canvas at twice its size, as a PNG data URL; null on failure.
 * @param {string} svg @param {number} w @param {number} h
 */
function svgToPng(svg, w, h) {
  return drawPng('data:image/svg+xml;charset=utf-8,' + encodeURIComponent(svg), w, h);
}

const _EXPORT = {
  pdf: { ext: 'pdf', names: 'PDF 文档' },
  docx: { ext: 'docx', names: 'Word 文档' },
  html: { ext: 'html', names: 'HTML 网页' },
  png: { ext: 'png', names: 'PNG 图片' },
};

const _BLANK_PIXEL = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';

/** The way from folder `from` to path `to`, both as their names. @param {string[]} from @param {string[]} to */
function _relPath(from, to) {
  let same = 0;
  while (same < from.length && same < to.length - 1 && from[same] === to[same]) same++;
  return [...from.slice(same).map(() => '..'), ...to.slice(same)].map(encodeURIComponent).join('/');
}

/**
 * An HTML export's relative links, written from the document's folder, as the way from the
 * written file, so that they lead where they did when the file goes to another folder.
 * @param {Document} doc @param {string[]} from the written file's folder @param {string | null | undefined} docPath
 */
function _rebaseLinks(doc, from, docPath) {
  if (!docPath) return false;
  const dir = docPath.slice(0, docPath.lastIndexOf('/')).split('/').filter(Boolean);
  if (dir.join('/') === from.join('/')) return false;
  let changed = false;
  for (const a of Array.from(doc.querySelectorAll('a[href]'))) {
    const href = a.getAttribute('href') || '';
    // Anchors, addresses with a scheme and absolute paths mean the same from anywhere.
    if (!href || /^[#?/\\]/.test(href) || /^[a-z][a-z\d+.-]*:/i.test(href)) continue;
    const cut = href.search(/[?#]/);
    const rest = cut < 0 ? '' : href.slice(cut);
    /** @type {string[]} */
    const to = dir.slice();
    try {
      for (const seg of (cut < 0 ? href : href.slice(0, cut)).split('/')) {
        const name = decodeURIComponent(seg);
        if (name === '..') to.pop();
        else if (name !== '.' && name !== '') to.push(name);
      }
    } catch {
      continue;
    }
    // A link to a folder keeps its closing slash.
    const folder = /\/$/.test(cut < 0 ? href : href.slice(0, cut)) ? '/' : '';
    a.setAttribute('href', (_relPath(from, to) || '.') + folder + rest);
    changed = true;
  }
  return changed;
}

/**
 * An HTML export's local images that could not be embedded (too large, unreadable) as addresses
 * relative to the written file, so the page never carries the author's absolute folders; its
 * relative links likewise.
 * @param {string} page @param {string} target @param {string | null} [docPath]
 */
function _relativeLocalImages(page, target, docPath) {
  const doc = new DOMParser().parseFromString(page, 'text/html');
  const from = target.slice(0, target.lastIndexOf('/')).split('/').filter(Boolean);
  let changed = _rebaseLinks(doc, from, docPath);
  for (const img of Array.from(doc.querySelectorAll('img'))) {
    // The editor's note of where a file image came from is the same absolute folder.
    if (img.hasAttribute('data-file-src')) {
      img.removeAttribute('data-file-src');
      changed = true;
    }
    const m = /^(?:asset:\/\/localhost\/|https?:\/\/asset\.localhost\/|file:\/\/)(.*)$/i.exec(img.getAttribute('src') || '');
    if (!m) continue;
    let path;
    try { path = decodeURIComponent(m[1].split(/[?#]/)[0]); } catch { path = ''; }
    img.setAttribute('src', _relPath(from, path.split('/').filter(Boolean)));
    changed = true;
  }
  return changed ? '<!DOCTYPE html>' + doc.documentElement.outerHTML : page;
}

/**
 * Draws the page's embedded pictures again in their places: the drawing library leaves a big
 * one blank (the web view has not decoded it yet inside the library's SVG when it is drawn).
 * Only data URIs, which cannot taint the canvas.
 * @param {HTMLCanvasElement} canvas @param {Document} doc
 */
function _paintPictures(canvas, doc) {
  const g = /** @type {CanvasRenderingContext2D} */ (canvas.getContext('2d'));
  const view = /** @type {Window} */ (doc.defaultView);
  const origin = doc.body.getBoundingClientRect();
  const scale = canvas.width / (origin.width || canvas.width);
  for (const img of Array.from(doc.images)) {
    if (!img.complete || !img.naturalWidth || !/^data:image\//i.test(img.getAttribute('src') || '')) continue;
    const r = img.getBoundingClientRect();
    if (!r.width || !r.height) continue;
    const x = (r.left - origin.left) * scale, y = (r.top - origin.top) * scale;
    const w = r.width * scale, h = r.height * scale;
    const radius = (parseFloat(view.getComputedStyle(img).borderTopLeftRadius) || 0) * scale;
    g.save();
    if (radius && typeof g.roundRect === 'function') {
      g.beginPath();
      g.roundRect(x, y, w, h, radius);
      g.clip();
    }
    g.drawImage(img, x, y, w, h);
    g.restore();
  }
}

/**
 * A picture that could not be had keeps the box its width and height give it (a logo of a few
 * hundred pixels), drawn as a blank: its alternative text takes its place, as in the Word file.
 * @param {Document} doc
 */
async function _textForMissingPictures(doc) {
  await Promise.all(Array.from(doc.images).map(async (img) => {
    if (!img.complete || img.naturalWidth) return;
    // A picture without a size of its own (an SVG) also reads 0 wide; only one that cannot be decoded is missing.
    const broken = await img.decode().then(() => false, () => true);
    if (broken) img.replaceWith(doc.createTextNode(img.getAttribute('alt') || ''));
  }));
}

/**
 * Writes an export: null when cancelled, else the written paths. `report.leftOut` is set to the
 * number of pictures the file could not hold.
 * @param {{type: string, html: string, defaultName: string, docPath?: string | null}} o
 * @param {{leftOut?: number}} [report]
 */
async function writeExport({ type, html, defaultName, docPath }, report = {}) {
  // The core embeds img tags only; a page without one would come back as it went.
  const page = html.includes('<img') ? await window.api.inlineImages(html, docPath) : html;
  const kind = /** @type {{ext: string, names: string} | undefined} */ (/** @type {any} */ (_EXPORT)[type]);
  if (!kind) throw new Error('未知的导出类型：' + type);
  const target = await pickExportPath(kind.ext, defaultName, docPath || null, kind.names);
  if (!target) return null;
  /** @type {string[]} */
  const written = [];
  if (type === 'pdf') {
    // Printed by a hidden web view of the core, with the paper and margins of the settings and
    // no scripts: the page of a document never runs beside the bridge.
    await window.api.printPdf(page, target);
    written.push(target);
  } else if (type === 'html') {
    await window.api.writeText(target, _relativeLocalImages(page, target, docPath));
    written.push(target);
  } else if (type === 'docx') {
    await window.api.writeBinary(target, await wordFile.bytes(page, defaultName, report));
    written.push(target);
  } else {
    const f = await frameFor(page);
    try {
      const w = /** @type {any} */ (f.contentWindow);
      const doc = /** @type {Document} */ (f.contentDocument);
      if (!w.htmlToImage) await loadScript(new URL('../vendor/html-to-image.js', location.href).href, doc);
      await _textForMissingPictures(doc);
      const H = Math.ceil(doc.documentElement.scrollHeight);
      f.style.height = H + 'px';
      const bg = w.getComputedStyle(doc.body).backgroundColor;
      const canvas = await w.htmlToImage.toCanvas(doc.body, {
        // The drawing library would shrink a canvas past 16384 px to fit; the slices below keep
        // each file within the limits instead, at full size.
        pixelRatio: 1, width: 860, height: H, skipAutoScale: true,
        // A picture that does not load is left blank instead of failing the whole export.
        imagePlaceholder: _BLANK_PIXEL, onImageErrorHandler: () => undefined,
        backgroundColor: bg && bg !== 'rgba(0, 0, 0, 0)' ? bg : '#ffffff',
      });
      _paintPictures(canvas, doc);
      const SLICE = 15000;
      const count = Math.max(1, Math.ceil(canvas.height / SLICE));
      for (let i = 0; i < count; i++) {
        const h = Math.min(SLICE, canvas.height - i * SLICE);
        const c = document.createElement('canvas');
        c.width = canvas.width;
        c.height = h;
        /** @type {CanvasRenderingContext2D} */ (c.getContext('2d')).drawImage(canvas, 0, i * SLICE, canvas.width, h, 0, 0, canvas.width, h);
        const blob = await new Promise((r) => c.toBlob(r, 'image/png'));
        const bytes = new Uint8Array(await /** @type {Blob} */ (blob).arrayBuffer());
        const path = count === 1 ? target : target.replace(/\.png$/i, '') + `-${i + 1}.png`;
        await window.api.writeBinary(path, bytes);
        written.push(path);
      }
    } finally {
      f.remove();
    }
  }
  if (written.length) window.api.showInFolder(written[0]).catch(() => {});
  return written;
}

/**
 * The page command `export`: builds the page of a type and has the bridge write it.
 * @param {string} type "pdf", "docx", "html" or "png"
 */
async function exportDoc(type) {
  toast(`正在导出 ${_EXPORT_LABELS[type] || type}…`, 8000);
  try {
    const html = await buildExportHTML(type);
    const defaultName = Array.from(exportTitle().replace(/[\\/:*?"<>|]/g, '_')).slice(0, 60).join('');
    /** @type {{leftOut?: number}} */
    const report = {};
    const files = await writeExport({ type, html, defaultName, docPath: state.filePath || null }, report);
    if (files === null) {
      dropToasts();
      return;
    }
    const gaps = report.leftOut ? `（${report.leftOut} 张图片没能取到，已略去）` : '';
    if (files.length > 1) toast(`导出完成：共 ${files.length} 张图片（太长自动分段）`, 3000);
    else if (files.length === 1) toast('导出完成：' + basename(files[0]) + gaps, gaps ? 5000 : 3000);
  } catch (e) {
    toast('导出失败：' + errText(e), 4000);
  }
}

Object.assign(commands, {
  export: (/** @type {string} */ type) => exportDoc(type),
});
