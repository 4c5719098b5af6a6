// Pairing by a code: the dialog where the user who asked types the code,
// the dialog on the other computer that shows it, the send dialog's line
// about it and the list in Settings.

var PAIR_CODE_DIGITS = 6;

function pairingState() {
  return (S.state && S.state.pairing) || { available: false, incoming: [], outgoing: [], paired: [] };
}

function pairedWith(peerId) {
  return pairingState().paired.some(function (p) {
    return p.id === peerId;
  });
}

// Under the send dialog's list: paired, or the way to pair.
function sendPairLine(peer) {
  if (pairedWith(peer.id)) {
    return html`<div class="note">${icon("link")}<span>Paired with <b>${peer.name}</b>: no key needed. Files are
      encrypted on this computer with the secret the two keep.</span></div>`;
  }
  var pair = pairingState().available
    ? html` <button type="button" class="link-btn" data-act="pair">Pair with ${peer.name}</button> and skip the key from now on.`
    : "";
  return html`<div class="note">${icon("shield")}<span>Files are encrypted on this computer before they leave it. <b>${peer.name}</b>
      must enter the same key to decrypt them.${pair}</span></div>`;
}

function wirePairLink(m, peer) {
  var b = m.q('[data-act="pair"]');
  if (!b) return;
  b.addEventListener("click", function () {
    var paths = m.paths.slice();
    m.close("pair");
    openPair(peer.id, paths);
  });
}

// ---------------------------------------------------------------- asking

// Asks the device to show a code, then takes the code the user types.
// `paths`, when given, are the send dialog's, reopened with them once paired.
function openPair(peerId, paths) {
  var peer = findPeer(peerId);
  if (!peer) {
    toast("That device is no longer available", "bad");
    return null;
  }
  var m = openModal({
    kind: "pair",
    icon: "link",
    title: "Pair with " + peer.name,
    sub: "Then transfers between the two need no key",
    body: html`<p id="p-say">Asking ${peer.name} to show a code...</p>
      <div class="field">
        <label class="label" for="p-code">Code shown on ${peer.name}</label>
        <input id="p-code" class="input mono code-input" type="text" inputmode="numeric" autocomplete="one-time-code"
          maxlength="7" placeholder="000000" disabled>
        <div class="state-line muted" id="p-state"></div>
      </div>`,
    foot: html`<button type="button" class="btn btn-secondary" data-act="cancel">Cancel</button>
      <button type="button" class="btn btn-primary" id="p-go" disabled>${icon("link")}Pair</button>`,
  });
  m.peerId = peerId;
  m.paired = false;
  var input = m.q("#p-code");
  var go = m.q("#p-go");
  var digits = function () {
    return input.value.replace(/[\s-]/g, "");
  };
  input.addEventListener("input", function () {
    go.disabled = m.busy || !m.ready || !/^[0-9]{6}$/.test(digits());
  });
  input.addEventListener("keydown", function (e) {
    if (e.key === "Enter" && !go.disabled) submitPairCode(m, peer, digits(), paths);
  });
  go.addEventListener("click", function () {
    submitPairCode(m, peer, digits(), paths);
  });
  m.q('[data-act="cancel"]').addEventListener("click", function () {
    m.close("cancel");
  });
  m.onClose = function () {
    if (!m.paired) api("/api/paircancel", { peer: peerId }).catch(function () {});
  };
  api("/api/pair", { peer: peerId }).then(
    function () {
      if (m.closed) return;
      m.ready = true;
      setHtml(
        m.q("#p-say"),
        html`<b>${peer.name}</b> now shows a six-digit code. Type it here within 2 minutes.`,
      );
      input.disabled = false;
      input.focus();
    },
    function (err) {
      if (m.closed) return;
      setHtml(m.q("#p-say"), "");
      m.fail(err.message);
    },
  );
  return m;
}

function submitPairCode(m, peer, code, paths) {
  if (code.length !== PAIR_CODE_DIGITS) return;
  var go = m.q("#p-go");
  var input = m.q("#p-code");
  m.busy = true;
  busy(go, true);
  m.clearError();
  setHtml(m.q("#p-state"), html`<span class="pill muted">${spinner()}Checking</span>`);
  api("/api/paircode", { peer: peer.id, code: code }).then(
    function () {
      m.paired = true;
      m.close("paired");
      toast("Paired with " + peer.name + ". Transfers between the two need no key.");
      refresh().then(function () {
        if (paths && paths.length) openSend(peer.id, paths);
      });
    },
    function (err) {
      m.busy = false;
      setHtml(m.q("#p-state"), "");
      m.fail(err.message);
      var left = err.data && typeof err.data.triesLeft === "number" ? err.data.triesLeft : -1;
      if (left === 0 || err.status === 410) {
        m.ready = false;
        input.disabled = true;
        return;
      }
      input.select();
      busy(go, false);
    },
  );
}

// ---------------------------------------------------------------- showing

// At every poll: a new request from another device opens its code dialog;
// one that ended closes it.
function reactToPairing() {
  var incoming = pairingState().incoming;
  var open = {};
  incoming.forEach(function (r) {
    open[r.session] = r;
    if (!S.pairShown[r.session]) {
      S.pairShown[r.session] = true;
      openPairCode(r);
    }
  });
  S.modals.slice().forEach(function (m) {
    if (m.kind !== "paircode") return;
    var r = open[m.session];
    if (r) {
      drawPairCode(m, r);
      return;
    }
    m.close("gone");
    if (pairedWith(m.peerId)) toast("Paired with " + m.peerName + ". Transfers between the two need no key.");
    else toast("The pairing request from " + m.peerName + " ended", "warn");
  });
}

function openPairCode(r) {
  var m = openModal({
    kind: "paircode",
    icon: "link",
    tone: "info",
    title: r.name + " wants to pair",
    sub: "Type this code on " + r.name,
    body: html`<div class="pair-code" id="pc-code" aria-label="${"Pairing code " + r.code.split("").join(" ")}">${r.code}</div>
      <div class="state-line muted" id="pc-state"></div>
      <div class="note">${icon("shield")}<span>Paired devices send each other files without typing a key. Only
        pair with a device you know: dismiss this if you did not expect it.</span></div>`,
    foot: html`<button type="button" class="btn btn-secondary" data-act="dismiss">Dismiss</button>`,
  });
  m.session = r.session;
  m.peerId = r.peerId;
  m.peerName = r.name;
  m.q('[data-act="dismiss"]').addEventListener("click", function () {
    m.close("dismiss");
  });
  m.onClose = function (reason) {
    if (reason !== "gone") api("/api/paircancel", { session: r.session }).catch(function () {});
  };
  drawPairCode(m, r);
  return m;
}

function drawPairCode(m, r) {
  var seconds = Math.max(0, Math.ceil(r.expiresInMs / 1000));
  var text =
    (r.triesLeft < 3
      ? "Wrong code typed. " + r.triesLeft + (r.triesLeft === 1 ? " try" : " tries") + " left. "
      : "") +
    "Expires in " +
    (seconds >= 60 ? Math.floor(seconds / 60) + " min " : "") +
    (seconds % 60) +
    " s";
  setHtml(m.q("#pc-state"), html`<span>${text}</span>`);
}

// ---------------------------------------------------------------- Settings

// The paired devices with Unpair; null on a node that does not pair.
function pairedMarkup() {
  var p = pairingState();
  if (!p.available && !p.paired.length) return null;
  var rows = p.paired.map(function (d) {
    var name = d.name || d.id;
    return html`<li class="trusted-row">
      <div class="trusted-text"><b>${name}</b><div class="trusted-folder mono">${d.id}</div></div>
      <button type="button" class="btn btn-danger btn-sm" data-act="unpair" data-id="${d.id}" data-name="${name}"
        aria-label="${"Unpair " + name}">Unpair</button>
    </li>`;
  });
  return html`<p>Transfers with these devices need no key: both keep a secret made when you paired.</p>
    ${
      rows.length
        ? html`<ul class="trusted-list">${rows}</ul>`
        : html`<div class="small-note">${icon("info")}None yet. Pair from a device's send dialog in Nearby.</div>`
    }`;
}

function unpair(button) {
  var name = button.getAttribute("data-name");
  busy(button, true);
  api("/api/unpair", { id: button.getAttribute("data-id") })
    .then(function () {
      toast("Unpaired " + name);
      return refresh();
    })
    .then(buildSettings, function (err) {
      busy(button, false);
      toast(err.message, "bad");
    });
}
