// Start-up: what the core reads beside the display's start is there at the page's first read,
// and the window is complete when it shows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync, spawnSync } from 'node:child_process';
import { launch, tempHome, waitFor, appEnv, BIN } from './lib/app.mjs';

test('stored settings reach the boot; the shown window carries its icon; a second start reads them again', async (t) => {
  const home = tempHome();
  const dir = path.join(home, 'config', 'Mirelo');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'settings.json'), JSON.stringify({ fontSize: 21, sidebar: false, fileView: 'tree' }));
  for (let round = 0; round < 2; round++) {
    const app = await launch({ home });
    try {
      await waitFor(() => app.mapped(), { what: 'the window', timeout: 15000 });
      const seen = await waitFor(() => app.exec(`return window.vditor && state.settings ? {
        font: state.settings.fontSize, side: state.settings.sidebar, view: state.settings.fileView,
      } : null;`), { what: 'the boot' });
      assert.deepEqual([seen.font, seen.side, seen.view], [21, false, 'tree'], `round ${round}`);
      const icon = execFileSync('xprop', ['-id', app.windowId(), '_NET_WM_ICON'], { encoding: 'utf8' });
      assert.match(icon, /Icon \(32 x 32\)/, `round ${round}`);
    } finally {
      await app.close();
    }
  }
});

test('once the window is shown, the first document\'s count and its hidden outline are there', async (t) => {
  const home = tempHome();
  const doc = path.join(home, 'note.md');
  fs.writeFileSync(doc, '# Drawn\n\nA small document 中文.\n');
  const app = await launch({ home, args: [doc] });
  t.after(() => app.close());
  await waitFor(() => app.mapped(), { what: 'the window', timeout: 15000 });
  await waitFor(() => app.exec('return document.getElementById("sb-count").textContent === "6 字"'), { what: 'the count' });
  // The outline pane is not on the screen at start; it is built all the same.
  await waitFor(() => app.exec('return [...document.querySelectorAll("#outline .ol-item")].map((e) => e.textContent).join() === "Drawn"'), { what: 'the outline' });
  // Grabbed from the X server, as the desktop shows it: a window whose frames never reach the
  // screen is one flat colour.
  const colours = await waitFor(() => {
    const n = Number(execFileSync('sh', ['-c', `import -window ${app.windowId()} png:- | identify -format %k -`], { encoding: 'utf8' }));
    return n > 50 ? n : null;
  }, { what: 'a drawn window', timeout: 10000 });
  assert.ok(colours > 50, `${colours} colours`);
});

test('a second launch naming a file whose name is not UTF-8 says why it did not open', async (t) => {
  const home = tempHome();
  // "café.md" in Latin-1: the bytes only a shell can put on a command line.
  fs.writeFileSync(Buffer.concat([Buffer.from(home + '/caf'), Buffer.from([0xe9]), Buffer.from('.md')]), '# Latin-1\n');
  const app = await launch({ home });
  t.after(() => app.close());
  await waitFor(() => app.exec('return typeof docsRestored !== "undefined" && docsRestored'), { what: 'the start', timeout: 20000 });
  const second = spawnSync('bash', ['-c', `exec "$0" "$1"$'\\xe9.md'`, BIN, home + '/caf'], { env: appEnv(home), cwd: home, timeout: 20000 });
  assert.equal(second.status, 0, String(second.stderr));
  const shown = await waitFor(() => app.exec('const t = document.querySelector(".toast"); return t ? t.textContent : null'), { what: 'the refusal' });
  assert.ok(shown.startsWith('打开失败：文件名含有不是 UTF-8 的字符，暂不支持打开这样的文件，请先在文件管理器里改名：'), shown);
  assert.ok(shown.includes(home + '/caf'), shown);
  assert.equal(await app.exec('return tabs.length'), 1, 'no tab for it');
});
