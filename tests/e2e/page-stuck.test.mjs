// A page whose web process is stuck again soon after a reload, as under a document that holds
// it: it is asked about as a page that keeps ending is, and may start without the documents.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { waitFor, xdotool } from './lib/app.mjs';
import { draftFiles } from './flows-helpers.mjs';
import { draftTexts, plainDirty, backWithDraft, nativeQuestion, clickRightButton } from './page-process-helpers.mjs';

test('a page stuck again soon after a reload is asked about, and can start without the documents', async (t) => {
  const s = await plainDirty(t, {});
  const draftsBefore = draftFiles(s.home).sort();
  process.kill(s.web, 'SIGKILL');
  await backWithDraft(s);
  const [again] = s.others();
  t.after(() => { try { process.kill(again, 'SIGCONT'); process.kill(again, 'SIGKILL'); } catch {} });
  // Stuck as under a document whose page never lets go: the plain reload offer would only load it again.
  process.kill(again, 'SIGSTOP');
  xdotool('key', 'x');
  const dialog = await nativeQuestion('页面反复没有响应', 60000);
  // 不恢复文档 is the right-hand button.
  clickRightButton(dialog);
  await waitFor(() => !fs.existsSync(`/proc/${again}`) || /^State:\s+Z/m.test(fs.readFileSync(`/proc/${again}/status`, 'utf8')),
    { what: 'the stuck process to end', timeout: 15000 });
  xdotool('windowactivate', '--sync', s.win);
  await waitFor(() => s.others().some((p) => p !== again), { what: 'a fresh web process', timeout: 20000 });
  await s.typedInto('freshword', 'a draft of the fresh page');
  const texts = draftTexts(s.home);
  assert.ok(texts.some((c) => typeof c === 'string' && c.includes('freshword') && !c.includes('第一段')), JSON.stringify(texts));
  for (const n of draftsBefore) assert.ok(draftFiles(s.home).includes(n), `${n} kept`);
});
