// The AI panel on the real renderer/ai.js in jsdom, over a stand-in editor in source mode: what
// each action sends, how the answer's events drive the panel, what applying writes, and the
// update notice of the shell.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, tick } from './lib/page.mjs';

function setup({ text = '', sel = [0, 0], settings = {}, handlers = {} } = {}) {
  const sent = [];
  const page = loadPage({
    handlers: {
      ai_chat: (args) => { sent.push(args.req); return null; },
      ai_stop: (args) => { sent.push({ stop: args.id }); return null; },
      set_settings: (args) => ({ ...page.ev('state.settings'), ...args.patch }),
      ...handlers,
    },
  });
  const { document, ev } = page;
  const root = document.getElementById('vditor');
  const ta = document.createElement('textarea');
  ta.className = 'vditor-sv';
  root.appendChild(ta);
  ta.value = text;
  ta.setSelectionRange(sel[0], sel[1]);
  page.w = page.window;
  page.w.__ta = ta;
  ev(`vditor = { getCurrentMode: () => 'sv', getValue: () => window.__ta.value, insertValue: () => {}, focus: () => window.__ta.focus(), lute: null };
      state.settings = ${JSON.stringify({ version: '2.3.0', ai: { provider: 'deepseek', baseUrl: 'http://127.0.0.1:9/v1', model: 'm', temperature: 0.7, prompts: [] }, ...settings })};
      markSettingsLoaded();`);
  const $ = (s) => document.querySelector(s);
  const emit = (name, payload) => page.layer.emit(name, payload);
  const visible = () => Array.from(document.querySelectorAll('.ai-bar button')).filter((b) => !b.hidden).map((b) => b.textContent);
  return { ...page, ta, sent, $, emit, visible };
}

describe('AI panel', () => {
  test('the preferences list every provider preset', () => {
    const p = setup();
    const html = p.ev(`_prefRowHTML({ k: 'ai.provider', c: 'provider', l: '服务商' }, state.settings)`);
    for (const name of ['DeepSeek', '通义千问（阿里云百炼）', 'Kimi（月之暗面）', '智谱 GLM', '硅基流动', 'OpenAI',
      'Ollama（本地模型）', 'LM Studio（本地模型）', 'llama.cpp server（本地）', '自定义（OpenAI 兼容）']) {
      assert.ok(html.includes('>' + name + '<'), name);
    }
    assert.equal(p.ev('AI_PROVIDERS.ollama.baseUrl'), 'http://127.0.0.1:11434/v1');
  });

  test('cleanAI drops reasoning blocks and one enclosing Markdown fence', () => {
    const p = setup();
    const cases = [
      ['<think>hmm</think>答案', '答案'],
      ['前<think>open to the end', '前'],
      ['```markdown\n# 标题\n正文\n```', '# 标题\n正文'],
      ['```MD\nx\n```', 'x'],
      ['```\nplain\n```', 'plain'],
      ['```js\ncode\n```', '```js\ncode\n```'],
      ['  text  ', 'text'],
    ];
    for (const [inp, want] of cases) assert.equal(p.ev(`cleanAI(${JSON.stringify(inp)})`), want, inp);
  });

  test('polish without a selection works on the paragraph and replaces it', async () => {
    const text = '第一段。\n\n第二段的内容。\n\n第三段。';
    const caret = text.indexOf('的内容');
    const p = setup({ text, sel: [caret, caret] });
    p.ev(`openAI('polish')`);
    assert.equal(p.sent.length, 1);
    const req = p.sent[0];
    assert.equal(req.messages[0].role, 'system');
    assert.equal(req.messages[1].content, '润色下面的文字，让表达更流畅、准确、有文采，但不要改变原意和信息量：\n\n第二段的内容。');
    assert.equal(req.temperature, 0.7);
    assert.match(p.$('.ai-scope').textContent, /当前段落（\d+ 字）/);
    assert.deepEqual(p.visible(), ['停止']);
    p.emit('ai-chunk', ['other', '不是这个', '']);
    p.emit('ai-chunk', [req.id, '新的<think>想', '推']);
    p.emit('ai-chunk', [req.id, '</think>第二段。', '']);
    p.emit('ai-done', [req.id]);
    await tick(30);
    assert.equal(p.$('.ai-out').textContent.includes('不是这个'), false);
    assert.equal(p.$('.ai-think-body').textContent, '推想');
    assert.deepEqual(p.visible(), ['重新生成', '复制', '插入到下方', '替换当前段落']);
    p.$('.ai-primary').click();
    assert.equal(p.ta.value, '第一段。\n\n新的第二段。\n\n第三段。');
    assert.equal(p.$('#ai-panel').hidden, true);
  });

  test('the badge names the preset, 自定义 only for an unknown provider; 重新生成 shows whenever nothing runs', () => {
    const cases = [['custom', '自定义（OpenAI 兼容）'], ['deepseek', 'DeepSeek'], ['gone', '自定义']];
    for (const [provider, name] of cases) {
      const p = setup({ text: '一段。', settings: { ai: { provider, baseUrl: 'http://127.0.0.1:9/v1', model: 'm1', prompts: [] } } });
      p.ev(`openAI()`);
      assert.equal(p.$('.ai-badge').textContent, name + ' · m1', provider);
      assert.deepEqual(p.visible(), ['重新生成'], 'before a first run');
      p.$('.ai-retry').click();
      assert.equal(p.sent.length, 0, 'nothing to run again yet');
    }
  });

  test('an answer past the preview size shows its start as plain text and a note, and is applied whole', async () => {
    const p = setup({ text: '第一段。\n\n第二段。', sel: [1, 1] });
    p.ev(`openAI('polish')`);
    const id = p.sent[0].id;
    const max = p.ev('AI_PREVIEW_MAX');
    const n = (p.ev('AI_PREVIEW_DONE_MAX') + max) / 1000;
    const piece = '长'.repeat(1000) + '\n\n';
    for (let i = 0; i < n; i++) p.emit('ai-chunk', [id, piece, '']);
    await tick(60);
    assert.equal(p.$('.ai-plain').textContent.length, max);
    assert.match(p.$('.ai-note').textContent, /回答很长（已收到 [\d,]+ 个字符），预览只显示开头部分/);
    assert.deepEqual(p.visible(), ['停止']);
    p.emit('ai-done', [id]);
    await tick(30);
    assert.match(p.$('.ai-note').textContent, /复制或应用时用的是完整内容/);
    p.$('.ai-primary').click();
    const whole = piece.repeat(n).trim();
    assert.equal(p.ta.value, whole + '\n\n第二段。');
  });

  test('a finished answer past the streaming preview size but under the finished one is drawn as Markdown once', async () => {
    const p = setup({ text: '第一段。', sel: [1, 1] });
    p.ev(`openAI('polish')`);
    const id = p.sent[0].id;
    const max = p.ev('AI_PREVIEW_MAX');
    for (let i = 0; i < 2 * max / 1000; i++) p.emit('ai-chunk', [id, '**长**' + '长'.repeat(995) + '\n\n', '']);
    await tick(60);
    assert.ok(p.$('.ai-plain'), 'plain while it streams');
    p.emit('ai-done', [id]);
    await tick(30);
    assert.equal(p.$('.ai-plain'), null);
    assert.ok(p.$('.ai-out .ai-md.vditor-reset'), 'drawn as a preview');
    assert.equal(p.$('.ai-note'), null);
    assert.ok(p.$('.ai-out').textContent.length > 1.9 * max, 'the whole answer');
  });

  test('continue sends the text before the caret, or the end of the document at its start', () => {
    const long = 'a'.repeat(5000) + '\n\n' + 'b'.repeat(100);
    const p = setup({ text: long, sel: [5002, 5002] });
    p.ev(`openAI('continue')`);
    const head = p.ev(`AI_ACTIONS.find((a) => a.id === 'continue').prompt`);
    assert.equal(p.sent[0].messages[1].content, head + '\n\n' + long.slice(1002, 5002));
    const q = setup({ text: long, sel: [0, 0] });
    q.ev(`openAI('continue')`);
    assert.ok(q.sent[0].messages[1].content.endsWith(long.slice(-4000)));
  });

  test('a free request sends the whole selection, or the first 12000 characters of the document', () => {
    const big = '字'.repeat(30000);
    const p = setup({ text: big, sel: [0, 30000] });
    p.ev(`openAI()`);
    p.$('.ai-input').value = '改正式一点';
    p.$('.ai-send').click();
    assert.equal(p.sent[0].messages[1].content, '改正式一点\n\n以下是要处理的内容：\n\n' + big);
    const q = setup({ text: big, sel: [10, 10] });
    q.ev(`openAI()`);
    q.$('.ai-input').value = '写个开头';
    q.$('.ai-send').click();
    assert.equal(q.sent[0].messages[1].content, '写个开头\n\n（参考：当前文章内容如下）\n\n' + big.slice(0, 12000));
  });

  test('stopping keeps what arrived, or shows 已停止; copy-only actions offer only retry and copy', async () => {
    const p = setup({ text: '一段文字。' });
    p.ev(`openAI('title')`);
    const id = p.sent[0].id;
    p.emit('ai-chunk', [id, '1. 标题', '']);
    p.$('.ai-stop').click();
    assert.deepEqual(p.sent[1], { stop: id });
    p.emit('ai-done', [id, true]);
    await tick(30);
    assert.deepEqual(p.visible(), ['重新生成', '复制']);
    assert.match(p.$('.ai-out').textContent, /1\. 标题/);

    p.$('.ai-retry').click();
    const id2 = p.sent[2].id;
    p.$('.ai-stop').click();
    p.emit('ai-done', [id2, true]);
    await tick(30);
    assert.equal(p.$('.ai-err').textContent, '已停止');
    p.emit('ai-error', [id2, 'late']);
    assert.equal(p.$('.ai-err').textContent, '已停止');
  });

  test('an error event shows as text; missing settings open the preferences', () => {
    const p = setup({ text: 'x' });
    p.ev(`openAI('fix')`);
    p.emit('ai-error', [p.sent[0].id, '<b>接口返回 401</b>']);
    assert.equal(p.$('.ai-err').textContent, '<b>接口返回 401</b>');
    assert.equal(p.$('.ai-err b'), null);
    const q = setup({ settings: { ai: { baseUrl: '', model: '' } } });
    let opened = null;
    q.ev('commands.preferences = (s) => { window.__opened = s; }');
    q.ev(`openAI('polish')`);
    opened = q.w.__opened;
    assert.equal(opened, 'ai');
    assert.equal(q.sent.length, 0);
    assert.match(q.document.querySelector('.toast').textContent, /先设置一下 AI 接口/);
  });

  test('a stored retired provider becomes deepseek, keeping the rest', async () => {
    const patches = [];
    const p = setup({
      settings: { ai: { provider: 'mirelo', baseUrl: 'https://old', model: 'old', temperature: 0.5, apiKey: '••••', prompts: [{ name: 'a', prompt: 'b' }] } },
      handlers: { set_settings: (args) => { patches.push(args.patch); return { version: '2.3.0', ai: args.patch.ai }; } },
    });
    await tick(250);
    assert.equal(patches.length, 1);
    assert.deepEqual(JSON.parse(JSON.stringify(patches[0].ai)), { provider: 'deepseek', baseUrl: 'https://api.deepseek.com/v1', model: 'deepseek-chat', temperature: 0.5, prompts: [{ name: 'a', prompt: 'b' }] });
    assert.equal(p.ev('state.settings.ai.provider'), 'deepseek');
  });
});

describe('update notice', () => {
  test('the start-up event shows a toast whose button opens the download page', async () => {
    const opened = [];
    const p = setup({ handlers: { open_external: (a) => { opened.push(a.url); return null; } } });
    p.ev(`window.api.on('update-available', (info) => showUpdateNotice(info));`);
    const notes = '一二三四五六七八九十'.repeat(5);
    p.emit('update-available', [{ version: '2.4.0', notes, url: 'https://example.test/dl', current: '2.3.0', hasUpdate: true }]);
    const t = p.document.querySelector('.toast');
    assert.equal(t.querySelector('span').textContent, 'Mirelo 2.4.0 已发布：' + notes.slice(0, 40));
    t.querySelector('button').click();
    await tick();
    assert.deepEqual(opened, ['https://example.test/dl']);
    p.ev(`showUpdateNotice({ version: '2.5.0', notes: '' })`);
    assert.equal(p.document.querySelector('.toast span').textContent, 'Mirelo 2.5.0 已发布');
    p.document.querySelector('.toast button').click();
    await tick();
    assert.equal(opened[1], p.ev('PRODUCT_SITE'));
  });

  test('the menu check reports each outcome', async () => {
    const answers = [{ version: '2.3.0', current: '2.3.0', hasUpdate: false }, [1, 2]];
    const p = setup({ handlers: { check_update: () => { if (!answers.length) throw '更新服务器返回 503'; return answers.shift(); } } });
    for (const want of [['已经是最新版本', '当前版本 2.3.0'], ['已经是最新版本', '当前版本 '], ['检查更新失败', '更新服务器返回 503']]) {
      const done = p.ev('checkUpdate()');
      await tick(10);
      const mask = p.document.querySelector('.modal-mask');
      assert.ok(mask, 'a message box');
      assert.equal(mask.querySelector('.modal-title').textContent, want[0]);
      assert.ok(mask.textContent.includes(want[1]), mask.textContent);
      mask.querySelector('button:last-child').click();
      await done;
    }
  });
});
