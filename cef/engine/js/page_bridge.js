// Page side of the process-message channel, injected into every frame before the page's scripts.
// The top frame talks to the browser through the "cefBridge" web-channel object; a message is
// {"name": text, "args": [{"t": value type, "v": content}]}, the value types of the browser side.
(function (root) {
  'use strict';

  const VT = { NULL: 1, BOOL: 2, INT: 3, DOUBLE: 4, STRING: 5, BINARY: 6, DICTIONARY: 7, LIST: 8 };

  // A typed value carrying one JavaScript value; throws TypeError for what has no typed form.
  function encodeValue(value) {
    if (value === null || value === undefined) return { t: VT.NULL };
    if (typeof value === 'boolean') return { t: VT.BOOL, v: value };
    if (typeof value === 'number') {
      if (Number.isInteger(value) && value >= -2147483648 && value <= 2147483647) return { t: VT.INT, v: value };
      if (Number.isNaN(value)) return { t: VT.DOUBLE, v: 'NaN' };
      if (!Number.isFinite(value)) return { t: VT.DOUBLE, v: value > 0 ? 'Infinity' : '-Infinity' };
      return { t: VT.DOUBLE, v: value };
    }
    if (typeof value === 'string') return { t: VT.STRING, v: value };
    if (value instanceof Uint8Array) return { t: VT.BINARY, v: toBase64(value) };
    if (Array.isArray(value)) return { t: VT.LIST, v: value.map(encodeValue) };
    if (typeof value === 'object') {
      const out = {};
      for (const key of Object.keys(value)) out[key] = encodeValue(value[key]);
      return { t: VT.DICTIONARY, v: out };
    }
    throw new TypeError('no typed form for a ' + typeof value);
  }

  function decodeValue(typed) {
    switch (typed.t) {
      case VT.NULL: return null;
      case VT.BOOL:
      case VT.INT:
      case VT.STRING: return typed.v;
      case VT.DOUBLE:
        if (typed.v === 'NaN') return NaN;
        if (typed.v === 'Infinity') return Infinity;
        if (typed.v === '-Infinity') return -Infinity;
        return typed.v;
      case VT.BINARY: return fromBase64(typed.v);
      case VT.LIST: return typed.v.map(decodeValue);
      case VT.DICTIONARY: {
        const out = {};
        for (const key of Object.keys(typed.v)) out[key] = decodeValue(typed.v[key]);
        return out;
      }
      default: throw new TypeError('unknown value type ' + typed.t);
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
    return JSON.stringify({ name: String(name), args: args.map(encodeValue) });
  }

  function decodeMessage(json) {
    const m = JSON.parse(json);
    if (typeof m.name !== 'string' || !Array.isArray(m.args)) throw new TypeError('malformed message');
    return { name: m.name, args: m.args.map(decodeValue) };
  }

  // The channel: messages sent before the web channel is up wait in order.
  function createBridge(connect) {
    const listeners = [];
    const waiting = [];
    let post = null;
    const bridge = {
      send(name, args) {
        const text = encodeMessage(name, args || []);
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
    };
    connect((poster) => {
      post = poster;
      while (waiting.length) post(waiting.shift());
    }, (json) => bridge.deliver(json));
    return bridge;
  }

  const api = { VT, encodeValue, decodeValue, encodeMessage, decodeMessage, createBridge };
  if (typeof module !== 'undefined' && module.exports) {
    module.exports = api;
    return;
  }
  if (root.top !== root || typeof qt === 'undefined' || !qt.webChannelTransport) return;  // sub-frames have no transport
  Object.defineProperty(root, '__cefBridge', {
    value: createBridge((ready, receive) => {
      new QWebChannel(qt.webChannelTransport, (channel) => {
        const remote = channel.objects.cefBridge;
        remote.toPage.connect(receive);
        ready((text) => remote.fromPage(text));
      });
    }),
    enumerable: false, writable: false, configurable: false,
  });
})(typeof window !== 'undefined' ? window : globalThis);
