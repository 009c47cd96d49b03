// Runs desktop-bridge.js in a vm context whose global is a minimal fake
// window: location, document, session storage, message listeners and
// postMessage, and whatever page API a test hands it.
import vm from "node:vm";
import { readFileSync } from "node:fs";

const SOURCE = readFileSync(new URL("../desktop-bridge.js", import.meta.url), "utf8");

export const PANEL = "https://app.kolva.io/app/photogrammetry";

// Session storage kept in a Map, shared between loads like a window's session.
export class FakeStorage {
  constructor() { this.items = new Map(); }
  getItem(key) { return this.items.has(key) ? this.items.get(key) : null; }
  setItem(key, value) { this.items.set(key, String(value)); }
}

// A page API whose invoke records every call and answers from `handlers`
// (command -> function of the arguments; a throw becomes the rejection).
// Commands without a handler resolve with null. Arguments are recorded in
// their JSON form, as the shell receives them.
export function fakeShell(handlers = {}) {
  const calls = [];
  function invoke(cmd, args) {
    calls.push({ cmd, args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)) });
    const handler = handlers[cmd];
    return Promise.resolve().then(() => (handler ? handler(args) : null));
  }
  return { calls, invoke, api: { core: { invoke } }, internals: { invoke } };
}

// options: href, referrer, panelUrl, top, shell (public page API object),
// internals, storage (a FakeStorage, or "refused" for a throwing one), fetch,
// AbortController, now (the clock, changeable through the result's `clock`),
// readyState, metas ([{name, content}]), rAF, setTimeout.
export function loadBridge(options = {}) {
  const url = new URL(options.href ?? "https://app.kolva.io/");
  const clock = { now: options.now ?? 1_700_000_000_000 };
  const listeners = [];
  const posted = [];
  const replaced = [];
  const window = {
    URL,
    btoa,
    setTimeout: options.setTimeout ?? setTimeout,
    location: {
      href: url.href,
      origin: url.origin,
      pathname: url.pathname,
      replace: (to) => replaced.push(to),
    },
    document: {
      referrer: options.referrer ?? "",
      readyState: options.readyState ?? "complete",
      getElementsByTagName: (tag) => (tag === "meta" ? options.metas ?? [] : []).map((m) => ({
        getAttribute: (name) => m[name] ?? null,
      })),
    },
    requestAnimationFrame: options.rAF ?? ((fn) => setImmediate(fn)),
    addEventListener: (type, fn) => listeners.push({ type, fn }),
    postMessage: (data, target) => posted.push({ data: structuredClone(data), target }),
  };
  window.window = window;
  window.self = window;
  window.top = options.top === false ? {} : window;
  if (options.panelUrl !== undefined) window.__KV_PANEL_URL = options.panelUrl;
  if (options.shell) window.__SHELL__ = options.shell;
  if (options.internals) window.__SHELL_INTERNALS__ = options.internals;
  if (options.fetch) window.fetch = options.fetch;
  if (options.AbortController !== null) window.AbortController = options.AbortController ?? AbortController;
  if (options.storage === "refused")
    Object.defineProperty(window, "sessionStorage", { get() { throw new Error("SecurityError"); } });
  else if (options.storage)
    window.sessionStorage = options.storage;

  vm.createContext(window);
  vm.runInContext("Date", window).now = () => clock.now;
  vm.runInContext(SOURCE, window, { filename: "desktop-bridge.js" });
  // What the script sees as `window` (the context's global, not the sandbox).
  const self = vm.runInContext("globalThis", window);

  return {
    window,
    clock,
    posted,
    replaced,
    listeners,
    // Delivers a message event to the script's listeners.
    message(data, { origin = url.origin, source = self } = {}) {
      const event = { data, origin, source };
      for (const l of listeners) if (l.type === "message") l.fn(event);
    },
    // Runs the script a second time in the same document.
    rerun() {
      vm.runInContext(SOURCE, window, { filename: "desktop-bridge.js" });
    },
    fire(type) {
      for (const l of listeners) if (l.type === type) l.fn({ type });
    },
  };
}

// Lets pending promise chains and immediates of the script run.
export async function settle(rounds = 20) {
  for (let i = 0; i < rounds; i++) await new Promise((resolve) => setImmediate(resolve));
}
