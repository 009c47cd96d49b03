import { test } from "node:test";
import assert from "node:assert/strict";
import { loadBridge, fakeShell, settle } from "./harness.mjs";

const PAGE = "https://app.kolva.io/app/photogrammetry";

// A panel page whose shell answers tts_available with `available`.
function page({ available = true, href = PAGE } = {}) {
  const shell = fakeShell({
    tts_available: () => {
      if (available instanceof Error) throw available.message;
      return available;
    },
  });
  const bridge = loadBridge({ href, shell: shell.api });
  return { ...bridge, calls: shell.calls, commands: () => shell.calls.map((c) => c.cmd) };
}

function pongs(posted) {
  return posted.filter((p) => p.data && p.data.type === "kolva.tts.pong");
}

test("origins", async (t) => {
  for (const [origin, trusted] of [
    ["https://app.kolva.io", true],             // the document's own
    ["https://kolva.io", true],
    ["http://a.b.kolva.io:8080", true],
    ["http://localhost:3000", true],
    ["https://127.0.0.1", true],
    ["https://kolva.io.example.com", false],
    ["https://evilkolva.io", false],
    ["https://example.com", false],
    ["null", false],
    ["", false],
  ]) {
    await t.test(origin || "(empty)", async () => {
      const p = page();
      p.message({ type: "kolva.tts.ping" }, { origin });
      await settle();
      assert.deepEqual(p.commands(), trusted ? ["tts_available"] : []);
      assert.equal(pongs(p.posted).length, trusted ? 1 : 0);
    });
  }
});

test("speak", async (t) => {
  const long = "a".repeat(1000);
  for (const [what, message, sent] of [
    ["text cut to 400", { text: long }, { text: "a".repeat(400), lang: "fa-IR", rate: 1 }],
    ["cut before trimming", { text: "     " + long }, { text: "a".repeat(395), lang: "fa-IR", rate: 1 }],
    ["trimmed after the cut", { text: "a".repeat(398) + "  b" }, { text: "a".repeat(398), lang: "fa-IR", rate: 1 }],
    ["cut in UTF-16 code units", { text: "😀".repeat(300) }, { text: "😀".repeat(200), lang: "fa-IR", rate: 1 }],
    ["lang and rate passed on", { text: "x", lang: "en-US", rate: 2 }, { text: "x", lang: "en-US", rate: 2 }],
    ["empty lang passed on", { text: "x", lang: "", rate: 0.5 }, { text: "x", lang: "", rate: 0.5 }],
    ["lang not a text", { text: "x", lang: 5 }, { text: "x", lang: "fa-IR", rate: 1 }],
    ...[0, 2.5, -1, "1.5", NaN, undefined].map((rate) =>
      [`rate ${String(rate)}`, { text: "x", rate }, { text: "x", lang: "fa-IR", rate: 1 }]),
  ]) {
    await t.test(what, async () => {
      const p = page();
      p.message({ type: "kolva.tts.speak", ...message });
      await settle();
      assert.deepEqual(p.calls, [{ cmd: "tts_available", args: {} }, { cmd: "tts_speak", args: sent }]);
    });
  }
  for (const [what, text] of [["blank text", "   \n\t"], ["text not a text", 42], ["no text", undefined]]) {
    await t.test(`${what}: not even the probe`, async () => {
      const p = page();
      p.message({ type: "kolva.tts.speak", text });
      await settle();
      assert.deepEqual(p.calls, []);
    });
  }
});

test("the shell is asked once per document", async () => {
  const p = page();
  p.message({ type: "kolva.tts.speak", text: "one" });
  await settle();
  p.message({ type: "kolva.tts.speak", text: "two" });
  p.message({ type: "kolva.tts.ping" });
  await settle();
  assert.deepEqual(p.commands(), ["tts_available", "tts_speak", "tts_speak"]);
  assert.equal(pongs(p.posted).length, 1);
});

test("while the first probe is open, speech counts as unavailable", async () => {
  const p = page();
  p.message({ type: "kolva.tts.ping" });
  p.message({ type: "kolva.tts.ping" });
  p.message({ type: "kolva.tts.speak", text: "too early" });
  await settle();
  assert.deepEqual(p.commands(), ["tts_available"]);
  assert.equal(pongs(p.posted).length, 1);
});

test("no speech", async (t) => {
  for (const [what, available] of [["shell says no", false], ["probe refused", new Error("no grant")]]) {
    await t.test(what, async () => {
      const p = page({ available });
      p.message({ type: "kolva.tts.ping" });
      p.message({ type: "kolva.tts.speak", text: "x" });
      await settle();
      p.message({ type: "kolva.tts.speak", text: "x" });
      p.message({ type: "kolva.tts.stop" });
      await settle();
      assert.deepEqual(p.commands(), ["tts_available"]);
      assert.deepEqual(pongs(p.posted), []);
    });
  }
  await t.test("no page API", async () => {
    const p = loadBridge({ href: PAGE });
    p.message({ type: "kolva.tts.ping" });
    await settle();
    assert.deepEqual(p.posted, []);
  });
});

test("stop", async (t) => {
  await t.test("before any probe: nothing", async () => {
    const p = page();
    p.message({ type: "kolva.tts.stop" });
    await settle();
    assert.deepEqual(p.calls, []);
  });
  await t.test("after a probe that said yes", async () => {
    const p = page();
    p.message({ type: "kolva.tts.ping" });
    await settle();
    p.message({ type: "kolva.tts.stop" });
    await settle();
    assert.deepEqual(p.calls.at(-1), { cmd: "tts_stop", args: {} });
  });
});

test("pong goes back to the asking frame and origin", async (t) => {
  await t.test("a sub-frame on a subdomain", async () => {
    const p = page();
    const frame = { got: [], postMessage(data, target) { this.got.push({ data: structuredClone(data), target }); } };
    p.message({ type: "kolva.tts.ping" }, { origin: "https://tavo.kolva.io", source: frame });
    await settle();
    assert.deepEqual(frame.got, [{ data: { type: "kolva.tts.pong" }, target: "https://tavo.kolva.io" }]);
    assert.deepEqual(p.posted, []);
  });
  await t.test("no source: the window itself", async () => {
    const p = page();
    p.message({ type: "kolva.tts.ping" }, { source: null });
    await settle();
    assert.deepEqual(p.posted, [{ data: { type: "kolva.tts.pong" }, target: "https://app.kolva.io" }]);
  });
  await t.test("opaque origin of the document itself: any target", async () => {
    const p = page({ href: "kolva://localhost/index.html" });
    p.message({ type: "kolva.tts.ping" }, { origin: "null" });
    await settle();
    assert.deepEqual(p.posted, [{ data: { type: "kolva.tts.pong" }, target: "*" }]);
  });
  await t.test("a frame that refuses the message", async () => {
    const p = page();
    const frame = { postMessage() { throw new Error("gone"); } };
    p.message({ type: "kolva.tts.ping" }, { source: frame });
    await settle();
  });
});

test("messages that are not speech requests", async () => {
  const p = page();
  for (const data of [null, "kolva.tts.ping", { type: 1 }, { type: "tts.ping" }, { type: "kolva.tts.hello" }])
    p.message(data);
  await settle();
  assert.deepEqual(p.calls, []);
});

test("second run in the same document adds no listener", () => {
  const p = page();
  const before = p.listeners.length;
  p.rerun();
  assert.equal(p.window.__KOLVA_DESKTOP__, true);
  assert.equal(p.listeners.length, before);
});
