// What a save keeps of the file's own text through an edit, through the editor's real engine:
// the editor's text after typing is made as the editor makes it (the edited block read again,
// definitions and footnotes moved to the end), then laid over the file.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { tabsPage } from './tabs-harness.mjs';
import { lutePage } from './lib/lute-page.mjs';
import { corpus, compareKept } from '../fixtures/keep.mjs';

const J = JSON.stringify;

/** What a save writes after typing `typed` at the end of the file's last block. */
function saveAfterTyping(p, disk, typed = 'Zq') {
  const base = p.ev(`roundTrip(${J(disk)})`);
  const value = p.ev(`typeAtEnd(${J(disk)}, ${J(typed)})`);
  return { base, value, out: p.ev(`keepText(${J(disk)}, ${J(base)}, ${J(value)}, _saveEngine())`) };
}

describe('what a save keeps through an edit', () => {
  test('definitions keep their titles, brackets and places; edited lines keep the rest of their form', () => {
    const p = lutePage();
    const cases = [
      // [file, written after typing "Zq" at the end of the last block]
      ['[foo]: /url "title"\n\n[foo]\n', '[foo]: /url "title"\n\n[foo]Zq\n'],
      ["[foo]: /url 'title'\n\n[foo]\n", "[foo]: /url 'title'\n\n[foo]Zq\n"],
      ['[foo]: /url (title)\n\n[foo]\n', '[foo]: /url (title)\n\n[foo]Zq\n'],
      ['[foo]: /url "two\nlines"\n\n[foo]\n', '[foo]: /url "two\nlines"\n\n[foo]Zq\n'],
      ["[Foo bar]:\n<my url>\n'title'\n\n[Foo bar]\n", "[Foo bar]:\n<my url>\n'title'\n\n[Foo bar]Zq\n"],
      ["[Foo*bar\\]]:my_(url) 'title (with parens)'\n\n[Foo*bar\\]]\n", "[Foo*bar\\]]:my_(url) 'title (with parens)'\n\n[Foo*bar\\]]Zq\n"],
      // Typing in the definition itself changes only its destination.
      ['[bar]: /url "title"\n', '[bar]: /urlZq "title"\n'],
      // ... and keeps the character references in it.
      ['[bar]: /a?x=1&amp;y=K&ouml;ln "K&ouml;ln"\n', '[bar]: /a?x=1&amp;y=K&ouml;lnZq "K&ouml;ln"\n'],
      ['[bar]: <https://x.org/Z&uuml;rich&#63;a=1> \'Z&#252;rich\'\n', '[bar]: <https://x.org/Z&uuml;rich&#63;a=1Zq> \'Z&#252;rich\'\n'],
      ['[link](/url "title \\"&quot;")\n', '[link](/url "title \\"&quot;")Zq\n'],
      ['[e]: /u "&ouml;"\n\n[e]\n', '[e]: /u "&ouml;"\n\n[e]Zq\n'],
      ['003. ok\n', '003. okZq\n'],
      ['- [x] done\n* star\n', '- [x] done\n* starZq\n'],
      ['| a | b |\n|---|:-:|\n| 1 | last |\n', '| a | b |\n|---|:-:|\n| 1 | lastZq |\n'],
      ['Text[^1]\n\n[^1]: Note.\n\nEnd\n', 'Text[^1]\n\n[^1]: Note.\n\nEndZq\n'],
      ['# T\n\nno final line end', '# T\n\nno final line endZq'],
    ];
    for (const [disk, want] of cases) {
      const { value, out } = saveAfterTyping(p, disk);
      assert.notEqual(value.replace('Zq', ''), disk, `the editor writes ${J(disk)} differently`);
      assert.equal(out, want, J(disk));
    }
  });

  test('every document of the corpus: only the typed text differs', () => {
    const p = lutePage();
    const docs = corpus();
    assert.ok(docs.length >= 30);
    for (const [name, disk] of docs) {
      const { out } = saveAfterTyping(p, disk);
      assert.ok(compareKept(disk, out, 'Zq').exact, `${name}: ${J(out)}`);
    }
  });

  test('a definition the user changes keeps what was not changed; one removed takes its blank line along', () => {
    const p = lutePage();
    const disk = 'Go [bar] now.\n\n[bar]: /url "title"\n\n[baz]: <a b> \'t\'\n\nEnd\n';
    const base = p.ev(`roundTrip(${J(disk)})`);
    const write = (value) => p.ev(`keepText(${J(disk)}, ${J(base)}, ${J(value)}, _saveEngine())`);
    // [the editor's text now, written]
    const cases = [
      ['Go [bar] now.\n\nEnd\n\n[bar]: /other\n[baz]: a b\n', disk.replace('/url', '/other')],
      ['Go [bar] now.\n\nEnd\n\n[bar]: /url\n[baz]: a b c\n', disk.replace('<a b>', '<a b c>')],
      ['Go [bar] now.\n\nEnd\n\n[bar]: /a path\n[baz]: a b\n', disk.replace('/url', '</a path>')],
      ['Go [bar] now.\n\nEnd\n\n[baz]: a b\n', 'Go [bar] now.\n\n[baz]: <a b> \'t\'\n\nEnd\n'],
      ['Go [bar] now.\n\nEnd\n\n[bar]: /url\n[baz]: a b\n[new]: /n\n', disk + '\n[new]: /n\n'],
    ];
    for (const [value, want] of cases) assert.equal(write(value), want, J(value));
  });

  test('the check reads destinations and titles, wherever a definition stands', () => {
    const p = lutePage();
    const m = (md) => p.ev(`meaningOf(_saveEngine(), ${J(md)}).join(' ')`);
    assert.notEqual(m('[a](/u "t")\n'), m('[a](/u)\n'));
    assert.notEqual(m('[a]\n\n[a]: /u "t"\n'), m('[a]\n\n[a]: /u "T"\n'));
    assert.notEqual(m('[a]: /u\n'), m('[a]: /v\n'), 'a definition no text uses still counts');
    assert.equal(m('[a]\n\n[a]: /u "t"\n'), m('[a]: /u "t"\n\n[a]\n'), 'where a definition stands does not');
  });

  test('merging lists: changes of both sides apply where they do not overlap; else the user\'s', () => {
    const p = tabsPage();
    const cases = [
      // [file, editor's form, editor now, merged]
      [['x', '1', 'b', 'c'], ['a', 'b', 'c'], ['a', 'b', 'c', 'd'], ['x', '1', 'b', 'c', 'd']],
      [['a', 'B', 'c'], ['a', 'b', 'c'], ['a', 'b', 'C'], ['a', 'B', 'C']],
      [['a', 'B', 'c'], ['a', 'b', 'c'], ['a', 'bb', 'c'], ['a', 'bb', 'c']],
      [['a', 'b'], ['a', 'b', ''], ['a', 'bZ', ''], ['a', 'bZ']],
      [['p', 'a'], ['a'], ['a', 'n'], ['p', 'a', 'n']],
    ];
    for (const [d, a, v, want] of cases) assert.deepEqual(p.val(`mergeRuns(${J(d)}, ${J(a)}, ${J(v)}, true)`), want, J([d, a, v]));
  });

  test('source mode writes its text as shown, only untouched lines keep the file\'s non-breaking spaces', () => {
    const p = tabsPage();
    const nb = '\u00a0';
    const disk = `# T\n\n正文[^1]。\n\n[^1]: 注释。\n    续行\n\n第二段${nb}x。\n\n\`\`\`\na${nb}b\n\`\`\`\n\n尾。`;
    // As the editor shows it: spaces for the non-breaking ones, a final line end.
    const shown = disk.replaceAll(nb, ' ') + '\n';
    const cases = [
      // [the text as edited in source mode, written]
      // A footnote definition moved to the end stays there, and nothing stray is added.
      ['# T\n\n正文[^1]。\n\n第二段 x。\n\n```\na b\n```\n\n尾。\n\n[^1]: 注释。\n    续行\n',
        `# T\n\n正文[^1]。\n\n第二段${nb}x。\n\n\`\`\`\na${nb}b\n\`\`\`\n\n尾。\n\n[^1]: 注释。\n    续行`],
      // An edited line is written as typed; the missing final line end stays missing.
      [shown.replace('第二段 x', '第二段 yx'), disk.replace(`第二段${nb}x`, '第二段 yx')],
      [shown.replace('尾。', '尾。Zq'), disk + 'Zq'],
      [shown, disk],
    ];
    for (const [value, want] of cases) {
      const out = p.val(`keepSource(${J(disk)}, ${J(shown)}, ${J(value)})`);
      assert.equal(out, want, J(value));
      assert.equal(out.replaceAll(nb, ' '), value.replace(/\n$/, ''), 'what the editor shows');
    }
  });
});
