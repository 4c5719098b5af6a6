// The send dialog: pick files and folders for one device, choose the key, send.

// The shortest key or network password the node accepts, as its state
// says (1 until the state arrived; the node checks anyway).
function minKeyLength() {
  var n = S.state && S.state.minKeyLength;
  return n > 0 ? n : 1;
}

// `key`, when given, fills the key field instead of the default key.
function openSend(peerId, paths, key) {
  var peer = findPeer(peerId);
  if (!peer) {
    toast("That device is no longer available", "bad");
    return null;
  }
  var m = openModal({
    kind: "send",
    icon: deviceIcon(peer.os),
    title: "Send to " + peer.name,
    sub: peer.ip + (peer.locked ? " · password protected" : ""),
    body: sendBody(peer, typeof key === "string" ? key : S.state.me.encKey),
    foot: html`<button type="button" class="btn btn-secondary" data-act="cancel">Cancel</button>
      <button type="button" class="btn btn-primary" id="s-send" disabled>${icon("send")}Send</button>`,
  });
  m.peerId = peerId;
  m.paths = [];
  m.checked = {}; // path -> the node's answer: {ok, dir} or {ok: false, error}
  m.update = function () {
    drawSend(m);
  };

  wirePicks(m);
  wireTypedPaths(m);
  m.q("#s-list").addEventListener("click", function (e) {
    var b = e.target.closest("[data-remove]");
    if (!b) return;
    m.paths.splice(Number(b.getAttribute("data-remove")), 1);
    m.update();
  });
  wireKeyField(m.q("#s-key"), m.update);
  m.q('[data-act="cancel"]').addEventListener("click", function () {
    m.close("cancel");
  });
  m.q("#s-send").addEventListener("click", function () {
    submitSend(m, peer);
  });

  if (S.noPicker) {
    m.q("#s-pick").hidden = true;
    m.q("#s-typed").hidden = false;
  }
  addSendPaths(m, paths || []);
  return m;
}

function sendBody(peer, key) {
  return html`
    <div class="pick-row" id="s-pick">
      <button type="button" class="bigpick" data-pick="files"><div class="tile-ic">${icon("file", 20)}</div>
        <span><b>Add files</b><small>Pick one or many</small></span></button>
      <button type="button" class="bigpick" data-pick="folder"><div class="tile-ic">${icon("folder", 20)}</div>
        <span><b>Add folder</b><small>Structure is kept</small></span></button>
    </div>
    <div class="typed" id="s-typed" hidden>
      <div class="field-row">
        <input id="s-path" class="input mono" type="text" spellcheck="false" autocomplete="off"
          placeholder="/home/you/Documents/report.pdf" aria-label="Path of a file or folder">
        <button type="button" class="btn btn-secondary" id="s-path-add">${icon("plus")}Add</button>
      </div>
      <div class="hint">No file picker here: Zelto runs without its app window. Type or paste the full path of a
        file or folder; a pasted list of paths adds them all.</div>
    </div>
    <div class="field">
      <span class="label" id="s-sel-label">Selected</span>
      <div class="sel-list" id="s-list"></div>
      <div class="state-line bad-text" id="s-sel-note"></div>
    </div>
    <div class="field">
      <label class="label" for="s-key">Encryption key</label>
      ${keyField("s-key", key, "Type a key or generate one")}
      <div class="state-line" id="s-key-state"></div>
    </div>
    <div class="note">${icon("shield")}<span>Files are encrypted on this computer before they leave it. <b>${peer.name}</b>
      must enter the same key to decrypt them.</span></div>`;
}

// ---------------------------------------------------------------- drawing

// Redraws what depends on the key and the list, and whether Send may be used.
function drawSend(m) {
  var key = m.q("#s-key").value;
  var unusable = m.paths.filter(function (p) {
    return m.checked[p] && m.checked[p].ok === false;
  });
  drawSendKeyState(m, key);
  drawSendList(m);
  setHtml(
    m.q("#s-sel-note"),
    unusable.length
      ? html`${icon("alert", 15)}<span>${
          unusable.length === 1
            ? "Remove the item that can't be sent, or correct its path."
            : "Remove the " + unusable.length + " items that can't be sent, or correct their paths."
        }</span>`
      : "",
  );
  m.q("#s-send").disabled =
    m.sending || !m.paths.length || unusable.length > 0 || key.length < minKeyLength();
}

function drawSendKeyState(m, key) {
  var def = S.state ? S.state.me.encKey : "";
  setHtml(
    m.q("#s-key-state"),
    key.length >= minKeyLength()
      ? html`<span class="accent-text">${icon("check", 15)}</span><span class="accent-text">${key === def ? "Using your saved default key" : "Will be saved as your default key"}</span>`
      : html`<span class="muted">At least ${minKeyLength()} characters. Longer is stronger.</span>`,
  );
}

function drawSendList(m) {
  setHtml(
    m.q("#s-sel-label"),
    m.paths.length ? html`Selected <span class="count">(${fmtCount(m.paths.length)})</span>` : "Selected",
  );
  setHtml(
    m.q("#s-list"),
    m.paths.length
      ? m.paths.map(function (p, i) {
          return sendItem(p, i, m.checked[p]);
        })
      : html`<div class="sel-empty"><b>Nothing selected yet</b><span>Add files or a folder, or drop them on the device</span></div>`,
  );
}

// One selected path; `c` is the node's answer about it, if any yet.
function sendItem(p, i, c) {
  var name = baseName(p);
  // The node's answer when there is one; a guess from the name before.
  var kind =
    c && c.ok === false
      ? "alert"
      : c && c.ok
        ? c.dir
          ? "folder"
          : "file"
        : looksLikeFile(name)
          ? "file"
          : "folder";
  return html`<div class="sel-item${c && c.ok === false ? " missing" : ""}">${icon(kind)}
    <div class="body"><span class="name" title="${name}">${name}</span>${
      c && c.ok === false ? html`<span class="sel-error">${c.error}</span>` : cutStart(p)
    }</div>
    <button type="button" class="icon-btn ghost sm" data-remove="${i}" title="Remove" aria-label="Remove ${name}">${icon("x", 16)}</button></div>`;
}

// ---------------------------------------------------------------- adding paths

// The system's pickers; where there are none, the paths are typed instead.
function wirePicks(m) {
  $$("[data-pick]", m.el).forEach(function (b) {
    b.addEventListener("click", function () {
      m.clearError();
      pickPaths(b.getAttribute("data-pick")).then(
        function (picked) {
          if (picked === null) showTypedPaths(m);
          else addSendPaths(m, picked);
        },
        function (err) {
          m.fail(err.message);
        },
      );
    });
  });
}

function showTypedPaths(m) {
  m.q("#s-pick").hidden = true;
  m.q("#s-typed").hidden = false;
  later(50, function () {
    m.q("#s-path").focus();
  });
}

function wireTypedPaths(m) {
  var input = m.q("#s-path");
  m.q("#s-path-add").addEventListener("click", function () {
    addTypedPaths(m);
  });
  input.addEventListener("keydown", function (e) {
    if (e.key === "Enter") {
      e.preventDefault();
      addTypedPaths(m);
    }
  });
  // A one-line input would join pasted lines: a pasted list goes in at once.
  input.addEventListener("paste", function (e) {
    var text = e.clipboardData ? e.clipboardData.getData("text") : "";
    if (text.indexOf("\n") < 0) return;
    e.preventDefault();
    addSendPaths(m, typedPaths(text));
  });
}

function addTypedPaths(m) {
  var input = m.q("#s-path");
  var typed = typedPaths(input.value);
  if (!typed.length) {
    input.focus();
    return;
  }
  addSendPaths(m, typed);
  input.value = "";
  input.focus();
}

// Adds paths that are not in the list yet, keeping the order. The node says
// what each one is: the full path it names ("~" is its user's home), a file
// or a folder, or why it can't be sent, so a mistyped path shows at once.
function addSendPaths(m, paths) {
  paths = paths.filter(function (p) {
    return p;
  });
  if (!paths.length) return m.update();
  api("/api/checkpaths", { paths: paths }).then(
    function (answer) {
      var found = Array.isArray(answer.paths) ? answer.paths : [];
      paths.forEach(function (typed, i) {
        var c = found[i] || {};
        var p = typeof c.path === "string" && c.path ? c.path : typed;
        if (m.paths.indexOf(p) < 0) m.paths.push(p);
        if (typeof c.ok === "boolean")
          m.checked[p] = c.ok
            ? { ok: true, dir: c.dir === true }
            : { ok: false, error: String(c.error || "Not found") };
      });
      m.update();
    },
    function () {
      // A node without the check: the paths go in as typed; Send tells.
      paths.forEach(function (p) {
        if (m.paths.indexOf(p) < 0) m.paths.push(p);
      });
      m.update();
    },
  );
}

function submitSend(m, peer) {
  var key = m.q("#s-key").value;
  var button = m.q("#s-send");
  m.sending = true;
  busy(button, true);
  m.clearError();
  var def = S.state ? S.state.me.encKey : "";
  api("/api/send", { peer: m.peerId, paths: m.paths.slice(), key: key }).then(
    function (answer) {
      if (answer.id) S.keyMemo[answer.id] = key;
      // The last key used becomes the default, so the next send needs no
      // typing; saved once the offer went out (see saveKeyOnceOffered).
      if (answer.id && key !== def) S.keyToSave[answer.id] = key;
      var n = m.paths.length;
      m.close("sent");
      showView("transfers");
      toast("Preparing " + n + " item" + (n > 1 ? "s" : "") + " for " + peer.name);
      refresh();
    },
    function (err) {
      m.sending = false;
      m.fail(err.message);
      m.update();
    },
  );
}
