// Trusted devices: ticking "Always accept" in the offer dialog saves the
// sender with its key and folder; its next transfer starts without a dialog
// and says so in a toast; Settings lists it and removes it, after which
// offers ask again.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { Node, closeWindows, hidden, openWindow, screenshot, tempDir, visible, writeFile } from './fixture.mjs';
import { addDevice, cardStatus, closedDialog, dialog, goTo, offer, send, toast, typeOfferKey } from './ui.mjs';

const KEY = 'quiet-otter-harbour';
const TRUST_LABEL = /^Always accept from this device with this key into this folder/;
let alder, birch, pageA, pageB, source;

before(async () => {
  [alder, birch] = await Promise.all([new Node({ name: 'Alder' }).start(), new Node({ name: 'Birch' }).start()]);
  source = tempDir('zelto-web-src-');
  for (const [i, name] of ['first.txt', 'second.txt', 'third.txt'].entries()) {
    writeFile(path.join(source, name), 4096 + i, 40 + i);
  }
  pageA = await openWindow(alder);
  pageB = await openWindow(birch);
  await addDevice(pageA, `127.0.0.1:${birch.port}`, 'Birch');
});

after(async () => {
  await closeWindows();
  await Promise.all([alder?.dispose(), birch?.dispose()]);
});

test('a trusted sender is accepted without asking until it is removed in Settings', async () => {
  // First transfer: the user ticks the box and accepts.
  await send(pageA, 'Birch', [path.join(source, 'first.txt')], KEY);
  const incoming = await offer(pageB, 'Alder');
  await typeOfferKey(incoming, KEY, true);
  await incoming.getByRole('checkbox', { name: TRUST_LABEL }).check();
  await screenshot(pageB, 'offer-dialog-trust');
  await incoming.getByRole('button', { name: 'Accept and start' }).click();
  await toast(pageB, 'Transfers from Alder with this key now start on their own');
  await cardStatus(pageB, 'first.txt', 'Complete');
  const saved = birch.readConfig().trusted_devices;
  assert.match(saved, /^[a-z0-9]+\/[0-9a-f]+\//);
  assert.ok(!saved.includes(KEY));

  await goTo(pageB, 'Settings');
  const card = pageB.locator('.scard').filter({ hasText: 'Trusted devices' });
  await visible(card.getByText('Alder', { exact: true }));
  await visible(card.getByText(birch.saveDir, { exact: true }));
  await hidden(pageB.locator('[aria-live] > *'));
  await card.scrollIntoViewIfNeeded();
  await screenshot(pageB, 'settings-trusted');

  // The next one starts by itself: a toast, no dialog.
  await goTo(pageA, 'Nearby');
  await send(pageA, 'Birch', [path.join(source, 'second.txt')], KEY);
  await toast(pageB, 'Accepted automatically from Alder');
  await goTo(pageB, 'Transfers');
  await cardStatus(pageB, 'second.txt', 'Complete');
  await screenshot(pageB, 'transfers-auto-accepted');
  assert.equal(await dialog(pageB, 'wants to send you files').count(), 0);
  assert.deepEqual(fs.readFileSync(path.join(birch.saveDir, 'second.txt')),
    fs.readFileSync(path.join(source, 'second.txt')));

  // Removed: the entry goes, and the next offer asks again.
  await goTo(pageB, 'Settings');
  await card.getByRole('button', { name: 'Remove Alder' }).click();
  await toast(pageB, 'Alder is no longer trusted');
  await hidden(card.getByText('Alder', { exact: true }));
  await visible(card.getByText('None yet.', { exact: false }));
  assert.equal(birch.readConfig().trusted_devices, undefined);

  await goTo(pageA, 'Nearby');
  await send(pageA, 'Birch', [path.join(source, 'third.txt')], KEY);
  const third = await offer(pageB, 'Alder');
  assert.equal(await third.getByRole('checkbox', { name: TRUST_LABEL }).isChecked(), false);
  await third.getByRole('button', { name: 'Decline' }).click();
  await closedDialog(pageB, 'Alder wants to send you files');
  assert.deepEqual(pageA.errors, []);
  assert.deepEqual(pageB.errors, []);
});
