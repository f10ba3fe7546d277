// The history dialog's diff, time labels and dialog flows, on the real page scripts inside
// jsdom, with the history commands answered from memory.
process.env.TZ = 'America/New_York';

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { RECORD_TOASTS } from './lib/page.mjs';
import { tabsPage } from './tabs-harness.mjs';

/** An in-memory history store that answers like the core's history commands. */
function fakeHistory(clock) {
  const store = new Map(); // path -> [{id, time, text}] oldest first
  const calls = [];
  const versions = (p) => { if (!store.has(p)) store.set(p, []); return store.get(p); };
  const api = {
    calls,
    store,
    seed(p, texts, t0) {
      texts.forEach((text, i) => versions(p).push({ id: String(t0 + i * 1000), time: t0 + i * 1000, text }));
    },
    async historyList(p) {
      calls.push(['list', p]);
      return versions(p).slice().reverse().map((v) => ({ id: v.id, time: v.time, size: Buffer.byteLength(v.text) }));
    },
    async historyRead(p, id) {
      calls.push(['read', p, id]);
      const v = versions(p).find((x) => x.id === id);
      if (!v) throw 'No such file or directory (os error 2)';
      return v.text;
    },
    async historyRemove(p, id) {
      calls.push(['remove', p, id]);
      const list = versions(p);
      const i = list.findIndex((x) => x.id === id);
      if (i >= 0) list.splice(i, 1);
      return null;
    },
    async historySnapshot(p, content) {
      calls.push(['snapshot', p, content]);
      const list = versions(p);
      const newest = list[list.length - 1];
      if (newest && newest.text === content) return false;
      const time = Math.max(clock(), newest ? newest.time + 1 : 0);
      list.push({ id: String(time), time, text: content });
      return true;
    },
    async openPath(p) {
      calls.push(['openPath', p]);
      return { path: p, content: 'opened ' + p };
    },
  };
  return api;
}

function makePage() {
  let now = Date.UTC(2024, 4, 1, 12);
  const api = fakeHistory(() => now++);
  const page = tabsPage({}, {
    handlers: {
      history_list: ({ file }) => api.historyList(file),
      history_read: ({ file, id }) => api.historyRead(file, id),
      history_remove: ({ file, id }) => api.historyRemove(file, id),
      history_snapshot: ({ file, content }) => api.historySnapshot(file, content),
      open_path: ({ path }) => api.openPath(path),
    },
  });
  const w = page.window;
  // The editor library's preview, and the clipboard, recorded.
  w.previews = [];
  w.Vditor = { preview(el, md, opts) { w.previews.push({ md, opts }); el.textContent = 'rendered:' + md; return Promise.resolve(); } };
  w.copied = [];
  Object.defineProperty(w.navigator, 'clipboard', { value: { writeText: async (t) => { if (w.copyFails) throw new Error('denied'); w.copied.push(t); } } });
  page.ev(RECORD_TOASTS + `
    let inputs = 0;
    { const seen = onInput; onInput = (text) => { inputs++; return seen(text); }; }
    const editorBox = editorEl();`);
  w.eval = page.ev;
  return { w, api, errors: page.errors, $: (q) => w.document.querySelector(q), $$: (q) => [...w.document.querySelectorAll(q)] };
}

// Values from the page's realm, made plain so deepEqual compares contents, not prototypes.
const plain = (v) => JSON.parse(JSON.stringify(v));
const settle = () => new Promise((r) => setTimeout(r, 0));
async function click(page, el) {
  assert.ok(el, 'element to click exists');
  el.dispatchEvent(new page.w.MouseEvent('click', { bubbles: true }));
  for (let i = 0; i < 5; i++) await settle();
}

/** A tab of a document; the first one becomes the active tab. */
function addTab(page, filePath, content) {
  const doc = { path: filePath, content, baseUrl: 'asset://localhost/%2Fdocs/' };
  return page.w.eval(`openDoc(${JSON.stringify(doc)}, { background: !!activeTab })`);
}

const lines = (n, f) => Array.from({ length: n }, (_, i) => f(i)).join('\n');

describe('lineDiff and diffHTML', () => {
  const { w: page } = makePage();
  const w = { lineDiff: (a, b) => plain(page.lineDiff(a, b)), diffHTML: (a, b) => page.diffHTML(a, b), document: page.document };
  const kinds = (d) => d.map((e) => e.t).join('');

  test('entries for small cases', () => {
    const cases = [
      ['identical', 'a\nb\nc', 'a\nb\nc', [' a', ' b', ' c']],
      ['both empty', '', '', [' ']],
      ['empty to one line', '', 'x', ['-', '+x']],
      ['one changed line in the middle: deletion first', 'a\nX\nb', 'a\nY\nb', [' a', '-X', '+Y', ' b']],
      ['added line', 'a\nb', 'a\nn\nb', [' a', '+n', ' b']],
      ['removed line', 'a\nn\nb', 'a\nb', [' a', '-n', ' b']],
      ['trailing line feed added', 'a', 'a\n', [' a', '+']],
      ['suffix never overlaps prefix', 'a\na', 'a\na\na', [' a', ' a', '+a']],
      ['ties go to the deletion', 'x\ny', 'y\nx', ['-x', ' y', '+x']],
    ];
    for (const [name, a, b, want] of cases) {
      const got = w.lineDiff(a, b).map((e) => e.t + e.s);
      assert.deepEqual(got, want, name);
    }
  });

  test('the alignment is a longest common subsequence and rebuilds both texts', () => {
    // An independent LCS length to compare with, over random texts of a small alphabet.
    const lcs = (x, y) => {
      const T = Array.from({ length: x.length + 1 }, () => new Array(y.length + 1).fill(0));
      for (let i = 1; i <= x.length; i++) for (let j = 1; j <= y.length; j++) {
        T[i][j] = x[i - 1] === y[j - 1] ? T[i - 1][j - 1] + 1 : Math.max(T[i - 1][j], T[i][j - 1]);
      }
      return T[x.length][y.length];
    };
    let seed = 7;
    const rnd = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
    for (let round = 0; round < 300; round++) {
      const x = Array.from({ length: rnd(12) + 1 }, () => 'abcd'[rnd(4)]);
      const y = Array.from({ length: rnd(12) + 1 }, () => 'abcd'[rnd(4)]);
      const d = w.lineDiff(x.join('\n'), y.join('\n'));
      assert.deepEqual(d.filter((e) => e.t !== '+').map((e) => e.s), x, 'old text rebuilt');
      assert.deepEqual(d.filter((e) => e.t !== '-').map((e) => e.s), y, 'new text rebuilt');
      assert.equal(d.filter((e) => e.t === ' ').length, lcs(x, y), `minimal for ${x} / ${y}`);
    }
  });

  test('long texts are aligned at any size: many edits, and two edits far apart', () => {
    // First and last lines differ, so the whole text is the middle part; every third line is shared.
    const side = (n, tag) => lines(n, (i) => (i === 0 || i === n - 1 || i % 3 ? `${tag}${i}` : `same${i}`));
    const aligned = w.lineDiff(side(2000, 'a'), side(2000, 'b'));
    assert.ok(aligned.some((e) => e.t === ' '), '2000 x 2000 finds the shared lines');
    assert.equal(aligned.filter((e) => e.t === ' ').length, 666);

    // Past the old 4,000,000-pair limit the shared lines are still found, in order.
    const x = side(3000, 'a');
    const y = side(1500, 'b');
    const over = w.lineDiff(x, y);
    assert.equal(over.filter((e) => e.t === ' ').length, 499);
    assert.equal(over.filter((e) => e.t !== '+').map((e) => e.s).join('\n'), x, 'old text rebuilt');
    assert.equal(over.filter((e) => e.t !== '-').map((e) => e.s).join('\n'), y, 'new text rebuilt');

    // Trimmed prefix and suffix are not counted: 3000 x 1500 inside shared ends still aligns
    // when the changed middle is small.
    const a = lines(3000, (i) => `l${i}`);
    const b = lines(1500, (i) => (i === 700 ? 'changed' : `l${i}`)) + '\n' + lines(1500, (i) => `l${i + 1500}`);
    const small = w.lineDiff(a, b);
    assert.equal(small.filter((e) => e.t !== ' ').length, 2);

    // Two one-line edits 2,990 lines apart: only those lines change, whatever the length.
    for (const n of [3000, 20000]) {
      const before = lines(n, (i) => `line ${i}`);
      const after = lines(n, (i) => (i === 4 ? 'edit one' : i === 2994 ? 'edit two' : `line ${i}`));
      const d = w.lineDiff(before, after);
      assert.deepEqual(d.filter((e) => e.t !== ' ').map((e) => e.t + e.s), ['-line 4', '+edit one', '-line 2994', '+edit two'], `${n} lines`);
      const rows = w.diffHTML(before, after).match(/class="df df-(add|del)"/g);
      assert.equal(rows.length, 4, `${n} lines: changed rows shown`);
    }
    // Lines that repeat everywhere leave the matcher few anchors; the texts are still rebuilt.
    const rep = lines(6000, (i) => ['', '- item', '| a | b |', '---'][(i * 7 + (i >> 4)) % 4]);
    const rep2 = rep.split('\n').map((l, i) => (i % 5 === 0 ? l + ' x' : l)).join('\n');
    const r = w.lineDiff(rep, rep2);
    assert.equal(r.filter((e) => e.t !== '+').map((e) => e.s).join('\n'), rep);
    assert.equal(r.filter((e) => e.t !== '-').map((e) => e.s).join('\n'), rep2);
    assert.ok(r.filter((e) => e.t === ' ').length >= 4800 - 10, 'most unchanged lines kept');
  });

  test('diffHTML rows: same text, context, skip rows, meeting ranges, empty lines, escaping', () => {
    const parse = (html) => {
      const box = w.document.createElement('div');
      box.innerHTML = html;
      return [...box.children].map((r) => {
        if (r.classList.contains('df-skip')) return 'skip:' + r.textContent;
        const kind = ['df-add', 'df-del', 'df-ctx'].find((c) => r.classList.contains(c));
        return kind ? kind + ':' + r.querySelector('i').textContent + '|' + r.textContent.slice(1) : r.outerHTML;
      });
    };

    assert.equal(w.diffHTML('a\nb', 'a\nb'), '<div class="hv-same">与当前内容完全相同</div>');

    const doc = lines(1000, (i) => `line ${i + 1}`);
    const one = parse(w.diffHTML(doc, doc.replace('line 500\n', 'line five hundred\n')));
    assert.deepEqual(one, [
      'skip:… 496 行未改动 …',
      'df-ctx: |line 497', 'df-ctx: |line 498', 'df-ctx: |line 499',
      'df-del:-|line 500', 'df-add:+|line five hundred',
      'df-ctx: |line 501', 'df-ctx: |line 502', 'df-ctx: |line 503',
      'skip:… 497 行未改动 …',
    ]);

    const base = lines(30, (i) => `k${i}`).split('\n');
    const change = (gap) => { const c = base.slice(); c[10] = 'X'; c[10 + gap + 1] = 'Y'; return c.join('\n'); };
    const meet = parse(w.diffHTML(base.join('\n'), change(4)));
    assert.equal(meet.filter((r) => r.startsWith('skip')).length, 2, 'only the outer skip rows');
    assert.equal(meet.filter((r) => r.startsWith('df-ctx')).length, 3 + 4 + 3);
    const apart = parse(w.diffHTML(base.join('\n'), change(7)));
    assert.deepEqual(apart.filter((r) => r.startsWith('skip')), ['skip:… 7 行未改动 …', 'skip:… 1 行未改动 …', 'skip:… 8 行未改动 …']);

    const html = w.diffHTML('a\n\n<b>&"x"', 'a\n\nc');
    assert.match(html, /<div class="df df-ctx"><i> <\/i>&nbsp;<\/div>/, 'empty line as a non-breaking space');
    assert.ok(html.includes('&lt;b&gt;&amp;&quot;x&quot;'), 'line text escaped');
    assert.ok(!html.includes('<b>'), 'no markup from the text');
  });
});

describe('fmtTime', () => {
  const { w } = makePage();
  const at = (y, mo, d, h = 0, mi = 0, s = 0) => new Date(y, mo - 1, d, h, mi, s).getTime();
  test('today, yesterday and older days around midnight (local time)', () => {
    const cases = [
      [at(2024, 5, 10, 0, 0, 5), at(2024, 5, 10, 0, 0, 0), '今天 00:00:00'],
      [at(2024, 5, 10, 0, 0, 5), at(2024, 5, 9, 23, 59, 59), '昨天 23:59:59'],
      [at(2024, 5, 10, 0, 0, 5), at(2024, 5, 9, 0, 0, 0), '昨天 00:00:00'],
      [at(2024, 5, 10, 0, 0, 5), at(2024, 5, 8, 23, 59, 59), '2024-05-08 23:59:59'],
      [at(2024, 5, 10, 23, 59, 59), at(2024, 5, 10, 9, 5, 7), '今天 09:05:07'],
      [at(2025, 1, 1, 0, 0, 1), at(2024, 12, 31, 23, 59, 59), '昨天 23:59:59'],
      [at(2024, 3, 1, 0, 30), at(2024, 2, 29, 8), '昨天 08:00:00'],
      // 10 March 2024 has 23 hours here: yesterday is the 10th although 24 h back is the 9th.
      [at(2024, 3, 11, 0, 30), at(2024, 3, 10, 0, 10), '昨天 00:10:00'],
      [at(2024, 3, 11, 0, 30), at(2024, 3, 9, 23, 50), '2024-03-09 23:50:00'],
      // 3 November 2024 has 25 hours: its first minutes are still yesterday late on the 4th.
      [at(2024, 11, 4, 23, 30), at(2024, 11, 3, 0, 20), '昨天 00:20:00'],
      [at(2024, 5, 10), at(2023, 1, 2, 3, 4, 5), '2023-01-02 03:04:05'],
    ];
    for (const [now, ms, want] of cases) assert.equal(w.fmtTime(ms, now), want, new Date(ms).toString());
  });
  test('without a reference time it uses the clock', () => {
    assert.match(w.fmtTime(Date.now()), /^今天 \d\d:\d\d:\d\d$/);
  });
});

describe('the history dialog', () => {
  const P = '/docs/Note.md';
  async function openWith(versions, current = 'current\ntext') {
    const page = makePage();
    addTab(page, P, current);
    page.api.seed(P, versions, Date.UTC(2024, 0, 1));
    await page.w.openHistory();
    for (let i = 0; i < 5; i++) await settle();
    return page;
  }

  test('an untitled document gives only the toast', async () => {
    const page = makePage();
    addTab(page, null, 'draft');
    await page.w.eval('commands').history();
    assert.deepEqual(plain(page.w.eval('toasts')).map((t) => t.msg), ['文档保存后才会有历史版本']);
    assert.equal(page.$('.modal'), null);
    assert.equal(page.api.calls.length, 0);
  });

  test('the list: newest first and selected, sizes, the oldest marked, the diff shown', async () => {
    const page = await openWith(['v1', 'v2 ' + 'x'.repeat(2045), 'current\nold']);
    assert.equal(page.$('.modal-title').textContent, '历史版本 · Note.md');
    assert.ok(page.$('.modal').classList.contains('wide'));
    const items = page.$$('.hv-item');
    assert.equal(items.length, 3);
    assert.equal(page.$('.hv-add').textContent, '＋ 为当前内容存一个版本');
    assert.deepEqual(items.map((i) => i.querySelector('span').textContent), ['0.0 KB', '2.0 KB', '0.0 KB · 最早']);
    assert.match(items[0].querySelector('b').textContent, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/);
    assert.ok(items[0].classList.contains('on'));
    assert.equal(page.$$('.hv-item.on').length, 1);
    assert.ok(page.$('.hv-legend').textContent.includes('− 此版本有、当前没有'));
    assert.ok(page.$('.hv-legend').textContent.includes('＋ 当前新增'));
    assert.deepEqual(page.$$('.hv-diff .df').map((r) => r.className + '|' + r.textContent), [
      'df df-ctx| current', 'df df-del|-old', 'df df-add|+text',
    ]);
    assert.deepEqual(page.errors, []);
  });

  test('versions of one second are told apart; the comparison reads the file\'s own form of unedited lines', async () => {
    const page = makePage();
    addTab(page, P, 'ls\n===\n\nold word\n');
    // The editor writes the underline its own way; the user replaced one word.
    page.w.eval(`activeTab.saved = 'ls\\n==\\n\\nold word\\n'; vditor.setValue('ls\\n==\\n\\nnew word\\n');`);
    const t0 = Date.UTC(2024, 0, 1);
    for (const [k, text] of ['ls\n===\n\nold word\n', 'b', 'c'].entries()) page.api.seed(P, [text], t0 + k);
    await page.w.openHistory();
    for (let i = 0; i < 5; i++) await settle();
    const times = page.$$('.hv-item b').map((b) => b.textContent);
    assert.equal(new Set(times).size, 3, times.join(', '));
    assert.match(times[0], /（3\/3）$/);
    await click(page, page.$$('.hv-item')[2]);
    for (let i = 0; i < 5; i++) await settle();
    assert.deepEqual(page.$$('.hv-diff .df-del, .hv-diff .df-add').map((r) => r.textContent), ['-old word', '+new word']);
  });

  test('one version is the oldest; none shows the empty note and the tools do nothing', async () => {
    const single = await openWith(['only']);
    assert.deepEqual(single.$$('.hv-item span').map((s) => s.textContent), ['0.0 KB · 最早']);

    const empty = await openWith([]);
    assert.equal(empty.$$('.hv-item').length, 0);
    assert.equal(empty.$('.hv-empty').innerHTML, '还没有历史版本。<br>每次保存（Ctrl+S）都会自动记录一个版本，最多保留 100 个。');
    assert.equal(empty.$('.hv-view').innerHTML, '');
    const before = empty.api.calls.length;
    for (const act of ['copy', 'delete', 'restore']) await click(empty, empty.$(`[data-act="${act}"]`));
    await click(empty, empty.$('[data-mode="source"]'));
    assert.equal(empty.api.calls.length, before, 'no history command');
    assert.equal(empty.w.eval('vditor.getValue()'), 'current\ntext');
    assert.ok(empty.$('.modal'), 'still open');
  });

  test('modes: source as plain text, preview through the editor library, back to the diff', async () => {
    const evil = '# T\n<img src=x onerror="window.pwned=1">';
    const page = await openWith([evil]);
    page.w.document.body.classList.add('dark');
    await click(page, page.$('[data-mode="source"]'));
    const pre = page.$('.hv-view pre');
    assert.equal(pre.textContent, evil);
    assert.equal(pre.children.length, 0, 'no markup from the version');
    assert.ok(page.$('[data-mode="source"]').classList.contains('on'));
    assert.ok(!page.$('[data-mode="diff"]').classList.contains('on'));

    await click(page, page.$('[data-mode="preview"]'));
    const { md, opts } = page.w.previews.at(-1);
    assert.equal(md, evil);
    assert.equal(opts.mode, 'dark');
    assert.equal(opts.markdown.linkBase, 'asset://localhost/%2Fdocs/');
    assert.deepEqual([opts.markdown.toc, opts.markdown.mark, opts.markdown.footnotes], [true, true, true]);
    assert.equal(opts.math.engine, 'KaTeX');

    await click(page, page.$('[data-mode="diff"]'));
    assert.ok(page.$('.hv-diff'));
    assert.equal(page.w.pwned, undefined);
  });

  test('store, copy and delete', async () => {
    const page = await openWith(['v1', 'v2']);
    const toasts = () => plain(page.w.eval('toasts')).map((t) => t.msg);

    await click(page, page.$('[data-act="store"]'));
    assert.equal(toasts().at(-1), '已保存当前版本');
    assert.equal(page.$$('.hv-item').length, 3);
    assert.ok(page.$$('.hv-item')[0].classList.contains('on'), 'newest selected');
    assert.equal(page.$('.hv-diff').textContent, '与当前内容完全相同');

    await click(page, page.$('[data-act="store"]'));
    assert.equal(toasts().at(-1), '当前内容与最近一个版本相同');
    assert.equal(page.$$('.hv-item').length, 3);

    await click(page, page.$$('.hv-item')[2]);
    assert.ok(page.$$('.hv-item')[2].classList.contains('on'));
    await click(page, page.$('[data-act="copy"]'));
    assert.deepEqual(plain(page.w.copied), ['v1']);
    assert.equal(toasts().at(-1), '已复制这个版本的内容');
    page.w.copyFails = true;
    const shown = toasts().length;
    await click(page, page.$('[data-act="copy"]'));
    assert.equal(toasts().length, shown, 'a failed copy is not reported as done');

    await click(page, page.$('[data-act="delete"]'));
    assert.deepEqual(page.api.store.get(P).map((v) => v.text), ['v2', 'current\ntext']);
    assert.equal(page.$$('.hv-item').length, 2);
    assert.ok(page.$$('.hv-item')[0].classList.contains('on'));
    assert.ok(page.$('.modal'), 'deleting asks nothing and keeps the dialog');
  });

  test('restore: the current text is stored first, the editor gets the version, the file is not written', async () => {
    const page = await openWith(['old one', 'old two'], 'mine');
    page.w.eval('editorBox.scrollTop = 120');
    await click(page, page.$$('.hv-item')[1]);
    await click(page, page.$('[data-act="restore"]'));
    assert.deepEqual(page.api.store.get(P).map((v) => v.text), ['old one', 'old two', 'mine'], 'pre-restore text kept');
    assert.equal(page.w.eval('vditor.getValue()'), 'old one');
    assert.equal(page.w.eval('editorBox.scrollTop'), 120);
    assert.equal(page.w.eval('inputs'), 1);
    assert.equal(page.w.eval('activeTab.dirty'), true);
    assert.equal(page.$('.modal'), null);
    assert.deepEqual(plain(page.w.eval('toasts')).at(-1), { msg: '已恢复到该版本（尚未保存，按 Ctrl+S 保存）', ms: 3000 });
    assert.ok(!page.api.calls.some((c) => c[0] === 'openPath'));
  });

  test('a version gone meanwhile leaves the view and cannot be copied or restored', async () => {
    const page = await openWith(['first', 'second'], 'now');
    const view = page.$('.hv-view').innerHTML;
    page.api.store.get(P).shift(); // "first" vanishes behind the dialog's back
    await click(page, page.$$('.hv-item')[1]);
    assert.equal(page.$('.hv-view').innerHTML, view, 'view as it was');
    await click(page, page.$('[data-act="restore"]'));
    await click(page, page.$('[data-act="copy"]'));
    assert.equal(page.w.eval('vditor.getValue()'), 'now', 'the other version was not restored');
    assert.deepEqual(plain(page.w.copied), []);
    assert.ok(page.$('.modal'));
  });

  test('a given path: its tab is activated; without a tab the document is opened; case matters', async () => {
    const page = makePage();
    addTab(page, '/docs/a.md', 'text a');
    addTab(page, '/docs/B.md', 'text B');
    page.api.seed('/docs/B.md', ['B old'], 1);
    page.api.seed('/docs/b.md', ['b old'], 1);
    await page.w.openHistory('/docs/B.md');
    await settle();
    assert.equal(page.w.eval('activeTab.filePath'), '/docs/B.md');
    assert.equal(page.$('.hv-diff .df-del').textContent, '-B old');
    page.$('.modal-x').click();

    await page.w.openHistory('/docs/b.md');
    for (let i = 0; i < 5; i++) await settle();
    assert.deepEqual(page.api.calls.filter((c) => c[0] === 'openPath'), [['openPath', '/docs/b.md']]);
    assert.equal(page.w.eval('activeTab.filePath'), '/docs/b.md');
    await click(page, page.$('[data-act="restore"]'));
    assert.equal(page.w.eval('vditor.getValue()'), 'b old');
    assert.equal(page.w.eval('tabs.find((t) => t.filePath === "/docs/B.md").content'), 'text B', 'the other file untouched');
  });

  test('the status-bar button opens the dialog of the active document', async () => {
    const page = makePage();
    addTab(page, P, 'x');
    await click(page, page.$('#sb-history'));
    assert.ok(page.$('.modal'));
    assert.deepEqual(page.api.calls[0], ['list', P]);
  });
});
