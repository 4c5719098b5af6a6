// Pairing in the page: "Pair" on a device's tile asks the other device,
// which shows a code in a dialog of its own; a wrong code is refused with
// the tries left on both sides, the right one pairs both. Then a send needs
// no key, the offer says so and may be accepted from then on into its
// folder; Settings lists the pairing and Unpair ends it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { Node, closeWindows, hidden, openWindow, screenshot, tempDir, visible, writeFile } from './fixture.mjs';
import { addDevice, addPath, cardStatus, closedDialog, device, goTo, offer, openDialog, toast } from './ui.mjs';

let alder, birch, pageA, pageB, source;

before(async () => {
  [alder, birch] = await Promise.all([new Node({ name: 'Alder' }).start(), new Node({ name: 'Birch' }).start()]);
  source = tempDir('zelto-web-src-');
  writeFile(path.join(source, 'paired.txt'), 6000, 61);
  writeFile(path.join(source, 'again.txt'), 7000, 62);
  pageA = await openWindow(alder);
  pageB = await openWindow(birch);
  await addDevice(pageA, `127.0.0.1:${birch.port}`, 'Birch');
});

after(async () => {
  await closeWindows();
  await Promise.all([alder?.dispose(), birch?.dispose()]);
});

test('two devices pair by a code, then send without a key until unpaired', async () => {
  await closedDialog(pageA, 'Add a device by IP');
  await screenshot(pageA, 'nearby-pair-button');
  await pageA.getByRole('button', { name: 'Pair with Birch' }).first().click();
  const ask = await openDialog(pageA, 'Pair with Birch');
  await visible(ask.getByText('now shows a six-digit code', { exact: false }));

  const shown = await openDialog(pageB, 'Alder wants to pair');
  const code = (await shown.locator('.pair-code').innerText()).trim();
  assert.match(code, /^[0-9]{6}$/);
  await screenshot(pageB, 'pair-code-shown');

  // A wrong code: both sides say how many tries are left.
  const field = ask.getByRole('textbox', { name: 'Code shown on Birch' });
  await field.fill(code === '000000' ? '111111' : '000000');
  await ask.getByRole('button', { name: 'Pair', exact: true }).click();
  await visible(ask.getByText('Wrong code. 2 tries left.'));
  await visible(shown.getByText('Wrong code typed. 2 tries left.', { exact: false }));
  await screenshot(pageA, 'pair-wrong-code');

  await field.fill(code);
  await ask.getByRole('button', { name: 'Pair', exact: true }).click();
  await toast(pageA, 'Paired with Birch');
  await toast(pageB, 'Paired with Alder');
  await closedDialog(pageA, 'Pair with Birch');
  await closedDialog(pageB, 'Alder wants to pair');
  // The tile offers no more pairing: it carries the paired badge instead.
  await hidden(pageA.getByRole('button', { name: 'Pair with Birch' }));
  await visible(pageA.getByTitle('Paired: no key needed').first());
  assert.match(birch.readConfig().paired_devices, /^[a-z0-9]+\/[0-9a-f]+\/Alder$/);

  // Paired: the send dialog asks no key.
  await device(pageA, 'Birch').first().click();
  const sheet = await openDialog(pageA, 'Send to Birch');
  await visible(sheet.getByText('no key needed', { exact: false }));
  assert.equal(await sheet.getByPlaceholder('Type a key or generate one').isVisible(), false);
  await addPath(sheet, path.join(source, 'paired.txt'));
  await screenshot(pageA, 'send-dialog-paired');
  await sheet.getByRole('button', { name: 'Send', exact: true }).click();
  await closedDialog(pageA, 'Send to Birch');

  const incoming = await offer(pageB, 'Alder');
  await visible(incoming.getByText('Paired with Alder: no key needed.'));
  assert.equal(await incoming.getByPlaceholder('Enter the key from the sender').isVisible(), false);
  await incoming.getByRole('checkbox', { name: /^Always accept from this device into this folder/ }).check();
  await screenshot(pageB, 'offer-dialog-paired');
  await incoming.getByRole('button', { name: 'Accept and start' }).click();
  await goTo(pageB, 'Transfers');
  await cardStatus(pageB, 'paired.txt', 'Complete');
  assert.deepEqual(fs.readFileSync(path.join(birch.saveDir, 'paired.txt')),
    fs.readFileSync(path.join(source, 'paired.txt')));

  // Ticked: the next one starts by itself.
  await goTo(pageA, 'Nearby');
  await device(pageA, 'Birch').first().click();
  const again = await openDialog(pageA, 'Send to Birch');
  await addPath(again, path.join(source, 'again.txt'));
  await again.getByRole('button', { name: 'Send', exact: true }).click();
  await toast(pageB, 'Accepted automatically from Alder');
  await cardStatus(pageB, 'again.txt', 'Complete');

  // Settings lists the pairing; Unpair ends it and the saved acceptance with it.
  await goTo(pageB, 'Settings');
  const card = pageB.locator('.scard').filter({ hasText: 'Paired devices' });
  await visible(card.getByText('Alder', { exact: true }));
  await card.scrollIntoViewIfNeeded();
  await screenshot(pageB, 'settings-paired');
  await card.getByRole('button', { name: 'Unpair Alder' }).click();
  await toast(pageB, 'Unpaired Alder');
  await hidden(card.getByText('Alder', { exact: true }));
  assert.equal(birch.readConfig().paired_devices, undefined);
  assert.equal(birch.readConfig().trusted_devices, undefined);
  assert.deepEqual(pageA.errors, []);
  assert.deepEqual(pageB.errors, []);
});
