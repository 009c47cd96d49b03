import { test } from "node:test";
import assert from "node:assert/strict";
import { loadBridge, fakeShell, settle } from "./harness.mjs";

const CATALOGUE = "https://app.kolva.io/app/quorel-desktop";
const MiB = 1024 * 1024;
const FINAL = ["installed", "failed", "cancelled"];

// A body of `pieces` (Uint8Arrays) read one at a time; `beforePiece(i)` may
// delay or change the world before piece i (or the end) is handed out.
function body(pieces, beforePiece, signal) {
  let i = 0;
  return new ReadableStream({
    start(controller) {
      signal?.addEventListener("abort", () =>
        controller.error(new DOMException("The operation was aborted.", "AbortError")));
    },
    async pull(controller) {
      if (beforePiece) await beforePiece(i);
      if (i === pieces.length) controller.close();
      else controller.enqueue(pieces[i++]);
    },
  }, { highWaterMark: 0 });
}

// A fetch that serves `pieces`; records what was fetched.
function server(pieces = [new Uint8Array(10)], { status = 200, length, noBody, beforePiece } = {}) {
  const fetched = [];
  const fetch = (url, init) => {
    fetched.push({ url, credentials: init.credentials });
    const headers = length === undefined ? {} : { "Content-Length": String(length) };
    return Promise.resolve(new Response(noBody ? null : body(pieces, beforePiece, init.signal), { status, headers }));
  };
  return { fetch, fetched };
}

function catalogue({ href = CATALOGUE, handlers = {}, fetch = server().fetch, ...options } = {}) {
  const shell = fakeShell({ kolva_quorel_install: () => ({ exit: 0, path: "/home/u/Applications/x.AppImage" }), ...handlers });
  const page = loadBridge({ href, shell: shell.api, fetch, ...options });
  return {
    ...page,
    calls: shell.calls,
    commands: () => shell.calls.map((c) => c.cmd),
    replies: () => page.posted.filter((p) => p.data.kolvaQuorelReply === 1).map((p) => p.data),
    request: (data) => page.message({ kolvaQuorel: 1, ...data }),
  };
}

const states = (page, key) =>
  page.replies().filter((r) => r.op === "state" && r.key === key);

async function untilEnded(page, key) {
  for (let i = 0; i < 100 && !states(page, key).some((r) => FINAL.includes(r.state)); i++) await settle(5);
  return states(page, key).at(-1);
}

test("active on the catalogue page with a page API only", async (t) => {
  for (const [what, options, active] of [
    ["catalogue", {}, true],
    ["below the catalogue", { href: CATALOGUE + "/item/7" }, true],
    ["internal page object only", { shell: undefined, internals: fakeShell().internals }, true],
    ["path that only starts alike", { href: CATALOGUE + "x" }, false],
    ["another panel", { href: "https://app.kolva.io/app/photogrammetry" }, false],
    ["no page API", { shell: undefined }, false],
  ]) {
    await t.test(what, async () => {
      const page = catalogue(options);
      const hello = page.posted.filter((p) => p.data.kolvaQuorelReply === 1);
      assert.deepEqual(hello, active ? [{ data: { kolvaQuorelReply: 1, op: "hello", ok: true }, target: "/" }] : []);
      if (!active) {
        // Nothing listens there: requests get no answer and call no command.
        page.request({ op: "hello" });
        page.request({ op: "installed", id: 8 });
        await settle();
        assert.deepEqual(page.replies(), []);
        assert.deepEqual(page.calls, []);
      }
    });
  }
});

test("requests count only from the window itself, with kolvaQuorel 1", async () => {
  const page = catalogue();
  const frame = {};
  page.message({ kolvaQuorel: 1, op: "hello" }, { source: frame });
  page.message({ kolvaQuorel: "1", op: "hello" });
  page.message({ kolvaQuorel: 1, op: "nonsense" });
  page.message(null);
  assert.equal(page.replies().length, 1);  // the unasked hello
  page.request({ op: "hello" });
  assert.deepEqual(page.replies().at(-1), { kolvaQuorelReply: 1, op: "hello", ok: true });
});

test("download addresses", async (t) => {
  for (const [url, fetchedUrl] of [
    ["/files/a.deb", "https://app.kolva.io/files/a.deb"],
    ["a.deb", "https://app.kolva.io/app/a.deb"],
    ["https://KOLVA.io", "https://kolva.io/"],
    ["https://dl-2.eu.kolva.io:443/a.deb", "https://dl-2.eu.kolva.io/a.deb"],
    ["http://app.kolva.io/a.deb", null],
    ["https://example.com/a.deb", null],
    ["https://app.kolva.io:8443/a.deb", null],
    ["https://user@app.kolva.io/a.deb", null],
    ["https://app.kolva.io.example.com/a.deb", null],
    ["https://evilkolva.io/a.deb", null],
    ["ftp://app.kolva.io/a.deb", null],
  ]) {
    await t.test(url, async () => {
      const { fetch, fetched } = server();
      const page = catalogue({ fetch });
      page.request({ op: "install", key: "k", url });
      const end = await untilEnded(page, "k");
      if (fetchedUrl) {
        assert.deepEqual(fetched, [{ url: fetchedUrl, credentials: "include" }]);
        assert.equal(end.state, "installed");
      } else {
        assert.deepEqual(states(page, "k"), [{ kolvaQuorelReply: 1, op: "state", key: "k", state: "failed", reason: "not a Kolva address" }]);
        assert.deepEqual(fetched, []);
        assert.deepEqual(page.calls, []);
      }
    });
  }
});

test("file names", async (t) => {
  for (const [url, filename] of [
    ["https://app.kolva.io/dl/My%20App.deb?sig=a/b", "My App.deb"],
    ["https://app.kolva.io/dl/My App.deb", "My App.deb"],
    ["https://app.kolva.io/dl/%E2%9C%93.AppImage", "✓.AppImage"],
    ["https://app.kolva.io/dl/", "tool.exe"],
    ["https://app.kolva.io/dl/?name=x.deb", "tool.exe"],
  ]) {
    await t.test(url, async () => {
      const page = catalogue();
      page.request({ op: "install", key: "tool", url });
      await untilEnded(page, "tool");
      assert.deepEqual(page.calls[0], { cmd: "kolva_quorel_begin", args: { filename, total: null } });
    });
  }
});

test("a 5 MiB download reaches the shell in 2 MiB chunks, then installs", async () => {
  const data = Uint8Array.from({ length: 5 * MiB }, (_, i) => (i * 7 + (i >> 11)) & 255);
  const pieces = [0, 1, 2, 3, 4].map((i) => data.subarray(i * MiB, (i + 1) * MiB));
  const page = catalogue({ fetch: server(pieces, { length: 5 * MiB }).fetch });
  // The catalogue's size is 4,096 bytes off: the total is the Content-Length.
  page.request({ op: "install", key: "big", url: "/dl/big.AppImage", size: 5 * MiB + 4096, kind: "appimage" });
  const end = await untilEnded(page, "big");

  assert.deepEqual(page.commands(), ["kolva_quorel_begin", "kolva_quorel_chunk", "kolva_quorel_chunk", "kolva_quorel_chunk", "kolva_quorel_install"]);
  assert.deepEqual(page.calls[0].args, { filename: "big.AppImage", total: 5 * MiB });
  const chunks = page.calls.slice(1, 4).map((c) => Buffer.from(c.args.data, "base64"));
  assert.deepEqual(chunks.map((c) => c.length), [2 * MiB, 2 * MiB, MiB]);
  assert.ok(Buffer.concat(chunks).equals(Buffer.from(data)));
  assert.deepEqual(page.calls[4].args, { kind: "appimage" });

  assert.deepEqual(states(page, "big").map((r) => r.state), ["downloading", "verifying", "installing", "installed"]);
  assert.deepEqual(end, { kolvaQuorelReply: 1, op: "state", key: "big", state: "installed", path: "/home/u/Applications/x.AppImage" });
  const progress = page.replies().filter((r) => r.op === "progress");
  assert.deepEqual(progress.at(-1), { kolvaQuorelReply: 1, op: "progress", key: "big", received: 5 * MiB, total: 5 * MiB, rate: 0 });
});

test("progress every 500 ms with the rate since the last one; unknown size", async () => {
  const pieces = [1, 2, 3, 4].map(() => new Uint8Array(1000));
  let page;
  const fetch = server(pieces, { beforePiece: () => { page.clock.now += 250; } }).fetch;
  page = catalogue({ fetch });
  page.request({ op: "install", key: "p", url: "/dl/p.deb" });
  await untilEnded(page, "p");
  assert.deepEqual(page.calls[0].args, { filename: "p.deb", total: null });
  const progress = page.replies().filter((r) => r.op === "progress").map(({ received, total, rate }) => [received, total, rate]);
  assert.deepEqual(progress, [[2000, 0, 4000], [4000, 0, 4000], [4000, 4000, 0]]);
});

test("catalogue size within 4096 bytes", async (t) => {
  for (const [size, ok] of [[10000 + 4096, true], [10000 - 4096, true], [10000 + 4097, false], [10000 - 4097, false]]) {
    await t.test(String(size), async () => {
      const page = catalogue({ fetch: server([new Uint8Array(10000)]).fetch });
      page.request({ op: "install", key: "s", url: "/dl/s.deb", size });
      const end = await untilEnded(page, "s");
      assert.deepEqual(states(page, "s").map((r) => r.state),
                       ok ? ["downloading", "verifying", "installing", "installed"] : ["downloading", "verifying", "failed"]);
      if (!ok) {
        assert.deepEqual([end.state, end.reason], ["failed", "size differs from the catalogue"]);
        assert.equal(page.commands().at(-1), "kolva_quorel_cancel");
        assert.ok(!page.commands().includes("kolva_quorel_install"));
      }
    });
  }
});

test("failures drop the partial download", async (t) => {
  for (const [what, options, reason] of [
    ["server error", { fetch: server(undefined, { status: 404 }).fetch }, "download 404"],
    ["no body", { fetch: server(undefined, { noBody: true }).fetch }, "download 200"],
    ["network error", { fetch: () => Promise.reject(new TypeError("Load failed")) }, "Load failed"],
    ["begin refused", { handlers: { kolva_quorel_begin: () => { throw "bad installer name"; } } }, "bad installer name"],
    ["chunk refused", { handlers: { kolva_quorel_chunk: () => { throw "state poisoned"; } } }, "state poisoned"],
    ["install refused", { handlers: { kolva_quorel_install: () => { throw "incomplete download"; } } }, "incomplete download"],
  ]) {
    await t.test(what, async () => {
      const page = catalogue(options);
      page.request({ op: "install", key: "f", url: "/dl/f.deb" });
      const end = await untilEnded(page, "f");
      assert.deepEqual(end, { kolvaQuorelReply: 1, op: "state", key: "f", state: "failed", reason });
      assert.deepEqual(page.calls.at(-1), { cmd: "kolva_quorel_cancel", args: {} });
    });
  }
  await t.test("page API gone", async () => {
    const page = catalogue({ handlers: { kolva_quorel_begin: () => { delete page.window.__SHELL__; } } });
    page.request({ op: "install", key: "f", url: "/dl/f.deb" });
    assert.equal((await untilEnded(page, "f")).reason, "no shell");
  });
  await t.test("undecodable file name", async () => {
    const page = catalogue();
    page.request({ op: "install", key: "u", url: "https://app.kolva.io/dl/a%E2.deb" });
    const end = await untilEnded(page, "u");
    assert.equal(end.state, "failed");
    assert.deepEqual(page.commands(), ["kolva_quorel_cancel"]);
  });
});

test("installer answers", async (t) => {
  for (const [what, answer, kind, sentKind, end] of [
    ["exit 0 without path", { exit: 0 }, "", null, { state: "installed", path: "" }],
    ["ended by a signal", { exit: -1 }, "deb", "deb", { state: "failed", reason: "installer exit -1" }],
    ["exit 100", { exit: 100 }, undefined, null, { state: "failed", reason: "installer exit 100" }],
    ["empty answer", null, undefined, null, { state: "failed", reason: "installer exit ?" }],
  ]) {
    await t.test(what, async () => {
      const page = catalogue({ handlers: { kolva_quorel_install: () => answer } });
      page.request({ op: "install", key: "a", url: "/dl/a.deb", kind });
      assert.deepEqual(await untilEnded(page, "a"), { kolvaQuorelReply: 1, op: "state", key: "a", ...end });
      assert.deepEqual(page.calls.at(-1), { cmd: "kolva_quorel_install", args: { kind: sentKind } });
    });
  }
});

test("cancel", async (t) => {
  // A download that stalls before its second piece until `release` is called.
  function stalled() {
    let release;
    const gate = new Promise((resolve) => { release = resolve; });
    const pieces = [new Uint8Array(100), new Uint8Array(100)];
    const fetch = server(pieces, { beforePiece: (i) => (i === 1 ? gate : undefined) }).fetch;
    return { fetch, release: () => release() };
  }

  await t.test("during the download: aborted", async () => {
    const s = stalled();
    const page = catalogue({ fetch: s.fetch });
    page.request({ op: "install", key: "c", url: "/dl/c.deb" });
    await settle();
    page.request({ op: "cancel", key: "c" });
    const end = await untilEnded(page, "c");
    assert.deepEqual(end, { kolvaQuorelReply: 1, op: "state", key: "c", state: "cancelled", reason: "The operation was aborted." });
    assert.deepEqual(page.commands(), ["kolva_quorel_begin", "kolva_quorel_cancel"]);
  });

  await t.test("without an abort controller: at the next read", async () => {
    const s = stalled();
    const page = catalogue({ fetch: s.fetch, AbortController: null });
    page.request({ op: "install", key: "c", url: "/dl/c.deb" });
    await settle();
    page.request({ op: "cancel", key: "c" });
    s.release();
    const end = await untilEnded(page, "c");
    assert.deepEqual([end.state, end.reason], ["cancelled", "cancelled"]);
  });

  await t.test("of another key: nothing", async () => {
    const s = stalled();
    const page = catalogue({ fetch: s.fetch });
    page.request({ op: "install", key: "c", url: "/dl/c.deb" });
    await settle();
    page.request({ op: "cancel", key: "other" });
    s.release();
    assert.equal((await untilEnded(page, "c")).state, "installed");
  });

  await t.test("during the installation: the shell's answer decides", async () => {
    let answer;
    const page = catalogue({ handlers: { kolva_quorel_install: () => new Promise((resolve) => { answer = resolve; }) } });
    page.request({ op: "install", key: "c", url: "/dl/c.deb" });
    for (let i = 0; !answer && i < 100; i++) await settle(1);
    page.request({ op: "cancel", key: "c" });
    answer({ exit: 0, path: "/p" });
    assert.deepEqual(await untilEnded(page, "c"), { kolvaQuorelReply: 1, op: "state", key: "c", state: "installed", path: "/p" });
  });
});

test("installed programs", async (t) => {
  const apps = [{ key: "A.AppImage", name: "A", version: "1.2", location: "/home/u/Applications/A.AppImage" }];
  for (const [what, handler, expected] of [
    ["list", () => apps, apps],
    ["none", () => null, []],
    ["refused", () => { throw "busy"; }, []],
  ]) {
    await t.test(what, async () => {
      const page = catalogue({ handlers: { kolva_quorel_installed: handler } });
      page.request({ op: "installed", id: 9 });
      await settle();
      assert.deepEqual(page.replies().at(-1), { kolvaQuorelReply: 1, op: "installed", id: 9, apps: expected });
    });
  }
});

test("launch", async (t) => {
  for (const [what, path, handler, sent, reply] of [
    ["started", "/home/u/Applications/Kolva.AppImage", () => null, "/home/u/Applications/Kolva.AppImage", {}],
    ["refused", "/bin/sh", () => { throw "not a Kolva program"; }, "/bin/sh", { error: "not a Kolva program" }],
    ["no path", undefined, () => null, "", {}],
  ]) {
    await t.test(what, async () => {
      const page = catalogue({ handlers: { kolva_quorel_launch: handler } });
      page.request({ op: "launch", id: "x", path });
      await settle();
      assert.deepEqual(page.calls, [{ cmd: "kolva_quorel_launch", args: { path: sent } }]);
      assert.deepEqual(page.replies().at(-1), { kolvaQuorelReply: 1, op: "launched", id: "x", ...reply });
    });
  }
});
