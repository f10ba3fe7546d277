// Diagram blocks whose text the editor library would run as script stay inert.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, tempHome, sleep } from './flows-helpers.mjs';

test('ECharts and WaveDrom blocks never run their text', async (t) => {
  const home = tempHome();
  const mark = (n) => `(top.__evald = (top.__evald || []).concat(${n}), {})`;
  const doc = path.join(home, 'charts.md');
  fs.writeFileSync(doc, ['# charts', '```echarts', mark(1), '```', '', '```wavedrom', mark(2), '```', ''].join('\n'));
  const app = await start({ home, args: [doc] });
  t.after(() => app.close());
  await sleep(1500);
  await app.exec('toggleSource()');
  await sleep(500);
  await app.exec('toggleSource()');
  await sleep(1500);
  assert.deepEqual(await app.exec('return window.__evald || []'), []);
  assert.match(await app.exec('return vditor.getValue()'), /```echarts/);
});
