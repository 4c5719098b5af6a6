// The Nearby view: the devices around as tiles on a radar, or as a list.

var RADAR_KEY = "zelto.radar";
var TILE_FADE_MS = 260;
var RING_LENGTH = 251.3;

function loadRadarMode() {
  try { return localStorage.getItem(RADAR_KEY) === "list" ? "list" : "radar"; } catch (e) { return "radar"; }
}

function setRadarMode(mode) {
  S.radarMode = mode;
  try { localStorage.setItem(RADAR_KEY, mode); } catch (e) { /* private mode: not kept */ }
  drawNearby();
}

// Tile elements by peer id; vanishing tiles are kept apart until they are gone.
var tiles = {};

function buildNearby() {
  setHtml($("#view-nearby"), html`<div class="view-inner">
    <header class="view-head">
      <div><h1>Nearby</h1><p>Devices running Zelto on your network. Click one to send, or drop files on it.</p></div>
      <div class="head-actions"><button type="button" class="btn btn-secondary" data-act="add">${icon("plus")}Add by IP</button></div>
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
  </div>`);
  var view = $("#view-nearby");
  view.addEventListener("click", function (e) {
    var el = e.target.closest("button, [data-peer]");
    if (!el) return;
    if (el.getAttribute("data-act") === "add") openAddPeer();
    else if (el.getAttribute("data-act") === "net") openNetwork();
    else if (el.hasAttribute("data-mode")) setRadarMode(el.getAttribute("data-mode"));
    else if (el.hasAttribute("data-peer")) openSend(el.getAttribute("data-peer"));
  });
  window.addEventListener("resize", function () { if (S.radarMode === "radar") layoutRadar(); });
}

function peerStatusMarkup(a) {
  if (a.kind === "active") return html`<span class="st-active">${a.text}</span>`;
  if (a.kind === "warn") return html`<span class="st-warn">${a.text}</span>`;
  return html`<span class="st-ip">${a.text}</span>`;
}

// A device's accessible name: its name first, then what its tile shows.
function peerLabel(peer, transfers) {
  return peer.name + ", " + peerActivity(peer, transfers).text + (peer.locked ? ", password protected" : "");
}

// A tile keeps its progress ring from poll to poll so the ring glides;
// only the icon and the label are rebuilt when they change.
function newTile(peerId) {
  var el = document.createElement("button");
  el.type = "button";
  el.className = "tile";
  el.setAttribute("data-peer", peerId);
  el.style.visibility = "hidden";
  el.innerHTML = '<div class="tile-icon"><svg class="tile-ring" viewBox="0 0 86 86" aria-hidden="true">' +
    '<circle class="bg" cx="43" cy="43" r="40"/><circle class="fg" cx="43" cy="43" r="40" stroke-dasharray="' +
    RING_LENGTH + '" stroke-dashoffset="' + RING_LENGTH + '"/></svg><span class="tile-glyph"></span></div>' +
    '<div class="tile-label"></div>';
  return el;
}

function drawTile(el, peer, transfers) {
  var a = peerActivity(peer, transfers);
  el.title = "Send to " + peer.name;
  el.setAttribute("aria-label", peerLabel(peer, transfers));
  $(".tile-ring", el).classList.toggle("active", a.share > 0);
  $(".tile-ring .fg", el).style.strokeDashoffset = (RING_LENGTH * (1 - a.share)).toFixed(1);
  setHtml($(".tile-glyph", el), html`${icon(deviceIcon(peer.os), 28)}
    ${peer.locked ? html`<span class="lock-badge" title="Password protected">${icon("lock")}</span>` : ""}`);
  setHtml($(".tile-label", el), html`<div class="tile-name" title="${peer.name}">${peer.name}</div>
    <div class="tile-status">${peerStatusMarkup(a)}</div>`);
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
  var pillText = !net ? "Network access is off"
    : peers.length ? fmtCount(peers.length) + (peers.length === 1 ? " device nearby" : " devices nearby")
    : "Scanning your network";
  setHtml($("#stage-pill"), html`<div class="stage-pill ${net ? "" : "off"}">
    <span class="dot ${net ? "blink" : "warn"}"></span>${pillText}</div>`);

  var me = S.state && S.state.me;
  setHtml($("#me-tile"), html`<div class="me-icon"><img src="/assets/icon.png" alt=""></div>
    <div class="me-name" title="${me ? me.name + " (you)" : ""}">${me ? me.name + " (you)" : ""}</div>`);

  setHtml($("#radar-msg"), !net
    ? html`<div class="hidden-banner" role="status">
        <div class="tile-ic">${icon("wifi")}</div>
        <div class="grow"><b>This computer is hidden</b>
          <span>Other computers can't find it or send to it until Zelto can use your network.</span></div>
        <button type="button" class="btn btn-primary" data-act="net">Turn on</button>
      </div>`
    : !peers.length
      ? html`<div class="looking"><b>Looking for devices...</b>
          <p>Open Zelto on the other computer. Both need to be on the same Wi-Fi or network.</p>
          <button type="button" class="btn btn-secondary" data-act="add">${icon("plus")}Add by IP</button></div>`
      : "");

  drawTiles(peers, transfers);

  setHtml($("#peer-list"), peers.length
    ? peers.map(function (p) {
        return html`<button type="button" class="peer-card" data-peer="${p.id}" title="Send to ${p.name}"
          aria-label="${peerLabel(p, transfers)}">
          <div class="tile-ic">${icon(deviceIcon(p.os), 20)}</div>
          <div class="body"><div class="name">${p.name}</div><div class="tile-status">${peerStatusMarkup(peerActivity(p, transfers))}</div></div>
          ${p.locked ? html`<span class="lock" title="Password protected">${icon("lock", 16)}</span>` : ""}
          <span class="go">${icon("send", 17)}</span>
        </button>`;
      })
    : html`<div class="list-empty">${net ? "No devices yet. Open Zelto on the other computer, on the same network."
                                          : "Network access is off, so no other computers can be found."}</div>`);

  if (!listMode) layoutRadar();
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
  });
  Object.keys(tiles).forEach(function (id) {
    if (seen[id]) return;
    var el = tiles[id];
    delete tiles[id];
    el.classList.add("leaving");
    el.removeAttribute("data-peer");
    later(motionMs(TILE_FADE_MS), function () { if (el.parentNode) el.parentNode.removeChild(el); });
  });
}

// Places the rings and tiles for the stage's current size.
function layoutRadar() {
  var radar = $("#radar");
  if (!radar || S.radarMode !== "radar") return;
  var w = radar.clientWidth, h = radar.clientHeight;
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
  var cx = w / 2, cy = h / 2;
  peers.forEach(function (p, i) {
    var el = tiles[p.id];
    var pos = geo.positions[i];
    if (!el || !pos) return;
    // The point is the centre of the 64 px icon at the top of a 128 px tile.
    el.style.transform = "translate(" + Math.round(cx + pos.x - 64) + "px, " + Math.round(cy + pos.y - 32) + "px)";
    // Where two tiles come close, the lower one's icon stays above the upper one's label.
    el.style.zIndex = String(Math.round(1000 + pos.y));
    if (!el.classList.contains("placed")) {
      el.style.visibility = "";
      // The first placement is immediate; later moves glide.
      requestAnimationFrame(function () { requestAnimationFrame(function () { el.classList.add("placed"); }); });
    }
  });
}
