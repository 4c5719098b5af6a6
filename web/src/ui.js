// Page-wide building blocks: region updates, toasts, the dialog stack and the
// key field.

function $(selector, root) {
  return (root || document).querySelector(selector);
}
function $$(selector, root) {
  return Array.prototype.slice.call((root || document).querySelectorAll(selector));
}

// Rebuilds a region only when its markup changed, so an unchanged region keeps
// its focus, selection and running animations. Returns whether it changed.
function setHtml(el, markup) {
  var text = markupOf(markup);
  if (el.zeltoMarkup === text) return false;
  el.zeltoMarkup = text;
  el.innerHTML = text;
  return true;
}

var reducedMotion = window.matchMedia ? window.matchMedia("(prefers-reduced-motion: reduce)") : null;

// A fade-out's length, or nothing when the system asks for reduced motion.
function motionMs(ms) {
  return reducedMotion && reducedMotion.matches ? 0 : ms;
}

function later(ms, fn) {
  return setTimeout(fn, ms);
}

// ---------------------------------------------------------------- toasts

var TOAST_MS = 4200;
var TOAST_FADE_MS = 260;
var TOAST_LIMIT = 5;

// kind: "ok" (default), "warn" or "bad".
function toast(text, kind, ms) {
  kind = kind || "ok";
  var box = $("#toasts");
  var el = document.createElement("div");
  el.className = "toast " + kind;
  el.setAttribute("role", kind === "bad" ? "alert" : "status");
  el.innerHTML = markupOf(html`${icon(kind === "ok" ? "check" : "alert")}<span>${text}</span>`);
  box.appendChild(el);
  // Many transfers finishing together would otherwise fill the window.
  while (box.children.length > TOAST_LIMIT) box.removeChild(box.firstChild);
  later(ms || TOAST_MS, function () {
    el.classList.add("leaving");
    later(motionMs(TOAST_FADE_MS), function () {
      if (el.parentNode) el.parentNode.removeChild(el);
    });
  });
}

// ---------------------------------------------------------------- dialogs

var MODAL_CLOSE_MS = 220;
var modalCount = 0;

// Opens a dialog on top of the stack. opts: kind, icon, tone ("" | "info" |
// "warn"), title, sub, top (markup under the head), body, foot (markup),
// dismissable (default true), onClose(reason). The returned object holds the
// dialog's elements and its close() and fail() actions.
function openModal(opts) {
  var dismissable = opts.dismissable !== false;
  var el = document.createElement("div");
  el.className = "modal";
  el.setAttribute("role", "dialog");
  el.setAttribute("aria-modal", "true");
  el.setAttribute("aria-labelledby", "m-title-" + ++modalCount);
  el.innerHTML = markupOf(html`
    <div class="sheet">
      <div class="m-head">
        <div class="tile-ic ${opts.tone || ""}">${icon(opts.icon, 22)}</div>
        <div class="m-titles"><h2 id="m-title-${String(modalCount)}">${opts.title}</h2>${opts.sub ? html`<p>${opts.sub}</p>` : ""}</div>
        ${dismissable ? html`<button type="button" class="icon-btn ghost m-close" title="Close" aria-label="Close">${icon("x")}</button>` : ""}
      </div>
      ${opts.top || ""}
      <div class="m-body">${opts.body || ""}<div class="m-error" role="alert"></div></div>
      ${opts.foot ? html`<div class="m-foot">${opts.foot}</div>` : ""}
    </div>`);
  var m = {
    kind: opts.kind,
    el: el,
    sheet: $(".sheet", el),
    dismissable: dismissable,
    closed: false,
    onClose: opts.onClose || null,
    q: function (selector) {
      return $(selector, el);
    },
    close: function (reason) {
      closeModal(m, reason || "code");
    },
    // A failed action: the message in the error line and a shake of the sheet.
    fail: function (message) {
      setHtml($(".m-error", el), html`${icon("alert")}<span>${message}</span>`);
      m.sheet.classList.remove("shake");
      void m.sheet.offsetWidth;
      m.sheet.classList.add("shake");
    },
    clearError: function () {
      setHtml($(".m-error", el), "");
    },
  };
  el.addEventListener("mousedown", function (e) {
    if (e.target === el && m.dismissable) m.close("scrim");
  });
  var closeBtn = $(".m-close", el);
  if (closeBtn)
    closeBtn.addEventListener("click", function () {
      m.close("button");
    });
  $("#modals").appendChild(el);
  S.modals.push(m);
  return m;
}

function closeModal(m, reason) {
  if (m.closed) return;
  m.closed = true;
  var i = S.modals.indexOf(m);
  if (i >= 0) S.modals.splice(i, 1);
  if (m.onClose) m.onClose(reason);
  m.el.classList.add("closing");
  later(motionMs(MODAL_CLOSE_MS), function () {
    if (m.el.parentNode) m.el.parentNode.removeChild(m.el);
  });
}

function topModal() {
  return S.modals.length ? S.modals[S.modals.length - 1] : null;
}

function findModal(kind, test) {
  for (var i = 0; i < S.modals.length; i++) {
    if (S.modals[i].kind === kind && (!test || test(S.modals[i]))) return S.modals[i];
  }
  return null;
}

document.addEventListener("keydown", function (e) {
  if (e.key !== "Escape") return;
  var m = topModal();
  if (m && m.dismissable) {
    e.preventDefault();
    m.close("escape");
  }
});

// Turns a button busy (disabled) while an action runs.
function busy(button, on) {
  if (button) button.disabled = !!on;
}

// ---------------------------------------------------------------- key field

// A password-type monospace input for an encryption key with show, generate
// and copy buttons; noGenerate leaves out generating (a key that must match
// the sender's can never be a new one).
function keyField(id, value, placeholder, noGenerate) {
  return html`<div class="keyfield">
    <input id="${id}" class="input mono" type="password" value="${value || ""}" placeholder="${placeholder}"
      spellcheck="false" autocomplete="off" autocapitalize="off" autocorrect="off">
    <button type="button" class="icon-btn" data-key="eye" title="Show or hide" aria-label="Show or hide">${icon("eye")}</button>
    ${noGenerate ? "" : html`<button type="button" class="icon-btn" data-key="gen" title="Generate a strong key" aria-label="Generate a strong key">${icon("sparkles")}</button>`}
    <button type="button" class="icon-btn" data-key="copy" title="Copy" aria-label="Copy">${icon("copy")}</button>
  </div>`;
}

function showKey(input, shown) {
  input.type = shown ? "text" : "password";
  var eye = input.parentNode.querySelector('[data-key="eye"]');
  eye.innerHTML = markupOf(icon(shown ? "eyeOff" : "eye"));
}

// Wires the buttons of the key field holding `input`; onChange runs after
// every change of its value, typed or generated.
function wireKeyField(input, onChange) {
  var box = input.parentNode;
  input.addEventListener("input", function () {
    if (onChange) onChange();
  });
  box.querySelector('[data-key="eye"]').addEventListener("click", function () {
    showKey(input, input.type === "password");
  });
  var gen = box.querySelector('[data-key="gen"]');
  if (gen)
    gen.addEventListener("click", function () {
      api("/api/genkey", {}).then(
        function (answer) {
          input.value = answer.key || "";
          showKey(input, true);
          if (onChange) onChange();
          toast("New key generated. Share it with the receiver.");
        },
        function (err) {
          toast(err.message, "bad");
        },
      );
    });
  box.querySelector('[data-key="copy"]').addEventListener("click", function () {
    if (!input.value) return;
    copyText(input.value).then(
      function () {
        toast("Key copied");
      },
      function () {
        toast("Copy failed", "bad");
      },
    );
  });
}

function copyText(text) {
  if (navigator.clipboard && navigator.clipboard.writeText) {
    return navigator.clipboard.writeText(text).catch(function () {
      return copyByCommand(text);
    });
  }
  return copyByCommand(text);
}

// Older web views have no async clipboard: copy through a hidden text area.
function copyByCommand(text) {
  return new Promise(function (resolve, reject) {
    var area = document.createElement("textarea");
    area.value = text;
    area.setAttribute("readonly", "");
    area.style.position = "fixed";
    area.style.opacity = "0";
    document.body.appendChild(area);
    area.select();
    var ok = false;
    try {
      ok = document.execCommand("copy");
    } catch (e) {
      ok = false;
    }
    document.body.removeChild(area);
    if (ok) resolve();
    else reject(new Error("copy"));
  });
}

// ---------------------------------------------------------------- shared bits

function deviceIcon(os) {
  return os === "macos" ? "laptop" : "monitor";
}

function spinner() {
  return raw('<span class="spinner" aria-hidden="true"></span>');
}

function pillMarkup(status, peerName) {
  var p = statusPill(status, peerName);
  return html`<span class="pill ${p.kind}">${p.spin ? spinner() : ""}${p.label}</span>`;
}

// A path cut at its start so that its end stays visible.
function cutStart(text) {
  return html`<span class="cut-start" title="${text}"><bdi>${text}</bdi></span>`;
}

// The answer of /api/open on a node without a desktop: nothing opened, so
// the page says where the folder or item is.
function toldWhere(answer) {
  if (!answer || answer.opened !== false || typeof answer.path !== "string") return;
  toast(
    (answer.dir ? "No file manager here. The folder is " : "No file manager here. It is at ") + answer.path,
    "warn",
    9000,
  );
}

function findPeer(id) {
  var peers = S.state ? S.state.peers : [];
  for (var i = 0; i < peers.length; i++) if (peers[i].id === id) return peers[i];
  return null;
}

function findTransfer(id) {
  var list = S.state ? S.state.transfers : [];
  for (var i = 0; i < list.length; i++) if (list[i].id === id) return list[i];
  return null;
}

function networkOn() {
  return !(S.state && S.state.setup && S.state.setup.network === false);
}

function isWindows() {
  return !!(S.state && S.state.me.os === "windows");
}
