// @ts-check
// Exports (the page side), rich copies for WeChat and Zhihu, and publishing as a web page.

/** Progress labels of the export types. @type {Record<string, string>} */
const _EXPORT_LABELS = { pdf: 'PDF', docx: 'Word', html: 'HTML', png: '长图' };

/** KaTeX's fonts for exported HTML files, which are opened away from the program. */
const KATEX_FONTS_CDN = 'https://cdnjs.cloudflare.com/ajax/libs/KaTeX/0.16.9/fonts/';
const ZHIHU_EQUATION = 'https://www.zhihu.com/equation';
const WECHAT_ARTICLE_HOST = 'mp.weixin.qq.com';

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
 * Rendered HTML without anything that runs: scripts, plug-ins, handlers, script addresses and
 * page-changing elements. Parsed in an inert document, so nothing loads or runs meanwhile.
 * @param {string} html
 */
function inertHTML(html) {
  const doc = new DOMParser().parseFromString('<!DOCTYPE html><html><body>' + html, 'text/html');
  for (const el of Array.from(doc.querySelectorAll('script,object,embed,applet,base,meta,link,form,frame,frameset,template,portal'))) {
    el.remove();
  }
  for (const el of Array.from(doc.body.querySelectorAll('*'))) {
    for (const a of Array.from(el.attributes)) {
      const n = a.name.toLowerCase();
      const v = a.value.replace(/[\u0000-\u0020]/g, '').toLowerCase();
      if (n.startsWith('on') || n === 'srcdoc' || n === 'formaction' ||
        (/^(href|src|xlink:href|action|data|poster|background|srcset|to|from|values)$/.test(n) &&
          /^(javascript|vbscript|data:text\/html|data:image\/svg)/.test(v) && !(n === 'src' && el.tagName === 'IMG' && v.startsWith('data:image/svg'))) ||
        (n === 'attributename' && /^(href|xlink:href|on)/.test(v))) {
        el.removeAttribute(a.name);
      }
    }
  }
  return doc.body.innerHTML;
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
        cdn: VDITOR_CDN,
        mode: want,
        lang: 'zh_CN',
        theme: { current: want, path: themePath },
        hljs: { enable: true, style: dark ? 'github-dark' : 'github', lineNumber: false },
        math: { engine: 'KaTeX', inlineDigit: true },
        markdown: { toc: true, mark: true, footnotes: true, autoSpace: false, sanitize: true, linkBase: state.baseUrl || '' },
        // The text goes into our own page: nothing of the document may run there.
        transform: (/** @type {string} */ html) => inertHTML(html),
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
    `@media print{${R}{padding:0;max-width:none}pre,table,img,svg{break-inside:avoid;page-break-inside:avoid}h1,h2,h3{break-after:avoid;page-break-after:avoid}}`,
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
    inner = box.innerHTML;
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
function _drawSvg(text, w, h) {
  return new Promise((resolve) => {
    const url = URL.createObjectURL(new Blob([text], { type: 'image/svg+xml' }));
    const img = new Image();
    const done = (/** @type {string | null} */ v) => {
      URL.revokeObjectURL(url);
      resolve(v);
    };
    img.onload = () => {
      try {
        const c = document.createElement('canvas');
        c.width = Math.ceil(w * 2);
        c.height = Math.ceil(h * 2);
        const g = /** @type {CanvasRenderingContext2D} */ (c.getContext('2d'));
        g.fillStyle = '#fff';
        g.fillRect(0, 0, c.width, c.height);
        g.drawImage(img, 0, 0, c.width, c.height);
        done(c.toDataURL('image/png'));
      } catch {
        done(null);
      }
    };
    img.onerror = () => done(null);
    img.src = url;
  });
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

/** @typedef {{key: string, name: string, main: string, soft: string}} WxTheme */

/** The layout themes of WeChat copies; the first is the fallback. @type {WxTheme[]} */
const WX_THEMES = [
  { key: 'orange', name: '暖橙', main: '#e07a52', soft: '#fdf1ec' },
  { key: 'green', name: '微信绿', main: '#07a35a', soft: '#ebf8f1' },
  { key: 'blue', name: '科技蓝', main: '#2f7dd1', soft: '#eaf2fc' },
  { key: 'purple', name: '优雅紫', main: '#7c5cc4', soft: '#f2eefb' },
  { key: 'black', name: '简约黑', main: '#2b2b2b', soft: '#f4f4f4' },
];

/** The computed styles a WeChat copy carries in style attributes, in this order. */
const WX_PROPS = ['color', 'background-color', 'font-size', 'font-weight', 'font-style', 'line-height', 'letter-spacing',
  'text-align', 'text-decoration-line', 'margin-top', 'margin-bottom', 'margin-left', 'margin-right', 'padding-top',
  'padding-bottom', 'padding-left', 'padding-right', 'border-top', 'border-bottom', 'border-left', 'border-right',
  'border-radius', 'display', 'white-space', 'word-break', 'overflow-x', 'list-style-type', 'max-width', 'font-family',
  'vertical-align'];

/** Computed values left out because they are the defaults. @type {Record<string, string>} */
const WX_SKIP = {
  'background-color': 'rgba(0, 0, 0, 0)', 'font-style': 'normal', 'letter-spacing': 'normal', 'text-decoration-line': 'none',
  'border-radius': '0px', 'white-space': 'normal', 'word-break': 'normal', 'overflow-x': 'visible', 'max-width': 'none',
  'vertical-align': 'baseline',
};

/** @param {string} key */
function _wxTheme(key) {
  return WX_THEMES.find((t) => t.key === key) || WX_THEMES[0];
}

/** The WeChat style sheet of a theme. @param {WxTheme} t */
function wxCSS(t) {
  const m = t.main, s = t.soft;
  const rules = [
    ['', `font-size:15px;line-height:1.8;letter-spacing:.5px;color:#3f3f3f;word-break:break-word;text-align:left;font-family:-apple-system,"PingFang SC","Microsoft YaHei",sans-serif`],
    ['p', 'margin:1em 0;font-size:15px;color:#3f3f3f'],
    ['h1', `font-size:22px;text-align:center;margin:1.4em 0 1em;font-weight:bold;color:#222;padding-bottom:8px;border-bottom:2px solid ${m}`],
    ['h2', `font-size:18px;margin:1.6em 0 .9em;font-weight:bold;color:#fff;background:${m};display:table;padding:3px 12px;border-radius:4px`],
    ['h3', `font-size:16px;margin:1.4em 0 .8em;font-weight:bold;color:${m};padding-left:10px;border-left:4px solid ${m};line-height:1.4`],
    ['h4,h5,h6', `font-size:15px;margin:1.2em 0 .6em;font-weight:bold;color:${m}`],
    ['strong', `color:${m};font-weight:bold`],
    ['em', 'font-style:italic'],
    ['del', 'color:#999'],
    ['mark', `background:${s};color:${m};padding:0 3px;border-radius:2px`],
    ['a', `color:${m};text-decoration:none;border-bottom:1px solid ${m}`],
    ['sup', `color:${m};font-size:12px`],
    ['blockquote', `margin:1.2em 0;padding:10px 14px;background:${s};border-left:4px solid ${m};color:#666;border-radius:0 6px 6px 0`],
    ['blockquote p', 'margin:.3em 0;color:#666;font-size:14px'],
    ['ul,ol', 'margin:.8em 0;padding-left:1.6em;color:#3f3f3f'],
    ['ul', 'list-style-type:disc'],
    ['ol', 'list-style-type:decimal'],
    ['li', 'margin:.3em 0;font-size:15px;line-height:1.8'],
    ['code', `font-family:Menlo,Consolas,monospace;font-size:13px;color:${m};background:${s};padding:2px 5px;border-radius:3px;margin:0 2px`],
    ['pre', 'margin:1.2em 0;border-radius:8px;background:#282c34;overflow-x:auto;padding:0'],
    ['pre code', 'display:block;padding:14px 16px;color:#abb2bf;background:#282c34;font-size:12.5px;line-height:1.7;white-space:pre;margin:0;border-radius:8px'],
    ['[class^="hljs-"],[class*=" hljs-"]', 'color:#abb2bf;font-style:normal'],
    ['.hljs-keyword,.hljs-selector-tag,.hljs-literal,.hljs-doctag', 'color:#c678dd'],
    ['.hljs-string,.hljs-regexp,.hljs-addition', 'color:#98c379'],
    ['.hljs-number,.hljs-built_in,.hljs-type,.hljs-attr', 'color:#d19a66'],
    ['.hljs-title,.hljs-section,.hljs-title.function_', 'color:#61afef'],
    ['.hljs-comment,.hljs-quote', 'color:#7f848e;font-style:italic'],
    ['.hljs-variable,.hljs-template-variable,.hljs-tag,.hljs-name,.hljs-deletion', 'color:#e06c75'],
    ['.hljs-meta,.hljs-symbol,.hljs-bullet,.hljs-link,.hljs-operator', 'color:#56b6c2'],
    ['.hljs-params,.hljs-subst,.hljs-property', 'color:#e5c07b'],
    ['img', 'display:block;max-width:100%;margin:1em auto;border-radius:6px'],
    ['figcaption', 'text-align:center;font-size:13px;color:#999;margin-top:-.6em;margin-bottom:1em'],
    ['table', 'border-collapse:collapse;margin:1em 0;font-size:14px;width:100%'],
    ['th', `background:${s};font-weight:bold;color:#333`],
    ['th,td', 'border:1px solid #dfdfdf;padding:6px 10px;text-align:left'],
    ['hr', `border:0;border-top:1px dashed ${m};margin:2em 0;height:0`],
    ['.callout', `margin:1.2em 0;padding:10px 14px;background:${s};border-left:4px solid ${m};border-radius:0 6px 6px 0`],
    ['.callout-info', `font-weight:bold;color:${m};margin:0 0 4px`],
    ['.callout-content p', 'margin:.3em 0;font-size:14px'],
    ['.wx-refs', 'font-size:13px;color:#888;margin-top:2em'],
    ['.wx-refs p', 'font-size:13px;color:#888;margin:.3em 0;word-break:break-all'],
    ['.wx-refs .wx-refs-title', `font-size:15px;font-weight:bold;color:${m};margin:1.6em 0 .6em`],
  ];
  return rules.map(([sel, decl]) => {
    const full = sel ? sel.split(',').map((x) => '.wx ' + x.trim()).join(',') : '.wx';
    return `${full}{${decl}}`;
  }).join('\n');
}

/**
 * Writes every element's computed style into its style attribute, computing all before writing.
 * @param {Element} root
 */
function inlineStyles(root) {
  const els = [root, ...Array.from(root.querySelectorAll('*'))]
    .filter((el) => !(el.closest('svg') && el.tagName.toLowerCase() !== 'svg'));
  const texts = els.map((el) => {
    const cs = getComputedStyle(el);
    const tag = el.tagName.toLowerCase();
    /** @type {string[]} */
    const parts = [];
    for (const p of WX_PROPS) {
      const v = cs.getPropertyValue(p);
      if (!v || WX_SKIP[p] === v) continue;
      if (/^(margin|padding)-/.test(p) && v === '0px') continue;
      if (/^border-(top|bottom|left|right)$/.test(p) && (v.startsWith('0px') || v.includes('none'))) continue;
      if (p === 'font-family' && !(tag === 'code' || tag === 'pre' || el === root)) continue;
      if (p === 'display' && !['block', 'table', 'inline-block'].includes(v)) continue;
      if (p === 'list-style-type' && !['ul', 'ol', 'li'].includes(tag)) continue;
      if (p === 'overflow-x' && !(el === root || tag === 'section' || tag === 'pre')) continue;
      parts.push(p + ':' + v.replace(/"/g, "'"));
    }
    return parts.join(';');
  });
  els.forEach((el, i) => {
    if (el.tagName.toLowerCase() === 'svg') {
      const old = el.getAttribute('style');
      el.setAttribute('style', old ? texts[i] + ';' + old : texts[i]);
      return;
    }
    el.setAttribute('style', texts[i]);
    el.removeAttribute('class');
    el.removeAttribute('id');
  });
}

/** @param {string} href */
function _isWechatArticle(href) {
  try {
    return new URL(href).hostname.toLowerCase() === WECHAT_ARTICLE_HOST;
  } catch {
    return false;
  }
}

/**
 * The WeChat layout of the editor's text.
 * @returns {Promise<{html: string, maths: number}>}
 */
async function buildWechatHTML() {
  const s = state.settings || {};
  const t = _wxTheme(s.wechatTheme);
  const box = await renderMarkdown(vditor ? vditor.getValue() : '', false);
  const sheet = document.createElement('style');
  sheet.textContent = wxCSS(t);
  document.head.appendChild(sheet);
  try {
    box.classList.remove('vditor-reset');
    box.classList.add('wx');
    box.style.width = '578px';
    for (const el of Array.from(box.querySelectorAll('.vditor-toc, .vditor-anchor, .vditor-footnotes__goto-ref, a[href^="#footnotes-ref"]'))) el.remove();
    if (s.wechatLinkFootnote !== false) _linksToRefs(box);
    for (const img of Array.from(box.querySelectorAll('img'))) {
      const alt = (img.getAttribute('alt') || '').trim();
      if (!alt || /^image[-_\d]*$/i.test(alt) || img.closest('a')) continue;
      const cap = document.createElement('figcaption');
      cap.textContent = alt;
      const p = img.parentElement;
      const alone = p && p.tagName === 'P' && p.children.length === 1 && !(p.textContent || '').trim();
      if (alone && p) p.after(cap);
      else img.after(cap);
    }
    for (const table of Array.from(box.querySelectorAll('table'))) {
      const sec = document.createElement('section');
      sec.setAttribute('style', 'overflow-x:auto');
      table.replaceWith(sec);
      sec.appendChild(table);
    }
    const maths = await mathToSVG(box);
    for (const svg of _outerSvgs(box)) {
      if (svg.getAttribute('data-mjx') === '1') continue;
      const w = Math.round(svg.getBoundingClientRect().width || parseFloat(svg.getAttribute('width') || '') || 600);
      const img = await svgToImg(svg);
      if (!img) continue;
      img.setAttribute('style', `width:${w}px;max-width:100%;height:auto;display:block;margin:1em auto`);
      svg.replaceWith(img);
    }
    for (const code of Array.from(box.querySelectorAll('pre code, pre'))) {
      const walker = document.createTreeWalker(code, NodeFilter.SHOW_TEXT);
      /** @type {Node | null} */
      let last = null;
      while (walker.nextNode()) last = walker.currentNode;
      if (last && last.nodeValue) last.nodeValue = last.nodeValue.replace(/\n+$/, '');
    }
    inlineStyles(box);
    const outer = (box.getAttribute('style') || '').split(';')
      .filter((d) => d.trim() && !/^\s*(position|left|top|width)\s*:/i.test(d)).join(';');
    let html = `<section style="${esc(outer)}">${box.innerHTML}</section>`;
    html = await window.api.inlineImages(html, state.filePath || null);
    return { html, maths };
  } finally {
    sheet.remove();
    box.remove();
  }
}

/** External links of a WeChat copy become numbered references listed at the end. @param {HTMLElement} box */
function _linksToRefs(box) {
  /** @type {{url: string, text: string}[]} */
  const refs = [];
  for (const a of Array.from(box.querySelectorAll('a[href]'))) {
    const href = a.getAttribute('href') || '';
    if (!/^https?:/i.test(href) || _isWechatArticle(href)) continue;
    if (a.querySelector('img')) {
      a.replaceWith(...Array.from(a.childNodes));
      continue;
    }
    let n = refs.findIndex((r) => r.url === href) + 1;
    if (!n) {
      refs.push({ url: href, text: a.textContent || '' });
      n = refs.length;
    }
    const span = document.createElement('span');
    span.textContent = a.textContent || '';
    const sup = document.createElement('sup');
    sup.textContent = `[${n}]`;
    span.appendChild(sup);
    a.replaceWith(span);
  }
  if (!refs.length) return;
  const sec = document.createElement('section');
  sec.className = 'wx-refs';
  sec.innerHTML = '<p class="wx-refs-title">参考资料</p>' +
    refs.map((r, i) => `<p>[${i + 1}] ${esc(r.text)}：<i>${esc(r.url)}</i></p>`).join('');
  box.appendChild(sec);
}

/**
 * One clipboard item with rich and plain text.
 * @param {string} html @param {string} [plain]
 */
async function copyRich(html, plain) {
  const item = new ClipboardItem({
    'text/html': new Blob([html], { type: 'text/html' }),
    'text/plain': new Blob([plain || ''], { type: 'text/plain' }),
  });
  await navigator.clipboard.write([item]);
}

async function copyWechat() {
  toast('正在生成公众号排版…', 5000);
  try {
    const { html } = await buildWechatHTML();
    await copyRich(html, vditor ? vditor.getValue() : '');
    const t = _wxTheme((state.settings || {}).wechatTheme);
    const local = /<img\b[^>]*\ssrc="data:/i.test(html);
    toast(`已复制（${t.name}主题），到公众号编辑器里直接粘贴即可` +
      (local ? '。如有本地图片没显示，可先「上传本地图片到图床」' : ''), 5000);
  } catch (e) {
    toast('复制失败：' + _errText(e), 4000);
  }
}

async function copyZhihu() {
  toast('正在生成…', 4000);
  const box = await renderMarkdown(vditor ? vditor.getValue() : '', false).catch(() => null);
  if (!box) return;
  try {
    for (const el of Array.from(box.querySelectorAll('.vditor-toc, .vditor-anchor'))) el.remove();
    for (const el of Array.from(box.querySelectorAll('.language-math'))) {
      const tex = texOf(el);
      const img = document.createElement('img');
      img.src = ZHIHU_EQUATION + '?tex=' + encodeURIComponent(tex);
      img.alt = tex;
      img.setAttribute('eeimg', '1');
      el.replaceWith(img);
    }
    for (const code of Array.from(box.querySelectorAll('pre code'))) code.textContent = code.textContent;
    for (const el of Array.from(box.querySelectorAll('[class]'))) {
      if (!(el.getAttribute('class') || '').startsWith('language-')) el.removeAttribute('class');
    }
    const html = await window.api.inlineImages(box.innerHTML, state.filePath || null);
    await copyRich(html, vditor ? vditor.getValue() : '');
    toast('已复制，到知乎编辑器里直接粘贴即可（公式、代码会自动识别）', 4000);
  } catch (e) {
    console.error(e);
  } finally {
    box.remove();
  }
}

async function copyHTMLDoc() {
  const box = await renderMarkdown(vditor ? vditor.getValue() : '', false).catch(() => null);
  if (!box) return;
  try {
    for (const el of Array.from(box.querySelectorAll('.vditor-anchor'))) el.remove();
    const html = await window.api.inlineImages(box.innerHTML, state.filePath || null);
    await copyRich(html, html);
    toast('已复制 HTML（可粘贴到 CSDN、博客园、Word 等富文本编辑器）', 3500);
  } catch (e) {
    console.error(e);
  } finally {
    box.remove();
  }
}

/** The hosted service's address and credential, from the settings. */
function _hostedConf() {
  const h = (state.settings && state.settings.hosted) || {};
  return { url: String(h.url || '').replace(/\/+$/, ''), token: String(h.token || '') };
}

/**
 * One request to the hosted service through the core.
 * @param {string} method @param {string} path
 * @param {{body?: any, auth?: boolean, raw?: boolean}} [o]
 */
async function hostedRaw(method, path, { body = null, auth = false, raw = false } = {}) {
  const { url, token } = _hostedConf();
  /** @type {Record<string, string>} */
  const headers = {};
  if (body != null && !raw) headers['Content-Type'] = 'application/json';
  if (raw) headers['Content-Type'] = 'application/octet-stream';
  if (auth && token) headers.Authorization = 'Bearer ' + token;
  const bytes = body == null ? null : raw ? body : new TextEncoder().encode(JSON.stringify(body));
  const r = await window.api.httpRequest({ method, url: url + path, headers, body: bytes });
  if (r.status === 0) throw new Error(r.error || '连不上 Mirelo 服务器，请检查网络');
  return r;
}

/**
 * A JSON request to the hosted service; its answer, or an error with the service's text.
 * @param {string} method @param {string} path @param {any} [body] @param {boolean} [auth]
 */
async function hostedApi(method, path, body = null, auth = false) {
  const r = await hostedRaw(method, path, { body, auth });
  let v;
  try {
    v = JSON.parse(new TextDecoder().decode(r.body));
  } catch {
    throw new Error(`Mirelo 服务器返回异常（${r.status}）`);
  }
  if (r.status >= 400) {
    const e = /** @type {Error & {code?: any, reply?: any}} */ (new Error(v && typeof v.error === 'string' && v.error
      ? v.error : `请求失败（${r.status}）`));
    e.code = v && v.code;
    e.reply = v;
    throw e;
  }
  return v;
}

const PUBLISH_PATH = '/api/publish.php';

/** The "published" entry: document key to page id. @returns {Promise<Record<string, string>>} */
async function _publishedEntry() {
  const v = await window.api.kvGet('published').catch(() => null);
  /** @type {Record<string, string>} */
  const out = {};
  if (v && typeof v === 'object' && !Array.isArray(v)) {
    for (const [k, id] of Object.entries(v)) if (typeof id === 'string' && id) out[k] = id;
  }
  return out;
}

/** Forgets a deleted page under every document key that held it. @param {string} id */
async function _forgetPublished(id) {
  const entry = await _publishedEntry();
  let changed = false;
  for (const [k, v] of Object.entries(entry)) {
    if (v === id) {
      delete entry[k];
      changed = true;
    }
  }
  if (changed) await window.api.kvSet('published', entry);
}

function _docKey() {
  const t = _activeTabOrNull();
  if (state.filePath) return state.filePath;
  return 'untitled:' + (t ? t.id : '');
}

/** @param {any} url */
function _webAddress(url) {
  return typeof url === 'string' && /^https?:\/\/[^\s]+$/i.test(url) ? url : '';
}

/** @param {any} url */
function _openWeb(url) {
  const u = _webAddress(url);
  if (!u) {
    toast('不是网页地址，不能打开');
    return;
  }
  window.api.openExternal(u).catch(() => {});
}

async function publishWeb() {
  const md = vditor ? vditor.getValue() : '';
  if (!md.trim()) {
    toast('文档是空的');
    return;
  }
  toast('正在生成网页…', 30000);
  try {
    let html = await buildExportHTML('html');
    html = await window.api.inlineImages(html, state.filePath || null);
    const entry = await _publishedEntry();
    const k = _docKey();
    const title = _exportTitle();
    const r = await hostedApi('POST', PUBLISH_PATH, { title, html, id: entry[k] || '' }, true);
    if (!r || typeof r !== 'object' || (typeof r.id !== 'string' && typeof r.id !== 'number') || String(r.id) === '') {
      throw new Error('Mirelo 服务器返回异常（200）');
    }
    entry[k] = String(r.id);
    await window.api.kvSet('published', entry);
    _dropToasts();
    showPublished(r, title, k);
  } catch (e) {
    toast('发布失败：' + _errText(e), 6000);
  }
}

/**
 * The result dialog of a publish.
 * @param {{id: any, url?: any, updated?: any}} r @param {string} title @param {string} k
 */
function showPublished(r, title, k) {
  const url = typeof r.url === 'string' ? r.url : '';
  const id = String(r.id);
  const body = `<div class="pub-ok"><div class="pub-qr">${qrSVG(url, 132)}</div><div class="pub-info"><b>${esc(title)}</b>` +
    `<div class="pub-url"><input type="text" readonly value="${esc(url)}">` +
    '<button type="button" class="text-btn" data-act="copy">复制链接</button></div>' +
    '<p>任何人打开链接都能看到这篇文章，微信 / 手机扫码也可以。修改文档后再次“发布为网页”，链接保持不变。</p></div></div>';
  const actions = '<button type="button" class="text-btn" data-act="unpublish" style="margin-right:auto">取消发布</button>' +
    '<button type="button" class="text-btn" data-act="open">在浏览器中打开</button>' +
    '<button type="button" class="primary-btn" data-act="done">完成</button>';
  const m = openModal({ title: r.updated === true ? '网页已更新' : '已发布为网页', body, actions });
  m.el.addEventListener('click', async (e) => {
    const b = e.target instanceof Element ? e.target.closest('[data-act]') : null;
    if (!b) return;
    const act = b.getAttribute('data-act');
    if (act === 'copy') {
      await navigator.clipboard.writeText(url).catch(() => {});
      b.textContent = '已复制 ✓';
    } else if (act === 'open') {
      _openWeb(url);
    } else if (act === 'done') {
      m.close();
    } else if (act === 'unpublish') {
      let text = '已取消发布，链接已失效';
      try {
        await hostedApi('POST', PUBLISH_PATH, { op: 'delete', id }, true);
      } catch (err) {
        text = _errText(err);
      }
      const entry = await _publishedEntry();
      delete entry[k];
      for (const [key, v] of Object.entries(entry)) if (v === id) delete entry[key];
      await window.api.kvSet('published', entry).catch(() => {});
      m.close();
      toast(text);
    }
  });
}

/** @param {any} secs */
function _pubTime(secs) {
  const n = Number(secs);
  if (!Number.isFinite(n) || n <= 0) return '';
  return new Date(n * 1000).toLocaleString('zh-CN', { hour12: false });
}

async function publishedPages() {
  let r;
  try {
    r = await hostedApi('POST', PUBLISH_PATH, { op: 'list' }, true);
  } catch (e) {
    toast(_errText(e), 4000);
    return;
  }
  /** @type {any[]} */
  const pages = Array.isArray(r && r.pages) ? r.pages.filter((/** @type {any} */ p) => p && typeof p === 'object') : [];
  const rows = pages.map((p, i) => {
    const views = Math.max(0, Math.floor(Number(p.views) || 0));
    const kb = Math.round((Number(p.size) || 0) / 1024);
    return `<div class="pub-row" data-i="${i}"><div class="pub-text"><b>${esc(p.title)}</b>` +
      `<span>${esc(_pubTime(p.updated_at))} · ${views} 次浏览 · ${kb} KB</span></div>` +
      '<button type="button" class="text-btn" data-act="copy">复制链接</button>' +
      '<button type="button" class="text-btn" data-act="open">打开</button>' +
      '<button type="button" class="text-btn" data-act="del">删除</button></div>';
  }).join('');
  const body = pages.length ? `<div class="pub-list">${rows}</div>`
    : '<p class="pub-empty">还没有发布过网页。打开一篇文档，点 文件 → 发布 → 发布为网页。</p>';
  const m = openModal({ title: '已发布的网页', body });
  m.el.addEventListener('click', async (e) => {
    const b = e.target instanceof Element ? e.target.closest('[data-act]') : null;
    const row = b && b.closest('.pub-row');
    if (!b || !row) return;
    const page = pages[Number(row.getAttribute('data-i'))];
    if (!page) return;
    const act = b.getAttribute('data-act');
    const url = typeof page.url === 'string' ? page.url : '';
    if (act === 'copy') {
      await navigator.clipboard.writeText(url).catch(() => {});
      toast('已复制链接');
    } else if (act === 'open') {
      _openWeb(url);
    } else if (act === 'del') {
      const id = String(page.id);
      try {
        await hostedApi('POST', PUBLISH_PATH, { op: 'delete', id }, true);
      } catch (err) {
        toast(_errText(err), 4000);
        return;
      }
      // A page listed twice goes from the list, and no document keeps the dead id.
      for (const el of Array.from(m.el.querySelectorAll('.pub-row'))) {
        const p = pages[Number(el.getAttribute('data-i'))];
        if (p && String(p.id) === id) el.remove();
      }
      await _forgetPublished(id).catch(() => {});
      toast('已删除，链接已失效');
    }
  });
}

/**
 * The QR code of a text as SVG markup; "" without the QR library.
 * @param {string} text @param {number} size
 */
function qrSVG(text, size) {
  const q = /** @type {any} */ (window).qrcode;
  if (typeof q !== 'function') return '';
  if (q.stringToBytesFuncs && q.stringToBytesFuncs['UTF-8']) q.stringToBytes = q.stringToBytesFuncs['UTF-8'];
  const code = q(0, 'M');
  code.addData(String(text || ''));
  code.make();
  const n = code.getModuleCount();
  let d = '';
  for (let r = 0; r < n; r++) {
    for (let c = 0; c < n; c++) if (code.isDark(r, c)) d += `M${c},${r}h1v1h-1z`;
  }
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="-2 -2 ${n + 4} ${n + 4}" width="${size}" height="${size}" shape-rendering="crispEdges">` +
    `<rect x="-2" y="-2" width="${n + 4}" height="${n + 4}" fill="#fff"/><path fill="#111" d="${d}"/></svg>`;
}

Object.assign(commands, {
  export: (/** @type {string} */ type) => exportDoc(type),
  'copy-wechat': () => copyWechat(),
  'copy-zhihu': () => copyZhihu(),
  'copy-html-doc': () => copyHTMLDoc(),
  'publish-web': () => publishWeb(),
  'published-pages': () => publishedPages(),
});
