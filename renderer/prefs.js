// @ts-check
// The preferences dialog, the appearance settings and `setPref`, the page's one way to change
// settings by patch. Every change is sent at once and takes effect without a restart.

const PREF_SECRET_WARN = '未能保存到系统钥匙串，本次运行结束后需要重新填写';

/**
 * The value of a settings key; a dotted key reads a group member.
 * @param {any} s @param {string} key
 */
function _prefGet(s, key) {
  const dot = key.indexOf('.');
  if (dot < 0) return s[key];
  const g = s[key.slice(0, dot)];
  return g && typeof g === 'object' ? g[key.slice(dot + 1)] : undefined;
}

/**
 * Whether a dependency rule ("key=value" or "key!=value") holds, comparing the value as text.
 * @param {string} rule @param {any} s
 */
function _prefDepOk(rule, s) {
  const m = /^([^!=]+)(!=|=)(.*)$/.exec(rule);
  if (!m) return true;
  const v = _prefGet(s, m[1]);
  const text = v === undefined || v === null ? '' : String(v);
  return m[2] === '=' ? text === m[3] : text !== m[3];
}

/**
 * What a control commits: a check box its state, a select a number when its value reads as
 * one, anything else its text.
 * @param {HTMLElement} el
 */
function _prefValue(el) {
  const input = /** @type {HTMLInputElement} */ (el);
  if (input.type === 'checkbox') return input.checked;
  const v = input.value;
  if (el.tagName === 'SELECT' && v.trim() !== '' && Number.isFinite(Number(v))) return Number(v);
  return v;
}

/**
 * The patch for one change: a plain key alone, a dotted key as its whole group. The AI key goes
 * only with an edit of its own field.
 * @param {string} key @param {any} value @param {any} s
 */
function _prefPatch(key, value, s) {
  const dot = key.indexOf('.');
  if (dot < 0) return { [key]: value };
  const g = key.slice(0, dot);
  const member = key.slice(dot + 1);
  const group = _prefGroupCopy(s, g);
  group[member] = value;
  if (g === 'ai' && member !== 'apiKey') delete group.apiKey;
  return { [g]: group };
}

/** @param {any} s @param {string} g */
function _prefGroupCopy(s, g) {
  const cur = s[g] && typeof s[g] === 'object' ? s[g] : {};
  return JSON.parse(JSON.stringify(cur));
}

/**
 * Changes settings: the page's copy at once, then the core's, then the page's copy again from
 * the core's answer.
 * @param {Record<string, any>} patch
 */
async function setPref(patch) {
  const s = state.settings;
  for (const [k, v] of Object.entries(patch)) {
    // The view's AI key mask stays in the page's copy when a patch does not carry the key.
    if (k === 'ai' && v && typeof v === 'object' && !('apiKey' in v) && s.ai && typeof s.ai === 'object' && 'apiKey' in s.ai) {
      /** @type {Record<string, any>} */ (s)[k] = Object.assign({}, v, { apiKey: s.ai.apiKey });
    } else {
      /** @type {Record<string, any>} */ (s)[k] = v;
    }
  }
  let answer;
  try {
    answer = await window.api.setSettings(patch);
  } catch (e) {
    console.error('set_settings', e);
    return null;
  }
  if (answer && typeof answer === 'object') Object.assign(state.settings, answer);
  return answer;
}

/** Applies the font family, line height, text width and the user's style sheet. */
function applyAppearance() {
  const s = state.settings;
  const root = document.documentElement.style;
  const body = document.body.classList;
  const font = typeof s.fontFamily === 'string' ? s.fontFamily : '';
  if (font.trim()) { root.setProperty('--font-user', font); body.add('user-font'); }
  else { root.removeProperty('--font-user'); body.remove('user-font'); }
  const lh = Number(s.lineHeight);
  if (Number.isFinite(lh) && lh !== 0) { root.setProperty('--line-height-user', String(lh)); body.add('user-lh'); }
  else { root.removeProperty('--line-height-user'); body.remove('user-lh'); }
  // Without a width (before the settings arrive) the style sheet's own stays.
  const w = s.editorWidth;
  if (typeof w === 'number') root.setProperty('--editor-w', w === 0 ? '100%' : w + 'px');
  _prefCustomCss.textContent = typeof s.customCSS === 'string' ? s.customCSS : '';
}

/** The user's style sheet, after the page's own so its rules win. */
const _prefCustomCss = (() => {
  let el = document.getElementById('custom-css');
  if (!el) {
    el = document.createElement('style');
    el.id = 'custom-css';
    document.head.appendChild(el);
  }
  return el;
})();

/**
 * @typedef {{el: HTMLElement, close: () => void, section: string, body: HTMLElement,
 *   committed: WeakMap<HTMLElement, string>, timers: Map<any, any>, closed: boolean}} PrefDialog
 */
/** @type {PrefDialog | null} */
let _prefOpen = null;

/**
 * Opens the preferences at a section (`general` unless a text is given).
 * @param {any} [section]
 */
function openPreferences(section) {
  // The find bar belongs to the document, not to the dialog over it.
  if (!findBar.hidden) closeFind();
  const sec = typeof section === 'string' ? section : 'general';
  if (_prefOpen) _prefOpen.close();
  const nav = PREF_SECTIONS.map(([id, label]) =>
    '<button type="button" data-sec="' + id + '">' + label + '</button>').join('');
  const m = openModal({
    title: '偏好设置',
    body: '<div class="prefs"><nav class="pref-nav">' + nav + '</nav><div class="pref-body"></div></div>',
    wide: true,
    onClose: () => { if (dlg) { dlg.closed = true; _prefFlush(dlg); } if (_prefOpen === dlg) _prefOpen = null; },
  });
  /** @type {PrefDialog} */
  const dlg = {
    el: m.el, close: m.close, section: sec, closed: false,
    body: /** @type {HTMLElement} */ (m.el.querySelector('.pref-body')),
    committed: new WeakMap(), timers: new Map(),
  };
  _prefOpen = dlg;
  m.el.classList.add('prefs-modal');
  m.el.addEventListener('click', (ev) => _prefClick(dlg, ev));
  dlg.body.addEventListener('change', (ev) => _prefChange(dlg, ev));
  dlg.body.addEventListener('keydown', (ev) => _prefKey(dlg, /** @type {KeyboardEvent} */ (ev)));
  dlg.body.addEventListener('input', (ev) => _prefInput(dlg, ev));
  _prefDraw(dlg, sec);
  return dlg;
}

/** @param {PrefDialog} dlg @param {string} sec */
function _prefDraw(dlg, sec) {
  _prefFlush(dlg);
  dlg.section = sec;
  dlg.el.querySelectorAll('.pref-nav [data-sec]').forEach((b) =>
    b.classList.toggle('on', /** @type {HTMLElement} */ (b).dataset.sec === sec));
  const s = state.settings;
  const rows = PREF_ROWS[sec] || [];
  dlg.body.innerHTML = rows.map((r) => _prefRowHTML(r, s)).join('');
  dlg.committed = new WeakMap();
  _prefFill(dlg, s);
  _prefApplyDeps(dlg);
  _prefRefreshSecrets(dlg);
}

/** @param {PrefRow} r @param {any} s */
function _prefRowHTML(r, s) {
  const dep = r.dep ? ' data-dep="' + esc(r.dep) + '"' : '';
  if (r.head) return '<div class="pref-h"' + dep + '>' + r.head + '</div>';
  if (r.note) return '<div class="pref-note"' + dep + '>' + (typeof r.note === 'function' ? r.note(s) : r.note) + '</div>';
  if (r.prompts) {
    return '<div class="pref-prompts"><div class="pref-hint">常用的 AI 指令，会出现在 AI 面板里一键使用</div>' +
      '<div class="pref-prompt-list"></div>' +
      '<button type="button" class="text-btn" data-act="add-prompt">＋ 添加指令</button></div>';
  }
  const key = esc(r.k || '');
  const ph = typeof r.ph === 'function' ? r.ph(s) : (r.ph || '');
  const phAttr = ph ? ' placeholder="' + esc(ph) + '"' : '';
  let ctl = '';
  let hint = r.h ? '<div class="pref-hint">' + r.h + '</div>' : '';
  switch (r.c) {
    case 'switch':
      ctl = '<label class="switch"><input type="checkbox" data-key="' + key + '"><span></span></label>';
      break;
    case 'select': {
      const opts = typeof r.o === 'function' ? r.o() : (r.o || []);
      ctl = '<select data-key="' + key + '">' +
        opts.map((o) => '<option value="' + esc(o.v) + '">' + esc(o.l) + '</option>').join('') + '</select>';
      break;
    }
    case 'provider': {
      const list = Object.entries(prefProviders());
      if (!list.some(([id]) => id === 'custom')) list.push(['custom', { name: '自定义（OpenAI 兼容）' }]);
      ctl = '<select data-key="' + key + '">' + list.map(([id, p]) =>
        '<option value="' + esc(id) + '">' + esc(p && p.name ? p.name : id) + '</option>').join('') + '</select>';
      const preset = prefProviders()[s.ai && s.ai.provider];
      if (preset && preset.site) {
        hint = '<div class="pref-hint"><a href="#" class="pref-link" data-url="' + esc(preset.site) + '">' +
          (preset.key ? '获取 API Key' : '下载安装') + ' ↗</a></div>';
      }
      break;
    }
    case 'text':
    case 'password':
      ctl = '<input type="' + r.c + '" spellcheck="false" autocomplete="off" data-key="' + key + '"' + phAttr + '>';
      break;
    case 'model':
      ctl = '<div class="pref-model"><input type="text" spellcheck="false" data-key="' + key + '"' + phAttr + '>' +
        '<button type="button" class="text-btn" data-act="models">获取列表</button></div><div class="pref-models"></div>';
      break;
    case 'css':
      return '<div class="pref-row pref-block"' + dep + '><div class="pref-label"><div class="pref-title">' + r.l +
        '</div>' + hint + '</div><textarea class="pref-css" spellcheck="false" data-key="' + key + '"' + phAttr +
        '></textarea></div>';
    default:
      return '';
  }
  const secret = _prefSecretName(key);
  if (secret) ctl += '<div class="pref-warn" data-secret="' + esc(secret) + '" hidden>' + PREF_SECRET_WARN + '</div>';
  return '<div class="pref-row"' + dep + '><div class="pref-label"><div class="pref-title">' + (r.l || '') + '</div>' +
    hint + '</div><div class="pref-ctl">' + ctl + '</div></div>';
}

/**
 * The name of the secret a settings key holds, from the core's list of secrets in its answer;
 * "" for a key that holds none. @param {string} key
 */
function _prefSecretName(key) {
  for (const [name, k] of Object.entries(state.settings.secretFields || {})) if (k === key) return name;
  return '';
}

/** Puts the current settings into the controls; values never pass through markup. */
function _prefFill(/** @type {PrefDialog} */ dlg, /** @type {any} */ s) {
  dlg.body.querySelectorAll('[data-key]').forEach((node) => {
    const el = /** @type {HTMLInputElement} */ (node);
    const key = /** @type {string} */ (el.dataset.key);
    const v = _prefGet(s, key);
    if (el.type === 'checkbox') { el.checked = v === true; return; }
    if (el.tagName === 'SELECT') { _prefSelect(/** @type {any} */ (el), key === 'ai.provider' ? _prefProviderId(s) : v); return; }
    el.value = v === undefined || v === null ? '' : String(v);
    dlg.committed.set(el, el.value);
  });
  const list = dlg.body.querySelector('.pref-prompt-list');
  if (list) {
    const prompts = s.ai && Array.isArray(s.ai.prompts) ? s.ai.prompts : [];
    for (const p of prompts) list.appendChild(_prefPromptRow(p && p.name, p && p.prompt));
  }
}

/** @param {any} s */
function _prefProviderId(s) {
  const id = s.ai && s.ai.provider;
  return typeof id === 'string' && Object.prototype.hasOwnProperty.call(prefProviders(), id) ? id : 'custom';
}

/**
 * Selects the option of a value, comparing numbers as numbers ("1.0" is 1); a value no option
 * has is shown as an extra option instead of a wrong one.
 * @param {HTMLSelectElement} sel @param {any} v
 */
function _prefSelect(sel, v) {
  const text = v === undefined || v === null ? '' : String(v);
  const opts = [...sel.options];
  let hit = opts.find((o) => o.value === text);
  if (!hit && typeof v === 'number') hit = opts.find((o) => o.value.trim() !== '' && Number(o.value) === v);
  if (!hit && text !== '') {
    hit = document.createElement('option');
    hit.value = text;
    hit.textContent = text;
    sel.appendChild(hit);
  }
  if (hit) sel.value = hit.value;
}

/** @param {string} [name] @param {string} [prompt] */
function _prefPromptRow(name, prompt) {
  const row = document.createElement('div');
  row.className = 'pp-row';
  row.innerHTML = '<div class="pp-fields"><input type="text" class="pp-name" spellcheck="false" ' +
    'placeholder="名称，如：写小红书文案"><textarea class="pp-text" spellcheck="false" ' +
    'placeholder="指令内容，如：把下面的内容改写成小红书风格，加 emoji 和话题标签"></textarea></div>' +
    '<button type="button" class="icon-btn pp-del" title="删除">×</button>';
  /** @type {HTMLInputElement} */ (row.querySelector('.pp-name')).value = name == null ? '' : String(name);
  /** @type {HTMLTextAreaElement} */ (row.querySelector('.pp-text')).value = prompt == null ? '' : String(prompt);
  return row;
}

/** Shows or hides every row by its rule. @param {PrefDialog} dlg */
function _prefApplyDeps(dlg) {
  const s = state.settings;
  dlg.body.querySelectorAll('[data-dep]').forEach((el) => {
    /** @type {HTMLElement} */ (el).hidden = !_prefDepOk(/** @type {string} */ (/** @type {HTMLElement} */ (el).dataset.dep), s);
  });
}

/**
 * The warning beside a secret the system key store did not keep, from the view's flags. Read
 * defensively: without flags no warning shows.
 * @param {PrefDialog} dlg
 */
function _prefRefreshSecrets(dlg) {
  const s = state.settings;
  const flags = s.secretsPersisted && typeof s.secretsPersisted === 'object' ? s.secretsPersisted : {};
  const fields = s.secretFields || {};
  dlg.body.querySelectorAll('[data-secret]').forEach((node) => {
    const el = /** @type {HTMLElement} */ (node);
    const name = String(el.dataset.secret);
    const value = _prefGet(s, fields[name] || '');
    el.hidden = !(flags[name] === false && typeof value === 'string' && value !== '');
  });
}

/**
 * One change of one key: the patch, the immediate effect, the rules again.
 * @param {string} key @param {any} value
 */
function commit(key, value) {
  const dlg = _prefOpen;
  const done = setPref(_prefPatch(key, value, state.settings));
  applySetting(key, value);
  if (dlg && !dlg.closed) _prefApplyDeps(dlg);
  done.then(() => {
    if (!dlg || dlg.closed || _prefOpen !== dlg) return;
    if (key === 'ai.apiKey') {
      // The field goes back to what the view carries (a mask), so the page never keeps the key.
      const field = /** @type {HTMLInputElement | null} */ (dlg.body.querySelector('[data-key="ai.apiKey"]'));
      const shown = state.settings.ai ? state.settings.ai.apiKey : undefined;
      if (field && field.value === value && typeof shown === 'string') {
        field.value = shown;
        dlg.committed.set(field, shown);
      }
    }
    _prefRefreshSecrets(dlg);
  });
  return done;
}

/**
 * What a setting's value does to the page: the boot applies the stored settings with it, and a
 * change in the preferences the new value, so a setting shows alike either way.
 * @param {string} key a setting, dotted into its group ("sync.url") @param {any} value
 */
function applySetting(key, value) {
  switch (key) {
    case 'theme': applyTheme(value); paintTextColorsSoon(); return;
    case 'fontSize': applyFont(value); return;
    case 'editorWidth': setEditorWidth(value); return;
    case 'fontFamily': case 'lineHeight': case 'customCSS': applyAppearance(); return;
    case 'focusMode': setFocusMode(value); return;
    case 'typewriterMode': setTypewriter(value); return;
    case 'codeLineNumbers': _prefReloadForLineNumbers(value); return;
    case 'sidebar': toggleSidebar(value); return;
    case 'sidebarTab': switchTab(value); return;
    case 'fileView': setFileView(value); return;
    case 'sidebarWidth': {
      const side = document.getElementById('sidebar');
      if (value && side) side.style.width = value + 'px';
      return;
    }
    case 'ai.provider': {
      const preset = prefProviders()[value];
      if (value !== 'custom' && preset) {
        const g = _prefGroupCopy(state.settings, 'ai');
        g.baseUrl = preset.baseUrl;
        g.model = preset.model;
        delete g.apiKey;
        setPref({ ai: g });
      }
      if (_prefOpen && !_prefOpen.closed) _prefDraw(_prefOpen, _prefOpen.section);
      return;
    }
  }
  if (key.startsWith('sync.')) {
    scheduleAutoSync();
    renderSyncStatus();
    const redraw = key === 'sync.provider' || key === 'sync.url' || key === 'sync.username' || key === 'sync.password';
    if (redraw && _prefOpen && !_prefOpen.closed) _prefDraw(_prefOpen, _prefOpen.section);
  }
}

/** Code line numbers are read when the text is rendered, so the active tab is set again. */
function _prefReloadForLineNumbers(/** @type {boolean} */ on) {
  if (!vditor) return;
  const opts = vditor.vditor && vditor.vditor.options;
  if (opts && opts.preview && opts.preview.hljs) opts.preview.hljs.lineNumber = on;
  const el = editorEl();
  const top = el ? el.scrollTop : 0;
  // The tab's copy may be older than the editor's text, so the editor's is used.
  let text = vditor.getValue();
  if (activeTab) { stashActive(); text = activeTab.content; }
  vditor.setValue(text);
  const after = editorEl();
  if (after) after.scrollTop = top;
}

/** @param {PrefDialog} dlg @param {Event} ev */
function _prefChange(dlg, ev) {
  const el = /** @type {HTMLInputElement} */ (ev.target);
  if (el.classList.contains('pp-name') || el.classList.contains('pp-text')) return;
  const key = el.dataset && el.dataset.key;
  if (!key) return;
  if (el.type === 'checkbox' || el.tagName === 'SELECT') { commit(key, _prefValue(el)); return; }
  _prefCommitText(dlg, el);
}

/** Commits a text field when its text differs from what was last committed. */
function _prefCommitText(/** @type {PrefDialog} */ dlg, /** @type {HTMLInputElement} */ el) {
  const t = dlg.timers.get(el);
  if (t) { clearTimeout(t); dlg.timers.delete(el); }
  if (dlg.committed.get(el) === el.value) return;
  dlg.committed.set(el, el.value);
  commit(/** @type {string} */ (el.dataset.key), el.value);
}

/** @param {PrefDialog} dlg @param {KeyboardEvent} ev */
function _prefKey(dlg, ev) {
  if (ev.key !== 'Enter' || ev.isComposing) return;
  const el = /** @type {HTMLInputElement} */ (ev.target);
  if (el.tagName !== 'INPUT' || !el.dataset.key || (el.type !== 'text' && el.type !== 'password')) return;
  ev.preventDefault();
  _prefCommitText(dlg, el);
}

/** The style sheet and the prompts also commit 400 ms after the last keystroke. */
function _prefInput(/** @type {PrefDialog} */ dlg, /** @type {Event} */ ev) {
  const el = /** @type {HTMLElement} */ (ev.target);
  if (el.classList.contains('pp-name') || el.classList.contains('pp-text')) {
    _prefLater(dlg, 'prompts', () => _prefSavePrompts(dlg));
  } else if (el.dataset.key === 'customCSS') {
    _prefLater(dlg, el, () => _prefCommitText(dlg, /** @type {HTMLInputElement} */ (el)));
  }
}

/** @param {PrefDialog} dlg @param {any} id @param {() => void} fn */
function _prefLater(dlg, id, fn) {
  const t = dlg.timers.get(id);
  if (t) clearTimeout(t);
  dlg.timers.set(id, setTimeout(() => { dlg.timers.delete(id); fn(); }, 400));
}

/**
 * Pending delayed commits run now (closing the dialog or drawing another section), and so do
 * text fields still being edited: Escape closes the dialog without the field losing focus first.
 */
function _prefFlush(/** @type {PrefDialog} */ dlg) {
  const pending = [...dlg.timers.entries()];
  dlg.timers.clear();
  for (const [id, t] of pending) {
    clearTimeout(t);
    if (id === 'prompts') _prefSavePrompts(dlg);
  }
  dlg.body.querySelectorAll('input[data-key], textarea[data-key]').forEach((node) => {
    const el = /** @type {HTMLInputElement} */ (node);
    if (el.type !== 'checkbox' && dlg.committed.has(el)) _prefCommitText(dlg, el);
  });
}

/** Sends the prompts rebuilt from the rows, in order. @param {PrefDialog} dlg */
function _prefSavePrompts(dlg) {
  const rows = [...dlg.body.querySelectorAll('.pp-row')];
  if (!rows.length && !dlg.body.querySelector('.pref-prompt-list')) return;
  const prompts = rows.map((r) => ({
    name: /** @type {HTMLInputElement} */ (r.querySelector('.pp-name')).value.trim(),
    prompt: /** @type {HTMLTextAreaElement} */ (r.querySelector('.pp-text')).value.trim(),
  }));
  const g = _prefGroupCopy(state.settings, 'ai');
  g.prompts = prompts;
  // The key is not part of this change; the view only carries a mask of it anyway.
  delete g.apiKey;
  return setPref({ ai: g });
}

/** @param {PrefDialog} dlg @param {Event} ev */
async function _prefClick(dlg, ev) {
  const t = /** @type {HTMLElement} */ (ev.target);
  if (!t || !t.closest) return;
  const secBtn = /** @type {HTMLElement | null} */ (t.closest('.pref-nav [data-sec]'));
  if (secBtn) { _prefDraw(dlg, /** @type {string} */ (secBtn.dataset.sec)); return; }
  const link = /** @type {HTMLElement | null} */ (t.closest('[data-url]'));
  if (link) {
    ev.preventDefault();
    const url = /** @type {string} */ (link.dataset.url);
    openUrl(url);
    return;
  }
  const modelBtn = /** @type {HTMLElement | null} */ (t.closest('.pref-models [data-model]'));
  if (modelBtn) {
    const field = /** @type {HTMLInputElement} */ (dlg.body.querySelector('[data-key="ai.model"]'));
    field.value = /** @type {string} */ (modelBtn.dataset.model);
    dlg.committed.set(field, field.value);
    commit('ai.model', field.value);
    dlg.body.querySelectorAll('.pref-models [data-model]').forEach((b) => b.classList.toggle('on', b === modelBtn));
    return;
  }
  if (t.closest('.pp-del')) {
    /** @type {HTMLElement} */ (t.closest('.pp-row')).remove();
    const pending = dlg.timers.get('prompts');
    if (pending) { clearTimeout(pending); dlg.timers.delete('prompts'); }
    _prefSavePrompts(dlg);
    return;
  }
  const act = /** @type {HTMLElement | null} */ (t.closest('[data-act]'));
  if (!act) return;
  switch (act.dataset.act) {
    case 'user-dir': window.api.openUserDir(''); return;
    case 'models': return _prefModels(dlg);
    case 'test-ai': return testAI(/** @type {HTMLElement} */ (dlg.body.querySelector('[data-result="ai"]')));
    case 'test-upload': return testUpload();
    case 'test-sync': {
      const line = /** @type {HTMLElement} */ (dlg.body.querySelector('[data-result="sync"]'));
      _prefResult(line, '连接中…', '');
      let r;
      try { r = await testSync(); } catch (e) { r = { ok: false, msg: String(e) }; }
      _prefResult(line, String(r && r.msg), r && r.ok ? 'ok' : 'err');
      return;
    }
    case 'run-sync': runSync(); return;
    case 'add-prompt': {
      const list = dlg.body.querySelector('.pref-prompt-list');
      if (!list) return;
      const row = _prefPromptRow('', '');
      list.appendChild(row);
      /** @type {HTMLInputElement} */ (row.querySelector('.pp-name')).focus();
      return;
    }
  }
}

/** @param {HTMLElement} line @param {string} text @param {'' | 'ok' | 'err'} kind */
function _prefResult(line, text, kind) {
  if (!line) return;
  line.textContent = text;
  line.classList.toggle('ok', kind === 'ok');
  line.classList.toggle('err', kind === 'err');
}

/** The model list of the stored base address, with the stored key. @param {PrefDialog} dlg */
async function _prefModels(dlg) {
  const box = /** @type {HTMLElement} */ (dlg.body.querySelector('.pref-models'));
  box.textContent = '获取中…';
  const ai = settingsGroup('ai');
  let r;
  try { r = await window.api.aiModels({ baseUrl: String(ai.baseUrl ?? '') }); } catch (e) { r = { error: String(e) }; }
  if (!box.isConnected) return;
  if (!r || typeof r !== 'object' || r.error !== undefined || !Array.isArray(r.models)) {
    box.textContent = '获取失败：' + String(r && r.error !== undefined ? r.error : '');
    return;
  }
  if (!r.models.length) { box.textContent = '没有返回模型'; return; }
  box.textContent = '';
  const current = ai.model;
  for (const id of r.models.slice(0, 80)) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'chip' + (id === current ? ' on' : '');
    b.dataset.model = String(id);
    b.textContent = String(id);
    box.appendChild(b);
  }
}

/** Collected answers of running connection tests, by job id. */
const _prefAiJobs = new Map();
let _prefAiHooked = false;

function _prefHookAI() {
  if (_prefAiHooked) return;
  _prefAiHooked = true;
  // Subscriptions cannot be removed, so one set serves every test.
  window.api.on('ai-chunk', (/** @type {string} */ id, /** @type {string} */ text) => {
    const job = _prefAiJobs.get(id);
    if (job && typeof text === 'string') job.out += text;
  });
  window.api.on('ai-done', (/** @type {string} */ id) => {
    const job = _prefAiJobs.get(id);
    if (job) job.finish(null);
  });
  window.api.on('ai-error', (/** @type {string} */ id, /** @type {string} */ msg) => {
    const job = _prefAiJobs.get(id);
    if (job) job.finish(String(msg));
  });
}

/**
 * The AI connection test: a short chat with the current address and model.
 * @param {HTMLElement} line the result line
 */
async function testAI(line) {
  _prefHookAI();
  _prefResult(line, '连接中…', '');
  const target = aiTarget();
  const id = 'test' + Date.now();
  /** @type {(err: string | null) => void} */
  let finish = () => {};
  const ended = new Promise((resolve) => { finish = resolve; });
  const job = { out: '', finish: (/** @type {string | null} */ err) => { _prefAiJobs.delete(id); finish(err); } };
  _prefAiJobs.set(id, job);
  try {
    await window.api.aiChat({
      id, baseUrl: target.baseUrl, model: target.model, temperature: 0.2,
      messages: [{ role: 'user', content: '只回复“你好”两个字' }],
    });
  } catch (e) {
    job.finish(String(e));
  }
  const err = await ended;
  if (err !== null) { _prefResult(line, err, 'err'); return; }
  const reply = cleanAI(job.out);
  _prefResult(line, '连接成功 ✓ 模型回复：' + Array.from(reply).slice(0, 40).join(''), 'ok');
}

/** 1 × 1 transparent PNG. */
const PREF_TEST_PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==';

/** Uploads a 1 × 1 test image through the configured uploader. */
async function testUpload() {
  toast('正在测试上传…', 8000);
  const bin = atob(PREF_TEST_PNG);
  const data = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) data[i] = bin.charCodeAt(i);
  let r;
  try {
    r = await window.api.saveImage({ docPath: '', name: 'mirelo-test.png', data, upload: true });
  } catch (e) {
    toast('上传失败：' + (String(e) || '未知错误'), 6000);
    return;
  }
  if (r && r.uploaded && r.src) toast('上传成功：' + r.src, 5000);
  else toast('上传失败：' + ((r && r.error) || '未知错误'), 6000);
}

commands.preferences = (/** @type {any} */ section) => openPreferences(section);
commands['sync-settings'] = () => openPreferences('sync');
commands['set-goal'] = () => setGoal();

{
  const style = document.createElement('style');
  style.id = 'prefs-style';
  style.textContent = `
.modal.prefs-modal .modal-body{display:flex;flex-direction:column;overflow:hidden}
.prefs{display:flex;flex:1;min-height:0;height:100%}
.pref-nav{width:170px;flex:none;padding:10px 8px;border-right:1px solid var(--line);background:var(--side);overflow-y:auto}
.pref-nav button{display:block;width:100%;height:32px;padding:0 12px;margin-bottom:2px;border:0;border-radius:7px;background:transparent;color:var(--fg);text-align:left;font-size:13px;cursor:pointer}
.pref-nav button:hover{background:var(--side-hover)}
.pref-nav button.on{background:var(--side-active);font-weight:600}
.pref-body{flex:1;min-width:0;overflow-y:auto;padding:6px 22px 24px}
.pref-body [hidden]{display:none!important}
.pref-row{display:flex;align-items:center;gap:16px;padding:12px 0;border-bottom:1px solid var(--line)}
.pref-label{flex:1;min-width:0}
.pref-hint{margin-top:3px;font-size:11.5px;color:var(--muted);line-height:1.55}
.pref-hint code,.pref-note code{font-family:var(--font-mono);font-size:11.5px;background:var(--code-bg);padding:1px 4px;border-radius:4px}
.pref-ctl{width:300px;flex:none;display:flex;flex-direction:column;align-items:flex-end;gap:6px}
.pref-ctl>select,.pref-ctl>input,.pref-model{width:100%}
.pref-model{display:flex;gap:6px}
.pref-model input{flex:1;min-width:0}
.pref-models{width:100%;max-height:120px;overflow-y:auto;display:flex;flex-wrap:wrap;justify-content:flex-end}
.pref-models:empty{display:none}
.pref-block{flex-direction:column;align-items:stretch}
.pref-css{height:220px;font-family:var(--font-mono);font-size:12.5px;resize:vertical}
.pref-h{margin:18px 0 2px;font-size:13px;font-weight:600}
.pref-note{margin:12px 0;padding:10px 12px;border-radius:8px;background:var(--side);color:var(--muted);font-size:12px;line-height:1.7}
.pref-note-actions{margin-top:8px}
.pref-result{margin-top:6px;min-height:1em}
.pref-result.ok{color:#3a9a62}
.pref-result.err{color:#d9483b}
.pref-note:empty{display:none}
.pref-sync-warn{color:#d9483b}
.pref-warn{font-size:11.5px;color:#d9483b;text-align:right}
.pref-prompts{padding:4px 0 8px}
.pp-row{display:flex;gap:8px;align-items:flex-start;margin:8px 0;padding:8px;border:1px solid var(--line);border-radius:8px}
.pp-fields{flex:1;min-width:0;display:flex;flex-direction:column;gap:6px}
.pp-text{min-height:56px;resize:vertical}
.pref-about{text-align:center;padding:24px 0 8px}
.pref-about h2{margin:10px 0 4px;font-size:18px}
.pref-about p{margin:4px 0;color:var(--muted)}
.pref-link{color:var(--link);text-decoration:none}
.pref-link:hover{text-decoration:underline}
`;
  document.head.insertBefore(style, _prefCustomCss);
}

/**
 * Where "本次新写" counts from: the active tab and its words when it became active. A document
 * opened into the empty first tab keeps that tab's id, so the record itself is compared too.
 */
let _goalBase = /** @type {{tab: string, rec: any, words: number} | null} */ (null);

/** The active document's goal in words, or 0. */
function goalFor() {
  const p = activeTab && activeTab.filePath;
  if (!p) return 0;
  const goals = state.settings.goals;
  const n = goals && typeof goals === 'object' ? Number(goals[p]) : 0;
  return Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
}

function renderGoal() {
  const el = document.getElementById('sb-goal');
  if (!el || !activeTab) return;
  const words = Number(state.words || 0);
  if (!_goalBase || _goalBase.tab !== activeTab.id || _goalBase.rec !== activeTab) _goalBase = { tab: activeTab.id, rec: activeTab, words };
  const session = document.getElementById('cp-session');
  if (session) session.textContent = Math.max(0, words - _goalBase.words).toLocaleString();
  const goal = goalFor();
  if (!goal) {
    el.hidden = true;
    el.classList.remove('done');
    return;
  }
  const pct = Math.min(100, Math.round((words / goal) * 100));
  const dash = ((pct / 100) * 50.3).toFixed(1);
  el.innerHTML = '<svg class="goal-ring" width="14" height="14" viewBox="0 0 20 20"><g transform="rotate(-90 10 10)">'
    + '<circle class="goal-track" cx="10" cy="10" r="8" fill="none" stroke-width="2.6"/>'
    + `<circle class="goal-bar" cx="10" cy="10" r="8" fill="none" stroke-width="2.6" stroke-linecap="round" stroke-dasharray="${dash} 50.3"/>`
    + `</g></svg><span>${pct}%</span>`;
  el.title = '写作目标：' + words.toLocaleString() + ' / ' + goal.toLocaleString() + ' 字（点击修改）';
  el.classList.toggle('done', pct === 100);
  el.hidden = false;
  if (pct === 100 && !activeTab.goalCelebrated) {
    activeTab.goalCelebrated = true;
    toast(`🎉 已完成写作目标 ${goal.toLocaleString()} 字！`, 3000);
  }
}

async function setGoal() {
  const tab = activeTab;
  if (!tab || !tab.filePath) {
    toast('先保存文档，再设置写作目标');
    return;
  }
  const path = tab.filePath;
  const answer = await promptInput({ title: '本文写作目标（字数，填 0 取消）', value: String(goalFor() || 2000), ok: '设置' });
  if (answer == null) return;
  const t = String(answer).trim();
  const n = /^\d+$/.test(t) ? Math.max(0, parseInt(t, 10)) : 0;
  const goals = Object.assign({}, state.settings.goals);
  if (n > 0) goals[path] = n;
  else delete goals[path];
  tab.goalCelebrated = false;
  await setPref({ goals });
  renderGoal();
}

for (const id of ['sb-goal', 'cp-goal']) document.getElementById(id)?.addEventListener('click', () => runSafely(setGoal));
// Each new count of the document's words redraws its goal.
document.addEventListener('words-counted', () => renderGoal());
