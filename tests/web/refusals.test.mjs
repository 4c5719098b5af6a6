// Offers that do not end in a complete transfer: a wrong key, Decline, and
// Cancel on either side.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  Node, ThrottledRelay, closeWindows, describeTree, makeSendFolder, openWindow, screenshot, tempDir, until,
  visible,
} from './fixture.mjs';
import {
  addDevice, card, cardStatus, closedDialog, goTo, offer, send, toast, typeOfferKey,
} from './ui.mjs';

const KEY = 'quiet-harbour-07';
let alder, birch, relay, pageA, pageB, sources;

before(async () => {
  [alder, birch] = await Promise.all([new Node({ name: 'Alder' }).start(), new Node({ name: 'Birch' }).start()]);
  // 2 MB/s: a 20 MiB file is still on its way when the receiver cancels.
  relay = await new ThrottledRelay(birch.port, 2 * 1024 * 1024).start();
  const parent = tempDir('zelto-web-src-');
  sources = {
    report: makeSendFolder(parent, 'Report', 1),
    drafts: makeSendFolder(parent, 'Drafts', 1),
    film: makeSendFolder(parent, 'Film', 20),
  };
  pageA = await openWindow(alder);
  pageB = await openWindow(birch);
  await addDevice(pageA, `127.0.0.1:${relay.port}`, 'Birch');
});

after(async () => {
  await closeWindows();
  await relay?.stop();
  await Promise.all([alder, birch].map((n) => n?.dispose()));
});

const received = (name) => fs.existsSync(path.join(birch.saveDir, name));

test('a wrong key keeps Accept disabled, and Decline refuses the offer', async () => {
  await send(pageA, 'Birch', [sources.report], KEY);
  const incoming = await offer(pageB, 'Alder');
  const accept = incoming.getByRole('button', { name: 'Accept and start' });
  await typeOfferKey(incoming, 'not-the-key', false);
  assert.equal(await accept.isEnabled(), false);
  await screenshot(pageB, 'offer-wrong-key');
  // The offer dialog stays until it is answered.
  await pageB.keyboard.press('Escape');
  await visible(incoming);
  await typeOfferKey(incoming, KEY, true);
  assert.equal(await accept.isEnabled(), true);

  await incoming.getByRole('button', { name: 'Decline' }).click();
  await toast(pageB, 'Declined');
  await closedDialog(pageB, 'Alder wants to send you files');
  await goTo(pageB, 'Transfers');
  await cardStatus(pageB, 'Report', 'Declined');
  await cardStatus(pageA, 'Report', 'Declined');
  assert.equal(received('Report'), false);
});

test('the sender cancels while waiting: the offer closes on the other side', async () => {
  await goTo(pageA, 'Nearby');
  await send(pageA, 'Birch', [sources.drafts], KEY);
  const waiting = await cardStatus(pageA, 'Drafts', 'Waiting for Birch');
  await offer(pageB, 'Alder');
  await waiting.getByRole('button', { name: 'Cancel' }).click();
  await toast(pageA, 'Canceled');
  await cardStatus(pageA, 'Drafts', 'Canceled');
  await toast(pageB, 'Alder canceled the request');
  await closedDialog(pageB, 'Alder wants to send you files');
  await cardStatus(pageB, 'Drafts', 'Canceled');
  assert.equal(received('Drafts'), false);
});

test('the receiver cancels a running transfer: the sender shows it canceled, by whom', async () => {
  await goTo(pageA, 'Nearby');
  await send(pageA, 'Birch', [sources.film], KEY);
  const incoming = await offer(pageB, 'Alder');
  await typeOfferKey(incoming, KEY, true);
  await incoming.getByRole('button', { name: 'Accept and start' }).click();
  const running = await cardStatus(pageB, 'Film', 'Receiving');
  await running.getByRole('button', { name: 'Cancel' }).click();
  await cardStatus(pageB, 'Film', 'Canceled');
  // Canceled, not failed: the same word on both sides, with who did it.
  await cardStatus(pageA, 'Film', 'Canceled');
  await visible(card(pageA, 'Film').getByText('Canceled by Birch'));
  await toast(pageA, 'Canceled by Birch');
  assert.equal(await card(pageA, 'Film').getByText('Failed', { exact: true }).count(), 0);
  await screenshot(pageA, 'transfers-canceled-by-receiver');
  // What arrived before the cancel may stay; the big file never completes and
  // its partial file goes away.
  const video = path.join(birch.saveDir, 'Film', 'video.mp4');
  await until('the partial file to be removed', () =>
    !Object.keys(describeTree(birch.saveDir)).some((p) => p.endsWith('.zeltopart')));
  assert.equal(fs.existsSync(video) && fs.statSync(video).size === 20 * 1024 * 1024, false);
  assert.deepEqual(pageA.errors, []);
  assert.deepEqual(pageB.errors, []);
});

test('the sender cancels a running transfer: the receiver stops at once and keeps what arrived', async () => {
  await goTo(pageA, 'Nearby');
  await send(pageA, 'Birch', [sources.film], KEY);
  const incoming = await offer(pageB, 'Alder');
  await typeOfferKey(incoming, KEY, true);
  await incoming.getByRole('button', { name: 'Accept and start' }).click();
  const sending = await cardStatus(pageA, 'Film', 'Sending');
  await until('some megabytes on their way', async () => {
    const text = await card(pageB, 'Film').first().innerText();
    return text.includes('Receiving') && /\b[2-9]\.\d\d MB of/.test(text);
  }, 30000, 50);
  // What the receiving page shows from one poll to the next after the cancel.
  const seen = [];
  const watch = setInterval(() => {
    card(pageB, 'Film').first().innerText().then((text) => seen.push(text), () => {});
  }, 100);
  await sending.getByRole('button', { name: 'Cancel' }).click();
  const canceledAt = Date.now();
  await cardStatus(pageB, 'Film', 'Canceled');
  const took = Date.now() - canceledAt;
  clearInterval(watch);
  console.log(`receiver left Receiving ${took} ms after the sender's cancel`);
  await visible(card(pageB, 'Film').getByText('Canceled by the sender'));
  // The partial file stays for a later attempt, and the card still counts it.
  const partial = path.join(birch.saveDir, 'Film', 'video.mp4.zeltopart');
  await until('the partial file kept', () => fs.existsSync(partial) && fs.statSync(partial).size > 0);
  const text = await card(pageB, 'Film').first().innerText();
  assert.doesNotMatch(text, /^0%/m, text);
  assert.equal(seen.some((t) => /Reconnecting/.test(t)), false, 'no reconnect between Receiving and Canceled');
  await screenshot(pageB, 'transfers-canceled-by-sender');
  assert.deepEqual(pageA.errors, []);
  assert.deepEqual(pageB.errors, []);
});
