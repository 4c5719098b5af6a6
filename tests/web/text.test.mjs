// A text typed in one page, accepted with the key in the other, shown there
// as text (markup stays text, only http(s) addresses are links, opened only
// on click) and copied to the clipboard.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, test } from 'node:test';
import { Node, closeWindows, hidden, openWindow, screenshot, until, visible } from './fixture.mjs';
import { addDevice, card, cardStatus, closedDialog, device, openDialog, toast, typeOfferKey } from './ui.mjs';

const KEY = 'amber-fox-lantern';
// The link goes to a closed port of this computer: clicking it sends nothing
// off the machine.
const LINK = 'http://127.0.0.1:9/notes?a=1&b=2';
const TEXT = `Door code 4711\nNotes: ${LINK}.\njavascript:alert(1) <b>not bold</b> <img src=x onerror=alert(2)>\n\u00dcber caf\u00e9 \u{1F600}`;
let alder, birch, pageA, pageB;

before(async () => {
  [alder, birch] = await Promise.all([new Node({ name: 'Alder' }).start(), new Node({ name: 'Birch' }).start()]);
  [pageA, pageB] = await Promise.all([openWindow(alder), openWindow(birch)]);
  await pageB.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: birch.url });
});

after(async () => {
  await closeWindows();
  await Promise.all([alder, birch].map((n) => n?.dispose()));
});

test('a text sent from one page is shown and copied on the other', async () => {
  await addDevice(pageA, `127.0.0.1:${birch.port}`, 'Birch');
  await device(pageA, 'Birch').first().click();
  const sendSheet = await openDialog(pageA, 'Send to Birch');
  await pageA.waitForTimeout(600); // the dialog's fade-in, for the picture
  await screenshot(pageA, 'send-dialog');
  await sendSheet.getByRole('button', { name: 'Send text' }).click();
  await closedDialog(pageA, 'Send to Birch');

  const sheet = await openDialog(pageA, 'Send text to Birch');
  const sendButton = sheet.getByRole('button', { name: 'Send', exact: true });
  assert.equal(await sendButton.isEnabled(), false, 'Send needs a text');
  // Past the limit the dialog says so and Send stays off.
  await sheet.getByLabel('Text', { exact: true }).fill('x'.repeat(65537));
  await sheet.getByPlaceholder('Type a key or generate one').fill(KEY);
  await visible(sheet.getByText('Too long: 64.0 KB of at most 64 KB. Send it as a file instead.'));
  assert.equal(await sendButton.isEnabled(), false, 'a text past 64 KB is not sent');
  await sheet.getByLabel('Text', { exact: true }).fill(TEXT);
  const bytes = Buffer.byteLength(TEXT);
  await visible(sheet.getByText(`${bytes} B of 64 KB`));
  await screenshot(pageA, 'text-send');
  await sendButton.click();
  await toast(pageA, 'Sending a text to Birch');
  await closedDialog(pageA, 'Send text to Birch');
  await visible(card(pageA, 'A text to Birch'));

  // The request asks only for the key: a text is not saved to a folder.
  const offer = await openDialog(pageB, 'Alder wants to send you a text');
  await visible(offer.getByText(`Encrypted · ${bytes} B · enter the key to read it`));
  assert.equal(await offer.getByText('Save to').count(), 0);
  await typeOfferKey(offer, KEY, true);
  await screenshot(pageB, 'text-offer');
  await offer.getByRole('button', { name: 'Accept and show' }).click();

  // It opens by itself once it arrived, as the user typed it.
  const shown = await openDialog(pageB, 'Alder sent text');
  const body = shown.locator('#x-shown');
  await until('the text in the dialog', async () => (await body.innerText()) === TEXT);
  await visible(shown.getByText('<b>not bold</b>', { exact: false }));
  assert.equal(await body.locator('b, img, script').count(), 0, 'markup in a text stays text');
  const links = body.getByRole('link');
  assert.equal(await links.count(), 1, 'only the http address is a link');
  assert.equal(await links.first().innerText(), LINK);
  assert.equal(await links.first().getAttribute('href'), LINK);
  assert.equal(pageB.context().pages().length, 1, 'nothing opened before a click');
  await screenshot(pageB, 'text-received');

  await shown.getByRole('button', { name: 'Copy' }).click();
  await toast(pageB, 'Text copied');
  assert.equal(await pageB.evaluate(() => navigator.clipboard.readText()), TEXT);

  // A click opens the address in a window of its own; the page stays.
  const [opened, asked] = await Promise.all([
    pageB.context().waitForEvent('page'),
    pageB.context().waitForEvent('request', (r) => r.url() === LINK),
    links.first().click(),
  ]);
  assert.equal(asked.url(), LINK);
  assert.notEqual(opened, pageB);
  await opened.close();
  assert.equal(pageB.url(), `${birch.url}#transfers`);

  await shown.getByRole('button', { name: 'Close' }).click();
  await closedDialog(pageB, 'Alder sent text');
  await cardStatus(pageB, 'A text from Alder', 'Complete');
  await cardStatus(pageA, 'A text to Birch', 'Complete');
  await toast(pageA, 'Sent a text to Birch');
  await screenshot(pageB, 'text-transfers');
  // The card opens it again; nothing went into the save folder.
  await card(pageB, 'A text from Alder').getByRole('button', { name: 'Show text' }).click();
  await openDialog(pageB, 'Alder sent text');
  await hidden(pageB.getByText('Show in folder'));
  assert.deepEqual(fs.existsSync(birch.saveDir) ? fs.readdirSync(birch.saveDir) : [], []);
  assert.deepEqual(pageA.errors, []);
  assert.deepEqual(pageB.errors, []);
});
