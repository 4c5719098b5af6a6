const test = require("node:test");
const assert = require("node:assert/strict");
const { esc, raw, html } = require("./escape.js");

test("esc escapes the five markup characters", () => {
  assert.equal(esc(`<img src=x onerror=alert(1)>`), "&lt;img src=x onerror=alert(1)&gt;");
  assert.equal(esc(`a & "b" 'c'`), "a &amp; &quot;b&quot; &#39;c&#39;");
  assert.equal(esc(null), "");
  assert.equal(esc(undefined), "");
  assert.equal(esc(42), "42");
});

test("html escapes what it inserts, in text and in attributes", () => {
  const name = `"><script>alert(1)</script>`;
  const out = String(html`<div title="${name}">${name}</div>`);
  assert.equal(
    out,
    '<div title="&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;">&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;</div>',
  );
});

test("html keeps markup it made, joins arrays and drops false and null", () => {
  const items = ["a<b", "c"].map((x) => html`<li>${x}</li>`);
  assert.equal(String(html`<ul>${items}</ul>`), "<ul><li>a&lt;b</li><li>c</li></ul>");
  assert.equal(String(html`${false}${null}${undefined}|${0}`), "|0");
  assert.equal(String(html`${raw("<b>ok</b>")}`), "<b>ok</b>");
});
