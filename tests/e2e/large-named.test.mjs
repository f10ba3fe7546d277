// A document over 4 MB named on the command line or by a second launch gets the question an open
// by dialog gets, before the editor takes it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { launch, tempHome, waitFor, appEnv, BIN } from './lib/app.mjs';

test('a document over 4 MB named on the command line or by a second launch is asked about before it opens', async (t) => {
  const home = tempHome();
  const big = path.join(home, 'big.md');
  fs.writeFileSync(big, '# 大文档\n\n' + 'a line of a long document\n'.repeat(180000));
  const mb = (fs.statSync(big).size / 1048576).toFixed(1);
  const app = await launch({ home, args: [big] });
  t.after(() => app.close());
  const question = () => waitFor(() => app.exec(`const m = document.querySelector('.modal-mask .modal-title');
    return m ? m.textContent : null;`), { what: 'the question', timeout: 60000 });
  const answer = (label) => app.exec(`const b = Array.from(document.querySelectorAll('.modal-mask .modal-actions button')).find((x) => x.textContent === arguments[0]);
    b.click(); return true;`, label);
  const bigTab = () => app.exec('return tabs.some((x) => x.filePath === arguments[0]);', big);
  // The command line: the question comes once the window is up, and no tab before the answer.
  assert.equal(await question(), `“big.md”有 ${mb} MB`);
  assert.equal(await bigTab(), false);
  await answer('取消');
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(await bigTab(), false, 'cancelled');
  // A second launch asks the same, and opens it when told to.
  const second = spawnSync(BIN, [big], { env: appEnv(home), cwd: home, timeout: 20000 });
  assert.equal(second.status, 0, String(second.stderr));
  assert.equal(await question(), `“big.md”有 ${mb} MB`);
  assert.equal(await bigTab(), false);
  await answer('仍然打开');
  await waitFor(() => bigTab(), { what: 'the tab', timeout: 60000 });
});
