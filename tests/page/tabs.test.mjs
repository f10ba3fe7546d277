// The tab model on the real page scripts: names, opening into tabs, closing and reopening, the
// dirty rule against the editor's normal form, large files, the encoding menu, switching and
// reordering. The core is the in-memory one of tabs-harness.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { tabsPage, tick } from './tabs-harness.mjs';

describe('tab records and names', () => {
  test('untitled numbers only grow; closing the only tab leaves a new untitled one', async () => {
    const p = tabsPage();
    p.ev('newTab(); newTab(); newTab()');
    assert.deepEqual(p.names(), ['未命名', '未命名-2', '未命名-3']);
    await p.ev('closeTabs(tabs.slice())');
    assert.deepEqual(p.names(), ['未命名-4'], 'numbers are never reused');
    const q = tabsPage();
    q.ev('newTab()');
    await q.ev('closeTab()');
    assert.deepEqual(q.names(), ['未命名-2']);
  });

  test('closed file tabs are remembered, the last 20, oldest dropped; untitled ones are not', async () => {
    const files = {};
    for (let i = 1; i <= 21; i++) files[`/d/f${i}.md`] = `# ${i}\n`;
    const p = tabsPage({ files });
    p.ev('newTab()');
    for (let i = 1; i <= 21; i++) await p.open(`/d/f${i}.md`);
    p.ev('newTab()');
    await p.ev('closeTabs(tabs.slice())');
    const closed = p.val('closedTabs');
    assert.equal(closed.length, 20);
    assert.equal(closed[0], '/d/f2.md');
    assert.equal(closed[19], '/d/f21.md');
  });

  test('paths match exactly: README.md and readme.md are two tabs; the same path switches', async () => {
    const p = tabsPage({ files: { '/d/README.md': 'upper\n', '/d/readme.md': 'lower\n' } });
    await p.open('/d/README.md');
    await p.open('/d/readme.md');
    assert.deepEqual(p.names(), ['README.md', 'readme.md']);
    assert.equal(p.ev('vditor.getValue()'), 'lower\n');
    await p.open('/d/README.md');
    assert.equal(p.ev('tabs.length'), 2);
    assert.equal(p.ev('activeTab.filePath'), '/d/README.md');
    assert.equal(p.ev('vditor.getValue()'), 'upper\n');
    // In the background the open tab comes back without a switch.
    const same = p.ev(`openDoc({path: '/d/readme.md', content: 'lower\\n'}, {background: true}) === tabs[1]`);
    assert.equal(same, true);
    assert.equal(p.ev('activeTab.filePath'), '/d/README.md');
  });

  test('other spellings of one path reach its tab: ".", "..", repeated separators', async () => {
    const p = tabsPage({ files: { '/d/a.md': 'A\n', '/d/b.md': 'B\n', '/e.md': 'E\n' } });
    const cases = [
      ['/d/./b.md', '/d/b.md'], ['/d/../d/b.md', '/d/b.md'], ['/d//b.md', '/d/b.md'], ['/d/sub/../../e.md', '/e.md'],
      ['/../d/b.md', '/d/b.md'], ['/', '/'], ['/d/sub/', '/d/sub'], ['a/../../b.md', '../b.md'], ['./a.md', 'a.md'],
      ['a/..', '.'], ['/d/..a/b..md', '/d/..a/b..md'], ['/d/.../x.md', '/d/.../x.md'],
    ];
    for (const [raw, want] of cases) assert.equal(p.ev(`normPath(${JSON.stringify(raw)})`), want, raw);
    await p.open('/d/a.md');
    await p.open('/d/b.md');
    for (const other of ['/d/./b.md', '/d/../d/b.md', '/d//b.md', '/d/x/../a.md']) {
      await p.open(other);
      assert.equal(p.ev('tabs.length'), 2, other);
      assert.equal(p.ev('activeTab.filePath'), other.includes('a.md') ? '/d/a.md' : '/d/b.md', other);
    }
    // One not open yet opens under the one spelling.
    await p.open('/d/../e.md');
    assert.deepEqual(JSON.parse(p.ev('JSON.stringify(tabs.map((t) => t.filePath).sort())')), ['/d/a.md', '/d/b.md', '/e.md']);
  });

  test('an empty untitled tab is replaced in place by an opened document; a recovered one is not', async () => {
    const p = tabsPage({ files: { '/d/a.md': 'A\n', '/d/b.md': 'B\n' } });
    p.ev('newTab()');
    const id = p.ev('activeTab.id');
    await p.open('/d/a.md');
    assert.deepEqual(p.names(), ['a.md']);
    assert.equal(p.ev('activeTab.id'), id, 'the replaced tab keeps its id');
    p.ev('newTab(); activeTab.recovered = true');
    await p.open('/d/b.md');
    assert.deepEqual(p.names(), ['a.md', '未命名-2', 'b.md']);
  });

  test('a document the editor normalises opens clean, and an unedited save writes the file as it was', async () => {
    // The stand-in's normal form: "*" bullets become "-".
    const p = tabsPage({ files: { '/d/list.md': '* one\n* two\n' } }, { norm: '(s) => s.replace(/^\\* /gm, "- ")' });
    await p.open('/d/list.md');
    assert.equal(p.ev('activeTab.dirty'), false);
    assert.equal(p.ev('activeTab.saved'), '- one\n- two\n');
    await p.ev('saveDoc()');
    assert.equal(p.core.files.get('/d/list.md').content, '* one\n* two\n', 'no edit, no rewrite');
    p.type('three\n');
    assert.equal(p.ev('activeTab.dirty'), true);
    await p.ev('saveDoc()');
    assert.equal(p.core.files.get('/d/list.md').content, '- one\n- two\nthree\n');
    assert.equal(p.ev('activeTab.dirty'), false);
  });
});

describe('loading, switching and the bar', () => {
  test('large documents open in source mode with a notice; others stay in the rich view', async () => {
    const cases = [
      // [size in bytes, characters, source mode]
      [600 * 1024, 10, true],
      [10, 400001, true],
      [500 * 1024, 400000, false],
    ];
    for (const [size, chars, sv] of cases) {
      const p = tabsPage();
      p.ev(`openDoc({path: '/d/big.md', content: 'x'.repeat(${chars}), size: ${size}})`);
      assert.equal(p.ev('vditor.getCurrentMode()'), sv ? 'sv' : 'ir', `${size} bytes, ${chars} characters`);
      const t = p.document.querySelector('.toast');
      assert.equal(!!(t && t.textContent.startsWith('文件较大，已用源代码模式打开')), sv);
    }
  });

  test('the large-document limit follows largeFileKB; unset or 0 means 512 KB', async () => {
    const cases = [
      // [largeFileKB, size in bytes, source mode]
      [0, 100 * 1024, false],
      [0, 600 * 1024, true],
      [undefined, 100 * 1024, false],
      [undefined, 513 * 1024, true],
      [32, 33 * 1024, true],
      [32, 31 * 1024, false],
      [999999, 600 * 1024, false],
    ];
    for (const [kb, size, sv] of cases) {
      const p = tabsPage({ settings: { largeFileKB: kb } });
      p.ev(`openDoc({path: '/d/big.md', content: 'x', size: ${size}})`);
      assert.equal(p.ev('vditor.getCurrentMode()'), sv ? 'sv' : 'ir', `largeFileKB ${kb}, ${size} bytes`);
    }
  });

  test('a large document the user switched to the rich view stays there when its tab is shown again', async () => {
    const p = tabsPage({ files: { '/d/big.md': 'x'.repeat(100), '/d/small.md': 'S\n' } });
    p.ev(`openDoc({path: '/d/big.md', content: 'x'.repeat(100), size: 600 * 1024})`);
    assert.equal(p.ev('vditor.getCurrentMode()'), 'sv');
    p.ev('toggleSource()');
    assert.equal(p.ev('vditor.getCurrentMode()'), 'ir');
    await p.open('/d/small.md');
    p.ev('document.querySelectorAll(".toast").forEach((t) => t.remove())');
    p.ev('activateTab(tabs.find((t) => t.filePath === "/d/big.md"))');
    assert.equal(p.ev('vditor.getCurrentMode()'), 'ir');
    assert.equal(p.document.querySelector('.toast'), null, 'no second notice');
  });

  test('a switch takes the editor text itself, not the last input callback', async () => {
    const p = tabsPage({ files: { '/d/a.md': 'A\n', '/d/b.md': 'B\n' } });
    await p.open('/d/a.md');
    await p.open('/d/b.md');
    // Typing whose input callback never ran (the editor drops it when its text is replaced).
    p.ev(`vditor.text += 'typed'`);
    p.ev('cycleTab(-1)');
    assert.equal(p.ev('tabs[1].content'), 'B\ntyped');
    assert.equal(p.ev('tabs[1].dirty'), true);
    assert.equal(p.ev('document.querySelector(\'.tab[data-id="\' + tabs[1].id + \'"]\').classList.contains("dirty")'), true);
    await tick(2600);
    assert.equal(p.core.drafts.get(p.ev('tabs[1].id')).content, 'B\ntyped', 'its draft is written');
  });

  test('cycling wraps both ways; the bar marks the active, dirty and warned tabs', async () => {
    const p = tabsPage({ files: { '/d/a.md': 'A\n', '/d/b.md': 'B\n', '/d/c.md': 'C\n' } });
    for (const f of ['a', 'b', 'c']) await p.open(`/d/${f}.md`);
    p.ev('cycleTab(1)');
    assert.equal(p.ev('tabName(activeTab)'), 'a.md');
    p.ev('cycleTab(-1)');
    assert.equal(p.ev('tabName(activeTab)'), 'c.md');
    p.type('!');
    p.ev('tabs[1].external = {path: "/d/b.md", content: "x"}; renderTabs()');
    const classes = [...p.document.querySelectorAll('#tabbar .tab')].map((e) => [...e.classList].filter((c) => c !== 'tab').join(' '));
    assert.deepEqual(classes, ['', 'warn', 'active dirty']);
    assert.equal(p.document.body.classList.contains('has-tabs'), true);
    assert.equal(p.window.__MIRELO__.win.at(-1), 'title:● c.md - Mirelo');
  });

  test('dragging a tab: under 6 pixels it is a click; further it moves to the target', async () => {
    const p = tabsPage({ files: { '/d/a.md': 'A\n', '/d/b.md': 'B\n', '/d/c.md': 'C\n' } });
    for (const f of ['a', 'b', 'c']) await p.open(`/d/${f}.md`);
    const { window, document } = p;
    const el = (name) => [...document.querySelectorAll('#tabbar .tab')].find((e) => e.textContent === name);
    const drag = (from, dx, to) => {
      const src = el(from);
      document.elementFromPoint = () => (to ? el(to) : src);
      src.dispatchEvent(new window.MouseEvent('mousedown', { bubbles: true, button: 0, clientX: 100 }));
      document.dispatchEvent(new window.MouseEvent('mousemove', { bubbles: true, clientX: 100 + dx }));
      document.dispatchEvent(new window.MouseEvent('mouseup', { bubbles: true, clientX: 100 + dx }));
      (to ? el(to) || src : src).dispatchEvent(new window.MouseEvent('click', { bubbles: true }));
    };
    drag('a.md', 5, null);
    assert.equal(p.ev('tabName(activeTab)'), 'a.md', 'a short drag activates');
    drag('c.md', 40, 'a.md');
    assert.deepEqual(p.names(), ['c.md', 'a.md', 'b.md']);
    assert.equal(p.ev('tabName(activeTab)'), 'a.md', 'the click that ends a drag does not activate');
    await tick(450);
    assert.deepEqual(p.core.session.tabs.map((t) => t.path), ['/d/c.md', '/d/a.md', '/d/b.md']);
  });

  test('the encoding menu marks the tab dirty, the badge follows, the save uses it', async () => {
    const p = tabsPage({ files: { '/d/a.md': 'A\n' } });
    await p.open('/d/a.md');
    const badge = p.document.getElementById('sb-enc');
    assert.equal(badge.textContent, 'UTF-8 · LF');
    p.ev('encodingMenu(100, 700)');
    [...p.document.querySelectorAll('#ctx-menu .ctx-item')].find((r) => r.textContent.includes('UTF-8 带 BOM')).click();
    assert.equal(p.ev('activeTab.dirty'), true);
    assert.equal(badge.textContent, 'UTF-8 BOM · LF');
    p.ev('encodingMenu(100, 700)');
    [...p.document.querySelectorAll('#ctx-menu .ctx-item')].find((r) => r.textContent.includes('CRLF')).click();
    await p.ev('saveDoc()');
    const f = p.core.files.get('/d/a.md');
    assert.deepEqual([f.content, f.bom, f.eol], ['A\n', true, 'crlf']);
    assert.equal(p.ev('activeTab.dirty'), false);
    p.ev('activeTab.encoding = "gb18030"; updateEncodingBadge()');
    assert.equal(badge.textContent, 'GBK BOM · CRLF');
    assert.equal(badge.classList.contains('warn'), true);
  });
});

describe('the tab menu', () => {
  test('rows by tab: what is offered and what each closes', async () => {
    const p = tabsPage({ files: { '/d/a.md': 'A\n', '/d/b.md': 'B\n', '/d/c.md': 'C\n' } });
    for (const f of ['a', 'b', 'c']) await p.open(`/d/${f}.md`);
    p.ev('newTab()');
    const rows = (i) => {
      p.ev(`tabContextMenu(tabs[${i}], 10, 10)`);
      return [...p.document.querySelectorAll('#ctx-menu .ctx-item')].map((r) => (r.classList.contains('disabled') ? '-' : '') + r.querySelector('.ctx-label').textContent);
    };
    assert.deepEqual(rows(0), ['关闭', '关闭其他标签页', '关闭右侧标签页', '关闭已保存的标签页', '复制文件路径', '在文件夹中显示', '历史版本…', '-重新打开关闭的标签页']);
    assert.deepEqual(rows(3), ['关闭', '关闭其他标签页', '-关闭右侧标签页', '关闭已保存的标签页', '-重新打开关闭的标签页']);
    const click = async (label) => {
      [...p.document.querySelectorAll('#ctx-menu .ctx-item')].find((r) => r.textContent.includes(label)).click();
      await tick(5);
    };
    // "b" has changes: closing the saved tabs leaves it and the active one.
    p.ev('cycleTab(-2)');
    p.type('!');
    p.ev('cycleTab(2)');
    rows(0);
    await click('关闭已保存的标签页');
    assert.deepEqual(p.names(), ['b.md', '未命名']);
    rows(1);
    await click('关闭其他标签页');
    await p.answer('不保存');
    assert.deepEqual(p.names(), ['未命名']);
    assert.deepEqual(rows(0).at(-1), '重新打开关闭的标签页');
  });
});

describe('closing and reopening', () => {
  test('a dirty tab asks; cancel keeps it, discard closes it and drops its draft', async () => {
    const p = tabsPage({ files: { '/d/a.md': 'A\n', '/d/b.md': 'B\n' } });
    await p.open('/d/a.md');
    p.type('x');
    await tick(2600);
    const id = p.ev('activeTab.id');
    assert.ok(p.core.drafts.has(id));
    await p.open('/d/b.md');
    let done = p.ev('closeTab(tabs[0])');
    const m = await p.modal();
    assert.equal(m.querySelector('.modal-title').textContent, '是否保存对 “a.md” 的修改？');
    await p.answer('取消');
    assert.equal(await done, false);
    assert.deepEqual(p.names(), ['a.md', 'b.md']);
    assert.equal(p.ev('tabName(activeTab)'), 'a.md', 'the question is asked over its own tab');
    done = p.ev('closeTab(tabs[0])');
    await p.answer('不保存');
    assert.equal(await done, true);
    assert.deepEqual(p.names(), ['b.md']);
    assert.equal(p.core.drafts.has(id), false);
    assert.equal(p.core.files.get('/d/a.md').content, 'A\n');
  });

  test('save from the question: a failed save keeps the tab', async () => {
    const p = tabsPage({ files: { '/d/ro.md': 'R\n' }, readOnly: ['/d/ro.md'] });
    await p.open('/d/ro.md');
    p.type('more');
    const done = p.ev('closeTab()');
    await p.answer('保存');
    const alert = await p.modal();
    assert.equal(alert.querySelector('.modal-title').textContent, '保存失败');
    assert.match(alert.textContent, /Permission denied/);
    await p.answer('确定');
    assert.equal(await done, false);
    assert.deepEqual(p.names(), ['ro.md']);
    assert.equal(p.ev('activeTab.dirty'), true);
    assert.equal(p.ev('vditor.getValue()'), 'R\nmore');
  });

  test('reopening tries the newest closed path first and skips one that no longer opens', async () => {
    const p = tabsPage({ files: { '/d/a.md': 'A\n', '/d/b.md': 'B\n' } });
    await p.open('/d/a.md');
    await p.open('/d/b.md');
    await p.ev('closeTabs(tabs.slice())');
    p.core.files.delete('/d/b.md');
    const done = p.ev('reopenClosedTab()');
    const m = await p.modal();
    assert.equal(m.querySelector('.modal-title').textContent, '打开失败');
    await p.answer('确定');
    await done;
    assert.deepEqual(p.names(), ['a.md']);
    await p.ev('reopenClosedTab()');
    assert.equal(p.document.querySelector('.toast').textContent, '没有可以重新打开的标签页');
  });
});

describe('changes made elsewhere that no watcher announced', () => {
  test('a save first shows an unseen outside change and writes nothing over it; the next save is the user\'s choice', async () => {
    let known = 'A\n';
    const recheck = ({ path }) => {
      const f = p.core.files.get(path);
      if (!f || f.content === known) return null;
      known = f.content;
      return { path, content: f.content, encoding: f.encoding, eol: f.eol, bom: f.bom };
    };
    const p = tabsPage({ files: { '/d/a.md': 'A\n' } }, { handlers: { recheck_file: recheck } });
    await p.open('/d/a.md');
    p.type('mine\n');
    // Another program writes the file; its watch event never comes.
    p.core.files.set('/d/a.md', { content: 'theirs\n', encoding: 'utf8', eol: 'lf', bom: false, mtime: 9000, size: 7 });
    assert.equal(await p.ev('saveDoc()'), null);
    assert.equal(p.core.files.get('/d/a.md').content, 'theirs\n', 'the outside change stands');
    assert.equal(p.ev('activeTab.external && activeTab.external.content'), 'theirs\n');
    assert.equal(p.document.getElementById('ext-banner')?.hidden ?? false, false);
    // Shown now: a save on purpose keeps the user's text.
    await p.ev('saveDoc()');
    assert.equal(p.core.files.get('/d/a.md').content, 'A\nmine\n');
    // Nothing changed outside: a save goes straight through.
    p.type('more\n');
    await p.ev('saveDoc()');
    assert.equal(p.core.files.get('/d/a.md').content, 'A\nmine\nmore\n');
  });
});

describe('documents too large to edit at speed', () => {
  test('opening one asks first with its size; cancel opens nothing, the other answer opens it', async () => {
    const big = { content: 'x\n', size: 100 * 1048576 };
    const p = tabsPage({ files: { '/d/big.md': big, '/d/small.md': { content: 's\n', size: 4 * 1048576 } } });
    const opening = p.open('/d/big.md');
    const m = await p.modal();
    assert.match(m.textContent, /“big\.md”有 100\.0 MB/);
    assert.match(m.textContent, /很慢/);
    await p.answer('取消');
    assert.equal(await opening, null);
    assert.equal(p.val('tabs.some((t) => t.filePath === "/d/big.md")'), false);
    assert.equal(p.layer.calls.filter((c) => c.cmd === 'open_path').length, 0, 'not even read');

    const again = p.open('/d/big.md');
    await p.answer('仍然打开');
    await again;
    assert.equal(p.val('activeTab.filePath'), '/d/big.md');
    // At the threshold it opens without a question.
    await p.open('/d/small.md');
    assert.equal(p.val('activeTab.filePath'), '/d/small.md');
  });
});
