// @ts-check
// The boot sequence, run once when the page has loaded every script: settings and platform,
// the chrome, theme and editor, the last folder, then the documents and `app_ready`.

/**
 * The core's settings, asked for twice. The core answers every member, so only a broken bridge
 * fails here; then every call to the core fails alike, and the page says so and goes on without
 * settings rather than stay blank.
 * @returns {Promise<Settings | null>}
 */
async function _bootSettings() {
  let err;
  for (let i = 0; i < 2; i++) {
    try {
      const s = await window.api.getSettings();
      if (s && typeof s === 'object') return s;
      err = new Error('not an object: ' + String(s));
    } catch (e) {
      err = e;
    }
  }
  console.warn('设置读取失败', err);
  toast('设置读取失败：' + String(err instanceof Error ? err.message : err), 6000);
  return null;
}

/** The settings the page shows before the editor is made, and those that need it made. */
const _BOOT_SHOWN = /** @type {const} */ (['theme', 'fontSize', 'fontFamily', 'lineHeight', 'customCSS', 'editorWidth',
  'sidebarWidth', 'focusMode', 'fileView']);
const _BOOT_SHOWN_LATER = /** @type {const} */ (['sidebar', 'sidebarTab']);

async function boot() {
  const settingsRead = _bootSettings();
  // The documents are read while the editor is made; they are shown once it is there.
  const started = window.api.startup();
  started.catch(() => {});
  const loaded = await settingsRead;
  if (loaded) state.settings = loaded;

  const info = await window.api.platform();
  document.body.classList.add('linux');
  document.documentElement.style.setProperty('--titlebar-h', info.titlebarHeight + 'px');
  buildTitlebarMenus().catch((e) => console.error(e));

  // Without the core's settings the page keeps the look its markup starts with.
  if (loaded) for (const key of _BOOT_SHOWN) applySetting(key, loaded[key]);

  await initEditor(!!loaded && DARK_THEMES.includes(resolveTheme(loaded.theme)));
  bindEditorEvents();

  if (loaded) {
    for (const key of _BOOT_SHOWN_LATER) applySetting(key, loaded[key]);
    if (loaded.lastFolder) state.folder = loaded.lastFolder;
  }
  markSettingsLoaded();
  Promise.resolve().then(() => reloadFolder()).catch((e) => console.error(e));

  // The documents: the restore of tabs and drafts ends by showing the window itself.
  await restoreDocuments(started);
}

// A newer version found by the core's start-up check.
window.api.on('update-available', (/** @type {any} */ info) => showUpdateNotice(info));

// A boot cut short still lets the waiters go on with what there is, and shows what it built.
boot().finally(() => {
  markSettingsLoaded();
  document.body.classList.remove('booting');
});
