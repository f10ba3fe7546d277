// @ts-check
// The boot sequence, run once when the page has loaded every script: settings and platform,
// the chrome, theme and editor, the last folder, then the documents and `app_ready`.

async function boot() {
  let s;
  try {
    s = await window.api.getSettings();
  } catch (e) {
    console.warn('设置读取失败，使用默认设置', e);
  }
  // The core's answer carries every default; without it each reader falls back on its own.
  s = s && typeof s === 'object' ? s : { recent: [] };
  state.settings = s;

  const info = await window.api.platform();
  document.body.classList.add('linux');
  document.documentElement.style.setProperty('--titlebar-h', info.titlebarHeight + 'px');
  buildTitlebarMenus().catch((e) => console.error(e));

  applyTheme(s.theme);
  applyFont(s.fontSize);
  applyAppearance();

  const side = document.getElementById('sidebar');
  if (s.sidebarWidth && side) side.style.width = s.sidebarWidth + 'px';
  document.body.classList.toggle('focus-mode', s.focusMode === true);
  setFileView(s.fileView || 'list');

  await initEditor(DARK_THEMES.includes(resolveTheme(s.theme)));
  bindEditorEvents();

  toggleSidebar(s.sidebar !== false);
  switchTab(s.sidebarTab || 'files');
  if (s.lastFolder) state.folder = s.lastFolder;
  Promise.resolve().then(() => reloadFolder()).catch((e) => console.error(e));

  // The documents: the restore of tabs and drafts ends by showing the window itself.
  await restoreDocuments();
}

// A newer version found by the core's start-up check.
window.api.on('update-available', (/** @type {any} */ info) => showUpdateNotice(info));

boot();
