'use strict';
const test = require('node:test');
const assert = require('node:assert');
const pageBridge = require('../js/page_bridge.js');
const router = require('../js/message_router.js');

const { VT } = pageBridge;
const CONFIG = {
  queryFunction: 'cefclientSendQuery',
  cancelFunction: 'cefclientCancelQuery',
  callbackResultFunction: 'cefclientSendCallbackResult',
};
const int = (v) => ({ t: VT.INT, v });
const INT32_MAX = 2147483647;
const INT32_MIN = -2147483648;

// A frame's window with the router installed over a real bridge whose transport is a list.
function setUp({ contextId = 5, lastRequestId, root = {}, limit } = {}) {
  const sent = [];
  const bridge = pageBridge.createBridge((ready) => ready((text) => sent.push(JSON.parse(text))), limit);
  if (contextId) bridge.setContext(contextId);
  router.install(root, bridge, CONFIG, lastRequestId);
  const answer = (args) => bridge.deliver(JSON.stringify({ name: 'cefclientSendQueryMsg', args }));
  return { root, bridge, sent, answer };
}

const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));
const noop = () => {};

test('the three functions are read-only, hidden and fixed', () => {
  const { root } = setUp();
  for (const name of Object.values(CONFIG)) {
    const d = Object.getOwnPropertyDescriptor(root, name);
    assert.strictEqual(typeof d.value, 'function', name);
    assert.deepStrictEqual([d.writable, d.enumerable, d.configurable], [false, false, false], name);
  }
});

test('wrong arguments throw their texts and send nothing', () => {
  const { root, sent } = setUp();
  const q = (...a) => () => root.cefclientSendQuery(...a);
  const c = (...a) => () => root.cefclientCancelQuery(...a);
  const r = (...a) => () => root.cefclientSendCallbackResult(...a);
  const cases = [
    [q('f', [], noop), 'Invalid arguments. 4 arguments are expected'],
    [q('f', [], noop, noop, noop), 'Invalid arguments. 4 arguments are expected'],
    [q('', [], noop, noop), 'Invalid arguments. Argument #1 is expected to be a non-empty string'],
    [q(1, [], noop, noop), 'Invalid arguments. Argument #1 is expected to be a non-empty string'],
    [q('f', {}, noop, noop), 'Invalid arguments. Argument #2 is expected to be an arguments array'],
    [q('f', [], 'x', noop), 'Invalid arguments. Argument #3 is expected to be a function'],
    [q('f', [], noop, null), 'Invalid arguments. Argument #4 is expected to be a function'],
    [q('f', [NaN], noop, noop),
      'Value conversion failed: remote procedure call failed: cannot serialize non-finite values (NaN and +/- infinity)'],
    [q('f', [{ a: noop }], noop, noop),
      'Value conversion failed: remote procedure call failed: cannot serialize javascript Function object'],
    [c(), 'Invalid arguments; expecting a single integer'],
    [c(1, 2), 'Invalid arguments; expecting a single integer'],
    [c(1.5), 'Invalid arguments; expecting a single integer'],
    [c('1'), 'Invalid arguments; expecting a single integer'],
    [c(INT32_MAX + 1), 'Invalid arguments; expecting a single integer'],
    [r(1, '', true), 'Invalid arguments. 4 argument are expected'],
    [r(1.5, '', true, 0), 'Invalid arguments. Argument #1 is expected to be a integer'],
    [r(1, 2, true, 0), 'Invalid arguments. Argument #2 is expected to be a string'],
    [r(1, '', 1, 0), 'Invalid arguments. Argument #3 is expected to be a boolean'],
  ];
  for (const [call, text] of cases) assert.throws(call, { message: text }, text);
  assert.deepStrictEqual(sent, []);
});

test('a query goes out with its ids and its answer runs in a later task', async () => {
  const { root, sent, answer } = setUp();
  const results = [];
  const id = root.cefclientSendQuery('op', [42, 'a', [true]], (v) => results.push(['ok', v]), noop);
  assert.strictEqual(id, 1);
  assert.deepStrictEqual(sent, [{
    name: 'cefclientSendQueryMsg',
    args: [int(5), int(1), { t: VT.STRING, v: 'op' },
      { t: VT.LIST, v: [{ t: VT.DOUBLE, v: 42 }, { t: VT.STRING, v: 'a' }, { t: VT.LIST, v: [{ t: VT.BOOL, v: true }] }] },
      { t: VT.BOOL, v: false }],
  }]);
  const failing = root.cefclientSendQuery('op', [], noop, (code, text) => results.push(['failed', code, text]));
  assert.strictEqual(failing, 2);

  answer([int(5), int(1), { t: VT.BOOL, v: true }, { t: VT.DICTIONARY, v: { n: { t: VT.INT, v: 3 } } }]);
  answer([int(5), int(2), { t: VT.BOOL, v: false }, int(-1), { t: VT.STRING, v: 'The query has been canceled' }]);
  assert.deepStrictEqual(results, [], 'not inside the message');
  await nextTask();
  assert.deepStrictEqual(results, [['ok', { n: 3 }], ['failed', -1, 'The query has been canceled']]);

  // Answers to requests that are done, or of another context, are dropped.
  answer([int(5), int(1), { t: VT.BOOL, v: true }, { t: VT.NULL }]);
  root.cefclientSendQuery('op', [], (v) => results.push(['late', v]), noop);
  answer([int(6), int(3), { t: VT.BOOL, v: true }, { t: VT.NULL }]);
  await nextTask();
  assert.strictEqual(results.length, 2);
});

test('in a page, answers run as scheduler tasks and what they throw is reported', async () => {
  const tasks = [];
  const reported = [];
  const scheduler = { postTask: (fn) => { tasks.push(fn); return Promise.resolve(); } };
  const { root, answer } = setUp({ root: { scheduler, reportError: (e) => reported.push(e.message) } });
  const results = [];
  root.cefclientSendQuery('op', [], (v) => { results.push(v); throw new Error('page bug'); }, noop);
  root.cefclientSendQuery('op', [], (v) => results.push(v), noop);
  answer([int(5), int(1), { t: VT.BOOL, v: true }, { t: VT.INT, v: 1 }]);
  answer([int(5), int(2), { t: VT.BOOL, v: true }, { t: VT.INT, v: 2 }]);
  assert.deepStrictEqual([tasks.length, results], [2, []], 'not inside the message');
  for (const task of tasks) task();
  assert.deepStrictEqual(results, [1, 2]);
  assert.deepStrictEqual(reported, ['page bug']);
});

test('queries wait for the context id and then carry it', () => {
  const { root, bridge, sent } = setUp({ contextId: 0 });
  root.cefclientSendQuery('op', [], noop, noop);
  assert.deepStrictEqual(sent, []);
  bridge.setContext(9);
  assert.deepStrictEqual(sent[0].args.slice(0, 2), [int(9), int(1)]);
});

test('request ids wrap around and never take 0', () => {
  const cases = [
    [INT32_MAX - 1, [INT32_MAX, INT32_MIN, INT32_MIN + 1]],
    [-2, [-1, 1, 2]],
  ];
  for (const [last, expected] of cases) {
    const { root, sent } = setUp({ lastRequestId: last });
    const ids = expected.map(() => root.cefclientSendQuery('op', [], noop, noop));
    assert.deepStrictEqual(ids, expected);
    assert.deepStrictEqual(sent.map((m) => m.args[1].v), expected);
  }
});

test('a cancelled request is dropped, its answer ignored, and a cancel sent once', async () => {
  const { root, sent, answer } = setUp();
  const ran = [];
  const id = root.cefclientSendQuery('op', [], () => ran.push('success'), () => ran.push('failure'));
  sent.length = 0;
  assert.strictEqual(root.cefclientCancelQuery(0), false);
  assert.deepStrictEqual(sent, [], 'cancelling 0 sends nothing');
  assert.strictEqual(root.cefclientCancelQuery(id), true);
  assert.strictEqual(root.cefclientCancelQuery(id), false);
  assert.deepStrictEqual(sent, [{ name: 'cefclientCancelQueryMsg', args: [int(5), int(id)] }]);
  answer([int(5), int(id), { t: VT.BOOL, v: false }, int(-1), { t: VT.STRING, v: 'x' }]);
  await nextTask();
  assert.deepStrictEqual(ran, [], 'no function of a cancelled request runs');
});

test('the document going sends one cancel for all its requests, and none without requests', () => {
  const { root, bridge, sent } = setUp();
  bridge.release();
  assert.deepStrictEqual(sent, []);
  root.cefclientSendQuery('a', [], noop, noop);
  root.cefclientSendQuery('b', [], noop, noop);
  sent.length = 0;
  bridge.release();
  assert.deepStrictEqual(sent, [{ name: 'cefclientCancelQueryMsg', args: [int(5), int(0)] }]);
  assert.strictEqual(root.cefclientCancelQuery(1), false, 'the requests are gone');
});

test('a callback result goes out as given; a value without a typed form fails with its error text', () => {
  const { root, sent } = setUp();
  assert.strictEqual(root.cefclientSendCallbackResult(7, 'text', true, { a: [1] }), 7);
  assert.strictEqual(root.cefclientSendCallbackResult(-3, '', true, noop), -3);
  assert.deepStrictEqual(sent, [
    { name: 'cefclientSendCallbackResultMsg',
      args: [int(7), { t: VT.STRING, v: 'text' }, { t: VT.BOOL, v: true },
        { t: VT.DICTIONARY, v: { a: { t: VT.LIST, v: [{ t: VT.DOUBLE, v: 1 }] } } }] },
    { name: 'cefclientSendCallbackResultMsg',
      args: [int(-3), { t: VT.STRING, v: '' }, { t: VT.BOOL, v: false },
        { t: VT.STRING, v: 'remote procedure call failed: cannot serialize javascript Function object' }] },
  ]);
});

test('above the message limit a query fails with the limit text and a callback result goes as a failure', async () => {
  const limit = 1 << 20;
  const tooLarge = 'x'.repeat(limit);
  const text = /^The message is longer than the limit of 1048576 characters \(1 MiB\)$/;
  for (const contextId of [5, 0]) {  // sent at once, or once the context id came
    const { root, bridge, sent } = setUp({ contextId, limit });
    const failures = [];
    const id = root.cefclientSendQuery('op', [tooLarge], noop, (code, message) => failures.push([code, message]));
    root.cefclientSendQuery('op', ['x'.repeat(limit - 1024)], noop, noop);
    if (!contextId) bridge.setContext(5);
    await nextTask();
    assert.strictEqual(failures.length, 1);
    assert.strictEqual(failures[0][0], -2);
    assert.match(failures[0][1], text);
    assert.deepStrictEqual(sent.map((m) => m.args[1].v), [id + 1], 'only the query below the limit went out');
    assert.strictEqual(root.cefclientCancelQuery(id), false, 'the failed request is gone');
  }
  const { root, sent } = setUp({ limit });
  root.cefclientSendCallbackResult(3, 'done', true, tooLarge);
  root.cefclientSendCallbackResult(4, 'done', true, 'x'.repeat(limit - 1024));
  assert.deepStrictEqual(sent.map((m) => [m.args[0].v, m.args[2].v]), [[3, false], [4, true]]);
  assert.match(sent[0].args[3].v, text);
});

test('a callback-result message arriving at the page is refused', () => {
  const { bridge } = setUp();
  const errors = [];
  const original = console.error;
  console.error = (text) => errors.push(String(text));
  try {
    bridge.deliver(JSON.stringify({ name: 'cefclientSendCallbackResultMsg', args: [] }));
  } finally {
    console.error = original;
  }
  assert.deepStrictEqual(errors, ['message listener failed: Error: The method or operation is not implemented.']);
});
