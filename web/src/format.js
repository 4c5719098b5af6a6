// Pure formats and rules shared by the views: sizes, counts, durations,
// percentages, dates, the status pills and what a transfer card shows.

var SIZE_UNITS = ["B", "KB", "MB", "GB", "TB"];

// 1024 steps; bytes without decimals, then two decimals below 10 and one from 10 up.
function fmtSize(bytes) {
  var n = Number(bytes);
  if (!isFinite(n) || n < 0) n = 0;
  var unit = 0;
  while (n >= 1024 && unit < SIZE_UNITS.length - 1) {
    n /= 1024;
    unit++;
  }
  if (unit === 0) return Math.round(n) + " B";
  // 1023.99 KB would print as "1024.0 KB": show it as the next unit.
  if (n.toFixed(1) === "1024.0" && unit < SIZE_UNITS.length - 1) {
    n /= 1024;
    unit++;
  }
  return (n < 10 ? n.toFixed(2) : n.toFixed(1)) + " " + SIZE_UNITS[unit];
}

function fmtCount(n) {
  return (Number(n) || 0).toLocaleString();
}

// 1 file, 2 files, 0 files.
function countWord(n, word) {
  return fmtCount(n) + " " + word + (Number(n) === 1 ? "" : "s");
}

// "file" or "files" for a count, without the count.
function pluralWord(n, word) {
  return word + (Number(n) === 1 ? "" : "s");
}

// Whole seconds: "2h 5m", "3m 7s", "42s"; "--" when unknown or negative.
function fmtDuration(seconds) {
  if (seconds == null || typeof seconds !== "number" || !isFinite(seconds) || seconds < 0) return "--";
  var s = Math.round(seconds);
  if (s >= 3600) return Math.floor(s / 3600) + "h " + Math.floor((s % 3600) / 60) + "m";
  if (s >= 60) return Math.floor(s / 60) + "m " + (s % 60) + "s";
  return s + "s";
}

function fmtPercent(p) {
  return (p === 0 || p >= 99.95 ? p.toFixed(0) : p.toFixed(1)) + "%";
}

var MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

function pad2(n) {
  return (n < 10 ? "0" : "") + n;
}

// A moment in local time relative to now: "14:05", "Yesterday 14:05",
// "3 Mar 14:05", "3 Mar 2025" in an earlier year.
function fmtWhen(ms, nowMs) {
  if (!ms) return "";
  var d = new Date(ms),
    now = new Date(nowMs);
  var time = pad2(d.getHours()) + ":" + pad2(d.getMinutes());
  var startOfToday = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  if (ms >= startOfToday) return time;
  if (ms >= startOfToday - 86400000) return "Yesterday " + time;
  var day = d.getDate() + " " + MONTHS[d.getMonth()];
  return d.getFullYear() === now.getFullYear() ? day + " " + time : day + " " + d.getFullYear();
}

var ACTIVE_STATUSES = ["scanning", "connecting", "waiting", "sending", "receiving", "retrying", "accepted"];

function isActive(status) {
  return ACTIVE_STATUSES.indexOf(status) >= 0;
}

// status: [pill kind, label, spinner]
var STATUS_PILLS = {
  scanning: ["running", "Preparing", true],
  connecting: ["running", "Connecting", true],
  waiting: ["waiting", "Waiting for accept", true],
  accepted: ["running", "Starting", true],
  sending: ["running", "Sending", true],
  receiving: ["running", "Receiving", true],
  retrying: ["waiting", "Reconnecting", true],
  stalled: ["waiting", "Stalled", true], // sending or receiving, but nothing moves (shownStatus)
  pending: ["waiting", "Needs your answer", false],
  done: ["ok", "Complete", false],
  declined: ["muted", "Declined", false],
  failed: ["bad", "Failed", false],
  canceled: ["muted", "Canceled", false],
  expired: ["muted", "Expired", false],
  auth: ["waiting", "Password needed", false],
};

// Sending or receiving, but the node says nothing has moved for a few
// seconds: the other device (or the link to it) is not keeping up.
function isStalled(t) {
  return !!t.stalled && (t.status === "sending" || t.status === "receiving");
}

// The status a card shows: "stalled" in place of a streaming status that
// does not move.
function shownStatus(t) {
  return isStalled(t) ? "stalled" : t.status;
}

// With the transfer's peer name, an offer waits for that person by name.
function statusPill(status, peerName) {
  var row = Object.prototype.hasOwnProperty.call(STATUS_PILLS, status) ? STATUS_PILLS[status] : null;
  if (!row) return { kind: "muted", label: String(status), spin: false };
  if (status === "waiting" && peerName)
    return { kind: row[0], label: "Waiting for " + peerName, spin: row[2] };
  return { kind: row[0], label: row[1], spin: row[2] };
}

// The progress bar's colour: "warn", "bad", "indeterminate" or "" (accent).
function barKind(status) {
  if (status === "retrying" || status === "stalled" || status === "waiting" || status === "pending")
    return "warn";
  if (status === "failed" || status === "canceled" || status === "declined" || status === "expired")
    return "bad";
  if (status === "scanning" || status === "connecting" || status === "accepted") return "indeterminate";
  return "";
}

function transferPercent(t) {
  if (t.totalBytes > 0) return Math.min(100, (t.doneBytes / t.totalBytes) * 100);
  return t.status === "done" ? 100 : 0;
}

// What a transfer carries, in titles and toasts: the single root's name or "3 items".
function transferWhat(t) {
  if (t.isText) return "A text";
  var roots = t.roots || [];
  return roots.length === 1 ? roots[0].name : roots.length + " items";
}

function transferMeta(t) {
  if (t.isText) return "Text · " + fmtSize(t.totalBytes);
  if (t.status === "scanning") {
    return "Scanning... " + countWord(t.scannedFiles, "file") + " · " + fmtSize(t.scannedBytes) + " found";
  }
  var parts = [countWord(t.totalFiles, "file")];
  if (t.totalDirs > 0) parts.push(countWord(t.totalDirs, "folder"));
  parts.push(fmtSize(t.totalBytes));
  return parts.join(" · ");
}

function elapsedSeconds(t, nowMs) {
  if (!t.started) return 0;
  return Math.max(0, ((t.finished || nowMs) - t.started) / 1000);
}

// The four stat boxes of a card, or null for statuses that have none.
function transferStats(t, nowMs) {
  var s = t.status;
  if (s !== "sending" && s !== "receiving" && s !== "retrying" && s !== "done") return null;
  var elapsed = elapsedSeconds(t, nowMs);
  var speed, left;
  if (s === "done") {
    // One duration for a finished transfer: how long it took.
    speed = elapsed > 0 ? fmtSize(t.totalBytes / elapsed) + "/s avg" : "--";
    return [
      { label: "Speed", value: speed },
      { label: "Took", value: fmtDuration(elapsed) },
      { label: "Files", value: fmtCount(t.doneFiles) + " / " + fmtCount(t.totalFiles) },
    ];
  } else if (isStalled(t)) {
    // The smoothed speed still falls while nothing moves: it says nothing now.
    speed = "--";
    left = { label: "Time left", value: "--" };
  } else {
    speed = t.speed > 0 ? fmtSize(t.speed) + "/s" : "--";
    left = {
      label: "Time left",
      value: t.speed > 1 ? fmtDuration(Math.max(0, t.totalBytes - t.doneBytes) / t.speed) : "--",
    };
  }
  return [
    { label: "Speed", value: speed },
    left,
    { label: "Files", value: fmtCount(t.doneFiles) + " / " + fmtCount(t.totalFiles) },
    { label: "Elapsed", value: fmtDuration(elapsed) },
  ];
}

// The line under a card's progress: { kind: "warn" | "bad", text } or null.
function transferNote(t) {
  var peer = (t.peer && t.peer.name) || "";
  if (t.status === "waiting")
    return { kind: "warn", text: "Tell " + peer + " your encryption key so they can accept." };
  if (isStalled(t)) return { kind: "warn", text: "Stalled, waiting for " + peer };
  if (t.status === "retrying") {
    return t.error
      ? { kind: "warn", text: t.error + " · attempt " + t.attempts + ". It will resume where it stopped." }
      : null;
  }
  var withError = ["failed", "declined", "canceled", "expired", "auth"];
  if (withError.indexOf(t.status) >= 0 && t.error) return { kind: "bad", text: t.error };
  return null;
}

// Statuses in which bytes move (or are about to, once a connection is back).
var MOVING_STATUSES = ["accepted", "sending", "receiving", "retrying"];

// A peer's line under its tile: its share of the transfers that move bytes,
// "Waiting for NAME" while an offer to it is unanswered, "Away" for a saved
// device that does not answer, a password request, or its address.
function peerActivity(peer, transfers) {
  var done = 0,
    total = 0,
    dir = "",
    waiting = false;
  (transfers || []).forEach(function (t) {
    if (!t.peer || t.peer.id !== peer.id) return;
    if (t.status === "waiting") waiting = true;
    if (MOVING_STATUSES.indexOf(t.status) < 0 || !(t.totalBytes > 0)) return;
    if (!dir) dir = t.dir;
    done += Math.min(t.doneBytes, t.totalBytes);
    total += t.totalBytes;
  });
  if (total > 0) {
    var share = done / total;
    return {
      kind: "active",
      share: share,
      text: (dir === "in" ? "Receiving " : "Sending ") + Math.round(share * 100) + "%",
    };
  }
  if (waiting) return { kind: "warn", share: 0, text: "Waiting for " + (peer.name || "an answer") };
  if (peer.away) return { kind: "away", share: 0, text: "Away" };
  if (peer.locked && !peer.hasPassword) return { kind: "warn", share: 0, text: "Password needed" };
  return { kind: "ip", share: 0, text: peer.ip };
}

// What the empty Nearby view says, from the node's discovery state
// ("portBusy", "noNetwork", "quiet"; anything else reads as still looking)
// and this node's TCP port: a title, a line, and tips (possibly none).
var DISCOVERY_PORT = 47800;
// `left` names the devices that were seen in this page and left since.
function discoveryHelp(state, tcpPort, left) {
  if (left && left.length && state !== "portBusy" && state !== "noNetwork") {
    return {
      title: left.length === 1 ? left[0] + " left" : countWord(left.length, "device") + " left",
      text:
        left.length === 1
          ? "It no longer answers. Zelto keeps looking and shows it again when it is back."
          : "They no longer answer. Zelto keeps looking and shows them again when they are back.",
      tips: [],
    };
  }
  if (state === "portBusy") {
    return {
      title: "Another app is using port " + DISCOVERY_PORT,
      text:
        "Other computers may not show up on their own while UDP port " +
        DISCOVERY_PORT +
        " is taken. Quit the other app, or add a device by IP.",
      tips: [],
    };
  }
  if (state === "noNetwork") {
    return {
      title: "Not connected to a network",
      text: "Connect to Wi-Fi or plug in a cable. Zelto keeps looking.",
      tips: [],
    };
  }
  if (state === "quiet") {
    return {
      title: "No devices found yet",
      text: "Nothing answered for 30 seconds. If Zelto is open on the other computer:",
      tips: [
        "The firewall must allow TCP port " + (tcpPort || 47801) + " and UDP port " + DISCOVERY_PORT + ".",
        "Guest Wi-Fi often keeps devices apart (client isolation).",
        "You can still add it by its IP.",
      ],
    };
  }
  return {
    title: "Looking for devices...",
    text: "Open Zelto on the other computer. Both need to be on the same Wi-Fi or network.",
    tips: [],
  };
}

// The last component of a path, split at "/" or "\".
function baseName(path) {
  var parts = String(path)
    .split(/[\\/]/)
    .filter(function (p) {
      return p !== "";
    });
  return parts.length ? parts[parts.length - 1] : String(path);
}

// Whether a name looks like a file: it ends in a dot and one to six letters or digits.
function looksLikeFile(name) {
  return /\.[A-Za-z0-9]{1,6}$/.test(name);
}

// Paths typed or pasted by hand: one per line, surrounding quotes removed,
// file:// addresses turned into paths, empty lines dropped.
function typedPaths(text) {
  return String(text)
    .split(/\r?\n/)
    .map(function (line) {
      var p = line.trim();
      if (p.length > 1 && (p[0] === '"' || p[0] === "'") && p[p.length - 1] === p[0])
        p = p.slice(1, -1).trim();
      if (/^file:\/\//i.test(p)) {
        try {
          p = decodeURIComponent(p.replace(/^file:\/\/(localhost)?/i, ""));
        } catch (e) {
          /* keep as typed */
        }
      }
      return p;
    })
    .filter(function (p) {
      return p !== "";
    });
}

// ---------------------------------------------------------------- texts

// The longest text one offer carries, in UTF-8 bytes.
var MAX_TEXT_BYTES = 65536;

function utf8Bytes(text) {
  return new TextEncoder().encode(String(text)).length;
}

// Addresses in a received text: http and https only, up to a space, a quote
// or an angle bracket; punctuation that ends a sentence is not part of them.
var LINK_PATTERN = /\bhttps?:\/\/[^\s<>"'`]+/gi;
var LINK_TRAILING = /[.,;:!?'")\]}]+$/;

// The address a link may open: an http or https URL as the URL parser reads
// it, else "". Nothing else (javascript:, file:, data:) is ever opened.
function safeLink(text) {
  var url;
  try {
    url = new URL(text);
  } catch (e) {
    return "";
  }
  return url.protocol === "http:" || url.protocol === "https:" ? url.href : "";
}

// A received text cut into runs, in order: {text} for plain text and
// {text, href} for a link, so that it is shown as text (never as markup)
// with only safe addresses clickable.
function textSegments(text) {
  text = String(text == null ? "" : text);
  var out = [];
  var last = 0;
  var match;
  LINK_PATTERN.lastIndex = 0;
  while ((match = LINK_PATTERN.exec(text))) {
    var found = match[0].replace(LINK_TRAILING, "");
    var href = safeLink(found);
    if (!href) continue;
    if (match.index > last) out.push({ text: text.slice(last, match.index) });
    out.push({ text: found, href: href });
    last = match.index + found.length;
  }
  if (last < text.length) out.push({ text: text.slice(last) });
  return out;
}

if (typeof module !== "undefined") {
  module.exports = {
    fmtSize: fmtSize,
    fmtCount: fmtCount,
    countWord: countWord,
    fmtDuration: fmtDuration,
    fmtPercent: fmtPercent,
    pluralWord: pluralWord,
    fmtWhen: fmtWhen,
    isActive: isActive,
    statusPill: statusPill,
    shownStatus: shownStatus,
    barKind: barKind,
    transferPercent: transferPercent,
    transferWhat: transferWhat,
    utf8Bytes: utf8Bytes,
    safeLink: safeLink,
    textSegments: textSegments,
    transferMeta: transferMeta,
    transferStats: transferStats,
    transferNote: transferNote,
    peerActivity: peerActivity,
    discoveryHelp: discoveryHelp,
    baseName: baseName,
    looksLikeFile: looksLikeFile,
    typedPaths: typedPaths,
  };
}
