// The peer password dialog and the add-device dialog.

function openPassword(transferId) {
  var t = findTransfer(transferId);
  if (!t) return null;
  var peerId = t.peer.id;
  var peerName = t.peer.name;
  var m = openModal({
    kind: "pass",
    icon: "lock",
    tone: "warn",
    title: peerName + " is password protected",
    sub: "Enter the network password set on that computer.",
    body: html`<input id="p-input" class="input" type="password" placeholder="Network password" autocomplete="off"
      aria-label="Network password">`,
    foot: html`<button type="button" class="btn btn-secondary" data-act="cancel">Cancel</button>
      <button type="button" class="btn btn-primary" id="p-submit">${icon("unlock")}Unlock and send</button>`,
  });
  m.transferId = transferId;
  var input = m.q("#p-input");
  var button = m.q("#p-submit");
  later(50, function () {
    input.focus();
  });

  function submit() {
    if (button.disabled) return;
    busy(button, true);
    m.clearError();
    var key = S.keyMemo[transferId] || (S.state && S.state.me.encKey) || "";
    api("/api/peerpass", { peer: peerId, password: input.value, retry: transferId, key: key }).then(
      function () {
        m.close("unlocked");
        toast("Unlocked. Sending to " + peerName);
        refresh();
      },
      function (err) {
        busy(button, false);
        m.fail(err.message);
        input.select();
      },
    );
  }
  button.addEventListener("click", submit);
  input.addEventListener("keydown", function (e) {
    if (e.key === "Enter") {
      e.preventDefault();
      submit();
    }
  });
  m.q('[data-act="cancel"]').addEventListener("click", function () {
    m.close("cancel");
  });
  return m;
}

function openAddPeer() {
  var m = openModal({
    kind: "ip",
    icon: "wifi",
    title: "Add a device by IP",
    sub: "Use this if the other computer doesn't show up on its own.",
    body: html`<input id="a-input" class="input mono" type="text" placeholder="192.168.1.20" spellcheck="false"
        autocomplete="off" aria-label="IP address">
      <div class="note">${icon("alert")}<span>The other computer's IP is shown in its Zelto sidebar, under its name.</span></div>`,
    foot: html`<button type="button" class="btn btn-secondary" data-act="cancel">Cancel</button>
      <button type="button" class="btn btn-primary" id="a-submit">${icon("plus")}Add device</button>`,
  });
  var input = m.q("#a-input");
  var button = m.q("#a-submit");
  later(50, function () {
    input.focus();
  });

  function submit() {
    if (button.disabled) return;
    busy(button, true);
    m.clearError();
    api("/api/addpeer", { ip: input.value }).then(
      function (answer) {
        m.close("added");
        toast("Added " + (answer.name || ""));
        refresh();
      },
      function (err) {
        busy(button, false);
        m.fail(err.message);
      },
    );
  }
  button.addEventListener("click", submit);
  input.addEventListener("keydown", function (e) {
    if (e.key === "Enter") {
      e.preventDefault();
      submit();
    }
  });
  m.q('[data-act="cancel"]').addEventListener("click", function () {
    m.close("cancel");
  });
  return m;
}
