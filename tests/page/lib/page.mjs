// Loads the real page scripts into one jsdom window, as the web view does (one shared global
// scope, the fixed order), over a fake of the layer's injected page interface.
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';
import { JSDOM, VirtualConsole } from 'jsdom';

const idl = createRequire(import.meta.url)('jsdom/lib/jsdom/living/generated/utils.js');
/** Key events a test presses for the user; the page's own synthetic events are not in here. */
const userKeys = new WeakSet();

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const RENDERER = path.join(ROOT, 'renderer');

const INDEX = fs.readFileSync(path.join(RENDERER, 'index.html'), 'utf8');

/** The page's markup without its script tags (the test runs the scripts itself). */
function markup() {
  return INDEX.replace(/<script\b[^>]*><\/script>/g, '');
}

/** Files the build packs under /renderer from elsewhere, by their page path. */
function packedFiles() {
  const cmake = fs.readFileSync(path.join(ROOT, 'CMakeLists.txt'), 'utf8');
  const out = new Map();
  for (const m of cmake.matchAll(/--file \/renderer\/(\S+)=(\S+)/g)) out.set(m[1], m[2]);
  return out;
}

/**
 * The page's own scripts in the order of renderer/index.html, each with the file it is read
 * from. The editor library stays out: the tests bring an editor of their own.
 */
export const PAGE_SCRIPTS = (() => {
  const packed = packedFiles();
  const list = [];
  for (const m of INDEX.matchAll(/<script src="([^"]+)"><\/script>/g)) {
    const src = m[1];
    if (src.startsWith('../')) continue;
    const own = path.join(RENDERER, src);
    const file = fs.existsSync(own) ? own : packed.has(src) ? path.join(ROOT, packed.get(src)) : null;
    if (!file) throw new Error('page script not found: ' + src);
    list.push({ src, file });
  }
  return list;
})();

/**
 * A stand-in of the layer: records calls, answers commands from `handlers`, and rejects unknown
 * ones with the core's text for unbuilt commands.
 */
export function fakeLayer(handlers = {}) {
  const calls = [];
  const listeners = new Map();
  const held = new Map();
  const resized = [];
  const win = [];
  const layer = {
    calls,
    win,
    dialogAnswers: { open: [], save: [] },
    clipboardText: '',
    maximized: false,
    fullscreen: false,
    invoke: async (cmd, args, opts) => {
      calls.push({ cmd, args, opts });
      const h = handlers[cmd];
      if (!h) throw '命令尚未实现：' + cmd;
      return h(args, opts);
    },
    listen: (name, fn) => {
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(fn);
      for (const p of held.get(name) || []) fn(p);
      held.delete(name);
    },
    convertFileSrc: (p) => 'asset://localhost/' + encodeURIComponent(p),
    window: {
      minimize: async () => { win.push('minimize'); },
      toggleMaximize: async () => { win.push('toggleMaximize'); },
      close: async () => { win.push('close'); },
      startDragging: async () => { win.push('startDragging'); },
      startResizeDragging: async (edge) => { win.push('resize:' + edge); },
      setTitle: async (t) => { win.push('title:' + t); },
      setFullscreen: async (on) => { win.push('fullscreen:' + on); },
      isMaximized: async () => layer.maximized,
      isFullscreen: async () => layer.fullscreen,
      onResized: (fn) => resized.push(fn),
    },
    dialog: {
      open: async (o) => { calls.push({ cmd: 'dialog.open', args: o }); return layer.dialogAnswers.open.shift() ?? null; },
      save: async (o) => { calls.push({ cmd: 'dialog.save', args: o }); return layer.dialogAnswers.save.shift() ?? null; },
      message: async () => null,
    },
    clipboard: {
      readText: async () => layer.clipboardText,
      readImage: async () => layer.clipboardImage ?? null,
      writeText: async (t) => { layer.clipboardText = t; },
    },
    onDragDrop: () => {},
    /** Delivers a core event as the layer does (JSON payload, each listener on its own). */
    emit(name, payload) {
      const fns = listeners.get(name);
      if (!fns) { if (!held.has(name)) held.set(name, []); held.get(name).push(payload); return; }
      for (const fn of fns.slice()) { try { fn(payload); } catch (e) { /* the layer logs it */ } }
    },
    /** Fires the layer's window-resize notification. */
    resize(size) { for (const fn of resized) fn(size); },
  };
  return layer;
}

/**
 * The page with its real scripts, loaded in the page's order up to `upTo` (inclusive; the boot
 * script only when asked for by name), over a fake layer answering from `handlers`. `before`
 * runs first: stand-ins of functions no page script defines.
 * @param {{upTo?: string, handlers?: object, before?: string, innerWidth?: number, innerHeight?: number}} [o]
 */
export function loadPage({ upTo = 'shell-ui.js', handlers = {}, before = '', innerWidth = 1200, innerHeight = 800 } = {}) {
  const last = PAGE_SCRIPTS.findIndex((s) => s.src === upTo);
  if (last < 0) throw new Error('not a page script: ' + upTo);
  const errors = [];
  const vc = new VirtualConsole();
  vc.on('error', (...a) => errors.push(a.map(String).join(' ')));
  vc.on('warn', () => {});
  vc.on('jsdomError', (e) => errors.push(String(e && e.stack || e)));
  const dom = new JSDOM(markup(), {
    url: 'http://localhost/renderer/index.html',
    runScripts: 'outside-only',
    pretendToBeVisual: true,
    virtualConsole: vc,
  });
  const { window } = dom;
  Object.defineProperty(window, 'innerWidth', { value: innerWidth, writable: true, configurable: true });
  Object.defineProperty(window, 'innerHeight', { value: innerHeight, writable: true, configurable: true });
  // jsdom lacks the encoding classes the web view has.
  window.TextDecoder = TextDecoder;
  window.TextEncoder = TextEncoder;
  // A key the test presses arrives trusted, as the user's keys do in the web view.
  const plainDispatch = window.EventTarget.prototype.dispatchEvent;
  window.EventTarget.prototype.dispatchEvent = function (ev) {
    if (!userKeys.has(ev)) return plainDispatch.call(this, ev);
    const impl = idl.implForWrapper(ev);
    impl.isTrusted = true;
    return idl.implForWrapper(this)._dispatch(impl);
  };
  const layer = fakeLayer(handlers);
  Object.defineProperty(window, '__MIRELO__', { value: layer, enumerable: false });
  const ctx = dom.getInternalVMContext();
  if (before) new vm.Script(before, { filename: 'before.js' }).runInContext(ctx);
  for (const s of PAGE_SCRIPTS.slice(0, last + 1)) {
    if (s.src === 'boot.js' && upTo !== 'boot.js') continue;
    new vm.Script(fs.readFileSync(s.file, 'utf8'), { filename: 'renderer/' + s.src }).runInContext(ctx);
  }
  /** Evaluates an expression in the page's global scope (top-level consts included). */
  const ev = (src) => new vm.Script(src, { filename: 'test-eval.js' }).runInContext(ctx);
  return { dom, window, document: window.document, layer, ev, errors };
}

/** Page source that records every toast in `toasts` ({msg, ms}) and still shows it. */
export const RECORD_TOASTS = `
const toasts = [];
{
  const shown = toast;
  toast = (msg, ms = 1800, action) => { toasts.push({ msg: String(msg), ms }); return shown(msg, ms, action); };
}
`;

/** Lets pending promise callbacks and zero-delay timers run. */
export const tick = (ms = 0) => new Promise((r) => setTimeout(r, ms));

/** A keydown event as a US keyboard would send it. */
export function key(window, init) {
  const e = new window.KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  userKeys.add(e);
  return e;
}
