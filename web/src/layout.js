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
    var ha = hashId(a.id),
      hb = hashId(b.id);
    return ha !== hb ? ha - hb : a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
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

// A tile as the eye sees it around its point (the centre of its 64 px icon):
// the icon, and below it the name and status lines, which are rarely as wide
// as their 128 px limit. A few pixels of contact do not count.
var TILE_ICON_HALF = 28;
var TILE_LABEL_HALF = 52;
var TILE_LABEL_TOP = 40;
var TILE_LABEL_BOTTOM = 66;

// This computer's tile in the centre may be touched around its icon; its
// name below must stay clear.
var ME_ICON_HALF = 12;

function tileBoxes(p, iconHalf) {
  var ih = iconHalf || TILE_ICON_HALF;
  return [
    [p.x - ih, p.y - ih, p.x + ih, p.y + ih],
    [p.x - TILE_LABEL_HALF, p.y + TILE_LABEL_TOP, p.x + TILE_LABEL_HALF, p.y + TILE_LABEL_BOTTOM],
  ];
}

function boxesMeet(a, b) {
  return a[0] < b[2] && b[0] < a[2] && a[1] < b[3] && b[1] < a[3];
}

// Whether any two tiles, or a tile and this computer's own in the centre,
// cover each other's icon or name.
function tilesOverlap(positions) {
  var all = positions.concat([{ x: 0, y: 0, me: true }]);
  var boxes = all.map(function (p) {
    return tileBoxes(p, p.me ? ME_ICON_HALF : 0);
  });
  for (var i = 0; i < all.length; i++) {
    var a = boxes[i];
    for (var j = i + 1; j < all.length; j++) {
      var b = boxes[j];
      if (
        a.some(function (ra) {
          return b.some(function (rb) {
            return boxesMeet(ra, rb);
          });
        })
      )
        return true;
    }
  }
  return false;
}

// Lays n tiles out on a stage of w x h pixels. Returns the rings as half-axes
// {rx, ry}, the pulse radius, the tile offsets from the centre in sort order,
// and tooMany when the two orbits cannot hold them or tiles would cover each
// other (the view then switches to the list; positions are then empty).
function layoutPeers(w, h, n) {
  var R = Math.max(130, Math.min(w / 2 - 76, h / 2 - 72));
  var rMid = 0.8 * R;
  var r1 = Math.max(112, 0.55 * R);
  var sx = Math.min(1.7, Math.max(1, (w / 2 - 76) / R));
  var single = n <= slots(rMid, rMid);
  var innerCap = Math.min(6, slots(r1 * sx, r1));
  var result = {
    R: R,
    single: single,
    tooMany: !single && n > innerCap + slots(R * sx, R),
    pulse: R,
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
    return crowded(result);
  }
  var m = Math.min(innerCap, Math.ceil(0.45 * n));
  var inner = placeOnOrbit(m, r1, sx, -90 + 180 / m);
  var k = n - m;
  // Among the start angles, those that leave every name clear come first.
  var bestOuter = null,
    bestGap = -1,
    bestClear = false;
  for (var off = -90; off < -90 + 360 / k; off += 4) {
    var outer = placeOnOrbit(k, R, sx, off);
    var gap = smallestGap(outer, inner);
    var clear = !tilesOverlap(inner.concat(outer));
    if ((clear && !bestClear) || (clear === bestClear && gap > bestGap)) {
      bestGap = gap;
      bestOuter = outer;
      bestClear = clear;
    }
  }
  result.positions = inner.concat(bestOuter);
  return crowded(result);
}

function crowded(result) {
  if (!tilesOverlap(result.positions)) return result;
  result.tooMany = true;
  result.positions = [];
  return result;
}

if (typeof module !== "undefined") {
  module.exports = {
    hashId: hashId,
    sortPeers: sortPeers,
    slots: slots,
    layoutPeers: layoutPeers,
    tilesOverlap: tilesOverlap,
  };
}
