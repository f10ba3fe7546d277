// Gathers the licence texts of the page libraries the program carries: every package the
// lockfile installs for the page (not the test tools), with its licence files, and the notices of
// the libraries a package ships prebuilt inside its own folders (files named like a licence, and
// a script's leading comment that names a licence or copyright). The output depends on the
// installed files alone, in a fixed order, so two builds give the same bytes.
//
//   node tools/notices.mjs <lockfile> <output> [<folder shipped whole>...]
import fs from 'node:fs';
import path from 'node:path';

const [lockArg, outFile, ...shipped] = process.argv.slice(2);
if (!lockArg || !outFile) {
  console.error('usage: notices.mjs <lockfile> <output> [<folder>...]');
  process.exit(2);
}
const root = path.dirname(path.resolve(lockArg));
const lock = JSON.parse(fs.readFileSync(lockArg, 'utf8'));

const LICENCE_NAME = /^(licen[cs]e|copying|notice)([-._].*)?$/i;
const RULE = '='.repeat(78);
const byName = (a, b) => (a < b ? -1 : a > b ? 1 : 0);

function clean(text) {
  return text.replace(/\r\n?/g, '\n').split('\n').map((l) => l.trimEnd()).join('\n').trim();
}

function licenceFiles(dir) {
  return fs.readdirSync(dir, { withFileTypes: true })
    .filter((d) => d.isFile() && LICENCE_NAME.test(d.name))
    .map((d) => d.name).sort(byName);
}

function declared(pkg) {
  if (typeof pkg.license === 'string') return pkg.license;
  if (pkg.license && typeof pkg.license.type === 'string') return pkg.license.type;
  if (Array.isArray(pkg.licenses)) return pkg.licenses.map((l) => (l && l.type) || String(l)).join(' OR ');
  return 'not stated';
}

const sections = [];

// Packages: what the lockfile installs outside the development tools.
const installed = Object.entries(lock.packages || {})
  .filter(([at, info]) => at.startsWith('node_modules/') && !info.dev && !info.link)
  .map(([at]) => at).sort(byName);
for (const at of installed) {
  const dir = path.join(root, at);
  let pkg;
  try {
    pkg = JSON.parse(fs.readFileSync(path.join(dir, 'package.json'), 'utf8'));
  } catch {
    console.error(`notices: ${at} is not installed; run npm ci`);
    process.exit(1);
  }
  const head = `${pkg.name || at.slice(at.lastIndexOf('node_modules/') + 13)} ${pkg.version || ''}`.trim();
  const texts = licenceFiles(dir).map((f) => clean(fs.readFileSync(path.join(dir, f), 'utf8')));
  const author = typeof pkg.author === 'string' ? pkg.author : pkg.author && pkg.author.name;
  const body = texts.length ? texts.join('\n\n') : `Licence: ${declared(pkg)}${author ? `\nAuthor: ${author}` : ''}`;
  sections.push(`${head} (${declared(pkg)})\n${at}\n\n${body}`);
}

// Libraries shipped prebuilt inside a package: their own licence files and leading notices.
function leadingNotice(file) {
  const fd = fs.openSync(file, 'r');
  const buf = Buffer.alloc(4096);
  const n = fs.readSync(fd, buf, 0, buf.length, 0);
  fs.closeSync(fd);
  const text = buf.subarray(0, n).toString('utf8').replace(/^\s*(['"])use strict\1;?\s*/, '');
  const m = /^\s*(\/\*[\s\S]*?\*\/|(?:\/\/[^\n]*\n\s*)+)/.exec(text);
  if (!m || !/licen[cs]|copyright|\(c\)|©/i.test(m[1])) return null;
  return clean(m[1].replace(/^\/\*!?|\*\/$/g, '').split('\n').map((l) => l.replace(/^\s*(\*|\/\/) ?/, '')).join('\n'));
}

function walk(dir, out) {
  for (const d of fs.readdirSync(dir, { withFileTypes: true }).sort((a, b) => byName(a.name, b.name))) {
    const p = path.join(dir, d.name);
    if (d.isDirectory()) walk(p, out);
    else if (d.isFile()) out.push(p);
  }
  return out;
}

// One notice that several files carry is given once, under all their names.
const notices = new Map();
for (const folder of shipped) {
  for (const file of walk(path.resolve(root, folder), [])) {
    const rel = path.relative(root, file).split(path.sep).join('/');
    const name = path.basename(file);
    let text = null;
    if (LICENCE_NAME.test(name)) text = clean(fs.readFileSync(file, 'utf8'));
    else if (/\.(m?js|css)$/.test(name)) text = leadingNotice(file);
    if (!text) continue;
    if (!notices.has(text)) notices.set(text, []);
    notices.get(text).push(rel);
  }
}
for (const [text, files] of notices) sections.push(`${files.join('\n')}\n\n${text}`);

const out = 'Licences of the libraries Mirelo carries\n\n'
  + sections.map((s) => `${RULE}\n${s}\n`).join('\n');
fs.mkdirSync(path.dirname(outFile), { recursive: true });
const old = fs.existsSync(outFile) ? fs.readFileSync(outFile, 'utf8') : null;
if (old !== out) fs.writeFileSync(outFile, out);
