// A receiver protected by a network password: the sender's page asks for it,
// refuses a wrong one, and the transfer goes through with the right one.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  Node, closeWindows, describeTree, makeSendFolder, openWindow, screenshot, tempDir, visible,
} from './fixture.mjs';
import {
  addDevice, cardStatus, closedDialog, device, goTo, offer, openDialog, send, toast, typeOfferKey,
} from './ui.mjs';

const KEY = 'copper-kettle-19';
const PASSWORD = 'tulip-garden';
let alder, birch, pageA, pageB, source;

before(async () => {
  [alder, birch] = await Promise.all([new Node({ name: 'Alder' }).start(), new Node({ name: 'Birch' }).start()]);
  source = makeSendFolder(tempDir('zelto-web-src-'), 'Letters', 1);
  pageA = await openWindow(alder);
  pageB = await openWindow(birch);
});

after(async () => {
  await closeWindows();
  await Promise.all([alder, birch].map((n) => n?.dispose()));
});

test('a password-protected receiver: the password dialog, a wrong and a right password', async () => {
  // Birch's user turns the password on in Settings.
  await goTo(pageB, 'Settings');
  await visible(pageB.getByText('No password', { exact: true }));
  await pageB.getByPlaceholder('Choose a password').fill(PASSWORD);
  await pageB.getByRole('button', { name: 'Turn on', exact: true }).click();
  await toast(pageB, 'Network password is on');
  await visible(pageB.getByText('Password on', { exact: true }));

  await addDevice(pageA, `127.0.0.1:${birch.port}`, 'Birch');
  const tile = device(pageA, 'Birch').first();
  await visible(tile.getByText('Password needed'));
  await visible(tile.getByTitle('Password protected'));

  await send(pageA, 'Birch', [source], KEY);
  const sheet = await openDialog(pageA, 'Birch is password protected');
  await visible(sheet.getByText('Enter the network password set on that computer.'));
  await cardStatus(pageA, 'Letters', 'Password needed');
  await sheet.getByPlaceholder('Network password').fill('not-it');
  await sheet.getByRole('button', { name: 'Unlock and send' }).click();
  await visible(sheet.getByText('Wrong password for Birch'));
  await screenshot(pageA, 'password-dialog');
  // Enter submits as well.
  await sheet.getByPlaceholder('Network password').fill(PASSWORD);
  await sheet.getByPlaceholder('Network password').press('Enter');
  await toast(pageA, 'Unlocked. Sending to Birch');
  await closedDialog(pageA, 'Birch is password protected');

  const incoming = await offer(pageB, 'Alder');
  await typeOfferKey(incoming, KEY, true);
  await incoming.getByRole('button', { name: 'Accept and start' }).click();
  await cardStatus(pageA, 'Letters', 'Complete', 60000);
  await cardStatus(pageB, 'Letters', 'Complete', 60000);
  assert.deepEqual(describeTree(path.join(birch.saveDir, 'Letters')), describeTree(source));

  // With the password known, the tile shows the address again.
  await goTo(pageA, 'Nearby');
  await visible(device(pageA, 'Birch').first().getByText('127.0.0.1'));
  assert.deepEqual(pageA.errors, []);
  assert.deepEqual(pageB.errors, []);
});

test('the password dialog closes when its transfer moves on without it', async () => {
  // Birch's user changes the password: the one Alder keeps no longer works.
  await goTo(pageB, 'Settings');
  await pageB.getByPlaceholder('New password').fill('another-garden');
  await pageB.getByPlaceholder('New password').press('Enter');
  await toast(pageB, 'Network password is on');

  await goTo(pageA, 'Nearby');
  await send(pageA, 'Birch', [source], KEY);
  await openDialog(pageA, 'Birch is password protected');
  // The transfer is canceled elsewhere (another window, the command line).
  const state = await (await fetch(`${alder.url}api/state`, { headers: { 'X-Zelto': '1' } })).json();
  const waiting = state.transfers.find((t) => t.status === 'auth');
  assert.ok(waiting, 'a transfer waits for the password');
  const canceled = await fetch(`${alder.url}api/cancel`, {
    method: 'POST', headers: { 'X-Zelto': '1', 'Content-Type': 'application/json' }, body: JSON.stringify({ id: waiting.id }),
  });
  assert.equal(canceled.status, 200);
  await closedDialog(pageA, 'Birch is password protected');
  assert.deepEqual(pageA.errors, []);
});
