// A link that stops carrying anything in the middle of a transfer: both
// pages say the transfer is stalled and whom it waits for, without speed or
// time left; then both give the connection up and show "Reconnecting", and
// once the link carries again the folder arrives whole. Timers run twice as
// fast (a stall limit of 7.5 s).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  Node, ThrottledRelay, closeWindows, describeTree, makeSendFolder, openWindow, screenshot, tempDir, until, visible,
} from './fixture.mjs';
import { addDevice, card, cardStatus, closedDialog, offer, send, typeOfferKey } from './ui.mjs';

const KEY = 'quiet-harbour-lamp';
const env = { ZELTO_TEST_TIME_SCALE: '2' };
let alder, birch, relay, pageA, pageB, source;

before(async () => {
  [alder, birch] = await Promise.all([new Node({ name: 'Alder', env }).start(), new Node({ name: 'Birch', env }).start()]);
  relay = await new ThrottledRelay(birch.port, 3 * 1024 * 1024).start();
  source = makeSendFolder(tempDir('zelto-web-src-'), 'Holiday', 30);
  pageA = await openWindow(alder);
  pageB = await openWindow(birch);
});

after(async () => {
  await closeWindows();
  await relay?.stop();
  await Promise.all([alder, birch].map((n) => n?.dispose()));
  fs.rmSync(path.dirname(source), { recursive: true, force: true });
});

// The values of the card's first two stat boxes: speed and time left.
async function speedAndTimeLeft(page) {
  const values = card(page, 'Holiday').first().locator('.stat .v');
  return [await values.nth(0).innerText(), await values.nth(1).innerText()];
}

test('a dead link shows as stalled on both sides, then reconnecting, and the transfer resumes', async () => {
  await addDevice(pageA, `127.0.0.1:${relay.port}`, 'Birch');
  await send(pageA, 'Birch', [source], KEY);
  const incoming = await offer(pageB, 'Alder');
  await typeOfferKey(incoming, KEY, true);
  await incoming.getByRole('button', { name: 'Accept and start' }).click();
  await closedDialog(pageB, 'Alder wants to send you files');
  await until('the transfer a part of the way', async () => {
    const text = await card(pageB, 'Holiday').first().innerText();
    return Number((text.match(/(\d+(?:\.\d)?)%/) || [])[1]) >= 15;
  }, 60000, 50);

  relay.hold();
  await cardStatus(pageB, 'Holiday', 'Stalled');
  await visible(card(pageB, 'Holiday').first().getByText('Stalled, waiting for Alder'));
  assert.deepEqual(await speedAndTimeLeft(pageB), ['--', '--']);
  await cardStatus(pageA, 'Holiday', 'Stalled');
  await visible(card(pageA, 'Holiday').first().getByText('Stalled, waiting for Birch'));
  assert.deepEqual(await speedAndTimeLeft(pageA), ['--', '--']);
  await screenshot(pageA, 'transfer-stalled');

  await cardStatus(pageA, 'Holiday', 'Reconnecting');
  await cardStatus(pageB, 'Holiday', 'Reconnecting');
  relay.release();
  await cardStatus(pageB, 'Holiday', 'Complete', 60000);
  await cardStatus(pageA, 'Holiday', 'Complete', 60000);
  assert.deepEqual(describeTree(path.join(birch.saveDir, 'Holiday')), describeTree(source));
  assert.deepEqual(pageA.errors, []);
  assert.deepEqual(pageB.errors, []);
});
