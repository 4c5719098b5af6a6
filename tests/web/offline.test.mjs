// The connection line: red when the node stops answering, green again when
// it is back.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { Node, closeWindows, openWindow, screenshot, visible } from './fixture.mjs';

test('"Engine not responding" while the node is stopped, "Online" once it is back', async (t) => {
  const node = await new Node({ name: 'Alder' }).start();
  t.after(async () => { await closeWindows(); await node.dispose(); });

  const page = await openWindow(node);
  await visible(page.getByText('Online', { exact: true }));
  await node.stop();
  await visible(page.getByText('Engine not responding', { exact: true }), 10000);
  // The views keep the last snapshot.
  await visible(page.getByText('Alder', { exact: true }));
  await screenshot(page, 'offline');

  await node.restart();
  await visible(page.getByText('Online', { exact: true }), 10000);
  assert.equal(await page.getByText('Engine not responding').count(), 0);
  assert.deepEqual(page.errors, []);
});
