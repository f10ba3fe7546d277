// Diagram blocks whose text the editor library would run as script stay inert, and a mind map
// too large to draw is drawn as a notice.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, tempHome, sleep, waitFor } from './flows-helpers.mjs';
import { webProcessPids } from './lib/app.mjs';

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

test('a mind map of 20,000 items is drawn as a notice, a small one as a map', async (t) => {
  const home = tempHome();
  const doc = path.join(home, 'maps.md');
  const items = Array.from({ length: 20000 }, (_, i) => '- item ' + i).join('\n');
  fs.writeFileSync(doc, ['# maps', '```markmap', '# small', '- one', '- two', '  - three', '```', '', '```markmap', items, '```', ''].join('\n'));
  const app = await start({ home, args: [doc] });
  t.after(() => app.close());
  const maps = await waitFor(() => app.exec(`const svgs = Array.from(document.querySelectorAll('#vditor svg.markmap'));
    return svgs.length === 2 && svgs.every((s) => s.querySelector('g.markmap-node')) && svgs.map((s) => ({ nodes: s.querySelectorAll('g.markmap-node').length, text: s.textContent }));`),
  { what: 'both maps drawn', timeout: 60000 });
  assert.ok(maps[0].nodes >= 4, JSON.stringify(maps[0]));
  assert.equal(maps[1].nodes, 1, JSON.stringify(maps[1]).slice(0, 300));
  assert.match(maps[1].text, /导图太大，没有绘制/);
  const web = webProcessPids(app.pid());
  for (const pid of web) {
    const kb = Number(/VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
    assert.ok(kb < 1024 * 1024, `web process ${pid} holds ${kb} kB`);
  }
});
