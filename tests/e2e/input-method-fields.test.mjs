// The first assistant panel, find bar and rename of a session keep the keys typed into them,
// through the session's real input method and without one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { waitFor, sleep, xdotool } from './flows-helpers.mjs';
import { HAVE_IME, startWithIME, composeWord, clickTextEnd, twoDocs } from './ime-helpers.mjs';

const skip = HAVE_IME ? false : 'the session has no input method';

/** The first opening of a field from the editor in a session, and what finds the field. */
const FIELDS = [
  ['the assistant', 'ctrl+shift+a', '.ai-input'],
  ['the find bar', 'ctrl+f', '#find-input'],
  ['the rename', 'F2', '.modal-input'],
];

for (const withIME of [true, false]) {
  test(`the first assistant panel, find bar and rename keep the keys${withIME ? ' through the input method' : ' (no input method)'}`,
    { skip: withIME ? skip : false }, async () => {
      for (const [name, key, field] of FIELDS) {
        const { home, a, b } = twoDocs();
        const app = await startWithIME({ home, args: [a, b] }, withIME);
        try {
          await waitFor(() => app.exec('return activeTab && activeTab.filePath === arguments[0]', b), { what: 'b.md active' });
          await clickTextEnd(app);
          const before = await app.exec('return vditor.getValue()');
          xdotool('key', key);
          await waitFor(() => app.exec('const f = document.querySelector(arguments[0]); return !!f && f.offsetWidth > 0;', field), { what: `${name} open` });
          await sleep(300);
          if (withIME) assert.equal(await composeWord(app, 'runse'), '润色', name);
          else xdotool('type', '--delay', '40', 'runse');
          const want = withIME ? '润色' : 'runse';
          await waitFor(() => app.exec('const f = document.querySelector(arguments[0]); return !!f && f.value.includes(arguments[1]);', field, want),
            { what: `"${want}" in ${name}` }).catch(async (e) => {
            throw new Error(e.message + ' ' + JSON.stringify(await app.exec('return [document.activeElement && document.activeElement.className, vditor.getValue()]')));
          });
          assert.equal(await app.exec('return document.activeElement === document.querySelector(arguments[0])', field), true, `${name} keeps the focus`);
          assert.equal(await app.exec('return vditor.getValue()'), before, `${name}: the document is untouched`);
        } finally {
          await app.close();
        }
      }
    });
}
