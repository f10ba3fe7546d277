// Selections and clicks with the real mouse on documents shaped like real ones: a paragraph
// chosen with a triple click and replaced (by typing, or by the AI panel) leaves the heading
// after it alone; a click past the end of a line that ends in inline code types after the code.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { start, type, waitFor, sleep, tempHome, xdotool } from './flows-helpers.mjs';
import { startStandIn } from '../standin/spawn.mjs';

function geometry(app) {
  const out = xdotool('getwindowgeometry', '--shell', app.windowId());
  const v = Object.fromEntries(out.trim().split('\n').map((l) => l.split('=')));
  return { x: Number(v.X), y: Number(v.Y) };
}

/** Clicks `count` times at a point a page expression answers ({x, y} in the page). */
async function clickAt(app, body, count = 1) {
  const p = await app.exec(body);
  assert.ok(p, 'nowhere to click: ' + body);
  const g = geometry(app);
  xdotool('mousemove', '--sync', Math.round(g.x + p.x), Math.round(g.y + p.y));
  await sleep(80);
  xdotool('click', '--repeat', String(count), '--delay', '60', '1');
  await sleep(200);
}

/** The middle of the paragraph whose text starts with `start`. */
const paragraphMiddle = (start) => `
  const p = Array.from(editorEl().children).find((x) => x.tagName === 'P' && x.textContent.startsWith(${JSON.stringify(start)}));
  if (!p) return null;
  p.scrollIntoView({ block: 'center' });
  const r = p.getBoundingClientRect();
  return { x: r.left + 40, y: r.top + r.height / 2 };`;

const DOC = '# fetch-pretty\n\nA small client with retries, time-outs and its own error type.\n\n## Installation\n\nRun the installer.\n';

async function openDoc(t, settings = {}) {
  const home = tempHome();
  const file = path.join(home, 'readme.md');
  fs.writeFileSync(file, DOC);
  const app = await start({ home, args: [file], settings });
  t.after(() => app.close());
  await waitFor(() => app.exec('return activeTab.filePath === arguments[0] && !isSV()', file), { what: 'the document' });
  await sleep(300);
  return app;
}

test('a triple-clicked paragraph replaced by typing keeps the heading after it', async (t) => {
  const app = await openDoc(t);
  await clickAt(app, paragraphMiddle('A small client'), 3);
  assert.match(await app.exec('return getSelection().toString()'), /^A small client[\s\S]*error type\.\s*$/);
  await type('Replacement text');
  await waitFor(() => app.exec('return vditor.getValue().includes("Replacement text")'), { what: 'the typing' });
  await sleep(600);
  assert.equal(await app.exec('return vditor.getValue()'), '# fetch-pretty\n\nReplacement text\n\n## Installation\n\nRun the installer.\n');
});

test('the AI panel replacing a triple-clicked paragraph keeps the heading after it', async (t) => {
  const { proc, ports } = await startStandIn('server.mjs');
  t.after(() => proc.kill('SIGTERM'));
  const app = await openDoc(t, {
    checkUpdate: false,
    ai: { provider: 'custom', baseUrl: `http://127.0.0.1:${ports.http}/v1`, model: 'sse', temperature: 0.7, prompts: [] },
  });
  await clickAt(app, paragraphMiddle('A small client'), 3);
  await app.exec(`document.getElementById('sb-ai').click();`);
  await waitFor(() => app.exec('return !document.getElementById("ai-panel").hidden'), { what: 'the panel' });
  await app.exec(`document.querySelector('.ai-chip[data-action="polish"]').click();`);
  await waitFor(() => app.exec('return document.getElementById("ai-panel").dataset.phase === "done"'), { what: 'the answer' });
  assert.equal(await app.exec('return document.querySelector(".ai-primary").textContent'), '替换选中');
  await app.exec(`document.querySelector('.ai-primary').click();`);
  await waitFor(() => app.exec('return vditor.getValue().includes("你好，世界")'), { what: 'the applied answer' });
  assert.equal(await app.exec('return vditor.getValue()'), '# fetch-pretty\n\n你好，世界\n\n## Installation\n\nRun the installer.\n');
});

test('a click past the end of a line that ends in inline code types after the code', async (t) => {
  const home = tempHome();
  const file = path.join(home, 'api.md');
  fs.writeFileSync(file, '# API\n\nA date may differ between hosts, so pass a `locale`\n\nThe call returns a `Promise`\n');
  const app = await start({ home, args: [file] });
  t.after(() => app.close());
  await waitFor(() => app.exec('return activeTab.filePath === arguments[0] && !isSV()', file), { what: 'the document' });
  await sleep(300);
  for (const [word, typed, want] of [['locale', ' here', 'pass a `locale` here'], ['Promise', '.', 'returns a `Promise`.']]) {
    await clickAt(app, `
      const code = Array.from(editorEl().querySelectorAll('code')).find((c) => c.textContent === ${JSON.stringify(word)});
      const r = code.getBoundingClientRect();
      const box = editorEl().getBoundingClientRect();
      return { x: Math.min(r.right + 150, box.right - 10), y: r.top + r.height / 2 };`);
    assert.equal(await app.exec('return vditor.getValue().includes("\\u200b") || activeTab.dirty !== (arguments[0] !== "locale")', word), false, `${word}: a click alone changes nothing`);
    await type(typed);
    await waitFor(() => app.exec('return vditor.getValue().includes(arguments[0])', typed.trim()), { what: 'the typing' });
    await sleep(600);
    const value = await app.exec('return vditor.getValue()');
    assert.ok(value.includes(want), `${word}: ${JSON.stringify(value)}`);
  }
});

test('Ctrl+End types after the last block, not into the link definitions; link texts take the theme colour', async (t) => {
  const home = tempHome();
  const file = path.join(home, 'readme.md');
  const text = '# fetch-pretty\n\nSee the [changelog][] and [guide](./doc/GUIDE.md).\n\nLast words.\n\n[changelog]: ./CHANGELOG.md\n[license]: ./LICENSE\n';
  fs.writeFileSync(file, text);
  const app = await start({ home, args: [file] });
  t.after(() => app.close());
  await waitFor(() => app.exec('return activeTab.filePath === arguments[0] && !isSV()', file), { what: 'the document' });
  await sleep(300);
  await clickAt(app, paragraphMiddle('See the'));
  xdotool('key', 'ctrl+End');
  await sleep(150);
  await type('Zq');
  await waitFor(() => app.exec('return vditor.getValue().includes("Zq")'), { what: 'the typing' });
  await sleep(600);
  assert.match(await app.exec('return vditor.getValue()'), /\n\nLast words\.Zq\n\n\[changelog\]: \.\/CHANGELOG\.md\n\[license\]: \.\/LICENSE\n$/);

  // Inline link texts in the theme's link colour, in a light and a dark theme.
  for (const theme of ['github', 'dracula', 'mirelo']) {
    await app.exec('applyTheme(arguments[0])', theme);
    await sleep(200);
    const [shown, want] = await app.exec(`
      const link = editorEl().querySelector('[data-type="a"] .vditor-ir__link');
      const probe = document.createElement('span');
      probe.style.color = getComputedStyle(document.body).getPropertyValue('--link');
      document.body.appendChild(probe);
      const want = getComputedStyle(probe).color;
      probe.remove();
      return [getComputedStyle(link).color, want];`);
    assert.equal(shown, want, theme);
    assert.notEqual(shown, 'rgb(0, 0, 255)', theme);
  }
});
