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

/** The build folder, where the build writes the command table (commands.json, commands.d.ts). */
export const BUILD_DIR = process.env.MIRELO_BUILD_DIR || path.join(ROOT, 'out');

/** The core's command rows by name, as the program builds them. */
const COMMANDS = (() => {
  const file = path.join(BUILD_DIR, 'commands.json');
  if (!fs.existsSync(file)) throw new Error(`${file} is missing: build first`);
  return new Map(JSON.parse(fs.readFileSync(file, 'utf8')).commands.map((c) => [c.name, c]));
})();

const jsonKind = (v) => v === null ? 'null' : Array.isArray(v) ? 'an array' : typeof v === 'boolean' ? 'a boolean'
  : typeof v === 'number' ? 'a number' : typeof v === 'string' ? 'a string' : 'an object';
const EXPECTED = { text: 'a string', path: 'a string', texts: 'a sequence', list: 'a sequence', switch: 'a boolean' };
const expected = (a) => a.kind === 'record' ? (a.type ? 'struct ' + a.type : 'an object') : EXPECTED[a.kind] || 'a value';
const wrongKind = (v, what) => `invalid type: ${jsonKind(v)}, expected ${what}`;

/** Why `v` is not of the kind the row's argument `a` says, as the dispatcher words it; null when it is. */
function kindFault(a, v) {
  switch (a.kind) {
    case 'text': case 'path': return typeof v === 'string' ? null : wrongKind(v, expected(a));
    case 'switch': return typeof v === 'boolean' ? null : wrongKind(v, expected(a));
    case 'texts': case 'list': {
      if (!Array.isArray(v)) return wrongKind(v, expected(a));
      if (a.nonEmpty && v.length === 0) return 'invalid length 0, expected at least one element';
      const of = a.kind === 'texts' ? { kind: 'text' } : a.of;
      for (const e of v) { const why = kindFault(of, e); if (why) return why; }
      return null;
    }
    case 'record': {
      if (v === null || typeof v !== 'object' || Array.isArray(v)) return wrongKind(v, expected(a));
      for (const f of a.fields) {
        if (!(f.name in v) || (f.nullable && v[f.name] === null)) {
          if (f.optional) continue;
          return `missing field \`${f.name}\``;
        }
        const why = kindFault(f, v[f.name]);
        if (why) return f.kind === 'record' ? why : `${why} for \`${f.name}\``;
      }
      return null;
    }
    default: return null;
  }
}

/**
 * The dispatcher's refusal of a JSON call of a command of the table, or null: arguments as they
 * cross (undefined members dropped), each missing or of another kind than its row declares.
 */
export function refusalOf(cmd, args) {
  const row = COMMANDS.get(cmd);
  if (!row || row.args.some((a) => a.kind === 'bytes')) return null;
  const all = args === undefined ? {} : JSON.parse(JSON.stringify(args));
  if (all === null || typeof all !== 'object' || Array.isArray(all)) return `invalid args for command ${cmd}: expected an object`;
  for (const a of row.args) {
    const refuse = (text) => (a.shape ? `invalid args for command ${cmd}: ${a.shape}` : text);
    if (!(a.name in all) || (a.nullable && all[a.name] === null)) {
      if (a.optional) continue;
      return refuse(`command ${cmd} missing required key ${a.name}`);
    }
    const why = kindFault(a, all[a.name]);
    if (!why) continue;
    const nullableText = a.nullable && (a.kind === 'text' || a.kind === 'path');
    return refuse(`invalid args \`${a.name}\` for command \`${cmd}\`: ${nullableText ? wrongKind(all[a.name], 'a string or null') : why}`);
  }
  return null;
}

/**
 * A stand-in of the layer: records calls, refuses arguments the dispatcher would refuse (read
 * from the table the build writes), answers commands from `handlers`, and rejects unknown ones
 * with the core's text for unbuilt commands.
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
      const refused = refusalOf(cmd, args);
      if (refused) throw refused;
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
 * runs first: stand-ins of functions no page script defines. `sources` puts a text in place of a
 * script's file, by its page path.
 * @param {{upTo?: string, handlers?: object, before?: string, innerWidth?: number, innerHeight?: number,
 *   sources?: Record<string, string>}} [o]
 */
export function loadPage({ upTo = 'shell-ui.js', handlers = {}, before = '', innerWidth = 1200, innerHeight = 800, sources = {} } = {}) {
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
    new vm.Script(sources[s.src] ?? fs.readFileSync(s.file, 'utf8'), { filename: 'renderer/' + s.src }).runInContext(ctx);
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
