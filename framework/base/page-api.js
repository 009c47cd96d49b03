// The page side of the shell's command channel, injected before every other
// script of every top-level document. It defines the public object
// window.__SHELL__ (core.invoke, event.listen, event.unlisten) and the
// internal object window.__SHELL_INTERNALS__ (invoke, and the entry through
// which the shell delivers events).
(function () {
  "use strict";
  if (window.__SHELL_INTERNALS__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.__shell_ipc;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var KEY = "@INVOKE_KEY@";
  // The address of this document, as it was when the document started: the
  // shell judges every request by the page that sent it.
  var PAGE = String(location.href);

  // Arguments holding a long text travel as the structured value [key,
  // command, arguments, page address], which spares writing and reading the
  // text as JSON; so does a byte payload, as a Uint8Array. Every other
  // request is one text: the key, then the command name, the page address and
  // the arguments as JSON, which WebKit carries more cheaply. The answer is
  // null, a boolean or a number as itself, else "1" and the result as JSON, or
  // "0" and the error text as JSON.
  var BULKY = 65536;

  function bulky(args) {
    for (var name in args) {
      var value = args[name];
      if (typeof value === "string" && value.length > BULKY) return true;
    }
    return false;
  }

  function invoke(cmd, args) {
    var call;
    try {
      cmd = String(cmd);
      if (args instanceof ArrayBuffer) args = new Uint8Array(args);
      else if (ArrayBuffer.isView(args)) args = new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      else if (args === undefined) args = {};
      if (args instanceof Uint8Array || (typeof args === "object" && args !== null && bulky(args)))
        call = post([KEY, cmd, args, PAGE]);
      else
        call = post(KEY + JSON.stringify(cmd) + JSON.stringify(PAGE) + JSON.stringify(args));
    } catch (e) {
      return Promise.reject(String(e));
    }
    return call.then(function (reply) {
      if (reply === undefined) throw "the shell did not answer " + cmd;
      if (typeof reply !== "string") return reply;  // null, a boolean or a number as itself
      var value = JSON.parse(reply.slice(1));
      if (reply.charCodeAt(0) === 49) return value;
      throw value;
    });
  }

  var listeners = Object.create(null);  // event name -> Map(id -> handler)
  var nextId = 1;

  function listen(event, handler) {
    var id = nextId++;
    return invoke("plugin:event|listen", { event: event, handler: id }).then(function () {
      (listeners[event] || (listeners[event] = new Map())).set(id, handler);
      return function () { return unlisten(event, id); };
    });
  }

  function unlisten(event, id) {
    var map = listeners[event];
    if (map) map.delete(id);
    return invoke("plugin:event|unlisten", { event: event, eventId: id });
  }

  function deliver(event, payload) {
    var map = listeners[event];
    if (!map) return;
    map.forEach(function (handler, id) {
      try { handler({ event: event, id: id, payload: payload }); } catch (e) { setTimeout(function () { throw e; }); }
    });
  }

  function define(name, value) {
    Object.defineProperty(window, name, { value: Object.freeze(value), enumerable: false, configurable: false, writable: false });
  }
  define("__SHELL_INTERNALS__", { invoke: invoke, deliver: deliver });
  define("__SHELL__", {
    core: Object.freeze({ invoke: invoke }),
    event: Object.freeze({ listen: listen, unlisten: unlisten })
  });
})();
