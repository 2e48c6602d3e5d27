// Renderer half of the message router, registered as an extension, so it runs in every frame right
// after page_bridge.js, inside the same function, and before the page's scripts. It puts three functions on the window: the
// query function (a function name, an argument array and two functions; answers the request id),
// the cancel function (a request id) and the callback-result function (a call id, a text, a
// success flag and a value). Queries go to the browser as process messages; their answers come
// back to this frame and run the page's functions in a task of their own.
//
// One document is one script context: its context id comes from the browser (unique in the
// browser); its request ids are counted here, from 1, skipping 0 when they wrap. Requests live
// until their answer ran (a failure, or a success of a request that is not persistent), until
// they are cancelled, or until the document goes (then one cancel for all of them tells the browser).
(function (root, config) {
  'use strict';

  // A query's failure code when its message is above the channel's limit.
  const TOO_LARGE_CODE = -2;
  const INT32_MAX = 2147483647;
  const INT32_MIN = -2147483648;

  function isInt32(value) {
    return Number.isInteger(value) && value >= INT32_MIN && value <= INT32_MAX;
  }

  // The next id of an int32 counter that wraps and never answers 0.
  function nextId(id) {
    const next = id === INT32_MAX ? INT32_MIN : id + 1;
    return next === 0 ? 1 : next;
  }

  // Runs fn in a task of its own. The scheduler's task is the cheapest: a message to a port of our
  // own crosses the engine's message pipes. Neither is throttled as nested timers are; without
  // either (unit tests) a timer does it. Taken before page scripts run, as they may replace them.
  function taskPoster(root) {
    const scheduler = root.scheduler;
    if (scheduler && typeof scheduler.postTask === 'function' && typeof root.reportError === 'function') {
      const postTask = scheduler.postTask.bind(scheduler);
      const reportError = root.reportError.bind(root);
      // What fn throws is reported as from any task, not as a rejected promise.
      return (fn) => postTask(() => {
        try {
          fn();
        } catch (e) {
          reportError(e);
        }
      });
    }
    if (typeof root.MessageChannel !== 'function') return (fn) => setTimeout(fn, 0);
    const tasks = [];
    const channel = new root.MessageChannel();
    channel.port1.onmessage = () => tasks.shift()();
    return (fn) => {
      tasks.push(fn);
      channel.port2.postMessage(null);
    };
  }

  function invalid(text) {
    return new Error('Invalid arguments' + text);
  }

  // Installs the router's functions on root over bridge (__cefBridge: send, onMessage,
  // withContext, onRelease, values). lastRequestId: where the request counter starts.
  function install(root, bridge, config, lastRequestId = 0) {
    const { VT, CefV8ValueToValue, CefV8ArrayToList, CefValueToV8Value } = bridge.values;
    const queryMessage = config.queryFunction + 'Msg';
    const cancelMessage = config.cancelFunction + 'Msg';
    const callbackResultMessage = config.callbackResultFunction + 'Msg';
    const requests = new Map();  // request id -> {onSuccess, onFailure, persistent}
    let requestIds = lastRequestId;
    let contextId = 0;
    const postTask = taskPoster(root);
    bridge.withContext((id) => { contextId = id; });

    const int = (v) => ({ t: VT.INT, v });
    // The message with the context id first, once that is known; what the send throws goes to
    // onError when given.
    const sendInContext = (name, args, onError) => bridge.withContext((id) => {
      try {
        bridge.send(name, [int(id), ...args]);
      } catch (e) {
        if (!onError) throw e;
        onError(e);
      }
    });

    // Removes the request (0: every request) without calling its functions; tells the browser
    // when something was removed.
    function sendCancel(requestId) {
      let count = 0;
      if (requestId !== 0) {
        count = requests.delete(requestId) ? 1 : 0;
      } else {
        count = requests.size;
        requests.clear();
      }
      if (count === 0) return false;
      sendInContext(cancelMessage, [int(requestId)]);
      return true;
    }

    function sendQuery(name, args, onSuccess, onFailure) {
      if (arguments.length !== 4) throw invalid('. 4 arguments are expected');
      if (typeof name !== 'string' || name === '') {
        throw invalid('. Argument #1 is expected to be a non-empty string');
      }
      if (!Array.isArray(args)) throw invalid('. Argument #2 is expected to be an arguments array');
      if (typeof onSuccess !== 'function') throw invalid('. Argument #3 is expected to be a function');
      if (typeof onFailure !== 'function') throw invalid('. Argument #4 is expected to be a function');
      let list;
      try {
        list = CefV8ArrayToList(args);
      } catch (e) {
        throw new Error('Value conversion failed: ' + e.message);
      }
      const persistent = false;  // no script entry point asks for a persistent query
      requestIds = nextId(requestIds);
      const requestId = requestIds;
      requests.set(requestId, { onSuccess, onFailure, persistent });
      // A query that cannot be sent (above the message limit) fails as an answer would, with the reason.
      sendInContext(queryMessage, [int(requestId), { t: VT.STRING, v: name }, { t: VT.LIST, v: list },
        { t: VT.BOOL, v: persistent }],
      (e) => postTask(() => runAnswer(requestId, false, undefined, TOO_LARGE_CODE, e.message)));
      return requestId;
    }

    function cancelQuery(requestId) {
      if (arguments.length !== 1 || !isInt32(requestId)) throw invalid('; expecting a single integer');
      return requestId === 0 ? false : sendCancel(requestId);
    }

    function sendCallbackResult(callId, text, success, value) {
      if (arguments.length !== 4) throw invalid('. 4 argument are expected');
      if (!isInt32(callId)) throw invalid('. Argument #1 is expected to be a integer');
      if (typeof text !== 'string') throw new TypeError('Invalid arguments. Argument #2 is expected to be a string');
      if (typeof success !== 'boolean') throw invalid('. Argument #3 is expected to be a boolean');
      // A value without a typed form fails the call with the reason: the native side would take
      // the reason for the value, or drop a message nested too deep.
      let converted;
      let succeeded = success;
      try {
        converted = CefV8ValueToValue(value);
      } catch (e) {
        converted = { t: VT.STRING, v: e.message };
        succeeded = false;
      }
      try {
        bridge.send(callbackResultMessage, [int(callId), { t: VT.STRING, v: text }, { t: VT.BOOL, v: succeeded }, converted]);
      } catch (e) {
        if (!(e instanceof RangeError)) throw e;
        // Above the message limit: the browser's call still gets its answer, a failure naming the limit.
        bridge.send(callbackResultMessage, [int(callId), { t: VT.STRING, v: '' }, { t: VT.BOOL, v: false },
          { t: VT.STRING, v: e.message }]);
      }
      return callId;
    }

    // Runs an answer: the request goes unless it is a persistent one that succeeded.
    function runAnswer(requestId, success, value, code, message) {
      const request = requests.get(requestId);
      if (!request) return;  // cancelled or already answered
      if (!success || !request.persistent) requests.delete(requestId);
      if (success) request.onSuccess.call(undefined, CefValueToV8Value(value));
      else request.onFailure.call(undefined, code, message);
    }

    bridge.onMessage((name, args) => {
      if (name === callbackResultMessage) throw new Error('The method or operation is not implemented.');
      if (name !== queryMessage || args[0].v !== contextId) return;
      const requestId = args[1].v;
      const success = args[2].v;
      if (success) postTask(() => runAnswer(requestId, true, args[3]));
      else postTask(() => runAnswer(requestId, false, undefined, args[3].v, args[4].v));
    });
    bridge.onRelease(() => sendCancel(0));

    const functions = [[config.queryFunction, sendQuery], [config.cancelFunction, cancelQuery],
      [config.callbackResultFunction, sendCallbackResult]];
    for (const [name, fn] of functions) {
      Object.defineProperty(root, name, { value: fn, writable: false, enumerable: false, configurable: false });
    }
  }

  if (typeof module !== 'undefined' && module.exports) {
    module.exports = { install };
    return;
  }
  // Registered without names, the script takes the default ones.
  const names = config || {
    queryFunction: 'cefclientSendQuery',
    cancelFunction: 'cefclientCancelQuery',
    callbackResultFunction: 'cefclientSendCallbackResult',
  };
  if (typeof __cefBridge !== 'undefined' && __cefBridge) install(root, __cefBridge, names);  // eslint-disable-line no-undef
})(typeof window !== 'undefined' ? window : globalThis,
  typeof CEF_ROUTER_CONFIG !== 'undefined' ? CEF_ROUTER_CONFIG : null);  // eslint-disable-line no-undef
