// Edits next to what the engine writes back otherwise, through its real engine: pipes inside
// table cells (in code and as "&#124;"), a footnote definition right after a paragraph, a list
// written " - " with definitions after it. The editor's text after the edit is made as the editor
// makes it (the definitions moved to the end); the written text then differs from the file only
// in the edited lines.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { lutePage } from './lib/lute-page.mjs';

const J = JSON.stringify;
const DIR = path.join(path.dirname(fileURLToPath(import.meta.url)), '../fixtures/keep-edits');
const fixture = (name) => fs.readFileSync(path.join(DIR, name), 'utf8');

describe('edits keep every line nobody touched', () => {
  const p = lutePage();
  const write = (disk, edit) => {
    const base = p.ev(`roundTrip(${J(disk)})`);
    const value = edit(base);
    return p.ev(`keepText(${J(disk)}, ${J(base)}, ${J(value)}, _saveEngine())`);
  };
  /** The text with the definitions of `keys` taken from their places and put, joined, at the end. */
  const defsToEnd = (text, re) => {
    const defs = [];
    const rest = text.replace(re, (m) => { defs.push(m.replace(/\n+$/, '')); return ''; });
    return rest.replace(/\n*$/, '\n') + '\n' + defs.join('\n') + '\n';
  };

  test('the engine writes a pipe inside a table cell escaped, in code and from "&#124;"', () => {
    const cases = [
      // [file, the editor's text]
      ['| a | b |\n| - | - |\n| `x \\| y` | p \\| q |\n', '| a        | b      |\n| -------- | ------ |\n| `x \\| y` | p \\| q |\n'],
      ['| a |\n| - |\n| p &#124; q |\n', '| a      |\n| ------ |\n| p \\| q |\n'],
      ['| a |\n| - |\n| $x \\| y$ |\n', '| a        |\n| -------- |\n| $x \\| y$ |\n'],
      ['`a | b` outside a table\n', '`a | b` outside a table\n'],
    ];
    for (const [md, want] of cases) assert.equal(p.ev(`roundTrip(${J(md)})`), want, J(md));
    // What exports read keeps the cells.
    const html = p.ev(`_saveEngine().html(roundTrip(${J(fixture('pipes.md'))}))`);
    const d = p.document.createElement('div');
    d.innerHTML = html;
    assert.deepEqual([...d.querySelectorAll('tr')].map((r) => r.children.length), [3, 3, 3, 3, 3, 3]);
    assert.ok(d.textContent.includes('(value: string | number) => void'));
  });

  test('a new row in a table with escaped pipes, and replace all over entities, change only their lines', () => {
    const pipes = fixture('pipes.md');
    const out = write(pipes, (b) => b.replace(/(\| tab-click [^\n]*\n)/, '$1|                    |                |                                              |\n'));
    assert.equal(out, pipes.replace(/(\| tab-click [^\n]*\n)/, '$1|                    |                |                                              |\n'));
    const entity = fixture('entity.md');
    // Replace all: the new text set into the editor, then read back.
    const replaced = write(entity, (b) => p.ev(`roundTrip(${J(b.replaceAll('模态框', '对话框'))})`));
    assert.equal(replaced, entity.replaceAll('模态框', '对话框'));
  });

  test('a footnote added after one that follows its paragraph', () => {
    const disk = fixture('footnote.md');
    const out = write(disk, (b) => defsToEnd(b.replace('第二段文字。', '第二段文字。[^x]\n\n[^x]: 脚注内容'), /\[\^\w\]: [^\n]*\n {4}\n/g));
    assert.equal(out, disk.replace('第二段文字。', '第二段文字。[^x]') + '\n[^x]: 脚注内容\n');
  });

  test('an item added to a list written " - ", its definitions after it and in later sections', () => {
    const disk = fixture('list.md');
    const out = write(disk, (b) => defsToEnd(b.replace('- Faster start-up [#1202]', '- Faster start-up [#1202]\n- Zq item'), /\[#\d+\]: [^\n]*\n/g));
    assert.equal(out, disk.replace(' - Faster start-up [#1202]\n', ' - Faster start-up [#1202]\n- Zq item\n'));
  });
});

describe('a long file is read again only between the blocks it shares at both ends', () => {
  const p = lutePage();
  // A long file in the editor's own form at its start and end and in forms of its own between
  // (star bullets, padded numbers, entities, setext headings, a loose list, an HTML block with a
  // blank line, tilde fences), where the file and the editor's form differ.
  const blocks = [];
  for (let i = 0; i < 120; i++) {
    const k = i % 8;
    const own = i >= 45 && i < 75;
    if (!own) blocks.push(k === 0 ? `## Heading ${i}` : k === 1 ? `- item ${i}\n- second` : k === 5 ? '```\ncode ' + i + '\n\nstill code\n```'
      : `Paragraph ${i} with *emphasis* and a [link](https://example.com/${i}).`);
    else blocks.push(k === 0 ? `Heading ${i}\n===` : k === 1 ? `* star ${i}\n* second &quot;${i}&quot;` : k === 2 ? `003. padded ${i}\n004. next`
      : k === 3 ? `- loose ${i}\n\n- items` : k === 4 ? `<div>\n\nblock ${i}\n</div>` : k === 5 ? '~~~\ncode ' + i + '\n\nstill code\n~~~'
        : `Paragraph ${i} with *emphasis* and a [link](https://example.com/${i}).`);
  }
  const disk = blocks.join('\n\n') + '\n';
  const base = p.ev(`roundTrip(${J(disk)})`);
  const at = (text, needle, insert) => {
    const i = text.indexOf(needle);
    assert.ok(i >= 0, needle);
    return text.slice(0, i + needle.length) + insert + text.slice(i + needle.length);
  };
  // Each row: what the user did to the editor's text.
  const EDITS = [
    ['typed in a far paragraph', (t) => at(t, 'Paragraph 102 with', ' typed')],
    ['typed in the first block', (t) => at(t, 'Heading 0', ' typed')],
    ['typed next to the file\'s own forms', (t) => at(t, 'Paragraph 46 with', ' typed')],
    ['typed in the last block', (t) => at(t, 'Paragraph 119 with', ' typed')],
    ['a fence opened mid-way, the rest is code', (t) => at(t, 'Paragraph 54 with *emphasis* and a [link](https://example.com/54).', '\n\n```')],
    ['a list item added to a star list', (t) => at(t, 'second &quot;49&quot;', '\n* added')],
    ['a block deleted', (t) => t.replace(/Paragraph 70 with[^\n]*\n\n/, '')],
    ['a padded number typed over', (t) => t.replace(/^(\d+)\. padded 58/m, '7. padded 58')],
    ['a list the engine writes tight made loose', (t) => t.replace(/(- loose 67)\n(- items)/, '$1\n\n$2')],
    ['text typed into an HTML block', (t) => at(t, 'block 68', ' typed')],
    ['a new definition', (t) => at(t, 'Paragraph 38 with', ' [r]') + '\n[r]: https://example.com/r\n'],
  ];

  test('what is written is what reading the whole texts writes, for edits anywhere', () => {
    let cut = 0;
    for (const [what, edit] of EDITS) {
      const value = edit(base);
      assert.notEqual(value, base, what);
      const [fast, whole, shared] = p.val(`[keepText(${J(disk)}, ${J(base)}, ${J(value)}, _saveEngine()),
        _keepTextAll(${J(disk)}, ${J(base)}, ${J(value)}, _saveEngine()), !!_sharedEnds(${J(disk)}, ${J(base)}, ${J(value)})]`);
      assert.equal(fast, whole, what);
      if (shared) cut++;
    }
    // Most rows are read only between their shared ends, so that way is what was compared.
    assert.ok(cut >= EDITS.length / 2, `read between shared ends ${cut} times of ${EDITS.length}`);
  });
});
