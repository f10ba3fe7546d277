// The page's calls of the core are held to the core's own command table twice: by the type check,
// through the types the build writes beside the table, and by the fake layer of the page tests,
// which refuses what the dispatcher refuses. A one-word slip in a wrapper fails both, at its call.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { loadPage, ROOT, BUILD_DIR } from './lib/page.mjs';

const ts = createRequire(import.meta.url)('typescript');
const SHELL_API = path.join(ROOT, 'renderer/shell-api.js');
const TYPES = path.join(BUILD_DIR, 'commands.d.ts');

// Each slip: the wrapper's text, the slipped text, a call of the wrapper, what the type check says
// and the dispatcher's refusal.
const SLIPS = [
  {
    what: 'a number for a text id',
    from: "_invoke('history_read', { file, id: String(id) })",
    to: "_invoke('history_read', { file, id: Number(id) })",
    call: (api) => api.historyRead('/a.md', '1700000000000'),
    checker: /'number' is not assignable to type 'string'/,
    refusal: 'invalid args `id` for command `history_read`: invalid type: a number, expected a string',
  },
  {
    what: 'kept for keep',
    from: "_invoke('draft_clear', { keep: keep || [] })",
    to: "_invoke('draft_clear', { kept: keep || [] })",
    call: (api) => api.draftClear(['d1']),
    checker: /'kept' does not exist/,
    refusal: 'command draft_clear missing required key keep',
  },
  {
    what: 'jobId for id',
    from: "_invoke('ai_stop', { id })",
    to: "_invoke('ai_stop', { jobId: id })",
    call: (api) => api.aiStop('job-1'),
    checker: /'jobId' does not exist/,
    refusal: 'command ai_stop missing required key id',
  },
  {
    what: 'folder for dir',
    from: "_invoke('read_folder', { dir })",
    to: "_invoke('read_folder', { folder: dir })",
    call: (api) => api.readFolder('/notes'),
    checker: /'folder' does not exist/,
    refusal: 'command read_folder missing required key dir',
  },
];

const CLEAN = fs.readFileSync(SHELL_API, 'utf8');

/** shell-api.js with one slip, and the line (from 1) of the slipped call. */
function slipped(slip) {
  const at = CLEAN.indexOf(slip.from);
  assert.ok(at >= 0 && CLEAN.indexOf(slip.from, at + 1) < 0, `${slip.what}: the wrapper's text is not in shell-api.js once`);
  return { text: CLEAN.slice(0, at) + slip.to + CLEAN.slice(at + slip.from.length), line: CLEAN.slice(0, at).split('\n').length };
}

/** The page's type check with shell-api.js as `text`: its diagnostics in that file, as {line, message}. */
function checkShellApi(text, old) {
  const cfg = ts.readConfigFile(path.join(ROOT, 'tests/page/tsconfig.json'), ts.sys.readFile);
  const parsed = ts.parseJsonConfigFileContent(cfg.config, ts.sys, path.join(ROOT, 'tests/page'));
  // The types of the build this run reads, wherever its folder is.
  const files = [...parsed.fileNames.filter((f) => path.basename(f) !== 'commands.d.ts'), TYPES];
  const host = ts.createCompilerHost(parsed.options);
  const read = host.getSourceFile.bind(host);
  host.getSourceFile = (name, lang, ...rest) =>
    path.resolve(name) === SHELL_API ? ts.createSourceFile(name, text, lang, true) : read(name, lang, ...rest);
  const prog = ts.createProgram(files, parsed.options, host, old);
  const sf = prog.getSourceFiles().find((f) => path.resolve(f.fileName) === SHELL_API);
  const diags = [...prog.getSyntacticDiagnostics(sf), ...prog.getSemanticDiagnostics(sf)].map((d) => ({
    line: sf.getLineAndCharacterOfPosition(d.start).line + 1,
    message: ts.flattenDiagnosticMessageText(d.messageText, ' '),
  }));
  return { prog, diags };
}

test('the type check names each slip at its call, and passes the wrappers as they are', () => {
  assert.ok(fs.existsSync(TYPES), `${TYPES} is missing: build first`);
  const clean = checkShellApi(CLEAN);
  assert.deepEqual(clean.diags, []);
  for (const slip of SLIPS) {
    const { text, line } = slipped(slip);
    const { diags } = checkShellApi(text, clean.prog);
    assert.ok(diags.length > 0, `${slip.what}: the type check passed it`);
    for (const d of diags) assert.equal(d.line, line, `${slip.what}: ${d.message}`);
    assert.ok(diags.some((d) => slip.checker.test(d.message)), `${slip.what}: ${JSON.stringify(diags)}`);
  }
});

test('the fake layer refuses each slip with the dispatcher\'s words, and answers the wrappers as they are', async () => {
  const handlers = new Proxy({}, { get: (_, cmd) => () => ({ answered: cmd }) });
  const api = loadPage({ upTo: 'shell-api.js', handlers }).ev('window.api');
  for (const slip of SLIPS) {
    assert.deepEqual({ ...(await slip.call(api)) }, { answered: slip.from.match(/'([a-z_]+)'/)[1] }, slip.what);
    const page = loadPage({ upTo: 'shell-api.js', handlers, sources: { 'shell-api.js': slipped(slip).text } });
    await assert.rejects(slip.call(page.ev('window.api')), (e) => e === slip.refusal, slip.what);
  }
});
