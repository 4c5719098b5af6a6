const test = require("node:test");
const assert = require("node:assert/strict");
const { hashId, sortPeers, slots, layoutPeers, tilesOverlap } = require("./layout.js");

const degrees = (p) => Math.round((Math.atan2(p.y, p.x) * 180) / Math.PI);

test("hashId is 32-bit FNV-1a over UTF-16 code units", () => {
  // Published FNV-1a 32 vectors; ASCII text has the same units as bytes.
  assert.equal(hashId(""), 0x811c9dc5);
  assert.equal(hashId("a"), 0xe40c292c);
  assert.equal(hashId("foobar"), 0xbf9cf968);
  // One unit per UTF-16 code unit, not per UTF-8 byte: "é" is the single unit 0xe9.
  assert.equal(hashId("\u00e9"), Math.imul(0x811c9dc5 ^ 0xe9, 16777619) >>> 0);
  assert.notEqual(hashId("\u00e9"), hashId("\u00c3\u00a9"));
});

test("sortPeers gives the same order whatever order the node lists them in", () => {
  const peers = ["bbbb0001", "aaaa0002", "c0ffee00", "748d81ba9ce65996"].map((id) => ({ id }));
  const a = sortPeers(peers).map((p) => p.id);
  const b = sortPeers(peers.slice().reverse()).map((p) => p.id);
  assert.deepEqual(a, b);
  for (let i = 1; i < a.length; i++) assert.ok(hashId(a[i - 1]) <= hashId(a[i]));
});

test("slots counts tiles at 138 px of circumference", () => {
  assert.equal(slots(100, 100), 4); // 628 px
  assert.equal(slots(300, 300), 13); // 1885 px
  assert.equal(slots(0, 0), 0);
});

test("one peer sits at -50 degrees on the middle orbit, two at -150 and 30", () => {
  const one = layoutPeers(900, 525, 1);
  assert.equal(one.single, true);
  const R = 525 / 2 - 72;
  assert.equal(one.R, R);
  assert.equal(degrees(one.positions[0]), -50);
  assert.ok(Math.abs(Math.hypot(one.positions[0].x, one.positions[0].y) - 0.8 * R) < 1e-9);

  const two = layoutPeers(900, 525, 2);
  assert.deepEqual(two.positions.map(degrees), [-150, 30]);

  const five = layoutPeers(900, 525, 5);
  assert.deepEqual(five.positions.map(degrees), [-90, -18, 54, 126, -162]);
  // A single orbit and its rings are circles.
  assert.deepEqual(
    five.rings.map((r) => r.rx === r.ry),
    [true, true, true],
  );
});

test("R never drops below 130 on a tiny stage", () => {
  assert.equal(layoutPeers(200, 200, 1).R, 130);
});

test("two orbits: the inner takes up to six, rings stretch on a wide stage", () => {
  const g = layoutPeers(900, 525, 12);
  assert.equal(g.single, false);
  assert.equal(g.tooMany, false);
  assert.equal(g.positions.length, 12);
  const R = g.R;
  const r1 = Math.max(112, 0.55 * R);
  const sx = Math.min(1.7, Math.max(1, (900 / 2 - 76) / R));
  assert.ok(sx > 1);
  assert.deepEqual(g.rings[1], { rx: r1 * sx, ry: r1 });
  assert.deepEqual(g.rings[2], { rx: R * sx, ry: R });
  // Inner tiles lie on the r1 ellipse, the others on the R ellipse.
  const onEllipse = (p, r) => Math.abs(Math.hypot(p.x / sx, p.y) - r) < 1e-6;
  assert.equal(g.positions.slice(0, 6).filter((p) => onEllipse(p, r1)).length, 6);
  assert.equal(g.positions.slice(6).filter((p) => onEllipse(p, R)).length, 6);
  // The inner orbit starts at -90 + 180 / m.
  assert.equal(degrees({ x: g.positions[0].x / sx, y: g.positions[0].y }), -60);
  // No two tiles overlap.
  for (let i = 0; i < 12; i++) {
    for (let j = i + 1; j < 12; j++) {
      const a = g.positions[i],
        b = g.positions[j];
      assert.ok(Math.hypot(a.x - b.x, a.y - b.y) > 100, `tiles ${i} and ${j} overlap`);
    }
  }
});

test("the inner orbit takes ceil(0.45 n) when that is fewer than six", () => {
  const g = layoutPeers(900, 525, 7);
  const R = g.R;
  const sx = Math.min(1.7, Math.max(1, (900 / 2 - 76) / R));
  const r1 = Math.max(112, 0.55 * R);
  const inner = g.positions.filter((p) => Math.abs(Math.hypot(p.x / sx, p.y) - r1) < 1e-6);
  assert.equal(inner.length, 4);
});

test("too many tiles for both orbits asks for the list", () => {
  // 600 x 460: R = 158, the two orbits hold 6 + 8 = 14 tiles by their
  // slots, but from 10 on the tiles cover each other's names.
  assert.equal(layoutPeers(600, 460, 8).tooMany, false);
  for (const n of [10, 14, 15]) {
    const g = layoutPeers(600, 460, n);
    assert.equal(g.tooMany, true, String(n));
    assert.deepEqual(g.positions, []);
  }
});

test("tiles that would cover each other ask for the list, whatever the slot count", () => {
  // The stage of an 800 x 600 window: 13 devices would fit the slots.
  assert.equal(layoutPeers(688, 400, 13).tooMany, true);
  for (const [w, h, n] of [
    [900, 525, 12],
    [1200, 560, 16],
    [688, 400, 6],
    [900, 525, 1],
  ]) {
    const g = layoutPeers(w, h, n);
    assert.equal(g.tooMany, false, `${w}x${h} ${n}`);
    assert.equal(tilesOverlap(g.positions), false);
  }
  assert.equal(
    tilesOverlap([
      { x: 0, y: 150 },
      { x: 40, y: 190 },
    ]),
    true,
  );
  assert.equal(
    tilesOverlap([
      { x: -120, y: 150 },
      { x: 120, y: 150 },
    ]),
    false,
  );
  // Nothing may cover this computer's own tile in the centre.
  assert.equal(tilesOverlap([{ x: 30, y: 60 }]), true);
});
