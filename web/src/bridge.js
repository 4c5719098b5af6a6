// Drag and drop, and the bridge to the desktop window that hosts the page.
//
// Inside the app window the host reads the dropped files' full paths, which a
// page cannot see: the page posts {"type": "drop", "peer": id} (WebView2 gets
// the file objects with it; WebKitGTK's host reads them from its own drag
// signal) and the host answers {"type": "dropped", "peer", "paths"}, either as
// a WebView2 web message or by calling window.zeltoHostMessage(message).

var DROP_IN_BROWSER = 'Drag and drop works in the Zelto app window. Use "Add files" instead.';

// Hands files dropped on a device to the host; in a plain browser tells the
// user to pick them instead.
function sendDropToHost(peerId, files) {
  var message = { type: "drop", peer: peerId };
  var webview = window.chrome && window.chrome.webview;
  var handlers = window.webkit && window.webkit.messageHandlers;
  if (webview) {
    if (webview.postMessageWithAdditionalObjects && files && files.length) {
      webview.postMessageWithAdditionalObjects(message, files);
    } else {
      webview.postMessage(message);
    }
  } else if (handlers && handlers.zelto) {
    handlers.zelto.postMessage(JSON.stringify(message));
  } else {
    toast(DROP_IN_BROWSER, "warn");
  }
}

function onHostMessage(message) {
  if (typeof message === "string") {
    try {
      message = JSON.parse(message);
    } catch (e) {
      return;
    }
  }
  if (!message || message.type !== "dropped") return;
  var paths = Array.isArray(message.paths)
    ? message.paths.filter(function (p) {
        return typeof p === "string";
      })
    : [];
  if (!paths.length) {
    toast("Could not read the dropped items", "bad");
    return;
  }
  var top = topModal();
  if (top && top.kind === "send" && top.peerId === message.peer) addSendPaths(top, paths);
  else openSend(message.peer, paths);
}

function hasFiles(e) {
  var types = e.dataTransfer && e.dataTransfer.types;
  if (!types) return false;
  for (var i = 0; i < types.length; i++) if (types[i] === "Files") return true;
  return false;
}

// The accent frame while files are over the window; enter and leave events
// of nested elements are counted so the frame does not flicker.
function wireDragAndDrop() {
  var depth = 0;
  var frame = $("#dropframe");
  function off() {
    depth = 0;
    frame.classList.remove("on");
  }
  window.addEventListener("dragenter", function (e) {
    if (!hasFiles(e)) return;
    depth++;
    frame.classList.add("on");
  });
  window.addEventListener("dragleave", function (e) {
    if (!hasFiles(e)) return;
    depth = Math.max(0, depth - 1);
    if (!depth) frame.classList.remove("on");
  });
  window.addEventListener("dragover", function (e) {
    if (!hasFiles(e)) return;
    e.preventDefault();
    var target = e.target.closest && e.target.closest("[data-peer]");
    e.dataTransfer.dropEffect = target ? "copy" : "none";
  });
  // Files dropped anywhere but on a device are swallowed, so the window never
  // navigates to them.
  window.addEventListener("drop", function (e) {
    if (!hasFiles(e)) return;
    e.preventDefault();
    off();
    $$(".drop-target").forEach(function (el) {
      el.classList.remove("drop-target");
    });
    var target = e.target.closest && e.target.closest("[data-peer]");
    if (target) sendDropToHost(target.getAttribute("data-peer"), e.dataTransfer.files);
  });
  window.addEventListener("dragend", off);

  // The device under the pointer lights up.
  document.addEventListener("dragover", function (e) {
    if (!hasFiles(e)) return;
    var target = e.target.closest && e.target.closest("[data-peer]");
    $$(".drop-target").forEach(function (el) {
      if (el !== target) el.classList.remove("drop-target");
    });
    if (target) target.classList.add("drop-target");
  });
  document.addEventListener("dragleave", function (e) {
    var target = e.target.closest && e.target.closest("[data-peer]");
    if (target && !target.contains(e.relatedTarget)) target.classList.remove("drop-target");
  });

  if (window.chrome && window.chrome.webview) {
    window.chrome.webview.addEventListener("message", function (e) {
      onHostMessage(e.data);
    });
  }
  window.zeltoHostMessage = onHostMessage;
}
