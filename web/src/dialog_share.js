// Links for browsers: share files with a phone (or any browser nearby)
// through a link, a QR code of it and a PIN, or let a phone send files here.
// The links live on the node (/api/share, /api/sharereceive, /api/shares);
// this page follows them while any is open and asks about a phone's files.

var SHARE_POLL_MS = 1000;
var SHARE_IDLE_POLL_MS = 5000;

// A dialog to choose what to share, as the send dialog chooses (the same
// pickers and typed paths), with no device and no key.
function openSharePick(paths) {
  var m = openModal({
    kind: "sharepick",
    icon: "external",
    title: "Share with a browser",
    sub: "A link and a PIN for a phone or any computer nearby",
    body: html`
      <div class="pick-row" id="s-pick">
        <button type="button" class="bigpick" data-pick="files"><div class="tile-ic">${icon("file", 20)}</div>
          <span><b>Add files</b><small>Pick one or many</small></span></button>
        <button type="button" class="bigpick" data-pick="folder"><div class="tile-ic">${icon("folder", 20)}</div>
          <span><b>Add folder</b><small>Downloads as one zip</small></span></button>
      </div>
      <div class="typed" id="s-typed" hidden>
        <div class="field-row">
          <input id="s-path" class="input mono" type="text" spellcheck="false" autocomplete="off"
            placeholder="/home/you/Documents/report.pdf" aria-label="Path of a file or folder">
          <button type="button" class="btn btn-secondary" id="s-path-add">${icon("plus")}Add</button>
        </div>
      </div>
      <div class="field">
        <span class="label" id="s-sel-label">Selected</span>
        <div class="sel-list" id="s-list"></div>
        <div class="state-line bad-text" id="s-sel-note"></div>
      </div>
      ${shareWarning()}`,
    foot: html`<button type="button" class="btn btn-secondary" data-act="cancel">Cancel</button>
      <button type="button" class="btn btn-primary" id="s-share" disabled>${icon("external")}Create link</button>`,
  });
  m.paths = [];
  m.checked = {};
  m.update = function () {
    drawSendList(m);
    var bad = m.paths.some(function (p) {
      return m.checked[p] && m.checked[p].ok === false;
    });
    m.q("#s-share").disabled = m.sharing || !m.paths.length || bad;
  };
  wirePicks(m);
  wireTypedPaths(m);
  m.q("#s-list").addEventListener("click", function (e) {
    var b = e.target.closest("[data-remove]");
    if (!b) return;
    m.paths.splice(Number(b.getAttribute("data-remove")), 1);
    m.update();
  });
  m.q('[data-act="cancel"]').addEventListener("click", function () {
    m.close("cancel");
  });
  m.q("#s-share").addEventListener("click", function () {
    m.sharing = true;
    busy(m.q("#s-share"), true);
    shareLinkFor(m, m.paths.slice());
  });
  if (S.noPicker) {
    m.q("#s-pick").hidden = true;
    m.q("#s-typed").hidden = false;
  }
  addSendPaths(m, paths || []);
  return m;
}

function shareWarning() {
  return html`<div class="note warn-note">${icon("alert")}<span>A browser transfer is <b>not end-to-end encrypted</b>
    the way Zelto-to-Zelto transfers are: anyone on this network who can watch its traffic could see the files.
    Share only on a network you trust.</span></div>`;
}

// Makes a download link of `paths`; `from` is the dialog that asked, closed
// once the link is there (or told why not).
function shareLinkFor(from, paths) {
  api("/api/share", { paths: paths }).then(
    function (link) {
      if (from) from.close("shared");
      openShareLink(link);
    },
    function (err) {
      if (!from) return toast(err.message, "bad");
      from.sharing = false;
      busy(from.q("#s-share") || from.q("#s-link"), false);
      from.fail(err.message);
      if (from.update) from.update();
    },
  );
}

function openReceiveLink() {
  api("/api/sharereceive", {}).then(openShareLink, function (err) {
    toast(err.message, "bad");
  });
}

// The QR code of `text` as SVG markup (the vendored qrcode-generator).
function qrSvg(text) {
  if (typeof qrcode !== "function") return "";
  var qr = qrcode(0, "M");
  qr.addData(text);
  qr.make();
  return qr.createSvgTag({ cellSize: 4, margin: 16, scalable: true });
}

// The dialog of one live link: its QR code, address and PIN, what happened
// on it, and Stop. Closing the dialog leaves the link open.
function openShareLink(link) {
  var upload = link.kind === "upload";
  var m = openModal({
    kind: "sharelink",
    icon: upload ? "download" : "external",
    title: upload ? "Receive from a browser" : "Share with a browser",
    sub: upload ? "Files arrive in " + link.saveDir : countWord(link.items.length, "item") + " shared",
    body: html`
      <div class="share-link">
        <div class="share-qr" id="sl-qr" role="img" aria-label="QR code of the link"></div>
        <div class="share-facts">
          <span class="label">Open on the phone</span>
          <div class="field-row"><input id="sl-url" class="input mono" type="text" readonly value="${link.url}"
            aria-label="Link"><button type="button" class="icon-btn" id="sl-copy" title="Copy link"
            aria-label="Copy link">${icon("copy")}</button></div>
          <span class="label">PIN</span>
          <div class="share-pin" id="sl-pin">${link.pin}</div>
          <div class="state-line muted" id="sl-state"></div>
        </div>
      </div>
      <div id="sl-offer"></div>
      ${shareWarning()}`,
    foot: html`<button type="button" class="btn btn-secondary" id="sl-stop">${icon("x")}Stop link</button>
      <button type="button" class="btn btn-primary" data-act="done">Done</button>`,
  });
  m.token = link.token;
  m.q("#sl-qr").innerHTML = qrSvg(link.url);
  m.q("#sl-copy").addEventListener("click", function () {
    copyText(link.url).then(function () {
      toast("Link copied");
    });
  });
  m.q('[data-act="done"]').addEventListener("click", function () {
    m.close("done");
  });
  m.q("#sl-stop").addEventListener("click", function () {
    api("/api/sharestop", { token: link.token }).then(
      function () {
        m.close("stopped");
        toast("Link stopped");
      },
      function (err) {
        m.fail(err.message);
      },
    );
  });
  m.q("#sl-offer").addEventListener("click", function (e) {
    var b = e.target.closest("[data-answer]");
    if (b) answerShareOffer(m, b.getAttribute("data-answer") === "accept");
  });
  drawShareLink(m, link);
  S.shareLinks = S.shareLinks || {};
  S.shareLinks[link.token] = true;
  pollShares();
  return m;
}

function drawShareLink(m, link) {
  m.link = link;
  var mins = Math.max(1, Math.ceil(link.expiresInMs / 60000));
  var what =
    link.kind === "upload"
      ? link.received.length
        ? countWord(link.received.length, "file") + " received"
        : "Waiting for a phone"
      : link.downloads
        ? countWord(link.downloads, "download") + " started"
        : "Waiting for a browser";
  setHtml(m.q("#sl-state"), html`<span>${what} · ends in ${countWord(mins, "minute")}</span>`);
  var o = link.offer;
  if (!o || o.status === "declined") return setHtml(m.q("#sl-offer"), "");
  var names = o.files
    .slice(0, 3)
    .map(function (f) {
      return f.name;
    })
    .join(", ");
  if (o.files.length > 3) names += " and " + (o.files.length - 3) + " more";
  if (o.status === "pending") {
    setHtml(
      m.q("#sl-offer"),
      html`<div class="note share-offer" role="status">${icon("download")}<span><b>A browser at ${o.from}</b> wants to send
        ${countWord(o.files.length, "file")} (${fmtSize(o.bytes)}): ${names}</span>
        <button type="button" class="btn btn-secondary" data-answer="decline">Decline</button>
        <button type="button" class="btn btn-primary" data-answer="accept">Accept</button></div>`,
    );
    return;
  }
  var got = o.files.reduce(function (a, f) {
    return a + f.received;
  }, 0);
  setHtml(
    m.q("#sl-offer"),
    html`<div class="note" role="status">${icon("download")}<span>${names}: ${fmtSize(got)} of ${fmtSize(o.bytes)}</span></div>`,
  );
}

function answerShareOffer(m, accept) {
  var o = m.link && m.link.offer;
  if (!o) return;
  api("/api/shareanswer", { token: m.token, offer: o.id, accept: accept }).then(
    function () {
      refreshShares();
    },
    function (err) {
      m.fail(err.message);
    },
  );
}

// Follows the links: redraws their dialogs, reopens the dialog of a link
// whose phone offers files, and forgets links that ended.
function refreshShares() {
  return api("/api/shares", {}).then(function (answer) {
    var live = {};
    answer.links.forEach(function (link) {
      live[link.token] = true;
      var m = findModal("sharelink", function (d) {
        return d.token === link.token;
      });
      if (m) drawShareLink(m, link);
      else if (link.offer && link.offer.status === "pending") openShareLink(link);
    });
    S.modals
      .filter(function (d) {
        return d.kind === "sharelink" && !live[d.token];
      })
      .forEach(function (d) {
        d.close("ended");
        toast("A browser link ended");
      });
    S.shareLinks = live;
  });
}

var sharePollTimer = null;

function pollShares() {
  if (sharePollTimer) clearTimeout(sharePollTimer);
  var next = function () {
    var any = S.shareLinks && Object.keys(S.shareLinks).length > 0;
    sharePollTimer = setTimeout(pollShares, any ? SHARE_POLL_MS : SHARE_IDLE_POLL_MS);
  };
  refreshShares().then(next, next);
}
