// @ts-check
// Rich copies of the document for WeChat official accounts, Zhihu and other rich-text editors.

const ZHIHU_EQUATION = 'https://www.zhihu.com/equation';
const WECHAT_ARTICLE_HOST = 'mp.weixin.qq.com';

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

/** @param {string | undefined} key */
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
  const s = state.settings;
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
    if (s.wechatLinkFootnote) _linksToRefs(box);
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
    for (const svg of outerSvgs(box)) {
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
    'text/html': new Blob([inertHTML(html)], { type: 'text/html' }),
    'text/plain': new Blob([plain || ''], { type: 'text/plain' }),
  });
  await navigator.clipboard.write([item]);
}

async function copyWechat() {
  toast('正在生成公众号排版…', 5000);
  try {
    const { html } = await buildWechatHTML();
    await copyRich(html, vditor ? vditor.getValue() : '');
    const t = _wxTheme(state.settings.wechatTheme);
    const local = /<img\b[^>]*\ssrc="data:/i.test(html);
    toast(`已复制（${t.name}主题），到公众号编辑器里直接粘贴即可` +
      (local ? '。如有本地图片没显示，可先「上传本地图片到图床」' : ''), 5000);
  } catch (e) {
    toast('复制失败：' + errText(e), 4000);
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

Object.assign(commands, {
  'copy-wechat': () => copyWechat(),
  'copy-zhihu': () => copyZhihu(),
  'copy-html-doc': () => copyHTMLDoc(),
});
