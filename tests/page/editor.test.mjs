// The editor primitives on the real page scripts; the Markdown round trip through the editor's
// own engine (Lute, loaded into the page) with the page's adjustments; headings in source mode,
// the column width, callout marks, inserted text and the undo step of a whole-text replace.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { tabsPage } from './tabs-harness.mjs';
import { key } from './lib/page.mjs';
import { lutePage } from './lib/lute-page.mjs';

describe('Markdown through the editor engine', () => {
  test('hard break forms are found where the engine sees breaks', () => {
    const p = tabsPage();
    const cases = [
      ['a  \nb\\\nc\n', ['sp', 'bs']],
      ['a   \nb\n', ['sp']],
      ['a\\\\\nb\n', []],
      ['```\ncode  \nmore\\\n```\nx  \ny\n', ['sp']],
      ['a  \n- item\n', []],
      ['# heading  \nnext\n', []],
      ['| a |  \n| b |\n', []],
      ['end  \n\nnext\n', []],
      ['~~~\n```\nin  \nfence\n~~~\nout\\\nside\n', ['bs']],
    ];
    for (const [md, forms] of cases) assert.deepEqual(p.val(`hardBreakForms(${JSON.stringify(md)})`), forms, JSON.stringify(md));
  });

  test('hard breaks, task boxes and callouts read back as written; editing a block keeps them', () => {
    const p = lutePage();
    const same = [
      'Two spaces  \nthen a backslash\\\nthen the end.\n',
      '- [ ] open task\n- [ ] another\n',
      '> [!NOTE]\n> A callout stays a quote.\n',
      'a  \nb\n\n```js\nconst x = 1;  \n```\n',
    ];
    for (const md of same) {
      assert.equal(p.ev(`roundTrip(${JSON.stringify(md)})`), md, 'load: ' + JSON.stringify(md));
      assert.equal(p.ev(`spinFirst(${JSON.stringify(md)})`), md, 'edit: ' + JSON.stringify(md));
    }
    // What the engine rewrites whatever the options: a checked box becomes "[X]".
    assert.equal(p.ev('roundTrip("- [x] done\\n")'), '- [X] done\n');
  });

  test('a table after another block reads back one blank line below it, in quotes and lists too; code stays', () => {
    const p = lutePage();
    const same = [
      'intro line\n\n| a | b |\n| - | - |\n|   |   |\n\nsecond\n',
      '# H\n\n| a |\n| - |\n\n| c |\n| - |\n',
      'text\n\n> q\n>\n> | a | b |\n> | - | - |\n',
      '- item\n\n  para\n\n  | a | b |\n  | - | - |\n',
      '```\nx\n\n\n| a |\n| - |\n```\n',
      '| a |\n| - |\n| 1 |\n',
    ];
    for (const md of same) assert.equal(p.ev(`roundTrip(${JSON.stringify(md)})`), md, JSON.stringify(md));
  });

  test('one-way renders still draw callouts; the editor does not', () => {
    const p = lutePage();
    const html = p.ev('vditor.vditor.lute.Md2HTML("> [!TIP]\\n> go\\n")');
    assert.match(html, /class="callout" data-subtype="TIP"/);
    const ir = p.ev('vditor.vditor.lute.Md2VditorIRDOM("> [!TIP]\\n> go\\n")');
    assert.doesNotMatch(ir, /callout/);
    // The rich view marks such quotes so they still look like callouts.
    p.ev(`editorEl().innerHTML = vditor.vditor.lute.Md2VditorIRDOM("> [!TIP]\\n> go\\n\\n> plain\\n"); markCallouts()`);
    assert.deepEqual(p.val('[...editorEl().querySelectorAll("blockquote")].map((q) => [q.className, q.dataset.callout || ""])'),
      [['md-callout', 'tip'], ['', '']]);
  });
});

describe('what a save writes', () => {
  test('edits are laid over the file text: lines nobody edited keep their own form', () => {
    const p = tabsPage();
    const disk = '---\n\ntitle: x\n---\n\n- [x] done\n* star\n\n| a |\n|:--|\n| 1 |\n\ntext\n\nend\n';
    const base = '---\ntitle: x\n---\n\n- [X] done\n- star\n\n| a |\n| :- |\n| 1 |\n\ntext\n\nend\n';
    const cases = [
      // [what the editor holds now, what gets written]
      [base, disk],
      [base.replace('text', 'text edited'), disk.replace('text', 'text edited')],
      ['new first line\n\n' + base, 'new first line\n\n' + disk],
      [base.replace('end\n', 'end\n\nappended\n'), disk.replace('end\n', 'end\n\nappended\n')],
      // An edited line takes the editor's form, with the changed lines right next to it.
      [base.replace('- [X] done', '- [X] done now'), disk.replace('- [x] done\n* star', '- [X] done now\n- star')],
      [base.replace('| 1 |', '| 2 |'), disk.replace('|:--|\n| 1 |', '| :- |\n| 2 |')],
      [base.replace('text\n\n', ''), disk.replace('text\n\n', '')],
    ];
    for (const [value, want] of cases) {
      assert.equal(p.ev(`keepUnedited(${JSON.stringify(disk)}, ${JSON.stringify(base)}, ${JSON.stringify(value)})`), want, JSON.stringify(value));
    }
    // Repeated lines: the edit lands on the right one.
    const rep = 'a\n\nx\n\nx\n\nx\n';
    assert.equal(p.ev(`keepUnedited(${JSON.stringify(rep.replace(/x/g, 'x '))}, ${JSON.stringify(rep)}, ${JSON.stringify('a\n\nx\n\ny\n\nx\n')})`), 'a\n\nx \n\ny\n\nx \n');
    assert.equal(p.ev('keepUnedited("same\\n", "same\\n", "other\\n")'), 'other\n');
  });

  test('a laid-over text is written only when it means what the editor shows', () => {
    const p = lutePage();
    const disk = '- [x] done\n\n| a | b |\n|:--|--:|\n| 1 | 2 |\n\npara\n';
    p.ev(`openDoc({ path: '/d/t.md', content: ${JSON.stringify(disk)} })`);
    p.ev(`vditor.text = vditor.vditor.lute.VditorIRDOM2Md(vditor.vditor.lute.Md2VditorIRDOM(${JSON.stringify(disk)})); activeTab.saved = vditor.text`);
    const base = p.ev('activeTab.saved');
    assert.notEqual(base, disk, 'the engine writes these differently');
    const edited = base.replace('para', 'para more');
    assert.equal(p.ev(`textToWrite(activeTab, ${JSON.stringify(edited)})`), disk.replace('para', 'para more'));
    // Laid over a file whose lines the editor reads differently (here as one paragraph), the
    // result would mean something else: the editor's text is written instead.
    p.ev(`activeTab.disk = 'a\\nb\\n'; activeTab.saved = 'a\\n\\nb\\n'`);
    assert.equal(p.ev(`keepUnedited(activeTab.disk, activeTab.saved, 'a\\n\\nb\\n\\nc\\n')`), 'a\nb\n\nc\n');
    assert.equal(p.ev(`textToWrite(activeTab, 'a\\n\\nb\\n\\nc\\n')`), 'a\n\nb\n\nc\n');
  });
});

describe('editing primitives', () => {
  test('headings in source mode: the same level turns the line back into text; closing marks stay', () => {
    const cases = [
      // [line, level, result]
      ['## Title ##', 3, '### Title ##'],
      ['## Title ##', 2, 'Title ##'],
      ['plain', 1, '# plain'],
      ['###### six', 0, 'six'],
      ['#nospace', 2, '## #nospace'],
    ];
    for (const [line, level, want] of cases) {
      const p = tabsPage();
      p.ev(`vditor.mode = 'sv'; const ta = editorEl(); ta.value = 'before\\n' + ${JSON.stringify(line)} + '\\nafter';
        ta.setSelectionRange(9, 9); setHeadingSV(${level})`);
      assert.equal(p.ev('editorEl().value'), 'before\n' + want + '\nafter', `${line} → ${level}`);
    }
  });

  test('the column width: stored, given to the editor and to the style variable', () => {
    const p = tabsPage();
    for (const [w, max, css] of [[0, 100000, '100%'], [1000, 1000, '1000px']]) {
      p.ev(`setEditorWidth(${w})`);
      assert.equal(p.ev('vditor.vditor.options.preview.maxWidth'), max);
      assert.equal(p.ev('document.documentElement.style.getPropertyValue("--editor-w")'), css);
      assert.equal(p.core.settings.editorWidth, w);
    }
    p.ev('delete state.settings.editorWidth');
    assert.equal(p.ev('editorMaxWidth()'), 860);
  });

  test('inserted text is escaped for the rich view only; a whole-text replace is an undo step at once', () => {
    const p = tabsPage();
    p.ev('vditor.insertValue("a &lt; <b>")');
    p.ev('vditor.mode = "sv"; vditor.insertValue("a &lt; <b>")');
    assert.deepEqual(p.val('vditor.inserted'), ['a &amp;lt; &lt;b&gt;', 'a &lt; <b>']);
    const before = p.ev('vditor.undoPushes');
    p.ev('vditor.setValue("new", true)');
    assert.equal(p.ev('vditor.undoPushes'), before, 'loading a tab adds no undo step');
    p.ev('vditor.setValue("newer")');
    assert.equal(p.ev('vditor.undoPushes'), before + 2, 'the typing before it and the replace itself');
  });

  test('keys the page sends to the editor reach no shortcut; the user\'s keys do', () => {
    const p = tabsPage();
    p.ev(`window.__ran = []; commands['toggle-sidebar'] = () => window.__ran.push('sidebar');`);
    const el = p.ev('editorEl()');
    el.focus();
    const init = { key: 'L', code: 'KeyL', ctrlKey: true, shiftKey: true };
    el.dispatchEvent(new p.window.KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
    assert.deepEqual(p.val('window.__ran'), []);
    el.dispatchEvent(key(p.window, init));
    assert.deepEqual(p.val('window.__ran'), ['sidebar']);
  });
});

describe('the text of a long document', () => {
  // Every kind of block, each kind next to every other at least once.
  const BLOCKS = [
    '---\ntitle: front\n---',
    '# Heading one',
    'Setext heading\n---',
    'A paragraph with *emphasis*, `code`, a [link](https://example.com/a) and 中文。',
    '```js\nconst x = 1;\n\nconsole.log(x);\n```',
    '***',
    '- item one\n- item **two**\n  - nested',
    'Right after a list.',
    '1. first\n2. second',
    '- [ ] open\n- [x] done',
    '> a quote\n> on two lines',
    '> [!NOTE]\n> a callout',
    '| a | b |\n| --- | --: |\n| 1 | 2 |',
    '<div>\nhtml block\n</div>',
    '$$\nx^2\n$$',
    'Hard break  \nand a backslash\\\nhere.',
    '~~~\ntilde fence\n~~~',
    '## Heading two ##',
    'Text with ==mark== and a footnote-free end.',
  ];
  const TAILS = ['', '[ref]: https://example.com/r\n\nUses [ref].', 'Note[^1].\n\n[^1]: the note.', '[toc]'];

  test('converting run by run gives the whole conversion, before and after edits at every edge', () => {
    const p = lutePage();
    const r = p.ev(`{
      Object.assign(_chunking, { minChars: 0, runChars: 0, every: 1 });
      const lute = vditor.vditor.lute;
      const whole = (h) => lute.VditorIRDOM2Md(h);
      const root = document.createElement('div');
      const irOf = (md) => { const t = document.createElement('template'); t.innerHTML = lute.Md2VditorIRDOM(md); return t.content; };
      const blocks = ${JSON.stringify(BLOCKS)};
      const tails = ${JSON.stringify(TAILS)};
      const bad = []; let fast = 0, all = 0;
      const check = (what) => {
        const html = root.innerHTML;
        const got = chunkedMarkdown(root, html, whole);
        all++;
        if (got === null) return;
        fast++;
        const want = whole(html);
        if (got !== want) bad.push([what, got, want]);
      };
      // The last one has an indented code block, after which the engine writes fenced code
      // differently: it is converted whole.
      const docs = [blocks, blocks.slice().reverse(), blocks.filter((b, i) => i % 3 === 0).concat(blocks.filter((b, i) => i % 3 !== 0).reverse()),
        blocks.slice(0, 9).concat(['    indented code'], blocks.slice(9))];
      for (const [d, list] of docs.entries()) {
        for (const tail of tails) {
          const md = list.join('\\n\\n') + (tail ? '\\n\\n' + tail : '') + '\\n';
          root.innerHTML = lute.Md2VditorIRDOM(md);
          check(d + ' load ' + tail);
          if (tail) continue;
          const n = root.children.length;
          for (let i = 0; i < n; i += d === 0 ? 1 : 3) {
            const el = root.children[i];
            const last = document.createTreeWalker(el, NodeFilter.SHOW_TEXT).lastChild();
            if (last) {
              last.data += ' ';
              check(d + ' space at end of ' + i);
              last.data += '\u00a0typed';
              check(d + ' type at end of ' + i);
            }
            const first = document.createTreeWalker(el, NodeFilter.SHOW_TEXT).firstChild();
            if (first) {
              first.data = ' ' + first.data;
              check(d + ' space at start of ' + i);
              first.data = 'x' + first.data;
              check(d + ' type at start of ' + i);
            }
            root.insertBefore(irOf('Inserted paragraph ' + i), root.children[i]);
            check(d + ' insert before ' + i);
            root.children[i].replaceWith(irOf(['- made a list', '# made a heading', '> made a quote'][i % 3]));
            check(d + ' replace ' + i);
            root.children[i].remove();
            check(d + ' remove ' + i);
          }
        }
      }
      ({ bad, fast, all });
    }`);
    assert.equal(r.bad.length, 0, JSON.stringify(r.bad.slice(0, 3)));
    assert.ok(r.fast > r.all / 2, `run-by-run conversion taken ${r.fast} times of ${r.all}`);
  });
});

describe('the editor kept fast', () => {
  test('a pause in a document of a few kilobytes converts again only the paragraph typed in', () => {
    const p = lutePage();
    const r = p.ev(`{
      const lute = vditor.vditor.lute;
      let converted = 0;
      const whole = (h) => { converted += h.length; return lute.VditorIRDOM2Md(h); };
      const parts = [];
      for (let i = 0; i < 40; i++) {
        parts.push(i % 7 === 0 ? '## Section ' + i : i % 7 === 3 ? '- item **' + i + '**\\n- second' : i % 7 === 5 ? '\x60\x60\x60js\\nconst x = ' + i + ';\\n\x60\x60\x60'
          : '这是第 ' + i + ' 段，with *emphasis* and words. Lorem ipsum dolor sit amet ' + i + '.');
      }
      const root = document.createElement('div');
      root.innerHTML = lute.Md2VditorIRDOM(parts.join('\\n\\n') + '\\n');
      const size = root.innerHTML.length;
      chunkedMarkdown(root, root.innerHTML, whole);
      // A paragraph between a heading and another paragraph, both of which stand alone.
      const p = root.children[8];
      p.lastChild.data += 'typed';
      converted = 0;
      const got = chunkedMarkdown(root, root.innerHTML, whole);
      const again = converted;
      ({ size, again, tag: p.tagName, block: p.outerHTML.length, same: got === lute.VditorIRDOM2Md(root.innerHTML) });
    }`);
    assert.ok(r.size > 8192 && r.size < 32768, `markup of ${r.size}`);
    assert.equal(r.tag, 'P');
    assert.equal(r.same, true);
    assert.equal(r.again, r.block);
  });

  test('the hidden outline is built only for a document with a table of contents; the empty mark follows the text', async () => {
    const p = tabsPage();
    p.ev(`{
      const root = document.createElement('pre');
      root.className = 'vditor-reset';
      root.innerHTML = '<p>text</p>';
      document.body.appendChild(root);
      const outline = { element: document.createElement('div'), builds: 0, render() { this.builds++; return '<ul></ul>'; } };
      outline.element.style.display = 'none';
      window.fake = { ir: { element: root }, outline };
      keepLargeDocumentsFast(fake);
    }`);
    const render = () => p.val('[fake.outline.render(fake), fake.outline.builds]');
    assert.deepEqual(render(), ['', 0]);
    p.ev(`fake.ir.element.insertAdjacentHTML('beforeend', '<div data-type="toc-block">[toc]</div>')`);
    assert.deepEqual(render(), ['<ul></ul>', 1]);
    p.ev(`fake.ir.element.lastChild.remove(); fake.outline.element.style.display = 'block'`);
    assert.deepEqual(render(), ['<ul></ul>', 2], 'a shown outline is always built');
    const empty = async (html) => {
      p.ev(`fake.ir.element.innerHTML = ${JSON.stringify(html)}`);
      await new Promise((r) => setTimeout(r, 0));
      return p.val('fake.ir.element.classList.contains("is-empty")');
    };
    assert.equal(await empty(''), true);
    assert.equal(await empty('<p>x</p>'), false);
    assert.equal(await empty(''), true);
  });

  test('the text is converted once per change of the view, in either mode', () => {
    const p = tabsPage();
    // An editor whose conversion reads its editing element and counts how often it runs.
    p.ev(`{
      const root = document.createElement('pre');
      root.innerHTML = '<p>one</p><p>two</p>';
      const ta = document.createElement('textarea');
      ta.value = 'source';
      document.body.append(root, ta);
      window.conv = 0;
      vditor = {
        vditor: { currentMode: 'ir', ir: { element: root }, sv: { element: ta } },
        getValue() {
          conv++;
          return this.vditor.currentMode === 'sv' ? ta.value + '\\n' : root.textContent + '\\n';
        },
      };
      textOncePerChange(vditor);
    }`);
    const read = () => p.val('[vditor.getValue(), conv]');
    assert.deepEqual(read(), ['onetwo\n', 1]);
    assert.deepEqual(read(), ['onetwo\n', 1], 'no change, no conversion');
    // Any change inside the view is a new text at once, before the observer's report.
    const cases = [
      ['vditor.vditor.ir.element.firstChild.firstChild.data = "One"', 'Onetwo\n'],
      ['vditor.vditor.ir.element.lastChild.setAttribute("data-x", "1")', 'Onetwo\n'],
      ['vditor.vditor.ir.element.insertAdjacentHTML("beforeend", "<p>3</p>")', 'Onetwo3\n'],
      ['vditor.vditor.ir.element.lastChild.remove()', 'Onetwo\n'],
    ];
    let n = 1;
    for (const [change, text] of cases) {
      p.ev(change);
      n++;
      assert.deepEqual(read(), [text, n], change);
      assert.deepEqual(read(), [text, n], change + ', read again');
    }
    // The text the editor reports with its input is taken as the view's, with no conversion.
    p.ev('vditor.vditor.ir.element.firstChild.firstChild.data = "uno"; keepEditorText("reported\\n")');
    assert.deepEqual(read(), ['reported\n', n]);
    // Source mode: its own text; a new value of the text area is a new text.
    p.ev('vditor.vditor.currentMode = "sv"');
    assert.deepEqual(read(), ['source\n', ++n]);
    assert.deepEqual(read(), ['source\n', n]);
    p.ev('vditor.vditor.sv.element.value = "source!"');
    assert.deepEqual(read(), ['source!\n', ++n]);
    p.ev('vditor.vditor.currentMode = "ir"');
    assert.deepEqual(read(), ['unotwo\n', ++n], 'back in the rich view, its text now');
    p.ev('dropEditorText()');
    assert.deepEqual(read(), ['unotwo\n', ++n]);
  });
});
