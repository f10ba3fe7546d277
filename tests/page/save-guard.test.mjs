// A document the rich view's engine cannot take, and the save's guard, on the real page scripts
// over the in-memory core: such a load shows the text in source mode, never an empty view a
// save would take; a save never writes a text the editor failed to load, nor one that lost
// almost all of the file without an edit; a real edit that deletes most of a file still saves.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { tabsPage, tick } from './tabs-harness.mjs';

// An engine that overflows its stack on texts holding DEEP in the rich view (in every mode on
// NEVER), as the editor's engine does on nesting thousands deep.
const THROWING = `(s) => {
  if (s.includes('NEVER') || (s.includes('DEEP') && vditor && vditor.mode === 'ir')) throw new RangeError('Maximum call stack size exceeded');
  return s;
}`;

const FILE = '# t\n\n' + 'a paragraph of the document that is long enough to matter. '.repeat(4) + '\n\ntail line\n';

/** The toasts' text. */
const toasts = (p) => [...p.document.querySelectorAll('.toast')].map((t) => t.textContent).join('\n');

describe('a text the rich view cannot take', () => {
  test('opens whole in source mode with a notice naming it; a save with no edit keeps the file; the rich view stays refused', async () => {
    const deep = '# t\n\n' + '> '.repeat(50) + 'DEEP\n\ntail line\n';
    const p = tabsPage({ files: { '/d/deep.md': deep } }, { norm: THROWING });
    await p.open('/d/deep.md');
    assert.equal(p.val('vditor.mode'), 'sv');
    assert.equal(p.val('vditor.text'), deep);
    assert.equal(p.val('activeTab.sourceOnly'), 'failed');
    assert.equal(p.val('activeTab.dirty'), false);
    assert.match(toasts(p), /「deep\.md」/);
    p.ev('toggleSource()');
    assert.equal(p.val('vditor.mode'), 'sv', 'switched to a rich view that cannot be drawn');
    await p.ev('saveDoc()');
    assert.equal(p.core.files.get('/d/deep.md').content, deep);
    p.type('x');
    await p.ev('saveDoc()');
    assert.equal(p.core.files.get('/d/deep.md').content, deep + 'x');
  });

  test('a text no mode can take is never written: the save is refused, naming the document', async () => {
    const p = tabsPage({ files: { '/d/a.md': 'first\n', '/d/never.md': FILE + 'NEVER\n' } }, { norm: THROWING });
    await p.open('/d/a.md');
    await assert.rejects(() => p.open('/d/never.md'));
    assert.equal(p.val('activeTab.filePath'), '/d/never.md');
    await p.ev('saveDoc()');
    assert.equal(p.core.files.get('/d/never.md').content, FILE + 'NEVER\n');
    assert.match(toasts(p), /「never\.md」没能在编辑器里载入，没有保存/);
  });
});

describe('the save guard', () => {
  // [what happens to the editor's text, whether the writer's edit shows, what the file holds after Ctrl+S]
  const cases = [
    ['the view emptied with no edit', (p) => p.ev('vditor.text = "\\n"'), 'refused'],
    ['the view changed a little with no edit', (p) => p.ev('vditor.text = vditor.text.replace("tail", "tall")'), FILE],
    ['select all and delete, reported by the editor', (p) => p.ev('vditor.text = ""; onInput("")'), ''],
    ['select all and delete, saved before the editor reported it', (p) => {
      p.ev('vditor.text = ""');
      p.ev('document.querySelector("#vditor .vditor-reset").dispatchEvent(new Event("beforeinput", { bubbles: true }))');
    }, ''],
    ['most of the text deleted and a word typed', (p) => p.ev('vditor.text = "kept\\n"; onInput(vditor.text)'), 'kept\n'],
  ];
  for (const [name, act, want] of cases) {
    test(name, async () => {
      const p = tabsPage({ files: { '/d/doc.md': FILE } });
      p.ev('vditor.vditor.element = document.getElementById("vditor")');
      await p.open('/d/doc.md');
      act(p);
      await p.ev('saveDoc()');
      await tick();
      const now = p.core.files.get('/d/doc.md').content;
      if (want === 'refused') {
        assert.equal(now, FILE);
        assert.match(toasts(p), /「doc\.md」在编辑器里的内容几乎是空的，但并没有被编辑过，没有保存/);
        assert.equal(p.layer.calls.filter((c) => c.cmd === 'save_file').length, 0, 'the file was written');
      } else {
        assert.equal(now, want);
      }
    });
  }

  test('the edit count is per save: after a saved deletion, an emptied view with no edit is refused again', async () => {
    const p = tabsPage({ files: { '/d/doc.md': FILE } });
    await p.open('/d/doc.md');
    const half = FILE.slice(0, 80) + '\n';
    p.ev(`vditor.text = ${JSON.stringify(half)}; onInput(vditor.text)`);
    await p.ev('saveDoc()');
    assert.equal(p.core.files.get('/d/doc.md').content, half);
    p.ev('vditor.text = ""');
    await p.ev('saveDoc()');
    assert.equal(p.core.files.get('/d/doc.md').content, half);
  });
});

describe('a paste too large for the editor', () => {
  test('is refused with its size named; one under the bound is taken', () => {
    const p = tabsPage();
    const cases = [
      // [text, refused, size named]
      ['"x".repeat(3 * 1048576)', false, ''],
      ['"x".repeat(5 * 1048576)', true, '5.0 MB'],
      // Chinese text takes three bytes a character.
      ['"字".repeat(1.5 * 1048576)', true, '4.5 MB'],
    ];
    for (const [expr, refused, size] of cases) {
      p.ev('document.querySelectorAll(".toast").forEach((t) => t.remove())');
      assert.equal(p.val(`pasteRefused(${expr})`), refused, expr);
      if (size) assert.match(toasts(p), new RegExp(size.replace('.', '\\.') + '.*没有粘贴'), expr);
    }
  });

  test('the menu paste of a large clipboard inserts nothing', async () => {
    const big = 'y'.repeat(5 * 1048576);
    const p = tabsPage();
    p.layer.clipboardText = big;
    p.ev('newTab("a")');
    await p.ev('editOp("pastePlain")');
    assert.equal(p.val('vditor.text'), 'a');
    assert.match(toasts(p), /5\.0 MB/);
  });
});

test('the HTML export links the KaTeX fonts of the version the page packs', () => {
  const pkg = JSON.parse(fs.readFileSync(new URL('../../node_modules/katex/package.json', import.meta.url), 'utf8'));
  const src = fs.readFileSync(new URL('../../renderer/render-export.js', import.meta.url), 'utf8');
  const cdn = /KATEX_FONTS_CDN = '([^']+)'/.exec(src);
  assert.ok(cdn, 'no font address');
  assert.ok(cdn[1].includes('/' + pkg.version + '/'), cdn[1] + ' is not of KaTeX ' + pkg.version);
  const lock = JSON.parse(fs.readFileSync(new URL('../../package.json', import.meta.url), 'utf8'));
  assert.equal(lock.dependencies.katex, pkg.version, 'KaTeX is not pinned to an exact version');
});
