// The document flows on the real page scripts over the in-memory core: proposed names and the
// save dialog, one save per tab, drafts around saves, automatic saves and outside changes, the
// session record, the close flow's calls in order, the start-up restore and dropped files.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { tabsPage, tick } from './tabs-harness.mjs';

/** Saves the active tab with the dialog answering `chosen`; answers the dialog's proposed path. */
async function saveWith(p, chosen, saveAs = false) {
  p.layer.dialogAnswers.save.push(chosen);
  await p.ev(`saveDoc(${saveAs})`);
  const d = p.layer.calls.filter((c) => c.cmd === 'dialog.save').at(-1);
  return d && d.args.defaultPath;
}

describe('saving', () => {
  test('proposed names: heading or first line, cut by code points, unsafe characters replaced', async () => {
    const emoji = '😀';
    const cases = [
      // [text, proposed file name]
      ['# Hello *World* `x`\n\nbody', 'Hello World x.md'],
      ['   \nplain first line that holds forty-five chars\nmore', 'plain first line that holds fo.md'],
      ['# ' + 'h'.repeat(70), 'h'.repeat(60) + '.md'],
      ['a'.repeat(29) + emoji + 'tail', 'a'.repeat(29) + emoji + '.md'],
      ['# ' + 'b'.repeat(59) + emoji + 'tail', 'b'.repeat(59) + emoji + '.md'],
      // Asterisks go with the emphasis marks; the rest that a file name can't hold become "_".
      ['## a/b:c*d?e"f<g>h|i\\j', 'a_b_cd_e_f_g_h_i_j.md'],
      ['a/b:c?d', 'a_b_c_d.md'],
      ['', '未命名.md'],
    ];
    for (const [text, name] of cases) {
      const p = tabsPage();
      p.ev(`newTab(${JSON.stringify(text)})`);
      const proposed = await saveWith(p, null);
      assert.equal(proposed, '/home/u/文档/' + name, JSON.stringify(text));
    }
  });

  test('proposed names read the heading as it reads: links, images, code and emphasis give their text', async () => {
    const cases = [
      ['# [Guide](https://example.com/guide) notes', 'Guide notes.md'],
      ['# ![logo](img/logo.png) 项目 **说明**', 'logo 项目 说明.md'],
      ['# 用 `snake_case` 和 __粗__ _斜_ ~~删~~', '用 snake_case 和 粗 斜 删.md'],
      ['# [**引用式**][ref] 与 <https://a.example/x>\n\n[ref]: https://b.example/', '引用式 与 https___a.example_x.md'],
      ['# C# 入门 ##', 'C# 入门.md'],
      ['# [外 [内](u)](v) 尾', '外 内 尾.md'],
    ];
    for (const [text, name] of cases) {
      const p = tabsPage();
      p.ev(`newTab(${JSON.stringify(text)})`);
      assert.equal(await saveWith(p, null), '/home/u/文档/' + name, JSON.stringify(text));
    }
  });

  test('the chosen path keeps a short extension; other names get .md', async () => {
    const cases = [
      ['/d/notes.markdown', '/d/notes.markdown'],
      ['/d/notes.TXT', '/d/notes.TXT'],
      ['/d/notes', '/d/notes.md'],
      ['/d/notes.draft-1', '/d/notes.draft-1.md'],
      ['/d/notes.verylongext', '/d/notes.verylongext.md'],
    ];
    for (const [chosen, written] of cases) {
      const p = tabsPage();
      p.ev('newTab("x")');
      await saveWith(p, chosen);
      assert.deepEqual([...p.core.files.keys()], [written], chosen);
      assert.equal(p.ev('activeTab.filePath'), written);
    }
  });

  test('a name that gains .md after the dialog is not written over an existing file unasked', async () => {
    const p = tabsPage({ files: { '/d/notes.md': 'keep me\n' } });
    p.ev('newTab("new text")');
    p.layer.dialogAnswers.save.push('/d/notes');
    let done = p.ev('saveDoc()');
    const m = await p.modal();
    assert.equal(m.querySelector('.modal-title').textContent, '“notes.md” 已存在，要替换它吗？');
    await p.answer('取消');
    assert.equal(await done, null);
    assert.equal(p.core.files.get('/d/notes.md').content, 'keep me\n');
    assert.equal(p.ev('activeTab.filePath'), null);
    p.layer.dialogAnswers.save.push('/d/notes');
    done = p.ev('saveDoc()');
    await p.answer('替换');
    assert.ok(await done);
    assert.equal(p.core.files.get('/d/notes.md').content, 'new text');
  });

  test('one save per tab: a second manual save joins, an automatic one is dropped', async () => {
    const p = tabsPage({ files: { '/d/a.md': 'A\n' } });
    await p.open('/d/a.md');
    p.type('1');
    let release;
    p.core.gate = new Promise((r) => { release = r; });
    const first = p.ev('saveDoc()');
    const second = p.ev('saveDoc()');
    const auto = p.ev('saveDoc(false, true)');
    assert.equal(await auto, null);
    release();
    const [a, b] = await Promise.all([first, second]);
    assert.equal(a, b);
    assert.equal(p.layer.calls.filter((c) => c.cmd === 'save_file').length, 1);
  });

  test('a manual save during an automatic one runs after it with the newest text', async () => {
    const p = tabsPage({ files: { '/d/a.md': 'A\n' } });
    await p.open('/d/a.md');
    p.type('1');
    let release;
    p.core.gate = new Promise((r) => { release = r; });
    const auto = p.ev('saveDoc(false, true)');
    p.type('2');
    const manual = p.ev('saveDoc()');
    await tick();
    assert.equal(p.layer.calls.filter((c) => c.cmd === 'save_file').length, 1);
    p.core.gate = null;
    release();
    await auto;
    await manual;
    const saves = p.layer.calls.filter((c) => c.cmd === 'save_file').map((c) => [c.args.args.content, c.args.args.manual]);
    assert.deepEqual(saves, [['A\n1', false], ['A\n12', true]]);
    assert.equal(p.ev('activeTab.dirty'), false);
  });

  test('typing during a save keeps the tab dirty and its draft, which is rewritten', async () => {
    const p = tabsPage({ files: { '/d/a.md': 'A\n' } });
    await p.open('/d/a.md');
    p.type('1');
    await tick(2600);
    const id = p.ev('activeTab.id');
    assert.equal(p.core.drafts.get(id).content, 'A\n1');
    let release;
    p.core.gate = new Promise((r) => { release = r; });
    const save = p.ev('saveDoc()');
    await tick();
    p.type('2');
    release();
    await save;
    assert.equal(p.ev('activeTab.dirty'), true);
    assert.equal(p.layer.calls.some((c) => c.cmd === 'draft_remove'), false);
    await tick(2600);
    assert.equal(p.core.drafts.get(id).content, 'A\n12');
    assert.equal(p.core.drafts.get(id).saved, 'A\n1');
  });

  test('a draft write after a save shows a keystroke the input hook has not reported yet', async () => {
    const p = tabsPage({ files: { '/d/a.md': 'A\n' } });
    await p.open('/d/a.md');
    p.type('1');
    await p.ev('saveDoc()');
    assert.equal(p.ev('document.body.classList.contains("dirty")'), false);
    // The draft timer of the first keystroke runs out between the next keystroke and its report.
    p.ev('vditor.text += "2"');
    await tick(2100);
    p.ev('onInput(vditor.text)');
    const title = p.layer.win.filter((w) => w.startsWith('title:')).at(-1);
    assert.deepEqual(p.val(`[activeTab.dirty, document.body.classList.contains('dirty'),
      document.getElementById('sb-saved').textContent, document.querySelector('#tabbar .tab.active').classList.contains('dirty')]`),
    [true, true, '未保存', true]);
    assert.equal(title, 'title:● a.md - Mirelo');
  });

  test('a failed save keeps the tab dirty, its path and its draft', async () => {
    const p = tabsPage({ files: { '/d/ro.md': 'R\n' }, readOnly: ['/d/ro.md'] });
    await p.open('/d/ro.md');
    p.type('x');
    await tick(2600);
    const done = p.ev('saveDoc()');
    await p.answer('确定');
    assert.equal(await done, null);
    assert.deepEqual([p.ev('activeTab.dirty'), p.ev('activeTab.filePath')], [true, '/d/ro.md']);
    assert.ok(p.core.drafts.has(p.ev('activeTab.id')));
    assert.equal(p.core.files.get('/d/ro.md').content, 'R\n');
  });
});

describe('automatic saves and outside changes', () => {
  test('automatic saves skip untitled tabs and tabs whose outside change is pending', async () => {
    const p = tabsPage({ files: { '/d/a.md': 'A\n', '/d/b.md': 'B\n' }, settings: { autoSave: true } });
    await p.open('/d/a.md');
    p.type('1');
    await tick(1700);
    assert.equal(p.core.files.get('/d/a.md').content, 'A\n1', 'typing pauses, the file is saved');
    assert.match(p.document.getElementById('sb-saved').textContent, /^已自动保存 \d\d:\d\d$/);
    // An outside change arrives while the tab is dirty: nothing automatic writes over it.
    p.type('2');
    p.layer.emit('file-changed', [{ path: '/d/a.md', content: 'outside\n', encoding: 'utf8', eol: 'lf', bom: false }]);
    p.type('3');
    await tick(1700);
    p.window.dispatchEvent(new p.window.Event('blur'));
    await tick();
    assert.equal(p.core.files.get('/d/a.md').content, 'A\n1');
    await p.open('/d/b.md');
    p.type('b');
    const skipped = await p.ev('saveAllQuiet()');
    assert.deepEqual([...skipped], ['/d/a.md']);
    assert.equal(p.core.files.get('/d/b.md').content, 'B\nb');
    assert.equal(p.core.files.get('/d/a.md').content, 'A\n1');
    // An untitled tab is never saved automatically.
    p.ev('newTab()');
    p.type('u');
    await tick(1700);
    p.window.dispatchEvent(new p.window.Event('blur'));
    await tick();
    assert.equal(p.layer.calls.filter((c) => c.cmd === 'dialog.save').length, 0);
  });

  test('leaving the window saves the active file tab at once when automatic saving is on', async () => {
    const p = tabsPage({ files: { '/d/a.md': 'A\n' }, settings: { autoSave: true } });
    await p.open('/d/a.md');
    p.type('x');
    p.window.dispatchEvent(new p.window.Event('blur'));
    await tick();
    assert.equal(p.core.files.get('/d/a.md').content, 'A\nx');
  });

  test('outside changes: a clean tab reloads with the new encoding; a dirty one keeps its text', async () => {
    const p = tabsPage({ files: { '/d/a.md': 'A\n', '/d/b.md': 'B\n' } });
    await p.open('/d/a.md');
    p.layer.emit('file-changed', [{ path: '/d/a.md', content: '新\n', encoding: 'gb18030', eol: 'crlf', bom: false }]);
    assert.equal(p.ev('vditor.getValue()'), '新\n');
    assert.deepEqual(p.val('[activeTab.encoding, activeTab.eol, activeTab.dirty]'), ['gb18030', 'crlf', false]);
    assert.equal(p.document.querySelector('.toast').textContent, '文件已在外部更新，已自动重新载入');
    await p.open('/d/b.md');
    p.type('mine');
    p.layer.emit('file-changed', [{ path: '/d/b.md', content: 'theirs\n', encoding: 'utf8', eol: 'lf', bom: false }]);
    assert.equal(p.ev('vditor.getValue()'), 'B\nmine');
    assert.deepEqual(p.core.history, [{ file: '/d/b.md', content: 'B\nmine' }]);
    const banner = p.document.getElementById('ext-banner');
    assert.equal(banner.hidden, false);
    assert.equal(banner.querySelector('.ext-text').textContent, '“b.md” 已被其他程序修改，而你这里还有未保存的内容。');
    // Switching away hides it, coming back shows it again.
    p.ev('cycleTab(1)');
    assert.equal(banner.hidden, true);
    p.ev('cycleTab(1)');
    assert.equal(banner.hidden, false);
    [...banner.querySelectorAll('button')].find((b) => b.textContent === '载入外部版本').click();
    assert.equal(p.ev('vditor.getValue()'), 'theirs\n');
    assert.equal(p.ev('activeTab.dirty'), false);
    assert.equal(banner.hidden, true);
  });

  test('keeping my text after an outside change: the next save writes it; a deletion warns', async () => {
    const p = tabsPage({ files: { '/d/a.md': 'A\n' } });
    await p.open('/d/a.md');
    p.type('mine');
    p.core.files.get('/d/a.md').content = 'theirs\n';
    p.layer.emit('file-changed', [{ path: '/d/a.md', content: 'theirs\n', encoding: 'utf8', eol: 'lf', bom: false }]);
    const banner = p.document.getElementById('ext-banner');
    [...banner.querySelectorAll('button')].find((b) => b.textContent === '保留我的修改').click();
    assert.deepEqual(p.val('[activeTab.forceDirty, activeTab.dirty, activeTab.external]'), [true, true, null]);
    await p.ev('saveDoc()');
    assert.equal(p.core.files.get('/d/a.md').content, 'A\nmine');
    p.layer.emit('file-deleted', ['/d/a.md']);
    assert.equal(banner.querySelector('.ext-text').textContent, '文件已在外部被删除或移动。保存（Ctrl+S）会重新创建它。');
    assert.deepEqual(p.val('[activeTab.deleted, activeTab.dirty]'), [true, true]);
    [...banner.querySelectorAll('button')].find((b) => b.textContent === '知道了').click();
    assert.deepEqual(p.val('[activeTab.deleted, activeTab.dirty, document.getElementById("ext-banner").hidden]'), [false, true, true]);
  });
});

describe('session and close', () => {
  test('the session keeps file tabs and dirty untitled ones, with drafts and the active index', async () => {
    const p = tabsPage({ files: { '/d/a.md': 'A\n', '/d/b.md': 'B\n' } });
    await p.open('/d/a.md');
    p.ev('newTab()');
    p.ev('newTab()');
    p.type('draft text');
    await p.open('/d/b.md');
    await tick(450);
    const s = p.core.session;
    const ids = p.val('tabs.map((t) => t.id)');
    assert.deepEqual(s.tabs.map((t) => [t.path, t.draftId]), [['/d/a.md', null], [null, ids[2]], ['/d/b.md', null]]);
    assert.equal(s.active, 2);
  });

  test('the close flow in each setting: questions, saves, session, drafts and the exit in order', async () => {
    const run = async ({ hotExit = false, draftsFail = false, answers = [], dirty = 2 }) => {
      const p = tabsPage({ files: { '/d/a.md': 'A\n', '/d/b.md': 'B\n' }, settings: { hotExit } });
      await p.open('/d/a.md');
      if (dirty > 0) p.type('1');
      await p.open('/d/b.md');
      if (dirty > 1) p.type('2');
      p.core.draftsFail = draftsFail;
      await tick(450);
      p.layer.calls.length = 0;
      const done = p.ev('handleClose()');
      const asked = [];
      for (const a of answers) {
        const m = await p.modal();
        asked.push(m.querySelector('.modal-title').textContent);
        await p.answer(a);
      }
      await done;
      await tick();
      return { p, asked, order: p.order() };
    };
    // Hot exit: no question, drafts of the dirty tabs kept.
    let r = await run({ hotExit: true });
    assert.deepEqual(r.asked, []);
    assert.deepEqual(r.order, ['draft_save', 'save_session', 'draft_clear', 'exit_app']);
    const keep = r.p.layer.calls.find((c) => c.cmd === 'draft_clear').args.keep;
    assert.deepEqual([...keep].sort(), r.p.val('tabs.map((t) => t.id)').sort());
    assert.equal(r.p.core.session.tabs.every((t) => t.draftId), true);
    assert.equal(r.p.core.drafts.size, 2);
    // Hot exit when the drafts cannot be written: the ordinary question instead.
    r = await run({ hotExit: true, draftsFail: true, answers: ['取消'] });
    assert.deepEqual(r.asked, ['有 2 个文档的修改尚未保存，是否保存？']);
    assert.equal(r.p.core.exited, false);
    // Without hot exit: discard everything.
    r = await run({ answers: ['全部不保存'] });
    assert.deepEqual(r.order, ['save_session', 'draft_clear', 'exit_app']);
    assert.equal(r.p.core.drafts.size, 0);
    assert.equal(r.p.core.files.get('/d/a.md').content, 'A\n');
    // Save everything: each dirty tab silently, in order, then out.
    r = await run({ answers: ['全部保存'] });
    assert.deepEqual(r.order, ['save_file', 'draft_remove', 'save_file', 'draft_remove', 'save_session', 'draft_clear', 'exit_app']);
    assert.deepEqual([r.p.core.files.get('/d/a.md').content, r.p.core.files.get('/d/b.md').content], ['A\n1', 'B\n2']);
    // One dirty tab: its name in the question; cancel keeps the window.
    r = await run({ dirty: 1, answers: ['取消'] });
    assert.deepEqual(r.asked, ['是否保存对 “a.md” 的修改？']);
    assert.equal(r.p.core.exited, false);
    assert.equal(r.p.ev('tabName(activeTab)'), 'a.md');
    // Nothing dirty: straight out.
    r = await run({ dirty: 0 });
    assert.deepEqual(r.order, ['save_session', 'draft_clear', 'exit_app']);
  });

  test('a draft timer running out after "不保存" writes nothing back', async () => {
    const p = tabsPage({ files: { '/d/a.md': 'A\n' } });
    await p.open('/d/a.md');
    p.type('discarded');
    const done = p.ev('handleClose()');
    await p.answer('不保存');
    await done;
    assert.equal(p.core.exited, true);
    await tick(2100);
    assert.equal(p.core.drafts.size, 0);
    const order = p.order();
    assert.deepEqual(order.slice(order.indexOf('draft_clear')).filter((c) => c === 'draft_save'), []);
  });

  test('the close question keeps the focus, and no key under it reaches the document', async () => {
    const p = tabsPage({ files: { '/d/a.md': 'A\n' } });
    await p.open('/d/a.md');
    p.type('1');
    const done = p.ev('handleClose()');
    const m = await p.modal();
    const save = [...m.querySelectorAll('button')].find((b) => b.textContent === '保存');
    assert.equal(p.document.activeElement, save);
    // The editor takes the focus back when it first loses it.
    const ed = p.document.querySelector('#vditor .vditor-reset');
    ed.focus();
    await tick();
    assert.equal(p.document.activeElement, save);
    for (const type of ['keydown', 'beforeinput', 'paste']) {
      const e = new p.window.Event(type, { bubbles: true, cancelable: true });
      ed.dispatchEvent(e);
      assert.equal(e.defaultPrevented, true, type);
    }
    await p.answer('取消');
    await done;
    const e = new p.window.Event('keydown', { bubbles: true, cancelable: true });
    ed.dispatchEvent(e);
    assert.equal(e.defaultPrevented, false, 'keys reach the editor again');
  });

  test('a cancelled save dialog in the close flow keeps the window', async () => {
    const p = tabsPage();
    p.ev('newTab()');
    p.type('unsaved');
    const done = p.ev('handleClose()');
    p.layer.dialogAnswers.save.push(null);
    await p.answer('保存');
    await done;
    assert.equal(p.core.exited, false);
    assert.equal(p.ev('activeTab.dirty'), true);
  });
});

describe('start-up restore', () => {
  test('session tabs, their drafts, leftover drafts and command-line documents merge in order', async () => {
    const p = tabsPage({
      files: { '/d/a.md': 'A\n', '/d/b.md': 'B\n', '/d/c.md': 'C\n', '/d/cli.md': 'CLI\n' },
      session: { tabs: [{ path: '/d/a.md', draftId: 'da' }, { path: '/d/gone.md', draftId: 'dg' }, { path: '/d/b.md', draftId: null }, { path: null, draftId: 'du' }], active: 2 },
      docs: ['/d/a.md', '/d/cli.md'],
    });
    const d = (id, filePath, content, order, extra = {}) => p.core.drafts.set(id, { id, filePath, content, saved: 'S\n', encoding: 'utf8', eol: 'lf', bom: false, order, ...extra });
    d('da', '/d/a.md', 'A draft\n', 0, { baseMtime: 1000, baseSize: 2 });
    d('dg', '/d/gone.md', 'gone draft\n', 1);
    d('du', null, 'untitled draft\n', 3);
    d('db', '/d/b.md', 'B draft\n', 2);
    d('dc', '/d/c.md', 'C draft\n', 4);
    await p.ev('restoreDocuments()');
    const tabs = p.val('tabs.map((t) => [t.filePath, t.content, t.dirty, t.recovered, t.id])');
    assert.deepEqual(tabs, [
      ['/d/a.md', 'A draft\n', true, true, 'da'],
      ['/d/b.md', 'B draft\n', true, true, 'db'],
      [null, 'untitled draft\n', true, true, 'du'],
      ['/d/gone.md', 'gone draft\n', true, true, 'dg'],
      ['/d/c.md', 'C draft\n', true, true, 'dc'],
      ['/d/cli.md', 'CLI\n', false, false, p.val('tabs[5].id')],
    ]);
    assert.equal(p.ev('tabName(activeTab)'), 'cli.md', 'the last command-line document is active');
    assert.equal(p.document.querySelector('.toast').textContent, '已恢复 5 个上次未保存的文档');
    assert.equal(p.order().at(-1), 'app_ready');
    assert.equal(p.ev('tabs[0].external'), null, 'an unchanged file raises nothing');
  });

  test('an untitled tab the session never listed comes back where it stood', async () => {
    const p = tabsPage({
      files: { '/d/a.md': 'A\n', '/d/b.md': 'B\n', '/d/c.md': 'C\n' },
      session: { tabs: [{ path: '/d/a.md', draftId: null }, { path: '/d/b.md', draftId: null }, { path: '/d/c.md', draftId: null }], active: 1 },
    });
    const d = (id, content, order) => p.core.drafts.set(id, { id, filePath: null, content, saved: '', encoding: 'utf8', eol: 'lf', bom: false, order });
    d('u1', 'first new\n', 1);
    d('u2', 'second new\n', 3);
    d('u9', 'far\n', 9);
    await p.ev('restoreDocuments()');
    assert.deepEqual(p.val('tabs.map((t) => t.filePath || t.content)'), ['/d/a.md', 'first new\n', '/d/b.md', 'second new\n', '/d/c.md', 'far\n']);
    assert.equal(p.ev('activeTab.filePath'), '/d/b.md', 'the session\'s active tab stays active');
  });

  test('documents named at start-up or by a second launch that would not open are said, once each', async () => {
    const refusal = '打开失败：文件名含有不是 UTF-8 的字符，暂不支持打开这样的文件，请先在文件管理器里改名：/d/caf\uFFFD.md';
    const p = tabsPage({ files: { '/d/cli.md': 'CLI\n' }, docs: ['/d/cli.md'], refused: [refusal, 7] });
    await p.ev('restoreDocuments()');
    assert.equal(p.ev('tabName(activeTab)'), 'cli.md', 'the other names still open');
    const m = await p.modal();
    assert.equal(m.querySelector('.modal-detail').textContent, refusal, 'only the texts, each once');
    assert.equal(p.document.querySelectorAll('.modal-detail').length, 1);
    p.layer.emit('open-refused', [refusal]);
    assert.equal(p.document.querySelector('.toast').textContent, refusal);
    // The core's word that the configuration folder takes no writes is shown as it is.
    const unwritable = '配置文件夹无法写入，草稿和设置的更改没有保存（No space left on device (os error 28)）';
    p.layer.emit('config-unwritable', [unwritable]);
    assert.equal(p.document.querySelector('.toast').textContent, unwritable);
  });

  test('drafts whose members are not of their types are not restored; the files show as on disk', async () => {
    const p = tabsPage({
      files: { '/d/a.md': 'A on disk\n', '/d/b.md': 'B on disk\n' },
      session: { tabs: [{ path: '/d/a.md', draftId: 'da' }, { path: '/d/b.md', draftId: 'db' }, { path: null, draftId: 'du' }], active: 0 },
    });
    const base = { saved: 'S\n', encoding: 'utf8', eol: 'lf', bom: false };
    p.core.drafts.set('da', { ...base, id: 'da', filePath: '/d/a.md', content: 3, order: 0 });
    p.core.drafts.set('db', { ...base, id: 'db', filePath: '/d/b.md', content: 'B draft\n', encoding: 3, order: 1 });
    p.core.drafts.set('du', { ...base, id: 'du', filePath: null, content: null, order: 2 });
    p.core.drafts.set('dx', { ...base, id: 'dx', filePath: null, content: 'x', bom: 'yes', order: 3 });
    await p.ev('restoreDocuments()');
    assert.deepEqual(p.val('tabs.map((t) => [t.filePath, t.content, t.dirty, t.recovered, t.encoding])'), [
      ['/d/a.md', 'A on disk\n', false, false, 'utf8'],
      ['/d/b.md', 'B on disk\n', false, false, 'utf8'],
    ]);
    assert.equal(p.document.querySelector('.toast'), null, 'nothing counts as recovered');
    p.layer.emit('store-kept-aside', [{ store: 'kv', name: 'sync-last', path: '/c/state/sync-last.json.bad-1' }]);
    p.layer.emit('store-kept-aside', [{ store: 'draft', path: '/c/drafts/da.json.bad-2' }]);
    const lines = [...p.document.querySelectorAll('.kept-aside p')].map((e) => e.textContent);
    assert.equal(lines.length, 2, 'one dialog names both');
    assert.ok(lines[0].includes('sync-last') && lines[0].includes('/c/state/sync-last.json.bad-1'), lines[0]);
    assert.ok(lines[1].includes('/c/drafts/da.json.bad-2'), lines[1]);
  });

  test('a page loaded again after its web process ended or stuck says so and brings the drafts back', async () => {
    for (const [mark, notice] of [
      ['?reloaded=ended', '页面意外停止运行，已重新载入，恢复了 1 个未保存的文档'],
      ['?reloaded=stuck', '页面没有响应，已重新载入，恢复了 1 个未保存的文档'],
    ]) {
      const p = tabsPage({ files: { '/d/a.md': 'A\n' }, session: { tabs: [{ path: '/d/a.md', draftId: 'da' }], active: 0 } });
      p.core.drafts.set('da', { id: 'da', filePath: '/d/a.md', content: 'typed\n', saved: 'A\n', encoding: 'utf8', eol: 'lf', bom: false, order: 0 });
      p.ev(`history.replaceState(null, "", "${mark}")`);
      await p.ev('restoreDocuments()');
      assert.equal(p.ev('vditor.getValue()'), 'typed\n');
      assert.equal(p.document.querySelector('.toast').textContent, notice);
    }
  });

  test('a draft whose file changed while the program was closed shows the outside version', async () => {
    const p = tabsPage({
      files: { '/d/a.md': { content: 'changed outside\n', mtime: 9000 } },
      session: { tabs: [{ path: '/d/a.md', draftId: 'da' }], active: 0 },
    });
    p.core.drafts.set('da', { id: 'da', filePath: '/d/a.md', content: 'my draft\n', saved: 'old\n', encoding: 'utf8', eol: 'lf', bom: false, order: 0, baseMtime: 1000, baseSize: 4 });
    await p.ev('restoreDocuments()');
    assert.equal(p.ev('vditor.getValue()'), 'my draft\n');
    assert.equal(p.ev('activeTab.external.content'), 'changed outside\n');
    assert.equal(p.document.getElementById('ext-banner').hidden, false);
    assert.deepEqual(p.core.history, [{ file: '/d/a.md', content: 'my draft\n' }]);
    // A save is the user's choice; nothing automatic overwrites the outside version.
    assert.equal(await p.ev('saveDoc(false, true)'), null);
  });

  test('drafts carry the file time and size they are based on', async () => {
    const p = tabsPage({ files: { '/d/a.md': { content: 'A\n', mtime: 4242 } } });
    await p.open('/d/a.md');
    p.type('x');
    await tick(2600);
    const d = p.core.drafts.get(p.ev('activeTab.id'));
    assert.deepEqual([d.baseMtime, d.baseSize, d.filePath, d.saved], [4242, 2, '/d/a.md', 'A\n']);
  });

  test('nothing to restore: the help document on a first run, an empty tab otherwise', async () => {
    for (const [recent, help] of [[[], true], [['/x.md'], false]]) {
      const p = tabsPage({ settings: { recent } });
      p.ev(`window.fetch = async (u) => ({ text: async () => (String(u).endsWith('/renderer/help.md') ? '# 帮助\\n' : '') })`);
      await p.ev('restoreDocuments()');
      assert.deepEqual(p.val('[tabs.map(tabName), activeTab.content, !!activeTab.isHelp, activeTab.dirty]'),
        [['未命名'], help ? '# 帮助\n' : '', help, false]);
    }
  });
});

describe('documents too large to open unasked', () => {
  test('named on the command line or by a second launch: asked about first, opened only when told to', async () => {
    const big = 5 * 1024 * 1024;
    const p = tabsPage({ files: { '/d/big.md': { content: '# big\n', size: big }, '/d/a.md': 'A\n' }, docs: ['/d/big.md', '/d/a.md'] });
    const question = () => p.document.querySelector('.modal-mask .modal-title');
    const answer = (label) => [...p.document.querySelectorAll('.modal-mask .modal-actions button')].find((b) => b.textContent === label).click();
    await p.ev('restoreDocuments()');
    await tick(20);
    assert.deepEqual(p.val('tabs.map((t) => t.filePath)'), ['/d/a.md']);
    assert.equal(question().textContent, '“big.md”有 5.0 MB');
    answer('仍然打开');
    await tick(20);
    assert.deepEqual(p.val('tabs.map((t) => t.filePath)'), ['/d/a.md', '/d/big.md']);
    // A second launch's large document waits for the same question; a small one opens at once.
    const rec = (path, size) => ({ path, content: 'x\n', size, encoding: 'utf8', eol: 'lf', bom: false, mtime: 1 });
    p.layer.emit('open-file', [rec('/d/big2.md', big)]);
    p.layer.emit('open-file', [rec('/d/small.md', 10)]);
    await tick(20);
    assert.equal(question().textContent, '“big2.md”有 5.0 MB');
    assert.deepEqual(p.val('tabs.map((t) => t.filePath)'), ['/d/a.md', '/d/big.md', '/d/small.md']);
    answer('取消');
    await tick(20);
    assert.deepEqual(p.val('tabs.map((t) => t.filePath)'), ['/d/a.md', '/d/big.md', '/d/small.md']);
    assert.equal(question(), null);
  });
});

describe('dropped files', () => {
  test('Markdown and text files open in the dropped order, the last one active; others are skipped', async () => {
    const p = tabsPage({ files: { '/d/1.md': '1\n', '/d/2.MARKDOWN': '2\n', '/d/3.txt': '3\n' } });
    let drop;
    const layer = p.window.__MIRELO__;
    // The page registered its drop listener through the layer at load; catch the next one.
    layer.onDragDrop = (fn) => { drop = fn; };
    p.ev('window.__MIRELO__.onDragDrop((ev) => onNativeDrop(ev))');
    drop({ type: 'enter', paths: [] });
    assert.equal(p.document.body.classList.contains('dragging'), true);
    drop({ type: 'drop', paths: ['/d/1.md', '/d/pic.png', '/d/folder', '/d/2.MARKDOWN', '/d/3.txt'] });
    assert.equal(p.document.body.classList.contains('dragging'), false);
    for (let i = 0; i < 50 && p.ev('tabs.length') < 3; i++) await tick(5);
    assert.deepEqual(p.names(), ['1.md', '2.MARKDOWN', '3.txt']);
    assert.equal(p.ev('tabName(activeTab)'), '3.txt');
    assert.deepEqual(p.layer.calls.filter((c) => c.cmd === 'open_path').map((c) => c.args.path), ['/d/1.md', '/d/2.MARKDOWN', '/d/3.txt']);
  });
});
