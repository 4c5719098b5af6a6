// Radar geometry: a stable order for the devices and where each tile goes.

// 32-bit FNV-1a over the id's UTF-16 code units.
function hashId(id) {
  var h = 2166136261;
  var s = String(id);
  for (var i = 0; i < s.length; i++) {
    h ^= s.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h >>> 0;
}

// Peers in the order of their hashed ids, so each keeps its place from poll
// to poll whatever order the node lists them in.
function sortPeers(peers) {
  return peers.slice().sort(function (a, b) {
    var ha = hashId(a.id), hb = hashId(b.id);
    return ha !== hb ? ha - hb : (a.id < b.id ? -1 : a.id > b.id ? 1 : 0);
  });
}

// How many tiles fit on an ellipse with half-axes a and b at 138 px of
// circumference each (Ramanujan's perimeter approximation).
function slots(a, b) {
  return Math.floor((Math.PI * (3 * (a + b) - Math.sqrt((3 * a + b) * (a + 3 * b)))) / 138);
}

function placeOnOrbit(count, r, kx, offDeg) {
  var out = [];
  for (var i = 0; i < count; i++) {
    var a = ((offDeg + (i * 360) / count) * Math.PI) / 180;
    out.push({ x: Math.cos(a) * r * kx, y: Math.sin(a) * r });
  }
  return out;
}

function smallestGap(outer, inner) {
  var best = Infinity;
  outer.forEach(function (p) {
    inner.forEach(function (q) {
      best = Math.min(best, Math.hypot((p.x - q.x) / 1.4, p.y - q.y));
    });
  });
  return best;
}

// Lays n tiles out on a stage of w x h pixels. Returns the rings as half-axes
// {rx, ry}, the pulse radius, the tile offsets from the centre in sort order,
// and tooMany when the two orbits cannot hold them (the view then switches to
// the list).
function layoutPeers(w, h, n) {
  var R = Math.max(130, Math.min(w / 2 - 76, h / 2 - 72));
  var rMid = 0.8 * R;
  var r1 = Math.max(112, 0.55 * R);
  var sx = Math.min(1.7, Math.max(1, (w / 2 - 76) / R));
  var single = n <= slots(rMid, rMid);
  var innerCap = Math.min(6, slots(r1 * sx, r1));
  var result = {
    R: R, single: single, tooMany: !single && n > innerCap + slots(R * sx, R), pulse: R,
    rings: [
      { rx: 0.3 * R, ry: 0.3 * R },
      single ? { rx: rMid, ry: rMid } : { rx: r1 * sx, ry: r1 },
      single ? { rx: R, ry: R } : { rx: R * sx, ry: R },
    ],
    positions: [],
  };
  if (result.tooMany || n === 0) return result;
  if (single) {
    result.positions = placeOnOrbit(n, rMid, 1, n === 1 ? -50 : n === 2 ? -150 : -90);
    return result;
  }
  var m = Math.min(innerCap, Math.ceil(0.45 * n));
  var inner = placeOnOrbit(m, r1, sx, -90 + 180 / m);
  var k = n - m;
  var bestOuter = null, bestGap = -1;
  for (var off = -90; off < -90 + 360 / k; off += 4) {
    var outer = placeOnOrbit(k, R, sx, off);
    var gap = smallestGap(outer, inner);
    if (gap > bestGap) { bestGap = gap; bestOuter = outer; }
  }
  result.positions = inner.concat(bestOuter);
  return result;
}

if (typeof module !== "undefined") {
  module.exports = { hashId: hashId, sortPeers: sortPeers, slots: slots, layoutPeers: layoutPeers };
}
