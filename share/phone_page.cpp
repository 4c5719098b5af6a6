/*
 * Builds the two HTML documents that a share link serves: the working page, with its style and
 * script inline so the strict Content-Security-Policy allows them, and a static page for ended
 * links. Each is assembled once on its first call and returned by reference afterwards. The
 * working page's markup holds four hidden sections, and its script shows exactly one of them at a
 * time according to the server's answers. The element ids in the markup must match the ones the
 * script looks up.
 */
#include "share/phone_page.h"

namespace zelto {

namespace {

// One dark palette kept in custom properties. The final [hidden] rule is needed because .btn sets
// display:block, which would otherwise show the hidden "download all" link.
constexpr char kStyle[] = R"CSS(
:root{color-scheme:dark;--bg:#10131a;--card:#1a1f2b;--line:#2a3142;--text:#e8ecf4;--dim:#98a2b8;--accent:#5b8cff;--bad:#ff6b6b;--good:#3ecf8e}
*{box-sizing:border-box}
body{margin:0;font:16px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;background:var(--bg);color:var(--text)}
main{max-width:480px;margin:0 auto;padding:20px 16px 40px}
h1{font-size:20px;margin:4px 0 16px}
.card{background:var(--card);border:1px solid var(--line);border-radius:12px;padding:16px;margin-bottom:14px}
.dim{color:var(--dim);font-size:14px}
.bad{color:var(--bad)}
.good{color:var(--good)}
input[type=text]{width:100%;font-size:28px;letter-spacing:8px;text-align:center;padding:10px;border-radius:10px;border:1px solid var(--line);background:#0c0f15;color:var(--text)}
button,.btn{display:block;width:100%;margin-top:12px;padding:12px;border:0;border-radius:10px;background:var(--accent);color:#fff;font-size:16px;font-weight:600;text-align:center;text-decoration:none;cursor:pointer}
button:disabled{opacity:.5}
ul{list-style:none;margin:0;padding:0}
li{display:flex;align-items:center;gap:10px;padding:10px 0;border-top:1px solid var(--line)}
li:first-child{border-top:0}
li .name{flex:1;min-width:0;overflow-wrap:anywhere}
li a{color:var(--accent);font-weight:600;text-decoration:none;white-space:nowrap}
progress{width:100%;height:8px}
[hidden]{display:none!important}
)CSS";

// The script runs after the markup and talks only to base, the page's own path without trailing
// slashes plus "/", so both /s/t and /s/t/ call /s/t/list. call always resolves with the JSON body
// plus httpStatus, or {} for a body that is not JSON. size(1536) gives "1.5 KB", size(20480) gives
// "20 KB" and size(500) gives "500 B". An upload first posts an offer, then polls each second
// until the same id leaves "pending", then sends the files one at a time to put/i, with the
// progress bar measured over the total bytes.
constexpr char kScript[] = R"JS(
"use strict";
var base = location.pathname.replace(/\/+$/, "") + "/";
function $(id) { return document.getElementById(id); }
function size(n) {
  var u = ["B", "KB", "MB", "GB", "TB"], i = 0;
  while (n >= 1024 && i < u.length - 1) { n /= 1024; i++; }
  return (i ? n.toFixed(n < 10 ? 1 : 0) : n) + " " + u[i];
}
function show(id) {
  ["pin", "down", "up", "gone"].forEach(function (v) { $(v).hidden = v !== id; });
}
function call(method, path, body) {
  return fetch(base + path, {
    method: method, credentials: "same-origin",
    headers: body ? { "Content-Type": "application/json" } : {},
    body: body ? JSON.stringify(body) : undefined
  }).then(function (r) {
    return r.json().catch(function () { return {}; }).then(function (j) { j.httpStatus = r.status; return j; });
  });
}
function gone(text) { $("gone-text").textContent = text; show("gone"); }
function load() {
  call("GET", "list").then(function (j) {
    if (j.httpStatus === 401) { show("pin"); $("pin-input").focus(); return; }
    if (j.httpStatus !== 200) { gone(j.error || "This link has ended."); return; }
    if (j.kind === "upload") { show("up"); return; }
    var ul = $("files"); ul.textContent = "";
    j.items.forEach(function (it, i) {
      var li = document.createElement("li");
      var name = document.createElement("span"); name.className = "name";
      name.textContent = it.name + (it.dir ? "/" : "");
      var meta = document.createElement("span"); meta.className = "dim";
      meta.textContent = size(it.size) + (it.dir ? " \u00b7 " + it.files + (it.files === 1 ? " file" : " files") : "");
      var a = document.createElement("a"); a.href = base + "get/" + i;
      a.textContent = it.dir ? "Download zip" : "Download";
      a.setAttribute("download", "");
      li.append(name, meta, a); ul.append(li);
    });
    $("all").hidden = j.items.length < 2;
    $("all").href = base + "get/all";
    show("down");
  }).catch(function () { gone("The computer does not answer."); });
}
$("pin-form").addEventListener("submit", function (e) {
  e.preventDefault();
  var pin = $("pin-input").value.replace(/\D/g, "");
  $("pin-go").disabled = true;
  call("POST", "pin", { pin: pin }).then(function (j) {
    $("pin-go").disabled = false;
    if (j.httpStatus === 200) { $("pin-error").textContent = ""; load(); return; }
    if (j.httpStatus === 404 || j.httpStatus === 410) { gone(j.error); return; }
    $("pin-error").textContent = j.error || "That did not work.";
    $("pin-input").select();
  }).catch(function () { $("pin-go").disabled = false; gone("The computer does not answer."); });
});
function upload(file, i, done) {
  var x = new XMLHttpRequest();
  x.open("POST", base + "put/" + i);
  x.upload.onprogress = function (e) { if (e.lengthComputable) $("bar").value = (sent + e.loaded) / total; };
  x.onload = function () { done(x.status === 200 ? null : (JSON.parse(x.responseText || "{}").error || "failed")); };
  x.onerror = function () { done("The connection broke."); };
  x.send(file);
}
var sent = 0, total = 1;
$("send").addEventListener("click", function () {
  var files = Array.prototype.slice.call($("pick").files);
  if (!files.length) return;
  $("send").disabled = true;
  $("up-status").textContent = "Waiting for the computer to accept\u2026";
  call("POST", "offer", { files: files.map(function (f) { return { name: f.name, size: f.size }; }) })
    .then(function (j) {
      if (j.httpStatus !== 200) { $("up-status").textContent = j.error; $("send").disabled = false; return; }
      var id = j.id;
      (function poll() {
        call("GET", "offer").then(function (s) {
          if (s.httpStatus !== 200) { gone(s.error || "This link has ended."); return; }
          if (s.id !== id || s.status === "pending") { setTimeout(poll, 1000); return; }
          if (s.status === "declined") {
            $("up-status").textContent = "The computer declined."; $("send").disabled = false; return;
          }
          total = files.reduce(function (a, f) { return a + f.size; }, 0) || 1; sent = 0;
          $("bar").hidden = false;
          var i = 0;
          (function next(err) {
            if (err) { $("up-status").textContent = files[i - 1].name + ": " + err; $("send").disabled = false; return; }
            if (i === files.length) {
              $("bar").value = 1;
              $("up-status").textContent = "Sent " + files.length + (files.length === 1 ? " file." : " files.");
              $("up-status").className = "good"; $("send").disabled = false; return;
            }
            var f = files[i++];
            $("up-status").textContent = "Sending " + f.name + "\u2026";
            upload(f, i - 1, function (e) { sent += f.size; next(e); });
          })();
        }).catch(function () { gone("The computer does not answer."); });
      })();
    });
});
load();
)JS";

// The style is always inlined. The script goes after main, so every element it looks up already
// exists when it runs.
std::string page_with(const std::string& content, const char* script) {
    std::string page =
        "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<meta name=\"referrer\" content=\"no-referrer\"><title>Zelto</title><style>";
    page += kStyle;
    page += "</style></head><body><main><h1>Zelto</h1>";
    page += content;
    page += "</main>";
    // The gone page passes no script, so it has no behaviour at all.
    if (script != nullptr) {
        page += "<script>";
        page += script;
        page += "</script>";
    }
    page += "</body></html>";
    return page;
}

}  // namespace

const std::string& phone_page() {
    // All four sections start hidden, and the script's load() picks one: 401 shows the PIN form,
    // and 200 shows the download list or the upload picker.
    static const std::string page = page_with(
        R"HTML(<section id="pin" class="card" hidden>
<form id="pin-form"><label for="pin-input">Type the PIN shown on the computer</label>
<input id="pin-input" type="text" inputmode="numeric" autocomplete="one-time-code" maxlength="6" pattern="[0-9]*">
<button id="pin-go" type="submit">Open</button></form>
<p id="pin-error" class="bad" role="alert"></p></section>
<section id="down" class="card" hidden><ul id="files"></ul>
<a id="all" class="btn" download hidden>Download all (zip)</a></section>
<section id="up" class="card" hidden><label for="pick">Choose files to send to the computer</label>
<input id="pick" type="file" multiple><button id="send" type="button">Send</button>
<progress id="bar" max="1" value="0" hidden></progress><p id="up-status" class="dim" role="status"></p></section>
<section id="gone" class="card" hidden><p id="gone-text"></p></section>
<p class="dim">Files move over your local network without Zelto's end-to-end encryption: use this link only on a network you trust.</p>)HTML",
        kScript);
    return page;
}

const std::string& phone_page_gone() {
    // Its text matches the JSON message used for ended links, so a gone link reads the same
    // whether opened or called.
    static const std::string page =
        page_with("<section class=\"card\"><p>This link has ended or does not exist.</p></section>", nullptr);
    return page;
}

}  // namespace zelto
