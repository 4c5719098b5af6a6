// Escaping at the one point where text becomes markup. Every text from the
// node or the file system goes through esc(); html`` escapes each value it
// inserts unless the value is markup made by raw(), icon() or html`` itself.

var ESCAPES = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };

function esc(text) {
  return String(text == null ? "" : text).replace(/[&<>"']/g, function (c) {
    return ESCAPES[c];
  });
}

// Markup that is already safe to insert.
function Markup(text) {
  this.text = text;
}
Markup.prototype.toString = function () {
  return this.text;
};

function raw(text) {
  return new Markup(String(text));
}

function markupOf(value) {
  if (value instanceof Markup) return value.text;
  if (Array.isArray(value)) return value.map(markupOf).join("");
  if (value === false || value == null) return "";
  return esc(value);
}

// Tagged template: html`<b>${name}</b>` escapes name; arrays are joined and
// false or null insert nothing, so conditions read naturally inside markup.
function html(strings) {
  var out = strings[0];
  for (var i = 1; i < strings.length; i++) out += markupOf(arguments[i]) + strings[i];
  return new Markup(out);
}

if (typeof module !== "undefined") module.exports = { esc: esc, raw: raw, html: html, Markup: Markup };
