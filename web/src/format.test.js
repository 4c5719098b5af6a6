const test = require("node:test");
const assert = require("node:assert/strict");
const f = require("./format.js");

test("sizes step by 1024 with two decimals below 10 and one from 10", () => {
  const cases = [
    [0, "0 B"],
    [100, "100 B"],
    [1023, "1023 B"],
    [1024, "1.00 KB"],
    [1536, "1.50 KB"],
    [10 * 1024 * 1024, "10.0 MB"],
    [1048575, "1.00 MB"],
    [5.5 * 1024 ** 3, "5.50 GB"],
    [2 * 1024 ** 5, "2048.0 TB"],
    [-5, "0 B"],
    [NaN, "0 B"],
    [undefined, "0 B"],
  ];
  for (const [bytes, text] of cases) assert.equal(f.fmtSize(bytes), text, `fmtSize(${bytes})`);
});

test("counts with a word add s unless the count is exactly 1", () => {
  assert.equal(f.countWord(0, "file"), "0 files");
  assert.equal(f.countWord(1, "file"), "1 file");
  assert.equal(f.countWord(2, "folder"), "2 folders");
  assert.equal(f.countWord(1284, "file"), (1284).toLocaleString() + " files");
});

test("durations round to whole seconds", () => {
  const cases = [
    [7500, "2h 5m"],
    [3600, "1h 0m"],
    [187, "3m 7s"],
    [59.6, "1m 0s"],
    [42, "42s"],
    [0, "0s"],
    [0.4, "0s"],
    [-1, "--"],
    [null, "--"],
    [undefined, "--"],
    [Infinity, "--"],
    [NaN, "--"],
  ];
  for (const [s, text] of cases) assert.equal(f.fmtDuration(s), text, `fmtDuration(${s})`);
});

test("percentages: no decimals at 0 and from 99.95, else one", () => {
  const cases = [
    [0, "0%"],
    [0.04, "0.0%"],
    [42.345, "42.3%"],
    [99.94, "99.9%"],
    [99.95, "100%"],
    [100, "100%"],
  ];
  for (const [p, text] of cases) assert.equal(f.fmtPercent(p), text);
});

test("a transfer's share", () => {
  assert.equal(f.transferPercent({ status: "sending", totalBytes: 0, doneBytes: 0 }), 0);
  assert.equal(f.transferPercent({ status: "done", totalBytes: 0, doneBytes: 0 }), 100);
  assert.equal(f.transferPercent({ status: "sending", totalBytes: 100, doneBytes: 120 }), 100);
  assert.equal(f.transferPercent({ status: "sending", totalBytes: 200, doneBytes: 50 }), 25);
});

test("status pills", () => {
  const table = {
    scanning: ["running", "Preparing", true],
    connecting: ["running", "Connecting", true],
    waiting: ["waiting", "Waiting for accept", true],
    accepted: ["running", "Starting", true],
    sending: ["running", "Sending", true],
    receiving: ["running", "Receiving", true],
    retrying: ["waiting", "Reconnecting", true],
    pending: ["waiting", "Needs your answer", false],
    done: ["ok", "Complete", false],
    declined: ["muted", "Declined", false],
    failed: ["bad", "Failed", false],
    canceled: ["muted", "Canceled", false],
    expired: ["muted", "Expired", false],
    auth: ["waiting", "Password needed", false],
    paused: ["muted", "paused", false],
    constructor: ["muted", "constructor", false],
  };
  for (const [status, [kind, label, spin]] of Object.entries(table)) {
    assert.deepEqual(f.statusPill(status), { kind, label, spin }, status);
  }
  // An offer waits for a person, by name.
  assert.deepEqual(f.statusPill("waiting", "Birch"), {
    kind: "waiting",
    label: "Waiting for Birch",
    spin: true,
  });
  assert.equal(f.statusPill("sending", "Birch").label, "Sending");
});

test("bar colours and active statuses", () => {
  assert.deepEqual(["retrying", "waiting", "pending"].map(f.barKind), ["warn", "warn", "warn"]);
  assert.deepEqual(["failed", "canceled", "declined", "expired"].map(f.barKind), [
    "bad",
    "bad",
    "bad",
    "bad",
  ]);
  assert.deepEqual(["scanning", "connecting", "accepted"].map(f.barKind), [
    "indeterminate",
    "indeterminate",
    "indeterminate",
  ]);
  assert.equal(f.barKind("sending"), "");
  assert.equal(f.barKind("done"), "");
  const active = ["scanning", "connecting", "waiting", "sending", "receiving", "retrying", "accepted"];
  for (const s of active) assert.equal(f.isActive(s), true, s);
  for (const s of ["pending", "done", "failed", "auth", "declined", "canceled", "expired"])
    assert.equal(f.isActive(s), false, s);
});

const base = {
  id: "t1",
  dir: "out",
  status: "sending",
  error: "",
  peer: { id: "p1", name: "Laptop" },
  roots: [{ name: "photos", dir: true }],
  totalBytes: 1000,
  totalFiles: 3,
  totalDirs: 1,
  doneBytes: 250,
  doneFiles: 1,
  scannedFiles: 0,
  scannedBytes: 0,
  speed: 50,
  started: 1000000,
  finished: 0,
  attempts: 1,
};
const t = (extra) => Object.assign({}, base, extra);

test("a stream that does not move shows as stalled, without speed or time left", () => {
  const now = 1000000 + 15000;
  for (const status of ["sending", "receiving"]) {
    const stuck = t({ status, stalled: true, speed: 40 });
    assert.equal(f.shownStatus(stuck), "stalled", status);
    assert.deepEqual(f.statusPill(f.shownStatus(stuck)), { kind: "waiting", label: "Stalled", spin: true });
    assert.equal(f.barKind(f.shownStatus(stuck)), "warn");
    const stats = f.transferStats(stuck, now);
    assert.deepEqual(stats.slice(0, 2), [
      { label: "Speed", value: "--" },
      { label: "Time left", value: "--" },
    ]);
    assert.deepEqual(f.transferNote(stuck), { kind: "warn", text: "Stalled, waiting for Laptop" });
  }
  // Retrying says so itself; a node without the member shows the status as before.
  const retrying = t({ status: "retrying", stalled: true, error: "Connection lost" });
  assert.equal(f.shownStatus(retrying), "retrying");
  assert.equal(f.statusPill(f.shownStatus(retrying)).label, "Reconnecting");
  assert.equal(f.shownStatus(base), "sending");
  assert.equal(f.transferStats(base, now)[0].value, "50 B/s");
  assert.equal(f.transferNote(base), null);
});

test("titles and meta lines", () => {
  assert.equal(f.transferWhat(base), "photos");
  assert.equal(f.transferWhat(t({ roots: [{ name: "a" }, { name: "b" }, { name: "c" }] })), "3 items");
  assert.equal(f.transferMeta(base), "3 files · 1 folder · 1000 B");
  assert.equal(f.transferMeta(t({ totalFiles: 1, totalDirs: 0 })), "1 file · 1000 B");
  assert.equal(
    f.transferMeta(t({ status: "scanning", scannedFiles: 12, scannedBytes: 2048 })),
    "Scanning... 12 files · 2.00 KB found",
  );
});

test("stat boxes", () => {
  const now = 1000000 + 15000;
  assert.deepEqual(f.transferStats(base, now), [
    { label: "Speed", value: "50 B/s" },
    { label: "Time left", value: "15s" },
    { label: "Files", value: "1 / 3" },
    { label: "Elapsed", value: "15s" },
  ]);
  const slow = f.transferStats(t({ speed: 1 }), now);
  assert.equal(slow[0].value, "1 B/s");
  assert.equal(slow[1].value, "--");
  assert.equal(f.transferStats(t({ status: "retrying", speed: 0 }), now)[0].value, "--");
  const done = f.transferStats(
    t({ status: "done", doneBytes: 1000, doneFiles: 3, finished: 1000000 + 4000 }),
    now,
  );
  // A finished transfer shows one duration.
  assert.deepEqual(done, [
    { label: "Speed", value: "250 B/s avg" },
    { label: "Took", value: "4s" },
    { label: "Files", value: "3 / 3" },
  ]);
  assert.equal(f.transferStats(t({ status: "done", started: 0 }), now)[0].value, "--");
  assert.equal(f.transferStats(t({ started: 0 }), now)[3].value, "0s");
  for (const s of ["scanning", "waiting", "pending", "failed", "auth"])
    assert.equal(f.transferStats(t({ status: s }), now), null, s);
});

test("extra lines under a card", () => {
  assert.deepEqual(f.transferNote(t({ status: "waiting" })), {
    kind: "warn",
    text: "Tell Laptop your encryption key so they can accept.",
  });
  assert.deepEqual(f.transferNote(t({ status: "retrying", error: "Connection lost", attempts: 3 })), {
    kind: "warn",
    text: "Connection lost · attempt 3. It will resume where it stopped.",
  });
  assert.equal(f.transferNote(t({ status: "retrying" })), null);
  for (const s of ["failed", "declined", "canceled", "expired", "auth"]) {
    assert.deepEqual(
      f.transferNote(t({ status: s, error: "Disk full" })),
      { kind: "bad", text: "Disk full" },
      s,
    );
    assert.equal(f.transferNote(t({ status: s })), null, s);
  }
  assert.equal(f.transferNote(t({ status: "done", error: "x" })), null);
});

test("a peer's status line", () => {
  const peer = { id: "p1", ip: "10.0.0.2", locked: false, hasPassword: false };
  assert.deepEqual(f.peerActivity(peer, []), { kind: "ip", share: 0, text: "10.0.0.2" });
  assert.deepEqual(f.peerActivity(Object.assign({}, peer, { locked: true }), []), {
    kind: "warn",
    share: 0,
    text: "Password needed",
  });
  assert.equal(f.peerActivity(Object.assign({}, peer, { locked: true, hasPassword: true }), []).kind, "ip");
  const transfers = [
    t({ dir: "in", status: "receiving", totalBytes: 300, doneBytes: 100 }),
    t({ status: "sending", totalBytes: 100, doneBytes: 100 }),
    t({ status: "sending", totalBytes: 0, doneBytes: 0 }), // size unknown: left out
    t({ status: "done", totalBytes: 1000, doneBytes: 1000 }), // not active: left out
    t({ status: "waiting", totalBytes: 5000, doneBytes: 0 }), // not accepted yet: left out
    t({ status: "sending", peer: { id: "p2" }, totalBytes: 10, doneBytes: 0 }),
  ];
  assert.deepEqual(f.peerActivity(peer, transfers), { kind: "active", share: 0.5, text: "Receiving 50%" });
  // An offer nobody answered yet is never "Sending 0%".
  assert.deepEqual(
    f.peerActivity(Object.assign({ name: "Birch" }, peer), [
      t({ status: "waiting", totalBytes: 5000, doneBytes: 0 }),
    ]),
    { kind: "warn", share: 0, text: "Waiting for Birch" },
  );
});

test("dates relative to now", () => {
  const now = new Date(2025, 5, 14, 16, 30).getTime();
  assert.equal(f.fmtWhen(new Date(2025, 5, 14, 9, 5).getTime(), now), "09:05");
  assert.equal(f.fmtWhen(new Date(2025, 5, 13, 23, 59).getTime(), now), "Yesterday 23:59");
  assert.equal(f.fmtWhen(new Date(2025, 2, 3, 8, 0).getTime(), now), "3 Mar 08:00");
  assert.equal(f.fmtWhen(new Date(2024, 11, 31, 8, 0).getTime(), now), "31 Dec 2024");
  assert.equal(f.fmtWhen(0, now), "");
});

test("path names and file-like names", () => {
  assert.equal(f.baseName("/home/anna/report.pdf"), "report.pdf");
  assert.equal(f.baseName("C:\\Users\\anna\\Photos"), "Photos");
  assert.equal(f.baseName("/home/anna/Photos/"), "Photos");
  assert.equal(f.baseName("/"), "/");
  for (const n of ["a.txt", "archive.tar.gz", "IMG.JPEG", "x.mp4"]) assert.equal(f.looksLikeFile(n), true, n);
  for (const n of ["Photos", "v1.0-final", "notes.", "data.toolong7", ".config x"])
    assert.equal(f.looksLikeFile(n), false, n);
});

test("typed and pasted paths", () => {
  assert.deepEqual(f.typedPaths("  /a/b  "), ["/a/b"]);
  assert.deepEqual(f.typedPaths("/a\r\n\n  '/b c'\n\"/d\""), ["/a", "/b c", "/d"]);
  assert.deepEqual(f.typedPaths("file:///home/anna/My%20Files/x.txt"), ["/home/anna/My Files/x.txt"]);
  assert.deepEqual(f.typedPaths("file:///bad%ZZ"), ["file:///bad%ZZ"]);
  assert.deepEqual(f.typedPaths("\n \n"), []);
});

test("discovery help names the cause and, when quiet, the ports", () => {
  const cases = [
    ["portBusy", /port 47800/, 0],
    ["noNetwork", /Not connected/, 0],
    ["quiet", /No devices found yet/, 3],
    ["ok", /Looking for devices/, 0],
    [undefined, /Looking for devices/, 0],
  ];
  for (const [state, title, tips] of cases) {
    const help = f.discoveryHelp(state, 48123);
    assert.match(help.title, title, String(state));
    assert.equal(help.tips.length, tips, String(state));
  }
  assert.match(f.discoveryHelp("quiet", 48123).tips[0], /allow TCP port 48123 and UDP port 47800/);
  assert.match(f.discoveryHelp("quiet", 48123).tips[1], /client isolation/);
  // A device that was found and left is named, not "No devices found yet".
  assert.equal(f.discoveryHelp("quiet", 48123, ["Birch"]).title, "Birch left");
  assert.equal(f.discoveryHelp("ok", 48123, ["Birch", "Cedar"]).title, "2 devices left");
  assert.match(f.discoveryHelp("noNetwork", 48123, ["Birch"]).title, /Not connected/);
  assert.deepEqual(f.peerActivity({ id: "a", ip: "10.0.0.2", away: true, locked: true }, []), {
    kind: "away",
    share: 0,
    text: "Away",
  });
});

test("a received text becomes plain runs and http(s) links only", () => {
  const cases = [
    ["", []],
    ["no links here", [{ text: "no links here" }]],
    [
      "see https://example.org/a?b=c&d=e.",
      [
        { text: "see " },
        { text: "https://example.org/a?b=c&d=e", href: "https://example.org/a?b=c&d=e" },
        { text: "." },
      ],
    ],
    [
      "(http://x.test/path), then HTTPS://Y.test",
      [
        { text: "(" },
        { text: "http://x.test/path", href: "http://x.test/path" },
        { text: "), then " },
        { text: "HTTPS://Y.test", href: "https://y.test/" },
      ],
    ],
    // Other schemes stay text, and so does markup.
    ["javascript:alert(1) file:///etc/passwd", [{ text: "javascript:alert(1) file:///etc/passwd" }]],
    [
      '<a href="https://evil.test">x</a>',
      [{ text: '<a href="' }, { text: "https://evil.test", href: "https://evil.test/" }, { text: '">x</a>' }],
    ],
    ["https://", [{ text: "https://" }]],
    ["xhttps://inside.test", [{ text: "xhttps://inside.test" }]],
  ];
  for (const [text, want] of cases) assert.deepEqual(f.textSegments(text), want, text);
  assert.equal(f.safeLink("https://a.test/x"), "https://a.test/x");
  assert.equal(f.safeLink("javascript:alert(1)"), "");
  assert.equal(f.safeLink("data:text/html,hi"), "");
});

test("texts are measured in UTF-8 bytes and named as texts", () => {
  assert.equal(f.utf8Bytes("abc"), 3);
  assert.equal(f.utf8Bytes("é€😀"), 2 + 3 + 4);
  assert.equal(f.transferWhat({ isText: true, roots: [{ name: "text.txt" }] }), "A text");
  assert.equal(f.transferMeta({ isText: true, totalBytes: 53, totalFiles: 1 }), "Text · 53 B");
});
