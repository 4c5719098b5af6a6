// The one place that talks to the node: api() for every call, poll() for the
// state loop, pickPaths() for the desktop pickers.

function ApiError(message, status, code, data) {
  this.message = message;
  this.status = status;
  this.code = code || "";
  this.data = data || {};
}

// GET without a body, POST with a JSON body. Resolves to the parsed answer;
// rejects with an ApiError carrying the node's "error" text.
function api(path, body) {
  var init = { method: body === undefined ? "GET" : "POST", headers: { "X-Zelto": "1" }, cache: "no-store" };
  if (body !== undefined) {
    init.headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
  }
  return fetch(path, init).then(
    function (res) {
      return res.text().then(function (text) {
        var data = {};
        try {
          data = JSON.parse(text);
        } catch (e) {
          data = {};
        }
        if (!data || typeof data !== "object") data = {};
        if (res.status < 200 || res.status > 299) {
          throw new ApiError(
            typeof data.error === "string" && data.error ? data.error : "Error " + res.status,
            res.status,
            data.code,
            data,
          );
        }
        return data;
      });
    },
    function () {
      throw new ApiError("Zelto is not responding. Is it still running?", 0);
    },
  );
}

var POLL_ACTIVE_MS = 450;
var POLL_IDLE_MS = 1000;

var lastRequested = 0;
var lastApplied = 0;

// Fetches a snapshot now and redraws; resolves when done, whatever the
// outcome. An answer that arrives after a newer one is dropped.
function refresh() {
  var seq = ++lastRequested;
  return api("/api/state").then(
    function (snapshot) {
      if (seq < lastApplied) return;
      lastApplied = seq;
      S.state = snapshot;
      S.online = true;
      redraw();
    },
    function () {
      if (seq < lastApplied) return;
      lastApplied = seq;
      S.online = false;
      drawSidebar();
    },
  );
}

function pollLoop() {
  refresh().then(function () {
    var active =
      S.state &&
      S.state.transfers.some(function (t) {
        return isActive(t.status);
      });
    setTimeout(pollLoop, active ? POLL_ACTIVE_MS : POLL_IDLE_MS);
  });
}

// The desktop pickers. Resolves to the chosen paths, or to null when this
// node has no pickers (no app window: headless, or a browser elsewhere); the
// caller then offers a text field for typed paths.
function pickPaths(mode) {
  if (S.noPicker) return Promise.resolve(null);
  return api("/api/pick", { mode: mode }).then(
    function (answer) {
      return Array.isArray(answer.paths)
        ? answer.paths.filter(function (p) {
            return typeof p === "string";
          })
        : [];
    },
    function (err) {
      // 503: no desktop shell; 404: an engine built without the endpoint.
      if (err.status === 503 || err.status === 404) {
        S.noPicker = true;
        return null;
      }
      throw err;
    },
  );
}
