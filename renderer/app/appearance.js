// @ts-check
// Themes, the document font size and the system's light or dark preference.

const DARK_THEMES = ['night', 'dracula'];

/** Each theme: id, label in the menu and the preferences, label in the palette. */
const THEMES = [
  { id: 'github', label: 'GitHub（默认）', palette: '主题：GitHub' },
  { id: 'mirelo', label: '暖阳（奶油纸张）', palette: '主题：暖阳' },
  { id: 'newsprint', label: 'Newsprint 报纸', palette: '主题：Newsprint' },
  { id: 'pixyll', label: 'Pixyll 简约', palette: '主题：Pixyll' },
  { id: 'night', label: 'Night 夜间', palette: '主题：Night 夜间' },
  { id: 'dracula', label: 'Dracula 暗紫', palette: '主题：Dracula' },
  { id: 'auto', label: '跟随系统（亮 / 暗自动切换）', palette: '主题：跟随系统' },
];

/** Each editor width: pixels (0 fills the window), label in the menu and the preferences, in the palette. */
const EDITOR_WIDTHS = [
  { w: 720, label: '窄（720）', palette: '正文宽度：窄' },
  { w: 860, label: '标准（860）', palette: '正文宽度：标准' },
  { w: 1000, label: '宽（1000）', palette: '正文宽度：宽' },
  { w: 1200, label: '更宽（1200）', palette: '正文宽度：更宽' },
  { w: 0, label: '铺满窗口', palette: '正文宽度：铺满' },
];

const _darkQuery = window.matchMedia ? window.matchMedia('(prefers-color-scheme: dark)') : null;

/** The theme shown for an id: "auto" becomes "night" or "github" by the system's preference now. */
function resolveTheme(/** @type {string} */ theme) {
  if (theme === 'auto') return _darkQuery && _darkQuery.matches ? 'night' : 'github';
  return theme;
}

/** @param {string} theme */
function applyTheme(theme) {
  const t = resolveTheme(theme);
  const dark = DARK_THEMES.includes(t);
  const body = document.body;
  for (const c of Array.from(body.classList)) if (c.startsWith('theme-')) body.classList.remove(c);
  body.classList.add('theme-' + t);
  body.classList.toggle('dark', dark);
  if (vditor) {
    try {
      vditor.setTheme(dark ? 'dark' : 'classic', dark ? 'dark' : 'light', dark ? 'github-dark' : 'github',
        VDITOR_CDN + '/dist/css/content-theme');
    } catch (e) {
      console.error(e);
    }
  }
}

/** @param {number} size in pixels */
function applyFont(size) {
  document.documentElement.style.setProperty('--font-size', size + 'px');
}

if (_darkQuery) {
  const follow = () => {
    if (state.settings.theme !== 'auto') return;
    applyTheme('auto');
    textColors.paintSoon();
  };
  if (typeof _darkQuery.addEventListener === 'function') _darkQuery.addEventListener('change', follow);
  else _darkQuery.addListener(follow);
}

// Ctrl+wheel over the document changes its size, never the page's zoom.
document.getElementById('editor-wrap')?.addEventListener('wheel', (e) => {
  if (!e.ctrlKey && !e.metaKey) return;
  e.preventDefault();
  commands.font(e.deltaY < 0 ? 1 : -1);
}, { passive: false });
