// @ts-check
// The rows of the preferences dialog, section by section: what each setting is and how it is
// edited. The dialog in renderer/prefs.js draws them.

/** Section ids and labels, in the order of the section list. */
const PREF_SECTIONS = [
  ['general', '通用'], ['editor', '编辑器'], ['appearance', '外观'], ['image', '图片'],
  ['sync', '同步'], ['export', '导出与发布'], ['ai', 'AI 助手'], ['about', '关于'],
];

const PREF_NOTE_DATA = '<button type="button" class="text-btn" data-act="user-dir">打开数据目录</button>';

/** @param {Array<[any, string]>} pairs */
const prefOpts = (pairs) => pairs.map(([v, l]) => ({ v: String(v), l }));

/**
 * A row: `k` the dotted settings key, `c` the control, `l` the label, `h` a hint (markup of our
 * own, never user text), `o` select options, `ph` the placeholder, `dep` the rule that shows it.
 * Headings are {head}, notes {note} (markup, or a function of the settings giving markup).
 * @typedef {{k?: string, c?: 'switch'|'select'|'text'|'password'|'area'|'css'|'model'|'provider',
 *   l?: string, h?: string, o?: Array<{v: string, l: string}> | (() => Array<{v: string, l: string}>),
 *   ph?: string | ((s: any) => string), dep?: string, head?: string, note?: string | ((s: any) => string),
 *   prompts?: boolean}} PrefRow
 */

/**
 * The warning for basic credentials sent in clear: an http:// WebDAV address of a host other
 * than this machine, with a user name or password set; "" otherwise.
 * @param {any} c
 */
function _prefPlainHttpWarning(c) {
  if (!c || !(c.username || c.password)) return '';
  let u;
  try { u = new URL(String(c.url || '').trim()); } catch { return ''; }
  if (u.protocol !== 'http:') return '';
  const h = u.hostname.replace(/^\[|\]$/g, '');
  if (h === 'localhost' || h.endsWith('.localhost') || /^127\./.test(h) || h === '::1') return '';
  return '<span class="pref-sync-warn">这个地址用的是 http://，用户名和密码会以明文发送，同一网络里的其他人可能看到。建议改用 https:// 地址。</span>';
}

/** The AI panel's provider presets. */
function prefProviders() {
  return /** @type {Record<string, any>} */ (AI_PROVIDERS);
}

/** @param {any} s */
function prefPreset(s) {
  const id = s.ai && s.ai.provider;
  return prefProviders()[id] || prefProviders().custom || {};
}

/** The WeChat layout themes, by key and shown name. */
function prefWxThemes() {
  return prefOpts(WX_THEMES.map((t) => [t.key, t.name]));
}

/** @type {Record<string, PrefRow[]>} */
const PREF_ROWS = {
  general: [
    { k: 'restoreSession', c: 'switch', l: '启动时恢复上次打开的文档', h: '包括所有标签页和滚动位置' },
    { k: 'autoSave', c: 'switch', l: '自动保存', h: '停止输入约 1.5 秒后自动保存；切换到其他窗口时也会保存' },
    { k: 'hotExit', c: 'switch', l: '关闭时记住未保存内容', h: '开启后关闭窗口不再询问，未保存的内容下次打开自动恢复' },
    {
      k: 'largeFileKB', c: 'select', l: '大文件自动用源代码模式打开', h: '实时预览处理超大文档会变慢',
      o: prefOpts([[32, '超过 32 KB'], [256, '超过 256 KB'], [512, '超过 512 KB'], [1024, '超过 1 MB'], [999999, '从不']]),
    },
    { k: 'checkUpdate', c: 'switch', l: '启动时检查更新' },
    {
      note: '崩溃保护：未保存的内容每 2 秒自动备份一次，即使软件崩溃或断电，下次启动也会自动恢复。<br>' +
        '历史版本：每次保存都会留存一个版本（每个文件最多 100 个），在 <b>文件 → 历史版本</b> 中查看和恢复。' +
        '<div class="pref-note-actions">' + PREF_NOTE_DATA + '</div>',
    },
  ],
  editor: [
    {
      k: 'fontSize', c: 'select', l: '字号', h: 'Ctrl+滚轮 或 Ctrl+= / Ctrl+- 也可以调整',
      o: prefOpts([12, 13, 14, 15, 16, 17, 18, 20, 22, 24].map((n) => [n, n + ' px'])),
    },
    {
      k: 'editorWidth', c: 'select', l: '正文宽度',
      o: prefOpts(EDITOR_WIDTHS.map((e) => [e.w, e.label])),
    },
    {
      k: 'lineHeight', c: 'select', l: '行高',
      o: prefOpts([[0, '跟随主题'], [1.5, '紧凑 1.5'], [1.65, '1.65'], [1.75, '标准 1.75'], [1.9, '宽松 1.9'], [2.1, '很宽松 2.1']]),
    },
    { k: 'codeLineNumbers', c: 'switch', l: '代码块显示行号' },
    { k: 'focusMode', c: 'switch', l: '专注模式', h: '只高亮光标所在段落（F8）' },
    { k: 'typewriterMode', c: 'switch', l: '打字机模式', h: '光标所在行始终保持在屏幕中间（F9）' },
  ],
  appearance: [
    {
      k: 'theme', c: 'select', l: '主题',
      o: prefOpts(THEMES.map((t) => [t.id, t.label])),
    },
    {
      k: 'fontFamily', c: 'text', l: '正文字体', h: '填写电脑里已安装的字体名称，多个用逗号分隔',
      ph: '留空跟随主题，例如：霞鹜文楷, LXGW WenKai',
    },
    {
      k: 'customCSS', c: 'css', l: '自定义 CSS', ph: '/* 在这里写 CSS，保存后立即生效 */',
      h: '会作用于编辑区和导出的 HTML / PDF，例如：<code>.vditor-reset h2 { color: #d97757; }</code>',
    },
  ],
  image: [
    {
      k: 'imageFolder', c: 'select', l: '粘贴 / 拖入的图片保存到',
      o: prefOpts([['assets', '文档旁边的 assets 文件夹'], ['doc-assets', '文档旁边的“文件名.assets”文件夹'],
        ['same', '和文档放在同一个文件夹'], ['custom', '指定的文件夹…']]),
    },
    { k: 'imageCustomDir', c: 'text', l: '指定文件夹', ph: '绝对路径，或相对于文档的路径，如 ../images', dep: 'imageFolder=custom' },
    {
      k: 'imageCompress', c: 'select', l: '图片压缩', h: '截图通常能缩小 60%~90%',
      o: prefOpts([['off', '不压缩（保持原图）'], ['webp', '转成 WebP（体积最小，推荐）'], ['jpeg', '转成 JPG（兼容性最好）']]),
    },
    {
      k: 'imageQuality', c: 'select', l: '压缩质量', dep: 'imageCompress!=off',
      o: prefOpts([[0.95, '高（95%）'], [0.85, '标准（85%）'], [0.75, '较小（75%）'], [0.6, '最小（60%）']]),
    },
    {
      k: 'imageMaxWidth', c: 'select', l: '最大宽度', h: '超过这个宽度会等比缩小', dep: 'imageCompress!=off',
      o: prefOpts([[0, '不限制'], [2560, '2560 px'], [1920, '1920 px'], [1280, '1280 px'], [960, '960 px']]),
    },
    { head: '图床（上传到网络，方便发公众号、博客）' },
    {
      k: 'uploadMode', c: 'select', l: '上传方式',
      o: prefOpts([['off', '不上传'], ['picgo', 'PicGo / PicList（推荐）'], ['custom', '自定义上传接口']]),
    },
    { k: 'uploadAuto', c: 'switch', l: '插入图片时自动上传', h: '关闭时可用 文件 → 发布 → 上传本地图片到图床 批量上传', dep: 'uploadMode!=off' },
    {
      k: 'picgoUrl', c: 'text', l: 'PicGo 服务地址', ph: 'http://127.0.0.1:36677/upload', dep: 'uploadMode=picgo',
      h: '在 PicGo 设置里开启 “Server”，支持七牛、腾讯云 COS、阿里云 OSS、GitHub、SM.MS 等',
    },
    { k: 'customUpload.url', c: 'text', l: '上传接口地址', ph: 'https://img.example.com/api/upload', dep: 'uploadMode=custom' },
    { k: 'customUpload.field', c: 'text', l: '文件字段名', ph: 'file', dep: 'uploadMode=custom' },
    {
      k: 'customUpload.urlPath', c: 'text', l: '图片地址字段', ph: 'data.url', dep: 'uploadMode=custom',
      h: '返回 JSON 里图片地址的位置，如 data.url、url、data.links.url',
    },
    { k: 'customUpload.urlPrefix', c: 'text', l: '地址前缀', ph: '可选，接口只返回路径时填写域名', dep: 'uploadMode=custom' },
    { k: 'customUpload.headers', c: 'text', l: '请求头（JSON）', ph: '{"Authorization": "Bearer 你的令牌"}', dep: 'uploadMode=custom' },
    { k: 'customUpload.formData', c: 'text', l: '附加表单字段（JSON）', ph: '{"album": "blog"}', dep: 'uploadMode=custom' },
    {
      dep: 'uploadMode!=off',
      note: '<button type="button" class="text-btn" data-act="test-upload">测试上传</button> 会上传一张 1×1 的测试图片',
    },
  ],
  sync: [
    {
      note: '会把<b>当前打开的文件夹</b>同步到云端，让几台电脑上的内容保持一致。“Mirelo 云”无需设置即可使用；' +
        '也可以用自己的 WebDAV 或对象存储，这时数据不经过 Mirelo 的服务器。<br>' +
        '两边都改过的文件会保留两份（另存为“云端冲突”副本），删除的文件进回收站，不会丢内容。',
    },
    {
      k: 'sync.provider', c: 'select', l: '同步方式',
      o: prefOpts([['off', '不同步'], ['cloud', 'Mirelo 云'], ['webdav', 'WebDAV（坚果云 / Alist / 群晖 NAS / Nextcloud）'],
        ['s3', 'S3 兼容存储（阿里云 OSS / 腾讯云 COS / R2 / MinIO）']]),
    },
    {
      k: 'sync.cloudDir', c: 'text', l: '云端笔记库名称', dep: 'sync.provider=cloud',
      ph: () => (state.folder ? basename(state.folder) : '我的笔记'),
      h: '留空 = 当前文件夹的名字。其他电脑上用同一个名字，就会同步到一起',
    },
    {
      k: 'sync.url', c: 'text', l: 'WebDAV 地址', ph: 'https://dav.jianguoyun.com/dav/', dep: 'sync.provider=webdav',
      h: '坚果云：https://dav.jianguoyun.com/dav/；Nextcloud：https://你的域名/remote.php/dav/files/用户名/',
    },
    { dep: 'sync.provider=webdav', note: (s) => _prefPlainHttpWarning(s && s.sync) },
    { k: 'sync.username', c: 'text', l: '用户名', ph: '账号 / 邮箱', dep: 'sync.provider=webdav' },
    {
      k: 'sync.password', c: 'password', l: '密码', h: '加密保存在本机', ph: '坚果云请填“第三方应用密码”',
      dep: 'sync.provider=webdav',
    },
    {
      k: 'sync.remoteDir', c: 'text', l: '远程文件夹', ph: 'Mirelo/我的笔记', dep: 'sync.provider=webdav',
      h: '会自动创建；不同的笔记文件夹建议同步到不同的远程文件夹',
    },
    {
      k: 'sync.endpoint', c: 'text', l: 'Endpoint', ph: 'https://oss-cn-hangzhou.aliyuncs.com', dep: 'sync.provider=s3',
      h: '阿里云 OSS：https://oss-cn-hangzhou.aliyuncs.com；R2：https://账户ID.r2.cloudflarestorage.com',
    },
    { k: 'sync.region', c: 'text', l: 'Region 区域', ph: 'auto / oss-cn-hangzhou / ap-guangzhou', dep: 'sync.provider=s3' },
    { k: 'sync.bucket', c: 'text', l: '存储桶 Bucket', ph: 'my-notes', dep: 'sync.provider=s3' },
    { k: 'sync.accessKey', c: 'text', l: 'Access Key', ph: 'AccessKey ID', dep: 'sync.provider=s3' },
    {
      k: 'sync.secretKey', c: 'password', l: 'Secret Key', h: '加密保存在本机', ph: 'AccessKey Secret',
      dep: 'sync.provider=s3',
    },
    { k: 'sync.prefix', c: 'text', l: '路径前缀', ph: 'Mirelo/我的笔记', dep: 'sync.provider=s3' },
    { k: 'sync.virtualHost', c: 'switch', l: '虚拟主机风格地址', h: '阿里云 OSS 需要开启；R2 / MinIO 保持关闭', dep: 'sync.provider=s3' },
    { k: 'sync.auto', c: 'switch', l: '自动同步', h: '启动时、保存文档 30 秒后、以及每隔一段时间自动同步', dep: 'sync.provider!=off' },
    {
      k: 'sync.interval', c: 'select', l: '自动同步间隔', dep: 'sync.provider!=off',
      o: prefOpts([[5, '5 分钟'], [10, '10 分钟'], [30, '30 分钟'], [60, '1 小时']]),
    },
    {
      dep: 'sync.provider!=off',
      note: () => '<button type="button" class="text-btn" data-act="test-sync">测试连接</button> ' +
        '<button type="button" class="text-btn" data-act="run-sync">立即同步</button>' +
        '<div class="pref-result" data-result="sync"></div><br>当前文件夹：' +
        (state.folder ? esc(state.folder) : '（还没有打开文件夹）'),
    },
  ],
  export: [
    { head: 'PDF' },
    { k: 'pdf.pageSize', c: 'select', l: '纸张大小', o: prefOpts(['A4', 'A5', 'Letter', 'Legal', 'A3'].map((v) => [v, v])) },
    { k: 'pdf.margin', c: 'select', l: '页边距', o: prefOpts([['default', '标准'], ['narrow', '窄'], ['none', '无']]) },
    { k: 'pdf.pageNumbers', c: 'switch', l: '页脚显示页码' },
    { k: 'pdf.header', c: 'switch', l: '页眉显示标题' },
    { k: 'pdf.outline', c: 'switch', l: '生成书签目录', h: 'PDF 阅读器侧边栏可按标题跳转' },
    { head: 'HTML / 长图' },
    {
      k: 'exportTheme', c: 'select', l: '导出样式', h: 'PDF 和 Word 始终使用浅色，方便打印',
      o: prefOpts([['current', '使用当前主题'], ['light', '始终用浅色']]),
    },
    { head: '微信公众号' },
    { k: 'wechatTheme', c: 'select', l: '排版主题', o: () => prefWxThemes() },
    { k: 'wechatLinkFootnote', c: 'switch', l: '外链转为文末参考资料', h: '公众号不允许正文外链，开启后自动转成脚注' },
    {
      note: '使用：写好后按 <b>Ctrl+Alt+W</b>（或 文件 → 发布 → 复制到微信公众号），到公众号后台编辑器里直接粘贴。' +
        '公式会转成图形，代码块保留高亮。',
    },
  ],
  ai: [
    { k: 'ai.provider', c: 'provider', l: '服务商' },
    { k: 'ai.baseUrl', c: 'text', l: '接口地址（Base URL）', h: 'OpenAI 兼容格式，一般以 /v1 结尾', ph: 'https://api.deepseek.com/v1' },
    {
      k: 'ai.apiKey', c: 'password', l: 'API Key', h: '加密保存在本机（系统钥匙串），不会上传到任何地方',
      ph: (s) => (prefPreset(s).key === false ? '本地模型不需要' : 'sk-...'),
    },
    { k: 'ai.model', c: 'model', l: '模型', ph: '模型名称' },
    {
      k: 'ai.temperature', c: 'select', l: '创意程度',
      o: prefOpts([[0.2, '严谨（0.2）'], [0.5, '平衡（0.5）'], [0.7, '标准（0.7）'], ['1.0', '发散（1.0）']]),
    },
    {
      note: '<button type="button" class="text-btn" data-act="test-ai">测试连接</button>' +
        '<div class="pref-result" data-result="ai"></div>',
    },
    { head: '我的指令' },
    { prompts: true },
  ],
  about: [
    {
      note: () => '<div class="pref-about"><img src="../build/icon.svg" width="72" height="72" alt="">' +
        '<h2>Mirelo ' + esc(state.settings.version) + '</h2><p>专业的所见即所得 Markdown 编辑器。</p>' +
        '<p><a href="#" class="pref-link" data-url="' + esc(PRODUCT_SITE) + '">' + esc(PRODUCT_SITE) + '</a></p></div>' +
        '<div class="pref-note">设置、历史版本、崩溃备份保存在：<code>' + esc(state.settings.userData) + '</code>' +
        '<div class="pref-note-actions">' + PREF_NOTE_DATA + '</div></div>',
    },
  ],
};
