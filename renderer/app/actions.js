// @ts-check
// The page's actions, one record each: its title-bar menu label, its palette label, its key and
// what it runs. The title-bar menus, the command palette, the context menu's key texts, the
// shortcut list and the key routers all read them here.

/**
 * A page action. `command` and `args` name the page command it runs; an action without a command
 * is run by the title-bar menus' own code (`menus.js`), under its id. `edit`: the key is the editor's first (the second router runs it);
 * `native`: the key is shown but left to the web view; `late`: a key without modifiers, looked up
 * by its name after the page's own key handlers had it; `inFields`: the key acts also while a text
 * field has the focus (a key of the window, not of the text being typed).
 * @typedef {{id: string, menu?: string, palette?: string, key?: string, command?: string, args?: any[],
 *   edit?: boolean, native?: boolean, late?: boolean, inFields?: boolean}} PageAction
 */

/**
 * @param {string} id @param {string | undefined} menu @param {string | undefined} palette
 * @param {string | undefined} key @param {string} command @param {any[]} [args]
 * @param {{edit?: boolean, native?: boolean, late?: boolean, inFields?: boolean}} [flags]
 * @returns {PageAction}
 */
function _action(id, menu, palette, key, command, args = [], flags = {}) {
  return { id, menu, palette, key, command, args, ...flags };
}

const _EDIT = { edit: true };
const _NATIVE = { native: true };
const _FIELDS = { inFields: true };

/** Every page action: first those of the palette, in its order, then those only the menus show. @type {PageAction[]} */
const ACTIONS = [
  _action('new', '新建', '新建文档', 'Ctrl+N', 'new', [], _FIELDS),
  _action('open', '打开...', '打开文件…', 'Ctrl+O', 'open', [], _FIELDS),
  _action('open-folder', '打开文件夹...', '打开文件夹…', 'Ctrl+Shift+O', 'open-folder', [], _FIELDS),
  _action('save', '保存', '保存', 'Ctrl+S', 'save', [], _FIELDS),
  _action('save-as', '另存为...', '另存为…', 'Ctrl+Shift+S', 'save-as', [], _FIELDS),
  _action('save-all', '全部保存', '全部保存', 'Ctrl+Alt+S', 'save-all'),
  _action('close-tab', '关闭标签页', '关闭标签页', 'Ctrl+W', 'close-tab', [], _FIELDS),
  _action('reopen-tab', '重新打开关闭的标签页', '重新打开关闭的标签页', 'Ctrl+Shift+T', 'reopen-tab', [], _FIELDS),
  _action('history', '历史版本...', '历史版本（查看 / 对比 / 恢复）', undefined, 'history'),
  _action('export-pdf', 'PDF...', '导出为 PDF', undefined, 'export', ['pdf']),
  _action('export-docx', 'Word (.docx)...', '导出为 Word (.docx)', undefined, 'export', ['docx']),
  _action('export-html', 'HTML（单文件，图片内嵌）...', '导出为 HTML（单文件）', undefined, 'export', ['html']),
  _action('export-png', '长图 (PNG)...', '导出为长图 PNG', undefined, 'export', ['png']),
  _action('copy-wechat', '复制到微信公众号', '复制到微信公众号（带排版）', 'Ctrl+Alt+W', 'copy-wechat'),
  _action('copy-zhihu', '复制到知乎', '复制到知乎', undefined, 'copy-zhihu'),
  _action('copy-html-doc', '复制为 HTML', '复制为 HTML', undefined, 'copy-html-doc'),
  _action('copy-md', '复制为 Markdown', '复制为 Markdown', 'Ctrl+Shift+C', 'copy-md'),
  _action('sync-now', '立即同步', '立即同步', undefined, 'sync-now'),
  _action('sync-settings', '同步设置...', '同步设置', undefined, 'sync-settings'),
  _action('publish-web', '发布为网页...', '发布为网页', undefined, 'publish-web'),
  _action('published-pages', '管理已发布的网页...', '管理已发布的网页', undefined, 'published-pages'),
  _action('upload-all-images', '上传文档中的本地图片到图床', '上传文档中的本地图片到图床', undefined, 'upload-all-images'),
  _action('clean-images', '清理未使用的图片...', '清理未使用的图片', undefined, 'clean-images'),
  _action('ai', 'AI 写作助手', 'AI 写作助手', 'Ctrl+Shift+A', 'ai', [], _FIELDS),
  ...[['polish', '润色选中内容'], ['continue', '续写'], ['summary', '总结全文'], ['title', '生成标题'], ['to-en', '翻译成英文'],
    ['script', '改写成视频口播稿']].map(([a, label]) => _action('ai-' + a, undefined, 'AI：' + label, undefined, 'ai', [a])),
  _action('find', '查找', '查找', 'Ctrl+F', 'find'),
  _action('replace', '替换', '替换', 'Ctrl+H', 'replace'),
  _action('global-search', '在文件夹中搜索', '在文件夹中搜索', 'Ctrl+Shift+F', 'global-search', [], _FIELDS),
  _action('toggle-source', '源代码模式', '源代码模式', 'Ctrl+/', 'toggle-source'),
  _action('toggle-sidebar', '显示/隐藏侧边栏', '显示 / 隐藏侧边栏', 'Ctrl+Shift+L', 'toggle-sidebar', [], _FIELDS),
  _action('sidebar-outline', '大纲', '大纲', 'Ctrl+Shift+1', 'sidebar-tab', ['outline']),
  _action('sidebar-files', '文件', '文件', 'Ctrl+Shift+2', 'sidebar-tab', ['files']),
  _action('focus-mode', '专注模式', '专注模式', 'F8', 'focus-mode', [], _FIELDS),
  _action('typewriter', '打字机模式', '打字机模式', 'F9', 'typewriter', [], _FIELDS),
  _action('immersive', '沉浸写作', '沉浸写作', 'F11', 'immersive', [], _FIELDS),
  ...EDITOR_WIDTHS.map((e) => _action('editor-width-' + e.w, e.label, e.palette, undefined, 'editor-width', [e.w])),
  ...THEMES.map((t) => _action('theme-' + t.id, t.label, t.palette, undefined, 'theme', [t.id])),
  _action('front-matter', 'YAML 文档属性', '插入 YAML 文档属性', undefined, 'front-matter'),
  _action('toc', '目录 [toc]', '插入目录 [toc]', undefined, 'insert', ['\n[toc]\n']),
  _action('callout-NOTE', '注意 NOTE', '插入提示块（NOTE）', undefined, 'callout', ['NOTE']),
  _action('callout-WARNING', '警告 WARNING', '插入警告块（WARNING）', undefined, 'callout', ['WARNING']),
  _action('pangu-doc', '整理排版（中英文加空格）', '整理排版：中英文之间加空格（全文）', undefined, 'pangu-doc'),
  _action('set-goal', undefined, '设置写作目标', undefined, 'set-goal'),
  _action('preferences', '偏好设置...', '偏好设置', 'Ctrl+,', 'preferences', [], _FIELDS),
  _action('shortcuts', '快捷键一览', '快捷键一览', undefined, 'shortcuts'),
  _action('help', 'Markdown 语法参考', 'Markdown 语法参考', undefined, 'help'),
  _action('rename-path', undefined, '重命名当前文件', 'F2', 'rename-path', [], { late: true }),
  _action('reveal', '在文件夹中显示', '在文件夹中显示当前文件', undefined, 'reveal'),

  _action('quick-open', '快速打开...', undefined, 'Ctrl+P', 'quick-open', [], _FIELDS),
  _action('command-palette', '命令面板', undefined, 'Ctrl+Shift+P', 'command-palette', [], _FIELDS),
  _action('undo', '撤销', undefined, 'Ctrl+Z', 'fmt', ['undo'], _EDIT),
  _action('redo', '重做', undefined, 'Ctrl+Y', 'fmt', ['redo'], _EDIT),
  { id: 'cut', menu: '剪切', key: 'Ctrl+X', native: true },
  { id: 'copy', menu: '复制', key: 'Ctrl+C', native: true },
  { id: 'paste', menu: '粘贴', key: 'Ctrl+V', native: true },
  { id: 'paste-plain', menu: '粘贴为纯文本', key: 'Ctrl+Shift+V', edit: true },
  { id: 'select-all', menu: '全选', key: 'Ctrl+A', native: true },
  ...[1, 2, 3, 4, 5, 6].map((n) => _action('heading-' + n, n + ' 级标题', undefined, 'Ctrl+' + n, 'heading', [n], _EDIT)),
  _action('heading-0', '段落', undefined, 'Ctrl+0', 'heading', [0], _EDIT),
  _action('table', '表格', undefined, 'Ctrl+T', 'fmt', ['table'], _EDIT),
  _action('code-block', '代码块', undefined, 'Ctrl+Shift+K', 'fmt', ['code'], _EDIT),
  _action('math-block', '公式块', undefined, 'Ctrl+Shift+M', 'insert', ['\n$$\n\n$$\n'], _EDIT),
  _action('quote', '引用', undefined, 'Ctrl+Shift+Q', 'fmt', ['quote'], _EDIT),
  ...[['提示', 'TIP'], ['重要', 'IMPORTANT'], ['危险', 'CAUTION']].map(([w, t]) => _action('callout-' + t, w + ' ' + t, undefined, undefined, 'callout', [t])),
  _action('ordered-list', '有序列表', undefined, 'Ctrl+Shift+[', 'fmt', ['ordered-list'], _EDIT),
  _action('list', '无序列表', undefined, 'Ctrl+Shift+]', 'fmt', ['list'], _EDIT),
  _action('check', '任务列表', undefined, 'Ctrl+Shift+X', 'fmt', ['check'], _EDIT),
  _action('line', '水平分割线', undefined, undefined, 'fmt', ['line']),
  _action('bold', '加粗', undefined, 'Ctrl+B', 'fmt', ['bold'], _EDIT),
  _action('italic', '斜体', undefined, 'Ctrl+I', 'fmt', ['italic'], _EDIT),
  _action('strike', '删除线', undefined, 'Alt+Shift+5', 'fmt', ['strike'], _EDIT),
  _action('inline-code', '行内代码', undefined, 'Ctrl+Shift+`', 'fmt', ['inline-code'], _EDIT),
  _action('link', '超链接', undefined, 'Ctrl+K', 'fmt', ['link'], _EDIT),
  _action('color-last', '文字颜色（重复上次）', undefined, 'Ctrl+Shift+H', 'color-last', [], _NATIVE),
  _action('insert-image', '插入图片...', undefined, 'Ctrl+Shift+I', 'insert-image', [], _EDIT),
  _action('sidebar-search', '搜索', undefined, 'Ctrl+Shift+3', 'sidebar-tab', ['search']),
  _action('next-tab', '下一个标签页', undefined, 'Ctrl+Tab', 'next-tab', [1], _FIELDS),
  _action('previous-tab', '上一个标签页', undefined, 'Ctrl+Shift+Tab', 'next-tab', [-1]),
  _action('font-bigger', '放大字号', undefined, 'Ctrl+=', 'font', [1], _EDIT),
  _action('font-smaller', '缩小字号', undefined, 'Ctrl+-', 'font', [-1], _EDIT),
  _action('font-reset', '重置字号', undefined, undefined, 'font', [0]),
  _action('custom-css', '自定义 CSS...', undefined, undefined, 'preferences', ['appearance']),
  { id: 'quit', menu: '退出' },
  { id: 'check-update', menu: '检查更新...' },
  { id: 'website', menu: '官方网站' },
  { id: 'user-dir', menu: '打开数据目录（设置 / 历史版本）' },
  { id: 'about', menu: '关于 Mirelo' },
];

/** @type {Map<string, PageAction>} */
const _actionById = new Map(ACTIONS.map((a) => [a.id, a]));

/** The action of an id; a wrong id is a fault of the page's own tables. @param {string} id */
function action(id) {
  const a = _actionById.get(id);
  if (!a) throw new Error('no page action ' + id);
  return a;
}

/** An action's key as the page shows it, with the modifier label; "" without a key. @param {string} id */
function keyText(id) {
  const k = action(id).key;
  return k ? k.replace(/Ctrl/g, MOD) : '';
}
