import { test } from "node:test";
import assert from "node:assert/strict";
import { loadBridge, FakeStorage, PANEL } from "./harness.mjs";

const HOST = "https://app.kolva.io";
const KEPT = ["auth", "next", "redirect", "share", "kolva_sso", "signin", "login", "ticket"];

// [what, start, here, referrer, expected target]
const CASES = [
  ...["", "/", "/index.html", "/index.htm", "/home"].map((p) =>
    [`launcher entry "${p}"`, PANEL, HOST + p, "", PANEL]),
  ["start as serialised", "HTTPS://App.Kolva.io:443/app/photogrammetry", HOST + "/", "", PANEL],
  ["default port written out", PANEL, HOST + ":443/home", "", PANEL],
  ["launcher entry with a foreign query key", PANEL, HOST + "/?kvb=1&x", "", PANEL],
  ["own panel", PANEL, PANEL, HOST + "/home", ""],
  ["below own panel", PANEL, PANEL + "/edit/3?auth=1", HOST + "/", ""],
  ["start below its panel path", PANEL + "/view?x=1", PANEL + "/other", HOST + "/", ""],
  ["start below its panel path, launcher", PANEL + "/view?x=1", HOST + "/", "", PANEL + "/view?x=1"],
  ["panel path prefix is not the panel", PANEL, PANEL + "x", HOST + "/home", PANEL],
  ...KEPT.map((k) => [`kept key "${k}"`, PANEL, `${HOST}/?${k}`, "", ""]),
  ["kept key with a value", PANEL, HOST + "/home?next=%2Fapp%2Fx", "", ""],
  ["api route", PANEL, HOST + "/api/sso/session?x=1", "", ""],
  ["other subdomain", PANEL, "https://tavo.kolva.io/", "", ""],
  ["other scheme", PANEL, "http://app.kolva.io/", "", ""],
  ["other port", PANEL, HOST + ":8443/", "", ""],
  ["other host of a scheme without origins", "kolva://localhost/app/x", "kolva://other/", "", ""],
  ["another panel sent by /home", PANEL, HOST + "/app/terminal", HOST + "/home", PANEL],
  ["another panel sent by /", PANEL, HOST + "/app/terminal?x=1", HOST + "/", PANEL],
  ["another panel linked from the own panel", PANEL, HOST + "/app/terminal", PANEL + "/x", ""],
  ["another panel, launcher referrer on another host", PANEL, HOST + "/app/terminal", "https://tavo.kolva.io/home", ""],
  ["another panel, unparsable referrer", PANEL, HOST + "/app/terminal", "/home", ""],
  ["another panel, no referrer", PANEL, HOST + "/app/terminal", "", ""],
  ["browser panel start", HOST + "/app/browser", HOST + "/", "", ""],
  ["below the browser panel start", HOST + "/app/browser/tab", HOST + "/home", "", ""],
  ["browser prefix is another panel", HOST + "/app/browserx", HOST + "/", "", HOST + "/app/browserx"],
  ["start at the root", HOST + "/", HOST + "/home", "", ""],
  ["start at /app/", HOST + "/app/", HOST + "/", "", ""],
  ["start with an empty segment", HOST + "/app//x", HOST + "/", "", ""],
  ["start not under /app/", HOST + "/apps/x", HOST + "/", "", ""],
  ["unparsable start", "app.kolva.io/app/photogrammetry", HOST + "/", "", ""],
  ["empty start", "", HOST + "/", "", ""],
  ["unparsable here", PANEL, "::", "", ""],
];

test("scopeTarget", async (t) => {
  const { window } = loadBridge();
  for (const [what, start, here, referrer, expected] of CASES)
    await t.test(what, () => assert.equal(window.__kvScopeTarget(start, here, referrer), expected));
});

// One landing of the main window on the launcher, in a window whose session
// storage is `storage`.
function land(storage, href, now) {
  return loadBridge({ href, panelUrl: PANEL, storage, now }).replaced;
}

test("bounce record: three redirects, then the window stays", () => {
  const storage = new FakeStorage();
  const t0 = 1_700_000_000_000;
  assert.deepEqual(land(storage, HOST + "/", t0), [PANEL]);
  assert.deepEqual(JSON.parse(storage.getItem("kolva.scope.bounce")), { n: 1, t: t0 });
  assert.deepEqual(land(storage, HOST + "/", t0 + 5000), [PANEL]);
  assert.deepEqual(land(storage, HOST + "/", t0 + 10000), [PANEL]);
  assert.deepEqual(land(storage, HOST + "/", t0 + 14000), []);
  // 15 s after the latest bounce the count starts again.
  assert.deepEqual(land(storage, HOST + "/", t0 + 25000), [PANEL]);
  assert.deepEqual(JSON.parse(storage.getItem("kolva.scope.bounce")), { n: 1, t: t0 + 25000 });
});

test("bounce record that is no count starts at 0", async (t) => {
  const now = 1_700_000_000_000;
  for (const [what, stored] of [
    ["stale", { n: 3, t: now - 15000 }],
    ["no time", { n: 3 }],
    ["text time", { n: 3, t: String(now) }],
    ["no count", { t: now }],
    ["not an object", 7],
  ]) {
    await t.test(what, () => {
      const storage = new FakeStorage();
      storage.setItem("kolva.scope.bounce", JSON.stringify(stored));
      assert.deepEqual(land(storage, HOST + "/", now), [PANEL]);
      assert.deepEqual(JSON.parse(storage.getItem("kolva.scope.bounce")), { n: 1, t: now });
    });
  }
  await t.test("count taken as a 32-bit integer", () => {
    const storage = new FakeStorage();
    storage.setItem("kolva.scope.bounce", JSON.stringify({ n: 2.9, t: now }));
    assert.deepEqual(land(storage, HOST + "/", now), [PANEL]);
    assert.equal(JSON.parse(storage.getItem("kolva.scope.bounce")).n, 3);
  });
});

test("without session storage the count travels in the address", async (t) => {
  for (const [what, href, expected] of [
    ["first landing", HOST + "/", [PANEL + "?kvb=1"]],
    ["second landing", HOST + "/?kvb=1", [PANEL + "?kvb=2"]],
    ["third landing stays", HOST + "/?kvb=2", []],
    ["count after another key", HOST + "/home?x=1&kvb=1", [PANEL + "?kvb=2"]],
    ["key only as part of another", HOST + "/?akvb=5", [PANEL + "?kvb=1"]],
  ])
    await t.test(what, () => assert.deepEqual(land("refused", href), expected));

  await t.test("start query kept, its kvb replaced", () => {
    const replaced = loadBridge({ href: HOST + "/?kvb=1", panelUrl: PANEL + "?a=b%20c&kvb=9", storage: "refused" }).replaced;
    assert.deepEqual(replaced, [PANEL + "?a=b+c&kvb=2"]);
  });

  await t.test("unreadable record counts in the address too", () => {
    const storage = new FakeStorage();
    storage.setItem("kolva.scope.bounce", "{not json");
    assert.deepEqual(land(storage, HOST + "/?kvb=1"), [PANEL + "?kvb=2"]);
  });
});

test("guard leaves alone", async (t) => {
  for (const [what, options] of [
    ["a sub-frame", { top: false, panelUrl: PANEL }],
    ["a window without a panel address", {}],
    ["a window with an empty panel address", { panelUrl: "" }],
    ["a panel address that is no text", { panelUrl: 42 }],
  ]) {
    await t.test(what, () => {
      const storage = new FakeStorage();
      assert.deepEqual(loadBridge({ href: HOST + "/", storage, ...options }).replaced, []);
      assert.equal(storage.getItem("kolva.scope.bounce"), null);
    });
  }
});

test("guard runs once per document", () => {
  const storage = new FakeStorage();
  const page = loadBridge({ href: HOST + "/", panelUrl: PANEL, storage });
  page.rerun();
  assert.deepEqual(page.replaced, [PANEL]);
  assert.equal(JSON.parse(storage.getItem("kolva.scope.bounce")).n, 1);
});
