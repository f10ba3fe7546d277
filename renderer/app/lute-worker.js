// @ts-check
// The rich view's Markdown made off the page's thread: the editor's engine (Lute) converting the
// view's markup, set up with the options the editor gives its own engine.
// Messages in: {type: "setup", lute (script address), options}, {type: "options", options},
// {id, html} and {id, md} (the rich view's markup of a text), {id, md, check: true} (the time that
// markup takes); out: {id, md}, {id, html}, {id, ms} or {id, error}; with `ready` in the setup,
// {type: "ready", ok, rate} once the engine is loaded (its time per character on plain Markdown).

/** @type {any} */
const _self = self;
/** @type {any} */
let _lute = null;
/** @type {string} */
let _luteUrl = '';

/** Sets up an engine as the editor sets up its own. @param {any} o */
function _setUp(o) {
  if (!_lute) {
    if (typeof _self.Lute === 'undefined') _self.importScripts(_luteUrl);
    _lute = _self.Lute.New();
  }
  const l = _lute;
  l.PutEmojis(o.emojis || {});
  l.SetEmojiSite(String(o.emojiSite || ''));
  l.SetHeadingAnchor(false);
  l.SetInlineMathAllowDigitAfterOpenMarker(!!o.inlineMathDigit);
  l.SetAutoSpace(!!o.autoSpace);
  l.SetCallout(!!o.callout);
  l.SetToC(!!o.toc);
  l.SetFootnotes(!!o.footnotes);
  l.SetFixTermTypo(!!o.fixTermTypo);
  l.SetVditorCodeBlockPreview(!!o.codeBlockPreview);
  l.SetVditorMathBlockPreview(!!o.mathBlockPreview);
  l.SetSanitize(!!o.sanitize);
  l.SetChineseParagraphBeginningSpace(!!o.paragraphBeginningSpace);
  l.SetRenderListStyle(!!o.listStyle);
  l.SetLinkBase(String(o.linkBase || ''));
  l.SetLinkPrefix(String(o.linkPrefix || ''));
  l.SetMark(!!o.mark);
  l.SetGFMAutoLink(!!o.gfmAutoLink);
  l.SetSup(!!o.sup);
  l.SetSub(!!o.sub);
  l.SetVditorIR(true);
  l.SetVditorWYSIWYG(false);
  l.SetVditorSV(false);
}

/** @type {any} */
let _options = null;

/**
 * The engine's time per character on plain Markdown, as fast as it runs here and now (warmed, on
 * a machine that may be busy): the measure the time of a text is bounded by.
 */
function _rate() {
  const ref = ('## 标题 heading\n\n这是一段用来测量的文字 and some words here, 含有 **强调** 和 `代码`。\n\n- 列表项 one\n- 列表项 two\n\n').repeat(50);
  let ms = Infinity;
  for (let i = 0; i < 3; i++) {
    const t0 = performance.now();
    _lute.Md2VditorIRDOM(ref);
    ms = Math.min(ms, performance.now() - t0);
  }
  return ms / ref.length;
}

_self.onmessage = (/** @type {MessageEvent} */ e) => {
  const m = e.data || {};
  if (m.type === 'setup' || m.type === 'options') {
    if (typeof m.lute === 'string') _luteUrl = m.lute;
    _options = m.options || {};
    // The engine is loaded right away: the first text asked for is then not kept waiting.
    try { _setUp(_options); } catch (err) { _lute = null; }
    if (m.ready) _self.postMessage({ type: 'ready', ok: !!_lute, rate: _lute ? _rate() : 0 });
    return;
  }
  const { id, html } = m;
  try {
    if (typeof m.md === 'string' && m.check) {
      // Only how long the rich view's markup takes to make, or that the engine failed on it.
      if (!_lute) _setUp(_options || {});
      const t0 = performance.now();
      _lute.Md2VditorIRDOM(m.md);
      _self.postMessage({ id, ms: performance.now() - t0 });
      return;
    }
    if (typeof m.md === 'string') {
      if (!_lute) _setUp(_options || {});
      _self.postMessage({ id, html: String(_lute.Md2VditorIRDOM(m.md)) });
      return;
    }
    if (typeof html !== 'string') throw new TypeError('the markup is not text');
    if (!_lute) _setUp(_options || {});
    // The engine's own text: the page reads it as the editor's (non-breaking spaces and all).
    const md = String(_lute.VditorIRDOM2Md(html));
    _self.postMessage({ id, md });
  } catch (err) {
    _self.postMessage({ id, error: String(err && /** @type {any} */ (err).message || err) });
  }
};
