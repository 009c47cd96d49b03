import { test } from "node:test";
import assert from "node:assert/strict";
import { loadBridge, fakeShell, settle } from "./harness.mjs";

// A page whose animation frames and timers run only when the test says so.
function page(options = {}) {
  const shell = fakeShell();
  const frames = [];
  const timers = [];
  const bridge = loadBridge({
    href: "https://app.kolva.io/app/photogrammetry",
    internals: shell.internals,
    rAF: (fn) => frames.push(fn),
    setTimeout: (fn) => timers.push(fn),
    ...options,
  });
  return {
    ...bridge,
    calls: shell.calls,
    // Runs the pending frames, then the timers they set.
    async paint() {
      for (const fn of frames.splice(0)) fn();
      for (const fn of timers.splice(0)) fn();
      await settle();
    },
  };
}

test("ready after the first frame and the delay", async () => {
  const p = page();
  assert.deepEqual(p.calls, []);
  await p.paint();
  assert.deepEqual(p.calls, [{ cmd: "kolva_app_ready", args: undefined }]);
});

test("a loading document waits for the load event", async () => {
  const p = page({ readyState: "loading" });
  await p.paint();
  assert.deepEqual(p.calls, []);
  p.fire("load");
  await p.paint();
  assert.equal(p.calls.length, 1);
});

test("no ready signal", async (t) => {
  for (const [what, options] of [
    ["page that signals itself", { metas: [{ name: "kolva-splash", content: "manual" }] }],
    ["sub-frame", { top: false }],
    ["no internal page object", { internals: undefined, shell: fakeShell().api }],
  ]) {
    await t.test(what, async () => {
      const p = page(options);
      await p.paint();
      assert.deepEqual(p.calls.filter((c) => c.cmd === "kolva_app_ready"), []);
    });
  }
  await t.test("another kolva-splash content still signals", async () => {
    const p = page({ metas: [{ name: "kolva-splash", content: "auto" }, { name: "viewport", content: "manual" }] });
    await p.paint();
    assert.equal(p.calls.length, 1);
  });
});

test("refusals stay inside the page", async (t) => {
  for (const [what, invoke] of [
    ["rejected", () => Promise.reject("ready: not the application's own page")],
    ["thrown", () => { throw new Error("channel closed"); }],
  ]) {
    await t.test(what, async () => {
      const p = page({ internals: { invoke } });
      await p.paint();
    });
  }
});
