// Key combinations and the two shortcut routers, on the real page scripts in jsdom.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage, key, tick } from './lib/page.mjs';

/** The physical key a US keyboard uses for a template key. */
function usCode(k) {
  if (/^[A-Z]$/.test(k)) return 'Key' + k;
  if (/^[0-9]$/.test(k)) return 'Digit' + k;
  if (/^F\d+$/.test(k)) return k;
  return { '=': 'Equal', '-': 'Minus', '/': 'Slash', ',': 'Comma', '[': 'BracketLeft', ']': 'BracketRight', '`': 'Backquote', Tab: 'Tab', '.': 'Period' }[k];
}

describe('combo and normalize', () => {
  const page = loadPage();
  const { window, ev } = page;
  const combo = (init) => ev('combo')(key(window, init));

  test('combinations of key events', () => {
    const cases = [
      // [event, combination]
      [{ key: 's', code: 'KeyS', ctrlKey: true }, 'Ctrl+S'],
      [{ key: 'S', code: 'KeyS', ctrlKey: true, shiftKey: true }, 'Ctrl+Shift+S'],
      [{ key: 's', code: 'KeyS', metaKey: true }, 'Ctrl+S'],
      [{ key: 'ß', code: 'KeyS', ctrlKey: true, altKey: true }, 'Ctrl+Alt+S'],
      // French AZERTY: the key typing "z" sits where US has W; it must be undo, never close-tab.
      [{ key: 'z', code: 'KeyW', ctrlKey: true }, 'Ctrl+Z'],
      [{ key: 'q', code: 'KeyA', ctrlKey: true }, 'Ctrl+Q'],
      // German QWERTZ: letters follow the character, punctuation the position.
      [{ key: 'z', code: 'KeyY', ctrlKey: true }, 'Ctrl+Z'],
      [{ key: '-', code: 'Slash', ctrlKey: true }, 'Ctrl+/'],
      [{ key: 'ü', code: 'BracketLeft', ctrlKey: true, shiftKey: true }, 'Ctrl+Shift+['],
      // Russian: no ASCII letter typed, so the position decides.
      [{ key: 'ы', code: 'KeyS', ctrlKey: true }, 'Ctrl+S'],
      // French digits row types symbols; digits still come from the position.
      [{ key: '&', code: 'Digit1', ctrlKey: true }, 'Ctrl+1'],
      [{ key: '!', code: 'Digit1', ctrlKey: true, shiftKey: true }, 'Ctrl+Shift+1'],
      [{ key: '%', code: 'Digit5', altKey: true, shiftKey: true }, 'Alt+Shift+5'],
      [{ key: '~', code: 'Backquote', ctrlKey: true, shiftKey: true }, 'Ctrl+Shift+`'],
      [{ key: '+', code: 'Equal', ctrlKey: true, shiftKey: true }, 'Ctrl+Shift+='],
      [{ key: 'Tab', code: 'Tab', ctrlKey: true, shiftKey: true }, 'Ctrl+Shift+Tab'],
      [{ key: 'F8', code: 'F8' }, 'F8'],
      [{ key: 'F5', code: 'F5', ctrlKey: true, shiftKey: true }, 'Ctrl+Shift+F5'],
      [{ key: ',', code: 'Comma', ctrlKey: true }, 'Ctrl+,'],
      // Keys that give no combination at all (numpad stays unbound).
      [{ key: '1', code: 'Numpad1', ctrlKey: true }, null],
      [{ key: 'Control', code: 'ControlLeft', ctrlKey: true }, null],
      [{ key: 'Enter', code: 'Enter' }, null],
      [{ key: 'ArrowUp', code: 'ArrowUp', ctrlKey: true }, null],
    ];
    for (const [init, want] of cases) assert.equal(combo(init), want, JSON.stringify(init));
  });

  test('normal forms of template key texts', () => {
    const normalize = ev('normalize');
    const cases = [
      ['Ctrl+S', 'Ctrl+S'], ['ctrl+shift+s', 'Ctrl+Shift+S'], ['Shift+Ctrl+S', 'Ctrl+Shift+S'],
      ['Shift+Alt+5', 'Alt+Shift+5'], ['Ctrl+Alt+S', 'Ctrl+Alt+S'], ['Ctrl+,', 'Ctrl+,'], ['Ctrl+-', 'Ctrl+-'],
      ['Ctrl+=', 'Ctrl+='], ['F11', 'F11'], ['Ctrl+Tab', 'Ctrl+Tab'], ['Ctrl+Shift+`', 'Ctrl+Shift+`'],
    ];
    for (const [text, want] of cases) assert.equal(normalize(text), want, text);
  });

  test('every bound template key can be typed: its US key event gives its normal form', () => {
    const normalize = ev('normalize');
    const bound = [...ev('shortcutTable()').keys()];
    assert.ok(bound.length >= 50, 'shortcut table has ' + bound.length);
    for (const menu of ev('menuTemplate()')) {
      const walk = (items) => {
        for (const it of items) {
          if (!it || typeof it !== 'object') continue;
          if (it.key && !it.native) {
            const parts = normalize(it.key).split('+');
            const k = parts.pop();
            const code = usCode(k);
            assert.ok(code, `no key for ${it.key}`);
            const e = { key: k.length === 1 ? k.toLowerCase() : k, code, ctrlKey: parts.includes('Ctrl'), altKey: parts.includes('Alt'), shiftKey: parts.includes('Shift') };
            assert.equal(combo(e), normalize(it.key), it.label);
            assert.ok(bound.includes(normalize(it.key)), it.label);
          }
          if (it.sub) walk(it.sub);
        }
      };
      walk(menu.items);
    }
  });

  test('native items are shown with their key but never bound', () => {
    const table = ev('shortcutTable()');
    for (const k of ['Ctrl+X', 'Ctrl+C', 'Ctrl+V', 'Ctrl+A', 'Ctrl+Shift+H']) assert.equal(table.has(k), false, k);
  });
});

describe('shortcut routers', () => {
  /** A page whose registry records what runs; an editor stand-in takes focus like the real one. */
  function setup() {
    const page = loadPage();
    const { window, document, ev } = page;
    ev(`window.__ran = [];
      for (const name of Object.keys(commands)) commands[name] = (...a) => window.__ran.push([name, ...a].join(' '));
      for (const name of ['quick-open', 'command-palette', 'global-search', 'ai', 'preferences', 'history']) commands[name] = (...a) => window.__ran.push([name, ...a].join(' '));`);
    const ed = document.createElement('div');
    ed.className = 'vditor';
    ed.innerHTML = '<div class="vditor-ir"><div class="vditor-reset" contenteditable="true" tabindex="0"></div></div><textarea class="vditor-sv"></textarea>';
    document.getElementById('vditor').appendChild(ed);
    const field = document.getElementById('file-filter');
    const targets = {
      editor: ed.querySelector('.vditor-reset'),
      source: ed.querySelector('.vditor-sv'),
      field,
      body: document.body,
    };
    const press = (where, init, { editorTakes = false } = {}) => {
      const t = targets[where];
      if (t !== document.body) t.focus();
      else if (document.activeElement) document.activeElement.blur();
      const before = window.__ran.length;
      // The editor's own handler runs between the two routers.
      const own = (e) => { if (editorTakes) e.preventDefault(); };
      ed.addEventListener('keydown', own);
      const e = key(window, init);
      t.dispatchEvent(e);
      ed.removeEventListener('keydown', own);
      return { ran: Array.from(window.__ran.slice(before)), prevented: e.defaultPrevented };
    };
    return { ...page, press };
  }

  test('what each key does where the focus is', () => {
    const { press } = setup();
    const S = { key: 's', code: 'KeyS', ctrlKey: true };
    const cases = [
      // [focus, event, options, commands run]
      ['editor', S, {}, ['save']],
      ['field', S, {}, ['save']],
      ['source', S, {}, ['save']],
      ['body', { key: 'n', code: 'KeyN', ctrlKey: true }, {}, ['new']],
      ['field', { key: 'f', code: 'KeyF', ctrlKey: true }, {}, []],
      ['editor', { key: 'f', code: 'KeyF', ctrlKey: true }, {}, ['find']],
      ['field', { key: 'b', code: 'KeyB', ctrlKey: true }, {}, []],
      ['field', { key: 'P', code: 'KeyP', ctrlKey: true, shiftKey: true }, {}, ['command-palette']],
      ['field', { key: 'F11', code: 'F11' }, {}, ['immersive']],
      // Editor keys: only with the focus in the editor, and only when the editor left them alone.
      ['editor', { key: 'b', code: 'KeyB', ctrlKey: true }, {}, ['fmt bold']],
      ['editor', { key: 'b', code: 'KeyB', ctrlKey: true }, { editorTakes: true }, []],
      ['body', { key: 'b', code: 'KeyB', ctrlKey: true }, {}, []],
      ['editor', { key: '=', code: 'Equal', ctrlKey: true }, {}, ['font 1']],
      ['editor', { key: '=', code: 'Equal', ctrlKey: true }, { editorTakes: true }, []],
      ['source', { key: '2', code: 'Digit2', ctrlKey: true }, {}, ['heading 2']],
      // On AZERTY the key typing "z" is undo for the editor, not close-tab.
      ['editor', { key: 'z', code: 'KeyW', ctrlKey: true }, {}, ['fmt undo']],
      ['editor', { key: 'w', code: 'KeyZ', ctrlKey: true }, {}, ['close-tab']],
      ['editor', { key: '-', code: 'Slash', ctrlKey: true }, {}, ['toggle-source']],
      ['editor', { key: '!', code: 'Digit1', ctrlKey: true, shiftKey: true }, {}, ['sidebar-tab outline']],
      ['editor', { key: 'Tab', code: 'Tab', ctrlKey: true }, {}, ['next-tab 1']],
      ['editor', { key: 'F8', code: 'F8' }, {}, ['focus-mode']],
      ['editor', { key: '%', code: 'Digit5', altKey: true, shiftKey: true }, {}, ['fmt strike']],
      // Native keys are the web view's.
      ['editor', { key: 'c', code: 'KeyC', ctrlKey: true }, {}, []],
      ['editor', { key: 'v', code: 'KeyV', ctrlKey: true }, {}, []],
    ];
    for (const [where, init, opt, want] of cases) {
      assert.deepEqual(press(where, init, opt).ran, want, `${where} ${JSON.stringify(init)}`);
    }
  });

  test('in a text field only the window keys act; every other bound key is the field\'s', () => {
    const { press, ev } = setup();
    const normalize = ev('normalize');
    const windowKeys = [
      ['Ctrl+S', 'save'], ['Ctrl+N', 'new'], ['Ctrl+O', 'open'], ['Ctrl+P', 'quick-open'], ['Ctrl+W', 'close-tab'],
      ['Ctrl+,', 'preferences'], ['Ctrl+Tab', 'next-tab 1'], ['Ctrl+Shift+P', 'command-palette'], ['Ctrl+Shift+S', 'save-as'],
      ['Ctrl+Shift+T', 'reopen-tab'], ['Ctrl+Shift+F', 'global-search'], ['Ctrl+Shift+A', 'ai'], ['Ctrl+Shift+O', 'open-folder'],
      ['Ctrl+Shift+L', 'toggle-sidebar'], ['F8', 'focus-mode'], ['F9', 'typewriter'], ['F11', 'immersive'],
    ];
    const event = (text) => {
      const parts = normalize(text).split('+');
      const k = parts.pop();
      return { key: k.length === 1 ? k.toLowerCase() : k, code: usCode(k), ctrlKey: parts.includes('Ctrl'), altKey: parts.includes('Alt'), shiftKey: parts.includes('Shift') };
    };
    for (const [text, ran] of windowKeys) assert.deepEqual(press('field', event(text)).ran, [ran], text);
    const rest = [...ev('shortcutTable()').keys()].filter((k) => !windowKeys.some(([w]) => w === k));
    assert.ok(rest.length >= 30, 'other bound keys: ' + rest.length);
    for (const text of rest) assert.deepEqual(press('field', event(text)).ran, [], text);
  });

  test('a key the palette shows runs the command of its palette row, from the editor', () => {
    const { press, ev } = setup();
    const rows = ev('PALETTE_COMMANDS').filter((c) => c.key);
    assert.ok(rows.length >= 20, 'palette rows with keys: ' + rows.length);
    const normalize = ev('normalize');
    for (const { palette: label, key: text, command: name, args } of rows) {
      const parts = normalize(text).split('+');
      const k = parts.pop();
      const init = { key: k.length === 1 ? k.toLowerCase() : k, code: usCode(k), ctrlKey: parts.includes('Ctrl'), altKey: parts.includes('Alt'), shiftKey: parts.includes('Shift') };
      assert.deepEqual(press('editor', init).ran, [[name, ...args].join(' ')], label);
    }
  });

  test('F2 renames outside fields and dialogs, only without modifiers', () => {
    const { press, document } = setup();
    const F2 = { key: 'F2', code: 'F2' };
    assert.deepEqual(press('body', F2).ran, ['rename-path']);
    assert.deepEqual(press('editor', F2).ran, ['rename-path']);
    assert.deepEqual(press('field', F2).ran, []);
    assert.deepEqual(press('body', { ...F2, ctrlKey: true }).ran, []);
    const m = document.createElement('div');
    m.className = 'modal-mask';
    document.body.appendChild(m);
    assert.deepEqual(press('body', F2).ran, []);
    m.remove();
  });

  test('a routed key is consumed; an unbound one is left alone', () => {
    const { press } = setup();
    assert.equal(press('editor', { key: 's', code: 'KeyS', ctrlKey: true }).prevented, true);
    assert.equal(press('editor', { key: 'g', code: 'KeyG', ctrlKey: true }).prevented, false);
    assert.equal(press('field', { key: 'f', code: 'KeyF', ctrlKey: true }).prevented, false);
  });

  test('reload keys are swallowed everywhere', () => {
    const { press } = setup();
    for (const init of [
      { key: 'F5', code: 'F5' }, { key: 'r', code: 'KeyR', ctrlKey: true },
      { key: 'R', code: 'KeyR', ctrlKey: true, shiftKey: true }, { key: 'F5', code: 'F5', ctrlKey: true, shiftKey: true },
    ]) {
      for (const where of ['editor', 'field', 'body']) {
        const r = press(where, init);
        assert.equal(r.prevented, true, `${where} ${JSON.stringify(init)}`);
        assert.deepEqual(r.ran, []);
      }
    }
  });

  test('input-method composition keys never act', () => {
    const { press } = setup();
    assert.deepEqual(press('editor', { key: 's', code: 'KeyS', ctrlKey: true, isComposing: true }).ran, []);
    assert.deepEqual(press('editor', { key: 'Process', code: 'KeyS', ctrlKey: true, keyCode: 229 }).ran, []);
    assert.deepEqual(press('editor', { key: 'b', code: 'KeyB', ctrlKey: true, isComposing: true }).ran, []);
  });

  test('under masks: only Ctrl+S, and only when every mask is a plain dialog', async () => {
    const { press, ev, window, document } = setup();
    const S = { key: 's', code: 'KeyS', ctrlKey: true };
    const N = { key: 'n', code: 'KeyN', ctrlKey: true };

    const dlg = ev(`openModal({ title: '偏好设置', body: '<input id="pref-x">' })`);
    document.getElementById('pref-x').focus();
    assert.deepEqual(press('body', S).ran, ['save']);
    assert.deepEqual(press('body', N).ran, []);

    // A question box (the close question, a save alert) stops saving, even above a dialog.
    const answer = ev(`window.api.modal({ title: '是否保存？', buttons: ['保存', '不保存', '取消'] })`);
    assert.deepEqual(press('body', S).ran, []);
    document.querySelector('[data-mask="ask"] .text-btn').click();
    await answer;
    assert.deepEqual(press('body', S).ran, ['save']);

    // So does the one-line prompt.
    const asked = ev(`promptInput({ title: '重命名', value: 'a.md' })`);
    assert.deepEqual(press('body', S).ran, []);
    document.querySelector('[data-mask="prompt"] .text-btn').click();
    assert.equal(await asked, null);

    dlg.close();
    assert.deepEqual(press('body', N).ran, ['new']);
    // A mask someone added by hand counts as a question.
    const m = document.createElement('div');
    m.className = 'modal-mask';
    document.body.appendChild(m);
    assert.deepEqual(press('body', S).ran, []);
    m.remove();
    await tick();
    assert.deepEqual(press('body', S).ran, ['save']);
    void window;
  });
});
