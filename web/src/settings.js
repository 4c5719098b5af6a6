// The Settings view. It is rebuilt when the user opens it and after each
// save, never by a poll, so typing is not disturbed; only the read-only
// connection details follow the polls.

var NAME_LIMIT = 48;

function settingsCard(iconName, title, body) {
  return html`<section class="scard">
    <div class="scard-head"><div class="tile-ic">${icon(iconName, 19)}</div><h2>${title}</h2></div>${body}</section>`;
}

function connectionMarkup(me) {
  return html`<dl class="kv">
      <dt>IP addresses</dt><dd>${me.ips && me.ips.length ? me.ips.join(", ") : "none"}</dd>
      <dt>Port</dt><dd>${String(me.port)}</dd>
      <dt>Device ID</dt><dd>${me.id}</dd>
    </dl>
    ${
      networkOn()
        ? html`<div class="status-line accent-text">${icon("check", 16)}Network access is on. Computers on this network can find this one.</div>`
        : html`<div class="status-line bad-text">${icon("alert", 16)}Network access is off. Other computers can't find this one.</div>
        <div><button type="button" class="btn btn-primary" data-act="net">${icon("wifi")}Turn on network access</button></div>`
    }`;
}

function saveFolderMarkup(me) {
  if (S.noPicker) {
    return html`<div class="field-row">
        <input id="st-dir" class="input mono" type="text" spellcheck="false" autocomplete="off" value="${me.saveDir}"
          aria-label="Folder for received files">
        <button type="button" class="btn btn-secondary" data-act="dir-save">Save folder</button>
        <button type="button" class="icon-btn" data-act="open" title="Open" aria-label="Open">${icon("folderOpen")}</button>
      </div>
      <div class="small-note">No folder picker here: type or paste the full path of a folder.</div>`;
  }
  return html`<div class="field-row">
      <div class="pathbox">${cutStart(me.saveDir)}</div>
      <button type="button" class="btn btn-secondary" data-act="dir-pick">Change</button>
      <button type="button" class="icon-btn" data-act="open" title="Open" aria-label="Open">${icon("folderOpen")}</button>
    </div>`;
}

// Devices whose transfers start without asking; null when the node keeps none.
function trustedMarkup(me) {
  if (!Array.isArray(me.trusted)) return null;
  var rows = me.trusted.map(function (d) {
    var name = d.name || d.id;
    return html`<li class="trusted-row">
      <div class="trusted-text"><b>${name}</b><div class="trusted-folder mono">${cutStart(d.folder)}</div></div>
      <button type="button" class="btn btn-danger btn-sm" data-act="untrust" data-id="${d.id}" data-name="${name}"
        aria-label="${"Remove " + name}">Remove</button>
    </li>`;
  });
  return html`<p>Transfers from these devices start without asking, into their folder, when they use the key saved with them.</p>
    ${
      rows.length
        ? html`<ul class="trusted-list">${rows}</ul>`
        : html`<div class="small-note">${icon("info")}None yet. Tick "Always accept from this device" when you accept a transfer.</div>`
    }`;
}

function buildSettings() {
  var view = $("#view-settings");
  var head = html`<header class="view-head"><div><h1>Settings</h1><p>Name, security and where received files go.</p></div></header>`;
  if (!S.state) {
    setHtml(
      view,
      html`<div class="view-inner">${head}<div class="empty"><b>Waiting for Zelto...</b></div></div>`,
    );
    return;
  }
  var me = S.state.me;
  var keyNote = isWindows()
    ? "Stored encrypted with your Windows account (DPAPI)."
    : "Stored encrypted for your account on this computer.";
  view.zeltoMarkup = null;
  setHtml(
    view,
    html`<div class="view-inner">${head}<div class="settings-grid">
    ${settingsCard(
      "pencil",
      "This device",
      html`
      <p>The name other computers see.</p>
      <div class="field-row">
        <input id="st-name" class="input" type="text" maxlength="${NAME_LIMIT}" value="${me.name}" aria-label="Device name" spellcheck="false">
        <button type="button" class="btn btn-primary" data-act="name">Save</button>
      </div>`,
    )}
    ${settingsCard(
      "lock",
      "Network password",
      html`
      <p>${
        me.locked
          ? html`<span class="accent-text">On.</span> Other computers must know this password to send you anything.`
          : html`<span class="warn-text">Off.</span> Anyone running Zelto on your network can ask to send you files (you still approve each one).`
      }</p>
      <div class="field-row">
        <input id="st-pass" class="input" type="password" placeholder="${me.locked ? "New password" : "Choose a password"}"
          autocomplete="new-password" aria-label="Network password">
        <button type="button" class="btn btn-primary" data-act="pass">${me.locked ? "Change" : "Turn on"}</button>
        ${me.locked ? html`<button type="button" class="btn btn-danger" data-act="pass-off">Remove</button>` : ""}
      </div>
      <div class="small-note">${icon("shield")}Use the same password on both computers so they can connect without asking.</div>`,
    )}
    ${settingsCard(
      "key",
      "Default encryption key",
      html`
      <p>Encrypts everything you send and is tried first on incoming transfers. Use the same key on both computers and you never type it again.</p>
      ${keyField("st-key", me.encKey, "No default key yet")}
      <div class="field-row">
        <button type="button" class="btn btn-primary" data-act="key">Save key</button>
        ${me.encKey ? html`<button type="button" class="btn btn-danger" data-act="key-off">Clear</button>` : ""}
      </div>
      <div class="small-note">${icon("lock")}${keyNote}</div>`,
    )}
    ${settingsCard(
      "folderOpen",
      "Save location",
      html`
      <p>Default folder for received files. You can change it for each transfer too.</p>
      <div id="st-dir-box">${saveFolderMarkup(me)}</div>`,
    )}
    ${trustedMarkup(me) ? settingsCard("shieldCheck", "Trusted devices", trustedMarkup(me)) : ""}
    ${settingsCard(
      "wifi",
      "Connection",
      html`
      <p>If another computer can't find this one, add it by IP from Nearby.</p>
      <div id="st-conn">${connectionMarkup(me)}</div>`,
    )}
    ${settingsCard(
      "shield",
      "About Zelto",
      html`
      <div class="about-row">
        <a class="logo-plate" href="${MAKER_SITE}" target="_blank" rel="noopener" title="Quorvix">
          <img src="/assets/quorvix-logo.png" alt="Quorvix" width="72" height="72"></a>
        <div>
          <div class="title">Zelto <b>${me.version}</b></div>
          <p>Peer-to-peer file transfer for your local network. Your files never go through the internet.</p>
          <p>Made by <a href="${MAKER_SITE}" target="_blank" rel="noopener">Quorvix</a>.</p>
        </div>
      </div>`,
    )}
  </div></div>`,
  );
  wireKeyField($("#st-key"), null);
  $("#st-conn").zeltoMarkup = markupOf(connectionMarkup(me));
}

function wireSettings() {
  var view = $("#view-settings");
  view.addEventListener("click", function (e) {
    var b = e.target.closest("button[data-act]");
    if (b) settingsAction(b.getAttribute("data-act"), b);
  });
  view.addEventListener("keydown", function (e) {
    if (e.key !== "Enter" || !e.target.id) return;
    var act = { "st-name": "name", "st-pass": "pass", "st-key": "key", "st-dir": "dir-save" }[e.target.id];
    if (act) {
      e.preventDefault();
      settingsAction(act);
    }
  });
}

function saveSetting(body, message) {
  return api("/api/settings", body)
    .then(function () {
      toast(message);
      return refresh();
    })
    .then(buildSettings, function (err) {
      toast(err.message, "bad");
    });
}

function untrust(button) {
  var name = button.getAttribute("data-name");
  busy(button, true);
  api("/api/untrust", { id: button.getAttribute("data-id") })
    .then(function () {
      toast(name + " is no longer trusted");
      return refresh();
    })
    .then(buildSettings, function (err) {
      busy(button, false);
      toast(err.message, "bad");
    });
}

function settingsAction(act, button) {
  var value = function (id) {
    var el = $("#" + id);
    return el ? el.value : "";
  };
  if (act === "name") saveSetting({ name: value("st-name") }, "Name saved");
  else if (act === "pass" || act === "key") {
    var v = value(act === "pass" ? "st-pass" : "st-key");
    var shortest = minKeyLength();
    if (act === "pass" ? v.length < shortest : v.length > 0 && v.length < shortest) {
      toast("Use at least " + shortest + " characters", "bad");
    } else if (act === "pass") {
      saveSetting({ password: v }, "Network password is on");
    } else {
      saveSetting({ encKey: v }, "Default key saved");
    }
  } else if (act === "pass-off") saveSetting({ password: "" }, "Network password removed");
  else if (act === "key-off") saveSetting({ encKey: "" }, "Default key cleared");
  else if (act === "open")
    api("/api/open", {}).then(toldWhere, function (err) {
      toast(err.message, "bad");
    });
  else if (act === "dir-save")
    saveSetting({ saveDir: typedPaths(value("st-dir"))[0] || "" }, "Save location updated");
  else if (act === "dir-pick") {
    pickPaths("save").then(
      function (picked) {
        if (picked === null) {
          setHtml($("#st-dir-box"), saveFolderMarkup(S.state.me));
          var input = $("#st-dir");
          input.focus();
          input.select();
        } else if (picked.length) {
          saveSetting({ saveDir: picked[0] }, "Save location updated");
        }
      },
      function (err) {
        toast(err.message, "bad");
      },
    );
  } else if (act === "untrust") {
    untrust(button);
  } else if (act === "net") {
    openNetwork(function (ok) {
      if (ok) buildSettings();
    });
  }
}

// The poll's share of the Settings view: the read-only connection details.
function drawSettings() {
  if (!S.state) return;
  var box = $("#st-conn");
  if (box) setHtml(box, connectionMarkup(S.state.me));
  else buildSettings();
}
