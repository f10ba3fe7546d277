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
