// Files dragged from another program onto the real window: a drag source of the tests' own
// (tests/tools/drag-source) offers a file list, and the pointer is moved with XTEST events, so
// the whole XDND exchange runs as with a file manager. Drops onto the editor, the tab bar and
// the sidebar open documents and insert images, once each, and never navigate the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { BIN, launch, sleep, tempHome, waitFor, xdotool } from './lib/app.mjs';
import { writeSettings } from './flows-helpers.mjs';

const SOURCE = path.join(path.dirname(BIN), 'tests', 'tools', 'drag-source');
// A 1x1 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==', 'base64');

function geometry(id) {
  const v = Object.fromEntries(xdotool('getwindowgeometry', '--shell', id).trim().split('\n').map((l) => l.split('=')));
  return { x: Number(v.X), y: Number(v.Y), w: Number(v.WIDTH), h: Number(v.HEIGHT) };
}

/** Starts the drag source for `files` in the screen's lower right corner; resolves once it is shown. */
async function dragSource(t, files) {
  const proc = spawn(SOURCE, ['--at', '1420,820', ...files], { stdio: ['ignore', 'pipe', 'ignore'] });
  t.after(() => { try { proc.kill('SIGKILL'); } catch {} });
  let out = '';
  proc.stdout.on('data', (d) => { out += d; });
  await waitFor(() => out.includes('ready'), { what: 'the drag source' });
  const id = await waitFor(() => xdotool('search', '--sync', '--onlyvisible', '--pid', String(proc.pid), '--name', 'mirelo-drag-source').trim().split('\n')[0],
    { what: 'the drag source window' });
  return { id, sent: () => (out.match(/^sent /gm) || []).length };
}

/** Presses on the source, moves through the screen points in turn and releases at the last. */
async function drag(src, ...points) {
  const g = geometry(src.id);
  const from = { x: g.x + Math.round(g.w / 2), y: g.y + Math.round(g.h / 2) };
  xdotool('mousemove', '--sync', from.x, from.y);
  await sleep(100);
  xdotool('mousedown', '1');
  // Past GTK's drag threshold, then on in steps, as a hand would.
  let at = { x: from.x - 18, y: from.y - 18 };
  for (let i = 1; i <= 3; i++) { xdotool('mousemove', from.x - i * 6, from.y - i * 6); await sleep(40); }
  for (const to of points) {
    const steps = 12;
    for (let i = 1; i <= steps; i++) {
      xdotool('mousemove', Math.round(at.x + (to.x - at.x) * i / steps), Math.round(at.y + (to.y - at.y) * i / steps));
      await sleep(30);
    }
    xdotool('mousemove', to.x + 1, to.y + 1);
    await sleep(150);
    xdotool('mousemove', to.x, to.y);
    await sleep(250);
    at = to;
  }
  xdotool('mouseup', '1');
}

/** From now on, remembers whether the drop overlay was ever shown. */
function watchOverlay(app) {
  return app.exec(`window.__overlaySeen = false;
    new MutationObserver(() => { if (document.body.classList.contains('dragging')) window.__overlaySeen = true; })
      .observe(document.body, { attributes: true, attributeFilter: ['class'] });`);
}
const overlaySeen = (app) => app.exec('return window.__overlaySeen === true');

const EDITOR = 'return editorEl()';
const HEADING = 'return editorEl().querySelector("h1")';
const TAB_BAR = 'return document.getElementById("tabbar")';
const TREE = 'return document.getElementById("file-tree")';

/** The screen point at the centre of what a page expression finds (its top part with `top`). */
async function pointOf(app, find, top = false) {
  const r = await app.exec(`const el = (() => { ${find} })();
    if (!el) return null;
    const b = el.getBoundingClientRect();
    return { x: b.left + b.width / 2, y: arguments[0] ? b.top + Math.min(20, b.height / 2) : b.top + b.height / 2 };`, top);
  assert.ok(r, 'nothing found: ' + find);
  const g = geometry(app.windowId());
  const ratio = await app.exec('return window.devicePixelRatio || 1');
  return { x: Math.round(g.x + r.x * ratio), y: Math.round(g.y + r.y * ratio) };
}

const tabPaths = (app) => app.exec('return tabs.map((t) => t.filePath)');

async function startWith(t, home, settings, args, { scale = 1 } = {}) {
  writeSettings(home, { checkUpdate: false, ...settings });
  const app = await launch({ home, args, env: scale === 1 ? {} : { GDK_SCALE: String(scale) } });
  t.after(() => app.close());
  await waitFor(() => app.mapped(), { what: 'the window', timeout: 15000 });
  await waitFor(() => app.exec('return typeof activeTab !== "undefined" && !!activeTab && !!window.vditor;'), { what: 'the first tab' });
  // Room for the source beside the window (the window's size counts in scaled pixels).
  await app.setRect({ x: 40 / scale, y: 40 / scale, width: 1200 / scale, height: 760 / scale });
  await sleep(300);
  return app;
}

/** What the page says after a drop: the address it shows and its open tabs. */
async function pageAfter(app) {
  await sleep(400);
  return app.exec('return { href: location.href, dragging: document.body.classList.contains("dragging"), tabs: tabs.map((t) => t.filePath), active: activeTab && activeTab.filePath };');
}

function folder() {
  const home = tempHome();
  const docs = path.join(home, 'notes');
  fs.mkdirSync(docs, { recursive: true });
  const file = (name, text) => { const p = path.join(docs, name); fs.writeFileSync(p, text); return p; };
  return { home, docs, file };
}

test('documents dropped on the editor open in tabs in the dropped order; the page stays where it is', async (t) => {
  const { home, file } = folder();
  const first = file('first.md', '# First\n');
  const a = file('a.md', '# Alpha\n\nfrom a\n');
  const b = file('B.MARKDOWN', '# Beta\n');
  const c = file('中文 笔记#1.txt', 'plain text\n');
  const other = file('paper.pdf', '%PDF-1.4\n');
  const app = await startWith(t, home, {}, [first]);
  const href = await app.exec('return location.href');
  const src = await dragSource(t, [a, other, b, c]);

  await watchOverlay(app);
  await drag(src, await pointOf(app, EDITOR));
  await waitFor(async () => (await tabPaths(app)).length === 4, { what: 'the dropped documents' });
  const after = await pageAfter(app);
  assert.equal(after.href, href, 'the page did not navigate');
  assert.equal(after.dragging, false);
  assert.equal(await overlaySeen(app), true, 'the drop overlay showed while files were over the window');
  assert.deepEqual(after.tabs, [first, a, b, c], 'each document once, in the dropped order; the PDF is not opened');
  assert.equal(after.active, c);
  assert.equal(await app.exec('return vditor.getValue()'), 'plain text\n');
  assert.equal(src.sent(), 1, 'the data was asked for once');

  // A second drop of an open document switches to it and opens nothing new.
  const again = await dragSource(t, [a]);
  await drag(again, await pointOf(app, EDITOR));
  await waitFor(() => app.exec('return activeTab.filePath === arguments[0]', a), { what: 'the open tab' });
  assert.deepEqual((await pageAfter(app)).tabs, [first, a, b, c]);
});

test('a drop on the tab bar and one on the sidebar open the document; a drag taken back opens nothing', async (t) => {
  const { home, docs, file } = folder();
  const first = file('first.md', '# First\n');
  const outside = path.join(home, 'elsewhere');
  fs.mkdirSync(outside);
  const onTabs = path.join(outside, 'tab.md');
  const onSide = path.join(outside, 'side.md');
  const never = path.join(outside, 'never.md');
  for (const p of [onTabs, onSide, never]) fs.writeFileSync(p, `# ${path.basename(p)}\n`);
  const app = await startWith(t, home, { lastFolder: docs, fileView: 'tree', sidebar: true }, [first]);
  await waitFor(() => app.exec('return !!document.querySelector(`#file-tree [data-path="${arguments[0]}"]`)', first), { what: 'the tree' });

  const kinds = [
    { where: TAB_BAR, file: onTabs },
    { where: TREE, file: onSide },
  ];
  for (const k of kinds) {
    const src = await dragSource(t, [k.file]);
    await drag(src, await pointOf(app, k.where, true));
    await waitFor(() => app.exec('return activeTab.filePath === arguments[0]', k.file), { what: `the drop on ${k.where}` });
  }
  const after = await pageAfter(app);
  assert.deepEqual(after.tabs, [first, onTabs, onSide]);
  assert.equal(after.href.endsWith('/renderer/index.html'), true, after.href);
  // The sidebar drop opened the document where it is; nothing was moved or copied into the folder.
  assert.deepEqual(fs.readdirSync(docs).sort(), ['first.md']);
  assert.ok(fs.existsSync(onSide));

  // Over the window and back out to the source: the overlay goes and nothing opens.
  const src = await dragSource(t, [never]);
  await watchOverlay(app);
  const g = geometry(src.id);
  await drag(src, await pointOf(app, EDITOR), { x: g.x + 30, y: g.y + 30 });
  assert.equal(await overlaySeen(app), true, 'the overlay showed on the way');
  await waitFor(async () => !(await pageAfter(app)).dragging, { what: 'the overlay to go' });
  assert.deepEqual(await tabPaths(app), [first, onTabs, onSide]);
});

test('an image dropped on the editor is saved beside the document and referenced where it was dropped', async (t) => {
  const { home, docs, file } = folder();
  const doc = file('doc.md', '# Title\n\nfirst paragraph\n\nsecond paragraph\n');
  const img = path.join(home, 'Dropped Pic.png');
  fs.writeFileSync(img, PNG);
  const next = file('next.md', '# Next\n\nbody\n');
  const app = await startWith(t, home, {}, [doc]);
  const src = await dragSource(t, [img]);

  await drag(src, await pointOf(app, HEADING));
  await waitFor(() => app.exec('return /!\\[[^\\]]*\\]\\([^)]*\\.png\\)/.test(vditor.getValue())'), { what: 'the image reference' });
  const md = await app.exec('return vditor.getValue()');
  const refs = [...md.matchAll(/!\[[^\]]*\]\(([^)]*)\)/g)].map((m) => m[1]);
  assert.equal(refs.length, 1, 'inserted once: ' + md);
  assert.ok(!path.isAbsolute(refs[0]) && !refs[0].startsWith('file:'), 'a path relative to the document: ' + refs[0]);
  assert.ok(fs.existsSync(path.join(docs, decodeURI(refs[0]))), 'the image file is beside the document');
  assert.ok(md.indexOf(refs[0]) < md.indexOf('first paragraph'), 'placed at the drop point, before the first paragraph: ' + md);
  assert.equal((await pageAfter(app)).tabs.length, 1, 'an image opens no tab');

  // A document and an image together: the document opens first and takes the image.
  const both = await dragSource(t, [next, img]);
  await drag(both, await pointOf(app, EDITOR));
  await waitFor(() => app.exec('return activeTab.filePath === arguments[0] && /\\.png\\)/.test(vditor.getValue())', next), { what: 'the image in the new tab' });
  assert.deepEqual(await tabPaths(app), [doc, next]);
  const docTab = await app.exec('return tabs[0].content');
  assert.equal([...docTab.matchAll(/\.png\)/g)].length, 1, 'the first document got no second copy');
});

// Drop positions count in the screen's pixels, which the page turns into its own.
test('on a window at twice the scale, an image dropped on the middle paragraph goes there', async (t) => {
  const { home, file } = folder();
  const doc = file('doc.md', '# Title\n\nfirst paragraph\n\nmiddle paragraph\n\nlast paragraph\n');
  const img = path.join(home, 'pic.png');
  fs.writeFileSync(img, PNG);
  const app = await startWith(t, home, {}, [doc], { scale: 2 });
  assert.equal(await app.exec('return window.devicePixelRatio'), 2);
  const src = await dragSource(t, [img]);
  await drag(src, await pointOf(app, 'return [...editorEl().querySelectorAll("p")].find((p) => p.textContent === "middle paragraph")'));
  await waitFor(() => app.exec('return /\\.png\\)/.test(vditor.getValue())'), { what: 'the image reference' });
  const md = await app.exec('return vditor.getValue()');
  const at = md.indexOf('.png)');
  assert.ok(at > md.indexOf('first paragraph') && at < md.indexOf('last paragraph'), 'between its neighbours: ' + md);
});
