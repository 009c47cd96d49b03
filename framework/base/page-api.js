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

  // A request is [key, command, arguments] as a structured value; a byte
  // payload travels as a Uint8Array. The answer is "1" and the result as
  // JSON, or "0" and the error text as JSON.
  function invoke(cmd, args) {
    var call;
    try {
      if (args instanceof ArrayBuffer) args = new Uint8Array(args);
      else if (ArrayBuffer.isView(args)) args = new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      else if (args === undefined) args = {};
      call = post([KEY, String(cmd), args]);
    } catch (e) {
      return Promise.reject(String(e));
    }
    return call.then(function (reply) {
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
