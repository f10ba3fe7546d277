// A restored session whose active document opens in the source view: the text as on disk, the
// tab's scroll place, the caret in the text, long lines wrapped at the window's width; and the
// places kept when switching tabs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launch, tempHome, waitFor, xdotool } from './lib/app.mjs';

function longText() {
  const parts = [];
  for (let i = 0; parts.join('\n').length < 120000; i++) {
    parts.push(i % 5 === 0 ? `## 第 ${i} 节 Section ${i}\n` : `这是第 ${i} 段中文文字，混合 English words and *emphasis* here. Lorem ipsum ${i}.\n`);
  }
  // One line far wider than any window, with no space to break at.
  parts.splice(3, 0, 'x'.repeat(6000) + '\n');
  return parts.join('\n');
}

test('a session restored into the source view keeps text, place, focus and wrapping', async () => {
  const home = tempHome();
  const dir = path.join(home, 'docs');
  fs.mkdirSync(dir);
  const big = path.join(dir, '长文档 big.md');
  const small = path.join(dir, 'small.md');
  const text = longText();
  fs.writeFileSync(big, text);
  fs.writeFileSync(small, '# small\n\nhello\n');
  const cfg = path.join(home, 'config', 'Mirelo');
  fs.mkdirSync(cfg, { recursive: true });
  fs.writeFileSync(path.join(cfg, 'settings.json'), JSON.stringify({
    recent: [big],
    // Below the document, so that it comes back in source mode by the rule.
    largeFileKB: 32,
    session: { tabs: [{ path: small, draftId: null, scrollTop: 0 }, { path: big, draftId: null, scrollTop: 3000 }], active: 1 },
  }));
  const app = await launch({ home });
  try {
    await waitFor(() => app.mapped(), { what: 'the window', timeout: 15000 });
    await waitFor(() => app.exec('return typeof activeTab !== "undefined" && !!activeTab && tabs.length === 2 && activeTab.filePath === arguments[0]', big),
      { what: 'the restore', timeout: 30000 });
    const seen = await waitFor(() => app.exec(`const el = editorEl();
      return isSV() && Math.abs(el.scrollTop - 3000) < 2 ? {
        same: el.value === arguments[0] && vditor.getValue() === arguments[0], dirty: activeTab.dirty,
        focused: document.activeElement === el, wraps: el.scrollWidth <= el.clientWidth + 1,
        width: el.clientWidth, page: window.innerWidth,
      } : null;`, text), { what: 'the source view at its place' });
    assert.equal(seen.same, true, 'the source text is the file\'s text');
    assert.equal(seen.dirty, false);
    assert.equal(seen.focused, true, 'the caret is in the source text');
    assert.equal(seen.wraps, true, 'a long line wraps instead of scrolling sideways');
    assert.ok(seen.width > seen.page / 3, `laid out at the window's width (${seen.width} of ${seen.page})`);

    // Typing goes into the text where the caret is and leaves the rest as it was.
    await app.exec('const el = editorEl(); el.setSelectionRange(0, 0);');
    xdotool('windowactivate', '--sync', app.windowId());
    xdotool('type', '--delay', '40', 'ab');
    await waitFor(() => app.exec('return editorEl().value.startsWith("ab")'), { what: 'the typed keys' });
    assert.equal(await app.exec('return editorEl().value === "ab" + arguments[0]', text), true);
    await app.exec('editorEl().setRangeText("", 0, 2); editorEl().dispatchEvent(new Event("input", { bubbles: true }));');

    // Each tab comes back at its own place, the source view too.
    await app.exec('editorEl().scrollTop = 5000;');
    await app.exec('activateTab(tabs[0]);');
    await waitFor(() => app.exec('return activeTab === tabs[0] && vditor.getValue() === arguments[0]', '# small\n\nhello\n'), { what: 'the small tab' });
    await app.exec('activateTab(tabs[1]);');
    const back = await waitFor(() => app.exec(`const el = editorEl();
      return activeTab === tabs[1] && isSV() ? [el.scrollTop, document.activeElement === el, el.value === arguments[0]] : null;`, text),
    { what: 'the source tab again' });
    await waitFor(async () => Math.abs((await app.exec('return editorEl().scrollTop')) - 5000) < 2, { what: 'the source view\'s place back' });
    assert.deepEqual(back.slice(1), [true, true]);
  } finally {
    await app.close();
  }
});
