// The preferences dialog on the real renderer/prefs.js inside jsdom: dependency rules, what each
// kind of control commits, the AI key rules, immediate effects and the buttons' flows. The core
// is a small stand-in that merges patches like the settings store and masks the AI key.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { loadPage, RECORD_TOASTS } from './lib/page.mjs';

const MASK = '••••••••';

// Functions of scripts the page does not have, as recorders; the rest of the page is the real one.
const BEFORE = `
const effects = [];
function scheduleAutoSync() { effects.push(['scheduleAutoSync']); }
function renderSyncStatus() { effects.push(['renderSyncStatus']); }
`;

// Page functions whose effect is recorded instead: the editor's width and the toasts.
const SPIES = RECORD_TOASTS + `
setEditorWidth = (w) => { effects.push(['setEditorWidth', w]); };
applyTheme = (t) => { effects.push(['applyTheme', t]); };
applyFont = (n) => { effects.push(['applyFont', n]); };
setFocusMode = (on) => { effects.push(['setFocusMode', on]); };
setTypewriter = (on) => { effects.push(['setTypewriter', on]); };
scheduleAutoSync = () => { effects.push(['scheduleAutoSync']); };
renderSyncStatus = () => { effects.push(['renderSyncStatus']); };
paintTextColorsSoon = () => { effects.push(['paintTextColorsSoon']); };
state.folder = '/home/u/notes';
`;

// The core's own defaults, from the file it embeds, with two values of these tests: a large-file
// limit unlike the core's (so a control shows the answer, not a default of its own) and the AI
// service at an address that resolves nowhere.
const CORE_DEFAULTS = JSON.parse(fs.readFileSync(new URL('../../src/settings/defaults.json', import.meta.url), 'utf8'));
const DEFAULTS = {
  ...CORE_DEFAULTS,
  largeFileKB: 512,
  ai: { ...CORE_DEFAULTS.ai, baseUrl: 'https://api.deepseek.test/v1' },
};

/** The settings store's side: group members merged, secrets kept apart, the AI key masked. */
function fakeCore(init = {}) {
  const core = {
    values: JSON.parse(JSON.stringify({ ...DEFAULTS, ...init.values })),
    aiKey: init.aiKey ?? 'sk-real-key',
    secrets: { password: 'pw', secretKey: '' },
    persisted: { aiKey: true, password: true, secretKey: true, ...init.persisted },
    patches: [],
    view() {
      const v = JSON.parse(JSON.stringify(core.values));
      v.ai.apiKey = core.aiKey ? MASK : '';
      Object.assign(v.sync, core.secrets);
      v.version = '2.3.0';
      v.userData = '/home/u/.config/Mirelo';
      v.secretsPersisted = { ...core.persisted };
      v.secretFields = { aiKey: 'ai.apiKey', password: 'sync.password', secretKey: 'sync.secretKey' };
      return v;
    },
    apply(patch) {
      const p = JSON.parse(JSON.stringify(patch));
      core.patches.push(JSON.parse(JSON.stringify(patch)));
      if (p.ai && typeof p.ai === 'object' && 'apiKey' in p.ai) {
        if (p.ai.apiKey !== MASK) core.aiKey = String(p.ai.apiKey);
        delete p.ai.apiKey;
      }
      if (p.sync && typeof p.sync === 'object') {
        for (const n of ['password', 'secretKey']) if (n in p.sync) { core.secrets[n] = String(p.sync[n]); delete p.sync[n]; }
      }
      for (const [k, val] of Object.entries(p)) {
        if (['ai', 'sync', 'pdf', 'customUpload'].includes(k) && core.values[k] && val && typeof val === 'object') Object.assign(core.values[k], val);
        else core.values[k] = val;
      }
      return core.view();
    },
  };
  return core;
}

function makePage(init) {
  const core = fakeCore(init);
  const calls = [];
  const header = (h, k) => decodeURIComponent(h[k] || '');
  const page = loadPage({
    before: BEFORE,
    handlers: {
      get_settings: () => core.view(),
      set_settings: ({ patch }) => core.apply(patch),
      open_user_dir: ({ sub }) => { calls.push(['openUserDir', sub ?? '']); return null; },
      open_external: ({ url }) => { calls.push(['openExternal', url]); return null; },
      ai_models: ({ baseUrl, apiKey }) => { calls.push(['aiModels', apiKey == null ? { baseUrl } : { baseUrl, apiKey }]); return page.window.modelsReply; },
      ai_chat: ({ req }) => {
        calls.push(['aiChat', JSON.parse(JSON.stringify(req))]);
        if (page.window.chatFails) throw page.window.chatFails;
        return null;
      },
      save_image: (body, { headers }) => {
        calls.push(['saveImage', { name: header(headers, 'x-name'), docPath: header(headers, 'x-doc'), upload: headers['x-upload'] === '1', data: body }]);
        return page.window.imageReply;
      },
    },
  });
  const run = page.ev;
  run(SPIES);
  run('state.settings = ' + JSON.stringify(core.view()));
  const emit = (name, ...args) => page.layer.emit(name, args);
  const w = page.window;
  const $ = (q) => w.document.querySelector(q);
  return { w, core, calls, emit, errors: page.errors, run, $, $$: (q) => [...w.document.querySelectorAll(q)] };
}

const plain = (v) => JSON.parse(JSON.stringify(v));
const settle = async () => { for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0)); };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Sets a control the way a person would and fires what the browser fires. */
async function set(page, key, value, how = 'change') {
  const el = page.$(`[data-key="${key}"]`);
  assert.ok(el, 'control of ' + key);
  if (el.type === 'checkbox') el.checked = value;
  else el.value = value;
  if (how === 'enter') el.dispatchEvent(new page.w.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  else if (how === 'input') el.dispatchEvent(new page.w.Event('input', { bubbles: true }));
  else el.dispatchEvent(new page.w.Event('change', { bubbles: true }));
  await settle();
}
const visible = (page, key) => {
  const el = page.$(`[data-key="${key}"]`);
  assert.ok(el, 'row of ' + key);
  for (let n = el; n; n = n.parentElement) if (n.hidden) return false;
  return true;
};
const effects = (page) => plain(page.run('effects'));

describe('dependency rules', () => {
  test('the rule itself: equal and different, dotted keys, missing values as empty text', () => {
    const { run } = makePage();
    const cases = [
      ['imageFolder=custom', { imageFolder: 'custom' }, true],
      ['imageFolder=custom', { imageFolder: 'assets' }, false],
      ['imageCompress!=off', { imageCompress: 'off' }, false],
      ['imageCompress!=off', {}, true],
      ['sync.provider=s3', { sync: { provider: 's3' } }, true],
      ['sync.provider!=off', { sync: null }, true],
      ['sync.provider=webdav', {}, false],
      ['lineHeight=0', { lineHeight: 0 }, true],
    ];
    for (const [rule, s, want] of cases) assert.equal(run(`_prefDepOk(${JSON.stringify(rule)}, ${JSON.stringify(s)})`), want, rule + ' ' + JSON.stringify(s));
  });

  test('image rows follow the folder, compression and upload mode', async () => {
    const page = makePage();
    page.run('openPreferences("image")');
    const custom = ['customUpload.url', 'customUpload.field', 'customUpload.urlPath', 'customUpload.urlPrefix', 'customUpload.headers', 'customUpload.formData'];
    const steps = [
      [null, null, { imageCustomDir: false, imageQuality: false, imageMaxWidth: false, uploadAuto: false, picgoUrl: false, 'customUpload.url': false }],
      ['imageFolder', 'custom', { imageCustomDir: true }],
      ['imageFolder', 'same', { imageCustomDir: false }],
      ['imageCompress', 'webp', { imageQuality: true, imageMaxWidth: true }],
      ['uploadMode', 'picgo', { uploadAuto: true, picgoUrl: true, ...Object.fromEntries(custom.map((k) => [k, false])) }],
      ['uploadMode', 'custom', { uploadAuto: true, picgoUrl: false, ...Object.fromEntries(custom.map((k) => [k, true])) }],
      ['uploadMode', 'off', { uploadAuto: false, picgoUrl: false, 'customUpload.url': false }],
    ];
    for (const [key, value, want] of steps) {
      if (key) await set(page, key, value);
      for (const [k, shown] of Object.entries(want)) assert.equal(visible(page, k), shown, `${key}=${value}: ${k}`);
      const testBtn = page.$('[data-act="test-upload"]');
      assert.equal(!testBtn.parentElement.hidden, page.run('state.settings.uploadMode') !== 'off', 'test upload button');
    }
  });

  test('sync rows follow the provider, and the section is drawn again', async () => {
    const page = makePage();
    page.run('openPreferences("sync")');
    const webdav = ['sync.url', 'sync.username', 'sync.password', 'sync.remoteDir'];
    const s3 = ['sync.endpoint', 'sync.region', 'sync.bucket', 'sync.accessKey', 'sync.secretKey', 'sync.prefix', 'sync.virtualHost'];
    const cases = [
      ['off', []],
      ['cloud', ['sync.cloudDir', 'sync.auto', 'sync.interval']],
      ['webdav', [...webdav, 'sync.auto', 'sync.interval']],
      ['s3', [...s3, 'sync.auto', 'sync.interval']],
    ];
    for (const [provider, shown] of cases) {
      await set(page, 'sync.provider', provider);
      assert.equal(page.$('[data-key="sync.provider"]').value, provider);
      for (const k of ['sync.cloudDir', ...webdav, ...s3, 'sync.auto', 'sync.interval']) {
        assert.equal(visible(page, k), shown.includes(k), `${provider}: ${k}`);
      }
      assert.equal(!page.$('[data-act="test-sync"]').parentElement.hidden, provider !== 'off');
    }
    assert.equal(page.$('[data-key="sync.cloudDir"]').placeholder, 'notes');
    assert.match(page.$('.pref-note:last-child').textContent, /当前文件夹：\/home\/u\/notes/);
  });
});

describe('rows and defaults', () => {
  test('every row edits a setting the core has a default for, of the kind its control commits', () => {
    const page = makePage();
    const rows = JSON.parse(page.run(`JSON.stringify(Object.values(PREF_ROWS).flat().filter((r) => r.k)
      .map((r) => ({ k: r.k, c: r.c, o: (typeof r.o === 'function' ? r.o() : r.o || []).map((o) => o.v) })))`));
    assert.ok(rows.length > 40, 'the rows were read');
    // The three secrets are kept apart from the record; the core adds them to its view.
    const secrets = new Set();
    const kinds = { switch: 'boolean', text: 'string', password: 'string', area: 'string', css: 'string', model: 'string', provider: 'string' };
    const missing = [];
    for (const r of rows) {
      const [g, m] = r.k.split('.');
      const def = m === undefined ? CORE_DEFAULTS[g] : CORE_DEFAULTS[g] && CORE_DEFAULTS[g][m];
      if (def === undefined) {
        if (r.c === 'password') { secrets.add(r.k); continue; }
        missing.push(r.k);
        continue;
      }
      if (r.c === 'select') {
        for (const v of r.o) {
          const committed = v !== '' && !Number.isNaN(Number(v)) ? Number(v) : v;
          assert.equal(typeof committed, typeof def, `${r.k}: the option ${v} commits the default's kind`);
        }
      } else {
        assert.equal(typeof def, kinds[r.c], `${r.k}: a ${r.c} row edits a ${typeof def}`);
      }
    }
    assert.deepEqual(missing, [], 'rows without a default');
    assert.deepEqual([...secrets].sort(), ['ai.apiKey', 'sync.password', 'sync.secretKey']);
  });
});

describe('committing', () => {
  test('each kind of control sends a patch of the right type', async () => {
    const cases = [
      ['general', 'autoSave', true, 'change', { autoSave: true }],
      ['general', 'largeFileKB', '999999', 'change', { largeFileKB: 999999 }],
      ['editor', 'editorWidth', '0', 'change', { editorWidth: 0 }],
      ['editor', 'lineHeight', '1.65', 'change', { lineHeight: 1.65 }],
      ['editor', 'fontSize', '18', 'change', { fontSize: 18 }],
      ['appearance', 'theme', 'night', 'change', { theme: 'night' }],
      ['appearance', 'fontFamily', 'LXGW WenKai', 'change', { fontFamily: 'LXGW WenKai' }],
      ['image', 'imageQuality', '0.6', 'change', { imageQuality: 0.6 }],
      ['export', 'pdf.pageSize', 'A5', 'change', { pdf: { ...DEFAULTS.pdf, pageSize: 'A5' } }],
      ['export', 'pdf.header', true, 'change', { pdf: { ...DEFAULTS.pdf, header: true } }],
      ['export', 'wechatTheme', 'green', 'change', { wechatTheme: 'green' }],
      ['ai', 'ai.temperature', '1.0', 'change', { ai: { ...DEFAULTS.ai, temperature: 1 } }],
    ];
    for (const [section, key, value, how, want] of cases) {
      const page = makePage();
      page.run(`openPreferences(${JSON.stringify(section)})`);
      await set(page, key, value, how);
      assert.deepEqual(page.core.patches, [want], key);
      const sent = page.core.patches[0][key.split('.')[0]];
      const member = key.includes('.') ? sent[key.split('.')[1]] : sent;
      assert.equal(typeof member, typeof Object.values(want)[0] === 'object' ? typeof Object.values(want)[0][key.split('.')[1]] : typeof Object.values(want)[0], key + ' type');
    }
  });

  test('a changed group member sends the whole group; a sync change carries the sync secrets', async () => {
    const page = makePage({ values: { sync: { ...DEFAULTS.sync, provider: 'webdav' } } });
    page.run('openPreferences("sync")');
    await set(page, 'sync.url', 'https://dav.example.test/dav/');
    assert.deepEqual(page.core.patches, [{ sync: { ...DEFAULTS.sync, provider: 'webdav', url: 'https://dav.example.test/dav/', password: 'pw', secretKey: '' } }]);
    assert.deepEqual(effects(page), [['scheduleAutoSync'], ['renderSyncStatus']]);
  });

  test('text fields commit on leaving or Enter, once per change', async () => {
    const page = makePage({ values: { uploadMode: 'picgo' } });
    page.run('openPreferences("image")');
    await set(page, 'picgoUrl', 'http://127.0.0.1:9/upload', 'input');
    assert.equal(page.core.patches.length, 0, 'typing alone commits nothing');
    await set(page, 'picgoUrl', 'http://127.0.0.1:9/upload', 'enter');
    assert.deepEqual(page.core.patches, [{ picgoUrl: 'http://127.0.0.1:9/upload' }]);
    page.$('[data-key="picgoUrl"]').dispatchEvent(new page.w.Event('change', { bubbles: true }));
    await settle();
    assert.equal(page.core.patches.length, 1, 'the blur after Enter sends nothing more');
    await set(page, 'picgoUrl', '', 'change');
    assert.deepEqual(page.core.patches.at(-1), { picgoUrl: '' });
  });

  test('the style sheet and the prompts commit 400 ms after the last keystroke', async () => {
    const page = makePage({ values: { ai: { ...DEFAULTS.ai, prompts: [{ name: 'A', prompt: 'do a' }, { name: 'B', prompt: 'do b' }] } } });
    page.run('openPreferences("appearance")');
    await set(page, 'customCSS', 'h1{color:red}', 'input');
    await sleep(150);
    await set(page, 'customCSS', 'h1{color:blue}', 'input');
    assert.equal(page.core.patches.length, 0);
    await sleep(480);
    assert.deepEqual(page.core.patches, [{ customCSS: 'h1{color:blue}' }]);
    assert.equal(page.$('#custom-css').textContent, 'h1{color:blue}', 'applied at once');
    assert.ok(page.$('#custom-css').previousElementSibling.id === 'prefs-style', 'after the page style sheets');

    page.run('openPreferences("ai")');
    const rows = () => page.$$('.pp-row');
    assert.deepEqual(rows().map((r) => r.querySelector('.pp-name').value), ['A', 'B']);
    page.$('[data-act="add-prompt"]').click();
    await settle();
    assert.equal(rows().length, 3);
    assert.equal(page.w.document.activeElement, rows()[2].querySelector('.pp-name'));
    assert.equal(page.core.patches.length, 1, 'an empty row is not saved yet');
    rows()[2].querySelector('.pp-name').value = '  小红书 ';
    rows()[2].querySelector('.pp-name').dispatchEvent(new page.w.Event('input', { bubbles: true }));
    await sleep(480);
    const expectPrompts = [{ name: 'A', prompt: 'do a' }, { name: 'B', prompt: 'do b' }, { name: '小红书', prompt: '' }];
    assert.deepEqual(page.core.patches.at(-1).ai.prompts, expectPrompts);
    assert.ok(!('apiKey' in page.core.patches.at(-1).ai), 'prompts do not carry the key');
    rows()[0].querySelector('.pp-del').click();
    await settle();
    assert.deepEqual(page.core.patches.at(-1).ai.prompts, expectPrompts.slice(1), 'delete sends at once');
    assert.equal(page.core.aiKey, 'sk-real-key');
  });

  test('the AI key: sent only from its own field, never kept or shown by the page', async () => {
    const page = makePage();
    page.run('openPreferences("ai")');
    const keyField = () => page.$('[data-key="ai.apiKey"]');
    assert.equal(keyField().type, 'password');
    assert.equal(keyField().value, MASK, 'the field shows the mask of the view');

    await set(page, 'ai.model', 'deepseek-reasoner');
    assert.deepEqual(page.core.patches, [{ ai: { ...DEFAULTS.ai, model: 'deepseek-reasoner' } }]);
    assert.equal(page.run('state.settings.ai.apiKey'), MASK);

    await set(page, 'ai.apiKey', 'sk-new', 'enter');
    assert.equal(page.core.patches.at(-1).ai.apiKey, 'sk-new');
    assert.equal(page.core.aiKey, 'sk-new');
    assert.equal(page.run('state.settings.ai.apiKey'), MASK, 'the page holds the mask, not the key');
    assert.equal(keyField().value, MASK);

    await set(page, 'ai.baseUrl', 'https://api.deepseek.test/v2');
    assert.ok(!('apiKey' in page.core.patches.at(-1).ai));
    assert.equal(page.core.aiKey, 'sk-new');

    await set(page, 'ai.apiKey', '');
    assert.equal(page.core.patches.at(-1).ai.apiKey, '', 'the empty field deletes the key');
    assert.equal(page.core.aiKey, '');
    assert.equal(page.core.patches.length, 4);
  });

  test('a provider preset fills address and model; custom keeps what was typed', async () => {
    const page = makePage({ values: { ai: { ...DEFAULTS.ai, provider: 'mystery', baseUrl: 'http://mine.test/v1', model: 'm1' } } });
    page.run('openPreferences("ai")');
    assert.equal(page.$('[data-key="ai.provider"]').value, 'custom', 'an unknown provider shows custom');
    await set(page, 'ai.provider', 'custom');
    assert.deepEqual(page.core.patches, [{ ai: { ...DEFAULTS.ai, provider: 'custom', baseUrl: 'http://mine.test/v1', model: 'm1' } }]);
    assert.equal(page.$('[data-key="ai.baseUrl"]').value, 'http://mine.test/v1');

    await set(page, 'ai.provider', 'ollama');
    assert.equal(page.core.patches.length, 3);
    assert.deepEqual(page.core.patches[2], { ai: { ...DEFAULTS.ai, provider: 'ollama', baseUrl: 'http://127.0.0.1:11434/v1', model: 'qwen2.5:7b' } });
    assert.equal(page.$('[data-key="ai.baseUrl"]').value, 'http://127.0.0.1:11434/v1', 'section drawn again');
    assert.equal(page.$('[data-key="ai.model"]').value, 'qwen2.5:7b');
    assert.equal(page.$('[data-key="ai.apiKey"]').placeholder, '本地模型不需要');
    const link = page.$('.pref-link');
    assert.equal(link.textContent, '下载安装 ↗');
    link.click();
    await settle();
    assert.deepEqual(page.calls.at(-1), ['openExternal', page.run('AI_PROVIDERS.ollama.site')]);
    await set(page, 'ai.provider', 'deepseek');
    assert.equal(page.$('.pref-link').textContent, '获取 API Key ↗');
    assert.equal(page.core.aiKey, 'sk-real-key');
  });

  test('immediate effects by key', async () => {
    const cases = [
      ['appearance', 'theme', 'dracula', [['applyTheme', 'dracula'], ['paintTextColorsSoon']]],
      ['editor', 'fontSize', '20', [['applyFont', 20]]],
      ['editor', 'editorWidth', '1200', [['setEditorWidth', 1200]]],
      ['editor', 'focusMode', true, [['setFocusMode', true]]],
      ['editor', 'typewriterMode', true, [['setTypewriter', true]]],
      ['general', 'hotExit', true, []],
    ];
    for (const [section, key, value, want] of cases) {
      const page = makePage();
      page.run(`openPreferences(${JSON.stringify(section)})`);
      await set(page, key, value);
      assert.deepEqual(effects(page), want, key);
    }

    const page = makePage();
    page.run(`
      var editorText = 'typed but not stashed';
      var editorBox = document.createElement('div');
      vditor = { vditor: { options: { preview: { hljs: { lineNumber: false } } } },
        getValue: () => editorText, setValue: (t) => { editorText = t; editorBox.scrollTop = 0; effects.push(['setValue', t]); } };
      activeTab = { content: 'stale' };
      editorEl = () => editorBox;
      stashActive = () => { activeTab.content = editorText; effects.push(['stashActive']); };
      editorBox.scrollTop = 300;`);
    page.run('openPreferences("editor")');
    await set(page, 'codeLineNumbers', true);
    assert.deepEqual(page.core.patches.at(-1), { codeLineNumbers: true });
    assert.equal(page.run('vditor.vditor.options.preview.hljs.lineNumber'), true);
    assert.deepEqual(effects(page), [['stashActive'], ['setValue', 'typed but not stashed']], 'the editor text, set again');
    assert.equal(page.run('editorBox.scrollTop'), 300, 'scroll kept');

    await set(page, 'lineHeight', '1.9');
    assert.equal(page.w.document.documentElement.style.getPropertyValue('--line-height-user'), '1.9');
    assert.ok(page.w.document.body.classList.contains('user-lh'));
  });
});

describe('setPref and applyAppearance', () => {
  test('setPref: the page copy first, a group replaced whole, then the answer overlaid', async () => {
    const page = makePage();
    page.run('state.settings.pageOnly = 1');
    const p = page.run('setPref({ pdf: { pageSize: "A3" }, fontSize: 13 })');
    assert.deepEqual(plain(page.run('state.settings.pdf')), { pageSize: 'A3' }, 'whole group replaced at once');
    await p;
    assert.deepEqual(plain(page.run('state.settings.pdf')), { ...DEFAULTS.pdf, pageSize: 'A3' }, 'the answer overlaid');
    assert.equal(page.run('state.settings.fontSize'), 13);
    assert.equal(page.run('state.settings.pageOnly'), 1, 'members the answer lacks stay');
  });

  test('applyAppearance table', () => {
    const page = makePage();
    const root = page.w.document.documentElement.style;
    const body = page.w.document.body.classList;
    const cases = [
      [{ fontFamily: 'LXGW WenKai', lineHeight: 1.5, editorWidth: 1000, customCSS: 'p{}' }, ['"LXGW WenKai"', 'LXGW WenKai'], '1.5', '1000px', 'p{}'],
      [{ fontFamily: '', lineHeight: 0, editorWidth: 0, customCSS: '' }, [''], '', '100%', ''],
      [{ fontFamily: '   ', lineHeight: 0, editorWidth: 860 }, [''], '', '860px', ''],
    ];
    for (const [s, font, lh, width, css] of cases) {
      page.run('state.settings = ' + JSON.stringify(s) + '; applyAppearance()');
      assert.ok(font.includes(root.getPropertyValue('--font-user')), JSON.stringify(s));
      assert.equal(body.contains('user-font'), font[0] !== '');
      assert.equal(root.getPropertyValue('--line-height-user'), lh);
      assert.equal(body.contains('user-lh'), lh !== '');
      assert.equal(root.getPropertyValue('--editor-w'), width);
      assert.equal(page.$('#custom-css').textContent, css);
    }
    assert.equal(page.$$('#custom-css').length, 1);
  });
});

describe('the dialog', () => {
  test('sections: the list, the chosen one marked, a non-text opens general, an unknown one is empty', () => {
    const page = makePage();
    page.run('commands.preferences()');
    assert.equal(page.$('.modal-title').textContent, '偏好设置');
    assert.deepEqual(page.$$('.pref-nav button').map((b) => b.textContent), ['通用', '编辑器', '外观', '图片', '同步', '导出与发布', 'AI 助手', '关于']);
    assert.deepEqual(page.$$('.pref-nav .on').map((b) => b.dataset.sec), ['general']);
    assert.equal(page.$('[data-key="restoreSession"]').checked, true);
    assert.equal(page.$('[data-key="largeFileKB"]').value, '512');
    page.$('[data-sec="export"]').click();
    assert.equal(page.$('[data-key="pdf.pageSize"]').value, 'A4');
    assert.equal(page.$$('.modal').length, 1);

    page.run('commands.preferences({})');
    assert.deepEqual(page.$$('.pref-nav .on').map((b) => b.dataset.sec), ['general']);
    page.run('commands.preferences("nope")');
    assert.deepEqual(page.$$('.pref-nav .on'), []);
    assert.equal(page.$('.pref-body').innerHTML, '');
    page.run('commands["sync-settings"]()');
    assert.deepEqual(page.$$('.pref-nav .on').map((b) => b.dataset.sec), ['sync']);
    assert.equal(page.$$('.modal').length, 1);
  });

  test('selects show stored numbers and values that no option has', () => {
    const page = makePage({ values: { fontSize: 19, ai: { ...DEFAULTS.ai, temperature: 1 } } });
    page.run('openPreferences("editor")');
    assert.equal(page.$('[data-key="fontSize"]').value, '19');
    assert.equal(page.$('[data-key="lineHeight"]').selectedOptions[0].textContent, '跟随主题');
    page.run('openPreferences("ai")');
    assert.equal(page.$('[data-key="ai.temperature"]').selectedOptions[0].textContent, '发散（1.0）');
  });

  test('a secret the key store did not keep is flagged beside its field', async () => {
    const page = makePage({ persisted: { aiKey: false, password: false }, values: { sync: { ...DEFAULTS.sync, provider: 'webdav' } } });
    page.run('openPreferences("ai")');
    const warn = () => page.$('[data-secret="aiKey"]');
    assert.equal(warn().hidden, false);
    assert.equal(warn().textContent, '未能保存到系统钥匙串，本次运行结束后需要重新填写');
    assert.ok(warn().closest('.pref-row').querySelector('[data-key="ai.apiKey"]'), 'beside the key field');

    page.core.persisted.aiKey = true;
    await set(page, 'ai.apiKey', 'sk-other', 'enter');
    assert.equal(warn().hidden, true, 'the fresh answer clears it');

    page.run('openPreferences("sync")');
    assert.equal(page.$('[data-secret="password"]').hidden, false);
    assert.equal(page.$('[data-secret="secretKey"]').hidden, true, 'an empty secret is not flagged');

    const old = makePage();
    old.run('delete state.settings.secretsPersisted; openPreferences("ai")');
    assert.equal(old.$('[data-secret="aiKey"]').hidden, true, 'a view without flags shows no warning');
  });

  test('the model list: fetching, failures, empty lists and choosing one', async () => {
    const page = makePage();
    page.run('openPreferences("ai")');
    const box = () => page.$('.pref-models');
    page.w.modelsReply = { error: '接口返回 401' };
    page.$('[data-act="models"]').click();
    assert.equal(box().textContent, '获取中…');
    await settle();
    assert.equal(box().textContent, '获取失败：接口返回 401');
    assert.deepEqual(plain(page.calls.at(-1)), ['aiModels', { baseUrl: 'https://api.deepseek.test/v1' }], 'the stored key applies');

    page.w.modelsReply = { models: [] };
    page.$('[data-act="models"]').click();
    await settle();
    assert.equal(box().textContent, '没有返回模型');

    page.w.modelsReply = { models: Array.from({ length: 90 }, (_, i) => `m${i}`).concat(['<b>x</b>']) };
    page.$('[data-act="models"]').click();
    await settle();
    assert.equal(box().querySelectorAll('[data-model]').length, 80);
    box().querySelectorAll('[data-model]')[3].click();
    await settle();
    assert.equal(page.$('[data-key="ai.model"]').value, 'm3');
    assert.equal(page.core.patches.at(-1).ai.model, 'm3');
    assert.ok(!('apiKey' in page.core.patches.at(-1).ai));
    assert.deepEqual([...box().querySelectorAll('.on')].map((b) => b.textContent), ['m3']);
  });

  test('the AI connection test collects the streamed reply of its own job', async () => {
    const page = makePage();
    page.run('openPreferences("ai")');
    const line = () => page.$('[data-result="ai"]');
    page.$('[data-act="test-ai"]').click();
    await settle();
    assert.equal(line().textContent, '连接中…');
    const [, req] = page.calls.find((c) => c[0] === 'aiChat');
    assert.match(req.id, /^test\d+$/);
    assert.deepEqual({ ...req, id: 0 }, { id: 0, baseUrl: 'https://api.deepseek.test/v1', model: 'deepseek-chat', temperature: 0.2, messages: [{ role: 'user', content: '只回复“你好”两个字' }] });
    page.emit('ai-chunk', 'other-job', 'noise', '');
    page.emit('ai-chunk', req.id, '  你', '');
    page.emit('ai-chunk', req.id, '好' + '！'.repeat(60), 'thinking');
    page.emit('ai-done', req.id);
    await settle();
    assert.equal(line().textContent, '连接成功 ✓ 模型回复：你好' + '！'.repeat(38));
    assert.ok(line().classList.contains('ok'));

    page.$('[data-act="test-ai"]').click();
    await settle();
    const second = page.calls.filter((c) => c[0] === 'aiChat').at(-1)[1];
    page.emit('ai-error', second.id, '接口返回 401（API Key 不正确或已失效）：bad key');
    await settle();
    assert.equal(line().textContent, '接口返回 401（API Key 不正确或已失效）：bad key');
    assert.ok(line().classList.contains('err'));

    page.w.chatFails = '命令尚未实现：ai_chat';
    page.$('[data-act="test-ai"]').click();
    await settle();
    assert.equal(line().textContent, '命令尚未实现：ai_chat');
  });

  test('the upload test sends a 1 x 1 PNG and reports the answer', async () => {
    const cases = [
      [{ src: 'https://img.test/a.png', local: '/tmp/x.png', uploaded: true }, ['上传成功：https://img.test/a.png', 5000]],
      [{ src: 'assets/a.png', local: '/tmp/x.png', error: 'PicGo 没有响应' }, ['上传失败：PicGo 没有响应', 6000]],
      [{ src: 'assets/a.png', local: '/tmp/x.png' }, ['上传失败：未知错误', 6000]],
    ];
    for (const [reply, [msg, ms]] of cases) {
      const page = makePage({ values: { uploadMode: 'picgo' } });
      page.w.imageReply = reply;
      page.run('openPreferences("image")');
      page.$('[data-act="test-upload"]').click();
      await settle();
      const [, args] = page.calls.find((c) => c[0] === 'saveImage');
      assert.equal(args.name, 'mirelo-test.png');
      assert.equal(args.upload, true);
      assert.equal(args.docPath, '');
      assert.deepEqual([...args.data.slice(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
      const toasts = plain(page.run('toasts'));
      assert.deepEqual(toasts[0], { msg: '正在测试上传…', ms: 8000 });
      assert.deepEqual(toasts.at(-1), { msg, ms });
    }
  });

  test('data folder buttons, about, and an edit still open when Escape closes the dialog', async () => {
    const page = makePage();
    page.run('openPreferences("about")');
    assert.match(page.$('.pref-about h2').textContent, /^Mirelo 2\.3\.0$/);
    assert.equal(page.$('.pref-note code').textContent, '/home/u/.config/Mirelo');
    page.$('[data-act="user-dir"]').click();
    await settle();
    assert.deepEqual(plain(page.calls.at(-1)), ['openUserDir', '']);

    page.run('openPreferences("appearance")');
    await set(page, 'fontFamily', 'Noto Serif CJK SC', 'input');
    page.run('_prefOpen.close()');
    await settle();
    assert.deepEqual(page.core.patches, [{ fontFamily: 'Noto Serif CJK SC' }]);
    assert.deepEqual(page.errors, []);
  });
});
