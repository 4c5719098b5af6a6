// The Settings view: what it saves survives a reload and reaches the
// settings file; what it refuses is explained and changes nothing.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { Node, closeWindows, hidden, openWindow, screenshot, until, visible } from './fixture.mjs';
import { goTo, toast } from './ui.mjs';

let node, page;

before(async () => {
  node = await new Node({ name: 'Maple' }).start();
  page = await openWindow(node);
});

after(async () => {
  await closeWindows();
  await node?.dispose();
});

// The card of the Settings view titled `title`.
const settingsCard = (title) =>
  page.locator('section').filter({ has: page.getByRole('heading', { name: title, exact: true }) }).last();

test('name, password and default key are saved and survive a reload', async () => {
  await goTo(page, 'Transfers');
  await visible(page.getByText('No transfers yet'));
  await screenshot(page, 'transfers-empty');
  await goTo(page, 'Settings');
  await visible(page.getByText('Name, security and where received files go.'));
  await screenshot(page, 'settings');

  const device = settingsCard('This device');
  const nameField = device.getByRole('textbox');
  assert.equal(await nameField.inputValue(), 'Maple');
  await nameField.fill('   ');
  await device.getByRole('button', { name: 'Save', exact: true }).click();
  await toast(page, "Name can't be empty");
  await nameField.fill('Maple Desk');
  await device.getByRole('button', { name: 'Save', exact: true }).click();
  await toast(page, 'Name saved');

  const password = settingsCard('Network password');
  await password.getByPlaceholder('Choose a password').fill('abc');
  await password.getByRole('button', { name: 'Turn on' }).click();
  await toast(page, 'Use at least 4 characters');
  assert.equal(node.readConfig().auth_key, '');
  await password.getByPlaceholder('Choose a password').fill('harbour-lights');
  await password.getByRole('button', { name: 'Turn on' }).click();
  await toast(page, 'Network password is on');

  const key = settingsCard('Default encryption key');
  await key.getByPlaceholder('No default key yet').fill('ab');
  await key.getByRole('button', { name: 'Save key' }).click();
  await toast(page, 'Use at least 4 characters');
  await key.getByPlaceholder('No default key yet').fill('river-stone-42');
  await key.getByRole('button', { name: 'Save key' }).click();
  await toast(page, 'Default key saved');
  await visible(page.getByText('Key set', { exact: true }));

  const config = node.readConfig();
  assert.equal(config.name, 'Maple Desk');
  assert.notEqual(config.auth_key, '');
  assert.notEqual(config.enc_key_dpapi, '');

  await page.reload();
  await goTo(page, 'Settings');
  assert.equal(await settingsCard('This device').getByRole('textbox').inputValue(), 'Maple Desk');
  await visible(settingsCard('Network password').getByText('On.'));
  assert.equal(await settingsCard('Default encryption key').getByPlaceholder('No default key yet').inputValue(),
    'river-stone-42');
  await visible(page.getByText('Password on', { exact: true }));
  await visible(page.getByText('Maple Desk', { exact: true }));

  // Remove and Clear undo both.
  await settingsCard('Network password').getByRole('button', { name: 'Remove' }).click();
  await toast(page, 'Network password removed');
  await visible(page.getByText('No password', { exact: true }));
  await settingsCard('Default encryption key').getByRole('button', { name: 'Clear' }).click();
  await toast(page, 'Default key cleared');
  await hidden(page.getByText('Key set', { exact: true }));
  await until('the settings file to drop password and key', () => {
    const after = node.readConfig();
    return after.auth_key === '' && after.enc_key_dpapi === '';
  });
  assert.deepEqual(page.errors, []);
});

test('the save location is typed where there is no folder picker', async () => {
  await goTo(page, 'Settings');
  const location = settingsCard('Save location');
  await visible(location.getByText(node.saveDir));
  await location.getByRole('button', { name: 'Change' }).click();
  const field = await visible(location.getByRole('textbox', { name: 'Folder for received files' }));
  // A folder inside a file cannot be made.
  await field.fill(path.join(node.home, 'config.txt', 'inbox'));
  await location.getByRole('button', { name: 'Save folder' }).click();
  await toast(page, "Can't use that folder");
  const wanted = path.join(node.home, 'received', 'from others');
  await settingsCard('Save location').getByRole('textbox', { name: 'Folder for received files' }).fill(wanted);
  await settingsCard('Save location').getByRole('button', { name: 'Save folder' }).click();
  await toast(page, 'Save location updated');
  assert.ok(fs.statSync(wanted).isDirectory());
  assert.equal(node.readConfig().save_dir, wanted);
  assert.deepEqual(page.errors, []);
});

test('the Connection card shows the port and that network access is off', async () => {
  await goTo(page, 'Settings');
  const connection = settingsCard('Connection');
  await visible(connection.getByText(String(node.port), { exact: true }));
  await visible(connection.getByText("Network access is off. Other computers can't find this one."));
  await visible(connection.getByRole('button', { name: 'Turn on network access' }));
});
