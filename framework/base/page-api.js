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

  function base64(bytes) {
    var chunks = [];
    for (var i = 0; i < bytes.length; i += 32768)
      chunks.push(String.fromCharCode.apply(null, bytes.subarray(i, i + 32768)));
    return btoa(chunks.join(""));
  }

  // A request is the key, the command name as a JSON string, then either the
  // arguments as JSON or "#" and the base64 of a byte payload. The answer is
  // "1" and the result as JSON, or "0" and the error text as JSON.
  function invoke(cmd, args) {
    var message;
    try {
      var head = KEY + JSON.stringify(String(cmd));
      if (args instanceof ArrayBuffer) args = new Uint8Array(args);
      if (ArrayBuffer.isView(args))
        message = head + "#" + base64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength));
      else
        message = head + JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(String(e));
    }
    return post(message).then(function (reply) {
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
