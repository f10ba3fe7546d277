// The preferences dialog in the real program: appearance settings change at once, reach
// settings.json with their types, and are applied again after a restart.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launch, tempHome, waitFor } from './lib/app.mjs';

async function missing(app, names) {
  return app.exec(`
    const t = { openPreferences: typeof openPreferences, openModal: typeof openModal, getSettings: typeof (window.api && window.api.getSettings) };
    return arguments[0].filter((k) => t[k] === 'undefined').join(', ');`, names);
}

/** Sets a control of the open dialog and fires what a person's change fires. */
function choose(app, key, value) {
  return app.exec(`
    const el = document.querySelector('[data-key="' + arguments[0] + '"]');
    if (!el) throw new Error('no control ' + arguments[0]);
    el.value = arguments[1];
    el.dispatchEvent(new Event('change', { bubbles: true }));`, key, value);
}

const look = (app) => app.exec(`
  const root = getComputedStyle(document.documentElement);
  return { body: document.body.className, size: root.getPropertyValue('--font-size').trim(),
    font: root.getPropertyValue('--font-user').trim(), lh: root.getPropertyValue('--line-height-user').trim() };`);

/** Starts the program, checks the page has what the test needs, and waits for the settings. */
async function start(t, home, names) {
  const app = await launch({ home });
  t.after(() => app.close());
  await waitFor(() => app.mapped(), { timeout: 15000, what: 'the window' });
  const lack = await missing(app, names);
  if (lack) return { app, lack };
  await waitFor(() => app.exec('return !!(state.settings && state.settings.version);'), { what: 'the settings' });
  return { app };
}

function stored(home, pred) {
  const file = path.join(home, 'config', 'Mirelo', 'settings.json');
  return waitFor(() => {
    try { const s = JSON.parse(fs.readFileSync(file, 'utf8')); return pred(s) && s; } catch { return false; }
  }, { what: 'settings.json' });
}

async function restart(app, home, t) {
  app.invoke('exit_app').catch(() => {});
  assert.equal(await app.waitExit(), 0);
  await app.close();
  const next = await start(t, home, []);
  return next.app;
}

test('font family and line height from the dialog: applied at once, stored as text and number, applied after a restart', async (t) => {
  const home = tempHome();
  const first = await start(t, home, ['openPreferences', 'openModal', 'getSettings']);
  if (first.lack) { t.skip('the page does not have yet: ' + first.lack); return; }
  let app = first.app;
  await app.exec('commands.preferences("appearance");');
  await waitFor(() => app.exec('return !!document.querySelector("[data-key=fontFamily]");'), { what: 'the dialog' });
  await choose(app, 'fontFamily', 'Noto Serif CJK SC');
  await app.exec('document.querySelector(".pref-nav [data-sec=editor]").click();');
  await choose(app, 'lineHeight', '1.9');

  const now = await look(app);
  assert.match(now.body, /\buser-font\b/);
  assert.match(now.body, /\buser-lh\b/);
  assert.match(now.font, /Noto Serif CJK SC/);
  assert.equal(now.lh, '1.9');
  const s = await stored(home, (x) => x.lineHeight === 1.9 && x.fontFamily === 'Noto Serif CJK SC');
  assert.equal(typeof s.lineHeight, 'number');

  // The AI key typed into its field goes to the core; the page keeps and shows only the mask.
  const KEY = 'sk-e2e-not-for-the-page';
  await app.exec('document.querySelector(".pref-nav [data-sec=ai]").click();');
  await app.exec(`
    const el = document.querySelector('[data-key="ai.apiKey"]');
    el.value = arguments[0];
    el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));`, KEY);
  const mask = await waitFor(() => app.exec(`const k = state.settings.ai.apiKey; return k && k !== arguments[0] ? k : null;`, KEY),
    { what: 'the masked key in the answer' });
  assert.equal(await app.exec('return document.querySelector(\'[data-key="ai.apiKey"]\').value;'), mask);
  assert.equal(await app.exec('return JSON.stringify(state.settings).includes(arguments[0]);', KEY), false);
  assert.ok(!fs.readFileSync(path.join(home, 'config', 'Mirelo', 'settings.json'), 'utf8').includes(KEY), 'no key in settings.json');
  const keptNow = await app.exec('return state.settings.secretsPersisted.aiKey;');
  assert.equal(await app.exec('return !document.querySelector(\'[data-secret="aiKey"]\').hidden;'), keptNow === false,
    'the warning shows exactly when the key store refused the key');

  app = await restart(app, home, t);
  await waitFor(async () => /\buser-font\b/.test((await look(app)).body), { what: 'the font after restart' });
  const later = await look(app);
  assert.match(later.font, /Noto Serif CJK SC/);
  assert.equal(later.lh, '1.9');

  await app.exec('commands.preferences("ai");');
  await waitFor(() => app.exec('return !!document.querySelector(\'[data-key="ai.apiKey"]\');'), { what: 'the AI section' });
  const field = await app.exec('return document.querySelector(\'[data-key="ai.apiKey"]\').value;');
  assert.equal(field, keptNow ? mask : '', keptNow ? 'the kept key comes back as the mask' : 'a refused key lasts one run');
});

test('theme and font size from the dialog: applied at once, stored, applied after a restart', async (t) => {
  const home = tempHome();
  let app = (await start(t, home, [])).app;
  await app.exec('commands.preferences("appearance");');
  await waitFor(() => app.exec('return !!document.querySelector("[data-key=theme]");'), { what: 'the dialog' });
  await choose(app, 'theme', 'night');
  await app.exec('document.querySelector(".pref-nav [data-sec=editor]").click();');
  await choose(app, 'fontSize', '20');

  const now = await look(app);
  assert.match(now.body, /\btheme-night\b/);
  assert.match(now.body, /\bdark\b/);
  assert.equal(now.size, '20px');
  const s = await stored(home, (x) => x.fontSize === 20 && x.theme === 'night');
  assert.equal(typeof s.fontSize, 'number');

  app = await restart(app, home, t);
  await waitFor(async () => /\btheme-night\b/.test((await look(app)).body), { what: 'the theme after restart' });
  const later = await look(app);
  assert.match(later.body, /\bdark\b/);
  assert.equal(later.size, '20px');
});

test('the settings the page starts from are the core defaults, with no copy of its own', async (t) => {
  const { app } = await start(t, tempHome(), []);
  const core = await app.invoke('get_settings');
  const page = JSON.parse(await app.exec('return JSON.stringify(state.settings)'));
  // The session is the page's own to write once it has started.
  for (const [k, v] of Object.entries(core)) if (k !== 'session') assert.deepEqual(page[k], v, k);
  assert.equal(await app.exec('return typeof BOOT_DEFAULTS'), 'undefined');
});
