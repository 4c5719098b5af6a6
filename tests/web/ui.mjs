// What a user does on the page, found by what the user sees: roles, labels,
// placeholders and texts.
import { WAIT_MS, hidden, until, visible } from './fixture.mjs';

const escapeRegExp = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// The dialog whose sheet shows `title`.
export function dialog(page, title) {
  return page.getByRole('dialog').filter({ hasText: title });
}

export async function openDialog(page, title) {
  return visible(dialog(page, title));
}

export async function closedDialog(page, title) {
  await hidden(dialog(page, title));
}

// The view shown now; the others are out of reach.
export function view(page) {
  return page.locator('main');
}

export async function goTo(page, name) {
  await page.getByRole('button', { name: new RegExp(`^${escapeRegExp(name)}\\b`) }).first().click();
  await visible(page.getByRole('heading', { name, exact: true }));
}

// A toast whose text contains `text`.
export async function toast(page, text, timeout = WAIT_MS) {
  return visible(page.locator('[aria-live]').getByText(text, { exact: false }), timeout);
}

// A device tile (radar) or card (list) of the Nearby view.
export function device(page, name) {
  return page.getByRole('button', { name: new RegExp(`^${escapeRegExp(name)}`) });
}

// Adds a device by typing its address, as the user does.
export async function addDevice(page, address, expectName) {
  await page.getByRole('button', { name: 'Add by IP' }).first().click();
  const sheet = await openDialog(page, 'Add a device by IP');
  await sheet.getByPlaceholder('192.168.1.20').fill(address);
  await sheet.getByRole('button', { name: 'Add device' }).click();
  if (expectName !== undefined) {
    await toast(page, `Added ${expectName}`);
    await visible(device(page, expectName));
  }
  return sheet;
}

// Types a path into the send dialog: without the app window there is no
// file picker, and "Add folder" shows a field for a typed path instead.
export async function addPath(sheet, fullPath) {
  const field = sheet.getByRole('textbox', { name: 'Path of a file or folder' });
  if (!(await field.isVisible())) {
    await sheet.getByRole('button', { name: /Add folder/ }).click();
    await visible(field);
  }
  await field.fill(fullPath);
  await sheet.getByRole('button', { name: 'Add', exact: true }).click();
  await visible(sheet.getByText(fullPath));
}

// Opens the send dialog of `peerName`, selects `paths`, types `key` and
// clicks Send; waits for the Transfers view.
export async function send(page, peerName, paths, key) {
  await device(page, peerName).first().click();
  const sheet = await openDialog(page, `Send to ${peerName}`);
  for (const p of paths) await addPath(sheet, p);
  const keyField = sheet.getByPlaceholder('Type a key or generate one');
  await keyField.fill(key);
  await sheet.getByRole('button', { name: 'Send', exact: true }).click();
  await closedDialog(page, `Send to ${peerName}`);
  await visible(page.getByRole('heading', { name: 'Transfers', exact: true }));
  return sheet;
}

// The offer dialog of an incoming transfer from `senderName`.
export async function offer(page, senderName) {
  return openDialog(page, `${senderName} wants to send you files`);
}

// Types `key` into the offer dialog and waits for the key check's verdict.
export async function typeOfferKey(sheet, key, matches) {
  await sheet.getByPlaceholder('Enter the key from the sender').fill(key);
  const verdict = matches ? 'Key matches. Ready to decrypt.' : "This key doesn't match the sender's key.";
  await visible(sheet.getByText(verdict));
}

// A transfer card in the Transfers view, found by its title text.
export function card(page, title) {
  return page.getByRole('article').filter({ hasText: title });
}

// Waits until the card titled `title` shows the status pill `label`.
export async function cardStatus(page, title, label, timeout = WAIT_MS) {
  const target = card(page, title);
  await until(`the card "${title}" to show "${label}"`, async () => {
    const text = await target.first().innerText();
    return text.includes(label);
  }, timeout);
  return target.first();
}

// The connection line at the bottom of the sidebar.
export function connection(page, text) {
  return page.getByText(text, { exact: true });
}
