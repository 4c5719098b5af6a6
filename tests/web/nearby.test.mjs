// The Nearby view: radar places that hold across polls, the switch to the
// list when devices crowd the radar, and device names shown as text.
// Layout cases feed the page crafted peer lists on top of a real node's
// snapshot; the hostile name travels through real nodes.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  Node, closeWindows, makeSendFolder, openWindow, rewriteState, screenshot, sleep, tempDir, until, visible,
} from './fixture.mjs';
import {
  addDevice, cardStatus, device, goTo, offer, send, toast, typeOfferKey,
} from './ui.mjs';

let node;

before(async () => {
  node = await new Node({ name: 'Alder' }).start();
});

after(async () => {
  await closeWindows();
  await node?.dispose();
});

function peer(i, extra = {}) {
  return {
    id: `${(0x9e3779b1 * (i + 1) >>> 0).toString(16).padStart(8, '0')}${String(i).padStart(8, '0')}`,
    name: `Device ${i + 1}`, os: i % 3 ? 'windows' : 'macos', ip: `192.168.1.${20 + i}`,
    locked: i % 4 === 1, manual: false, hasPassword: false, ...extra,
  };
}

function shuffled(list) {
  const out = [...list];
  for (let i = out.length - 1; i > 0; --i) {
    const j = Math.floor(Math.random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

// A page on the node whose snapshots list `peers()` (called at every poll)
// instead of the node's own peers, with network access on as on a LAN.
// Returns the page and a poll counter.
async function pageWithPeers(peers) {
  const polls = { count: 0 };
  const page = await openWindow(node, {
    prepare: (p) => rewriteState(p, (json) => {
      json.peers = peers();
      json.setup.network = true;
      polls.count += 1;
    }),
  });
  return { page, polls };
}

async function waitPolls(polls, n) {
  const target = polls.count + n;
  await until(`${n} more polls`, () => polls.count >= target, 30000, 50);
}

// Centre of the label that shows `text`, relative to the page.
async function centreOf(page, text) {
  const box = await page.getByText(text, { exact: true }).filter({ visible: true }).first().boundingBox();
  assert.ok(box, `no box for ${text}`);
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

test('radar places hold while the node lists devices in a different order each poll', async (t) => {
  const peers = Array.from({ length: 9 }, (_, i) => peer(i));
  const { page, polls } = await pageWithPeers(() => shuffled(peers));
  t.after(() => page.closeWindow());
  await visible(page.getByText('9 devices nearby'));
  // Let the first placement settle (tiles move with a 0.5 s transition).
  await waitPolls(polls, 2);
  await sleep(800);
  const places = async () =>
    Object.fromEntries(await Promise.all(peers.map(async (p) => [p.name, await centreOf(page, p.name)])));
  const first = await places();
  await screenshot(page, 'nearby-radar-many');
  for (let round = 0; round < 3; ++round) {
    await waitPolls(polls, 1);
    await sleep(600);
    const now = await places();
    for (const p of peers) {
      assert.ok(Math.abs(now[p.name].x - first[p.name].x) < 1 && Math.abs(now[p.name].y - first[p.name].y) < 1,
        `${p.name} moved from ${JSON.stringify(first[p.name])} to ${JSON.stringify(now[p.name])}`);
    }
  }
  // Every device has its own place.
  const spots = new Set(Object.values(first).map((c) => `${Math.round(c.x / 20)},${Math.round(c.y / 20)}`));
  assert.equal(spots.size, peers.length);
  assert.deepEqual(page.errors, []);
});

test('one device sits up and to the right of this computer; two sit opposite each other', async (t) => {
  let peers = [peer(0)];
  const { page, polls } = await pageWithPeers(() => peers);
  t.after(() => page.closeWindow());
  const angle = async (name) => {
    const centre = await centreOf(page, 'Alder (you)');
    const at = await centreOf(page, name);
    return (Math.atan2(at.y - centre.y, at.x - centre.x) * 180) / Math.PI;
  };
  await visible(page.getByText('1 device nearby'));
  await waitPolls(polls, 1);
  await sleep(800);
  assert.ok(Math.abs((await angle('Device 1')) + 50) < 6, `one device at ${await angle('Device 1')} degrees`);

  peers = [peer(0), peer(1)];
  await visible(page.getByText('2 devices nearby'));
  await waitPolls(polls, 1);
  await sleep(800);
  const a = await angle('Device 1');
  const b = await angle('Device 2');
  const angles = [a, b].sort((x, y) => x - y);
  assert.ok(Math.abs(angles[0] + 150) < 6 && Math.abs(angles[1] - 30) < 6, `two devices at ${a} and ${b} degrees`);
});

test('many devices switch the radar to the list, once, and the list survives a reload', async (t) => {
  const peers = Array.from({ length: 40 }, (_, i) => peer(i));
  const { page, polls } = await pageWithPeers(() => shuffled(peers));
  t.after(() => page.closeWindow());
  await toast(page, 'Lots of devices here, so Zelto switched to the list view.');
  await visible(page.getByText('40 devices nearby'));
  assert.equal(await page.getByRole('button', { name: 'List', exact: true }).getAttribute('aria-pressed'), 'true');
  await visible(device(page, 'Device 40'));
  assert.equal(await page.evaluate(() => localStorage.getItem('zelto.radar')), 'list');
  await screenshot(page, 'nearby-list');

  await page.reload();
  await visible(page.getByText('40 devices nearby'));
  await waitPolls(polls, 2);
  assert.equal(await page.getByRole('button', { name: 'List', exact: true }).getAttribute('aria-pressed'), 'true');
  assert.equal(await page.getByText('Lots of devices here').count(), 0);

  assert.deepEqual(page.errors, []);
});

test('a small window keeps this computer\'s name and address in sight, and a crowded radar becomes a list', async (t) => {
  const peers = Array.from({ length: 13 }, (_, i) => peer(i));
  const { page } = await pageWithPeers(() => peers);
  t.after(() => page.closeWindow());
  await page.setViewportSize({ width: 800, height: 600 });
  // 13 devices fit the two orbits by count, but their tiles would cover
  // each other's names here.
  await toast(page, 'Lots of devices here, so Zelto switched to the list view.');
  await visible(device(page, 'Device 13'));
  const strip = page.locator('#me-strip');
  await visible(strip.getByText('Alder', { exact: true }));
  await visible(strip.getByText(/^[\d.]+:\d+$|^No network address/));
  await screenshot(page, 'nearby-small-window');
  for (const width of [640, 860, 1000]) {
    await page.setViewportSize({ width, height: 600 });
    await visible(page.getByText('Alder', { exact: true }).filter({ visible: true }));
  }
  assert.deepEqual(page.errors, []);
});

const HOSTILE = [
  '<img src=x onerror="window.__pwned=1">',
  '"><script>window.__pwned=2</script>',
  "O'Brien & <b>Sons</b>",
];

test('hostile device names in the snapshot are shown as text', async (t) => {
  const peers = HOSTILE.map((name, i) => peer(i, { name, ip: `10.0.0.${i + 1}` }));
  const { page, polls } = await pageWithPeers(() => peers);
  t.after(() => page.closeWindow());
  await waitPolls(polls, 2);
  for (const name of HOSTILE) await visible(page.getByText(name, { exact: true }));
  await page.getByRole('button', { name: 'List', exact: true }).click();
  for (const name of HOSTILE) await visible(page.getByText(name, { exact: true }));
  await page.getByRole('button', { name: 'Radar', exact: true }).click();
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.locator('img[src="x"], b:text("Sons")').count(), 0);
  assert.deepEqual(page.errors, []);
});

test('a hostile name from a real device stays text in the tile, the offer and the card', async (t) => {
  const hostileName = '<img src=x onerror="window.__pwned=1">&amp;';
  const other = await new Node({ name: hostileName }).start();
  // A folder name that is markup only when it is not escaped, yet a valid
  // file name everywhere.
  const album = "Tom & Jerry's &lt;i&gt;";
  const source = makeSendFolder(tempDir('zelto-web-src-'), album, 1);
  const pageA = await openWindow(node);
  const pageH = await openWindow(other);
  t.after(async () => { await pageA.closeWindow(); await pageH.closeWindow(); await other.dispose(); });

  await addDevice(pageA, `127.0.0.1:${other.port}`, hostileName);
  await addDevice(pageH, `127.0.0.1:${node.port}`, 'Alder');
  await send(pageH, 'Alder', [source], 'plain-old-key');
  const incoming = await offer(pageA, hostileName);
  await visible(incoming.getByText(album, { exact: true }));
  await typeOfferKey(incoming, 'plain-old-key', true);
  await incoming.getByRole('button', { name: 'Accept and start' }).click();
  await cardStatus(pageH, album, 'Complete', 60000);
  await cardStatus(pageA, hostileName, 'Complete', 60000);
  await goTo(pageA, 'Nearby');
  await visible(device(pageA, hostileName).getByText(hostileName, { exact: true }));
  for (const page of [pageA, pageH]) {
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await page.locator('img[src="x"]').count(), 0);
    assert.deepEqual(page.errors, []);
  }
});
