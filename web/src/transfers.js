// The Transfers view: one live card per transfer.

var cards = {};

function buildTransfers() {
  setHtml(
    $("#view-transfers"),
    html`<div class="view-inner">
    <header class="view-head">
      <div><h1>Transfers</h1><p>Live progress for everything you send and receive.</p></div>
      <div class="head-actions">
        <button type="button" class="btn btn-secondary" data-act="open-save">${icon("folderOpen")}Open save folder</button>
        <button type="button" class="btn btn-secondary" data-act="clear">${icon("trash")}Clear finished</button>
      </div>
    </header>
    <div class="empty" id="t-empty" hidden>
      <div class="tile-ic">${icon("swap", 26)}</div>
      <b>No transfers yet</b>
      <span>Pick a device in Nearby to send something.</span>
    </div>
    <div class="tlist" id="t-list"></div>
  </div>`,
  );
  $("#view-transfers").addEventListener("click", function (e) {
    var b = e.target.closest("button[data-act]");
    if (b) transferAction(b.getAttribute("data-act"), b.getAttribute("data-id"), b);
  });
}

function transferAction(act, id, button) {
  function fail(err) {
    toast(err.message, "bad");
  }
  if (act === "open-save") api("/api/open", {}).then(toldWhere, fail);
  else if (act === "clear") api("/api/clear", {}).then(refresh, fail);
  else if (act === "open") api("/api/open", { id: id }).then(toldWhere, fail);
  else if (act === "text") openReceivedText(id);
  else if (act === "cancel") {
    busy(button, true);
    S.canceledHere[id] = true;
    api("/api/cancel", { id: id }).then(
      function () {
        toast("Canceled", "warn");
        return refresh();
      },
      function (err) {
        busy(button, false);
        fail(err);
      },
    );
  } else if (act === "again") {
    sendAgain(id);
  } else if (act === "review") {
    if (
      !findModal("in", function (m) {
        return m.transferId === id;
      })
    )
      openOffer(id);
  } else if (act === "password") {
    if (
      !findModal("pass", function (m) {
        return m.transferId === id;
      })
    )
      openPassword(id);
  }
}

// The statuses of an outgoing transfer that ended without its files arriving.
var UNFINISHED_ENDINGS = ["failed", "canceled", "declined", "expired"];

// "Send again": the same device and paths, with the key this page sent it
// with (or the default key).
function sendAgain(id) {
  var t = findTransfer(id);
  if (!t) return;
  var paths = (t.roots || [])
    .map(function (r) {
      return r.source;
    })
    .filter(function (p) {
      return typeof p === "string" && p;
    });
  if (!paths.length) {
    toast("Zelto no longer knows where these files were. Send them from Nearby.", "bad");
    return;
  }
  openSend(t.peer.id, paths, S.keyMemo[id]);
}

function cardHead(t) {
  var joiner = t.dir === "in" ? " from " : " to ";
  return html`<div class="dir-tile ${t.dir === "in" ? "in" : "out"}">${icon(t.dir === "in" ? "down" : "up", 20)}</div>
    <div class="tc-titles">
      <div class="tc-title" title="${transferWhat(t) + joiner + t.peer.name}"><span class="what">${transferWhat(t)}</span><span class="joiner">${joiner}</span><span class="who">${t.peer.name}</span></div>
      <div class="tc-meta">${transferMeta(t)}</div>
    </div>
    ${pillMarkup(shownStatus(t), t.peer.name)}`;
}

function cardProgress(t) {
  if (t.status === "scanning") return html`<span class="pct">--</span><span>Counting files</span>`;
  return html`<span class="pct">${fmtPercent(transferPercent(t))}</span>
    <span>${fmtSize(t.doneBytes) + " of " + fmtSize(t.totalBytes)}</span>${earlierLine(t)}`;
}

// What an earlier attempt of the same files left, kept by this transfer.
function earlierText(t) {
  return "Continues an earlier attempt: " + fmtSize(t.earlierBytes) + " already here";
}

// Only while the transfer runs: once it ends the earlier bytes are part of
// the files, or gone with a canceled one.
function earlierLine(t) {
  if (t.dir !== "in" || !(t.earlierBytes > 0) || !isActive(t.status)) return "";
  return html`<span class="earlier">${earlierText(t)}</span>`;
}

function cardStats(t, now) {
  var stats = transferStats(t, now);
  if (!stats) return "";
  return stats.map(function (s) {
    return html`<div class="stat"><div class="k">${s.label}</div><div class="v">${s.value}</div></div>`;
  });
}

function cardSkipped(t) {
  if (!(t.skipped > 0)) return "";
  var list = t.skippedList || [];
  return html`<details><summary>${icon("chevron")}${fmtCount(t.skipped) + (t.skipped === 1 ? " item skipped" : " items skipped")}</summary>
    <div class="skip-list selectable">${
      list.length
        ? list.map(function (p) {
            return html`<div title="${p}">${p}</div>`;
          })
        : html`<div>Links/junctions are not followed.</div>`
    }</div></details>`;
}

function cardFoot(t, now) {
  var active = isActive(t.status);
  var buttons = [];
  if (t.dir === "in" && t.status === "pending") {
    buttons.push(
      html`<button type="button" class="btn btn-primary btn-sm" data-act="review" data-id="${t.id}">${icon("download")}Review request</button>`,
    );
  }
  if (t.status === "auth") {
    buttons.push(
      html`<button type="button" class="btn btn-primary btn-sm" data-act="password" data-id="${t.id}">${icon("key")}Enter password</button>`,
    );
  }
  if (t.isText && t.dir === "in" && t.status === "done") {
    buttons.push(
      html`<button type="button" class="btn btn-secondary btn-sm" data-act="text" data-id="${t.id}">${icon("message")}Show text</button>`,
    );
  }
  // A text has no folder or source to show, and is not kept to send again.
  if (!t.isText) buttons = buttons.concat(fileButtons(t, active));
  if (active) {
    buttons.push(
      html`<button type="button" class="btn btn-danger btn-sm" data-act="cancel" data-id="${t.id}">${icon("x")}Cancel</button>`,
    );
  }
  var when = t.finished
    ? "Finished " + fmtWhen(t.finished, now)
    : t.created
      ? "Started " + fmtWhen(t.created, now)
      : "";
  if (!buttons.length && !when) return "";
  return html`<span class="when">${when}</span>${buttons}`;
}

function fileButtons(t, active) {
  var buttons = [];
  if (t.dir === "in" && (t.status === "done" || t.status === "failed" || active)) {
    buttons.push(
      html`<button type="button" class="btn btn-secondary btn-sm" data-act="open" data-id="${t.id}">${icon("folderOpen")}Show in folder</button>`,
    );
  }
  if (t.dir === "out" && t.status === "done") {
    buttons.push(
      html`<button type="button" class="btn btn-secondary btn-sm" data-act="open" data-id="${t.id}">${icon("folderOpen")}Show source</button>`,
    );
  }
  if (t.dir === "out" && UNFINISHED_ENDINGS.indexOf(t.status) >= 0) {
    buttons.push(
      html`<button type="button" class="btn btn-secondary btn-sm" data-act="again" data-id="${t.id}">${icon("refresh")}Send again</button>`,
    );
  }
  return buttons;
}

function cardNote(t) {
  var note = transferNote(t);
  if (!note) return "";
  return html`${icon(note.kind === "warn" ? "info" : "alert")}<span class="selectable">${note.text}</span>`;
}

function newCard(t) {
  var el = document.createElement("article");
  el.className = "tcard";
  el.setAttribute("data-id", t.id);
  el.innerHTML =
    '<div class="tc-head"></div><div class="tc-prog"></div><div class="bar"><div class="fill"></div></div>' +
    '<div class="tc-stats"></div><div class="tc-cur"></div><div class="tc-note"></div><div class="tc-skip"></div><div class="tc-foot"></div>';
  return el;
}

function drawTransfers() {
  var list = $("#t-list");
  if (!list) return;
  var transfers = S.state ? S.state.transfers : [];
  var now = Date.now();
  $("#t-empty").hidden = transfers.length > 0;

  var seen = {};
  transfers.forEach(function (t) {
    seen[t.id] = true;
    var el = cards[t.id] || (cards[t.id] = newCard(t));
    var active = isActive(t.status);
    el.classList.toggle("active", active);
    setHtml($(".tc-head", el), cardHead(t));
    setHtml($(".tc-prog", el), cardProgress(t));
    var bar = $(".bar", el);
    var kind = barKind(shownStatus(t));
    bar.className = "bar" + (kind ? " " + kind : "");
    $(".fill", bar).style.width = transferPercent(t).toFixed(2) + "%";
    setHtml($(".tc-stats", el), cardStats(t, now));
    $(".tc-stats", el).classList.toggle("three", t.status === "done");
    setHtml($(".tc-cur", el), active && t.current ? html`${icon("file", 15)}${cutStart(t.current)}` : "");
    setHtml($(".tc-note", el), cardNote(t));
    $(".tc-note", el).className = "tc-note" + (transferNote(t) ? " " + transferNote(t).kind : "");
    setHtml($(".tc-skip", el), cardSkipped(t));
    setHtml($(".tc-foot", el), cardFoot(t, now));
  });
  Object.keys(cards).forEach(function (id) {
    if (!seen[id]) {
      if (cards[id].parentNode) cards[id].parentNode.removeChild(cards[id]);
      delete cards[id];
    }
  });
  // Insert only what is out of place: moving an element restarts its animations.
  transfers.forEach(function (t, i) {
    var el = cards[t.id];
    if (list.children[i] !== el) list.insertBefore(el, list.children[i] || null);
  });
}
