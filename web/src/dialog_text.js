// Texts: the dialog that sends a short text to a device, and the one that
// shows a received text with Copy. A text is shown as text: only http and
// https addresses in it become links, opened on click like every link out of
// the page (the app window hands them to the desktop's browser).

// "Send text" from the send dialog or a device; `key` fills the key field.
function openSendText(peerId, key) {
  var peer = findPeer(peerId);
  if (!peer) {
    toast("That device is no longer available", "bad");
    return null;
  }
  var m = openModal({
    kind: "send-text",
    icon: "message",
    title: "Send text to " + peer.name,
    sub: "A note, a link or a password · up to 64 KB",
    body: html`
      <div class="field">
        <label class="label" for="x-text">Text</label>
        <textarea id="x-text" class="input text-input" rows="6" spellcheck="false"
          placeholder="Type or paste the text to send"></textarea>
        <div class="state-line muted" id="x-size"></div>
      </div>
      <div class="field" ${pairedWith(peerId) ? "hidden" : ""}>
        <label class="label" for="x-key">Encryption key</label>
        ${keyField("x-key", typeof key === "string" ? key : S.state.me.encKey, "Type a key or generate one")}
      </div>
      <div class="note">${icon("shield")}<span>The text is encrypted on this computer like files are. <b>${peer.name}</b>
        ${pairedWith(peerId) ? "reads it without a key, as a paired device" : "enters the same key to read it"}; it is shown there, not saved in a folder.</span></div>`,
    foot: html`<button type="button" class="btn btn-secondary" data-act="cancel">Cancel</button>
      <button type="button" class="btn btn-primary" id="x-send" disabled>${icon("send")}Send</button>`,
  });
  m.peerId = peerId;
  // Between paired devices the node sends with the pairing secret.
  m.paired = pairedWith(peerId);
  m.update = function () {
    var bytes = utf8Bytes(m.q("#x-text").value);
    var tooLong = bytes > MAX_TEXT_BYTES;
    var size = m.q("#x-size");
    size.className = "state-line " + (tooLong ? "bad-text" : "muted");
    size.textContent = tooLong
      ? "Too long: " + fmtSize(bytes) + " of at most 64 KB. Send it as a file instead."
      : bytes
        ? fmtSize(bytes) + " of 64 KB"
        : "";
    m.q("#x-send").disabled =
      m.sending || !bytes || tooLong || (!m.paired && m.q("#x-key").value.length < minKeyLength());
  };
  m.q("#x-text").addEventListener("input", m.update);
  wireKeyField(m.q("#x-key"), m.update);
  m.q('[data-act="cancel"]').addEventListener("click", function () {
    m.close("cancel");
  });
  m.q("#x-send").addEventListener("click", function () {
    submitSendText(m, peer);
  });
  m.update();
  later(50, function () {
    m.q("#x-text").focus();
  });
  return m;
}

function submitSendText(m, peer) {
  var key = m.paired ? "" : m.q("#x-key").value;
  var button = m.q("#x-send");
  m.sending = true;
  busy(button, true);
  m.clearError();
  var def = S.state ? S.state.me.encKey : "";
  api("/api/send", { peer: m.peerId, text: m.q("#x-text").value, key: key }).then(
    function (answer) {
      if (answer.id && key) S.keyMemo[answer.id] = key;
      if (answer.id && key && key !== def) S.keyToSave[answer.id] = key;
      m.close("sent");
      showView("transfers");
      toast("Sending a text to " + peer.name);
      refresh();
    },
    function (err) {
      m.sending = false;
      busy(button, false);
      m.fail(err.message);
      m.update();
    },
  );
}

// The text with its safe addresses as links; everything else escaped.
function linkedText(text) {
  return textSegments(text).map(function (s) {
    return s.href
      ? html`<a href="${s.href}" target="_blank" rel="noopener noreferrer" title="${"Open " + s.href}">${s.text}</a>`
      : s.text;
  });
}

// A received text, read from the node (it is not in the snapshot).
function openReceivedText(id) {
  var open = findModal("text-in", function (m) {
    return m.transferId === id;
  });
  if (open) return open;
  var t = findTransfer(id);
  if (!t) return null;
  var m = openModal({
    kind: "text-in",
    icon: "message",
    tone: "info",
    title: t.peer.name + " sent text",
    sub: fmtSize(t.totalBytes) + " · links open in your browser when you click them",
    body: html`<div class="text-shown selectable" id="x-shown" tabindex="0">${spinner()}</div>`,
    foot: html`<button type="button" class="btn btn-primary" id="x-copy" disabled>${icon("copy")}Copy</button>`,
  });
  m.transferId = id;
  api("/api/text", { id: id }).then(
    function (answer) {
      if (m.closed) return;
      m.text = typeof answer.text === "string" ? answer.text : "";
      setHtml(m.q("#x-shown"), linkedText(m.text));
      m.q("#x-copy").disabled = false;
    },
    function (err) {
      if (m.closed) return;
      setHtml(m.q("#x-shown"), "");
      m.q("#x-shown").hidden = true;
      m.fail(err.message);
    },
  );
  m.q("#x-copy").addEventListener("click", function () {
    copyText(m.text).then(
      function () {
        toast("Text copied");
      },
      function () {
        toast("Copy failed", "bad");
      },
    );
  });
  return m;
}
