// Texts that stay true: typed paths checked by the node as they are added, a
// key saved as the default only once its offer went out, an offer nobody
// answers counting down and expiring on both sides, the offer dialog's handling of a default
// key that does not match, and buttons that cannot open anything here
// saying where things are.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  Node, closeWindows, hidden, openWindow, rewriteState, screenshot, until, visible, writeFile,
} from './fixture.mjs';
import {
  addDevice, card, cardStatus, closedDialog, device, dialog, goTo, offer, openDialog, toast,
} from './ui.mjs';

const KEY = 'maple-river-42';
// Offers expire after 12 s instead of 10 minutes.
const FAST = { ZELTO_TEST_TIME_SCALE: '50' };
let alder, birch, pageA, pageB;

before(async () => {
  [alder, birch] = await Promise.all([
    new Node({ name: 'Alder', env: FAST }).start(), new Node({ name: 'Birch', env: FAST }).start(),
  ]);
  // The node's home is the user's home in these tests ("~").
  writeFile(path.join(alder.home, 'Outbox', 'notes.txt'), 2000, 1);
  writeFile(path.join(alder.home, 'Outbox', 'plan.txt'), 3000, 2);
  pageA = await openWindow(alder);
  pageB = await openWindow(birch);
  await addDevice(pageA, `127.0.0.1:${birch.port}`, 'Birch');
});

after(async () => {
  await closeWindows();
  await Promise.all([alder, birch].map((n) => n?.dispose()));
});

async function typePath(sheet, text) {
  const field = sheet.getByRole('textbox', { name: 'Path of a file or folder' });
  if (!(await field.isVisible())) {
    await sheet.getByRole('button', { name: /Add files/ }).click();
    await visible(field);
  }
  await field.fill(text);
  await sheet.getByRole('button', { name: 'Add', exact: true }).click();
}

test('typed paths: ~ is the home, relative and missing ones are marked at once, a failed send keeps the default key', async () => {
  await device(pageA, 'Birch').first().click();
  const sheet = await openDialog(pageA, 'Send to Birch');
  const sendButton = sheet.getByRole('button', { name: 'Send', exact: true });
  await sheet.getByPlaceholder('Type a key or generate one').fill(KEY);
  await visible(sheet.getByText('Will be saved as your default key'));

  await typePath(sheet, '~/Outbox');
  await visible(sheet.getByText(path.join(alder.home, 'Outbox'), { exact: true }));
  await typePath(sheet, 'Outbox/notes.txt');
  await visible(sheet.getByText('"Outbox/notes.txt" is not a full path. Type it from the top, or from your home folder as ~/Outbox/notes.txt'));
  await typePath(sheet, '/nowhere/missing.bin');
  await visible(sheet.getByText('Not found: /nowhere/missing.bin'));
  await visible(sheet.getByText("Remove the 2 items that can't be sent, or correct their paths."));
  assert.equal(await sendButton.isEnabled(), false, 'nothing is sent while a path is wrong');
  await screenshot(pageA, 'send-typed-paths');
  await sheet.getByRole('button', { name: 'Remove notes.txt' }).click();
  await sheet.getByRole('button', { name: 'Remove missing.bin' }).click();
  await hidden(sheet.getByText(/can't be sent/));

  // A file that goes away between adding and Send: the send fails, and the
  // key typed for it does not become the default.
  const doomed = path.join(alder.home, 'Outbox', 'plan.txt');
  await typePath(sheet, doomed);
  await visible(sheet.getByText(doomed, { exact: true }));
  fs.rmSync(doomed);
  await sendButton.click();
  await visible(sheet.getByText(`Not found: ${doomed}`));
  await pageA.waitForTimeout(1500);
  assert.equal(await pageA.getByText('Key set', { exact: true }).count(), 0, 'no default key after a failed send');
  await sheet.getByRole('button', { name: 'Remove plan.txt' }).click();

  // Birch's own default key differs from the sender's.
  const saved = await fetch(`${birch.url}api/settings`, {
    method: 'POST', headers: { 'X-Zelto': '1', 'Content-Type': 'application/json' },
    body: JSON.stringify({ encKey: 'birch-own-key' }),
  });
  assert.equal(saved.status, 200);
  await sendButton.click();
  await closedDialog(pageA, 'Send to Birch');
  // Once the offer went out, the key is the default.
  await cardStatus(pageA, 'Outbox', 'Waiting for Birch');
  await visible(pageA.getByText('Key set', { exact: true }));
  await goTo(pageA, 'Nearby');
  await visible(device(pageA, 'Birch').first().getByText('Waiting for Birch'));
  assert.equal(await device(pageA, 'Birch').first().getByText(/Sending/).count(), 0);

  // The receiver's default key does not match: it is selected, so typing
  // replaces it, and the dialog says so. There is no key to generate here.
  const incoming = await offer(pageB, 'Alder');
  await visible(incoming.getByText("Your default key doesn't match. Type the sender's key."));
  const selected = await pageB.evaluate(() => {
    const el = document.activeElement;
    return el && el.id === 'o-key' && el.selectionStart === 0 && el.selectionEnd === el.value.length && el.value.length > 0;
  });
  assert.equal(selected, true, 'the default key is selected in the key field');
  assert.equal(await incoming.getByRole('button', { name: 'Generate a strong key' }).count(), 0);
  await screenshot(pageB, 'offer-default-key-mismatch');

  // The bar of time left counts down the node's own lifetime of an offer
  // (12 s here): nearly full at first, then shorter.
  const barWidth = () => incoming.locator('#o-expiry').evaluate((el) => parseFloat(el.style.width));
  const first = await barWidth();
  assert.ok(first > 40 && first <= 100, `the bar starts nearly full, not at ${first}%`);
  await until('the bar to shorten', async () => (await barWidth()) < first - 10, 8000);

  // Nobody answers: the offer expires on both sides, with the same word.
  await toast(pageB, 'The request expired', 40000);
  await closedDialog(pageB, 'Alder wants to send you files');
  await goTo(pageA, 'Transfers');
  await cardStatus(pageA, 'Outbox', 'Expired', 40000);
  await visible(card(pageA, 'Outbox').getByText('No answer from Birch'));
  await toast(pageA, 'No answer from Birch');
  await goTo(pageB, 'Transfers');
  await cardStatus(pageB, 'Outbox', 'Expired');
  await screenshot(pageA, 'transfers-expired');
  assert.deepEqual(pageA.errors, []);
  assert.deepEqual(pageB.errors, []);
});

test('typing replaces a default key that does not match; finished cards show one duration; folders are named, not opened', async () => {
  await goTo(pageA, 'Nearby');
  await device(pageA, 'Birch').first().click();
  const sheet = await openDialog(pageA, 'Send to Birch');
  await visible(sheet.getByText('Using your saved default key'));
  await typePath(sheet, '~/Outbox/');
  await sheet.getByRole('button', { name: 'Send', exact: true }).click();
  await closedDialog(pageA, 'Send to Birch');

  const incoming = await offer(pageB, 'Alder');
  await visible(incoming.getByText("Your default key doesn't match. Type the sender's key."));
  await pageB.keyboard.type(KEY);
  await visible(incoming.getByText('Key matches. Ready to decrypt.'));
  await incoming.getByRole('button', { name: 'Accept and start' }).click();
  const done = await cardStatus(pageB, 'Outbox', 'Complete');
  await visible(done.getByText('1 file', { exact: false }));
  await visible(done.getByText('Took'));
  assert.equal(await done.getByText('Elapsed').count(), 0, 'one duration on a finished card');
  assert.equal(fs.readFileSync(path.join(birch.saveDir, 'Outbox', 'notes.txt')).length, 2000);

  // No desktop here: the buttons say where things are.
  await pageB.getByRole('button', { name: 'Open save folder' }).click();
  await toast(pageB, `No file manager here. The folder is ${birch.saveDir}`);
  await done.getByRole('button', { name: 'Show in folder' }).click();
  await toast(pageB, `No file manager here. It is at ${path.join(birch.saveDir, 'Outbox')}`);
  await screenshot(pageB, 'transfers-no-file-manager');
  assert.deepEqual(pageA.errors, []);
  assert.deepEqual(pageB.errors, []);
});

test('finished transfers outlast a restart until cleared; an unfinished one can be sent again; the log tells why', async () => {
  await goTo(pageA, 'Nearby');
  writeFile(path.join(alder.home, 'Letters', 'one.txt'), 500, 3);
  await device(pageA, 'Birch').first().click();
  let sheet = await openDialog(pageA, 'Send to Birch');
  await typePath(sheet, '~/Letters');
  await sheet.getByPlaceholder('Type a key or generate one').fill('letters-key-1');
  await sheet.getByRole('button', { name: 'Send', exact: true }).click();
  const incoming = await offer(pageB, 'Alder');
  await incoming.getByRole('button', { name: 'Decline' }).click();
  const declined = await cardStatus(pageA, 'Letters', 'Declined');

  // Send again: the same device, paths and key.
  await declined.getByRole('button', { name: 'Send again' }).click();
  sheet = await openDialog(pageA, 'Send to Birch');
  await visible(sheet.getByText(path.join(alder.home, 'Letters'), { exact: true }));
  assert.equal(await sheet.getByPlaceholder('Type a key or generate one').inputValue(), 'letters-key-1');
  await sheet.getByRole('button', { name: 'Send', exact: true }).click();
  await closedDialog(pageA, 'Send to Birch');
  const again = await offer(pageB, 'Alder');
  await again.getByPlaceholder('Enter the key from the sender').fill('letters-key-1');
  await visible(again.getByText('Key matches. Ready to decrypt.'));
  await again.getByRole('button', { name: 'Accept and start' }).click();
  await until('both Letters transfers ended on the sending page', async () => {
    const texts = await card(pageA, 'Letters').allInnerTexts();
    return texts.length === 2 && texts.some((t) => t.includes('Complete')) && texts.some((t) => t.includes('Declined'));
  });
  await screenshot(pageA, 'transfers-send-again');

  // The node restarts: the finished transfers are still listed.
  await pageA.waitForTimeout(1500);  // a supervision round writes the file
  await alder.stop();
  await alder.restart();
  await pageA.goto(alder.url + '#transfers');
  await visible(card(pageA, 'Letters').filter({ hasText: 'Declined' }));
  await visible(card(pageA, 'Letters').filter({ hasText: 'Complete' }));
  await visible(card(pageA, 'Letters').filter({ hasText: 'Declined' }).getByRole('button', { name: 'Send again' }));
  await visible(card(pageA, 'Outbox').filter({ hasText: 'Expired' }).getByText('No answer from Birch'));
  const log = fs.readFileSync(path.join(alder.home, 'zelto.log'), 'utf8');
  assert.match(log, /Transfer to Birch declined: Letters \(Birch declined\)/);
  assert.match(log, /Transfer to Birch expired: Outbox \(No answer from Birch\)/);
  assert.match(log, /Sent 1 file \(/);

  // Clear finished clears the history too.
  await pageA.getByRole('button', { name: 'Clear finished' }).click();
  await visible(pageA.getByText('No transfers yet'));
  await pageA.waitForTimeout(1500);
  await alder.stop();
  await alder.restart();
  await pageA.goto(alder.url + '#transfers');
  await visible(pageA.getByText('No transfers yet'));
  assert.deepEqual(pageA.errors, []);
  assert.deepEqual(pageB.errors, []);
});

test('the sidebar says what is missing, and Nearby names a device that left', async () => {
  // As on a computer on a network whose adapter has no address at the moment.
  const page = await openWindow(alder, {
    prepare: (p) => rewriteState(p, (json) => { json.me.ips = []; json.setup.network = true; }),
  });
  await visible(page.getByText(`No network address · port ${alder.port}`));
  assert.equal(await page.getByText(/no network:/).count(), 0);
  await visible(device(page, 'Birch').first());
  await birch.stop();
  await visible(page.getByText('Birch left'), 60000);
  await visible(page.getByText('It no longer answers. Zelto keeps looking and shows it again when it is back.'));
  assert.equal(await page.getByText('No devices found yet').count(), 0);
  await screenshot(page, 'nearby-device-left');
  assert.deepEqual(page.errors, []);
  await page.closeWindow();
});
