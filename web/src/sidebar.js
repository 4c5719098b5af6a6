// The sidebar: brand, this device, navigation, the connection line, credit.

var MAKER_SITE = "https://quorvix.com/";

var VIEWS = [
  { name: "nearby", label: "Nearby", icon: "radar" },
  { name: "transfers", label: "Transfers", icon: "swap" },
  { name: "settings", label: "Settings", icon: "gear" },
];

function buildSidebar() {
  setHtml(
    $("#sidebar"),
    html`
    <div class="brand">
      <img src="/assets/icon.png" alt="" width="40" height="40">
      <div class="brand-text"><div class="brand-name">Zelto</div><div class="brand-sub">Encrypted LAN transfer</div></div>
    </div>
    <div id="device"></div>
    <nav class="nav" aria-label="Views">
      ${VIEWS.map(function (v) {
        return html`<button type="button" class="nav-btn" data-view="${v.name}" title="${v.label}">
          ${icon(v.icon, 19)}<span class="nav-label">${v.label}</span><span class="nav-badge"></span></button>`;
      })}
    </nav>
    <div class="grow"></div>
    <div id="conn"></div>
    <div class="credit">
      <span class="credit-caption">Developed by</span>
      <a href="${MAKER_SITE}" target="_blank" rel="noopener" title="Quorvix">
        <span class="wordmark-plate"><img src="/assets/quorvix-wordmark.png" alt="Quorvix" height="16"></span>
        ${icon("external", 13)}
      </a>
    </div>`,
  );
  $$(".nav-btn").forEach(function (b) {
    b.addEventListener("click", function () {
      showView(b.getAttribute("data-view"));
    });
  });
}

function drawSidebar() {
  var me = S.state && S.state.me;
  if (!me) {
    setHtml(
      $("#device"),
      html`<div class="device-card"><div class="device-row">
      <div class="device-icon">${icon("monitor", 20)}</div>
      <div class="device-text"><div class="device-name muted">This computer</div>
        <div class="device-addr">${S.online ? "Connecting..." : "Waiting for Zelto"}</div></div>
    </div></div>`,
    );
  } else {
    // Without an address other computers could use, say so rather than
    // glue "no network" to a port.
    var addr = me.ips && me.ips.length ? me.ips[0] + ":" + me.port : "No network address · port " + me.port;
    setHtml(
      $("#device"),
      html`<div class="device-card">
      <div class="device-row">
        <div class="device-icon">${icon(deviceIcon(me.os), 20)}</div>
        <div class="device-text"><div class="device-name" title="${me.name}">${me.name}</div>
          <div class="device-addr selectable${me.ips && me.ips.length ? "" : " wrap"}">${addr}</div></div>
      </div>
      <div class="chips">
        ${
          networkOn()
            ? html`<span class="chip accent">${icon("wifi")}Visible</span>`
            : html`<span class="chip warn">${icon("wifiOff")}Hidden</span>`
        }
        ${
          me.locked
            ? html`<span class="chip accent">${icon("lock")}Password on</span>`
            : html`<span class="chip warn">${icon("unlock")}No password</span>`
        }
        ${me.encKey ? html`<span class="chip accent">${icon("key")}Key set</span>` : ""}
      </div>
    </div>`,
    );
  }
  drawMeStrip(me);
  var count = 0;
  (S.state ? S.state.transfers : []).forEach(function (t) {
    if (isActive(t.status) || (t.dir === "in" && t.status === "pending")) count++;
  });
  $$(".nav-btn").forEach(function (b) {
    var name = b.getAttribute("data-view");
    b.classList.toggle("active", name === S.view);
    if (name === S.view) b.setAttribute("aria-current", "page");
    else b.removeAttribute("aria-current");
    if (name === "transfers")
      setHtml($(".nav-badge", b), count ? html`<span class="badge">${fmtCount(count)}</span>` : "");
  });
  drawConnection();
}

// Where the rail is too narrow for the device card (narrow windows), this
// computer's name and address stay in a strip above the views: the address
// is what another computer types to add this one.
function drawMeStrip(me) {
  setHtml(
    $("#me-strip"),
    me
      ? html`${icon(deviceIcon(me.os), 16)}<span class="me-strip-name" title="${me.name}">${me.name}</span>
        <span class="me-strip-addr selectable">${
          me.ips && me.ips.length ? me.ips[0] + ":" + me.port : "No network address · port " + me.port
        }</span>`
      : "",
  );
}

function drawConnection() {
  var el = $("#conn");
  setHtml(
    el,
    S.online
      ? html`<div class="conn" title="Online"><span class="dot"></span><span class="conn-text">Online</span></div>`
      : html`<div class="conn offline" role="alert" title="Engine not responding"><span class="dot bad blink"></span><span class="conn-text">Engine not responding</span></div>`,
  );
}
