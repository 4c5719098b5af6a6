// Page state, the redraw after each snapshot, the views and start-up.

var S = {
  state: null, // the last /api/state answer
  view: "nearby",
  prev: {}, // transfer id -> status at the previous poll
  shownIncoming: {}, // incoming ids whose offer dialog opened by itself
  pairShown: {}, // pairing requests (by session) whose code dialog opened by itself
  authShown: {}, // outgoing ids whose password dialog opened by itself
  autoToasted: {}, // incoming ids accepted with a trusted device's saved key, toasted
  polled: false, // a snapshot was seen before the current one
  keyMemo: {}, // transfer id -> the key it was sent with
  keyToSave: {}, // transfer id -> a new key that becomes the default once its offer went out
  canceledHere: {}, // transfer ids the user canceled in this page
  peersSeen: {}, // peer id -> name, every device shown in this page load
  modals: [], // open dialogs, topmost last
  online: true,
  radarMode: loadRadarMode(),
  noPicker: false, // the node has no desktop pickers: paths are typed
  netStepDone: false, // the first-run network step ended in this page load
  finishing: false, // the first-run finish call is in flight
  shareLinks: {}, // token -> true for the browser links that live
  finished: false, // the first-run finish call succeeded
};

function redraw() {
  drawOverlay();
  drawSidebar();
  drawNearby();
  drawTransfers();
  reactToSnapshot();
  reactToPairing();
  if (S.view === "settings") drawSettings();
}

// keepAddress leaves the fragment alone (at start, before it has been read).
function showView(name, keepAddress) {
  if (
    VIEWS.every(function (v) {
      return v.name !== name;
    })
  )
    return;
  var changed = S.view !== name;
  S.view = name;
  VIEWS.forEach(function (v) {
    var el = $("#view-" + v.name);
    el.classList.toggle("shown", v.name === name);
    // A view behind the cross-fade takes no input and is out of reach.
    el.setAttribute("aria-hidden", v.name === name ? "false" : "true");
    if (v.name === name) el.removeAttribute("inert");
    else el.setAttribute("inert", "");
  });
  if (!keepAddress && location.hash !== "#" + name) {
    try {
      history.replaceState(null, "", "#" + name);
    } catch (e) {
      /* file: pages and the like */
    }
  }
  if (name === "settings") buildSettings();
  if (name === "nearby") layoutRadar();
  if (changed) drawSidebar();
}

function viewFromHash() {
  var name = location.hash.replace(/^#/, "");
  if (
    VIEWS.some(function (v) {
      return v.name === name;
    })
  )
    showView(name);
}

function start() {
  buildSidebar();
  buildNearby();
  buildTransfers();
  wireSettings();
  wireDragAndDrop();
  showView("nearby", true);
  drawSidebar();
  drawNearby();
  drawTransfers();
  window.addEventListener("hashchange", viewFromHash);
  // The first poll decides the view named in the address, then the loop runs.
  refresh().then(function () {
    viewFromHash();
    var active =
      S.state &&
      S.state.transfers.some(function (t) {
        return isActive(t.status);
      });
    setTimeout(pollLoop, active ? POLL_ACTIVE_MS : POLL_IDLE_MS);
    pollShares();
  });
}

start();
