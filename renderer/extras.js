// @ts-check
// The start page: it covers the editor while the window holds one empty untitled tab, with the
// main actions and the recently opened files.

function _startPageWanted() {
  if (tabs.length !== 1 || tabs[0] !== activeTab) return false;
  const t = activeTab;
  return !t.filePath && !t.isHelp && !t.recovered && !vditorValueOf(t).trim();
}

function updateStartPage() {
  const el = document.getElementById('start-page');
  if (!el) return;
  const want = _startPageWanted();
  if (want === !el.hidden) return;
  el.hidden = !want;
  if (want) runSafely(renderStartPage);
}

async function renderStartPage() {
  const el = document.getElementById('start-page');
  if (!el) return;
  // The core keeps the recent list (every open and save updates it); the page's copy may be behind.
  let s = state.settings;
  try { s = (await window.api.getSettings()) || s; } catch {}
  const recent = (Array.isArray(s.recent) ? s.recent : []).filter(/** @returns {p is string} */ (p) => typeof p === 'string' && p !== '').slice(0, 8);
  const key = (/** @type {string} */ k) => esc(k.replace(/Ctrl/g, MOD));
  const actions = [['i-plus', '新建文档', 'Ctrl+N', 'new'], ['i-file', '打开文件', 'Ctrl+O', 'open'],
    ['i-folder', '打开文件夹', 'Ctrl+Shift+O', 'open-folder'], ['i-search', '快速打开', 'Ctrl+P', 'quick-open']]
    .map(([ic, label, k, cmd]) => `<button type="button" class="sp-action" data-cmd="${esc(cmd)}">${icon(ic)}<span>${esc(label)}</span><kbd>${key(k)}</kbd></button>`)
    .join('');
  const files = recent.map((/** @type {string} */ p) => `<button type="button" class="sp-recent" data-path="${esc(p)}" title="${esc(p)}">`
    + `<span class="sp-name">${esc(basename(p))}</span><span class="sp-dir">${esc(dirname(p))}</span></button>`).join('');
  const tips = [['Ctrl+Shift+P', '命令面板'], ['Ctrl+Shift+A', 'AI 写作'], ['Ctrl+Alt+W', '复制到公众号'], ['F11', '沉浸写作']]
    .map(([k, t]) => `<kbd>${key(k)}</kbd> ${esc(t)}`).join(' · ');
  el.innerHTML = `<div class="sp-box">`
    + `<div class="sp-head"><img src="../build/icon.svg" alt="" width="48" height="48" draggable="false"><div><div class="sp-title">Mirelo</div><div class="sp-sub">直接开始打字，或者：</div></div></div>`
    + `<div class="sp-actions">${actions}</div>`
    + (files ? `<div class="sp-caption">最近打开</div><div class="sp-files">${files}</div>` : '')
    + `<div class="sp-tips">小技巧：${tips}</div></div>`;
}

// The tab model tells when another tab is shown and when the shown text changes.
document.addEventListener('doc-shown', () => updateStartPage());
document.addEventListener('doc-input', () => updateStartPage());

{
  const sp = document.getElementById('start-page');
  if (sp) {
    sp.addEventListener('mousedown', (/** @type {MouseEvent} */ e) => {
      e.preventDefault();
      const t = e.target instanceof Element ? e.target : null;
      const file = /** @type {HTMLElement | null} */ (t && t.closest('[data-path]'));
      const act = /** @type {HTMLElement | null} */ (t && t.closest('[data-cmd]'));
      if (file && file.dataset.path) { runSafely(cmdOpenPath, file.dataset.path); return; }
      if (act && act.dataset.cmd) {
        const fn = commands[act.dataset.cmd];
        if (typeof fn === 'function') runSafely(fn);
        return;
      }
      sp.hidden = true;
      focusEditor();
    });
  }
}
