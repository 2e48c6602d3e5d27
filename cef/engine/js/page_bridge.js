// Page side of the process-message channel, injected into every frame before the page's scripts.
// The top frame talks to the browser through the "cefBridge" web-channel object, and relays for
// the sub-frames (page_bridge.h); a message is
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

  // Carries out a command of the browser for this frame: {message}, {run} or {load}.
  function runCommand(bridge, command) {
    if (command.message !== undefined) {
      bridge.deliver(command.message);
    } else if (command.run !== undefined) {
      // A script element runs the code as a script of its own; the page's script policy applies.
      const script = document.createElement('script');
      script.text = command.run;
      document.documentElement.appendChild(script);
      script.remove();
    } else if (command.load !== undefined) {
      root.location.href = command.load;
    }
  }

  const FRAME_HELLO = '__cefBridgeFrame';

  // The top frame: the web channel to the browser, and the relay for the sub-frames, each known by
  // its window (stable across its navigations) and numbered from 1.
  function installTop() {
    const calls = [];  // calls made before the channel is up, in order
    let remote = null;
    const call = (name, ...args) => (remote ? remote[name](...args) : calls.push([name, args]));
    const routes = new Map();  // a sub-frame's window -> its route
    const ports = new Map();   // route -> the port to its script
    let nextRoute = 1;
    const bridge = createBridge((ready) => ready((text) => call('fromPage', 0, text)));
    root.addEventListener('message', (event) => {
      if (!event.data || event.data[FRAME_HELLO] !== true || event.ports.length !== 1) return;
      event.stopImmediatePropagation();  // not one of the page's messages
      let route = routes.get(event.source);
      if (route === undefined) routes.set(event.source, (route = nextRoute++));
      const port = event.ports[0];
      ports.set(route, port);
      port.onmessage = (e) => {
        if (e.data.send !== undefined) call('fromPage', route, String(e.data.send));
        else if (e.data.gone && ports.get(route) === port) call('frameDetached', route);
      };
      const parent = event.source.parent === root ? 0 : (routes.get(event.source.parent) || 0);
      call('frameAttached', route, parent, String(event.data.name), String(event.data.url));
    }, true);
    call('frameAttached', 0, -1, root.name, root.location.href);
    new QWebChannel(qt.webChannelTransport, (channel) => {
      remote = channel.objects.cefBridge;
      remote.toFrame.connect((route, command) => {
        if (route === 0) runCommand(bridge, JSON.parse(command));
        else if (ports.has(route)) ports.get(route).postMessage(command);
      });
      while (calls.length) {
        const [name, args] = calls.shift();
        remote[name](...args);
      }
    });
    return bridge;
  }

  // A sub-frame has no channel of its own: it hands the top frame a port for its traffic.
  function installSubFrame() {
    const channel = new MessageChannel();
    const port = channel.port1;
    const bridge = createBridge((ready) => ready((text) => port.postMessage({ send: text })));
    port.onmessage = (e) => runCommand(bridge, JSON.parse(e.data));
    root.addEventListener('pagehide', () => port.postMessage({ gone: true }));
    root.top.postMessage({ [FRAME_HELLO]: true, name: root.name, url: root.location.href }, '*', [channel.port2]);
    return bridge;
  }

  const api = { VT, encodeValue, decodeValue, encodeMessage, decodeMessage, createBridge };
  if (typeof module !== 'undefined' && module.exports) {
    module.exports = api;
    return;
  }
  const isTop = root.top === root;
  if (isTop && (typeof qt === 'undefined' || !qt.webChannelTransport)) return;
  Object.defineProperty(root, '__cefBridge', {
    value: isTop ? installTop() : installSubFrame(),
    enumerable: false, writable: false, configurable: false,
  });
})(typeof window !== 'undefined' ? window : globalThis);
