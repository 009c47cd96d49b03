// The shell's page script. It runs at the start of every document of the
// shell window's top-level frame, after the page-API script and before the
// page's own scripts. Four independent sections, each in its own function
// scope:
//   1. speech bridge: the page's "kolva.tts.*" messages -> tts_* commands;
//   2. launcher scope guard: sends a main frame that strayed onto the
//      launcher back to its own panel;
//   3. installer bridge: the software catalogue's install messages ->
//      kolva_quorel_* commands;
//   4. ready signal: tells the shell (kolva_app_ready) that the page is up.

// ---------------------------------------------------------------------------
// 1. Speech bridge
// ---------------------------------------------------------------------------
// Panel pages ask their host to speak by posting {type: "kolva.tts.*"} to
// their parent. In the top-level document the parent is this window, so one
// listener here serves the page and its sub-frames.
(function () {
  "use strict";
  if (window.__KOLVA_DESKTOP_BRIDGE_INSTALLED__ === true) return;
  window.__KOLVA_DESKTOP_BRIDGE_INSTALLED__ = true;
  window.__KOLVA_DESKTOP__ = true;

  const PLATFORM_DOMAIN = "kolva.io";
  const MAX_TEXT = 400;          // UTF-16 code units
  const DEFAULT_LANG = "fa-IR";

  // Whether the shell can speak is asked once per document.
  let nativeTtsProbed = false;
  let nativeTtsAvailable = false;

  // Calls a shell command through the public page API. Returns the command's
  // promise, or nothing when the API is missing or the call throws.
  function invoke(cmd, args) {
    try {
      const shell = window.__SHELL__;
      if (!shell || !shell.core || typeof shell.core.invoke !== "function") return undefined;
      return shell.core.invoke(cmd, args);
    } catch (e) {
      return undefined;
    }
  }

  // Resolves to whether the shell can speak. Only the first call asks the
  // shell; a call made while that question is still open sees false.
  function probeNativeTts() {
    if (nativeTtsProbed) return Promise.resolve(nativeTtsAvailable);
    nativeTtsProbed = true;
    const asked = invoke("tts_available", {});
    if (!asked) {
      nativeTtsAvailable = false;
      return Promise.resolve(false);
    }
    return asked.then(
      (value) => (nativeTtsAvailable = Boolean(value)),
      () => (nativeTtsAvailable = false));
  }

  // Messages count from this document's own origin, from the platform's
  // domain and its subdomains, and from the local machine.
  function isTrustedOrigin(origin) {
    if (origin === window.location.origin) return true;
    let host;
    try {
      host = new URL(origin).hostname;
    } catch (e) {
      return false;
    }
    return host === PLATFORM_DOMAIN || host.endsWith("." + PLATFORM_DOMAIN) ||
           host === "localhost" || host === "127.0.0.1";
  }

  function speak(data) {
    const text = typeof data.text === "string" ? data.text.slice(0, MAX_TEXT).trim() : "";
    if (!text) return;
    const lang = typeof data.lang === "string" ? data.lang : DEFAULT_LANG;
    const rate = typeof data.rate === "number" && data.rate > 0 && data.rate <= 2 ? data.rate : 1.0;
    probeNativeTts().then((available) => {
      if (available) invoke("tts_speak", { text: text, lang: lang, rate: rate });
    });
  }

  // A ping is answered with a pong only when the shell can speak; the pong
  // goes back to the frame that asked, addressed to its origin.
  function answerPing(event) {
    probeNativeTts().then((available) => {
      if (!available) return;
      try {
        const target = event.source || window;
        target.postMessage({ type: "kolva.tts.pong" }, event.origin === "null" ? "*" : event.origin);
      } catch (e) {
        // The asking frame is gone or refuses the message.
      }
    });
  }

  window.addEventListener("message", (event) => {
    const data = event.data;
    if (!data || typeof data !== "object" || typeof data.type !== "string" ||
        !data.type.startsWith("kolva.tts.")) return;
    if (!isTrustedOrigin(event.origin)) return;
    switch (data.type) {
      case "kolva.tts.speak":
        speak(data);
        break;
      case "kolva.tts.stop":
        // Stopping never starts the probe: without speech there is nothing to stop.
        if (nativeTtsAvailable) invoke("tts_stop", {});
        break;
      case "kolva.tts.ping":
        answerPing(event);
        break;
    }
  });
})();

// ---------------------------------------------------------------------------
// 2. Launcher scope guard
// ---------------------------------------------------------------------------
// The shell window belongs to one panel (the address in __KV_PANEL_URL). When
// its main frame lands on the platform's launcher instead (the site's entry
// pages, or a page the launcher sent it to), the guard sends it back to the
// panel. A bounce count in session storage stops it from fighting a page that
// keeps sending the window away.
(function () {
  "use strict";
  if (window.__KV_SCOPE_GUARD__) return;
  window.__KV_SCOPE_GUARD__ = true;

  // Query keys of sign-in and hand-off routes, which find their way back to
  // the panel by themselves.
  const KEEP_PARAMS = ["auth", "next", "redirect", "share", "kolva_sso", "signin", "login", "ticket"];
  const LAUNCHER_ENTRIES = ["", "/", "/index.html", "/index.htm", "/home"];
  const PANEL_PATH = /^\/app\/[^/]+/;
  const BROWSER_PANEL = "/app/browser";  // free to wander: never guarded

  const BOUNCE_KEY = "kolva.scope.bounce";
  const BOUNCE_WINDOW_MS = 15000;
  const MAX_BOUNCES = 3;
  // Without session storage the count travels in the address instead.
  const FALLBACK_KEY = "kvb";
  const FALLBACK_COUNT = /[?&]kvb=(\d+)/;
  const MAX_FALLBACK_BOUNCES = 2;

  function parseUrl(text) {
    try {
      return new URL(text);
    } catch (e) {
      return null;
    }
  }

  // Same scheme, host and port.
  function sameOrigin(a, b) {
    return a.protocol === b.protocol && a.host === b.host;
  }

  function isLauncherEntry(path) {
    return LAUNCHER_ENTRIES.includes(path);
  }

  // The address to send the window back to, or "" to leave the page alone.
  // No side effects, so the page may call it too (window.__kvScopeTarget).
  function scopeTarget(start, here, referrer) {
    const startUrl = parseUrl(start);
    const hereUrl = parseUrl(here);
    if (!startUrl || !hereUrl) return "";
    if (!sameOrigin(hereUrl, startUrl)) return "";  // other hosts are not ours to guard
    const panel = PANEL_PATH.exec(startUrl.pathname);
    if (!panel) return "";                         // the start is no panel page
    const panelPath = panel[0];
    if (panelPath === BROWSER_PANEL) return "";
    const path = hereUrl.pathname;
    if (path === panelPath || path.startsWith(panelPath + "/")) return "";
    if (KEEP_PARAMS.some((key) => hereUrl.searchParams.has(key))) return "";
    if (isLauncherEntry(path)) return startUrl.href;
    // A page that the launcher's entry page sent here counts as the
    // launcher's, whatever panel it names.
    const from = referrer ? parseUrl(referrer) : null;
    if (from && sameOrigin(from, startUrl) && isLauncherEntry(from.pathname)) return startUrl.href;
    return "";
  }

  window.__kvScopeTarget = scopeTarget;

  // The guard must never break a page: every error ends it quietly.
  try {
    if (window.self !== window.top) return;
    const start = window.__KV_PANEL_URL;
    if (typeof start !== "string" || start === "") return;
    const here = window.location.href;
    let referrer = "";
    try {
      referrer = String(document.referrer || "");
    } catch (e) {
      // No referrer to go by.
    }
    const target = scopeTarget(start, here, referrer);
    if (!target) return;

    try {
      const storage = window.sessionStorage;
      const now = Date.now();
      const stored = storage.getItem(BOUNCE_KEY);
      let count = 0;
      if (stored !== null) {
        const record = JSON.parse(stored);
        if (record && typeof record === "object" && typeof record.t === "number" &&
            now - record.t < BOUNCE_WINDOW_MS && typeof record.n === "number") count = record.n | 0;
      }
      if (count >= MAX_BOUNCES) return;  // give up: the window stays where it is
      storage.setItem(BOUNCE_KEY, JSON.stringify({ n: count + 1, t: now }));
    } catch (e) {
      // Session storage refused, or its record unreadable: count in the address.
      const carried = FALLBACK_COUNT.exec(here);
      const count = carried ? parseInt(carried[1], 10) : 0;
      if (count >= MAX_FALLBACK_BOUNCES) return;
      const back = new URL(target);
      back.searchParams.set(FALLBACK_KEY, String(count + 1));
      window.location.replace(back.href);
      return;
    }
    window.location.replace(target);
  } catch (e) {
    // Leave the page where it is.
  }
})();

// ---------------------------------------------------------------------------
// 3. Installer bridge
// ---------------------------------------------------------------------------
// The PC software catalogue (/app/quorel-desktop) talks to an install bridge
// by posting {kolvaQuorel: 1, op: ...} to its own window. Here the bridge is
// the shell: the page's download is streamed into the shell in base64 pieces,
// then the shell installs it. Replies go to the same window as
// {kolvaQuorelReply: 1, op: ...}.
(function () {
  "use strict";
  const CATALOGUE_PATH = "/app/quorel-desktop";
  const path = window.location.pathname;
  if (path !== CATALOGUE_PATH && !path.startsWith(CATALOGUE_PATH + "/")) return;

  const PROGRESS_PERIOD_MS = 500;
  const FLUSH_BYTES = 2 * 1024 * 1024;   // downloaded bytes held in the page before a chunk call
  const SIZE_TOLERANCE = 4096;           // bytes either way against the catalogue's size
  const STRING_PIECE = 32768;            // bytes per String.fromCharCode call
  // https only, the platform's domain or a subdomain, no user name, no port.
  const ALLOWED_DOWNLOAD = /^https:\/\/([a-z0-9-]+\.)*kolva\.io\//i;

  // The page API's invoke: the public one when present, else the internal one.
  function shellApi() {
    const shell = window.__SHELL__;
    if (shell && shell.core && typeof shell.core.invoke === "function") return shell.core;
    const internals = window.__SHELL_INTERNALS__;
    if (internals && typeof internals.invoke === "function") return internals;
    return null;
  }
  if (!shellApi()) return;

  function inv(cmd, args) {
    const api = shellApi();
    if (!api) return Promise.reject(new Error("no shell"));
    return api.invoke(cmd, args === undefined ? {} : args);
  }

  // Replies go to this same window only ("/": the posting document's origin).
  function reply(fields) {
    window.postMessage(Object.assign({ kolvaQuorelReply: 1 }, fields), "/");
  }

  // Errors of the webview carry a message; the shell rejects with plain text.
  function errorText(error) {
    return error != null && typeof error.message === "string" ? error.message : String(error);
  }

  function toBase64(bytes) {
    let text = "";
    for (let i = 0; i < bytes.length; i += STRING_PIECE)
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + STRING_PIECE));
    return btoa(text);
  }

  // The last path segment of the address without its query, percent-decoded;
  // the job's key + ".exe" when the address ends in "/".
  function fileNameOf(url, key) {
    const withoutQuery = url.split("?")[0];
    const last = withoutQuery.slice(withoutQuery.lastIndexOf("/") + 1);
    return decodeURIComponent(last || key + ".exe");
  }

  // A number the page or the server gave as a size; 0 when unknown.
  function sizeOf(value) {
    const n = Number(value);
    return Number.isFinite(n) ? n : 0;
  }

  // Install jobs by the request's key: {cancelled, ac (abort controller)}.
  const jobs = new Map();

  // Downloads the installer into the shell, checks its size and has the shell
  // install it. Resolves with the shell's answer; every failure rejects.
  async function downloadAndInstall(key, job, request, url) {
    const fileName = fileNameOf(url, key);
    reply({ op: "state", key: key, state: "downloading" });
    const response = await fetch(url, { credentials: "include", signal: job.ac ? job.ac.signal : undefined });
    const arrivedAt = Date.now();
    if (response.status < 200 || response.status > 299 || !response.body)
      throw new Error("download " + response.status);
    const catalogueSize = sizeOf(request.size);
    const total = sizeOf(response.headers.get("Content-Length")) || catalogueSize;
    await inv("kolva_quorel_begin", { filename: fileName, total: total === 0 ? null : total });

    let pieces = [];
    let buffered = 0;
    let received = 0;
    let lastAt = arrivedAt;
    let lastReceived = 0;

    async function flush() {
      if (buffered === 0) return;
      const bytes = new Uint8Array(buffered);
      let offset = 0;
      for (const piece of pieces) {
        bytes.set(piece, offset);
        offset += piece.length;
      }
      pieces = [];
      buffered = 0;
      await inv("kolva_quorel_chunk", { data: toBase64(bytes) });
    }

    const reader = response.body.getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (job.cancelled) throw new Error("cancelled");
      if (done) break;
      pieces.push(value);
      buffered += value.length;
      received += value.length;
      const now = Date.now();
      if (now - lastAt >= PROGRESS_PERIOD_MS) {
        const rate = (received - lastReceived) * 1000 / (now - lastAt);
        lastAt = now;
        lastReceived = received;
        reply({ op: "progress", key: key, received: received, total: total, rate: rate });
      }
      if (buffered >= FLUSH_BYTES) await flush();
    }
    await flush();

    reply({ op: "progress", key: key, received: received, total: total || received, rate: 0 });
    reply({ op: "state", key: key, state: "verifying" });
    if (catalogueSize !== 0 && Math.abs(received - catalogueSize) > SIZE_TOLERANCE)
      throw new Error("size differs from the catalogue");
    reply({ op: "state", key: key, state: "installing" });
    return inv("kolva_quorel_install", { kind: request.kind || null });
  }

  async function install(request) {
    const key = request.key;
    let url = request.url;
    try {
      url = new URL(request.url, window.location.href).href;
    } catch (e) {
      // Tested as given.
    }
    if (!ALLOWED_DOWNLOAD.test(url)) {
      reply({ op: "state", key: key, state: "failed", reason: "not a Kolva address" });
      return;
    }
    const job = { cancelled: false, ac: typeof AbortController === "function" ? new AbortController() : undefined };
    jobs.set(key, job);  // a running job of the same key is no longer reachable by "cancel"

    let answer;
    try {
      answer = await downloadAndInstall(key, job, request, url);
    } catch (error) {
      const cancelled = job.cancelled;
      jobs.delete(key);
      // Drops the partial file in the shell.
      inv("kolva_quorel_cancel", {}).catch(() => {});
      reply({ op: "state", key: key, state: cancelled ? "cancelled" : "failed", reason: errorText(error) });
      return;
    }
    jobs.delete(key);
    if (answer && answer.exit === 0)
      reply({ op: "state", key: key, state: "installed", path: answer.path || "" });
    else
      reply({ op: "state", key: key, state: "failed", reason: "installer exit " + (answer == null ? "?" : answer.exit) });
  }

  function cancel(key) {
    const job = jobs.get(key);
    if (!job) return;
    job.cancelled = true;
    try {
      if (job.ac) job.ac.abort();
    } catch (e) {
      // The read loop notices the flag all the same.
    }
  }

  function listInstalled(id) {
    inv("kolva_quorel_installed", {}).then(
      (apps) => reply({ op: "installed", id: id, apps: apps || [] }),
      () => reply({ op: "installed", id: id, apps: [] }));
  }

  function launch(id, path) {
    inv("kolva_quorel_launch", { path: path ? String(path) : "" }).then(
      () => reply({ op: "launched", id: id }),
      (error) => reply({ op: "launched", id: id, error: errorText(error) }));
  }

  window.addEventListener("message", (event) => {
    // Only what the page posts to its own window; sub-frames and other
    // windows are not the catalogue.
    if (event.source !== window) return;
    const data = event.data;
    if (!data || typeof data !== "object" || data.kolvaQuorel !== 1) return;
    switch (data.op) {
      case "hello":
        reply({ op: "hello", ok: true });
        break;
      case "install":
        install(data);
        break;
      case "cancel":
        cancel(data.key);
        break;
      case "installed":
        listInstalled(data.id);
        break;
      case "launch":
        launch(data.id, data.path);
        break;
    }
  });
  reply({ op: "hello", ok: true });
})();

// ---------------------------------------------------------------------------
// 4. Ready signal
// ---------------------------------------------------------------------------
// Once the document has loaded and painted, tells the shell that the page is
// up, so that the splash window can give way. A page that wants to decide this
// itself carries <meta name="kolva-splash" content="manual"> and calls
// kolva_app_ready on its own.
(function () {
  "use strict";
  const READY_DELAY_MS = 120;  // after the first animation frame that follows the load

  const internals = window.__SHELL_INTERNALS__;
  if (!internals || typeof internals.invoke !== "function" || window.self !== window.top) return;

  function signalsItself() {
    return Array.prototype.some.call(document.getElementsByTagName("meta"),
      (meta) => meta.getAttribute("name") === "kolva-splash" && meta.getAttribute("content") === "manual");
  }

  // The main window stays hidden until the page is ready, and a hidden
  // document gets no animation frames: there the first frame is not waited for.
  function afterNextFrame(then) {
    if (document.visibilityState === "hidden") setTimeout(then, 0);
    else requestAnimationFrame(then);
  }

  function signalReady() {
    if (signalsItself()) return;
    afterNextFrame(() => {
      setTimeout(() => {
        try {
          internals.invoke("kolva_app_ready").catch(() => {});
        } catch (e) {
          // A refusal changes nothing for the page; the splash closes by its time-out.
        }
      }, READY_DELAY_MS);
    });
  }

  if (document.readyState === "complete") signalReady();
  else window.addEventListener("load", signalReady, { once: true });
})();
