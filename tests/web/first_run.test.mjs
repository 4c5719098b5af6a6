// The first start: the overlay, the network dialog and what each answer
// leaves behind.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  Node, canUseNetns, closeWindows, hidden, makeNetns, openWindow, screenshot, until, visible,
} from './fixture.mjs';
import { closedDialog, openDialog, toast } from './ui.mjs';

const NETWORK_DIALOG = 'Let Zelto use your network';

test('Not now ends the first run and leaves the computer hidden until Turn on', async (t) => {
  const node = await new Node({ name: 'Fresh', fresh: true }).start();
  t.after(async () => { await closeWindows(); await node.dispose(); });

  const page = await openWindow(node);
  await visible(page.getByText('One last step'));
  await visible(page.getByText('Zelto needs to use your local network to find other computers and receive files.'));
  // The network dialog opens by itself over the overlay.
  const sheet = await openDialog(page, NETWORK_DIALOG);
  await visible(sheet.getByText('Find computers near you'));
  await visible(sheet.getByText('Stays on your network'));
  await screenshot(page, 'first-run-network-dialog');
  await sheet.getByRole('button', { name: 'Not now' }).click();
  await closedDialog(page, NETWORK_DIALOG);

  await hidden(page.getByText('One last step'));
  await visible(page.getByText('This computer is hidden'));
  await visible(page.getByText('Network access is off'));
  await screenshot(page, 'nearby-hidden');
  await until('the first run to be marked done', () => node.readConfig().onboarded === '1');
  assert.equal(node.readConfig().net_ok, '0');

  // After a reload the overlay stays away; the banner is the way back.
  await page.reload();
  await visible(page.getByText('This computer is hidden'));
  assert.equal(await page.getByText('One last step').isVisible(), false);
  await page.getByRole('button', { name: 'Turn on', exact: true }).click();
  const again = await openDialog(page, NETWORK_DIALOG);
  await again.getByRole('button', { name: 'Not now' }).click();
  await closedDialog(page, NETWORK_DIALOG);
  assert.deepEqual(page.errors, []);
});

// Turning network access on opens the port to every address and starts
// discovery, so the node and the browser run in a namespace of their own.
test('Continue turns network access on', { skip: !canUseNetns() && 'needs root for a network namespace' },
  async (t) => {
    const netns = makeNetns();
    assert.ok(netns, 'could not make a network namespace');
    const node = await new Node({ name: 'Fresh', fresh: true, netns: netns.name }).start();
    t.after(async () => { await closeWindows(); await node.dispose(); netns.remove(); });

    // The browser runs in the node's namespace too.
    const page = await openWindow(node);
    await visible(page.getByText('One last step'));
    const sheet = await openDialog(page, NETWORK_DIALOG);
    await sheet.getByRole('button', { name: 'Continue' }).click();
    await toast(page, 'Network access is on. Nearby computers can find this one.');
    await closedDialog(page, NETWORK_DIALOG);
    await hidden(page.getByText('One last step'));
    await visible(page.getByText('Visible', { exact: true }));
    await visible(page.getByText('Scanning your network'));
    await until('the settings file to hold network access and the first run',
      () => node.readConfig().net_ok === '1' && node.readConfig().onboarded === '1');
    assert.deepEqual(page.errors, []);
  });
