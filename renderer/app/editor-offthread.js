// @ts-check
// The editor's engine in a Web Worker: the texts and markup of long views, made off the page's
// thread with the options the editor gave its own engine.

/**
 * The engine in a worker: the page's thread keeps taking keys while a long view is converted.
 * One conversion runs at a time; of those asked for meanwhile only the newest is made, and every
 * caller waiting then gets its text (a later state of the view than the one it asked about), but
 * for a caller that needs the text of the very markup it gave, whose conversion is made as asked.
 * A job with `md` asks for the rich view's markup of that text instead, always as asked.
 * @typedef {{resolve: (md: string) => void, reject: (e: Error) => void}} MdWaiter
 * @typedef {{html: string, exact: boolean, waiting: MdWaiter[], md?: string}} MdJob
 * @typedef {{worker: Worker, busy: MdWaiter[] | null, busyMarkup: boolean, queue: MdJob[]}} MdWorker
 * @type {MdWorker | null}
 */
let _mdWorker = null;
/** Set once the worker could not be made or failed: the page converts on its own thread. */
let _mdWorkerBroken = false;

/** The options the editor gave its own engine, as the worker sets its engine up with them. */
function _engineOptions() {
  const v = vditor && vditor.vditor;
  const o = (v && v.options) || {};
  const m = (o.preview && o.preview.markdown) || {};
  const hint = o.hint || {};
  return {
    autoSpace: m.autoSpace, callout: m.callout, gfmAutoLink: m.gfmAutoLink, codeBlockPreview: m.codeBlockPreview,
    emojiSite: hint.emojiPath, emojis: hint.emoji, fixTermTypo: m.fixTermTypo, footnotes: m.footnotes,
    inlineMathDigit: o.preview && o.preview.math ? o.preview.math.inlineDigit : false, linkBase: m.linkBase,
    linkPrefix: m.linkPrefix, listStyle: m.listStyle, mark: m.mark, mathBlockPreview: m.mathBlockPreview,
    paragraphBeginningSpace: m.paragraphBeginningSpace, sanitize: m.sanitize, sub: m.sub, sup: m.sup, toc: m.toc,
  };
}

/** Whether conversions off the page's thread can be had. */
function canConvertOffThread() {
  if (_mdWorker) return true;
  if (_mdWorkerBroken || typeof Worker !== 'function' || !vditor || !vditor.vditor) return false;
  try {
    const worker = new Worker(new URL('app/lute-worker.js', location.href).href);
    /** @type {MdWorker} */
    const w = { worker, busy: null, busyMarkup: false, queue: [] };
    const fail = (/** @type {string} */ why) => {
      _mdWorkerBroken = true;
      if (_mdWorker === w) _mdWorker = null;
      const all = [...(w.busy || []), ...w.queue.flatMap((j) => j.waiting)];
      w.busy = null;
      w.queue = [];
      for (const p of all) p.reject(new Error(why));
      worker.terminate();
    };
    worker.onmessage = (e) => {
      const { md, html, error } = e.data || {};
      const done = w.busy || [];
      const out = w.busyMarkup ? html : md;
      w.busy = null;
      if (typeof out !== 'string') {
        fail(String(error || 'the engine gave no text'));
        return;
      }
      _sendNext(w);
      for (const p of done) p.resolve(out);
    };
    worker.onerror = (e) => { e.preventDefault(); fail(String(e.message || 'the engine worker failed')); };
    worker.postMessage({ type: 'setup', lute: new URL(VDITOR_CDN + '/dist/js/lute/lute.min.js', location.href).href, options: _engineOptions() });
    _mdWorker = w;
    return true;
  } catch (e) {
    console.error(e);
    _mdWorkerBroken = true;
    return false;
  }
}

/** Starts the waiting conversion when none runs. @param {MdWorker} w */
function _sendNext(w) {
  const job = w.busy ? null : w.queue.shift();
  if (!job) return;
  const { html, waiting, md } = job;
  w.busy = waiting;
  w.busyMarkup = typeof md === 'string';
  w.worker.postMessage(typeof md === 'string' ? { id: 1, md } : { id: 1, html });
}

/** Gives the worker's engine the editor's options again (the link base changed). */
function viewTextOptionsChanged() {
  if (_mdWorker) _mdWorker.worker.postMessage({ type: 'options', options: _engineOptions() });
}

/**
 * The Markdown of rich-view markup, made by the engine in the worker; asked again before the
 * worker got to it, the newer markup is converted instead, unless `exact` asks for this markup's.
 * @param {string} html @param {boolean} [exact]
 * @returns {Promise<string>}
 */
function markdownOffThread(html, exact = false) {
  if (!canConvertOffThread() || !_mdWorker) return Promise.reject(new Error('no engine worker'));
  const w = _mdWorker;
  return new Promise((resolve, reject) => {
    const last = w.queue[w.queue.length - 1];
    if (last && last.md === undefined && (!last.exact || last.html === html)) {
      last.html = html;
      last.exact = last.exact || exact;
      last.waiting.push({ resolve, reject });
    } else w.queue.push({ html, exact, waiting: [{ resolve, reject }] });
    _sendNext(w);
  });
}

/**
 * The engine's rich-view markup of a Markdown text, made in the worker; null when there is none.
 * The page's own steps over the engine's markup (`keepMarkdownSyntax`) are the caller's.
 * @param {string} md
 * @returns {Promise<string> | null}
 */
function viewMarkupOffThread(md) {
  if (!canConvertOffThread() || !_mdWorker) return null;
  const w = _mdWorker;
  return new Promise((/** @type {(html: string) => void} */ resolve, reject) => {
    w.queue.push({ html: '', exact: true, md, waiting: [{ resolve, reject }] });
    _sendNext(w);
  });
}

/**
 * A text this short is drawn at once: the engine's slowest inputs (many "<" in one block, whose
 * conversion grows with the square of their number) take a fraction of a second at this length.
 */
const VIEW_CHECK_CHARS = 1024;

/** From this many "<" in one block (between blank lines) a text is timed before it is drawn. */
const VIEW_CHECK_ANGLES = 256;

/**
 * Whether a text has a block with many "<": the engine reads each as the start of a tag and looks
 * for its end through the rest of the block, so such a block takes time with the square of their
 * number (20,000 take about a minute); other texts convert in time that grows with their length.
 * @param {string} text
 */
function _manyAngles(text) {
  let n = 0;
  let blank = true;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 60) {
      if (++n >= VIEW_CHECK_ANGLES) return true;
      blank = false;
    } else if (c === 10) {
      if (blank) n = 0;
      blank = true;
    } else if (c !== 32 && c !== 9 && c !== 13) blank = false;
  }
  return false;
}

/** Texts the rich view's engine failed on or overran with: shown only in source mode. @type {Map<string, 'failed' | 'slow'>} */
const _viewVerdicts = new Map();

/**
 * The time the engine may take to draw a text: ten times its rate on plain Markdown as measured
 * in the worker (so a busy machine does not send a long plain document to source mode), plus a
 * second. A run of "<" takes over a hundred times that rate at 20 KB, and more the longer it is.
 * @param {number} chars @param {number} rate milliseconds per character
 */
function _viewBound(chars, rate) {
  return 1000 + 10 * Math.min(Math.max(rate, 0.005), 0.05) * chars;
}

/** The worker that times the engine on texts about to be drawn, apart from the long views' one. @type {{worker: Worker, ready: Promise<boolean>, rate: number, answer: ((d: any) => void) | null} | null} */
let _checker = null;
let _checks = Promise.resolve();
let _checkSeq = 0;

/** The worker's engine load may take seconds on a busy machine: past this, texts are not checked. */
const _CHECKER_READY_MS = 20000;

function _checkerNow() {
  if (_checker) return _checker;
  if (typeof Worker !== 'function' || !vditor || !vditor.vditor) return null;
  try {
    const worker = new Worker(new URL('app/lute-worker.js', location.href).href);
    /** @type {(ok: boolean) => void} */
    let ready = () => {};
    const c = { worker, ready: new Promise((/** @type {(ok: boolean) => void} */ r) => { ready = r; }), rate: 0, answer: /** @type {((d: any) => void) | null} */ (null) };
    const timer = setTimeout(() => ready(false), _CHECKER_READY_MS);
    worker.onmessage = (e) => {
      const d = e.data || {};
      if (d.type === 'ready') {
        clearTimeout(timer);
        c.rate = Number(d.rate) || 0;
        ready(!!d.ok);
        return;
      }
      const answer = c.answer;
      c.answer = null;
      if (answer) answer(d);
    };
    worker.onerror = (e) => {
      e.preventDefault();
      clearTimeout(timer);
      ready(false);
      const answer = c.answer;
      c.answer = null;
      if (answer) answer({ broken: true });
    };
    worker.postMessage({ type: 'setup', ready: true, lute: new URL(VDITOR_CDN + '/dist/js/lute/lute.min.js', location.href).href, options: _engineOptions() });
    _checker = c;
    return c;
  } catch (e) {
    console.error(e);
    return null;
  }
}

/** Ends the checking worker (an overrun conversion cannot be stopped otherwise). */
function _dropChecker() {
  if (!_checker) return;
  _checker.worker.terminate();
  _checker = null;
}

/** @param {string} text @returns {Promise<'' | 'failed' | 'slow'>} */
async function _checkView(text) {
  const c = _checkerNow();
  if (!c || !(await c.ready)) {
    // No engine to time it with: the text is drawn as before.
    if (c) _dropChecker();
    return '';
  }
  const bound = _viewBound(text.length, c.rate);
  const id = ++_checkSeq;
  /** @type {any} */
  const d = await new Promise((resolve) => {
    // The page's own clock is the limit for a conversion that never ends; the worker's own
    // measure decides one that does.
    const timer = setTimeout(() => { c.answer = null; resolve({ overrun: true }); }, bound + 1000);
    c.answer = (/** @type {any} */ v) => { clearTimeout(timer); resolve(v); };
    c.worker.postMessage({ id, md: text, check: true });
  });
  if (d.overrun) {
    _dropChecker();
    return 'slow';
  }
  if (d.broken) {
    _dropChecker();
    return '';
  }
  if (typeof d.error === 'string') return 'failed';
  return typeof d.ms === 'number' && d.ms > bound ? 'slow' : '';
}

/**
 * Whether a text can be drawn in the rich view: '' when it can, 'failed' when the engine throws on
 * it, 'slow' when it takes longer than its bound. Timed off the page's thread, one text at a time.
 * @param {unknown} text
 * @returns {Promise<'' | 'failed' | 'slow'>}
 */
function viewVerdict(text) {
  if (typeof text !== 'string' || text.length < VIEW_CHECK_CHARS) return Promise.resolve('');
  // One the large-document rule opens in source mode anyway (its bytes are at least its length).
  const largeKB = (state.settings && state.settings.largeFileKB) || 512;
  if (text.length > Math.min(400000, largeKB * 1024) || !_manyAngles(text)) return Promise.resolve('');
  const known = _viewVerdicts.get(text);
  if (known) return Promise.resolve(known);
  const run = _checks.then(() => _checkView(text)).then((v) => {
    if (v) _viewVerdicts.set(text, v);
    return v;
  }, (e) => {
    console.error(e);
    return /** @type {''} */ ('');
  });
  _checks = run.then(() => {});
  return run;
}

/** The verdict already had on a text, or ''. @param {string} text */
function knownViewVerdict(text) {
  return _viewVerdicts.get(text) || '';
}
