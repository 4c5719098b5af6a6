// Shared pieces of the browser tests: real zelto nodes with temporary homes
// on loopback, headless Chromium pages at the window size of the app, bounded
// waits on what the user sees, a throttling TCP relay, file trees to send and
// compare, and screenshots.
import { spawn, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '../..');
export const zeltoBinary = process.env.ZELTO_BINARY || path.join(repoRoot, 'build/zelto');
export const chromiumPath = process.env.ZELTO_CHROMIUM || '/usr/bin/chromium';
// Every view and dialog is photographed here (git-ignored); the two pictures
// the README shows go to docs/.
export const shotsDir = process.env.ZELTO_SCREENSHOTS || path.join(here, 'out');
export const docsDir = path.join(repoRoot, 'docs');

export const WINDOW = { width: 1240, height: 820 };
// Generous: other builds may be running on the same machine.
export const WAIT_MS = 30000;

const CHROMIUM_ARGS = ['--no-sandbox', '--headless', '--disable-gpu', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// Everything started here is stopped when the test process ends, even when a
// test failed before its own clean-up ran.
const liveChildren = new Set();
const tempDirs = new Set();
process.on('exit', () => {
  for (const child of liveChildren) {
    try { child.kill('SIGKILL'); } catch { /* already gone */ }
  }
  for (const dir of tempDirs) fs.rmSync(dir, { recursive: true, force: true });
});
// A test process stopped by a signal still cleans up on its way out.
for (const [signal, code] of [['SIGINT', 130], ['SIGTERM', 143], ['SIGHUP', 129]]) {
  process.once(signal, () => process.exit(code));
}

export function tempDir(prefix = 'zelto-web-') {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  tempDirs.add(dir);
  return dir;
}

export function removeDir(dir) {
  fs.rmSync(dir, { recursive: true, force: true });
  tempDirs.delete(dir);
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `check` (which returns a truthy value when done) until it succeeds or
// `timeout` passes; returns the value or throws with `what`.
export async function until(what, check, timeout = WAIT_MS, every = 100) {
  const deadline = Date.now() + timeout;
  let last;
  while (true) {
    try {
      const value = await check();
      if (value) return value;
    } catch (error) {
      last = error;
    }
    if (Date.now() >= deadline) {
      throw new Error(`Timed out after ${timeout} ms waiting for ${what}${last ? `: ${last.message}` : ''}`);
    }
    await sleep(every);
  }
}

// A port base unlikely to clash with other tests: zelto binds the first free
// port of the ten from it.
function pickPortBase() {
  return 20000 + crypto.randomInt(0, 2000) * 10;
}

// Settings file of a node that already went through the first run, on
// loopback only.
function writeConfig(home, { name, saveDir, port, netOk = false, onboarded = true }) {
  const lines = [`name=${name}`, `save_dir=${saveDir}`, `port=${port}`,
    `net_ok=${netOk ? 1 : 0}`, `onboarded=${onboarded ? 1 : 0}`];
  fs.writeFileSync(path.join(home, 'config.txt'), lines.map((l) => `${l}\r\n`).join(''));
}

// A zelto process with a home of its own.
export class Node {
  constructor({ name = 'Zelto test', fresh = false, netns = '', env = {}, netOk = false } = {}) {
    this.name = name;
    this.netOk = netOk;
    this.fresh = fresh;
    this.netns = netns;
    this.env = env;
    this.home = tempDir('zelto-web-home-');
    this.saveDir = path.join(this.home, 'save');
    this.port = 0;
    this.child = null;
    this.output = '';
  }

  get url() { return `http://127.0.0.1:${this.port}/`; }

  // Starts the node; a fresh node gets no settings file, so it shows the
  // first-run flow. Retries on another port base when all ten are taken.
  async start() {
    for (let attempt = 0; attempt < 4; ++attempt) {
      const base = pickPortBase();
      if (!this.fresh) {
        writeConfig(this.home, { name: this.name, saveDir: this.saveDir, port: base, netOk: this.netOk });
      }
      const args = this.fresh ? ['--port', String(base)] : [];
      if (await this.launch(args)) return this;
    }
    throw new Error(`zelto did not start:\n${this.output}`);
  }

  // Starts the process again with the same home and port (after stop()).
  async restart() {
    if (!(await this.launch(['--port', String(this.port)]))) {
      throw new Error(`zelto did not restart:\n${this.output}`);
    }
    return this;
  }

  async launch(extraArgs) {
    const args = ['--headless', '--home', this.home, ...extraArgs];
    const env = { ...process.env, HOME: this.home, ...this.env };
    // ZELTO_WEB_DIR passes through, to test a page being worked on.
    for (const name of ['DISPLAY', 'WAYLAND_DISPLAY', 'ZELTO_HOME', 'XDG_CONFIG_HOME', 'XDG_DATA_HOME']) {
      if (!(name in this.env)) delete env[name];
    }
    const [command, commandArgs] = this.netns
      ? ['ip', ['netns', 'exec', this.netns, zeltoBinary, ...args]]
      : [zeltoBinary, args];
    const child = spawn(command, commandArgs, { env, stdio: ['ignore', 'pipe', 'pipe'] });
    liveChildren.add(child);
    this.child = child;
    let exited = false;
    child.on('exit', () => { exited = true; liveChildren.delete(child); });
    const collect = (chunk) => { this.output += chunk.toString(); };
    child.stdout.on('data', collect);
    child.stderr.on('data', collect);
    const marker = /http:\/\/127\.0\.0\.1:(\d+)\//;
    const from = this.output.length;
    const deadline = Date.now() + WAIT_MS;
    while (Date.now() < deadline) {
      const found = this.output.slice(from).match(marker);
      if (found) {
        this.port = Number(found[1]);
        if (await this.answers()) return true;
      }
      if (exited) break;
      await sleep(50);
    }
    await this.stop();
    this.output += '\n(start failed)\n';
    return false;
  }

  // Whether the node serves its page right now. A node in a namespace of
  // its own is out of this process's reach, so its printed address counts.
  async answers() {
    if (this.netns) return true;
    try {
      const response = await fetch(this.url, { signal: AbortSignal.timeout(3000) });
      return response.ok;
    } catch {
      return false;
    }
  }

  // SIGTERM, then SIGKILL when it does not leave in time.
  async stop() {
    const child = this.child;
    if (!child || child.exitCode !== null || child.signalCode !== null) return;
    const gone = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
    await gone;
    clearTimeout(timer);
  }

  readConfig() {
    const text = fs.readFileSync(path.join(this.home, 'config.txt'), 'utf8');
    const values = {};
    for (const line of text.split(/\r?\n/)) {
      const at = line.indexOf('=');
      if (at > 0) values[line.slice(0, at)] = line.slice(at + 1);
    }
    return values;
  }

  async dispose() {
    await this.stop();
    removeDir(this.home);
  }
}

export async function startNodes(...options) {
  return Promise.all(options.map((o) => new Node(o).start()));
}

// Each page is a Chromium of its own with a fresh profile, in a window of the
// app's size: like two users on two computers, and a page that is not in
// front is never slowed down as a background tab would be.
const openBrowsers = new Set();

async function launchChromium(netns, device = { viewport: WINDOW }) {
  const profile = tempDir('zelto-web-profile-');
  let executablePath = chromiumPath;
  if (netns) {
    // The browser joins the node's namespace so that its loopback is the
    // node's loopback.
    executablePath = path.join(profile, 'chromium-in-netns.sh');
    fs.writeFileSync(executablePath, `#!/bin/sh\nexec ip netns exec ${netns} ${chromiumPath} "$@"\n`,
      { mode: 0o755 });
  }
  const context = await chromium.launchPersistentContext(path.join(profile, 'data'), {
    executablePath,
    headless: true,
    args: CHROMIUM_ARGS,
    ...device,
    timeout: 60000,
  });
  context.setDefaultTimeout(WAIT_MS);
  const browser = {
    context,
    close: async () => {
      openBrowsers.delete(browser);
      await context.close().catch(() => {});
      removeDir(profile);
    },
  };
  openBrowsers.add(browser);
  return browser;
}

// Opens `node`'s page in a new browser. `prepare(page)` runs before the page
// loads (to route requests, say). The page collects uncaught script errors
// in page.errors; page.closeWindow() ends its browser.
export async function openWindow(node, { netns = node.netns, fragment = '', prepare } = {}) {
  const browser = await launchChromium(netns);
  const page = browser.context.pages()[0] || await browser.context.newPage();
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(String(error)));
  page.closeWindow = browser.close;
  if (prepare) await prepare(page);
  await page.goto(node.url + fragment);
  return page;
}

// A phone's browser in this process's own namespace (a device elsewhere
// on the LAN), opened at `url`.
export const PHONE = { viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true };
export async function openPhone(url) {
  const browser = await launchChromium('', PHONE);
  const page = browser.context.pages()[0] || await browser.context.newPage();
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(String(error)));
  page.closeWindow = browser.close;
  await page.goto(url);
  return page;
}

// Ends every browser still open.
export async function closeWindows() {
  await Promise.all([...openBrowsers].map((b) => b.close()));
}

// Bounded wait until one of the elements `locator` finds is visible; returns
// that one.
export async function visible(locator, timeout = WAIT_MS) {
  const shown = locator.filter({ visible: true }).first();
  await shown.waitFor({ state: 'visible', timeout });
  return shown;
}

// Bounded wait until none of the elements `locator` finds is visible.
export async function hidden(locator, timeout = WAIT_MS) {
  await locator.filter({ visible: true }).first().waitFor({ state: 'hidden', timeout });
}

export async function screenshot(page, name, { docs = false } = {}) {
  fs.mkdirSync(shotsDir, { recursive: true });
  await page.screenshot({ path: path.join(shotsDir, `${name}.png`) });
  if (docs) {
    fs.mkdirSync(docsDir, { recursive: true });
    await page.screenshot({ path: path.join(docsDir, `${name}.png`) });
  }
}

// Writes a file of `size` bytes whose content follows from `seed`.
export function writeFile(file, size, seed) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const block = crypto.createHash('sha512').update(`zelto-${seed}`).digest();
  const chunk = Buffer.alloc(Math.min(size, 1 << 20));
  for (let i = 0; i < chunk.length; ++i) chunk[i] = block[i % block.length] ^ ((i >> 6) & 0xff);
  const fd = fs.openSync(file, 'w');
  for (let written = 0; written < size;) {
    const n = Math.min(chunk.length, size - written);
    fs.writeSync(fd, chunk, 0, n);
    written += n;
  }
  fs.closeSync(fd);
}

// A folder to send: a few small files, a nested subfolder, an empty folder and
// one large file (`bigMb` MiB) so that progress is visible.
export function makeSendFolder(parent, name, bigMb = 20) {
  const root = path.join(parent, name);
  writeFile(path.join(root, 'notes.txt'), 1234, 1);
  writeFile(path.join(root, 'photos', 'beach.jpg'), 300 * 1024, 2);
  writeFile(path.join(root, 'photos', 'trip', 'map.png'), 77 * 1024 + 5, 3);
  writeFile(path.join(root, 'video.mp4'), bigMb * 1024 * 1024, 4);
  writeFile(path.join(root, 'empty.bin'), 0, 5);
  fs.mkdirSync(path.join(root, 'drafts'), { recursive: true });
  return root;
}

// Every item under `root` as relative path -> "dir" or "file <sha256>".
export function describeTree(root) {
  const out = {};
  const walk = (dir, rel) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      const relPath = rel ? `${rel}/${entry.name}` : entry.name;
      if (entry.isDirectory()) {
        out[relPath] = 'dir';
        walk(full, relPath);
      } else {
        out[relPath] = `file ${crypto.createHash('sha256').update(fs.readFileSync(full)).digest('hex')}`;
      }
    }
  };
  walk(root, '');
  return out;
}

// A TCP relay on loopback in front of a node that passes at most
// `bytesPerSecond` towards it, so a transfer over loopback lasts long enough
// to be watched, photographed or canceled, and that can stop carrying
// altogether for a while.
export class ThrottledRelay {
  constructor(targetPort, bytesPerSecond) {
    this.targetPort = targetPort;
    this.rate = bytesPerSecond;
    this.sockets = new Set();
    this.clients = new Set();
    this.held = false;
  }

  async start() {
    this.server = net.createServer((client) => this.carry(client));
    await new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(0, '127.0.0.1', resolve);
    });
    this.port = this.server.address().port;
    return this;
  }

  // Carries nothing more towards the target, on the connections it has and
  // on new ones, until release(): a link that went dead.
  hold() {
    this.held = true;
    for (const client of this.clients) client.pause();
  }

  release() {
    this.held = false;
    for (const client of this.clients) client.resume();
  }

  carry(client) {
    const upstream = net.connect(this.targetPort, '127.0.0.1');
    this.sockets.add(client);
    this.sockets.add(upstream);
    this.clients.add(client);
    if (this.held) client.pause();
    const started = Date.now();
    let carried = 0;
    client.on('data', (chunk) => {
      carried += chunk.length;
      upstream.write(chunk);
      const due = (carried / this.rate) * 1000 - (Date.now() - started);
      if (due > 5) {
        client.pause();
        setTimeout(() => { if (!this.held) client.resume(); }, due);
      }
    });
    upstream.pipe(client);
    const end = () => { client.destroy(); upstream.destroy(); };
    client.on('end', () => upstream.end());
    client.on('error', end);
    upstream.on('error', end);
    client.on('close', () => { this.sockets.delete(client); this.clients.delete(client); upstream.end(); });
    upstream.on('close', () => { this.sockets.delete(upstream); client.end(); });
  }

  async stop() {
    for (const socket of this.sockets) socket.destroy();
    if (this.server) await new Promise((resolve) => this.server.close(() => resolve()));
  }
}

// Whether this process may make network namespaces (root with iproute2).
export function canUseNetns() {
  if (typeof process.getuid !== 'function' || process.getuid() !== 0) return false;
  return spawnSync('ip', ['netns', 'list'], { stdio: 'ignore' }).status === 0;
}

// A network namespace with only its loopback up, so that a node with network
// access turned on sends its discovery datagrams nowhere else.
export function makeNetns() {
  const name = `zweb${process.pid}x${crypto.randomInt(0, 1e6)}`;
  const run = (...args) => spawnSync('ip', args, { stdio: 'ignore' }).status === 0;
  if (!run('netns', 'add', name)) return null;
  if (!run('-n', name, 'link', 'set', 'lo', 'up')) {
    run('netns', 'del', name);
    return null;
  }
  process.on('exit', () => spawnSync('ip', ['netns', 'del', name], { stdio: 'ignore' }));
  return { name, remove: () => run('netns', 'del', name) };
}

// A network namespace joined to this one by a veth pair: a node inside at
// `insideIp` is reached from here at that address, as a phone on the LAN
// reaches a computer.
export function makeNetnsLink() {
  const n = crypto.randomInt(2, 250);
  const name = `zshr${process.pid}x${n}`;
  const outer = `zo${process.pid % 100000}x${n}`.slice(0, 15);
  const inner = `zi${process.pid % 100000}x${n}`.slice(0, 15);
  const prefix = `10.${crypto.randomInt(100, 200)}.${n}.`;
  const run = (...args) => spawnSync('ip', args, { stdio: 'ignore' }).status === 0;
  const remove = () => { run('link', 'del', outer); run('netns', 'del', name); };
  const ok = run('netns', 'add', name) && run('-n', name, 'link', 'set', 'lo', 'up')
    && run('link', 'add', outer, 'type', 'veth', 'peer', 'name', inner)
    && run('link', 'set', inner, 'netns', name)
    && run('addr', 'add', `${prefix}1/24`, 'dev', outer) && run('link', 'set', outer, 'up')
    && run('-n', name, 'addr', 'add', `${prefix}254/24`, 'dev', inner) && run('-n', name, 'link', 'set', inner, 'up');
  if (!ok) { remove(); return null; }
  process.on('exit', remove);
  return { name, insideIp: `${prefix}254`, outsideIp: `${prefix}1`, remove };
}

// For the pictures in docs/: shows the page as on an ordinary home network
// (network access on, LAN addresses) instead of loopback and this machine's
// own addresses, so the README does not change with the machine the tests
// ran on. Only what the page displays changes; every action still goes to
// the real node. `peerIps` maps device names to the addresses to show.
export async function dressForDocs(page, { ip = '192.168.1.20', port = 47801, peerIps = {} } = {}) {
  await rewriteState(page, (json) => {
    json.me.ips = [ip];
    json.me.port = port;
    json.setup.network = true;
    for (const peer of json.peers) peer.ip = peerIps[peer.name] ?? peer.ip;
  });
}

// Passes every /api/state answer of `page` through `change` (which edits the
// parsed snapshot in place). A poll that meets a closing page or a stopped
// node fails as it would without the rewrite.
export async function rewriteState(page, change) {
  await page.route('**/api/state', async (route) => {
    try {
      const response = await route.fetch();
      const json = await response.json();
      change(json);
      await route.fulfill({ response, json });
    } catch {
      await route.abort().catch(() => {});
    }
  });
}
