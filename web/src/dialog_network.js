// The network dialog: explains why Zelto needs the network before the node
// opens its port to it.

var DISCOVERY_UDP_PORT = 47800;

function windowsFirewallPicture() {
  return html`<div class="winpic" aria-hidden="true">
    <div class="bar-top"><span class="shield"></span>Windows Security</div>
    <div class="content">
      <div>Allow Zelto on these networks:</div>
      <div class="box"><i class="on">${icon("check")}</i>Private networks, such as home or work</div>
      <div class="box"><i></i>Public networks, such as airports and cafes</div>
    </div>
    <div class="buttons"><span class="primary">Allow</span><span>Cancel</span></div>
  </div>`;
}

// Opens the dialog unless one is open. done(ok) is told once: true when
// network access was turned on, false when the dialog closed any other way.
function openNetwork(done) {
  if (findModal("net")) return null;
  var port = S.state ? S.state.me.port : 47801;
  var told = false;
  function tell(ok) {
    if (told) return;
    told = true;
    if (done) done(ok);
  }
  var m = openModal({
    kind: "net",
    icon: "wifi",
    title: "Let Zelto use your network",
    sub: "Zelto only works on your local network. Here's what it needs it for.",
    body: html`
      <div class="reasons">
        <div class="reason"><div class="tile-ic">${icon("radar")}</div><div><b>Find computers near you</b>
          <span>Zelto looks for other computers running Zelto on the same Wi-Fi or wired network.</span></div></div>
        <div class="reason"><div class="tile-ic">${icon("down")}</div><div><b>Receive files</b>
          <span>Other computers can offer you files. Nothing is saved until you accept it.</span></div></div>
        <div class="reason"><div class="tile-ic">${icon("shield")}</div><div><b>Stays on your network</b>
          <span>Files go straight from computer to computer, encrypted. They never go through our servers or the internet.</span></div></div>
      </div>
      ${
        isWindows()
          ? html`${windowsFirewallPicture()}
          <div class="note">${icon("info")}<span>Next, Windows may ask if Zelto can use the network. Keep <b>Private networks</b> checked and click <b>Allow</b>.</span></div>`
          : html`<div class="note">${icon("shield")}<span>If a firewall runs on this computer, it must allow
          <b>${"TCP port " + port}</b> and <b>${"UDP port " + DISCOVERY_UDP_PORT}</b> so other computers can find and reach Zelto.</span></div>`
      }`,
    foot: html`<button type="button" class="btn btn-secondary" data-act="later">Not now</button>
      <button type="button" class="btn btn-primary" id="n-go">Continue</button>`,
    onClose: function (reason) {
      if (reason !== "enabled") tell(false);
    },
  });
  var go = m.q("#n-go");
  later(40, function () {
    go.focus();
  });
  m.q('[data-act="later"]').addEventListener("click", function () {
    m.close("later");
  });
  go.addEventListener("click", function () {
    busy(go, true);
    m.clearError();
    api("/api/setup", { network: true }).then(
      function () {
        tell(true);
        m.close("enabled");
        toast("Network access is on. Nearby computers can find this one.");
        return refresh();
      },
      function (err) {
        busy(go, false);
        m.fail(err.message);
      },
    );
  });
  return m;
}
