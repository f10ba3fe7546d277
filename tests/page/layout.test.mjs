// The page's layout rules, read by the TypeScript checker over the real scripts: the main
// script's domains in app/ never name what a feature script declares at its top level (features
// reach app through the registries and events app owns), an app/ script names only what the
// scripts before it declare, feature scripts form no circle, and a name beginning with "_" is
// its own script's.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { PAGE_SCRIPTS, ROOT } from './lib/page.mjs';

const ts = createRequire(import.meta.url)('typescript');
const RENDERER = path.join(ROOT, 'renderer');

/** The page's own scripts split as index.html loads them; the bridge is on neither side. */
function scripts() {
  const own = PAGE_SCRIPTS.filter((s) => s.file.startsWith(RENDERER + path.sep) && !s.src.startsWith('vendor/'));
  return {
    app: own.filter((s) => s.src.startsWith('app/')).map((s) => s.file),
    features: own.filter((s) => !s.src.startsWith('app/') && s.src !== 'shell-api.js').map((s) => s.file),
    all: own.map((s) => s.file),
  };
}

/**
 * A checker over the scripts as one program, with the options of the page's type check, and
 * with extra files held in memory.
 * @param {string[]} files @param {Record<string, string>} [extra]
 */
function program(files, extra = {}) {
  const cfg = ts.readConfigFile(path.join(ROOT, 'tests/page/tsconfig.json'), ts.sys.readFile);
  const opts = ts.parseJsonConfigFileContent(cfg.config, ts.sys, path.join(ROOT, 'tests/page')).options;
  const host = ts.createCompilerHost(opts);
  const read = host.getSourceFile.bind(host);
  const exists = host.fileExists.bind(host);
  host.getSourceFile = (name, lang, ...rest) => (name in extra ? ts.createSourceFile(name, extra[name], lang, true) : read(name, lang, ...rest));
  host.fileExists = (name) => name in extra || exists(name);
  const prog = ts.createProgram([...files, ...Object.keys(extra), path.join(RENDERER, 'globals.d.ts')], opts, host);
  return { prog, checker: prog.getTypeChecker() };
}

const DECLARING = new Set([ts.SyntaxKind.VariableDeclaration, ts.SyntaxKind.BindingElement, ts.SyntaxKind.FunctionDeclaration,
  ts.SyntaxKind.ClassDeclaration, ts.SyntaxKind.JSDocTypedefTag, ts.SyntaxKind.JSDocCallbackTag]);

/** Whether a declaration makes a page-wide name: its file's own, outside any block, function or class. */
function topLevel(decl) {
  if (!DECLARING.has(decl.kind)) return false;
  // A `var` leaves the blocks around it; only a function or a class holds it.
  const isVar = (ts.isVariableDeclaration(decl) || ts.isBindingElement(decl)) && !(ts.getCombinedNodeFlags(decl) & ts.NodeFlags.BlockScoped);
  for (let n = decl.parent; n; n = n.parent) {
    if (ts.isSourceFile(n)) return true;
    if (ts.isFunctionLike(n) || ts.isClassLike(n)) return false;
    if (!isVar && (ts.isBlock(n) || ts.isModuleBlock(n) || ts.isCaseBlock(n) || ts.isForStatement(n)
      || ts.isForInOrOfStatement(n) || ts.isCatchClause(n))) return false;
  }
  return false;
}

/** `window`, `globalThis` or `self`, through parentheses and type casts. */
function globalObject(node) {
  let n = node;
  while (ts.isParenthesizedExpression(n) || ts.isAsExpression(n) || ts.isTypeAssertionExpression(n) || ts.isNonNullExpression(n)) n = n.expression;
  return ts.isIdentifier(n) && ['window', 'globalThis', 'self'].includes(n.text);
}

/** The member a node reads or writes on the global object, or null. */
function globalMember(node) {
  if (ts.isPropertyAccessExpression(node) && globalObject(node.expression)) return { name: node.name.text, at: node.name };
  if (ts.isElementAccessExpression(node) && globalObject(node.expression) && ts.isStringLiteralLike(node.argumentExpression)) {
    return { name: node.argumentExpression.text, at: node.argumentExpression };
  }
  return null;
}

/**
 * The names a feature file makes page-wide, from the checker's symbol table, and the members
 * it sets on the global object at its top level (a hook another script may read).
 */
function featureNames(checker, sf) {
  const names = new Set();
  for (const sym of checker.getSymbolsInScope(sf, ts.SymbolFlags.Value | ts.SymbolFlags.Type)) {
    const decls = sym.declarations || [];
    if (decls.length && decls.every((d) => d.getSourceFile() === sf && topLevel(d))) names.add(sym.getName());
  }
  for (const st of sf.statements) {
    if (!ts.isExpressionStatement(st) || !ts.isBinaryExpression(st.expression)) continue;
    if (st.expression.operatorToken.kind !== ts.SyntaxKind.EqualsToken) continue;
    const m = globalMember(st.expression.left);
    if (m) names.add(m.name);
  }
  return names;
}

/** Whether a symbol comes from TypeScript's own library of the platform's names. */
function fromLibrary(sym) {
  return (sym.declarations || []).some((d) => d.getSourceFile().hasNoDefaultLib);
}

/** Every place in `sf` that names a page-wide name of a feature file, as "file:line name from". */
function crossings(checker, sf, featureFiles, names) {
  const found = new Set();
  const at = (node, name, from) => {
    const { line } = sf.getLineAndCharacterOfPosition(node.getStart(sf));
    found.add(`${path.relative(RENDERER, sf.fileName)}:${line + 1} ${name} from ${path.relative(RENDERER, from)}`);
  };
  const visit = (node) => {
    if (ts.isIdentifier(node)) {
      const sym = checker.getSymbolAtLocation(node);
      const decls = (sym && sym.declarations) || [];
      // Only the feature's own: the global object a feature adds a member to stays the platform's.
      if (decls.length && decls.every((d) => featureFiles.has(d.getSourceFile().fileName) && topLevel(d))) {
        at(node, node.text, decls[0].getSourceFile().fileName);
      }
    }
    // Through the global object, also with its type cast away, the name is still the feature's.
    const m = globalMember(node);
    if (m && names.has(m.name)) {
      const sym = checker.getSymbolAtLocation(m.at);
      if (!sym || !fromLibrary(sym)) at(node, m.name, names.get(m.name));
    }
    ts.forEachChild(node, visit);
    for (const doc of node.jsDoc || []) ts.forEachChild(doc, visit);
  };
  visit(sf);
  return [...found];
}

/**
 * The crossings of every app file over the real page scripts, with extra app and feature files.
 * @param {{app?: Record<string, string>, features?: Record<string, string>}} [extra]
 */
function check(extra = {}) {
  const { app, features, all } = scripts();
  assert.ok(app.length > 10 && features.length > 10, 'the page order was read');
  const more = { ...extra.app, ...extra.features };
  const { prog, checker } = program(all, more);
  const featureFiles = new Set([...features, ...Object.keys(extra.features || {})]);
  /** @type {Map<string, string>} */
  const names = new Map();
  for (const f of featureFiles) for (const n of featureNames(checker, prog.getSourceFile(f))) names.set(n, f);
  return [...app, ...Object.keys(extra.app || {})].flatMap((f) => crossings(checker, prog.getSourceFile(f), featureFiles, names));
}

test('no script of app/ names a top-level name of a feature script', () => {
  const planted = path.join(RENDERER, 'app', 'planted-by-test.js');
  const feature = path.join(RENDERER, 'planted-feature.js');
  // Each line names a feature's name in another way; the last lines name none.
  const lines = [
    ['function a1() { return openAI(); }', 'openAI from ai.js'],
    ["if (typeof setGoal === 'function') setGoal();", 'setGoal from prefs.js'],
    ['/** @type {any} */ (window).runSync();', 'runSync from sync.js'],
    ["window['openPreferences']();", 'openPreferences from prefs.js'],
    ['/** @param {AIAction} a */ function a2(a) { return a; }', 'AIAction from ai.js'],
    ['function a3() { ShellUI.editOp("copy"); }', 'ShellUI from shell-ui.js'],
    ['/** @type {any} */ (window).plantedHook();', 'plantedHook from planted-feature.js'],
    ['function a6() { return plantedVar + plantedLet; }', 'plantedVar from planted-feature.js'],
    ['function a4(/** @type {any} */ openAI) { return openAI; }', null],
    ['const a5 = { openAI: 1, setGoal: 2 }; a5.openAI = a5.setGoal;', null],
    ['window.addEventListener("resize", () => {}); globalThis.setTimeout(() => {}, 1);', null],
  ];
  const found = check({
    app: { [planted]: lines.map(([l]) => l).join('\n') + '\n' },
    features: { [feature]: '/** @type {any} */ (window).plantedHook = () => {};\n{ var plantedVar = 1; let plantedLet = 2; }\n' },
  });
  const want = lines.flatMap(([, name], i) => (name ? [`app/planted-by-test.js:${i + 1} ${name}`] : []));
  // Two readings of one line (the guard and the call) are one crossing; the real files have none.
  assert.deepEqual(found, want);
});

/**
 * Every place a page script names a top-level name another page script declares, over the real
 * scripts with extra ones held in memory, each as {file, line, name, from}.
 * @param {Record<string, string>} [extra]
 */
function namings(extra = {}) {
  const { all } = scripts();
  const { prog, checker } = program(all, extra);
  const pageFiles = new Set([...all, ...Object.keys(extra)]);
  const out = [];
  for (const f of pageFiles) {
    const sf = prog.getSourceFile(f);
    const visit = (node) => {
      if (ts.isIdentifier(node)) {
        const sym = checker.getSymbolAtLocation(node);
        // Members a script adds to another's object (`commands.x = ...`) are no declarations of names.
        const decls = ((sym && sym.declarations) || []).filter((d) => DECLARING.has(d.kind));
        if (decls.length && decls.every((d) => pageFiles.has(d.getSourceFile().fileName) && topLevel(d))) {
          const from = decls[0].getSourceFile().fileName;
          if (from !== f) {
            const { line } = sf.getLineAndCharacterOfPosition(node.getStart(sf));
            out.push({ file: f, line: line + 1, name: node.text, from });
          }
        }
      }
      ts.forEachChild(node, visit);
      for (const doc of node.jsDoc || []) ts.forEachChild(doc, visit);
    };
    visit(sf);
  }
  return { out, prog };
}

const rel = (/** @type {string} */ f) => path.relative(RENDERER, f);

/**
 * The names app/ scripts take from scripts loaded after them, by file: none are left. A later
 * script joins an earlier one by a page event or a registry the earlier one owns.
 */
const LATER_NAMES_LEFT = {};

/**
 * Places in app/ scripts that name a top-level name of an app/ script loaded after them, as
 * "file name" texts; `at` gives extra app files a place in the order, after a real one.
 * @param {Record<string, string>} [extra] @param {Record<string, string>} [at]
 */
function laterNames(extra = {}, at = {}) {
  const { app } = scripts();
  const order = new Map(app.map((f, i) => [f, i]));
  for (const [f, after] of Object.entries(at)) order.set(f, /** @type {number} */ (order.get(after)) + 0.5);
  const { out } = namings(extra);
  return [...new Set(out.filter((u) => order.has(u.file) && order.has(u.from) && order.get(u.from) > order.get(u.file))
    .map((u) => `${rel(u.file).slice(4)} ${u.name}`))].sort();
}

test('an app/ script names only what the scripts before it declare, but for the names left', () => {
  const planted = path.join(RENDERER, 'app', 'planted-by-test.js');
  const found = laterNames({ [planted]: 'function p1() { return openCtx(0, 0) + esc("x") + tabName(null); }\n' },
    { [planted]: path.join(RENDERER, 'app', 'popups.js') });
  assert.ok(found.includes('planted-by-test.js openCtx'), 'a name of a later script is found');
  assert.ok(!found.some((f) => f.startsWith('planted-by-test.js ') && f !== 'planted-by-test.js openCtx'), 'earlier names are no crossing');
  const left = Object.entries(LATER_NAMES_LEFT).flatMap(([f, names]) => names.split(' ').map((n) => `${f} ${n}`)).sort();
  assert.deepEqual(found.filter((f) => !f.startsWith('planted-by-test.js ')), left);
});

/** The circles among feature scripts, each as the files around it. @param {Record<string, string>} [extra] */
function featureCircles(extra = {}) {
  const { features } = scripts();
  const set = new Set([...features, ...Object.keys(extra).filter((f) => !f.includes(`${path.sep}app${path.sep}`))]);
  /** @type {Map<string, Set<string>>} */
  const edges = new Map();
  for (const u of namings(extra).out) {
    if (!set.has(u.file) || !set.has(u.from)) continue;
    if (!edges.has(u.file)) edges.set(u.file, new Set());
    /** @type {Set<string>} */ (edges.get(u.file)).add(u.from);
  }
  const circles = [];
  /** @type {Map<string, number>} 1 on the path, 2 done */
  const mark = new Map();
  /** @type {string[]} */
  const trail = [];
  const walk = (/** @type {string} */ f) => {
    mark.set(f, 1);
    trail.push(f);
    for (const g of edges.get(f) || []) {
      if (mark.get(g) === 1) circles.push(trail.slice(trail.indexOf(g)).map(rel).join(' -> '));
      else if (!mark.has(g)) walk(g);
    }
    trail.pop();
    mark.set(f, 2);
  };
  for (const f of set) if (!mark.has(f)) walk(f);
  return circles;
}

test('feature scripts name one another in no circle', () => {
  const a = path.join(RENDERER, 'planted-a.js');
  const b = path.join(RENDERER, 'planted-b.js');
  const planted = featureCircles({ [a]: 'function plantedA() { return plantedB(); }\n', [b]: 'function plantedB() { return plantedA(); }\n' });
  assert.deepEqual(planted, ['planted-a.js -> planted-b.js']);
  assert.deepEqual(featureCircles(), []);
});

test('a name beginning with "_" is used in its own script only, and no two scripts declare one name', () => {
  const planted = path.join(RENDERER, 'app', 'planted-by-test.js');
  const { out, prog } = namings({ [planted]: 'function _own() { return _palRel("x"); }\nfunction esc(v) { return _own() + v; }\n' });
  const under = (/** @type {string} */ f) => out.filter((u) => u.name.startsWith('_') && (f === planted) === (u.file === planted))
    .map((u) => `${rel(u.file)}:${u.line} ${u.name} from ${rel(u.from)}`);
  assert.deepEqual(under(planted), ['app/planted-by-test.js:1 _palRel from palette.js']);
  assert.deepEqual(under(''), []);
  // Scripts share one scope: a second declaration of a name silently replaces the first.
  const { all } = scripts();
  /** @type {Map<string, Set<string>>} */
  const declared = new Map();
  for (const f of [...all, planted]) {
    const sf = /** @type {any} */ (prog.getSourceFile(f));
    for (const st of sf.statements) {
      const names = ts.isFunctionDeclaration(st) || ts.isClassDeclaration(st) ? [st.name && st.name.text]
        : ts.isVariableStatement(st) ? st.declarationList.declarations.map((d) => (ts.isIdentifier(d.name) ? d.name.text : null)) : [];
      for (const n of names) {
        if (!n) continue;
        if (!declared.has(n)) declared.set(n, new Set());
        /** @type {Set<string>} */ (declared.get(n)).add(rel(f));
      }
    }
  }
  const twice = [...declared].filter(([, fs]) => fs.size > 1).map(([n, fs]) => `${n}: ${[...fs].join(' ')}`);
  assert.deepEqual(twice, ['esc: app/base.js app/planted-by-test.js']);
});

/**
 * The registries each page script fills at load, as "name (owner)" texts by script: its top-level
 * code (not its functions) sets a member of, assigns into or pushes onto a top-level object of
 * another page script.
 * @param {any} prog @param {Set<string>} pageFiles
 */
function registriesFilled(prog, pageFiles) {
  const checker = prog.getTypeChecker();
  /** @type {Map<string, Set<string>>} */
  const out = new Map();
  for (const f of pageFiles) {
    const sf = prog.getSourceFile(f);
    const got = new Set();
    const target = (/** @type {any} */ node) => {
      if (!node || !ts.isIdentifier(node)) return;
      const sym = checker.getSymbolAtLocation(node);
      const decls = ((sym && sym.declarations) || []).filter((d) => DECLARING.has(d.kind) && topLevel(d));
      const from = decls.length ? decls[0].getSourceFile().fileName : null;
      if (from && from !== f && pageFiles.has(from)) got.add(`${node.text} (${rel(from).split(path.sep).join('/')})`);
    };
    const visit = (/** @type {any} */ node) => {
      if (ts.isFunctionLike(node) || ts.isClassLike(node)) return;
      if (ts.isBinaryExpression(node) && node.operatorToken.kind === ts.SyntaxKind.EqualsToken
        && (ts.isPropertyAccessExpression(node.left) || ts.isElementAccessExpression(node.left))) target(node.left.expression);
      if (ts.isCallExpression(node)) {
        const callee = node.expression;
        if (ts.isPropertyAccessExpression(callee) && callee.name.text === 'push') target(callee.expression);
        if (ts.isPropertyAccessExpression(callee) && callee.name.text === 'assign' && ts.isIdentifier(callee.expression)
          && callee.expression.text === 'Object') target(node.arguments[0]);
      }
      ts.forEachChild(node, visit);
    };
    ts.forEachChild(sf, visit);
    out.set(f, got);
  }
  return out;
}

const TABLE_HEAD = '| script | domain | may name | registries it fills |';

/** The rows of the README's table of page scripts. @param {string} text */
function tableRows(text) {
  const lines = text.split('\n');
  const at = lines.findIndex((l) => l.trim() === TABLE_HEAD);
  if (at < 0) return [];
  const rows = [];
  for (const line of lines.slice(at + 2)) {
    if (!line.startsWith('|')) break;
    const [script = '', domain = '', names = '', fills = ''] = line.replace(/^\||\|\s*$/g, '').split('|').map((c) => c.trim());
    rows.push({ script: script.replace(/`/g, ''), domain, names, fills });
  }
  return rows;
}

/** The names in backticks of a cell. @param {string} cell */
const ticked = (cell) => [...cell.matchAll(/`([^`]+)`/g)].map((m) => m[1]);

/** The namings and registries of the scripts, by the extra scripts held in memory. @type {Map<string, any>} */
const _facts = new Map();

/**
 * What is wrong in the README's table of page scripts: a script missing or out of order, a row
 * of no script, an empty domain, a row's names or registries other than the scripts'. Extra
 * scripts held in memory take their place in the order after the real one `at` gives.
 * @param {string} text @param {Record<string, string>} [extra] @param {Record<string, string>} [at]
 */
function tableFaults(text, extra = {}, at = {}) {
  const { all } = scripts();
  const order = [...all];
  for (const [f, after] of Object.entries(at)) order.splice(order.indexOf(after) + 1, 0, f);
  const src = (/** @type {string} */ f) => rel(f).split(path.sep).join('/');
  const faults = [];
  const rows = tableRows(text);
  const byScript = new Map(rows.map((r) => [r.script, r]));
  for (const f of order) if (!byScript.has(src(f))) faults.push(`no row: ${src(f)}`);
  const known = new Set(order.map(src));
  for (const r of rows) if (!known.has(r.script)) faults.push(`a row of no page script: ${r.script}`);
  const listed = rows.map((r) => r.script).filter((s) => known.has(s));
  const wanted = order.map(src).filter((s) => byScript.has(s));
  if (listed.join(' ') !== wanted.join(' ')) faults.push(`not in the page's order: ${listed.join(' ')}`);
  const key = JSON.stringify(extra);
  if (!_facts.has(key)) {
    const { out: o, prog } = namings(extra);
    _facts.set(key, { out: o, fills: registriesFilled(prog, new Set([...all, ...Object.keys(extra)])) });
  }
  const { out, fills } = _facts.get(key);
  for (const f of order) {
    const s = src(f);
    const r = byScript.get(s);
    if (!r) continue;
    if (!r.domain) faults.push(`${s}: no domain`);
    const isApp = s.startsWith('app/');
    // The bridge lists every script it names (at call time); a feature, the features it names.
    const named = [...new Set(out.filter((u) => u.file === f && src(u.from) !== 'shell-api.js').map((u) => src(u.from)))].sort();
    const tick = (/** @type {string} */ n) => `\`${n}\``;
    const names = s === 'shell-api.js' ? named.map(tick).join(', ') || 'the layer only'
      : isApp ? 'scripts before it' : ['`app/`', ...named.filter((n) => !n.startsWith('app/')).map(tick)].join(', ');
    // Words around the named scripts are the reader's.
    const same = names.includes('`') ? ticked(r.names).join(', ') === ticked(names).join(', ') : r.names === names;
    if (!same) faults.push(`${s} may name: "${r.names}", the script: "${names}"`);
    const got = [...(fills.get(f) || [])].sort();
    const said = [...r.fills.matchAll(/`([^`]+)` \(`([^`]+)`\)/g)].map((m) => `${m[1]} (${m[2]})`).sort();
    if (!said.length && r.fills !== '—') faults.push(`${s} registries: "${r.fills}" names none`);
    if (said.join(', ') !== got.join(', ')) faults.push(`${s} registries: "${said.join(', ')}", the script: "${got.join(', ')}"`);
  }
  return faults;
}

test("the README's table of page scripts has every script in order, with what it names and the registries it fills", () => {
  const readme = fs.readFileSync(path.join(ROOT, 'README.md'), 'utf8');
  assert.deepEqual(tableFaults(readme), []);
  assert.ok(tableRows(readme).length > 40, 'the table was read');
  // Each fault planted in a copy of the table is found, and only it.
  const line = (/** @type {string} */ s) => readme.split('\n').find((l) => l.startsWith(`| \`${s}\` |`)) || '';
  const planted = path.join(RENDERER, 'app', 'planted-by-test.js');
  const cases = [
    ['a row left out', readme.replace(line('app/find.js') + '\n', ''), {}, ['no row: app/find.js']],
    ['two rows swapped', readme.replace(line('history.js'), '@@').replace(line('search.js'), line('history.js')).replace('@@', line('search.js')), {},
      ['not in the page\'s order: ' + tableRows(readme).map((r) => r.script).join(' ').replace('search.js history.js', 'history.js search.js')]],
    ['a row of a script the page lacks', readme.replace(line('boot.js'), line('boot.js') + '\n| `gone.js` | nothing | `app/` | — |'), {}, ['a row of no page script: gone.js']],
    ['an empty domain', readme.replace(line('app/merge.js'), '| `app/merge.js` |  | scripts before it | — |'), {}, ['app/merge.js: no domain']],
    ['a feature named that the row leaves out', readme.replace(line('sync.js'), line('sync.js').replace(', `sync-stores.js`', '')), {},
      ['sync.js may name: "`app/`", the script: "`app/`, `sync-stores.js`"']],
    ['a registry the row leaves out', readme.replace(line('app/colors.js'), line('app/colors.js').replace(/\| [^|]+ \|$/, '| — |')), {},
      ['app/colors.js registries: "", the script: "textColors (app/editor-core.js)"']],
    ['a new script without its row', readme, { [planted]: 'viewText.soon = () => Promise.resolve("");\n' }, ['no row: app/planted-by-test.js']],
    ['a new script whose row misses its registry', readme.replace(line('app/find.js'), line('app/find.js') + '\n| `app/planted-by-test.js` | planted | scripts before it | — |'),
      { [planted]: '{ paneShown.planted = () => {}; }\nfunction later() { viewText.isLong = () => false; }\n' },
      ['app/planted-by-test.js registries: "", the script: "paneShown (app/base.js)"']],
  ];
  for (const [what, text, extra, want] of cases) {
    const at = Object.keys(extra).length ? { [planted]: path.join(RENDERER, 'app', 'find.js') } : {};
    assert.deepEqual(tableFaults(/** @type {string} */ (text), /** @type {any} */ (extra), at), want, /** @type {string} */ (what));
  }
});
