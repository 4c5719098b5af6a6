// Sending the same folder again after the sender canceled half way: the
// receiving page says the request continues an earlier attempt, proposes its
// folder, and the card keeps saying so while the rest arrives.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  Node, ThrottledRelay, closeWindows, describeTree, makeSendFolder, openWindow, screenshot, tempDir, until, visible,
} from './fixture.mjs';
import { addDevice, card, cardStatus, closedDialog, goTo, offer, send, typeOfferKey } from './ui.mjs';

const KEY = 'amber-fox-lantern';
const EARLIER = /Continues an earlier attempt: [\d.]+ MB already here/;
let alder, birch, relay, pageA, pageB, source;

before(async () => {
  [alder, birch] = await Promise.all([new Node({ name: 'Alder' }).start(), new Node({ name: 'Birch' }).start()]);
  relay = await new ThrottledRelay(birch.port, 3 * 1024 * 1024).start();
  source = makeSendFolder(tempDir('zelto-web-src-'), 'Holiday', 20);
  pageA = await openWindow(alder);
  pageB = await openWindow(birch);
});

after(async () => {
  await closeWindows();
  await relay?.stop();
  await Promise.all([alder, birch].map((n) => n?.dispose()));
  fs.rmSync(path.dirname(source), { recursive: true, force: true });
});

async function accept(key) {
  const incoming = await offer(pageB, 'Alder');
  await typeOfferKey(incoming, key, true);
  return incoming;
}

test('a folder sent again after a cancel continues where the first attempt stopped', async () => {
  await addDevice(pageA, `127.0.0.1:${relay.port}`, 'Birch');
  await send(pageA, 'Birch', [source], KEY);
  const first = await accept(KEY);
  // A first attempt has nothing to continue.
  assert.equal(await first.getByText(EARLIER).count(), 0);
  await first.getByRole('button', { name: 'Accept and start' }).click();
  await closedDialog(pageB, 'Alder wants to send you files');

  // The big file is a good part in when the sender cancels.
  await until('the first attempt a third of the way', async () => {
    const text = await card(pageB, 'Holiday').first().innerText();
    const percent = Number((text.match(/(\d+(?:\.\d)?)%/) || [])[1]);
    return percent >= 30;
  }, 60000, 50);
  await card(pageA, 'Holiday').first().getByRole('button', { name: 'Cancel' }).click();
  await cardStatus(pageB, 'Holiday', 'Canceled');

  await goTo(pageA, 'Nearby');
  await send(pageA, 'Birch', [source], KEY);
  const again = await accept(KEY);
  await visible(again.getByText(EARLIER));
  await screenshot(pageB, 'offer-continues');
  await again.getByRole('button', { name: 'Accept and start' }).click();
  await closedDialog(pageB, 'Alder wants to send you files');
  await visible(card(pageB, 'Holiday').first().getByText(EARLIER));
  await screenshot(pageB, 'transfers-continues');
  await cardStatus(pageB, 'Holiday', 'Complete', 60000);
  await cardStatus(pageA, 'Holiday', 'Complete', 60000);
  // Into the same folder, not a "Holiday (2)" beside it.
  assert.deepEqual(describeTree(path.join(birch.saveDir, 'Holiday')), describeTree(source));
  assert.equal(fs.existsSync(path.join(birch.saveDir, 'Holiday (2)')), false);
  assert.deepEqual(pageA.errors, []);
  assert.deepEqual(pageB.errors, []);
});
