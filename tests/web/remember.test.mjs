// Remembered devices and the empty Nearby view that says why nobody shows
// up. A device added by address is marked saved, survives a restart of the
// page's node and can be forgotten from its tile or its list row; the
// explanations are fed to the page through its snapshot.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { Node, closeWindows, hidden, openWindow, rewriteState, screenshot, visible } from './fixture.mjs';
import { addDevice, device, openDialog, toast } from './ui.mjs';

let alder;
let birch;

before(async () => {
  [alder, birch] = await Promise.all([new Node({ name: 'Alder', env: { ZELTO_TEST_TIME_SCALE: '5' } }).start(),
    new Node({ name: 'Birch' }).start()]);
});

after(async () => {
  await closeWindows();
  await Promise.all([alder?.dispose(), birch?.dispose()]);
});

test('a device added by IP is saved, listed again after a restart, and forgotten', async (t) => {
  let page = await openWindow(alder);
  t.after(() => page.closeWindow());
  await addDevice(page, `127.0.0.1:${birch.port}`, 'Birch');
  await visible(device(page, 'Birch, 127.0.0.1, saved'));
  assert.match(alder.readConfig().saved_peers, new RegExp(`^127\\.0\\.0\\.1:${birch.port}/[a-z0-9]+/Birch$`));

  await page.closeWindow();
  await alder.stop();
  await alder.restart();
  page = await openWindow(alder);
  const tile = await visible(device(page, 'Birch, 127.0.0.1, saved'));
  await tile.hover();
  await screenshot(page, 'nearby-saved-device');

  // Away while Birch is stopped, and still listed.
  await birch.stop();
  await visible(device(page, 'Birch, Away, saved'));
  await screenshot(page, 'nearby-saved-away');
  await page.getByRole('button', { name: 'List' }).click();
  await visible(page.locator('.peer-list').getByText('Saved', { exact: true }));
  await screenshot(page, 'nearby-saved-list');
  await page.getByRole('button', { name: 'Forget Birch' }).click();
  await toast(page, 'Forgot Birch');
  await hidden(device(page, 'Birch'));
  assert.equal(alder.readConfig().saved_peers, undefined);
  await birch.restart();
  await page.getByRole('button', { name: 'Radar' }).click();
});

test('the radar tile of a saved device has its own Forget button', async (t) => {
  const page = await openWindow(alder);
  t.after(() => page.closeWindow());
  await addDevice(page, `127.0.0.1:${birch.port}`, 'Birch');
  const tile = await visible(device(page, 'Birch, 127.0.0.1, saved'));
  await tile.hover();
  await page.getByRole('button', { name: 'Forget Birch' }).click();
  await toast(page, 'Forgot Birch');
  await hidden(device(page, 'Birch'));
});

test('an empty Nearby says why nobody is found', async (t) => {
  let discovery = 'ok';
  const page = await openWindow(alder, {
    prepare: (p) => rewriteState(p, (json) => {
      json.peers = [];
      json.setup.network = true;
      json.discovery = { state: discovery, since: Date.now() };
    }),
  });
  t.after(() => page.closeWindow());
  const port = String(alder.port);
  const cases = [
    ['ok', 'Looking for devices...', 'Open Zelto on the other computer.'],
    ['portBusy', 'Another app is using port 47800', 'UDP port 47800 is taken'],
    ['noNetwork', 'Not connected to a network', 'Connect to Wi-Fi or plug in a cable.'],
    ['quiet', 'No devices found yet', `TCP port ${port} and UDP port 47800`],
  ];
  for (const [state, title, line] of cases) {
    discovery = state;
    const stage = page.locator('#stage');
    await visible(stage.getByText(title, { exact: true }));
    await visible(stage.getByText(line, { exact: false }));
    await screenshot(page, `nearby-empty-${state}`);
  }
  await visible(page.getByText('client isolation', { exact: false }));
  await page.getByRole('button', { name: 'List' }).click();
  await visible(page.locator('.peer-list').getByText('No devices found yet', { exact: true }));
  await screenshot(page, 'nearby-empty-quiet-list');
  await page.locator('.peer-list').getByRole('button', { name: 'Add by IP' }).click();
  await openDialog(page, 'Add a device by IP');
  await page.keyboard.press('Escape');
  await page.getByRole('button', { name: 'Radar' }).click();
  assert.deepEqual(page.errors, []);
});
