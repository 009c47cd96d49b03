// The page side of the shell's command channel. The framework's web process
// extension evaluates this script in every top-level document before any
// script of the page runs, and calls the function with `send`, its native
// channel: send(command, args, texts, done) carries one request to the shell
// and later calls done(answer); texts, when not 0, holds long texts of the
// arguments as key, text, key, text... by index. The extension itself stamps each request with the
// invoke key and the address of this document, so nothing here decides what
// the shell trusts; the built-ins this script uses are still taken now, so
// that a page that replaces them later does not break its own calls.
//
// It defines the public object window.__SHELL__ (core.invoke, event.listen,
// event.unlisten) and the internal object window.__SHELL_INTERNALS__
// (invoke, and the entry through which the shell delivers events).
//
// The answer is null, a boolean or a number as itself, else "1" and the
// result as JSON, or "0" and the error text as JSON.
(function (send) {
  "use strict";
  if (window.__SHELL_INTERNALS__) return;
  var call = Function.prototype.call;
  var uncurry = function (f) { return call.bind(f); };
  var toText = String, Promise_ = Promise, parse = JSON.parse, Uint8Array_ = Uint8Array, ArrayBuffer_ = ArrayBuffer;
  var isView = ArrayBuffer.isView, freeze = Object.freeze, create = Object.create;
  var defineProperty = Object.defineProperty, setTimeout_ = setTimeout;
  var keys = Object.keys, isArray = Array.isArray, isWellFormed = uncurry(String.prototype.isWellFormed);
  var charCodeAt = uncurry(String.prototype.charCodeAt), slice = uncurry(String.prototype.slice);

  // Arguments of this script's own requests: no prototype, so that nothing
  // a page adds to Object.prototype (toJSON above all) changes them.
  function fields(a, va, b, vb) {
    var o = create(null);
    o[a] = va;
    o[b] = vb;
    return o;
  }

  // Long texts of an argument object travel beside the other arguments, not
  // written as JSON on the way; a text that is not well-formed UTF-16 stays
  // among them, where it is refused as any such text is. Nothing when the
  // arguments have no long text.
  var LONG = 65536;
  function isLong(value) { return typeof value === "string" && value.length > LONG && isWellFormed(value); }
  function split(args) {
    if (typeof args !== "object" || args === null || isArray(args)) return undefined;
    var names = keys(args), values = create(null), longAt = create(null), count = 0, i;
    for (i = 0; i < names.length; ++i) if ((longAt[i] = isLong(values[i] = args[names[i]]))) ++count;
    if (!count) return undefined;
    var rest = create(null), texts = create(null), n = 0;
    for (i = 0; i < names.length; ++i) {
      if (longAt[i]) texts[n++] = names[i], texts[n++] = values[i];
      else rest[names[i]] = values[i];
    }
    return { rest: rest, texts: texts };
  }

  // Sends one request; settle(true, result) or settle(false, error text).
  function request(cmd, args, settle) {
    var texts, parts;
    try {
      cmd = toText(cmd);
      // Only an argument object can hold long texts (a byte array's keys
      // would be its every index).
      if (args === undefined) args = create(null);
      else if (args instanceof ArrayBuffer_) args = new Uint8Array_(args);
      else if (isView(args)) args = new Uint8Array_(args.buffer, args.byteOffset, args.byteLength);
      else if ((parts = split(args))) args = parts.rest, texts = parts.texts;
    } catch (e) {
      return settle(false, toText(e));
    }
    // No texts go as 0: the engine takes a null or undefined argument of a
    // native function far more slowly (about 0.1 ms a call) than a number.
    send(cmd, args, texts || 0, function (reply) {
      if (typeof reply !== "string") return settle(true, reply);  // null, a boolean or a number as itself
      settle(charCodeAt(reply, 0) === 49, parse(slice(reply, 1)));
    });
  }

  function invoke(cmd, args) {
    return new Promise_(function (resolve, reject) {
      request(cmd, args, function (ok, value) { (ok ? resolve : reject)(value); });
    });
  }

  // event name -> {handler id -> handler}
  var listeners = create(null);
  var nextId = 1;

  function listen(event, handler) {
    var id = nextId++;
    return new Promise_(function (resolve, reject) {
      request("plugin:event|listen", fields("event", event, "handler", id), function (ok, value) {
        if (!ok) return reject(value);
        (listeners[event] || (listeners[event] = create(null)))[id] = handler;
        resolve(function () { return unlisten(event, id); });
      });
    });
  }

  function unlisten(event, id) {
    var handlers = listeners[event];
    if (handlers) delete handlers[id];
    return invoke("plugin:event|unlisten", fields("event", event, "eventId", id));
  }

  // message: [event name, payload].
  function deliver(message) {
    var event = message[0], payload = message[1];
    var handlers = listeners[event];
    if (!handlers) return;
    for (var id in handlers) {
      try { handlers[id]({ event: event, id: +id, payload: payload }); }
      catch (e) { setTimeout_(function () { throw e; }); }
    }
  }

  function define(name, value) {
    defineProperty(window, name, { value: freeze(value), enumerable: false, configurable: false, writable: false });
  }
  define("__SHELL_INTERNALS__", { invoke: invoke, deliver: deliver });
  define("__SHELL__", {
    core: freeze({ invoke: invoke }),
    event: freeze({ listen: listen, unlisten: unlisten })
  });
})
