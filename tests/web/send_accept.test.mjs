// Adding devices by IP, then a folder sent from one page and accepted with
// the key in the other, watched to the end on both.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  Node, ThrottledRelay, closeWindows, describeTree, dressForDocs, hidden, makeSendFolder, openWindow, screenshot,
  tempDir, until, visible,
} from './fixture.mjs';
import {
  addDevice, card, cardStatus, closedDialog, device, dialog, goTo, offer, openDialog, send, toast,
  typeOfferKey,
} from './ui.mjs';

const KEY = 'amber-fox-lantern';
let alder, birch, cedar, relay, pageA, pageB, source;

before(async () => {
  [alder, birch, cedar] = await Promise.all([
    new Node({ name: 'Alder' }).start(), new Node({ name: 'Birch' }).start(), new Node({ name: 'Cedar' }).start(),
  ]);
  // Birch is reached through a relay that passes 3 MB/s, so the 20 MiB file
  // takes several seconds on loopback.
  relay = await new ThrottledRelay(birch.port, 3 * 1024 * 1024).start();
  source = makeSendFolder(tempDir('zelto-web-src-'), 'Holiday', 20);
  pageA = await openWindow(alder, {
    prepare: (page) => dressForDocs(page, { peerIps: { Birch: '192.168.1.23', Cedar: '192.168.1.31' } }),
  });
  pageB = await openWindow(birch);
});

after(async () => {
  await closeWindows();
  await relay?.stop();
  await Promise.all([alder, birch, cedar].map((n) => n?.dispose()));
});

test('adding a device by IP: mistakes are explained, devices appear on the radar', async () => {
  await visible(pageA.getByText('Scanning your network'));
  const cases = [
    ['', 'Enter an IP like 192.168.1.20'],
    ['nas.local', 'Enter an IP like 192.168.1.20'],
    ['127.0.0.1:1', 'No Zelto app answered at 127.0.0.1:1'],
    [`127.0.0.1:${alder.port}`, "That's this computer"],
  ];
  for (const [address, message] of cases) {
    const sheet = await addDevice(pageA, address);
    await visible(sheet.getByText(message));
    if (address === 'nas.local') await screenshot(pageA, 'add-device-error');
    await pageA.keyboard.press('Escape');
    await closedDialog(pageA, 'Add a device by IP');
  }

  await addDevice(pageA, `127.0.0.1:${relay.port}`, 'Birch');
  await addDevice(pageA, ` 127.0.0.1:${cedar.port} `, 'Cedar');
  await visible(pageA.getByText('2 devices nearby'));
  // The status line of an idle device is its address.
  await visible(device(pageA, 'Cedar').getByText('192.168.1.31'));
  // The README's picture, once the toasts are gone.
  await hidden(pageA.locator('[aria-live] > *'));
  await screenshot(pageA, 'nearby', { docs: true });
  assert.deepEqual(pageA.errors, []);
});

test('a folder sent with a key arrives complete and identical', async () => {
  await device(pageA, 'Birch').first().click();
  const sheet = await openDialog(pageA, 'Send to Birch');
  await visible(sheet.getByText('Nothing selected yet'));
  await sheet.getByPlaceholder('Type a key or generate one').fill(KEY);
  await visible(sheet.getByText('Will be saved as your default key'));
  const sendButton = sheet.getByRole('button', { name: 'Send', exact: true });
  assert.equal(await sendButton.isEnabled(), false, 'Send needs something selected');
  await pageA.keyboard.press('Escape');
  await closedDialog(pageA, 'Send to Birch');

  await send(pageA, 'Birch', [source], KEY);
  await toast(pageA, 'Preparing 1 item for Birch');
  // Sending with a new key makes it the default.
  await visible(pageA.getByText('Key set', { exact: true }));
  await cardStatus(pageA, 'Holiday', 'Waiting for Birch');
  await visible(card(pageA, 'Holiday').getByText('Tell Birch your encryption key so they can accept.'));
  await screenshot(pageA, 'transfers-waiting');

  // The offer opens by itself on the receiving page.
  const incoming = await offer(pageB, 'Alder');
  await visible(incoming.getByText('5 files'));
  await visible(incoming.getByText('Holiday'));
  await visible(incoming.getByText('Ask the sender for their encryption key.'));
  assert.equal(await incoming.getByRole('button', { name: 'Accept and start' }).isEnabled(), false);
  await typeOfferKey(incoming, KEY, true);
  await screenshot(pageB, 'offer-dialog');
  await incoming.getByRole('button', { name: 'Accept and start' }).click();
  await toast(pageB, `Accepted. Receiving into ${birch.saveDir}`);
  await closedDialog(pageB, 'Alder wants to send you files');

  // Progress while the relay holds the pace: the card, and the device's tile.
  await until('visible progress and speed on the sending page', async () => {
    const text = await card(pageA, 'Holiday').first().innerText();
    const percent = Number((text.match(/(\d+(?:\.\d)?)%/) || [])[1]);
    return text.includes('Sending') && percent >= 10 && percent <= 85 &&
      /Speed\s+[\d.]+ [KMG]?B\/s/i.test(text) && /Time left\s+\d/i.test(text);
  }, 30000, 50);
  await Promise.all([screenshot(pageA, 'transfer', { docs: true }), cardStatus(pageB, 'Holiday', 'Receiving')]);
  await goTo(pageA, 'Nearby');
  await visible(device(pageA, 'Birch').getByText(/Sending \d+%/));
  await Promise.all([screenshot(pageA, 'nearby-sending'), screenshot(pageB, 'transfers-receiving')]);
  await goTo(pageA, 'Transfers');

  await cardStatus(pageA, 'Holiday', 'Complete', 60000);
  await cardStatus(pageB, 'Holiday', 'Complete', 60000);
  await toast(pageA, 'Sent Holiday to Birch');
  await toast(pageB, 'Received Holiday from Alder');
  await screenshot(pageB, 'transfers-complete');
  assert.deepEqual(describeTree(path.join(birch.saveDir, 'Holiday')), describeTree(source));

  // Clear finished empties the list.
  await pageA.getByRole('button', { name: 'Clear finished' }).click();
  await visible(pageA.getByText('No transfers yet'));
  assert.equal(await dialog(pageB, 'wants to send you files').count(), 0);
  assert.deepEqual(pageA.errors, []);
  assert.deepEqual(pageB.errors, []);
});
