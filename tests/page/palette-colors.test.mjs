// Word counts, the palette's matching and lists, colour spans in the Markdown, writing goals and
// the start page, on the real page scripts over the in-memory core.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { tabsPage, tick } from './tabs-harness.mjs';
import fs from 'node:fs';
import path from 'node:path';
import { RECORD_TOASTS, ROOT, loadPage } from './lib/page.mjs';

describe('counting words', () => {
  test('countWords: CJK characters, kana and Hangul one each, Latin and number runs one each, markup not at all', () => {
    const p = tabsPage();
    const cases = [
      ['', 0],
      ['   \n\t', 0],
      ['Hello world', 2],
      ["don't stop", 2],
      ['café naïve 2024', 3],
      ['3.14 and 1,000', 5],
      ['a,b.c', 3],
      ['2024 年 3 月', 4],
      ['你好 one two three', 5],
      ['中文English混排', 5],
      ['兼容\uf900字', 4],
      ['こんにちは世界', 7],
      ['カタカナ', 4],
      ['한국어 문장', 5],
      ['ひらがな 한국어', 7],
      ['你好，世界！Hello, world.', 6],
      ['，。！？…— !!! ???', 0],
      ['# 标题\n\n**粗体** and `code`', 6],
      ['```\nnot counted 不算\n```\n正文', 2],
      ['![图 alt](a.png) [链接 text](http://x.test/y)', 3],
      ['<span style="color: red">红</span>', 1],
      ['- [ ] task one\n> quote', 3],
    ];
    for (const [text, n] of cases) {
      assert.equal(p.val(`countWords(${JSON.stringify(text)})`), n, JSON.stringify(text));
    }
  });

  test('one count everywhere: the status bar, its selection count, the context menu and the AI panel', async () => {
    for (const [text, n] of [['こんにちは世界', 7], ['한국어 문장', 5], ['# 标题\n\n你好 **world**，[链接](http://x.test/) 2024\n', 8]]) {
      const page = loadPage({ handlers: { ai_chat: () => null, ai_stop: () => null } });
      const ta = page.document.createElement('textarea');
      ta.className = 'vditor-sv';
      page.document.getElementById('vditor').appendChild(ta);
      ta.value = text;
      page.window.__ta = ta;
      page.ev(`vditor = { getCurrentMode: () => 'sv', getValue: () => window.__ta.value, insertValue: () => {}, focus: () => window.__ta.focus(), lute: null };
        state.settings = { version: '2.3.0', ai: { provider: 'deepseek', baseUrl: 'http://127.0.0.1:9/v1', model: 'm', temperature: 0.7, prompts: [] } };`);
      const count = page.document.getElementById('sb-count');
      page.ev('updateCount()');
      assert.equal(count.textContent, `${n} 字`, text);
      ta.focus();
      ta.setSelectionRange(0, text.length);
      ta.dispatchEvent(new page.window.Event('select', { bubbles: true }));
      for (let i = 0; i < 100 && !count.classList.contains('sel'); i++) await tick(20);
      assert.equal(count.textContent, `已选 ${n} / ${n} 字`, text);
      page.ev('openCtx(20, 20, {})');
      assert.equal(page.document.querySelector('#ctx-menu .ctx-info').textContent, `已选 ${n} 字 · ${text.length} 字符`, text);
      page.ev('closeCtx(); openAI("polish")');
      assert.equal(page.document.querySelector('.ai-scope').textContent, `作用于：选中的 ${n} 字`, text);
      page.window.close();
    }
  });

  test('textStats: code blocks, images and markup are left out; links count by their text', () => {
    const p = tabsPage();
    const cases = [
      ['', { words: 0, chars: 0, lines: 0 }],
      ['你好 one two three', { words: 5, chars: 13, lines: 1 }],
      ['# 标题\n\n```js\nlet a = 1;\n```\n', { words: 2, chars: 2, lines: 6 }],
      ['![图 alt](a.png) [链接 text](http://x.test/y)', { words: 3, chars: 6, lines: 1 }],
      ['<span style="color: red">红</span>', { words: 1, chars: 1, lines: 1 }],
      ['ひらがな 한국어', { words: 7, chars: 7, lines: 1 }],
    ];
    for (const [md, want] of cases) assert.deepEqual(p.val(`textStats(${JSON.stringify(md)})`), want, JSON.stringify(md));
  });

  test('the status bar and its card follow the document; an empty one reads 1 minute', async () => {
    const p = tabsPage({ files: { '/d/a.md': '# 标题\n\n你好 one two three\n' } });
    await p.ev('restoreDocuments()');
    assert.equal(p.document.getElementById('sb-count').textContent, '0 字');
    assert.equal(p.document.getElementById('cp-read').textContent, '1');
    await p.open('/d/a.md');
    assert.equal(p.document.getElementById('sb-count').textContent, '7 字');
    assert.deepEqual(['cp-words', 'cp-chars', 'cp-lines', 'cp-read'].map((id) => p.document.getElementById(id).textContent), ['7', '15', '4', '1']);
    p.type('x'.repeat(10) + ' w'.repeat(2000));
    await tick(450);
    assert.equal(p.document.getElementById('sb-count').textContent, (2008).toLocaleString() + ' 字');
    assert.equal(p.document.getElementById('cp-read').textContent, '6');
  });
});

describe('palette', () => {
  test('fuzzy: a whole piece scores about 1000, scattered characters a few points each', () => {
    const p = tabsPage();
    const f = (t, q) => p.val(`fuzzy(${JSON.stringify(t)}, ${JSON.stringify(q)})`);
    const cases = [
      ['readme.md', '', { score: 0, hits: [] }],
      ['readme.md', 'ME', { score: 1000 - 2 * 4 - 0.9, hits: [4, 5] }],
      ['notes-day.md', 'nd', { score: 1 + 5 + 1 + 5 - 0.6, hits: [0, 6] }],
      ['abc', 'a c', { score: 1 + 5 + 1 - 0.15, hits: [0, 2] }],
      ['ab_cd', 'bcd', { score: 1 + 1 + 5 + 8 - 0.25, hits: [1, 3, 4] }],
      ['readme.md', 'xyz', null],
      ['abc', 'ca', null],
    ];
    for (const [t, q, want] of cases) {
      const got = f(t, q);
      if (want === null) { assert.equal(got, null, `${t} / ${q}`); continue; }
      assert.deepEqual(got.hits, want.hits, `${t} / ${q}`);
      assert.ok(Math.abs(got.score - want.score) < 1e-9, `${t} / ${q}: ${got.score} against ${want.score}`);
    }
    assert.ok(f('my-daily-notes.md', 'notes').score > f('n-o-t-e-s.md', 'notes').score + 900);
    assert.equal(p.ev('mark("a<b", [0, 1])'), '<b>a&lt;</b>b');
  });

  test('">" lists every command in order; a query ranks its matches; ":" and "#" have their own items', async () => {
    const p = tabsPage();
    const items = () => [...p.document.querySelectorAll('#pal-list .pal-item .pal-label')].map((x) => x.textContent);
    p.ev('openPalette(">")');
    assert.equal(p.document.getElementById('pal-input').placeholder, '输入命令名称…');
    const all = items();
    assert.deepEqual(all, p.val('PALETTE_COMMANDS.map((c) => c.palette)'));
    assert.deepEqual(all.slice(0, 3), ['新建文档', '打开文件…', '打开文件夹…']);
    assert.deepEqual(all.slice(-2), ['重命名当前文件', '在文件夹中显示当前文件']);
    assert.equal(new Set(all).size, all.length, 'each label once');
    // Every row runs a command some script of the page registered.
    assert.deepEqual(p.val('PALETTE_COMMANDS.filter((c) => typeof commands[c.command] !== "function").map((c) => c.palette)'), []);
    p.ev('document.getElementById("pal-input").value = "> 导出"; renderPalette()');
    assert.deepEqual(items().slice(0, 4).sort(), ['导出为 PDF', '导出为 Word (.docx)', '导出为 HTML（单文件）', '导出为长图 PNG'].sort());
    assert.ok(items().length < all.length);
    for (const [v, label] of [[':0', '输入行号'], [':', '输入行号'], [':12', '跳到第 12 行']]) {
      p.ev(`document.getElementById("pal-input").value = ${JSON.stringify(v)}; renderPalette()`);
      assert.deepEqual(items(), [label], v);
    }
    p.ev('document.getElementById("pal-input").value = "#"; renderPalette()');
    assert.equal(p.document.querySelector('#pal-list').textContent, '没有匹配的结果');
    // Running an item closes first, then runs it on the next turn.
    p.ev('var ran = []; commands["zz-test"] = (...a) => ran.push(a); PALETTE_COMMANDS.push({ id: "zz-test", palette: "ZZ 测试", command: "zz-test", args: [7] });');
    p.ev('document.getElementById("pal-input").value = ">zz 测试"; renderPalette()');
    p.document.getElementById('pal-input').dispatchEvent(new p.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    assert.equal(p.document.getElementById('palette').hidden, true);
    await tick();
    assert.deepEqual(p.val('ran'), [[7]]);
  });

  test('quick open: each document once with the flag of its first source; at most 60', async () => {
    const files = { '/w/a.md': 'a', '/w/b.md': 'b' };
    const recent = ['/W/A.md', '/w/c.md', ...Array.from({ length: 80 }, (_, i) => `/w/n${i}.md`)];
    const p = tabsPage({ files, settings: { recent } });
    await p.ev('restoreDocuments()');
    await p.open('/w/a.md');
    p.ev('state.folder = "/w"; articles = [{ path: "/w/b.md", title: "Bee 标题" }, { path: "/w/c.md", title: "c" }]');
    const cands = p.val('fileCandidates()');
    assert.deepEqual(cands.slice(0, 3), [{ path: '/w/a.md', open: true }, { path: '/w/c.md', recent: true }, { path: '/w/n0.md', recent: true }]);
    assert.deepEqual(cands.at(-1), { path: '/w/b.md', title: 'Bee 标题' });
    assert.equal(cands.length, 83);
    p.ev('openPalette()');
    const rows = () => [...p.document.querySelectorAll('#pal-list .pal-item')];
    assert.equal(rows().length, 60);
    assert.equal(rows()[0].querySelector('.pal-key').textContent, '已打开');
    p.ev('document.getElementById("pal-input").value = "bee"; renderPalette()');
    assert.deepEqual(rows().map((r) => r.querySelector('.pal-sub').textContent), ['b.md · Bee 标题']);
  });

  test('quick open reads the recent list afresh: a document the core added since start-up is there', async () => {
    const p = tabsPage({ settings: { recent: ['/w/old.md'] } });
    await p.ev('restoreDocuments()');
    p.core.settings.recent = ['/w/closed-a-minute-ago.md', '/w/old.md'];
    const keys = () => [...p.document.querySelectorAll('#pal-list .pal-item')].map((r) => r.querySelector('.pal-label').textContent);
    p.ev('openPalette()');
    await tick();
    assert.deepEqual(keys(), ['closed-a-minute-ago.md', 'old.md']);
    // A list mode the user already typed into is left as it is.
    p.core.settings.recent = ['/w/newest.md'];
    p.ev('closePalette(); openPalette(">")');
    const before = p.document.getElementById('pal-list').innerHTML;
    await tick();
    assert.equal(p.document.getElementById('pal-list').innerHTML, before);
    assert.deepEqual(p.val('state.settings.recent'), ['/w/newest.md']);
  });
});

/** A page in source mode whose editor text is the text area's. */
async function colourPage(md, settings = {}) {
  const p = tabsPage({ settings });
  await p.ev('restoreDocuments()');
  p.ev(RECORD_TOASTS + `
    vditor.mode = 'sv';
    const ta = editorEl();
    vditor.getValue = () => ta.value;
    vditor.setValue = (t) => { ta.value = String(t); };
    ta.value = ${JSON.stringify(md)};
    var pick = (needle, nth = 0) => {
      let at = -1;
      for (let i = 0; i <= nth; i++) at = ta.value.indexOf(needle, at + 1);
      ta.focus();
      ta.setSelectionRange(at, at + needle.length);
    };`);
  return p;
}

describe('colours in the Markdown', () => {
  test('parseStyle and buildStyle', () => {
    const p = tabsPage();
    const cases = [
      ['color: red', { color: 'red' }, 'color: red'],
      [' color :#D9483B ;background-color: rgb(1, 2, 3); ', { color: '#D9483B', 'background-color': 'rgb(1, 2, 3)' }, 'color: #D9483B; background-color: rgb(1, 2, 3)'],
      ['color:; :x; nothing; ;', {}, ''],
      ['background-image: url(a:b)', { 'background-image': 'url(a:b)' }, 'background-image: url(a:b)'],
    ];
    for (const [text, obj, built] of cases) {
      assert.deepEqual(p.val(`parseStyle(${JSON.stringify(text)})`), obj, text);
      assert.equal(p.ev(`buildStyle(parseStyle(${JSON.stringify(text)}))`), built, text);
    }
  });

  test('setting and removing by the selection: one span per text, both properties, bare text at the end', async () => {
    const p = await colourPage('A word here\n');
    const text = () => p.ev('ta.value');
    p.ev('pick("word"); setSpanStyle("color", "#D9483B", "红色")');
    assert.equal(text(), 'A <span style="color: #D9483B">word</span> here\n');
    p.ev('pick("word"); setSpanStyle("color", "#2F7DD1", "蓝色")');
    assert.equal(text(), 'A <span style="color: #2F7DD1">word</span> here\n');
    p.ev('pick("word"); setSpanStyle("background-color", "#FAF1CF", "黄色背景")');
    assert.equal(text(), 'A <span style="color: #2F7DD1; background-color: #FAF1CF">word</span> here\n');
    p.ev('pick("word"); setSpanStyle("color", "", "")');
    assert.equal(text(), 'A <span style="background-color: #FAF1CF">word</span> here\n');
    p.ev('pick("word"); setSpanStyle("background-color", "", "")');
    assert.equal(text(), 'A word here\n');
    p.ev('pick("here"); setSpanStyle("color", "", "")');
    assert.equal(p.val('toasts.at(-1).msg'), '选中的文字没有设置这项颜色');
    p.ev('ta.value = "one\\ntwo"; ta.setSelectionRange(0, 7); setSpanStyle("color", "#D9483B", "红色")');
    assert.equal(p.val('toasts.at(-1).msg'), '一次只能给同一段里的文字设置颜色');
    assert.deepEqual(p.val('state.settings.recentColors.map((r) => r.label)'), ['黄色背景', '蓝色', '红色']);
  });

  test('removing acts on the spans that hold the selection, not on the same text elsewhere', async () => {
    const span = (t, s = 'color: #D9483B') => `<span style="${s}">${t}</span>`;
    const cases = [
      // [document, text to select, which occurrence, property, expected]
      [`${span('同')} 和 ${span('同')}\n`, '同', 1, 'color', `${span('同')} 和 同\n`],
      [`${span('同')} 和 ${span('同')}\n`, '同', 0, 'color', `同 和 ${span('同')}\n`],
      [`${span('词', 'background-color: #E0ECFA')} x ${span('一个词语')}\n`, '词', 1, 'color', `${span('词', 'background-color: #E0ECFA')} x 一个词语\n`],
      [`\`${span('码')}\` ${span('码')}\n`, '码', 1, 'color', `\`${span('码')}\` 码\n`],
      [`${span(`外${span('内', 'background-color: #FADFDB')}侧`)} ${span('内')}\n`, '内', 0, 'background-color', `${span('外内侧')} ${span('内')}\n`],
      ['<span class="k" style="color: red">其他属性</span>\n', '其他属性', 0, 'color', '<span class="k">其他属性</span>\n'],
    ];
    for (const [md, needle, nth, prop, want] of cases) {
      const p = await colourPage(md);
      p.ev(`pick(${JSON.stringify(needle)}, ${nth}); setSpanStyle(${JSON.stringify(prop)}, "", "")`);
      assert.equal(p.ev('ta.value'), want, md);
    }
  });

  test('recent colours: five at most, no repeats whatever the case; the last one again on Ctrl+Shift+H', async () => {
    const p = await colourPage('abc def\n');
    p.ev('state.settings.recentColors = []; applyLastColor()');
    assert.equal(p.val('toasts.at(-1).msg'), '还没有用过颜色，先在右键菜单里选一个');
    for (const [v, l] of [['#111111', '一'], ['#222222', '二'], ['#333333', '三'], ['#444444', '四'], ['#555555', '五'], ['#111111', '一']]) {
      p.ev(`rememberColor("color", ${JSON.stringify(v)}, ${JSON.stringify(l)})`);
    }
    p.ev('rememberColor("background-color", "#555555", "")');
    p.ev('rememberColor("color", "#aaaaaa", "")');
    assert.deepEqual(p.val('state.settings.recentColors'), [
      { prop: 'color', value: '#aaaaaa', label: '#aaaaaa' }, { prop: 'background-color', value: '#555555', label: '#555555' },
      { prop: 'color', value: '#111111', label: '一' }, { prop: 'color', value: '#555555', label: '五' },
      { prop: 'color', value: '#444444', label: '四' }]);
    p.ev('rememberColor("color", "#AAAAAA", "大写")');
    assert.equal(p.val('state.settings.recentColors.length'), 5);
    assert.deepEqual(p.val('state.settings.recentColors[0]'), { prop: 'color', value: '#AAAAAA', label: '大写' });
    assert.deepEqual(JSON.parse(JSON.stringify(p.core.settings.recentColors)), p.val('state.settings.recentColors'));
    p.ev('pick("def")');
    const e = new p.window.KeyboardEvent('keydown', { code: 'KeyH', key: 'H', ctrlKey: true, shiftKey: true, bubbles: true, cancelable: true });
    p.ev('editorEl()').dispatchEvent(e);
    assert.equal(e.defaultPrevented, true);
    assert.equal(p.ev('ta.value'), 'abc <span style="color: #AAAAAA">def</span>\n');
    assert.match(p.ev('colorButtonHTML()'), /background:#AAAAAA/);
    const labels = p.val('colorPanelItems().map((i) => i.caption || (i.label && i.label.replace(/<[^>]*>/g, "")) || (i.swatchRow ? "grid:" + i.swatchRow.length : i.chips ? "chips:" + i.chips.length : i))');
    assert.deepEqual(labels, ['最近使用', 'chips:5', '文字颜色', 'A默认', ...p.val('TEXT_COLORS.map((c) => "A" + c.name)'), '自定义颜色…', '-', '背景颜色', 'grid:10']);
  });
});

describe('goals and the start page', () => {
  test('a goal: a ring with its share, one toast per tab until set again; 0 or words remove it', async () => {
    const p = tabsPage({ files: { '/d/g.md': '一二三四' }, settings: { goals: {} } });
    await p.ev('restoreDocuments()');
    p.ev(RECORD_TOASTS);
    p.ev('setGoal()');
    assert.equal(p.val('toasts.at(-1).msg'), '先保存文档，再设置写作目标');
    await p.open('/d/g.md');
    const goal = p.document.getElementById('sb-goal');
    const ask = async (answer) => {
      const done = p.ev('setGoal()');
      const m = await p.modal();
      m.querySelector('input').value = answer;
      await p.answer('设置');
      await done;
    };
    await ask('8');
    assert.deepEqual(JSON.parse(JSON.stringify(p.core.settings.goals)), { '/d/g.md': 8 });
    assert.equal(goal.hidden, false);
    assert.match(goal.textContent, /^50%$/);
    assert.equal(goal.title, '写作目标：4 / 8 字（点击修改）');
    p.type('五六七八九');
    p.ev('updateCount(); updateCount()');
    assert.equal(goal.textContent, '100%');
    assert.ok(goal.classList.contains('done'));
    assert.equal(p.val('toasts.filter((t) => t.msg.startsWith("🎉")).length'), 1);
    assert.equal(p.document.getElementById('cp-session').textContent, '5');
    await ask('9');
    p.ev('updateCount()');
    assert.equal(p.val('toasts.filter((t) => t.msg.startsWith("🎉")).length'), 2);
    await ask('abc');
    assert.deepEqual(JSON.parse(JSON.stringify(p.core.settings.goals)), {});
    assert.equal(goal.hidden, true);
  });

  test('the start page shows for one empty untitled tab only', async () => {
    const p = tabsPage({ files: { '/d/a.md': 'a' }, settings: { recent: ['/d/a.md', '', '/d/<b>.md'] } });
    // Page assets come from the page's own folder, as the asset table serves them.
    p.window.fetch = async (u) => ({ text: async () => fs.readFileSync(path.join(ROOT, new URL(u).pathname), 'utf8') });
    await p.ev('restoreDocuments()');
    const sp = p.document.getElementById('start-page');
    assert.equal(sp.hidden, false);
    await tick(5);
    assert.deepEqual([...sp.querySelectorAll('.sp-recent .sp-name')].map((x) => x.textContent), ['a.md', '<b>.md']);
    assert.deepEqual([...sp.querySelectorAll('.sp-action span')].map((x) => x.textContent), ['新建文档', '打开文件', '打开文件夹', '快速打开']);
    p.type('x');
    assert.equal(sp.hidden, true);
    p.ev('vditor.text = ""; onInput("")');
    assert.equal(sp.hidden, false);
    p.ev('newTab()');
    assert.equal(sp.hidden, true);
    await p.ev('closeTab(activeTab, { skipConfirm: true })');
    await tick();
    assert.equal(sp.hidden, false);
    await p.ev('showHelp()');
    assert.equal(p.val('tabs.length'), 1);
    assert.equal(sp.hidden, true);
    await p.ev('showHelp()');
    assert.equal(p.val('tabs.length'), 1, 'the help tab is reused');
    assert.match(p.val('vditor.getValue()'), /^# 欢迎使用 Mirelo\n/);
    assert.equal(p.val('activeTab.dirty'), false);
    // A press on a recent file opens it.
    await p.ev('closeTab(activeTab, { skipConfirm: true })');
    await tick();
    const file = sp.querySelector('.sp-recent');
    file.dispatchEvent(new p.window.MouseEvent('mousedown', { bubbles: true, cancelable: true }));
    await tick(5);
    assert.deepEqual(p.names(), ['a.md']);
  });
});

describe('small writing commands', () => {
  test('front matter: a title from the first heading or the file name, refused over an existing block; copy as Markdown', async () => {
    const p = tabsPage({ files: { '/d/无标题笔记.md': 'plain text\n', '/d/h.md': 'x\n\n## *My* `Title`\n' } });
    await p.ev('restoreDocuments()');
    p.ev(RECORD_TOASTS);
    const stamp = /^---\ntitle: (.*)\ndate: \d{4}-\d\d-\d\d \d\d:\d\d\ntags: \[\]\n---\n\n/;
    await p.open('/d/h.md');
    p.ev('insertFrontMatter()');
    assert.equal(stamp.exec(p.val('vditor.getValue()'))[1], 'My Title');
    assert.equal(p.val('activeTab.dirty'), true, 'the tab model saw the edit');
    p.ev('insertFrontMatter()');
    assert.equal(p.val('toasts.at(-1).msg'), '文档开头已经有 YAML 属性了');
    await p.open('/d/无标题笔记.md');
    p.ev('insertFrontMatter()');
    const text = p.val('vditor.getValue()');
    assert.equal(stamp.exec(text)[1], '无标题笔记');
    assert.ok(text.endsWith('\n\nplain text\n'));
    await p.ev('copyMarkdown()');
    assert.equal(p.layer.clipboardText, text);
    assert.equal(p.val('toasts.at(-1).msg'), '已复制 Markdown 源码');
  });

  test('immersive writing: full screen on and off; Esc leaves it only when nothing else is open', async () => {
    const p = tabsPage();
    await p.ev('restoreDocuments()');
    p.ev(RECORD_TOASTS);
    const esc = () => p.document.dispatchEvent(new p.window.KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    p.ev('commands.immersive()');
    assert.equal(p.document.body.classList.contains('immersive'), true);
    assert.deepEqual(p.val('toasts.at(-1)'), { msg: '沉浸写作：按 F11 或 Esc 退出', ms: 2200 });
    p.document.getElementById('findbar').hidden = false;
    esc();
    assert.equal(p.document.body.classList.contains('immersive'), true, 'the find bar takes Esc first');
    p.document.getElementById('findbar').hidden = true;
    esc();
    assert.equal(p.document.body.classList.contains('immersive'), false);
    await tick();
    assert.deepEqual(p.layer.win.filter((w) => w.startsWith('fullscreen')), ['fullscreen:true', 'fullscreen:false']);
  });
});
