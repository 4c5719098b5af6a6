// Links for browsers: the computer's page makes a link, a phone-sized
// browser in another network namespace (a phone on the LAN) opens it, types
// the PIN and downloads, or sends files the computer accepts. Wrong PINs,
// an expired link and paths that try to leave the shared set get nothing.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import {
  Node, canUseNetns, closeWindows, makeNetnsLink, openPhone, openWindow, screenshot, tempDir, until, visible,
  writeFile,
} from './fixture.mjs';
import { addPath, closedDialog, openDialog, toast } from './ui.mjs';

const needsNetns = !canUseNetns() && 'needs root for a network namespace';
const TIME_SCALE = 100;  // a link's 30 minutes in 18 s

async function shareSetup(t) {
  const link = makeNetnsLink();
  assert.ok(link, 'could not make a network namespace');
  const node = await new Node({
    name: 'Desk', netns: link.name, netOk: true, env: { ZELTO_TEST_TIME_SCALE: String(TIME_SCALE) },
  }).start();
  t.after(async () => { await closeWindows(); await node.dispose(); link.remove(); });
  const page = await openWindow(node);
  return { link, node, page };
}

// The link's address and PIN as the computer's dialog shows them.
async function linkOf(sheet) {
  await visible(sheet.locator('#sl-qr svg'));
  return { url: await sheet.getByRole('textbox', { name: 'Link' }).inputValue(),
    pin: (await sheet.locator('#sl-pin').textContent()).trim() };
}

async function typePin(phone, pin) {
  await phone.getByLabel('Type the PIN shown on the computer').fill(pin);
  await phone.getByRole('button', { name: 'Open' }).click();
}

function listZip(file) {
  const r = spawnSync('python3', ['-c',
    'import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); assert z.testzip() is None; '
    + 'print(sorted((i.filename, i.file_size) for i in z.infolist()))', file], { encoding: 'utf8' });
  return r.stdout.trim() || r.stderr;
}

test('A phone downloads shared files and a folder as a zip', { skip: needsNetns }, async (t) => {
  const { link, page } = await shareSetup(t);
  const src = tempDir('zelto-web-share-');
  const photo = path.join(src, 'photo.jpg');
  writeFile(photo, 3 * 1024 * 1024 + 5, 7);
  fs.mkdirSync(path.join(src, 'Album', 'deep'), { recursive: true });
  fs.writeFileSync(path.join(src, 'Album', 'one.txt'), 'first');
  fs.writeFileSync(path.join(src, 'Album', 'deep', 'two.txt'), 'second');
  fs.writeFileSync(path.join(src, 'secret.txt'), 'not shared');

  await page.getByRole('button', { name: 'Share with a browser' }).click();
  let sheet = await openDialog(page, 'A link and a PIN');
  await addPath(sheet, photo);
  await addPath(sheet, path.join(src, 'Album'));
  await sheet.getByRole('button', { name: 'Create link' }).click();
  sheet = await openDialog(page, '2 items shared');
  await visible(sheet.getByText('not end-to-end encrypted'));
  const { url, pin } = await linkOf(sheet);
  assert.match(url, new RegExp(`^http://${link.insideIp.replace(/\./g, '\\.')}:\\d+/s/[0-9a-f]{32}$`));
  assert.match(pin, /^\d{6}$/);
  await screenshot(page, 'share-link');

  const phone = await openPhone(url);
  await visible(phone.getByText('Type the PIN shown on the computer'));
  await typePin(phone, pin === '000000' ? '111111' : '000000');
  await visible(phone.getByText('Wrong PIN. 4 tries left.'));
  await typePin(phone, pin);
  await visible(phone.getByText('photo.jpg'));
  await visible(phone.getByText('Album/'));
  await visible(phone.getByText('3.0 MB'));
  await screenshot(phone, 'share-phone');

  const [fileDownload] = await Promise.all([
    phone.waitForEvent('download'),
    phone.getByRole('link', { name: 'Download', exact: true }).click(),
  ]);
  const gotFile = path.join(src, 'got-photo');
  await fileDownload.saveAs(gotFile);
  assert.ok(fs.readFileSync(gotFile).equals(fs.readFileSync(photo)), 'the file arrives byte for byte');
  const [zipDownload] = await Promise.all([
    phone.waitForEvent('download'),
    phone.getByRole('link', { name: 'Download zip' }).click(),
  ]);
  assert.equal(zipDownload.suggestedFilename(), 'Album.zip');
  const gotZip = path.join(src, 'got.zip');
  await zipDownload.saveAs(gotZip);
  assert.equal(listZip(gotZip),
    "[('Album/', 0), ('Album/deep/', 0), ('Album/deep/two.txt', 6), ('Album/one.txt', 5)]");

  // With the link's cookie, paths that try to leave the shared set, and the
  // local API, answer nothing.
  for (const tail of ['/get/2', '/get/../secret.txt', '/get/..%2f..%2fsecret.txt', '/get/%2e%2e', '/../../api/state']) {
    // (The browser folds "%2e%2e" itself: that one lands on the link's page.)
    const r = await phone.request.get(url + tail);
    assert.equal(r.headers()['content-disposition'], undefined, tail);
    assert.ok(!(await r.text()).includes('not shared'), tail);
  }
  const api = await phone.request.post(url.replace(/\/s\/.*$/, '/api/shares'), { data: {} });
  assert.equal(api.status(), 401);

  // Stopped on the computer, the link is gone for the phone.
  await sheet.getByRole('button', { name: 'Stop link' }).click();
  await toast(page, 'Link stopped');
  await phone.reload();
  await visible(phone.getByText('This link has ended or does not exist.'));
  assert.deepEqual(phone.errors, []);
  assert.deepEqual(page.errors, []);
});

test('A phone sends files once the computer accepts', { skip: needsNetns }, async (t) => {
  const { node, page } = await shareSetup(t);
  fs.mkdirSync(node.saveDir, { recursive: true });
  fs.writeFileSync(path.join(node.saveDir, 'clip.mov'), 'already here');
  await page.getByRole('button', { name: 'Receive from a browser' }).click();
  const sheet = await openDialog(page, 'Files arrive in');
  const { url, pin } = await linkOf(sheet);

  const phone = await openPhone(url);
  await typePin(phone, pin);
  const src = tempDir('zelto-web-up-');
  const clip = path.join(src, 'clip.mov');
  writeFile(clip, 2 * 1024 * 1024 + 9, 3);
  await phone.getByLabel('Choose files to send to the computer').setInputFiles(clip);
  await phone.getByRole('button', { name: 'Send', exact: true }).click();
  await visible(phone.getByText('Waiting for the computer to accept'));

  await visible(sheet.getByText(/wants to send\s+1 file/));
  await screenshot(page, 'share-receive');
  await sheet.getByRole('button', { name: 'Accept' }).click();
  await visible(phone.getByText('Sent 1 file.'));
  await screenshot(phone, 'share-phone-sent');
  const arrived = path.join(node.saveDir, 'clip (2).mov');
  await until('the file in the save folder', () => fs.existsSync(arrived));
  assert.ok(fs.readFileSync(arrived).equals(fs.readFileSync(clip)));
  assert.equal(fs.readFileSync(path.join(node.saveDir, 'clip.mov'), 'utf8'), 'already here');
  assert.deepEqual(fs.readdirSync(node.saveDir).filter((n) => n.endsWith('.zeltopart')), []);
  assert.deepEqual(phone.errors, []);
});

test('Five wrong PINs close a link, and a link expires', { skip: needsNetns }, async (t) => {
  const { page } = await shareSetup(t);
  const src = tempDir('zelto-web-share-');
  const file = path.join(src, 'a.txt');
  fs.writeFileSync(file, 'a');

  await page.getByRole('button', { name: 'Share with a browser' }).click();
  let sheet = await openDialog(page, 'A link and a PIN');
  await addPath(sheet, file);
  await sheet.getByRole('button', { name: 'Create link' }).click();
  sheet = await openDialog(page, '1 item shared');
  let { url, pin } = await linkOf(sheet);
  const phone = await openPhone(url);
  const wrong = pin === '123456' ? '654321' : '123456';
  for (let left = 4; left >= 1; --left) {
    await typePin(phone, wrong);
    await visible(phone.getByText(`Wrong PIN. ${left} ${left === 1 ? 'try' : 'tries'} left.`));
    await new Promise((r) => setTimeout(r, 50));
  }
  await typePin(phone, wrong);
  await visible(phone.getByText('Too many wrong PINs: this link is closed.'));
  await toast(page, 'A browser link ended');
  await closedDialog(page, '1 item shared');

  await page.getByRole('button', { name: 'Share with a browser' }).click();
  sheet = await openDialog(page, 'A link and a PIN');
  await addPath(sheet, file);
  await sheet.getByRole('button', { name: 'Create link' }).click();
  sheet = await openDialog(page, '1 item shared');
  ({ url, pin } = await linkOf(sheet));
  await phone.goto(url);
  await typePin(phone, pin);
  await visible(phone.getByText('a.txt'));
  // 30 minutes at the time scale: the computer's dialog closes by itself.
  await closedDialog(page, '1 item shared');
  await phone.reload();
  await visible(phone.getByText('This link has ended or does not exist.'));
});
