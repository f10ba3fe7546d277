// The page's builds of two Node packages, bundled by esbuild: the buffer package as
// `window.Buffer`, and the Word converter (html-to-docx with what it requires) as
// `HTMLToDOCX`, which finds that Buffer as a global. Node's own modules are small stand-ins for
// what the page needs of them.
//
//   node tools/browser_build.mjs <output folder>
import fs from 'node:fs';
import path from 'node:path';
import * as esbuild from 'esbuild';

const [outDir] = process.argv.slice(2);
if (!outDir) {
  console.error('usage: browser_build.mjs <output folder>');
  process.exit(2);
}

// Node's modules as the page can have them. Only what the bundled code touches at load time, or
// on the paths the page takes (data URIs only, no network or files), does anything.
const STAND_INS = {
  buffer: `if (!globalThis.buffer) throw new Error('buffer shim missing');
module.exports = globalThis.buffer;`,
  crypto: `module.exports = {
  randomFillSync: function (b) { globalThis.crypto.getRandomValues(b); return b; },
  randomBytes: function (n) { var b = globalThis.buffer.Buffer.alloc(n); globalThis.crypto.getRandomValues(b); return b; },
};`,
  fs: `function no() { throw new Error('no file system in the page'); }
module.exports = { openSync: no, readSync: no, closeSync: no, statSync: no, fstatSync: no, readFileSync: no,
  existsSync: function () { return false; }, promises: { readFile: no, stat: no, open: no } };`,
  path: `function norm(p) { var out = []; p.split('/').forEach(function (s) { if (s === '..') out.pop(); else if (s && s !== '.') out.push(s); }); return '/' + out.join('/'); }
module.exports = {
  sep: '/',
  join: function () { return norm(Array.prototype.slice.call(arguments).join('/')); },
  resolve: function () { var p = ''; for (var i = 0; i < arguments.length; i++) { var a = String(arguments[i]); p = a[0] === '/' ? a : p + '/' + a; } return norm(p); },
  dirname: function (p) { var i = String(p).lastIndexOf('/'); return i <= 0 ? (i === 0 ? '/' : '.') : String(p).slice(0, i); },
  basename: function (p, ext) { var b = String(p).slice(String(p).lastIndexOf('/') + 1); return ext && b.endsWith(ext) ? b.slice(0, -ext.length) : b; },
  extname: function (p) { var b = String(p).slice(String(p).lastIndexOf('/') + 1); var i = b.lastIndexOf('.'); return i <= 0 ? '' : b.slice(i); },
};`,
  util: `function inherits(ctor, superCtor) {
  ctor.super_ = superCtor;
  ctor.prototype = Object.create(superCtor.prototype, { constructor: { value: ctor, writable: true, configurable: true } });
}
module.exports = { inherits: inherits, deprecate: function (fn) { return fn; }, TextEncoder: globalThis.TextEncoder,
  TextDecoder: globalThis.TextDecoder, promisify: function (fn) { return fn; }, inspect: function (v) { return String(v); } };`,
  events: `function EventEmitter() { this._events = {}; }
EventEmitter.prototype.on = function (n, f) { (this._events[n] = this._events[n] || []).push(f); return this; };
EventEmitter.prototype.addListener = EventEmitter.prototype.on;
EventEmitter.prototype.once = function (n, f) { var s = this; function g() { s.removeListener(n, g); f.apply(s, arguments); } return this.on(n, g); };
EventEmitter.prototype.removeListener = function (n, f) { var l = this._events[n] || []; var i = l.indexOf(f); if (i >= 0) l.splice(i, 1); return this; };
EventEmitter.prototype.off = EventEmitter.prototype.removeListener;
EventEmitter.prototype.removeAllListeners = function (n) { if (n) delete this._events[n]; else this._events = {}; return this; };
EventEmitter.prototype.emit = function (n) { var a = Array.prototype.slice.call(arguments, 1); var l = (this._events[n] || []).slice(); for (var i = 0; i < l.length; i++) l[i].apply(this, a); return l.length > 0; };
EventEmitter.prototype.listeners = function (n) { return (this._events[n] || []).slice(); };
EventEmitter.prototype.setMaxListeners = function () { return this; };
EventEmitter.EventEmitter = EventEmitter;
module.exports = EventEmitter;`,
  stream: `var EventEmitter = require('events');
function Stream() { EventEmitter.call(this); }
Stream.prototype = Object.create(EventEmitter.prototype);
function sub() { function S() { Stream.call(this); } S.prototype = Object.create(Stream.prototype); return S; }
Stream.Stream = Stream; Stream.Readable = sub(); Stream.Writable = sub(); Stream.Duplex = sub();
Stream.Transform = sub(); Stream.PassThrough = sub();
module.exports = Stream;`,
  http: `module.exports = { STATUS_CODES: {}, request: function () { throw new Error('no network in the page'); }, Agent: function () {} };`,
  https: `module.exports = { request: function () { throw new Error('no network in the page'); }, Agent: function () {} };`,
  url: `module.exports = { URL: globalThis.URL, URLSearchParams: globalThis.URLSearchParams,
  parse: function (u) { try { var x = new URL(u); return { protocol: x.protocol, host: x.host, hostname: x.hostname, port: x.port, pathname: x.pathname, search: x.search, hash: x.hash, href: x.href }; } catch (e) { return { href: u }; } },
  format: function (u) { return typeof u === 'string' ? u : u && u.href ? u.href : String(u); } };`,
  zlib: `function no() { throw new Error('no zlib in the page'); }
module.exports = { Z_SYNC_FLUSH: 2, constants: { Z_SYNC_FLUSH: 2, BROTLI_OPERATION_FLUSH: 1 },
  createGunzip: no, createInflate: no, createInflateRaw: no, createBrotliDecompress: no };`,
  string_decoder: `function StringDecoder(enc) { this.d = new TextDecoder(enc === 'utf8' || !enc ? 'utf-8' : enc); }
StringDecoder.prototype.write = function (b) { return this.d.decode(b, { stream: true }); };
StringDecoder.prototype.end = function (b) { return (b ? this.d.decode(b, { stream: true }) : '') + this.d.decode(); };
module.exports = { StringDecoder: StringDecoder };`,
  timers: `module.exports = { setTimeout: setTimeout, clearTimeout: clearTimeout, setInterval: setInterval,
  clearInterval: clearInterval, setImmediate: function (f) { return setTimeout(f, 0); }, clearImmediate: clearTimeout };`,
};

// Node's globals the bundled code reads, where the page has none: taken in by esbuild's inject.
const GLOBALS = `export var process = globalThis.process || { env: {}, browser: true, version: '', versions: {}, platform: 'browser', argv: [],
  cwd: function () { return '/'; }, nextTick: function (f) { var a = Array.prototype.slice.call(arguments, 1); Promise.resolve().then(function () { f.apply(null, a); }); } };
export var setImmediate = globalThis.setImmediate || function (f) { var a = Array.prototype.slice.call(arguments, 1); return setTimeout(function () { f.apply(null, a); }, 0); };
`;

const names = Object.keys(STAND_INS).join('|');
const standIns = {
  name: 'node-stand-ins',
  setup(build) {
    build.onResolve({ filter: new RegExp(`^(node:)?(${names})$`) }, (a) => ({
      path: a.path.replace(/^node:/, ''),
      namespace: 'stand-in',
    }));
    build.onLoad({ filter: /.*/, namespace: 'stand-in' }, (a) => ({ contents: STAND_INS[a.path], loader: 'js' }));
    build.onResolve({ filter: /^node-globals$/ }, () => ({ path: 'node-globals', namespace: 'globals' }));
    build.onLoad({ filter: /.*/, namespace: 'globals' }, () => ({ contents: GLOBALS, loader: 'js' }));
  },
};

const common = {
  bundle: true,
  format: 'iife',
  platform: 'browser',
  minify: true,
  // Some of the bundled code tells its classes apart by name.
  keepNames: true,
  legalComments: 'none',
  write: false,
  logLevel: 'warning',
};

async function build(file, options) {
  const r = await esbuild.build({ ...common, ...options });
  const out = path.join(outDir, file);
  fs.mkdirSync(outDir, { recursive: true });
  fs.writeFileSync(out + '.new', r.outputFiles[0].contents);
  fs.renameSync(out + '.new', out);
}

// The buffer package's one copy in the page: the converter's require of it is the stand-in
// above, which hands this one out.
await build('node-shim.js', {
  stdin: {
    contents: "var b = require('buffer');\nwindow.buffer = b;\nwindow.Buffer = b.Buffer;\n",
    resolveDir: process.cwd(),
    sourcefile: 'node-shim.js',
  },
});

await build('html-to-docx.browser.js', {
  stdin: {
    contents: "globalThis.HTMLToDOCX = require('html-to-docx/dist/html-to-docx.umd.js');\n",
    resolveDir: process.cwd(),
    sourcefile: 'html-to-docx.browser.js',
  },
  plugins: [standIns],
  inject: ['node-globals'],
  define: { global: 'globalThis' },
});
