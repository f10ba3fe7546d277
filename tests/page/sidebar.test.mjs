// The sidebar and the folder search on the real page scripts over an in-memory core: list and
// tree rendering, the sort orders, the filter, opening folders on demand, rename with the tabs
// following, the trash question, drag-move, the search pane and the reveal of a hit.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { tabsPage, tick } from './tabs-harness.mjs';

const ROOT = '/w';
const dayMs = 86400000;

/** A folder node. */
const file = (path) => ({ name: path.slice(path.lastIndexOf('/') + 1), path, dir: false });
const dir = (path, children = []) => ({ name: path.slice(path.lastIndexOf('/') + 1), path, dir: true, children });

/** A page with a folder open: the tree, the documents and the answers of file_op and search_folder. */
async function folderPage({ tree = [], list = [], files = {}, fileOp, search, settings, view = tree.length ? 'tree' : 'list' } = {}) {
  const ops = [];
  const searches = [];
  const p = tabsPage({ files, settings }, {
    handlers: {
      read_folder: ({ dir: d }) => ({ root: d, tree }),
      list_articles: () => list,
      file_op: (a) => { ops.push(JSON.parse(JSON.stringify(a))); return fileOp ? fileOp(a) : { error: '未知操作' }; },
      search_folder: (a) => { searches.push(JSON.parse(JSON.stringify(a))); return search ? search(a) : { files: [], total: 0 }; },
      open_path: ({ path }) => ({ path, content: files[path] ?? '', encoding: 'utf8', eol: 'lf', bom: false, size: 1, mtime: 1 }),
    },
  });
  p.ev(`state.folder = ${JSON.stringify(ROOT)}; setFileView(${JSON.stringify(view)})`);
  await p.ev('reloadFolder()');
  const q = (sel) => [...p.document.querySelectorAll(sel)];
  const text = (sel) => q(sel).map((e) => e.textContent);
  const filter = async (v) => {
    const f = p.document.getElementById('file-filter');
    f.value = v;
    f.dispatchEvent(new p.window.Event('input'));
    await tick(150);
  };
  return { ...p, ops, searches, q, text, filter };
}

const art = (name, o = {}) => ({ path: `${ROOT}/${o.sub ? o.sub + '/' : ''}${name}`, name, title: o.title ?? name.replace(/\.md$/, ''),
  excerpt: o.excerpt ?? '', mtime: o.mtime ?? 1000, size: 1 });

describe('document list', () => {
  test('entries, the filter over title, name and excerpt in any case, and the tips', async () => {
    const p = await folderPage({
      list: [
        art('plan.md', { title: 'Roadmap', excerpt: 'next steps', mtime: 3000 }),
        art('b.md', { title: 'Budget <2024>', excerpt: 'The PLAN for money', sub: 'sub', mtime: 2000 }),
        art('c.md', { title: 'Other', excerpt: '' }),
      ],
    });
    assert.deepEqual(p.text('#file-list .art-title'), ['Roadmap', 'Budget <2024>', 'Other']);
    assert.equal(p.q('#file-list .art')[2].querySelector('.art-excerpt'), null, 'no excerpt line for an empty excerpt');
    assert.equal(p.q('#file-list .art-meta')[1].lastElementChild.textContent, 'sub/b.md');
    assert.equal(p.q('#file-list .art')[1].dataset.path, '/w/sub/b.md');
    assert.equal(p.document.getElementById('folder-name').textContent, 'w');
    for (const [typed, titles] of [['plan', ['Roadmap', 'Budget <2024>']], ['  PLAN ', ['Roadmap', 'Budget <2024>']],
      ['roadmap', ['Roadmap']], ['c.md', ['Other']], ['zzz', []]]) {
      await p.filter(typed);
      assert.deepEqual(p.text('#file-list .art-title'), titles, typed);
    }
    assert.equal(p.document.querySelector('#file-list .empty-tip').textContent, '没有匹配的文件');
    const f = p.document.getElementById('file-filter');
    f.dispatchEvent(new p.window.KeyboardEvent('keydown', { key: 'Escape' }));
    assert.equal(f.value, '');
    assert.equal(p.q('#file-list .art').length, 3, 'Escape clears and renders at once');

    const empty = await folderPage({ list: [] });
    assert.equal(empty.document.querySelector('#file-list .empty-tip').textContent, '该文件夹下没有 Markdown 文件');
    empty.ev('state.folder = null; renderFiles()');
    assert.equal(empty.document.getElementById('folder-name').textContent, '未打开文件夹');
    assert.match(empty.document.querySelector('#file-tree .empty-tip').innerHTML, /打开一个文件夹，<br>管理你的笔记/);
    assert.ok(empty.document.querySelector('#file-list [data-act="open-folder"]'));
  });

  test('sort orders: newest, oldest, name with numbers in order, title', async () => {
    const list = [art('第10章.md', { title: 'b', mtime: 2 }), art('第2章.md', { title: 'c', mtime: 3 }), art('序.md', { title: 'a', mtime: 1 })];
    const p = await folderPage({ list });
    const order = (sort) => { p.ev(`state.settings.listSort = ${JSON.stringify(sort)}; renderFiles()`); return p.q('#file-list .art').map((e) => e.dataset.path.slice(3)); };
    assert.deepEqual(order('mtime'), ['第2章.md', '第10章.md', '序.md']);
    assert.deepEqual(order(undefined), ['第2章.md', '第10章.md', '序.md'], 'unset is newest first');
    assert.deepEqual(order('mtime-asc'), ['序.md', '第10章.md', '第2章.md']);
    assert.equal(order('name').indexOf('第2章.md') < order('name').indexOf('第10章.md'), true);
    assert.deepEqual(order('title'), ['序.md', '第10章.md', '第2章.md']);
  });

  test('a long list draws its first entries, the rest as it scrolls to the end', async () => {
    const list = Array.from({ length: 450 }, (_, i) => art(`n${i}.md`, { mtime: 10000 - i }));
    const p = await folderPage({ list });
    const box = p.document.getElementById('file-list');
    assert.equal(p.q('#file-list .art').length, 200);
    box.dispatchEvent(new p.window.Event('scroll'));
    assert.equal(p.q('#file-list .art').length, 400);
    box.dispatchEvent(new p.window.Event('scroll'));
    box.dispatchEvent(new p.window.Event('scroll'));
    assert.deepEqual(p.q('#file-list .art').map((e) => e.dataset.path), list.map((a) => a.path), 'all of them, in order');
  });

  test('the sort menu checks the current order and stores the chosen one', async () => {
    const p = await folderPage({ list: [art('a.md', { mtime: 1 }), art('b.md', { mtime: 2 })] });
    p.document.getElementById('btn-sort').dispatchEvent(new p.window.MouseEvent('mousedown', { bubbles: true }));
    const menu = p.document.getElementById('ctx-menu');
    assert.equal(menu.hidden, false);
    assert.equal(menu.querySelector('.ctx-caption').textContent, '文档排序');
    assert.deepEqual([...menu.querySelectorAll('.ctx-item.checked')].map((e) => e.textContent), ['修改时间（最新在前）']);
    [...menu.querySelectorAll('.ctx-item')].find((e) => e.textContent === '修改时间（最早在前）').click();
    assert.equal(p.core.settings.listSort, 'mtime-asc');
    assert.deepEqual(p.q('#file-list .art').map((e) => e.dataset.path), ['/w/a.md', '/w/b.md']);
  });

  test('dates: the time today, month/day this year, the full date before', async () => {
    const p = await folderPage();
    const now = new Date();
    const today = new Date(now.getFullYear(), now.getMonth(), now.getDate(), 9, 5).getTime();
    const year = now.getFullYear();
    const cases = [[0, ''], [today, '09:05'], [new Date(year - 1, 2, 3, 12).getTime(), `${year - 1}/3/3`]];
    // March 3 of this year, unless today is March 3.
    if (!(now.getMonth() === 2 && now.getDate() === 3)) cases.push([new Date(year, 2, 3, 12).getTime(), '3/3']);
    for (const [ms, want] of cases) assert.equal(p.ev(`fmtDate(${ms})`), want, String(ms));
    assert.equal(p.ev(`fmtDate(${today - dayMs}) === '09:05'`), false);
  });
});

describe('file tree', () => {
  const tree = [
    dir('/w/notes', [dir('/w/notes/deep', [file('/w/notes/deep/plan.md')]), file('/w/notes/Notes.MARKDOWN'), file('/w/notes/todo.txt')]),
    dir('/w/empty'),
    file('/w/a.md'),
  ];

  test('rows, indents, names without Markdown extensions; collapsed folders draw their children when opened', async () => {
    const p = await folderPage({ tree });
    const rows = () => p.q('#file-tree .tree-item').map((e) => [e.querySelector('.tree-name').textContent, e.style.paddingLeft]);
    assert.deepEqual(rows(), [
      ['notes', '8px'], ['deep', '22px'], ['Notes', '22px'], ['todo.txt', '22px'], ['empty', '8px'], ['a', '8px'],
    ]);
    const deep = p.document.querySelector('[data-dir="/w/notes/deep"]').parentElement;
    assert.equal(deep.classList.contains('collapsed'), true);
    assert.equal(deep.querySelector('.tree-children').children.length, 0, 'a collapsed folder is not drawn');
    p.document.querySelector('[data-dir="/w/notes/deep"]').click();
    assert.equal(deep.classList.contains('collapsed'), false);
    assert.deepEqual(p.text('[data-dir="/w/notes/deep"] + .tree-children .tree-name'), ['plan']);
    assert.equal(p.document.querySelector('[data-path="/w/notes/deep/plan.md"]').style.paddingLeft, '36px');
    p.document.querySelector('[data-dir="/w/notes/deep"]').click();
    assert.equal(deep.classList.contains('collapsed'), true);
    assert.equal(p.document.querySelector('[data-path="/w/a.md"]').title, '/w/a.md');
  });

  test('the filter keeps matching files and the folders on their way, all open', async () => {
    const p = await folderPage({ tree });
    await p.filter('PLAN');
    assert.deepEqual(p.text('#file-tree .tree-name'), ['notes', 'deep', 'plan']);
    assert.equal(p.q('#file-tree .tree-dir.collapsed').length, 0);
    await p.filter('nothing');
    assert.equal(p.document.querySelector('#file-tree .empty-tip').textContent, '没有匹配的文件');
  });

  test('the active document is marked, and the folders on its way open', async () => {
    const p = await folderPage({ tree, list: [art('plan.md', { sub: 'notes/deep' })], files: { '/w/notes/deep/plan.md': '# plan\n' } });
    await p.open('/w/notes/deep/plan.md');
    const item = p.document.querySelector('#file-tree [data-path="/w/notes/deep/plan.md"]');
    assert.ok(item, 'drawn once its folder opened');
    assert.equal(item.classList.contains('active'), true);
    assert.equal(p.document.querySelector('#file-list .art'), null, 'the hidden view is not drawn');
    p.ev('setFileView("list")');
    assert.equal(p.document.querySelector('#file-list .art').classList.contains('active'), true);
    assert.equal(p.document.body.classList.contains('view-tree'), false);
    assert.equal(p.document.getElementById('btn-view').title, '切换到 文件树');
    assert.equal(p.core.settings.fileView, 'list');
    p.ev('setFileView("tree")');
    // A rebuild keeps them open.
    p.ev('renderFiles()');
    assert.equal(p.document.querySelector('#file-tree [data-path="/w/notes/deep/plan.md"]').classList.contains('active'), true);
  });

  test('an active document past the first page of its level, or inside a folder past it, is drawn, marked and its way opened', async () => {
    const names = (base, n) => Array.from({ length: n }, (_, i) => file(`${base}/f${String(i).padStart(3, '0')}.md`));
    const inner = names('/w/z-late', 300);
    const big = [...names('/w', 250), dir('/w/z-late', inner), ...names('/w/zz', 0)];
    const files = { '/w/z-late/f260.md': '# deep\n', '/w/f240.md': '# top\n' };
    const p = await folderPage({ tree: big, files });
    const active = () => p.q('#file-tree .active').map((e) => e.dataset.path);
    assert.equal(p.q('#file-tree > .tree-more').length, 1, 'the level is drawn a page at a time');
    await p.open('/w/z-late/f260.md');
    assert.deepEqual(active(), ['/w/z-late/f260.md']);
    assert.equal(p.document.querySelector('[data-dir="/w/z-late"]').parentElement.classList.contains('collapsed'), false);
    // Each entry once, in order, with the "more" rows still after what is drawn.
    const kids = p.q('[data-dir="/w/z-late"] + .tree-children > [data-path]').map((e) => e.dataset.path);
    assert.deepEqual(kids, inner.slice(0, kids.length).map((n) => n.path));
    await p.open('/w/f240.md');
    assert.deepEqual(active(), ['/w/f240.md']);
    // A rebuild finds it again; the rest of the level still comes by scrolling.
    p.ev('renderFiles()');
    assert.deepEqual(active(), ['/w/f240.md']);
    for (let i = 0; i < 5; i++) p.document.getElementById('file-tree').dispatchEvent(new p.window.Event('scroll'));
    assert.deepEqual(p.q('#file-tree > [data-path]').map((e) => e.dataset.path), names('/w', 250).map((n) => n.path));
    assert.equal(p.q('#file-tree > .tree-more').length, 0);
  });

  test('a click opens a document; a drag under 6 px is a click; onto its own folder moves nothing; onto the empty area moves to the top', async () => {
    const p = await folderPage({
      tree,
      files: { '/w/notes/todo.txt': 'todo\n' },
      fileOp: (a) => (a.op === 'move' ? { path: a.b + '/todo.txt' } : { error: 'x' }),
    });
    const M = (type, el, x, y) => el.dispatchEvent(new p.window.MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0 }));
    const item = () => p.document.querySelector('[data-path="/w/notes/todo.txt"]');
    M('mousedown', item(), 10, 10); M('mousemove', item(), 13, 12); M('mouseup', item(), 13, 12); item().click();
    await tick(5);
    assert.equal(p.ev('activeTab.filePath'), '/w/notes/todo.txt');
    assert.equal(p.ops.length, 0);
    const own = p.document.querySelector('[data-dir="/w/notes"]');
    M('mousedown', item(), 10, 10); M('mousemove', own, 20, 10);
    assert.equal(own.classList.contains('drop-in'), false, 'its own folder is no target');
    assert.ok(p.document.querySelector('.drag-ghost'));
    M('mouseup', own, 20, 10);
    assert.equal(p.document.querySelector('.drag-ghost'), null);
    await tick(5);
    assert.equal(p.ops.length, 0);
    const treeEl = p.document.getElementById('file-tree');
    M('mousedown', item(), 10, 10); M('mousemove', treeEl, 10, 40);
    assert.equal(treeEl.classList.contains('drop-in'), true);
    M('mouseup', treeEl, 10, 40);
    item() && item().click();
    await tick(5);
    assert.deepEqual(p.ops, [{ op: 'move', a: '/w/notes/todo.txt', b: '/w' }]);
    assert.equal(p.ev('activeTab.filePath'), '/w/todo.txt', 'the tab follows');
  });
});

describe('new, rename and trash', () => {
  const answerPrompt = async (p, value) => {
    for (let i = 0; i < 50 && !p.document.querySelector('.modal-input'); i++) await tick(2);
    const input = p.document.querySelector('.modal-input');
    const before = { value: input.value, selected: input.value.slice(input.selectionStart, input.selectionEnd) };
    if (value == null) p.document.querySelector('.modal-actions .text-btn').click();
    else { input.value = value; p.document.querySelector('.modal-actions .primary-btn').click(); }
    await tick(5);
    return before;
  };

  test('renaming a folder moves the tabs below it; the unchanged name asks the core nothing', async () => {
    const files = { '/w/notes/a.md': 'A\n', '/w/notesX/b.md': 'B\n' };
    const p = await folderPage({ files, fileOp: (a) => (a.op === 'rename' ? { path: '/w/' + a.b } : { exists: false }) });
    await p.open('/w/notesX/b.md');
    await p.open('/w/notes/a.md');
    let done = p.ev('renamePath("/w/notes")');
    assert.deepEqual(await answerPrompt(p, 'notes'), { value: 'notes', selected: 'notes' });
    await done;
    assert.equal(p.ops.length, 0, 'nothing sent for the same name');
    done = p.ev('renamePath("/w/notes")');
    await answerPrompt(p, '  books ');
    await done;
    assert.deepEqual(p.ops.filter((o) => o.op === 'rename'), [{ op: 'rename', a: '/w/notes', b: 'books' }]);
    assert.deepEqual(p.val('tabs.map((t) => t.filePath)'), ['/w/notesX/b.md', '/w/books/a.md']);
    assert.match(p.ev('activeTab.baseUrl'), /books\/$/);
    assert.equal(p.document.getElementById('tb-title').title, '/w/books/a.md');
  });

  test('renaming a document whose image folder moved: the tab follows and its text points at the new folder', async () => {
    const text = '# a\n\n![x](a.assets/x.png) ![y](我的%20a.assets/y.png)\n';
    const exists = new Set(['/w/a.assets']);
    const p = await folderPage({
      files: { '/w/a.md': text },
      fileOp: (a) => {
        if (a.op === 'exists') return { exists: exists.has(a.a) };
        if (a.op === 'rename') { exists.delete('/w/a.assets'); exists.add('/w/b.assets'); return { path: '/w/b.md' }; }
        return { error: 'x' };
      },
    });
    await p.open('/w/a.md');
    const done = p.ev('renamePath()');
    assert.deepEqual(await answerPrompt(p, 'b'), { value: 'a.md', selected: 'a' });
    await done;
    assert.equal(p.ev('activeTab.filePath'), '/w/b.md');
    assert.equal(p.ev('vditor.getValue()'), '# a\n\n![x](b.assets/x.png) ![y](我的%20a.assets/y.png)\n');
    assert.equal(p.ev('activeTab.dirty'), false);
    assert.equal(p.ev('movedImageRefs("(我的 笔记.assets/p.png)", "我的 笔记.assets", "新.assets")'), '(新.assets/p.png)');
    assert.equal(p.ev('movedImageRefs("(%E6%88%91%E7%9A%84%20%E7%AC%94%E8%AE%B0.assets/p.png)", "我的 笔记.assets", "新.assets")'),
      '(%E6%96%B0.assets/p.png)');
    // Without a moved folder the text stays as it is.
    const q = await folderPage({ files: { '/w/a.md': text }, fileOp: (a) => (a.op === 'rename' ? { path: '/w/c.md' } : { exists: false }) });
    await q.open('/w/a.md');
    const d2 = q.ev('renamePath()');
    await answerPrompt(q, 'c');
    await d2;
    assert.equal(q.ev('vditor.getValue()'), text);
  });

  test('a rename while a save is under way: the tab stays on the new name when the save answers', async () => {
    const p = await folderPage({ files: { '/w/doc.md': 'old\n' }, fileOp: (a) => (a.op === 'rename' ? { path: '/w/renamed.md' } : { exists: false }) });
    await p.open('/w/doc.md');
    p.type('new');
    let release;
    p.core.gate = new Promise((r) => { release = r; });
    const saved = p.ev('saveDoc()');
    const done = p.ev('renamePath()');
    await answerPrompt(p, 'renamed');
    await done;
    assert.equal(p.ev('activeTab.filePath'), '/w/renamed.md');
    release();
    assert.ok(await saved);
    assert.equal(p.ev('activeTab.filePath'), '/w/renamed.md');
    assert.match(p.ev('activeTab.baseUrl'), /%2Fw\/$/);
    assert.equal(p.ev('activeTab.dirty'), false);
  });

  test('an error of the core is a toast and nothing moves; a new document opens', async () => {
    const p = await folderPage({
      files: { '/w/a.md': 'A\n' },
      fileOp: (a) => (a.op === 'rename' ? { error: '“b.md” 已存在' } : a.op === 'create-file' ? { path: '/w/x.md' }
        : a.op === 'duplicate' ? { path: '/w/a 副本.md' } : { exists: false }),
    });
    await p.open('/w/a.md');
    let done = p.ev('renamePath()');
    await answerPrompt(p, 'b');
    await done;
    assert.equal(p.ev('activeTab.filePath'), '/w/a.md');
    assert.equal(p.document.querySelector('.toast').textContent, '“b.md” 已存在');
    done = p.ev('newFileInFolder("/w")');
    await answerPrompt(p, ' x ');
    await done;
    assert.deepEqual(p.ops.at(-1), { op: 'create-file', a: '/w', b: 'x' });
    assert.equal(p.ev('activeTab.filePath'), '/w/x.md');
    await p.ev('duplicatePath("/w/a.md")');
    assert.deepEqual(p.ops.at(-1), { op: 'duplicate', a: '/w/a.md', b: null });
    assert.equal(p.ev('activeTab.filePath'), '/w/a 副本.md', 'the copy opens');
  });

  test('trash asks first: cancel keeps everything, the first button trashes and closes the clean tab', async () => {
    const p = await folderPage({ files: { '/w/a.md': 'A\n', '/w/b.md': 'B\n' }, fileOp: (a) => (a.op === 'trash' ? { ok: true } : { error: 'x' }) });
    await p.open('/w/a.md');
    await p.open('/w/b.md');
    let done = p.ev('trashWithConfirm("/w/a.md")');
    const m = await p.modal();
    assert.equal(m.querySelector('.modal-title').textContent, '确定删除 “a.md” 吗？');
    assert.equal(m.querySelector('.modal-detail').textContent, '会被移到系统回收站，可以从回收站恢复。');
    assert.equal(m.querySelector('.primary-btn.danger').textContent, '移到回收站');
    await p.answer('取消');
    await done;
    assert.equal(p.ops.length, 0);
    done = p.ev('trashWithConfirm("/w/a.md")');
    await p.answer('移到回收站');
    await done;
    assert.deepEqual(p.ops, [{ op: 'trash', a: '/w/a.md', b: null }]);
    assert.deepEqual(p.val('tabs.map((t) => t.filePath)'), ['/w/b.md']);
  });

  test('opening a folder through the dialog shows its files; the resize handle stops at 520 and stores an integer', async () => {
    const p = await folderPage({ list: [] });
    p.ev('state.folder = null; state.settings.sidebar = false; renderFiles()');
    p.layer.dialogAnswers.open.push('/other');
    const handlers = { set_folder: ({ dir: d }) => ({ root: d, tree: [] }), list_articles: ({ dir: d }) => [art('x.md', { title: d })] };
    const invoke = p.layer.invoke;
    p.layer.invoke = async (cmd, args, o) => (handlers[cmd] ? handlers[cmd](args) : invoke(cmd, args, o));
    p.document.querySelector('#file-list [data-act="open-folder"]').click();
    for (let i = 0; i < 50 && !p.document.querySelector('#file-list .art'); i++) await tick(2);
    assert.equal(p.ev('state.folder'), '/other');
    assert.deepEqual(p.text('#file-list .art-title'), ['/other']);
    assert.equal(p.document.getElementById('folder-name').textContent, 'other');
    assert.equal(p.core.settings.sidebar, true, 'a hidden sidebar is shown');

    const M = (type, el, x) => el.dispatchEvent(new p.window.MouseEvent(type, { bubbles: true, cancelable: true, clientX: x }));
    const handle = p.document.getElementById('resizer');
    M('mousedown', handle, 260);
    M('mousemove', p.window, 700);
    assert.equal(p.document.getElementById('sidebar').style.width, '520px');
    assert.equal(handle.classList.contains('drag'), true);
    M('mousemove', p.window, 100);
    assert.equal(p.document.getElementById('sidebar').style.width, '180px');
    M('mousemove', p.window, 333);
    M('mouseup', p.window, 333);
    assert.equal(handle.classList.contains('drag'), false);
    assert.equal(p.core.settings.sidebarWidth, 333);
    M('mousemove', p.window, 400);
    assert.equal(p.document.getElementById('sidebar').style.width, '333px', 'released: no more following');
  });

  test('the file menu lists its rows at the pointer; F2 outside fields renames, not in the filter', async () => {
    const p = await folderPage({ tree: [file('/w/a.md')], files: { '/w/a.md': 'A\n' } });
    const item = p.document.querySelector('[data-path="/w/a.md"]');
    item.dispatchEvent(new p.window.MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 40, clientY: 50 }));
    const menu = p.document.getElementById('ctx-menu');
    assert.equal(menu.hidden, false);
    assert.deepEqual([...menu.querySelectorAll('.ctx-label')].map((e) => e.textContent),
      ['打开', '在新标签页中打开', '重命名', '创建副本', '在同目录新建文档', '历史版本…', '在文件夹中显示', '复制文件路径', '移到回收站']);
    assert.equal(menu.style.left, '42px');
    await p.open('/w/a.md');
    const f = p.document.getElementById('file-filter');
    f.dispatchEvent(new p.window.KeyboardEvent('keydown', { key: 'F2', bubbles: true }));
    await tick(5);
    assert.equal(p.document.querySelector('.modal-input'), null);
    p.document.body.dispatchEvent(new p.window.KeyboardEvent('keydown', { key: 'F2', bubbles: true }));
    assert.equal((await answerPrompt(p, null)).value, 'a.md');
  });
});

describe('folder search', () => {
  const hit = (path, matches) => ({ path, name: path.slice(path.lastIndexOf('/') + 1), title: '', matches });

  test('one search for quick typing, spaces show the tip, the leading space is sent, + at the cap', async () => {
    const p = await folderPage({
      search: ({ opts }) => ({ files: [hit('/w/sub/a.md', [{ line: 4, col: 7, len: 2, text: '…ab 😀 ab cd', offset: 7 }])], total: opts.query === 'many' ? 3000 : 1 }),
    });
    const input = p.document.getElementById('gs-input');
    const type = (v) => { input.value = v; input.dispatchEvent(new p.window.Event('input')); };
    type('   ');
    await tick(300);
    assert.equal(p.searches.length, 0);
    assert.match(p.document.getElementById('gs-results').innerHTML, /输入关键词，在当前文件夹的<br>所有 Markdown 文档中搜索/);
    type(' a');
    await tick(100);
    type(' ab');
    await tick(300);
    assert.equal(p.searches.length, 1);
    assert.deepEqual(p.searches[0].opts, { query: ' ab', regex: false, caseSensitive: false, wholeWord: false });
    assert.equal(p.document.getElementById('gs-summary').textContent, '1 个文件 · 1 处结果');
    const line = p.document.querySelector('.gs-line');
    assert.equal(line.querySelector('mark').textContent, 'ab');
    assert.equal(line.querySelector('mark').previousSibling.textContent, '…ab 😀 ', 'the emoji counts as two code units, the ellipsis as one');
    assert.equal(line.title, '第 5 行');
    assert.equal(p.document.querySelector('.gs-fname em').textContent, 'sub/');
    p.document.querySelector('.gs-opt[data-opt="regex"]').click();
    await tick(5);
    assert.equal(p.searches.at(-1).opts.regex, true);
    assert.equal(p.document.querySelector('.gs-opt[data-opt="regex"]').classList.contains('on'), true);
    type('many');
    input.dispatchEvent(new p.window.KeyboardEvent('keydown', { key: 'Enter' }));
    await tick(5);
    assert.equal(p.document.getElementById('gs-summary').textContent, '1 个文件 · 3000+ 处结果');
  });

  test('an overtaken answer is dropped; a pattern error is the summary', async () => {
    const gates = [];
    const p = await folderPage({
      search: ({ opts }) => new Promise((r) => gates.push(() => r(opts.query === 'bad' ? { files: [], total: 0, error: '正则表达式有误：x' }
        : { files: [hit('/w/' + opts.query + '.md', [{ line: 0, col: 0, len: 1, text: opts.query, offset: 0 }])], total: 1 }))),
    });
    const input = p.document.getElementById('gs-input');
    input.value = 'first';
    const one = p.ev('runGlobalSearch()');
    input.value = 'second';
    const two = p.ev('runGlobalSearch()');
    gates[1]();
    await two;
    gates[0]();
    await one;
    assert.deepEqual(p.text('.gs-fname span'), ['second.md']);
    input.value = 'bad';
    const three = p.ev('runGlobalSearch()');
    gates[2]();
    await three;
    assert.equal(p.document.getElementById('gs-summary').textContent, '正则表达式有误：x');
    assert.equal(p.document.getElementById('gs-results').textContent, '');
  });

  test('leaving the pane mid-search runs the query again on return; an overtaken search is not run again', async () => {
    const gates = [];
    const p = await folderPage({
      search: ({ opts }) => new Promise((r) => gates.push(() => r({ files: [hit('/w/' + opts.query + '.md', [{ line: 0, col: 0, len: 1, text: opts.query, offset: 0 }])], total: 1 }))),
    });
    const summary = () => p.document.getElementById('gs-summary').textContent;
    p.ev('state.settings.sidebar = true; switchTab("search")');
    const input = p.document.getElementById('gs-input');
    input.value = 'cats';
    const one = p.ev('runGlobalSearch()');
    assert.equal(summary(), '搜索中…');
    p.ev('switchTab("files")');
    gates[0]();
    await one;
    assert.equal(summary(), '搜索中…', 'the answer of the search ended by leaving is dropped');
    p.ev('switchTab("search")');
    await tick(5);
    assert.equal(p.searches.length, 2);
    gates[1]();
    await tick(5);
    assert.equal(summary(), '1 个文件 · 1 处结果');
    assert.deepEqual(p.text('.gs-fname span'), ['cats.md']);
    // Finished before leaving: coming back shows the same list and asks nothing.
    p.ev('switchTab("files"); switchTab("search")');
    await tick(5);
    assert.equal(p.searches.length, 2);
    assert.deepEqual(p.text('.gs-fname span'), ['cats.md']);
    // The command that shows the pane searches once, not twice.
    input.value = 'dogs';
    const two = p.ev('runGlobalSearch()');
    p.ev('toggleSidebar(false)');
    gates[2]();
    await two;
    p.ev('commands["global-search"]()');
    await tick(5);
    assert.equal(p.searches.length, 4);
    gates[3]();
    await tick(5);
    assert.deepEqual(p.text('.gs-fname span'), ['dogs.md']);
  });

  test('a document whose hits reach the core\'s 200 says it shows the first ones only', async () => {
    const lines = (n) => Array.from({ length: n }, (_, i) => ({ line: i, col: 0, len: 1, text: 'x', offset: 0 }));
    const p = await folderPage({ search: () => ({ files: [hit('/w/few.md', lines(3)), hit('/w/many.md', lines(200))], total: 203 }) });
    p.document.getElementById('gs-input').value = 'x';
    await p.ev('runGlobalSearch()');
    const groups = p.q('.gs-file');
    assert.deepEqual(groups.map((g) => g.querySelector('.gs-cap')?.textContent ?? null), [null, '仅显示前 200 处']);
    assert.equal(groups[1].querySelectorAll('.gs-line').length, 200);
    assert.equal(groups[1].querySelector('.gs-lines').lastElementChild.className, 'gs-cap');
  });

  test('reveal: source mode takes the line\'s first hit in any case; a literal "(" is no pattern', async () => {
    const p = await folderPage({ files: { '/w/a.md': 'Foo (bar) foo\nsecond FOO (bar)\n' } });
    await p.open('/w/a.md');
    p.ev(`vditor.mode = 'sv'; const ta = document.querySelector('.vditor-sv'); ta.value = vditor.getValue();`);
    const sel = () => p.ev('(() => { const t = document.querySelector(".vditor-sv"); return t.value.slice(t.selectionStart, t.selectionEnd) + "@" + t.selectionStart; })()');
    p.ev('revealMatch("foo", 0)');
    assert.equal(sel(), 'Foo@0');
    p.ev('revealMatch("(BAR)", 1)');
    assert.equal(sel(), '(bar)@25');
    p.ev('revealMatch("absent", 1)');
    assert.equal(sel(), '@14');
  });

  test('reveal in the rich mode selects the occurrence that belongs to the line', async () => {
    const md = 'a (x) here\nand (X) there\nlast (x) one\n';
    const p = await folderPage({ files: { '/w/a.md': md } });
    await p.open('/w/a.md');
    p.ev(`document.querySelector('.vditor-reset').innerHTML = '<p>a <b>(x)</b> here</p><p>and (X) there</p><p>la<i>st (</i>x) one</p>';`);
    p.ev('revealMatch("(x)", 2)');
    const got = p.val('(() => { const r = getSelection().getRangeAt(0); return [r.toString(), r.startContainer.parentElement.tagName]; })()');
    assert.deepEqual(got, ['(x)', 'I'], 'the third occurrence, across two text nodes');
    p.ev('revealMatch("(x)", 1)');
    assert.equal(p.ev('getSelection().getRangeAt(0).toString()'), '(X)');
  });

  test('a hit is revealed at the search\'s column, the second of its line too; a stale column falls back', async () => {
    const line = 'x (a) and (A) y';
    const p = await folderPage({
      files: { '/w/c.md': line + '\n(a)\n' },
      search: () => ({ files: [hit('/w/c.md', [{ line: 0, col: 2, len: 3, text: line, offset: 2 }, { line: 0, col: 10, len: 3, text: line, offset: 10 }])], total: 2 }),
    });
    p.document.getElementById('gs-input').value = '\\(a\\)';
    await p.ev('runGlobalSearch()');
    p.ev(`vditor.mode = 'sv'`);
    [...p.document.querySelectorAll('.gs-line')][1].click();
    await tick(20);
    p.ev(`document.querySelector('.vditor-sv').value = vditor.getValue()`);
    await tick(100);
    const sel = () => p.ev('(() => { const t = document.querySelector(".vditor-sv"); return t.value.slice(t.selectionStart, t.selectionEnd) + "@" + t.selectionStart; })()');
    assert.equal(sel(), '(A)@10');
    p.ev('revealMatch("(a)", 0, 4)');
    assert.equal(sel(), '(a)@2', 'the line holds no hit at that column any more');
    p.ev(`vditor.mode = 'ir'`);
    p.ev(`document.querySelector('.vditor-reset').innerHTML = '<p>x (a) and <b>(A)</b> y</p><p>(a)</p>';`);
    const got = () => p.val('(() => { const r = getSelection().getRangeAt(0); return [r.toString(), r.startContainer.parentElement.tagName]; })()');
    p.ev('revealMatch("(a)", 0, 10)');
    assert.deepEqual(got(), ['(A)', 'B']);
    p.ev('revealMatch("(a)", 1, 0)');
    assert.deepEqual(got(), ['(a)', 'P']);
  });

  test('a click on a hit opens its document and reveals it; without a folder the tip offers one', async () => {
    const p = await folderPage({
      files: { '/w/b.md': 'one\ntwo Hit\n' },
      search: () => ({ files: [hit('/w/b.md', [{ line: 1, col: 4, len: 3, text: 'two Hit', offset: 4 }])], total: 1 }),
    });
    p.document.getElementById('gs-input').value = 'hit';
    await p.ev('runGlobalSearch()');
    p.ev(`vditor.mode = 'sv'`);
    p.document.querySelector('.gs-line').click();
    await tick(20);
    p.ev(`document.querySelector('.vditor-sv').value = vditor.getValue()`);
    await tick(100);
    assert.equal(p.ev('activeTab.filePath'), '/w/b.md');
    assert.equal(p.document.querySelector('.gs-line').classList.contains('active'), true);
    assert.equal(p.ev('(() => { const t = document.querySelector(".vditor-sv"); return t.value.slice(t.selectionStart, t.selectionEnd); })()'), 'Hit');
    p.ev('state.folder = null');
    await p.ev('runGlobalSearch()');
    assert.ok(p.document.querySelector('#gs-results [data-act="open-folder"]'));
  });

  test('a large answer draws its first groups at once and the rest as the list scrolls, each once', async () => {
    const many = Array.from({ length: 2000 }, (_, i) => hit(`/w/d${i}.md`, [{ line: 0, col: 0, len: 3, text: 'hit ' + i, offset: 0 }]));
    let gate = null;
    const p = await folderPage({
      files: { '/w/d1999.md': 'hit 1999\n' },
      search: ({ opts }) => (opts.query === 'slow' ? new Promise((r) => { gate = () => r({ files: [], total: 0 }); }) : { files: many, total: 2000 }),
    });
    const results = p.document.getElementById('gs-results');
    const drawn = () => [...results.querySelectorAll('.gs-file')].map((f) => Number(f.dataset.fi));
    p.document.getElementById('gs-input').value = 'hit';
    await p.ev('runGlobalSearch()');
    assert.equal(p.document.getElementById('gs-summary').textContent, '2000 个文件 · 2000 处结果');
    const first = drawn().length;
    assert.ok(first > 0 && first < 2000, String(first));
    // A scroll while a newer search is still out adds the next groups of the answer shown.
    p.document.getElementById('gs-input').value = 'slow';
    const pending = p.ev('runGlobalSearch()');
    results.dispatchEvent(new p.window.Event('scroll'));
    assert.deepEqual(drawn(), Array.from({ length: drawn().length }, (_, i) => i));
    assert.ok(drawn().length > first);
    gate();
    await pending;
    assert.deepEqual(drawn(), []);
    p.document.getElementById('gs-input').value = 'hit';
    await p.ev('runGlobalSearch()');
    for (let i = 0; i < 100 && drawn().length < 2000; i++) results.dispatchEvent(new p.window.Event('scroll'));
    assert.deepEqual(drawn(), Array.from({ length: 2000 }, (_, i) => i));
    p.ev(`vditor.mode = 'sv'`);
    [...results.querySelectorAll('.gs-line')].at(-1).click();
    await tick(20);
    assert.equal(p.ev('activeTab.filePath'), '/w/d1999.md');
  });
});

describe('a very large folder in the tree', () => {
  test('100,000 files are drawn a page at a time, the rest as the end comes into view, and the page keeps answering', async () => {
    const names = Array.from({ length: 100000 }, (_, i) => file(`${ROOT}/n${String(i).padStart(6, '0')}.md`));
    const deep = dir(`${ROOT}/top/deep`, names.slice(0, 500));
    const p = await folderPage({ tree: [dir(`${ROOT}/top`, [deep]), ...names] });
    const top = () => p.q('#file-tree > .tree-file').length;
    assert.equal(top(), 199, 'one page: the folder and 199 files');
    assert.equal(p.q('#file-tree > .tree-more').length, 1);
    assert.equal(p.ev('1 + 1'), 2, 'the page answers');
    // Near the end, the next page comes, once per scroll; a click on the row does the same.
    p.document.getElementById('file-tree').dispatchEvent(new p.window.Event('scroll'));
    assert.equal(top(), 399);
    p.q('#file-tree > .tree-more')[0].click();
    assert.equal(top(), 599);
    assert.equal(p.q('#file-tree > .tree-more').length, 1);
    // A closed folder's children wait for it to open, and then come in pages too.
    const kids = `#file-tree [data-dir="${ROOT}/top/deep"] + .tree-children`;
    assert.equal(p.q(`${kids} > [data-path]`).length, 0);
    p.q(`#file-tree [data-dir="${ROOT}/top/deep"]`)[0].click();
    assert.equal(p.q(`${kids} > [data-path]`).length, 200);
    assert.equal(p.q(`${kids} > .tree-more`).length, 1);
    // The filter reaches entries never drawn.
    await p.filter('n099999');
    assert.deepEqual(p.text('#file-tree .tree-file .tree-name'), ['n099999']);
  });
});
