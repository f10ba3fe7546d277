// @ts-check
// The AI writing assistant: a floating panel over the editor that sends the selection, the
// paragraph or the document with an instruction to the configured service, shows the answer as
// it streams in, and applies it only when asked.

/** Provider presets; the preferences dialog offers the same list. */
const AI_PROVIDERS = /** @type {Record<string, {name: string, baseUrl: string, model: string, key: boolean, site?: string}>} */ ({
  deepseek: { name: 'DeepSeek', baseUrl: 'https://api.deepseek.com/v1', model: 'deepseek-chat', key: true, site: 'https://platform.deepseek.com/api_keys' },
  qwen: {
    name: '通义千问（阿里云百炼）', baseUrl: 'https://dashscope.aliyuncs.com/compatible-mode/v1', model: 'qwen-plus', key: true,
    site: 'https://bailian.console.aliyun.com/',
  },
  kimi: { name: 'Kimi（月之暗面）', baseUrl: 'https://api.moonshot.cn/v1', model: 'moonshot-v1-8k', key: true, site: 'https://platform.moonshot.cn/console/api-keys' },
  zhipu: { name: '智谱 GLM', baseUrl: 'https://open.bigmodel.cn/api/paas/v4', model: 'glm-4-flash', key: true, site: 'https://open.bigmodel.cn/usercenter/apikeys' },
  siliconflow: {
    name: '硅基流动', baseUrl: 'https://api.siliconflow.cn/v1', model: 'Qwen/Qwen2.5-7B-Instruct', key: true,
    site: 'https://cloud.siliconflow.cn/account/ak',
  },
  openai: { name: 'OpenAI', baseUrl: 'https://api.openai.com/v1', model: 'gpt-4o-mini', key: true, site: 'https://platform.openai.com/api-keys' },
  ollama: { name: 'Ollama（本地模型）', baseUrl: 'http://127.0.0.1:11434/v1', model: 'qwen2.5:7b', key: false, site: 'https://ollama.com/download' },
  lmstudio: { name: 'LM Studio（本地模型）', baseUrl: 'http://127.0.0.1:1234/v1', model: '', key: false, site: 'https://lmstudio.ai/' },
  llamacpp: { name: 'llama.cpp server（本地）', baseUrl: 'http://127.0.0.1:8080/v1', model: 'local', key: false, site: 'https://github.com/ggml-org/llama.cpp' },
  custom: { name: '自定义（OpenAI 兼容）', baseUrl: '', model: '', key: true },
});

const AI_SYSTEM = '你是一名专业的中文写作与编辑助手。直接输出结果正文，不要任何开场白、解释或总结语；保持原文的 Markdown 格式（标题、列表、链接、代码块等）；除非要求翻译，否则使用与原文相同的语言。';

/** @typedef {{id: string, label: string, scope: 'sel' | 'doc' | 'before', apply: 'replace' | 'insert' | 'below' | 'cursor' | 'copy', prompt: string}} AIAction */
/** @type {AIAction[]} */
const AI_ACTIONS = [
  { id: 'polish', label: '润色', scope: 'sel', apply: 'replace', prompt: '润色下面的文字，让表达更流畅、准确、有文采，但不要改变原意和信息量：' },
  { id: 'fix', label: '改错别字', scope: 'sel', apply: 'replace', prompt: '修正下面文字中的错别字、标点和语病，其余保持原样不动：' },
  { id: 'expand', label: '扩写', scope: 'sel', apply: 'replace', prompt: '在不改变原意的前提下扩写下面的内容，补充细节、例子或论据，篇幅约为原来的 2 倍：' },
  { id: 'shorten', label: '精简', scope: 'sel', apply: 'replace', prompt: '精简下面的内容，去掉冗余表达，保留核心信息，篇幅约为原来的一半：' },
  {
    id: 'continue', label: '续写', scope: 'before', apply: 'insert',
    prompt: '下面是一篇文章已经写好的部分，请顺着思路和文风自然地续写下一段或几段（约 300 字），只输出续写的新内容：',
  },
  { id: 'script', label: '改成口播稿', scope: 'sel', apply: 'replace', prompt: '把下面的内容改写成适合视频口播的稿子：口语化、句子短、有节奏感、有开头钩子，适合直接念出来：' },
  { id: 'to-en', label: '译成英文', scope: 'sel', apply: 'below', prompt: '把下面的内容翻译成地道、自然的英文，保持 Markdown 格式：' },
  { id: 'to-zh', label: '译成中文', scope: 'sel', apply: 'below', prompt: '把下面的内容翻译成通顺、地道的简体中文，专业术语准确，保持 Markdown 格式：' },
  { id: 'summary', label: '总结要点', scope: 'doc', apply: 'cursor', prompt: '用 3~6 条要点总结下面这篇文章的核心内容，使用 Markdown 无序列表：' },
  { id: 'title', label: '起标题', scope: 'doc', apply: 'copy', prompt: '为下面这篇文章起 5 个吸引人的标题（适合公众号 / 视频），用 Markdown 有序列表输出，不要解释：' },
  { id: 'outline', label: '生成大纲', scope: 'doc', apply: 'cursor', prompt: '为下面这篇文章（或主题）整理出一份层次清晰的大纲，使用 Markdown 标题和列表：' },
  { id: 'explain', label: '解释', scope: 'sel', apply: 'copy', prompt: '用通俗易懂的方式解释下面这段内容（概念、代码或句子）：' },
];

/**
 * @typedef {{sv: boolean, start?: number, end?: number, text: string, pStart?: number, pEnd?: number, para: string,
 *   range?: Range | null, block?: HTMLElement | null, before: string, hasSel: boolean}} AIContext
 */

/** The panel's state. */
const ai = {
  /** @type {string | null} */ job: null,
  /** @type {AIContext | null} */ ctx: null,
  out: '',
  think: '',
  /** @type {{action: AIAction | null, customPrompt: string | null, apply: string} | null} */ last: null,
  /** @type {'idle' | 'running' | 'done' | 'error'} */ phase: 'idle',
  /** @type {string} */ error: '',
  /** @type {string | null} */ chip: null,
  frame: 0,
  /** What the last Markdown preview cost, in ms: the next one waits in proportion. */
  renderMs: 0,
  /** The phase a long answer's plain preview was drawn for ('' when none is drawn). */
  longFor: '',
  // The starts of the answer and the reasoning, kept apart so that redraws of a huge answer never
  // read the whole text.
  outHead: '',
  thinkHead: '',
};

// Past this many characters the answer is no longer drawn as Markdown (the engine takes tens of
// milliseconds per few thousand characters, for every redraw): its start shows as plain text
// with a note, and the whole text is kept for copying and applying.
const AI_PREVIEW_MAX = 8000;
// A finished answer is drawn once, so it may be longer: a long answer still reads as Markdown.
const AI_PREVIEW_DONE_MAX = AI_PREVIEW_MAX * 4;
// The reasoning fold shows at most this much.
const AI_THINK_MAX = 20000;

/** {baseUrl, model} of the AI settings. @param {any} [cfg] */
function aiTarget(cfg) {
  const a = cfg || settingsGroup('ai');
  return { baseUrl: String(a.baseUrl || '').trim(), model: String(a.model || '').trim() };
}

/** The answer without reasoning blocks and without one enclosing Markdown fence. @param {string} text */
function cleanAI(text) {
  let t = String(text ?? '');
  for (;;) {
    const open = t.indexOf('<think>');
    if (open < 0) break;
    const close = t.indexOf('</think>', open);
    t = close < 0 ? t.slice(0, open) : t.slice(0, open) + t.slice(close + '</think>'.length);
  }
  t = t.trim();
  const m = /^```(?:markdown|md)?[ \t]*\n([\s\S]*?)\n?```$/i.exec(t);
  if (m && !/\n```/.test(m[1])) t = m[1];
  return t.trim();
}

/** The first reasoning block inside an answer, if any. @param {string} text */
function _aiInlineThink(text) {
  const open = text.indexOf('<think>');
  if (open < 0) return '';
  const close = text.indexOf('</think>', open);
  return text.slice(open + 7, close < 0 ? undefined : close);
}

function _aiEditorText() {
  return vditor ? String(vditor.getValue()) : '';
}

/** @returns {AIContext} */
function captureContext() {
  const el = editorEl();
  const sv = isSV();
  if (sv && el) {
    const ta = /** @type {HTMLTextAreaElement} */ (el);
    const value = ta.value;
    const start = ta.selectionStart, end = ta.selectionEnd;
    const text = value.slice(start, end);
    /** @type {AIContext} */
    const c = { sv: true, start, end, text, para: '', before: value.slice(Math.max(0, start - 4000), start), hasSel: text.trim() !== '' };
    if (!c.hasSel) {
      const sep = value.lastIndexOf('\n\n', Math.max(0, start - 1));
      const pStart = sep < 0 ? 0 : sep + 2;
      const next = value.indexOf('\n\n', start);
      const pEnd = next < 0 ? value.length : next;
      Object.assign(c, { pStart: Math.min(pStart, start), pEnd, para: value.slice(Math.min(pStart, start), pEnd) });
    }
    return c;
  }
  const sel = window.getSelection();
  /** @type {Range | null} */
  let range = null;
  if (el && sel && sel.rangeCount && el.contains(sel.getRangeAt(0).commonAncestorContainer)) range = sel.getRangeAt(0).cloneRange();
  const text = range ? range.toString() : '';
  const block = currentBlock();
  let before = '';
  if (range && el) {
    const r = document.createRange();
    r.setStart(el, 0);
    r.setEnd(range.startContainer, range.startOffset);
    before = r.toString().slice(-4000);
  }
  return { sv: false, range, text, block, para: block ? String(block.textContent || '') : '', before, hasSel: text.trim() !== '' };
}

/**
 * Puts the caret or selection back where the panel found it, for applying in `mode`.
 * @param {AIContext} c @param {string} mode
 */
function restoreContext(c, mode) {
  const el = editorEl();
  if (!el) return;
  if (c.sv) {
    const ta = /** @type {HTMLTextAreaElement} */ (el);
    ta.focus();
    const len = ta.value.length;
    const end = Math.min(c.hasSel ? c.end ?? 0 : c.pEnd ?? c.end ?? 0, len);
    if (mode === 'replace') {
      if (c.hasSel) ta.setSelectionRange(Math.min(c.start ?? 0, len), Math.min(c.end ?? 0, len));
      else ta.setSelectionRange(Math.min(c.pStart ?? 0, len), end);
    } else if (mode === 'below') {
      const nl = ta.value.indexOf('\n', end);
      const at = nl < 0 ? len : nl;
      ta.setSelectionRange(at, at);
    } else {
      const at = Math.min(c.end ?? 0, len);
      ta.setSelectionRange(at, at);
    }
    return;
  }
  el.focus();
  const sel = window.getSelection();
  if (!sel) return;
  const r = c.range ? c.range.cloneRange() : document.createRange();
  if (!c.range) {
    r.selectNodeContents(el);
    r.collapse(false);
  }
  const blockAlive = !!(c.block && c.block.isConnected && el.contains(c.block));
  if (mode === 'replace' && !c.hasSel && blockAlive && c.block) r.selectNodeContents(c.block);
  else if (mode === 'below' && blockAlive && c.block) {
    r.selectNodeContents(c.block);
    r.collapse(false);
  } else if (mode === 'cursor') r.collapse(false);
  sel.removeAllRanges();
  sel.addRange(r);
}

// ---- the panel ---------------------------------------------------------------------------------

/** @type {HTMLElement | null} */
let _aiPanel = null;

/** @param {string} sel @returns {any} */
function _aiQ(sel) {
  return _aiPanel ? _aiPanel.querySelector(sel) : null;
}

function _aiBuild() {
  if (_aiPanel) return _aiPanel;
  const p = document.createElement('div');
  p.id = 'ai-panel';
  p.hidden = true;
  p.innerHTML =
    '<div class="ai-head"><svg class="ic"><use href="#i-ai"/></svg><span class="ai-title">AI 写作助手</span>' +
    '<span class="ai-badge"></span><span class="ai-spacer"></span>' +
    '<button type="button" class="icon-btn ai-settings" title="AI 设置"><svg class="ic"><use href="#i-gear"/></svg></button>' +
    '<button type="button" class="icon-btn ai-close" title="关闭 (Esc)"><svg class="ic"><use href="#i-close"/></svg></button></div>' +
    '<div class="ai-scope"></div><div class="ai-chips"></div>' +
    '<div class="ai-ask"><input type="text" class="ai-input" spellcheck="false" ' +
    'placeholder="或者直接告诉 AI 要做什么，例如：改得更正式一点 / 写一段开头…"><button type="button" class="primary-btn ai-send">发送</button></div>' +
    '<details class="ai-think" hidden><summary>思考过程</summary><div class="ai-think-body"></div></details>' +
    '<div class="ai-out"></div>' +
    '<div class="ai-bar"><span class="ai-status"></span><span class="ai-spacer"></span>' +
    '<button type="button" class="text-btn ai-stop">停止</button><button type="button" class="text-btn ai-retry">重新生成</button>' +
    '<button type="button" class="text-btn ai-copy">复制</button><button type="button" class="text-btn ai-second"></button>' +
    '<button type="button" class="primary-btn ai-primary"></button></div>';
  document.body.appendChild(p);
  _aiPanel = p;

  // Presses on the panel keep the editor's focus and selection, except in the fields.
  p.addEventListener('mousedown', (e) => {
    const t = /** @type {Element} */ (e.target);
    if (t.closest('.ai-input, .ai-out, .ai-think')) return;
    e.preventDefault();
  });
  p.addEventListener('click', (e) => {
    const t = /** @type {Element} */ (e.target);
    const chip = /** @type {HTMLElement | null} */ (t.closest('.ai-chip'));
    if (chip) {
      if (chip.dataset.action) {
        const a = AI_ACTIONS.find((x) => x.id === chip.dataset.action);
        if (a) runAI(a, null);
      } else if (chip.dataset.prompt != null) {
        runAI(null, chip.dataset.prompt, chip.dataset.key);
      }
      return;
    }
    if (t.closest('.ai-close')) closeAI();
    else if (t.closest('.ai-settings')) {
      closeAI();
      commands.preferences('ai');
    } else if (t.closest('.ai-send')) _aiSend();
    else if (t.closest('.ai-stop')) stopAI();
    else if (t.closest('.ai-retry')) {
      if (ai.last) runAI(ai.last.action, ai.last.customPrompt, ai.chip || undefined);
    } else if (t.closest('.ai-copy')) {
      navigator.clipboard.writeText(cleanAI(ai.out)).then(() => toast('已复制'), (err) => toast(String(err), 3000));
    } else if (t.closest('.ai-primary')) applyAI(_aiPrimaryMode());
    else if (t.closest('.ai-second')) applyAI(ai.last && ai.last.apply === 'replace' ? 'below' : 'replace');
  });
  return p;
}

function _aiSend() {
  const input = /** @type {HTMLInputElement | null} */ (_aiQ('.ai-input'));
  const text = input ? input.value.trim() : '';
  if (text) runAI(null, text);
}

// Keys typed into the request field are the field's: Enter sends, Esc closes, no shortcuts.
window.addEventListener('keydown', (e) => {
  if (!_aiPanel || _aiPanel.hidden) return;
  const t = /** @type {Element | null} */ (e.target instanceof Element ? e.target : null);
  if (t && t.classList.contains('ai-input')) {
    e.stopPropagation();
    if (e.isComposing || e.keyCode === 229) return;
    if (e.key === 'Enter') {
      e.preventDefault();
      _aiSend();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      closeAI();
    }
    return;
  }
  if (e.key !== 'Escape' || e.defaultPrevented || e.isComposing) return;
  if (document.querySelector('.modal-mask')) return;
  e.preventDefault();
  closeAI();
}, true);

window.addEventListener('resize', () => { if (_aiPanel && !_aiPanel.hidden) _aiPlace(); });

function _aiPlace() {
  if (!_aiPanel) return;
  const main = document.getElementById('main');
  const r = main ? main.getBoundingClientRect() : { left: 0, width: window.innerWidth };
  const w = Math.max(240, Math.min(680, r.width - 40));
  _aiPanel.style.width = w + 'px';
  _aiPanel.style.left = Math.round(r.left + (r.width - w) / 2) + 'px';
  _aiPanel.style.bottom = '46px';
}

/** @param {string} text */
function _aiNum(text) {
  return countWords(text).toLocaleString('en-US');
}

function _aiScope() {
  const box = _aiQ('.ai-scope');
  if (!box || !ai.ctx) return;
  const c = ai.ctx;
  box.textContent = '作用于：';
  const b = document.createElement('b');
  if (c.hasSel) {
    b.textContent = '选中的 ' + _aiNum(c.text) + ' 字';
    box.appendChild(b);
  } else if (c.para.trim()) {
    b.textContent = '当前段落（' + _aiNum(c.para) + ' 字）';
    box.append(b, '，“总结 / 起标题 / 大纲”作用于全文');
  } else {
    b.textContent = '全文';
    box.append(b, '（选中文字可只处理选中部分）');
  }
}

function _aiChips() {
  const box = _aiQ('.ai-chips');
  const head = _aiQ('.ai-badge');
  if (!box || !head) return;
  const s = settingsGroup('ai');
  const preset = AI_PROVIDERS[s.provider ?? ''];
  head.textContent = (preset ? preset.name : '自定义') + ' · ' + String(s.model || '');
  box.textContent = '';
  for (const a of AI_ACTIONS) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'ai-chip';
    b.dataset.action = a.id;
    b.textContent = a.label;
    box.appendChild(b);
  }
  const prompts = Array.isArray(s.prompts) ? s.prompts : [];
  prompts.forEach((/** @type {any} */ p, /** @type {number} */ i) => {
    if (!p || typeof p.prompt !== 'string' || !p.prompt.trim()) return;
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'ai-chip ai-mine';
    b.dataset.prompt = p.prompt;
    b.dataset.key = 'p' + i;
    b.title = p.prompt;
    b.textContent = String(p.name || p.prompt).slice(0, 20);
    box.appendChild(b);
  });
  _aiMarkChip();
}

function _aiMarkChip() {
  if (!_aiPanel) return;
  for (const b of Array.from(_aiPanel.querySelectorAll('.ai-chip'))) {
    const el = /** @type {HTMLElement} */ (b);
    el.classList.toggle('on', !!ai.chip && (el.dataset.action === ai.chip || el.dataset.key === ai.chip));
  }
}

/** Opens the panel; with an action id, runs it at once. @param {string} [actionId] */
function openAI(actionId) {
  closeCtx();
  const t = aiTarget();
  if (!t.baseUrl || !t.model) {
    toast('先设置一下 AI 接口（支持 DeepSeek、通义千问、本地 Ollama 等）', 3000);
    commands.preferences('ai');
    return;
  }
  const p = _aiBuild();
  ai.ctx = captureContext();
  _aiScope();
  _aiChips();
  _aiReset();
  ai.phase = 'idle';
  _aiRender();
  p.hidden = false;
  _aiPlace();
  const a = actionId ? AI_ACTIONS.find((x) => x.id === actionId) : null;
  if (a) runAI(a, null);
  else {
    const input = _aiQ('.ai-input');
    if (input) input.focus();
  }
}

function _aiReset() {
  ai.out = '';
  ai.think = '';
  ai.error = '';
  ai.longFor = '';
  ai.renderMs = 0;
  ai.outHead = '';
  ai.thinkHead = '';
}

/** Closes the panel, stopping a running request, and gives the editor its focus back. */
function closeAI() {
  _aiForget();
  if (_aiPanel) _aiPanel.hidden = true;
  focusEditor();
}

/** Stops the current request and ignores whatever of it still arrives. */
function _aiForget() {
  if (ai.job) {
    window.api.aiStop(ai.job).catch(() => {});
    ai.job = null;
  }
}

/**
 * Runs an action or a free request.
 * @param {AIAction | null} action @param {string | null} customPrompt @param {string} [chipKey]
 */
function runAI(action, customPrompt, chipKey) {
  _aiForget();
  _aiReset();
  const c = ai.ctx || (ai.ctx = captureContext());
  const doc = _aiEditorText();
  let prompt = '';
  let apply = 'cursor';
  if (action) {
    let text = action.scope === 'doc' ? doc : action.scope === 'before' ? (c.before || doc.slice(-4000)) : c.hasSel ? c.text : c.para;
    if (!text.trim()) text = doc;
    if (!text.trim()) {
      toast('文档还是空的，先写点内容吧');
      return;
    }
    prompt = action.prompt + '\n\n' + text.slice(0, 24000);
    apply = action.apply;
  } else {
    const ask = String(customPrompt || '');
    if (c.hasSel) {
      prompt = ask + '\n\n以下是要处理的内容：\n\n' + c.text;
      apply = 'replace';
    } else {
      prompt = ask + '\n\n（参考：当前文章内容如下）\n\n' + doc.slice(0, 12000);
      apply = 'cursor';
    }
  }
  ai.last = { action, customPrompt: action ? null : customPrompt, apply };
  const id = 'ai' + Date.now();
  ai.job = id;
  ai.chip = action ? action.id : chipKey || null;
  _aiMarkChip();
  ai.phase = 'running';
  _aiRender();
  const s = settingsGroup('ai');
  const temp = Number(s.temperature);
  const target = aiTarget();
  window.api.aiChat({
    id, baseUrl: target.baseUrl, model: target.model, temperature: temp ? temp : 0.7,
    messages: [{ role: 'system', content: AI_SYSTEM }, { role: 'user', content: prompt }],
  }).catch((/** @type {any} */ e) => {
    if (ai.job !== id) return;
    ai.job = null;
    ai.phase = 'error';
    ai.error = String(e && e.message ? e.message : e);
    _aiRender();
  });
}

/** Asks the core to stop; the run ends when the stop's own closing event arrives. */
function stopAI() {
  if (ai.job) window.api.aiStop(ai.job).catch(() => {});
}

function _aiPrimaryMode() {
  const m = ai.last ? ai.last.apply : 'cursor';
  return m === 'replace' ? 'replace' : m === 'below' ? 'below' : 'cursor';
}

function _aiLater() {
  if (ai.frame) return;
  // A costly preview is redrawn less often, so the page stays free for input most of the time.
  const wait = ai.renderMs > 8 ? ai.renderMs * 3 : 0;
  ai.frame = -1;
  const draw = () => requestAnimationFrame(() => {
    ai.frame = 0;
    _aiRender();
  });
  if (wait) setTimeout(draw, wait);
  else draw();
}

/** The answer as Markdown through the editor's engine with its sanitiser on. @param {string} md */
function _aiHTML(md) {
  const lute = vditor && vditor.lute;
  if (!lute || typeof lute.Md2HTML !== 'function') return null;
  try {
    if (typeof lute.SetSanitize === 'function') lute.SetSanitize(true);
    return String(lute.Md2HTML(md));
  } catch (e) {
    return null;
  }
}

function _aiRender() {
  if (!_aiPanel) return;
  const out = _aiQ('.ai-out');
  const fold = _aiQ('.ai-think');
  const thinkBody = _aiQ('.ai-think-body');
  // A very long answer is not read whole on every redraw, only its start for the preview.
  const huge = ai.out.length > ai.outHead.length;
  const src = huge ? ai.outHead : ai.out;
  const thinking = ((ai.think.length > ai.thinkHead.length ? ai.thinkHead : ai.think) + _aiInlineThink(src)).trim();
  fold.hidden = !thinking;
  thinkBody.textContent = thinking.length > AI_THINK_MAX ? thinking.slice(0, AI_THINK_MAX) + '…' : thinking;
  const clean = cleanAI(src);
  if (huge || clean.length > (ai.phase === 'done' ? AI_PREVIEW_DONE_MAX : AI_PREVIEW_MAX)) {
    _aiLong(out, clean);
  } else {
    ai.longFor = '';
    out.textContent = '';
    if (ai.phase === 'error') {
      if (clean) _aiFill(out, clean);
      _aiErrLine(out);
    } else if (clean) {
      _aiFill(out, clean);
    } else if (ai.phase === 'running') {
      out.innerHTML = '<div class="ai-wait"><i></i><i></i><i></i></div>';
    }
    out.scrollTop = out.scrollHeight;
  }
  _aiBar();
}

/** @param {HTMLElement} out */
function _aiErrLine(out) {
  const line = document.createElement('div');
  line.className = 'ai-err';
  line.textContent = ai.error;
  out.appendChild(line);
}

/**
 * The preview of an answer past the size limit: its start as plain text, drawn once per phase,
 * and a note with the size so far.
 * @param {HTMLElement} out @param {string} clean
 */
function _aiLong(out, clean) {
  if (ai.longFor !== ai.phase) {
    ai.longFor = ai.phase;
    out.textContent = '';
    const box = document.createElement('div');
    box.className = 'ai-md ai-plain';
    box.textContent = clean.slice(0, AI_PREVIEW_MAX);
    const note = document.createElement('div');
    note.className = 'ai-note';
    out.append(box, note);
    if (ai.phase === 'error') _aiErrLine(out);
  }
  const note = out.querySelector('.ai-note');
  if (note) {
    note.textContent = '回答很长（已收到 ' + ai.out.length.toLocaleString('en-US') + ' 个字符），预览只显示开头部分，' +
      (ai.phase === 'running' ? '完整内容都会保留' : ai.phase === 'done' ? '复制或应用时用的是完整内容' : '已收到的内容都保留着');
  }
}

/** @param {HTMLElement} out @param {string} md */
function _aiFill(out, md) {
  const t0 = performance.now();
  const html = _aiHTML(md);
  ai.renderMs = performance.now() - t0;
  const box = document.createElement('div');
  box.className = 'ai-md vditor-reset';
  if (html == null) box.textContent = md;
  else box.innerHTML = inertHTML(html);
  out.appendChild(box);
}

function _aiBar() {
  const running = ai.phase === 'running';
  const done = ai.phase === 'done';
  const apply = ai.last ? ai.last.apply : 'copy';
  const hasSel = !!(ai.ctx && ai.ctx.hasSel);
  const show = (/** @type {string} */ sel, /** @type {boolean} */ on) => { const b = _aiQ(sel); if (b) b.hidden = !on; };
  show('.ai-stop', running);
  show('.ai-retry', !running);
  show('.ai-copy', done);
  show('.ai-primary', done && apply !== 'copy');
  show('.ai-second', done && apply !== 'copy' && (apply === 'replace' || hasSel));
  const primary = _aiQ('.ai-primary');
  if (primary) {
    primary.textContent = apply === 'replace' ? (hasSel ? '替换选中' : '替换当前段落') : apply === 'below' ? '插入到下方' : '插入到光标处';
  }
  const second = _aiQ('.ai-second');
  if (second) second.textContent = apply === 'replace' ? '插入到下方' : '替换选中';
  const status = _aiQ('.ai-status');
  if (status) status.textContent = running ? '生成中…' : done ? _aiNum(cleanAI(ai.out)) + ' 字' : '';
  if (_aiPanel) _aiPanel.dataset.phase = ai.phase;
}

/** Writes the answer into the document. @param {string} mode */
function applyAI(mode) {
  const text = cleanAI(ai.out);
  if (!text || !ai.ctx) return;
  const c = ai.ctx;
  let m = mode;
  if (m === 'replace' && !c.hasSel && !c.para.trim() && !(c.block && c.block.isConnected)) m = 'cursor';
  restoreContext(c, m);
  const el = editorEl();
  if (!el) return;
  if (c.sv) {
    const ta = /** @type {HTMLTextAreaElement} */ (el);
    const ins = m === 'below' ? '\n\n' + text + '\n' : text;
    ta.setRangeText(ins, ta.selectionStart, ta.selectionEnd, 'end');
    ta.dispatchEvent(new Event('input', { bubbles: true }));
  } else {
    if (m === 'replace') {
      trimSelectionToBlocks();
      const sel = window.getSelection();
      if (sel && sel.rangeCount && !sel.isCollapsed) {
        const r = sel.getRangeAt(0);
        if (!document.execCommand('delete')) r.deleteContents();
      }
      vditor.insertValue(text);
    } else if (m === 'below') {
      vditor.insertValue('\n\n' + text + '\n');
    } else {
      vditor.insertValue(text.includes('\n') ? '\n\n' + text + '\n\n' : text);
    }
  }
  onInput();
  if (_aiPanel) _aiPanel.hidden = true;
  toast('已应用 AI 结果（Ctrl+Z 可撤销）');
}

/** The AI submenu of the context menu and the selection toolbar. */
function aiMenuItems() {
  const row = (/** @type {AIAction} */ a, /** @type {string} */ suffix) => ({ label: a.label + suffix, run: () => openAI(a.id) });
  return [
    ...AI_ACTIONS.filter((a) => a.scope !== 'doc').map((a) => row(a, '')),
    '-',
    ...AI_ACTIONS.filter((a) => a.scope === 'doc').map((a) => row(a, '（全文）')),
    '-',
    { label: '自由提问…', key: 'Ctrl+Shift+A', run: () => openAI() },
  ];
}

ctxProviders.push({
  menu: () => [{ label: 'AI 写作助手', icon: 'c-ai', sub: aiMenuItems() }],
  bar: () => [{ icon: 'c-ai', title: `AI 改写 / 翻译 / 扩写…  ${MOD}+Shift+A`, sub: () => aiMenuItems() }],
});

window.api.on('ai-chunk', (/** @type {string} */ id, /** @type {any} */ text, /** @type {any} */ think) => {
  if (id !== ai.job) return;
  const head = AI_PREVIEW_DONE_MAX;
  if (typeof text === 'string') {
    ai.out += text;
    if (ai.outHead.length < head) ai.outHead += text.slice(0, head - ai.outHead.length);
  }
  if (typeof think === 'string') {
    ai.think += think;
    if (ai.thinkHead.length < AI_THINK_MAX + 1) ai.thinkHead += think.slice(0, AI_THINK_MAX + 1 - ai.thinkHead.length);
  }
  _aiLater();
});
window.api.on('ai-done', (/** @type {string} */ id, /** @type {any} */ stopped) => {
  if (id !== ai.job) return;
  ai.job = null;
  if (!cleanAI(ai.out)) {
    ai.phase = 'error';
    ai.error = stopped === true ? '已停止' : '模型没有返回内容';
  } else {
    ai.phase = 'done';
  }
  _aiRender();
});
window.api.on('ai-error', (/** @type {string} */ id, /** @type {any} */ message) => {
  if (id !== ai.job) return;
  ai.job = null;
  ai.phase = 'error';
  ai.error = String(message ?? '');
  _aiRender();
});

commands.ai = (/** @type {string} */ actionId) => openAI(actionId);
{
  const b = document.getElementById('sb-ai');
  if (b) b.addEventListener('click', () => openAI());
}

// A retired provider is moved to its successor once the settings have arrived.
(async () => {
  await settingsLoaded;
  const s = state.settings.ai;
  if (!s || s.provider !== 'mirelo') return;
  const p = AI_PROVIDERS.deepseek;
  /** @type {Record<string, any>} */
  const group = { ...s, provider: 'deepseek', baseUrl: p.baseUrl, model: p.model };
  delete group.apiKey;
  try {
    const view = await window.api.setSettings({ ai: group });
    if (view && typeof view === 'object') state.settings = view;
    else state.settings.ai = { ...s, ...group };
  } catch (e) {
    console.error(e);
  }
})();

{
  const style = document.createElement('style');
  style.id = 'ai-style';
  style.textContent = `
#ai-panel{position:fixed;z-index:600;display:flex;flex-direction:column;max-height:72vh;background:var(--bg);color:var(--fg);border:1px solid var(--line);border-radius:16px;box-shadow:0 12px 40px rgba(0,0,0,.18),0 2px 8px rgba(0,0,0,.08);padding:10px 14px 12px;box-sizing:border-box}
#ai-panel[hidden]{display:none}
.ai-head{display:flex;align-items:center;gap:8px;font-size:13px}
.ai-title{font-weight:600}
.ai-badge{font-size:11.5px;color:var(--muted);background:var(--side);border-radius:10px;padding:1px 8px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis;max-width:50%}
.ai-spacer{flex:1}
.ai-scope{margin:6px 0;font-size:12px;color:var(--muted)}
.ai-chips{display:flex;flex-wrap:wrap;gap:6px;margin-bottom:8px}
.ai-chip{height:27px;padding:0 10px;border:1px solid var(--line);border-radius:14px;background:transparent;color:var(--fg);font-size:12.5px;cursor:pointer}
.ai-chip:hover{background:var(--side-hover)}
.ai-chip.ai-mine{border-style:dashed}
.ai-chip.on{background:var(--brand);border-color:var(--brand);color:#fff}
.ai-ask{display:flex;gap:6px;margin-bottom:8px}
.ai-input{flex:1;min-width:0}
.ai-think{font-size:12px;color:var(--muted);margin-bottom:6px}
.ai-think-body{max-height:120px;overflow-y:auto;white-space:pre-wrap}
.ai-out{max-height:40vh;overflow-y:auto;font-size:14px;line-height:1.7}
.ai-out:empty{display:none}
.ai-out .ai-md{padding:0!important}
.ai-err{color:#d9483b;font-size:13px;margin:4px 0}
.ai-out .ai-plain{white-space:pre-wrap;word-break:break-all}
.ai-note{font-size:12px;color:var(--muted);margin:6px 0}
.ai-wait{display:flex;gap:5px;padding:8px 0}
.ai-wait i{width:7px;height:7px;border-radius:50%;background:var(--muted);animation:ai-pulse 1s infinite ease-in-out}
.ai-wait i:nth-child(2){animation-delay:.15s}
.ai-wait i:nth-child(3){animation-delay:.3s}
@keyframes ai-pulse{0%,80%,100%{opacity:.25;transform:scale(.8)}40%{opacity:1;transform:scale(1)}}
.ai-bar{display:flex;align-items:center;gap:6px;margin-top:8px}
.ai-bar [hidden]{display:none}
.ai-status{font-size:12px;color:var(--muted)}
`;
  document.head.appendChild(style);
}
