// Hostile documents against the page's cleaner: every case of the corpus through the editor's
// engine and the cleaner comes out inert, also when a browser parses the result again; what
// a document may rightly hold stays; page links never navigate and open each address once.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { JSDOM, VirtualConsole } from 'jsdom';
import { loadPage, ROOT, tick } from './lib/page.mjs';
import { CASES, hostileDocument } from '../fixtures/hostile/corpus.mjs';
import { activeParts } from '../fixtures/hostile/inspect.mjs';

const LUTE = fs.readFileSync(path.join(ROOT, 'node_modules/vditor/dist/js/lute/lute.min.js'), 'utf8');

function cleanerPage() {
  const p = loadPage({ handlers: { open_external: () => null } });
  p.ev(LUTE);
  p.ev(`window.engine = Lute.New(); engine.SetSanitize(true); engine.SetToC(true); engine.SetMark(true);
    engine.SetFootnotes(true); engine.SetInlineMathAllowDigitAfterOpenMarker(true);`);
  return p;
}

/** Opens markup the way a browser opens a written file, scripts on; answers what ran. */
async function ranIn(html) {
  // Style sheets jsdom cannot read are no concern here.
  const dom = new JSDOM(`<!doctype html><body>${html}</body>`, { runScripts: 'dangerously', pretendToBeVisual: true, virtualConsole: new VirtualConsole() });
  await tick(20);
  for (const el of dom.window.document.querySelectorAll('*')) {
    for (const type of ['click', 'mouseover', 'focus', 'error', 'load', 'toggle']) {
      el.dispatchEvent(new dom.window.Event(type, { bubbles: true }));
    }
  }
  await tick(10);
  const ran = dom.window.__pwned;
  dom.window.close();
  return ran;
}

describe('the cleaner', () => {
  test('every corpus case, through the engine and raw, is inert and stays inert when parsed again', async () => {
    const p = cleanerPage();
    for (const [id, md] of CASES) {
      for (const [how, html] of [['engine', p.window.engine.Md2HTML(md)], ['raw', md]]) {
        const out = p.window.inertHTML(html);
        assert.deepEqual(activeParts(out), [], `${id} (${how}): ${out.slice(0, 200)}`);
        assert.equal(p.window.inertHTML(out), out, `${id} (${how}) settles`);
        assert.equal(await ranIn(out), undefined, `${id} (${how}) ran`);
      }
    }
    assert.equal(p.window.__pwned, undefined);
  });

  test('disguised script addresses are dropped; what a document may hold is kept', () => {
    const p = cleanerPage();
    const attr = (html, sel, name) => {
      const d = new JSDOM(p.window.inertHTML(html)).window.document.querySelector(sel);
      return d ? d.getAttribute(name) : 'gone';
    };
    const dropped = [
      ['<a href="JAVASCRIPT:x()">t</a>', 'a', 'href'],
      ['<a href="&#106;ava&#x73;cript&colon;x()">t</a>', 'a', 'href'],
      ['<a href="java&#9;script:x()">t</a>', 'a', 'href'],
      ['<a href="java\nscript:x()">t</a>', 'a', 'href'],
      ['<a href="\u0001\u0002 javascript:x()">t</a>', 'a', 'href'],
      ['<a href="vbscript:x">t</a>', 'a', 'href'],
      ['<a href="data:text/html,<script>x()</script>">t</a>', 'a', 'href'],
      ['<a href=" DATA:text/html;base64,PHNjcmlwdD4=">t</a>', 'a', 'href'],
      ['<img src="javascript:x()">', 'img', 'src'],
      ['<img srcset="a.png 1x, javascript:x() 2x">', 'img', 'srcset'],
      ['<video poster="javascript:x()"></video>', 'video', 'poster'],
      ['<div style="background:url( \'javascript:x()\')">t</div>', 'div', 'style'],
      ['<svg><image href="data:image/svg+xml,<svg onload=x()>"/></svg>', 'image', 'href'],
      ['<math href="javascript:x()"><mi>x</mi></math>', 'math', 'href'],
    ];
    for (const [html, sel, name] of dropped) assert.equal(attr(html, sel, name), null, html);
    const gone = ['<iframe src="mirelo://localhost/renderer/index.html"></iframe>', '<iframe src="notes.html"></iframe>',
      '<iframe src="https://example.org/" srcdoc="<b>x</b>"></iframe>', '<svg><set attributeName="href" to="x"/></svg>',
      '<style>@import "https://example.org/x.css";</style>', '<noscript><b>x</b></noscript>'];
    for (const html of gone) assert.equal(activeParts(p.window.inertHTML(html)).length, 0, html);
    for (const html of gone.slice(0, 3)) assert.equal(attr(html, 'iframe', 'src'), 'gone', html);
    const kept = [
      ['<a href="https://example.org/a?b=1,c;d">t</a>', 'a', 'href', 'https://example.org/a?b=1,c;d'],
      ['<a href="mailto:a@b.cn">t</a>', 'a', 'href', 'mailto:a@b.cn'],
      ['<a href="other.md#part">t</a>', 'a', 'href', 'other.md#part'],
      ['<a href="#标题">t</a>', 'a', 'href', '#标题'],
      ['<a href="javascript-notes.md">t</a>', 'a', 'href', 'javascript-notes.md'],
      ['<img src="data:image/png;base64,QUJD">', 'img', 'src', 'data:image/png;base64,QUJD'],
      ['<img src="data:image/svg+xml;base64,PHN2Zy8+">', 'img', 'src', 'data:image/svg+xml;base64,PHN2Zy8+'],
      ['<img src="asset://localhost/%2Fhome%2Fu/a.png">', 'img', 'src', 'asset://localhost/%2Fhome%2Fu/a.png'],
      ['<iframe src="https://www.youtube.com/embed/abcdefghijk" allowfullscreen></iframe>', 'iframe', 'src', 'https://www.youtube.com/embed/abcdefghijk'],
      ['<span style="color:red;background:url(a.png)">t</span>', 'span', 'style', 'color:red;background:url(a.png)'],
      ['<svg><a href="https://example.org/"><text>t</text></a></svg>', 'a', 'href', 'https://example.org/'],
    ];
    for (const [html, sel, name, want] of kept) assert.equal(attr(html, sel, name), want, html);
    // A form's fields stay as text to read; only the sending goes.
    assert.match(p.window.inertHTML('<form action="https://example.org/"><label>名字</label></form>'), /^<label>名字<\/label>$/);
  });

  test('the whole corpus as one document keeps its readable text', () => {
    const p = cleanerPage();
    const out = p.window.inertHTML(p.window.engine.Md2HTML(hostileDocument('/tmp/never')));
    const text = new JSDOM(out).window.document.body.textContent;
    for (const id of ['md-link-js', 'a-js-entity', 'details-ontoggle', 'table-cell', 'mxss-p-attr']) {
      assert.match(text, new RegExp(id), id);
    }
    assert.deepEqual(activeParts(out), []);
  });
});

describe('links of the page', () => {
  /** Clicks an anchor of the page; answers whether the default was cancelled and what was opened. */
  async function click(p, markup, { taken = false } = {}) {
    const box = p.document.createElement('div');
    box.innerHTML = markup;
    p.document.body.appendChild(box);
    const a = box.querySelector('a');
    if (taken) a.addEventListener('click', (e) => e.preventDefault());
    const before = p.layer.calls.filter((c) => c.cmd === 'open_external').length;
    const e = new p.window.MouseEvent('click', { bubbles: true, cancelable: true });
    (a.querySelector('text') || a).dispatchEvent(e);
    await tick();
    box.remove();
    return { prevented: e.defaultPrevented, opened: p.layer.calls.filter((c) => c.cmd === 'open_external').slice(before).map((c) => c.args.url) };
  }

  test('web and mail addresses open once, every other link is held, a handled click is left alone', async () => {
    const p = loadPage({ handlers: { open_external: () => null } });
    const cases = [
      ['<a href="https://example.org/x">t</a>', {}, { prevented: true, opened: ['https://example.org/x'] }],
      ['<a href="MAILTO:a@b.cn">t</a>', {}, { prevented: true, opened: ['MAILTO:a@b.cn'] }],
      ['<a href="www.example.org/p">t</a>', {}, { prevented: true, opened: ['https://www.example.org/p'] }],
      ['<a href="javascript:top.__pwned=1">t</a>', {}, { prevented: true, opened: [] }],
      ['<a href=" javascript:top.__pwned=1">t</a>', {}, { prevented: true, opened: [] }],
      ['<a href="file:///etc/passwd">t</a>', {}, { prevented: true, opened: [] }],
      ['<a href="data:text/html,x">t</a>', {}, { prevented: true, opened: [] }],
      ['<a href="index.html?again">t</a>', {}, { prevented: true, opened: [] }],
      ['<a href="">t</a>', {}, { prevented: true, opened: [] }],
      ['<svg><a href="javascript:1"><text>t</text></a></svg>', {}, { prevented: true, opened: [] }],
      ['<svg><a xlink:href="index.html"><text>t</text></a></svg>', {}, { prevented: true, opened: [] }],
      ['<a href="#part">t</a>', {}, { prevented: false, opened: [] }],
      ['<a href="https://example.org/x">t</a>', { taken: true }, { prevented: true, opened: [] }],
    ];
    for (const [markup, how, want] of cases) assert.deepEqual(await click(p, markup, how), want, markup);
  });

  test('the About link opens the site once', async () => {
    const p = loadPage({ handlers: { get_settings: () => ({ version: '1.0.0' }), open_external: () => null } });
    await p.ev('showAbout()');
    p.document.querySelector('.about-link').click();
    await tick();
    assert.equal(p.layer.calls.filter((c) => c.cmd === 'open_external').length, 1);
  });
});

// What the engine's own sanitiser lets through, as each renderer meets it.
const PAST_ENGINE = [
  '<a href="\u0001javascript:top.__pwned=1">ctrl</a>',
  '<svg><a><animate attributeName="href" values="javascript:top.__pwned=1"/><text>anim</text></a></svg>',
  '[data](data:text/html;base64,PHNjcmlwdD50b3AuX19wd25lZD0xPC9zY3JpcHQ+)',
].join('\n\n');

describe('renderers', () => {
  test('the AI panel shows an answer without what the engine let through', async () => {
    const p = cleanerPage();
    p.ev(`vditor = { getCurrentMode: () => 'sv', getValue: () => '正文', focus() {}, lute: engine };
      state.settings = { ai: { provider: 'custom', baseUrl: 'http://127.0.0.1:9/v1', model: 'm', temperature: 0.7, prompts: [] } };
      const ta = document.createElement('textarea'); ta.className = 'vditor-sv'; document.getElementById('vditor').appendChild(ta);`);
    assert.notDeepEqual(activeParts(p.window.engine.Md2HTML(PAST_ENGINE)), [], 'the engine alone keeps them');
    p.layer.invoke = async (cmd, args) => { p.layer.calls.push({ cmd, args }); return null; };
    p.ev(`openAI('explain')`);
    const req = p.layer.calls.find((c) => c.cmd === 'ai_chat').args.req;
    p.layer.emit('ai-chunk', [req.id, PAST_ENGINE, '']);
    p.layer.emit('ai-done', [req.id]);
    await tick(40);
    const out = p.document.querySelector('.ai-out');
    assert.match(out.textContent, /ctrl[\s\S]*anim[\s\S]*data/);
    assert.deepEqual(activeParts(out.innerHTML), []);
  });

  test('the history preview stays inert while diagrams draw into it later', async () => {
    const p = cleanerPage();
    p.ev(`window.Vditor = { preview(el, md, o) {
      el.innerHTML = o.transform(engine.Md2HTML(md));
      // A diagram renderer draws its picture a moment later, links and all.
      setTimeout(() => {
        el.insertAdjacentHTML('beforeend', '<div class="language-mermaid"><svg><a xlink:href="javascript:top.__pwned=1"><text>n</text></a></svg></div>');
        const a = el.querySelector('svg a');
        setTimeout(() => a.setAttribute('href', 'javascript:top.__pwned=2'), 5);
      }, 5);
      return Promise.resolve();
    } };
    window.hvDiv = document.createElement('div'); document.body.appendChild(hvDiv);
    _hvPreview(hvDiv, ${JSON.stringify(PAST_ENGINE)});`);
    await tick(40);
    const html = p.window.hvDiv.innerHTML;
    assert.match(html, /language-mermaid/);
    assert.deepEqual(activeParts(html), []);
  });
});
