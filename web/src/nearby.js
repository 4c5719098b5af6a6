// The Nearby view: the devices around as tiles on a radar, or as a list.

var RADAR_KEY = "zelto.radar";
var TILE_FADE_MS = 260;
var RING_LENGTH = 251.3;

function loadRadarMode() {
  try {
    return localStorage.getItem(RADAR_KEY) === "list" ? "list" : "radar";
  } catch (e) {
    return "radar";
  }
}

function setRadarMode(mode) {
  S.radarMode = mode;
  try {
    localStorage.setItem(RADAR_KEY, mode);
  } catch (e) {
    /* private mode: not kept */
  }
  drawNearby();
}

// Tile elements by peer id; vanishing tiles are kept apart until they are gone.
var tiles = {};

function buildNearby() {
  setHtml(
    $("#view-nearby"),
    html`<div class="view-inner">
    <header class="view-head">
      <div><h1>Nearby</h1><p>Devices running Zelto on your network. Click one to send, or drop files on it.</p></div>
      <div class="head-actions">
        <button type="button" class="btn btn-secondary" data-act="share">${icon("external")}Share with a browser</button>
        <button type="button" class="btn btn-secondary" data-act="receive">${icon("download")}Receive from a browser</button>
        <button type="button" class="btn btn-secondary" data-act="add">${icon("plus")}Add by IP</button></div>
    </header>
    <div class="stage" id="stage">
      <div class="stage-top">
        <div id="stage-pill"></div>
        <div class="seg" role="group" aria-label="Show devices as">
          <button type="button" data-mode="radar" aria-pressed="true">${icon("radar")}Radar</button>
          <button type="button" data-mode="list" aria-pressed="false">${icon("list")}List</button>
        </div>
      </div>
      <div class="radar" id="radar">
        <div class="pulse p1"></div><div class="pulse p2"></div>
        <div class="ring r0"></div><div class="ring r1"></div><div class="ring r2"></div>
        <div class="me-tile" id="me-tile"></div>
        <div id="tiles"></div>
        <div class="radar-msg" id="radar-msg"></div>
      </div>
      <div class="peer-list" id="peer-list"></div>
    </div>
    <div class="hints">
      <span>${icon("lock")}End-to-end encrypted (ChaCha20-Poly1305)</span>
      <span>${icon("refresh")}Resumes automatically if the connection drops</span>
      <span>${icon("folder")}Folders keep their exact structure</span>
    </div>
  </div>`,
  );
  var view = $("#view-nearby");
  view.addEventListener("click", function (e) {
    var el = e.target.closest("button, [data-peer]");
    if (!el) return;
    if (el.getAttribute("data-act") === "add") openAddPeer();
    else if (el.getAttribute("data-act") === "share") openSharePick();
    else if (el.getAttribute("data-act") === "receive") openReceiveLink();
    else if (el.hasAttribute("data-forget")) forgetPeer(el.getAttribute("data-forget"));
    else if (el.hasAttribute("data-pair")) openPair(el.getAttribute("data-pair"));
    else if (el.getAttribute("data-act") === "net") openNetwork();
    else if (el.hasAttribute("data-mode")) setRadarMode(el.getAttribute("data-mode"));
    else if (el.hasAttribute("data-peer")) openSend(el.getAttribute("data-peer"));
  });
  window.addEventListener("resize", function () {
    if (S.radarMode === "radar") layoutRadar();
  });
}

function peerStatusMarkup(a) {
  if (a.kind === "away") return html`<span class="st-away">${a.text}</span>`;
  if (a.kind === "active") return html`<span class="st-active">${a.text}</span>`;
  if (a.kind === "warn") return html`<span class="st-warn">${a.text}</span>`;
  return html`<span class="st-ip">${a.text}</span>`;
}

// A device's accessible name: its name first, then what its tile shows.
function peerLabel(peer, transfers) {
  return (
    peer.name +
    ", " +
    peerActivity(peer, transfers).text +
    (peer.locked ? ", password protected" : "") +
    (peer.saved ? ", saved" : "") +
    (pairedWith(peer.id) ? ", paired" : "")
  );
}

// Whether a device can be reached now (a saved one may be away).
function peerPresent(peer) {
  return !peer.away;
}

function forgetPeer(id) {
  var peer = (S.state ? S.state.peers : []).filter(function (p) {
    return p.id === id;
  })[0];
  var name = peer ? peer.name : "the device";
  api("/api/forgetpeer", { id: id }).then(
    function () {
      toast("Forgot " + name);
      refresh();
    },
    function (err) {
      toast(err.message, "bad");
    },
  );
}

function forgetButton(peer, cls) {
  return html`<button type="button" class="${cls}" data-forget="${peer.id}" title="Forget ${peer.name}"
    aria-label="Forget ${peer.name}">${icon("x", 14)}</button>`;
}

// Names of the devices seen in this page load that are no longer listed.
function devicesLeft() {
  var listed = {};
  (S.state ? S.state.peers : []).forEach(function (p) {
    if (!p.away) listed[p.id] = true;
  });
  return Object.keys(S.peersSeen)
    .filter(function (id) {
      return !listed[id];
    })
    .map(function (id) {
      return S.peersSeen[id];
    });
}

// Why nobody shows up, with the add-by-address action.
function lookingMarkup(cls) {
  var d = S.state && S.state.discovery;
  var help = discoveryHelp(d && d.state, S.state && S.state.me.port, devicesLeft());
  var tips = help.tips.length
    ? html`<ul class="tips">${help.tips.map(function (t) {
        return html`<li>${t}</li>`;
      })}</ul>`
    : "";
  var add = html`<button type="button" class="btn btn-secondary" data-act="add">${icon("plus")}Add by IP</button>`;
  // With tips the text is long: a panel at the foot of the radar keeps the
  // centre (this computer) clear.
  if (tips) {
    return html`<div class="${cls} explain" role="status"><div class="tile-ic">${icon("wifi")}</div>
      <div class="grow"><b>${help.title}</b><p>${help.text}</p>${tips}</div>${add}</div>`;
  }
  return html`<div class="${cls}" role="status"><b>${help.title}</b><p>${help.text}</p>${add}</div>`;
}

// A tile keeps its progress ring from poll to poll so the ring glides;
// only the icon and the label are rebuilt when they change.
function newTile(peerId) {
  var el = document.createElement("button");
  el.type = "button";
  el.className = "tile";
  el.setAttribute("data-peer", peerId);
  el.style.visibility = "hidden";
  el.innerHTML =
    '<div class="tile-icon"><svg class="tile-ring" viewBox="0 0 86 86" aria-hidden="true">' +
    '<circle class="bg" cx="43" cy="43" r="40"/><circle class="fg" cx="43" cy="43" r="40" stroke-dasharray="' +
    RING_LENGTH +
    '" stroke-dashoffset="' +
    RING_LENGTH +
    '"/></svg><span class="tile-glyph"></span></div>' +
    '<div class="tile-label"></div>';
  return el;
}

function drawTile(el, peer, transfers) {
  var a = peerActivity(peer, transfers);
  el.title = "Send to " + peer.name;
  el.classList.toggle("away", !!peer.away);
  el.setAttribute("aria-label", peerLabel(peer, transfers));
  $(".tile-ring", el).classList.toggle("active", a.share > 0);
  $(".tile-ring .fg", el).style.strokeDashoffset = (RING_LENGTH * (1 - a.share)).toFixed(1);
  setHtml(
    $(".tile-glyph", el),
    html`${icon(deviceIcon(peer.os), 28)}
    ${peer.locked ? html`<span class="lock-badge" title="Password protected">${icon("lock")}</span>` : ""}
    ${peer.saved ? html`<span class="saved-badge" title="Saved">${icon("pin")}</span>` : ""}
    ${pairedWith(peer.id) ? html`<span class="paired-badge" title="Paired: no key needed">${icon("link")}</span>` : ""}`,
  );
  setHtml(
    $(".tile-label", el),
    html`<div class="tile-name" title="${peer.name}">${peer.name}</div>
    <div class="tile-status">${peerStatusMarkup(a)}</div>`,
  );
}

function drawNearby() {
  var stage = $("#stage");
  if (!stage) return;
  var net = networkOn();
  var peers = sortPeers(S.state ? S.state.peers : []);
  var transfers = S.state ? S.state.transfers : [];
  var listMode = S.radarMode === "list";

  stage.classList.toggle("off", !net);
  stage.classList.toggle("list-mode", listMode);
  $$(".seg button", stage).forEach(function (b) {
    b.setAttribute("aria-pressed", b.getAttribute("data-mode") === S.radarMode ? "true" : "false");
  });
  var present = peers.filter(peerPresent);
  present.forEach(function (p) {
    S.peersSeen[p.id] = p.name;
  });
  var pillText = !net
    ? "Network access is off"
    : present.length
      ? fmtCount(present.length) + (present.length === 1 ? " device nearby" : " devices nearby")
      : "Scanning your network";
  setHtml(
    $("#stage-pill"),
    html`<div class="stage-pill ${net ? "" : "off"}">
    <span class="dot ${net ? "blink" : "warn"}"></span>${pillText}</div>`,
  );

  var me = S.state && S.state.me;
  setHtml(
    $("#me-tile"),
    html`<div class="me-icon"><img src="/assets/icon.png" alt=""></div>
    <div class="me-name" title="${me ? me.name + " (you)" : ""}">${me ? me.name + " (you)" : ""}</div>`,
  );

  setHtml(
    $("#radar-msg"),
    !net
      ? html`<div class="hidden-banner" role="status">
        <div class="tile-ic">${icon("wifi")}</div>
        <div class="grow"><b>This computer is hidden</b>
          <span>Other computers can't find it or send to it until Zelto can use your network.</span></div>
        <button type="button" class="btn btn-primary" data-act="net">Turn on</button>
      </div>`
      : !present.length
        ? lookingMarkup("looking")
        : "",
  );

  drawTiles(peers, transfers);

  var cards = peers.map(function (p) {
    return html`<div class="peer-row${p.away ? " away" : ""}"><button type="button" class="peer-card" data-peer="${p.id}"
        title="Send to ${p.name}" aria-label="${peerLabel(p, transfers)}">
        <div class="tile-ic">${icon(deviceIcon(p.os), 20)}</div>
        <div class="body"><div class="name">${p.name}</div><div class="tile-status">${peerStatusMarkup(peerActivity(p, transfers))}</div></div>
        ${p.saved ? html`<span class="saved" title="Saved">${icon("pin", 15)}Saved</span>` : ""}
        ${p.locked ? html`<span class="lock" title="Password protected">${icon("lock", 16)}</span>` : ""}
        <span class="go">${icon("send", 17)}</span>
      </button>${p.saved ? forgetButton(p, "row-forget") : ""}${canOfferPair(p) ? pairButton(p, "row-pair") : ""}</div>`;
  });
  setHtml(
    $("#peer-list"),
    present.length
      ? cards
      : html`${cards}${
          net
            ? lookingMarkup("list-empty looking")
            : html`<div class="list-empty">Network access is off, so no other computers can be found.</div>`
        }`,
  );

  if (!listMode) layoutRadar();
}

// Forget buttons of saved tiles by peer id; they follow their tile.
var tileForgets = {};
// Pair buttons of the tiles of devices not paired yet, by peer id; they follow their tile too.
var tilePairs = {};

// Whether a device's tile offers "Pair": this node pairs, and the device is
// here and not paired yet.
function canOfferPair(peer) {
  return pairingState().available && !peer.away && !pairedWith(peer.id);
}

function pairButton(peer, cls) {
  return html`<button type="button" class="${cls}" data-pair="${peer.id}" title="Pair with ${peer.name}"
    aria-label="Pair with ${peer.name}">${icon("link", 14)}</button>`;
}

function drawTiles(peers, transfers) {
  var box = $("#tiles");
  var seen = {};
  peers.forEach(function (p) {
    seen[p.id] = true;
    var el = tiles[p.id];
    if (!el) {
      el = tiles[p.id] = newTile(p.id);
      box.appendChild(el);
    }
    drawTile(el, p, transfers);
    var forget = tileForgets[p.id];
    if (p.saved && !forget) {
      forget = tileForgets[p.id] = document.createElement("button");
      forget.type = "button";
      forget.className = "tile-forget";
      forget.setAttribute("data-forget", p.id);
      forget.style.visibility = "hidden";
      forget.innerHTML = markupOf(icon("x", 13));
      box.appendChild(forget);
    } else if (!p.saved && forget) {
      forget.parentNode.removeChild(forget);
      delete tileForgets[p.id];
      forget = null;
    }
    if (forget) {
      forget.title = "Forget " + p.name;
      forget.setAttribute("aria-label", "Forget " + p.name);
    }
    var pair = tilePairs[p.id];
    if (canOfferPair(p) && !pair) {
      pair = tilePairs[p.id] = document.createElement("button");
      pair.type = "button";
      pair.className = "tile-pair";
      pair.setAttribute("data-pair", p.id);
      pair.style.visibility = "hidden";
      pair.innerHTML = markupOf(icon("link", 13));
      box.appendChild(pair);
    } else if (!canOfferPair(p) && pair) {
      pair.parentNode.removeChild(pair);
      delete tilePairs[p.id];
      pair = null;
    }
    if (pair) {
      pair.title = "Pair with " + p.name;
      pair.setAttribute("aria-label", "Pair with " + p.name);
    }
  });
  Object.keys(tilePairs).forEach(function (id) {
    if (seen[id]) return;
    var b = tilePairs[id];
    delete tilePairs[id];
    if (b.parentNode) b.parentNode.removeChild(b);
  });
  Object.keys(tileForgets).forEach(function (id) {
    if (seen[id]) return;
    var f = tileForgets[id];
    delete tileForgets[id];
    if (f.parentNode) f.parentNode.removeChild(f);
  });
  Object.keys(tiles).forEach(function (id) {
    if (seen[id]) return;
    var el = tiles[id];
    delete tiles[id];
    el.classList.add("leaving");
    el.removeAttribute("data-peer");
    later(motionMs(TILE_FADE_MS), function () {
      if (el.parentNode) el.parentNode.removeChild(el);
    });
  });
}

// Places the rings and tiles for the stage's current size.
function layoutRadar() {
  var radar = $("#radar");
  if (!radar || S.radarMode !== "radar") return;
  var w = radar.clientWidth,
    h = radar.clientHeight;
  if (!w || !h) return;
  var peers = sortPeers(S.state ? S.state.peers : []);
  var geo = layoutPeers(w, h, peers.length);
  if (geo.tooMany) {
    setRadarMode("list");
    toast("Lots of devices here, so Zelto switched to the list view.");
    return;
  }
  $$(".ring", radar).forEach(function (ring, i) {
    ring.style.width = 2 * geo.rings[i].rx + "px";
    ring.style.height = 2 * geo.rings[i].ry + "px";
  });
  $$(".pulse", radar).forEach(function (pulse) {
    pulse.style.width = pulse.style.height = 2 * geo.pulse + "px";
  });
  var cx = w / 2,
    cy = h / 2;
  peers.forEach(function (p, i) {
    var el = tiles[p.id];
    var pos = geo.positions[i];
    if (!el || !pos) return;
    // The point is the centre of the 64 px icon at the top of a 128 px tile.
    el.style.transform =
      "translate(" + Math.round(cx + pos.x - 64) + "px, " + Math.round(cy + pos.y - 32) + "px)";
    var forget = tileForgets[p.id];
    if (forget) {
      // At the icon's top left corner; the lock badge holds the top right.
      forget.style.transform =
        "translate(" + Math.round(cx + pos.x - 39) + "px, " + Math.round(cy + pos.y - 39) + "px)";
      forget.style.zIndex = String(Math.round(1001 + pos.y));
      forget.style.visibility = "";
    }
    var pair = tilePairs[p.id];
    if (pair) {
      // At the icon's bottom right corner, where a paired device shows its badge.
      pair.style.transform =
        "translate(" + Math.round(cx + pos.x + 17) + "px, " + Math.round(cy + pos.y + 17) + "px)";
      pair.style.zIndex = String(Math.round(1001 + pos.y));
      pair.style.visibility = "";
    }
    // Where two tiles come close, the lower one's icon stays above the upper one's label.
    el.style.zIndex = String(Math.round(1000 + pos.y));
    if (!el.classList.contains("placed")) {
      el.style.visibility = "";
      // The first placement is immediate; later moves glide.
      requestAnimationFrame(function () {
        requestAnimationFrame(function () {
          el.classList.add("placed");
        });
      });
    }
  });
}
