// Wraps a CommonJS package and everything it requires from node_modules into one script for the
// page: each module becomes a function in a table, resolved the way Node does (with the
// packages' "browser" fields), and Node's own modules are small stand-ins for what the page
// needs of them. The result sets one global.
//
//   node tools/browser_build.mjs <entry file> <global name> <output file>
import fs from 'node:fs';
import path from 'node:path';

const [entryArg, globalName, outFile] = process.argv.slice(2);
if (!entryArg || !globalName || !outFile) {
  console.error('usage: browser_build.mjs <entry> <global> <output>');
  process.exit(2);
}

// Node's modules as the page can have them. Only what the bundled code touches at load time, or
// on the paths the page takes (data URIs only, no network or files), does anything.
const BUILTINS = {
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
  process: `module.exports = globalThis.process;`,
};
// Node's modules that have a package of the same name in node_modules, used as they are.
const FROM_PACKAGES = new Set(['punycode']);

const modules = [];  // {file, source, deps: {request: id}}
const ids = new Map();  // file or builtin key -> id
const missing = new Set();
// Optional requires of the bundled code, which it wraps in try and does without.
const OPTIONAL = new Set(['encoding']);

function packageOf(file) {
  for (let d = path.dirname(file); ; d = path.dirname(d)) {
    const pj = path.join(d, 'package.json');
    if (fs.existsSync(pj)) {
      try {
        return { dir: d, json: JSON.parse(fs.readFileSync(pj, 'utf8')) };
      } catch {}
    }
    if (d === path.dirname(d)) return null;
  }
}

function asFile(p) {
  for (const c of [p, p + '.js', p + '.cjs', p + '.json']) {
    if (fs.existsSync(c) && fs.statSync(c).isFile()) return c;
  }
  if (fs.existsSync(p) && fs.statSync(p).isDirectory()) {
    const pj = path.join(p, 'package.json');
    if (fs.existsSync(pj)) {
      const j = JSON.parse(fs.readFileSync(pj, 'utf8'));
      const main = typeof j.browser === 'string' ? j.browser : j.main;
      if (main) {
        const f = asFile(path.join(p, main));
        if (f) return browserFile(f);
      }
    }
    return asFile(path.join(p, 'index'));
  }
  return null;
}

// A file that its package's "browser" map replaces by another, or false for an empty module.
function browserFile(file) {
  const pkg = packageOf(file);
  const map = pkg && pkg.json.browser;
  if (!map || typeof map !== 'object') return file;
  for (const [from, to] of Object.entries(map)) {
    if (!from.startsWith('.')) continue;
    const f = asFile(path.join(pkg.dir, from));
    if (f === file) return to === false ? false : asFile(path.join(pkg.dir, to)) || file;
  }
  return file;
}

function resolve(request, fromFile) {
  const pkg = packageOf(fromFile);
  const map = pkg && pkg.json.browser && typeof pkg.json.browser === 'object' ? pkg.json.browser : null;
  if (map && Object.prototype.hasOwnProperty.call(map, request)) {
    const to = map[request];
    if (to === false) return { empty: true };
    if (to.startsWith('.')) return { file: browserFile(asFile(path.join(pkg.dir, to))) };
    request = to;
  }
  const bare = request.replace(/^node:/, '');
  if (Object.prototype.hasOwnProperty.call(BUILTINS, bare) && !FROM_PACKAGES.has(bare)) return { builtin: bare };
  if (request.startsWith('./') || request.startsWith('../') || request.startsWith('/') || request === '.' || request === '..') {
    const f = asFile(path.resolve(path.dirname(fromFile), request));
    return f ? { file: browserFile(f) } : null;
  }
  const parts = request.split('/');
  const name = request.startsWith('@') ? parts.slice(0, 2).join('/') : parts[0];
  const sub = parts.slice(request.startsWith('@') ? 2 : 1).join('/');
  for (let d = path.dirname(fromFile); ; d = path.dirname(d)) {
    const dir = path.join(d, 'node_modules', name);
    if (fs.existsSync(dir)) {
      const f = sub ? asFile(path.join(dir, sub)) : asFile(dir);
      return f ? { file: browserFile(f) } : null;
    }
    if (d === path.dirname(d)) return null;
  }
}

function add(key, source, file) {
  if (ids.has(key)) return ids.get(key);
  const id = modules.length;
  ids.set(key, id);
  const mod = { file, source, deps: {} };
  modules.push(mod);
  if (file && file.endsWith('.json')) {
    mod.source = 'module.exports = ' + source + ';';
    return id;
  }
  const seen = new Set();
  for (const m of source.matchAll(/(?<![.\w$])require\s*\(\s*(['"])([^'"\n]+)\1\s*\)/g)) {
    const req = m[2];
    if (seen.has(req)) continue;
    seen.add(req);
    const r = resolve(req, file || path.join(process.cwd(), 'x.js'));
    let dep;
    if (!r) {
      if (!OPTIONAL.has(req)) missing.add(req);
      dep = add('missing:' + req, `throw new Error("Cannot find module '${req}'");`, null);
    } else if (r.empty) {
      dep = add('empty:', 'module.exports = {};', null);
    } else if (r.builtin) {
      dep = add('builtin:' + r.builtin, BUILTINS[r.builtin], null);
    } else if (r.file === false) {
      dep = add('empty:', 'module.exports = {};', null);
    } else {
      dep = add(r.file, fs.readFileSync(r.file, 'utf8'), r.file);
    }
    mod.deps[req] = dep;
  }
  return id;
}

const entry = path.resolve(entryArg);
const entryId = add(entry, fs.readFileSync(entry, 'utf8'), entry);
if (missing.size) console.error('browser_build: left out (they throw when required): ' + [...missing].join(', '));

const root = process.cwd();
let out = `// Generated at build time from ${path.relative(root, entry)} and the packages it requires.\n`;
out += '(function () {\n"use strict";\n';
out += `var process = globalThis.process || { env: {}, browser: true, version: '', versions: {}, platform: 'browser', argv: [],
  cwd: function () { return '/'; }, nextTick: function (f) { var a = Array.prototype.slice.call(arguments, 1); Promise.resolve().then(function () { f.apply(null, a); }); } };
var setImmediate = globalThis.setImmediate || function (f) { var a = Array.prototype.slice.call(arguments, 1); return setTimeout(function () { f.apply(null, a); }, 0); };
var Buffer = globalThis.buffer ? globalThis.buffer.Buffer : undefined;
var defs = [];\n`;
out = out.replace('"use strict";\n', '');
modules.forEach((m, i) => {
  const label = m.file ? path.relative(root, m.file) : 'stand-in';
  out += `// ${label}\ndefs[${i}] = [function (module, exports, require, global, process, Buffer, setImmediate) {\n${m.source}\n}, ${JSON.stringify(m.deps)}];\n`;
});
out += `var cache = [];
function load(id) {
  if (cache[id]) return cache[id].exports;
  var m = cache[id] = { exports: {} };
  var d = defs[id];
  d[0].call(m.exports, m, m.exports, function (r) {
    if (!Object.prototype.hasOwnProperty.call(d[1], r)) throw new Error("Cannot find module '" + r + "'");
    return load(d[1][r]);
  }, globalThis, process, Buffer, setImmediate);
  return m.exports;
}
globalThis.${globalName} = load(${entryId});
})();
`;
fs.mkdirSync(path.dirname(path.resolve(outFile)), { recursive: true });
fs.writeFileSync(outFile + '.new', out);
fs.renameSync(outFile + '.new', outFile);
