// Page side of the process-message channel, injected into every frame before the page's scripts,
// in two halves (page_bridge.h). The engine's half runs in a world of its own: the top frame's holds
// the "cefBridge" web-channel object and relays for the sub-frames. The page's half runs in the page's
// world, where the message router's functions stand on it; scripts registered as extensions follow
// it there and use it as the variable __cefBridge. Nothing of either is left on the window. The
// browser numbers each frame document's script context, once per browser (context ids). A message
// is {"name": text, "args": [typed value...]}; a typed value is {"t": CEF value type, "v": content}
// as the browser side writes it (binary content in Base64, non-finite doubles as the texts "NaN",
// "Infinity", "-Infinity"). The channel carries typed values as they are; the conversions below turn
// page values into typed values and back.
(function (root) {
  'use strict';

  const VT = { INVALID: 0, NULL: 1, BOOL: 2, INT: 3, DOUBLE: 4, STRING: 5, BINARY: 6, DICTIONARY: 7, LIST: 8 };

  // The longest message text either half hands on, in characters; the engine sets it in front of
  // this script (none under unit tests, which pass their own to createBridge).
  /* global __cefMessageLimit */
  const MESSAGE_LIMIT = typeof __cefMessageLimit !== 'undefined' ? __cefMessageLimit : Infinity;

  function tooLarge(limit) {
    return new RangeError('The message is longer than the limit of ' + limit + ' characters (' + limit / 1048576 +
      ' MiB)');
  }

  // The characters of the strings in typed values (keys, texts, Base64 binaries): fewer than their
  // JSON text has. Walked without recursion, as values may nest deep.
  function stringChars(values) {
    let count = 0;
    const pending = [...values];
    while (pending.length) {
      const typed = pending.pop();
      if (!typed || typeof typed !== 'object') continue;
      if (typeof typed.v === 'string') count += typed.v.length;
      else if (Array.isArray(typed.v)) {
        for (const item of typed.v) pending.push(item);  // no spread: lists run to millions
      }
      else if (typed.v && typeof typed.v === 'object') {
        for (const key of Object.keys(typed.v)) {
          count += key.length;
          pending.push(typed.v[key]);
        }
      }
    }
    return count;
  }

  // The two page types that typed values lack travel as 40-byte binary values: int32 kind
  // (1 unsigned integer, 2 date), int32 payload size (4 or 32), then the payload: the uint32, or the
  // eight int32 fields year, month (from 1), day of week (from Sunday), day of month, hour, minute,
  // second, millisecond in UTC. Little-endian, as the browser side writes them.
  const TAGGED_SIZE = 40;
  const UINT_KIND = 1;
  const DATE_KIND = 2;

  // Taken before page scripts run: the brand check of a Date.
  const dateGetTime = Date.prototype.getTime;

  function conversionError(text) {
    return new Error('remote procedure call failed: ' + text);
  }

  // Units that are not part of a well-formed surrogate pair, and U+FFFE and U+FFFF, become U+FFFD.
  // One pass of the engine's regular expressions, no copy for a clean string: a loop adding a
  // character at a time made a 20 MB string cost the renderer gigabytes.
  const UNPAIRED = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]|[\ufffe\uffff]/g;
  function FilterUnpairedSurrogates(s) {
    return s.replace(UNPAIRED, '\ufffd');
  }

  function isDate(value) {
    try {
      dateGetTime.call(value);
      return true;
    } catch (e) {
      return false;
    }
  }

  // An own, writable, enumerable, configurable property, even for the name "__proto__".
  function setOwn(object, key, value) {
    Object.defineProperty(object, key, { value, writable: true, enumerable: true, configurable: true });
  }

  function dateToBinary(date) {
    const view = new DataView(new ArrayBuffer(TAGGED_SIZE));
    const fields = [DATE_KIND, 32, date.getUTCFullYear(), date.getUTCMonth() + 1, date.getUTCDay(), date.getUTCDate(),
      date.getUTCHours(), date.getUTCMinutes(), date.getUTCSeconds(), date.getUTCMilliseconds()];
    fields.forEach((field, i) => view.setInt32(4 * i, field, true));
    return { t: VT.BINARY, v: toBase64(new Uint8Array(view.buffer)) };
  }

  // The number or Date a tagged binary value carries; undefined for plain data.
  function binaryToValue(bytes) {
    if (bytes.length < TAGGED_SIZE) return undefined;
    const view = new DataView(bytes.buffer, bytes.byteOffset, TAGGED_SIZE);
    const kind = view.getInt32(0, true);
    const size = view.getInt32(4, true);
    if (kind === UINT_KIND && size === 4) return view.getUint32(8, true);
    if (kind !== DATE_KIND || size !== 32) return undefined;
    const field = (i) => view.getInt32(8 + 4 * i, true);
    const date = new Date(0);
    date.setUTCFullYear(field(0), field(1) - 1, field(3));  // Date.UTC would read years 0-99 as 19xx
    date.setUTCHours(field(4), field(5), field(6), field(7));
    return date;
  }

  // How deep the native side takes typed values: a message argument is at depth 0.
  const MAX_DEPTH = 200;

  // A page value as a typed value; throws an Error with the reason for what has no typed form.
  // Every page number is a double: the engine answers "double" for int32 and uint32 numbers too,
  // before it is asked about them. Unsigned values come only from native code. `depth` is the
  // value's within its message.
  function CefV8ValueToValue(value, depth = 0) {
    if (depth > MAX_DEPTH) throw conversionError('cannot serialize values nested deeper than ' + MAX_DEPTH + ' levels');
    if (typeof value === 'boolean') return { t: VT.BOOL, v: value };
    if (typeof value === 'number') {
      if (!Number.isFinite(value)) throw conversionError('cannot serialize non-finite values (NaN and +/- infinity)');
      return { t: VT.DOUBLE, v: value };
    }
    if (value === null || value === undefined) return { t: VT.NULL };
    if (typeof value === 'string') return { t: VT.STRING, v: FilterUnpairedSurrogates(value) };
    if (isDate(value)) return dateToBinary(value);
    if (Array.isArray(value)) return { t: VT.LIST, v: CefV8ArrayToList(value, depth + 1) };
    if (typeof value === 'function') throw conversionError('cannot serialize javascript Function object');
    if (typeof value === 'object') {
      const out = {};
      for (const key of Object.keys(value)) {
        if (key === '') throw conversionError('cannot serialize key-value when key is empty');
        setOwn(out, key, CefV8ValueToValue(value[key], depth + 1));
      }
      return { t: VT.DICTIONARY, v: out };
    }
    return { t: VT.NULL };  // symbols, big integers
  }

  // A page array as the content of a list value, every index below its length (holes are null);
  // its items are at `depth` (a list argument's at 1).
  function CefV8ArrayToList(array, depth = 1) {
    const list = [];
    for (let i = 0; i < array.length; ++i) list.push(CefV8ValueToValue(array[i], depth));
    return list;
  }

  // A typed value as a page value: invalid values, unknown types and untagged binaries are undefined.
  function CefValueToV8Value(typed) {
    switch (typed.t) {
      case VT.NULL: return null;
      case VT.BOOL:
      case VT.INT: return typed.v;
      case VT.DOUBLE:
        if (typed.v === 'NaN') return NaN;
        if (typed.v === 'Infinity') return Infinity;
        if (typed.v === '-Infinity') return -Infinity;
        return typed.v;
      case VT.STRING: return FilterUnpairedSurrogates(typed.v);
      case VT.BINARY: return binaryToValue(fromBase64(typed.v));
      case VT.DICTIONARY: {
        const out = {};
        for (const key of Object.keys(typed.v)) setOwn(out, key, CefValueToV8Value(typed.v[key]));
        return out;
      }
      case VT.LIST: return typed.v.map(CefValueToV8Value);
      default: return undefined;
    }
  }

  function toBase64(bytes) {
    let s = '';
    for (const b of bytes) s += String.fromCharCode(b);
    return btoa(s);
  }

  function fromBase64(text) {
    const s = atob(text);
    const bytes = new Uint8Array(s.length);
    for (let i = 0; i < s.length; ++i) bytes[i] = s.charCodeAt(i);
    return bytes;
  }

  function encodeMessage(name, args) {
    return JSON.stringify({ name: String(name), args });
  }

  function decodeMessage(json) {
    const m = JSON.parse(json);
    if (typeof m.name !== 'string' || !Array.isArray(m.args)) throw new TypeError('malformed message');
    return { name: m.name, args: m.args };
  }

  // The channel: messages sent before the web channel is up wait in order. Arguments go and come
  // as typed values. withContext runs its function once the context id is known; release runs the
  // release listeners as the document goes (pagehide). send throws a RangeError naming the limit for
  // a message whose text is longer than limit characters.
  function createBridge(connect, limit = MESSAGE_LIMIT) {
    const listeners = [];
    const releaseListeners = [];
    const waiting = [];
    const contextWaiting = [];
    let post = null;
    let contextId = 0;
    const bridge = {
      send(name, args) {
        // Refused on its strings alone before its text is made: for a huge message that text
        // would be as large again, garbage the page keeps until it collects.
        if (stringChars(args || []) > limit) throw tooLarge(limit);
        const text = encodeMessage(name, args || []);
        if (text.length > limit) throw tooLarge(limit);
        if (post) post(text);
        else waiting.push(text);
      },
      onMessage(listener) { listeners.push(listener); },
      deliver(json) {
        const message = decodeMessage(json);
        for (const l of listeners) {
          try { l(message.name, message.args); } catch (e) { console.error('message listener failed: ' + e); }
        }
      },
      withContext(fn) {
        if (contextId !== 0) fn(contextId);
        else contextWaiting.push(fn);
      },
      setContext(id) {
        contextId = id;
        while (contextWaiting.length) contextWaiting.shift()(contextId);
      },
      onRelease(listener) { releaseListeners.push(listener); },
      release() {
        for (const l of releaseListeners) {
          try { l(); } catch (e) { console.error('release listener failed: ' + e); }
        }
      },
      values: { VT, CefV8ValueToValue, CefV8ArrayToList, CefValueToV8Value },
    };
    connect((poster) => {
      post = poster;
      while (waiting.length) post(waiting.shift());
    }, (json) => bridge.deliver(json));
    return bridge;
  }

  // Event types between the two halves of a frame, on its document; each carries text only.
  const TO_ENGINE = 'cefbridge:out';  // page half -> engine half: a message's JSON
  const TO_PAGE = 'cefbridge:in';     // engine half -> page half: {ready}, {message} or {context}
  const HELLO = 'cefbridge:hello';    // page half -> engine half: am I connected?
  const OPENING = 'cefbridge:open';   // page half -> engine half: [url, target name, features]
  const FRAME_HELLO = '__cefBridgeFrame';
  // Logged by the top frame's engine half as its document starts. The engine hears a frame's console
  // and its dialogs in the order the frame made them, so whatever dialog comes after it is the new
  // document's; the one that is up belongs to a document that is gone.
  const NEW_DOCUMENT = 'cefbridge:new-document';
  const OPENING_REPORT = '__cefWindowOpening';

  function dispatchText(doc, type, text) {
    doc.dispatchEvent(new CustomEvent(type, { detail: text }));
  }

  // The page's half, in the page's own world: the router's functions stand on it. It reaches the
  // browser only through the engine's half of the same frame, by events on the document; a page
  // can send there what it can send through the router's functions, and can reach no other frame.
  function installPageSide(root) {
    const doc = root.document;
    let ready = null;
    const bridge = createBridge((onReady, receive) => {
      ready = () => onReady((text) => dispatchText(doc, TO_ENGINE, text));
      doc.addEventListener(TO_PAGE, (event) => {
        let command;
        try {
          command = JSON.parse(String(event.detail));
        } catch (e) {
          return;
        }
        if (command.ready && ready) {
          ready();
          ready = null;
        } else if (command.context !== undefined) {
          bridge.setContext(command.context);
        } else if (command.message !== undefined) {
          receive(command.message);
        }
      });
    });
    dispatchText(doc, HELLO, '');  // the engine's half answers {ready}, whichever of the two ran first
    root.addEventListener('pagehide', () => bridge.release());
    wrapOpen(root, (...report) => dispatchText(doc, OPENING, JSON.stringify(report)));
    return bridge;
  }

  // The engine's half, in a world of its own: page script cannot reach the channel, the relay or the
  // ports, nor hook what they call. The top frame's half holds the web channel and relays for the
  // sub-frames, each known by its window and numbered from 1. A sub-frame's half hands the top
  // frame's a port, with the page's secret that no page script can read: frames claim nothing
  // without it.
  function installEngineSide(root, secret) {
    const doc = root.document;
    const toPage = (command) => dispatchText(doc, TO_PAGE, JSON.stringify(command));
    let toBrowser = null;  // text -> the browser, as this frame
    const runCommand = (command) => {
      if (command.run !== undefined) {
        // A script element: the code runs in the page's world, as a script of its own.
        const script = doc.createElement('script');
        script.text = String(command.run);
        doc.documentElement.appendChild(script);
        script.remove();
      } else if (command.load !== undefined) {
        root.location.href = String(command.load);
      } else {
        toPage(command);  // {message} or {context}
      }
    };
    let report = () => {};  // window.open's report, where this frame can make it in time
    if (root.top === root) {
      console.debug(NEW_DOCUMENT);
      const transport = qt.webChannelTransport;
      const calls = [];  // what was asked of the browser before the channel is up, in order
      let remote = null;
      const toRemote = (fn) => (remote ? fn(remote) : calls.push(fn));
      const call = (name, ...args) => toRemote((r) => r[name](...args));
      // A message goes as a write of the inbox property, "route:text": one channel message, where a
      // method call would be answered with a second one.
      const fromFrame = (route, text) => toRemote((r) => { r.inbox = route + ':' + text; });
      const routes = new WeakMap();  // a sub-frame's window -> its route
      const ports = new Map();       // route -> the port to its engine half
      let nextRoute = 1;
      toBrowser = (text) => fromFrame(0, text);
      root.addEventListener('message', (event) => {
        const data = event.data;
        if (!data || typeof data !== 'object' || !(FRAME_HELLO in data)) return;
        event.stopImmediatePropagation();  // not one of the page's messages
        if (data[FRAME_HELLO] !== secret || event.ports.length !== 1 || !event.source || event.source === root) return;
        let route = routes.get(event.source);
        if (route === undefined) routes.set(event.source, (route = nextRoute++));
        const port = event.ports[0];
        ports.set(route, port);
        port.onmessage = (e) => {
          if (e.data.send !== undefined) fromFrame(route, String(e.data.send));
          else if (e.data.gone && ports.get(route) === port) {
            ports.delete(route);
            call('frameDetached', route);
          }
        };
        const parent = event.source.parent === root ? 0 : (routes.get(event.source.parent) || 0);
        call('frameAttached', route, parent, String(data.name), String(data.url),
          (context) => port.postMessage(JSON.stringify({ context })));
      }, true);
      call('frameAttached', 0, -1, root.name, root.location.href, (context) => toPage({ context }));
      // Sent now or never: a report waiting for the channel would come after the window request.
      report = (url, name, features) => remote && remote.windowOpening(String(url), String(name), String(features));
      // Same-origin sub-frames report through it, in time for the window request: it lives in this
      // world only.
      Object.defineProperty(root, OPENING_REPORT, { value: report, enumerable: false, writable: false, configurable: false });
      new QWebChannel(transport, (channel) => {
        remote = channel.objects.cefBridge;
        remote.toFrame.connect((route, command) => {
          if (route === 0) runCommand(JSON.parse(command));
          else if (ports.has(route)) ports.get(route).postMessage(command);
        });
        while (calls.length) calls.shift()(remote);
      });
    } else {
      const channel = new MessageChannel();
      const port = channel.port1;
      toBrowser = (text) => port.postMessage({ send: text });
      port.onmessage = (e) => runCommand(JSON.parse(e.data));
      root.addEventListener('pagehide', () => port.postMessage({ gone: true }));
      root.top.postMessage({ [FRAME_HELLO]: secret, name: root.name, url: root.location.href }, '*', [channel.port2]);
      report = (...args) => root.top[OPENING_REPORT](...args);  // throws for a top of another origin
    }
    doc.addEventListener(TO_ENGINE, (event) => {
      // The page's half keeps to the limit: a longer text is a page's own, sent around it.
      const text = String(event.detail);
      if (text.length <= MESSAGE_LIMIT) toBrowser(text);
    });
    doc.addEventListener(HELLO, () => toPage({ ready: true }));
    doc.addEventListener(OPENING, (event) => {
      try {
        const [url, name, features] = JSON.parse(String(event.detail));
        report(url, name, features);
      } catch (e) {
        // a cross-origin top is out of reach
      }
    });
    toPage({ ready: true });
  }

  // window.open first tells the browser its target name and features text, which the engine's
  // window request lacks. The report must arrive before the request: the top frame sends it on its
  // channel once that is up, a same-origin sub-frame through the top frame's script; a cross-origin
  // sub-frame cannot reach either in time and reports nothing. Each argument is converted once, as the
  // real open would convert it.
  function wrapOpen(win, report) {
    const realOpen = win.open;
    win.open = function open(url, target, features) {
      if (url !== undefined) url = String(url);
      if (target !== undefined) target = String(target);
      if (features !== undefined) features = String(features);
      try {
        let href = 'about:blank';
        if (url) href = new URL(url, win.document.baseURI).href;
        report(href, target === undefined || target.toLowerCase() === '_blank' ? '' : target, features || '');
      } catch (e) {
        // an unreadable URL fails in the real open; a cross-origin top is out of reach
      }
      return realOpen.apply(this, [url, target, features].slice(0, arguments.length));
    };
  }

  const api = {
    VT, FilterUnpairedSurrogates, CefV8ValueToValue, CefV8ArrayToList, CefValueToV8Value,
    encodeMessage, decodeMessage, createBridge, wrapOpen,
  };
  if (typeof module !== 'undefined' && module.exports) {
    module.exports = api;
    return;
  }
  // The engine runs this script twice in each frame: in a world of its own with the page's secret,
  // and in the page's world, where the bridge becomes the variable __cefBridge of the function the
  // extensions share with it.
  /* global __cefWorld, __cefSecret */
  if (__cefWorld === 'engine') {
    if (root.top !== root || (typeof qt !== 'undefined' && qt.webChannelTransport)) installEngineSide(root, __cefSecret);
  } else {
    __cefBridge = installPageSide(root);  // eslint-disable-line no-undef
  }
})(typeof window !== 'undefined' ? window : globalThis);
