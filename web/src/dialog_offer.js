// The incoming offer dialog: where to save, the key check, accept or decline.

var KEY_CHECK_DELAY_MS = 350;
var ROOTS_SHOWN = 6;

// The bar of time left to answer, measured against the lifetime the node
// gives offers; full while either is unknown.
function expiryWidth(t) {
  var lifetime = S.state && S.state.offerLifetime;
  if (typeof t.expiresIn !== "number" || !(lifetime > 0)) return "100.00%";
  return Math.max(0, Math.min(100, (t.expiresIn / lifetime) * 100)).toFixed(2) + "%";
}

function openOffer(id) {
  var t = findTransfer(id);
  if (!t) return null;
  var me = S.state.me;
  var m = openModal({
    kind: "in",
    icon: "download",
    tone: "info",
    title: t.peer.name + (t.isText ? " wants to send you a text" : " wants to send you files"),
    sub: pairedOffer(t)
      ? "Encrypted · paired, no key needed"
      : t.isText
        ? "Encrypted · " + fmtSize(t.totalBytes) + " · enter the key to read it"
        : "Encrypted · choose where to save, then enter the key",
    dismissable: false,
    top: html`<div class="expiry" title="Time left to answer"><div id="o-expiry" style="width: ${expiryWidth(t)}"></div></div>`,
    // A text is shown once it arrived, not saved: it needs no folder.
    body: t.isText ? textOfferFields(t, me) : html`${offerSummary(t)}${offerFields(t, me)}`,
    foot: html`<button type="button" class="btn btn-danger left" id="o-decline">Decline</button>
      <button type="button" class="btn btn-primary" id="o-accept" disabled>${icon("check")}${t.isText ? "Accept and show" : "Accept and start"}</button>`,
  });
  m.transferId = id;
  m.peerName = t.peer.name;
  m.offer = t;
  m.defaultKey = me.encKey;
  // An earlier attempt of the same files continues only in its own folder.
  m.saveDir = t.earlierBytes > 0 && t.earlierDir ? t.earlierDir : me.saveDir;
  m.keyOk = false;
  m.checkSeq = 0;
  m.keyTimer = null;
  m.typingDir = !!S.noPicker;
  wireOfferKey(m);
  m.q("#o-decline").addEventListener("click", function () {
    declineOffer(m);
  });
  m.q("#o-accept").addEventListener("click", function () {
    acceptOffer(m);
  });
  m.onClose = function () {
    clearTimeout(m.keyTimer);
  };

  if (!t.isText) drawOfferFolder(m);
  checkOfferKey(m);
  return m;
}

function textOfferFields(t, me) {
  var paired = pairedOffer(t);
  return html`
    <div class="field" ${paired ? "hidden" : ""}>
      <label class="label" for="o-key">Decryption key</label>
      ${keyField("o-key", paired ? "" : me.encKey, "Enter the key from the sender", true)}
    </div>
    <div class="state-line" id="o-key-state"></div>
    <div class="note">${icon("message")}<span>The text is shown here once it arrived, with Copy. It is not saved to a folder.</span></div>`;
}

// What the offer holds: counts, size and its first roots.
function offerSummary(t) {
  var roots = t.roots || [];
  return html`
    <div class="offer-chips">
      <span class="chip info">${icon("file")}${countWord(t.totalFiles, "file")}</span>
      ${t.totalDirs > 0 ? html`<span class="chip info">${icon("folder")}${countWord(t.totalDirs, "folder")}</span>` : ""}
      <span class="chip info">${icon("hdd")}${fmtSize(t.totalBytes)}</span>
    </div>
    <div class="roots">
      ${roots.slice(0, ROOTS_SHOWN).map(function (r) {
        return html`<div class="root">${icon(r.dir ? "folder" : "file")}<span class="name" title="${r.name}">${r.name}</span>
          <span class="kind">${r.dir ? "Folder" : "File"}</span></div>`;
      })}
      ${roots.length > ROOTS_SHOWN ? html`<div class="more">${"+ " + fmtCount(roots.length - ROOTS_SHOWN) + " more"}</div>` : ""}
    </div>`;
}

// What the user answers with: the folder, the key and, on a node that keeps
// trusted devices (it lists them, even when there are none), the trust box.
// Sent with the pairing secret by a device still paired here: no key is asked.
function pairedOffer(t) {
  return !!t.paired && pairedWith(t.peer.id);
}

// An offer from a paired device, sent with the pairing secret, needs no key.
function offerFields(t, me) {
  var canTrust = Array.isArray(me.trusted);
  var paired = pairedOffer(t);
  return html`
    <div class="field">
      <span class="label">Save to</span>
      <div class="field-row" id="o-dir-row"></div>
      <div class="state-line muted" id="o-earlier"></div>
    </div>
    ${
      t.paired && !paired
        ? html`<div class="note">${icon("alert")}<span>${t.peer.name + " sent this as a paired device, but this computer is not paired with it (any more). Ask " + t.peer.name + " to pair again, or to send with a key."}</span></div>`
        : ""
    }
    <div class="field" ${paired ? "hidden" : ""}>
      <label class="label" for="o-key">Decryption key</label>
      ${keyField("o-key", paired ? "" : me.encKey, "Enter the key from the sender", true)}
    </div>
    <div class="state-line" id="o-key-state"></div>
    ${
      canTrust
        ? html`<label class="check-row">
      <input type="checkbox" id="o-trust">
      <span>${paired ? "Always accept from this device into this folder" : "Always accept from this device with this key into this folder"}
        <span class="sub">${"Later transfers from " + t.peer.name + (paired ? "" : " that use this key") + " start at once. You can remove it in Settings."}</span></span>
    </label>`
        : ""
    }`;
}

// ---------------------------------------------------------------- the folder

function drawOfferEarlier(m) {
  var t = m.offer;
  var line = m.q("#o-earlier");
  if (!(t.earlierBytes > 0)) {
    line.hidden = true;
    return;
  }
  setHtml(
    line,
    m.saveDir === t.earlierDir
      ? html`${icon("info", 15)}<span>${earlierText(t)}</span>`
      : html`<span>${"An earlier attempt is in " + t.earlierDir + ". Another folder starts from the beginning."}</span>`,
  );
}

function drawOfferFolder(m) {
  drawOfferEarlier(m);
  if (m.typingDir) drawTypedFolder(m);
  else drawPickedFolder(m);
}

// Without a folder picker the folder is a text field.
function drawTypedFolder(m) {
  setHtml(
    m.q("#o-dir-row"),
    html`<input id="o-dir" class="input mono" type="text" spellcheck="false" autocomplete="off"
    value="${m.saveDir}" aria-label="Folder to save into">`,
  );
  m.q("#o-dir-row").insertAdjacentHTML(
    "afterend",
    markupOf(
      html`<div class="state-line muted" id="o-dir-hint">No folder picker here: type or paste the full path of a folder.</div>`,
    ),
  );
  m.q("#o-dir").addEventListener("input", function (e) {
    m.saveDir = e.target.value.trim();
    drawOfferEarlier(m);
  });
}

function drawPickedFolder(m) {
  setHtml(
    m.q("#o-dir-row"),
    html`<div class="pathbox">${cutStart(m.saveDir)}</div>
    <button type="button" class="btn btn-secondary" id="o-change">${icon("folderOpen")}Change</button>`,
  );
  m.q("#o-change").addEventListener("click", function () {
    changeOfferFolder(m);
  });
}

// The picker; when there turns out to be none, the folder is typed instead.
function changeOfferFolder(m) {
  m.clearError();
  pickPaths("save").then(
    function (picked) {
      if (picked === null) {
        m.typingDir = true;
        drawOfferFolder(m);
        var input = m.q("#o-dir");
        input.focus();
        input.select();
      } else if (picked.length) {
        m.saveDir = picked[0];
        drawOfferFolder(m);
      }
    },
    function (err) {
      m.fail(err.message);
    },
  );
}

// ---------------------------------------------------------------- the key

// The node checks the key a moment after the user stops typing.
function wireOfferKey(m) {
  wireKeyField(m.q("#o-key"), function () {
    m.keyTyped = true;
    clearTimeout(m.keyTimer);
    m.checkSeq++;
    m.q("#o-accept").disabled = true;
    m.keyTimer = later(KEY_CHECK_DELAY_MS, function () {
      checkOfferKey(m);
    });
  });
}

function showKeyState(m, markup) {
  setHtml(m.q("#o-key-state"), markup);
}

// Asks the node whether the key opens the offer. Only the answer to the
// latest check counts.
function checkOfferKey(m) {
  var keyInput = m.q("#o-key");
  var key = keyInput.value;
  var seq = ++m.checkSeq;
  m.keyOk = false;
  m.q("#o-accept").disabled = true;
  keyInput.classList.remove("good", "bad");
  if (!key && !pairedOffer(m.offer)) {
    showKeyState(m, html`<span class="muted">Ask the sender for their encryption key.</span>`);
    return;
  }
  showKeyState(m, html`<span class="pill muted">${spinner()}Checking</span>`);
  api("/api/checkkey", { id: m.transferId, key: key }).then(
    function (answer) {
      if (seq !== m.checkSeq || m.closed) return;
      showKeyAnswer(m, key, answer.ok === true);
    },
    function (err) {
      if (seq !== m.checkSeq || m.closed) return;
      showKeyState(m, html`<span class="bad-text">${err.message}</span>`);
    },
  );
}

function showKeyAnswer(m, key, ok) {
  var keyInput = m.q("#o-key");
  m.keyOk = ok;
  keyInput.classList.add(ok ? "good" : "bad");
  m.q("#o-accept").disabled = !ok;
  // The default key put there for the user is not the sender's: selected,
  // so that what the user types replaces it.
  var prefilled = !ok && !m.keyTyped && key === m.defaultKey;
  if (prefilled) {
    keyInput.focus();
    keyInput.select();
  }
  showKeyState(
    m,
    ok && pairedOffer(m.offer)
      ? html`<span class="accent-text">${icon("link", 15)}</span><span class="accent-text">${"Paired with " + m.peerName + ": no key needed."}</span>`
      : ok
        ? html`<span class="accent-text">${icon("check", 15)}</span><span class="accent-text">Key matches. Ready to decrypt.</span>`
        : prefilled
          ? html`<span class="bad-text">${icon("x", 15)}</span><span class="bad-text">Your default key doesn't match. Type the sender's key.</span>`
          : html`<span class="bad-text">${icon("x", 15)}</span><span class="bad-text">This key doesn't match the sender's key.</span>`,
  );
}

// ---------------------------------------------------------------- the answer

function declineOffer(m) {
  api("/api/respond", { id: m.transferId, accept: false }).catch(function () {
    /* declining cannot fail the user */
  });
  m.close("declined");
  toast("Declined");
  refresh();
}

function acceptOffer(m) {
  var accept = m.q("#o-accept");
  var folder = m.saveDir;
  var trustBox = m.q("#o-trust");
  var body = { id: m.transferId, accept: true, saveDir: folder, key: m.q("#o-key").value };
  if (trustBox && trustBox.checked) body.trust = true;
  busy(accept, true);
  m.clearError();
  api("/api/respond", body).then(
    function (answer) {
      m.close("accepted");
      showView("transfers");
      // A text opens by itself once it arrived (see reactToSnapshot).
      if (!m.offer.isText) toast("Accepted. Receiving into " + folder);
      if (body.trust && answer.trusted === true)
        toast("Transfers from " + m.peerName + " with this key now start on their own");
      else if (body.trust)
        toast(answer.trustError || "Couldn't save " + m.peerName + " as trusted", "bad", 7000);
      refresh();
    },
    function (err) {
      m.fail(err.message);
      busy(accept, !m.keyOk);
    },
  );
}

// At every poll: an open offer whose transfer left "pending" closes by
// itself, and so does a password dialog whose transfer no longer waits for
// a password.
function checkOfferDialogs() {
  S.modals.slice().forEach(function (m) {
    if (m.kind === "pass") {
      var waiting = findTransfer(m.transferId);
      if (!waiting || waiting.status !== "auth") m.close("gone");
      return;
    }
    if (m.kind !== "in") return;
    var t = findTransfer(m.transferId);
    if (t && t.status === "pending") {
      var bar = m.q("#o-expiry");
      if (bar) bar.style.width = expiryWidth(t);
      return;
    }
    m.close("gone");
    if (t && t.status === "canceled") toast(m.peerName + " canceled the request", "warn");
    else if (t && t.status === "expired") toast("The request expired", "warn");
  });
}
