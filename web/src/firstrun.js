// The first-run overlay and the reactions to each new snapshot.

var NET_DIALOG_DELAY_MS = 250;

function drawOverlay() {
  var overlay = $("#overlay");
  var setup = S.state ? S.state.setup : { network: true, onboarded: true };
  var wasShown = !overlay.hidden;
  if (setup.onboarded) {
    if (wasShown) {
      overlay.hidden = true;
      layoutRadar();
    }
    return;
  }
  if (!setup.network && !S.netStepDone) {
    if (wasShown) return;
    setHtml(
      overlay,
      html`
      <div class="topbar"><img src="/assets/icon.png" alt="">
        <div><div class="brand-name">Zelto</div><div class="brand-sub">Encrypted LAN transfer</div></div></div>
      <div class="center">
        <div class="tile-ic">${icon("wifi", 32)}</div>
        <h1>One last step</h1>
        <p>Zelto needs to use your local network to find other computers and receive files.</p>
        <button type="button" class="btn btn-primary" id="fr-go">Continue</button>
      </div>`,
    );
    overlay.hidden = false;
    $("#fr-go").addEventListener("click", openNetworkStep);
    later(NET_DIALOG_DELAY_MS, openNetworkStep);
    return;
  }
  if (wasShown) {
    overlay.hidden = true;
    layoutRadar();
  }
  finishFirstRun();
}

function openNetworkStep() {
  if (S.netStepDone) return;
  openNetwork(function () {
    S.netStepDone = true;
    drawOverlay();
  });
}

// Marks the first run finished. Only one call at a time; a failure is left to
// the next poll to try again, and one success is enough for this page load.
function finishFirstRun() {
  if (S.finishing || S.finished) return;
  S.finishing = true;
  api("/api/setup", { onboarded: true }).then(
    function () {
      S.finishing = false;
      S.finished = true;
      return refresh();
    },
    function () {
      S.finishing = false;
    },
  );
}

// A key typed for a send becomes the default once its offer reached the
// other device, not when the send is asked for: a send that fails before
// (a typo in a path, a device gone) leaves the default as it was.
var OFFERED_STATUSES = ["waiting", "sending", "retrying", "done", "declined", "expired"];

function saveKeyOnceOffered(t) {
  var key = S.keyToSave[t.id];
  if (key === undefined) return;
  if (OFFERED_STATUSES.indexOf(t.status) < 0) {
    if (t.status === "failed" || t.status === "canceled") delete S.keyToSave[t.id];
    return;
  }
  delete S.keyToSave[t.id];
  if (S.state.me.encKey === key) return;
  api("/api/settings", { encKey: key }).then(refresh, function (err) {
    toast(err.message, "bad");
  });
}

// Opens the dialogs a new snapshot asks for and toasts status changes.
function reactToSnapshot() {
  var seen = {};
  S.state.transfers.forEach(function (t) {
    var peer = t.peer.name;
    // An offer being tried with a trusted device's saved key opens once that is over.
    if (t.dir === "in" && t.status === "pending" && t.autoAccept !== "checking" && !S.shownIncoming[t.id]) {
      S.shownIncoming[t.id] = true;
      openOffer(t.id);
    }
    if (t.dir === "out" && t.status === "auth" && !S.authShown[t.id]) {
      S.authShown[t.id] = true;
      openPassword(t.id);
    }
    var before = S.prev[t.id];
    if (t.dir === "in" && t.autoAccept === "accepted" && !S.autoToasted[t.id]) {
      S.autoToasted[t.id] = true;
      // Not for what was already there when the page loaded.
      if (before === "pending" || (before === undefined && S.polled))
        toast("Accepted automatically from " + peer);
    }
    saveKeyOnceOffered(t);
    // A text taken in at once (a trusted device's) may first be seen whole.
    if (t.isText && t.dir === "in" && t.status === "done" && before === undefined && S.polled)
      openReceivedText(t.id);
    if (before && before !== t.status) {
      var what = t.isText ? "a text" : transferWhat(t);
      if (t.status === "done" && t.isText && t.dir === "in") {
        // A text accepted here is shown as soon as it arrived.
        openReceivedText(t.id);
      } else if (t.status === "done") {
        toast(t.dir === "in" ? "Received " + what + " from " + peer : "Sent " + what + " to " + peer);
      } else if (t.status === "declined" && t.dir === "out") {
        // An incoming offer is declined here by the user, who already saw "Declined".
        toast(t.error || peer + " declined", "warn");
      } else if (t.status === "failed") {
        toast(t.error || "Transfer failed", "bad", 7000);
      } else if (t.status === "canceled" && t.dir === "out" && !S.canceledHere[t.id]) {
        toast(t.error || peer + " canceled", "warn");
      } else if (t.status === "expired" && t.dir === "out") {
        toast(t.error || "No answer from " + peer, "warn");
      } else if (t.status === "retrying") {
        toast("Connection dropped. Reconnecting and resuming...", "warn");
      } else if (t.status === "waiting") {
        toast("Waiting for " + peer + " to accept");
      }
    }
    seen[t.id] = t.status;
  });
  S.prev = seen;
  S.polled = true;
  checkOfferDialogs();
}
