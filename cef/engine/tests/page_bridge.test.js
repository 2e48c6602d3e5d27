'use strict';
const test = require('node:test');
const assert = require('node:assert');
const vm = require('node:vm');
const bridge = require('../js/page_bridge.js');

const VT = bridge.VT;
const double = (v) => ({ t: VT.DOUBLE, v });

// 2024-02-29T13:45:30.250Z (a Thursday), and 4000000000, as the browser side's tests pin them.
const LEAP_DAY = new Date(Date.UTC(2024, 1, 29, 13, 45, 30, 250));
const LEAP_DAY_TAGGED = { t: VT.BINARY, v: 'AgAAACAAAADoBwAAAgAAAAQAAAAdAAAADQAAAC0AAAAeAAAA+gAAAA==' };
const UINT_TAGGED = { t: VT.BINARY, v: 'AQAAAAQAAAAAKGvuAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==' };

test('page values become typed values', () => {
  const sparse = [];
  sparse[1] = 1;
  const cases = [
    ['boolean', true, { t: VT.BOOL, v: true }],
    ['int32 number', 42, double(42)],
    ['zero', 0, double(0)],
    ['uint32 number', 4294967295, double(4294967295)],
    ['fraction', -1.5, double(-1.5)],
    ['null', null, { t: VT.NULL }],
    ['undefined', undefined, { t: VT.NULL }],
    ['string', 'é😀', { t: VT.STRING, v: 'é😀' }],
    ['lone high surrogate at the end', 'a\ud83d', { t: VT.STRING, v: 'a\ufffd' }],
    ['date', LEAP_DAY, LEAP_DAY_TAGGED],
    ['date of another frame', vm.runInNewContext('new Date(Date.UTC(2024, 1, 29, 13, 45, 30, 250))'), LEAP_DAY_TAGGED],
    ['array', [1, 'a', [true]], { t: VT.LIST, v: [double(1), { t: VT.STRING, v: 'a' }, { t: VT.LIST, v: [{ t: VT.BOOL, v: true }] }] }],
    ['array of another frame', vm.runInNewContext('[2]'), { t: VT.LIST, v: [double(2)] }],
    ['sparse array', sparse, { t: VT.LIST, v: [{ t: VT.NULL }, double(1)] }],
    ['object', { k: [], n: null }, { t: VT.DICTIONARY, v: { k: { t: VT.LIST, v: [] }, n: { t: VT.NULL } } }],
    ['typed array', new Uint8Array([7, 8]), { t: VT.DICTIONARY, v: { 0: double(7), 1: double(8) } }],
    ['boxed boolean', new Boolean(true), { t: VT.DICTIONARY, v: {} }],
    ['symbol', Symbol('s'), { t: VT.NULL }],
    ['big integer', 10n, { t: VT.NULL }],
  ];
  for (const [what, value, typed] of cases) {
    assert.deepStrictEqual(bridge.CefV8ValueToValue(value), typed, what);
  }
  const proto = bridge.CefV8ValueToValue(JSON.parse('{"__proto__": 1}'));
  assert.strictEqual(JSON.stringify(proto), '{"t":7,"v":{"__proto__":{"t":4,"v":1}}}');
  assert.deepStrictEqual(bridge.CefV8ArrayToList([true, 2.5]), [{ t: VT.BOOL, v: true }, double(2.5)]);
});

test('page values without a typed form are refused with the reason', () => {
  const nonFinite = 'remote procedure call failed: cannot serialize non-finite values (NaN and +/- infinity)';
  const fn = 'remote procedure call failed: cannot serialize javascript Function object';
  const emptyKey = 'remote procedure call failed: cannot serialize key-value when key is empty';
  const tooDeep = 'remote procedure call failed: cannot serialize values nested deeper than 200 levels';
  // `levels` arrays (or objects) around 1: its innermost value is at depth `levels`.
  const nested = (levels, wrap = (v) => [v]) => { let v = 1; for (let i = 0; i < levels; ++i) v = wrap(v); return v; };
  const cases = [
    ['NaN', NaN, nonFinite],
    ['infinity', Infinity, nonFinite],
    ['negative infinity', -Infinity, nonFinite],
    ['NaN in an array', [1, NaN], nonFinite],
    ['function', () => 1, fn],
    ['class', class {}, fn],
    ['function-valued property', { a: 1, f() {} }, fn],
    ['empty key', { '': 1 }, emptyKey],
    ['empty key deep down', [{ a: { '': 1 } }], emptyKey],
    ['arrays 201 deep', nested(201), tooDeep],
    ['objects 201 deep', nested(201, (v) => ({ a: v })), tooDeep],
    ['100,000 deep', nested(100000), tooDeep],
  ];
  for (const [what, value, text] of cases) {
    assert.throws(() => bridge.CefV8ValueToValue(value), { name: 'Error', message: text }, what);
  }
  assert.throws(() => bridge.CefV8ArrayToList(['x', () => 1]), { message: fn });
  assert.throws(() => bridge.CefV8ArrayToList([nested(200)]), { message: tooDeep }, 'a list argument\'s items are at 1');
  assert.strictEqual(JSON.stringify(bridge.CefV8ValueToValue(nested(200))).split('[').length - 1, 200, 'the limit itself');
});

test('typed values become page values', () => {
  const cases = [
    ['invalid', { t: VT.INVALID }, undefined],
    ['unknown type', { t: 42 }, undefined],
    ['null', { t: VT.NULL }, null],
    ['boolean', { t: VT.BOOL, v: false }, false],
    ['int', { t: VT.INT, v: -7 }, -7],
    ['double', double(2.5), 2.5],
    ['NaN', double('NaN'), NaN],
    ['infinity', double('Infinity'), Infinity],
    ['negative infinity', double('-Infinity'), -Infinity],
    ['string', { t: VT.STRING, v: 'x\udc00\ud83d\ude00\uffff' }, 'x\ufffd😀\ufffd'],
    ['plain binary', { t: VT.BINARY, v: 'AP8Q' }, undefined],
    ['tagged unsigned', UINT_TAGGED, 4000000000],
    ['tagged date', LEAP_DAY_TAGGED, LEAP_DAY],
    ['list', { t: VT.LIST, v: [{ t: VT.INT, v: 1 }, { t: VT.NULL }] }, [1, null]],
    ['dictionary', { t: VT.DICTIONARY, v: { a: { t: VT.LIST, v: [] }, b: { t: VT.STRING, v: 's' } } }, { a: [], b: 's' }],
  ];
  for (const [what, typed, value] of cases) {
    assert.deepStrictEqual(bridge.CefValueToV8Value(typed), value, what);
  }
  const proto = bridge.CefValueToV8Value(JSON.parse('{"t": 7, "v": {"__proto__": {"t": 3, "v": 1}}}'));
  assert.strictEqual(Object.getPrototypeOf(proto), Object.prototype);
  assert.deepStrictEqual(Object.getOwnPropertyDescriptor(proto, '__proto__'),
    { value: 1, writable: true, enumerable: true, configurable: true });
});

test('tagged binaries are read from their first 40 bytes only', () => {
  const bytes = (words) => {
    const view = new DataView(new ArrayBuffer(4 * words.length));
    words.forEach((w, i) => view.setInt32(4 * i, w, true));
    return { t: VT.BINARY, v: Buffer.from(view.buffer).toString('base64') };
  };
  const cases = [
    ['unsigned, longer than 40 bytes', [1, 4, 9, 0, 0, 0, 0, 0, 0, 0, 5], 9],
    ['unsigned, payload beyond its size ignored', [1, 4, 9, -1, -1, -1, -1, -1, -1, -1], 9],
    ['kind 1 with the date size', [1, 32, 9, 0, 0, 0, 0, 0, 0, 0], undefined],
    ['kind 2 with the unsigned size', [2, 4, 9, 0, 0, 0, 0, 0, 0, 0], undefined],
    ['36 bytes', [1, 4, 9, 0, 0, 0, 0, 0, 0], undefined],
  ];
  for (const [what, words, value] of cases) {
    assert.deepStrictEqual(bridge.CefValueToV8Value(bytes(words)), value, what);
  }
});

test('dates come back as the same instant through the message text', () => {
  const early = new Date(0);
  early.setUTCFullYear(50, 0, 2);
  for (const date of [LEAP_DAY, early, new Date(-1)]) {
    const typed = JSON.parse(bridge.encodeMessage('m', [bridge.CefV8ValueToValue(date)])).args[0];
    assert.strictEqual(bridge.CefValueToV8Value(typed).getTime(), date.getTime(), date.toISOString());
  }
});

test('unpaired surrogates become replacement characters', () => {
  const cases = [
    ['', ''],
    ['plain é€', 'plain é€'],
    ['😀', '😀'],
    ['\ud83d', '\ufffd'],
    ['\ud83db', '\ufffdb'],
    ['\ud83d\ud83d\ude00', '\ufffd😀'],
    ['\ude00\ud83d', '\ufffd\ufffd'],
    ['a\udc00\ud800\udc00\udc00b', 'a\ufffd\ud800\udc00\ufffdb'],
    ['\ufffe\uffff\ufffd\ufffc', '\ufffd\ufffd\ufffd\ufffc'],
  ];
  for (const [input, output] of cases) assert.strictEqual(bridge.FilterUnpairedSurrogates(input), output);
});

test('messages and their typed values pass the channel unchanged', () => {
  assert.throws(() => bridge.decodeMessage('{"name": 1, "args": []}'), TypeError);
  assert.throws(() => bridge.decodeMessage('not json'), SyntaxError);
  const args = [{ t: VT.INT, v: 7 }, { t: VT.BINARY, v: 'AP8Q' }, double('NaN')];
  assert.deepStrictEqual(bridge.decodeMessage(bridge.encodeMessage('m', args)), { name: 'm', args });
});

test('messages sent before the channel is up go out in order once it is', () => {
  const sent = [];
  let ready;
  let receive;
  const b = bridge.createBridge((r, recv) => { ready = r; receive = recv; });
  b.send('first', [{ t: VT.INT, v: 1 }]);
  b.send('second', []);
  assert.deepStrictEqual(sent, []);
  ready((text) => sent.push(JSON.parse(text)));
  b.send('third');
  assert.deepStrictEqual(sent.map((m) => m.name), ['first', 'second', 'third']);
  assert.deepStrictEqual(sent[0].args, [{ t: VT.INT, v: 1 }]);
  assert.deepStrictEqual(sent[2].args, []);

  const got = [];
  b.onMessage(() => { throw new Error('a broken listener'); });
  b.onMessage((name, a) => got.push([name, a]));
  const originalError = console.error;
  console.error = () => {};
  try {
    receive(bridge.encodeMessage('reply', [{ t: VT.BOOL, v: true }]));
  } finally {
    console.error = originalError;
  }
  assert.deepStrictEqual(got, [['reply', [{ t: VT.BOOL, v: true }]]]);
});

test('a message up to the limit goes out; a longer one throws a RangeError naming the limit', () => {
  const sent = [];
  const limit = 1 << 20;
  const b = bridge.createBridge((ready) => ready((text) => sent.push(text)), limit);
  const overhead = bridge.encodeMessage('m', [{ t: VT.STRING, v: '' }]).length;
  const message = (length) => [{ t: VT.STRING, v: 'x'.repeat(length - overhead) }];
  b.send('m', message(limit));
  assert.strictEqual(sent.length, 1);
  assert.strictEqual(sent[0].length, limit);
  const refused = { name: 'RangeError', message: 'The message is longer than the limit of 1048576 characters (1 MiB)' };
  assert.throws(() => b.send('m', message(limit + 1)), refused);
  // Refused on its strings before its text is made, nested ones and keys included.
  const nested = { t: VT.DICTIONARY, v: { ['k'.repeat(10)]: { t: VT.LIST, v: [{ t: VT.STRING, v: 'x'.repeat(limit - 9) }] } } };
  const stringify = JSON.stringify;
  JSON.stringify = () => assert.fail('the text was made');
  try {
    assert.throws(() => b.send('m', [nested]), refused);
  } finally {
    JSON.stringify = stringify;
  }
  assert.strictEqual(sent.length, 1, 'nothing of either went out');
  // Two million elements: too long a text, not too deep a walk.
  assert.throws(() => b.send('m', [{ t: VT.LIST, v: new Array(2000000).fill({ t: VT.INT, v: 1 }) }]), refused);
});

test('window.open reports its target and features before it opens, converting each argument once', () => {
  const events = [];
  const win = {
    document: { baseURI: 'http://127.0.0.1:8000/dir/page.html' },
    open(...args) { events.push(['open', args]); return 'opened'; },
  };
  bridge.wrapOpen(win, (...report) => events.push(['report', report]));
  let conversions = 0;
  const name = { toString() { ++conversions; return 'child'; } };
  assert.strictEqual(win.open('next.html', name, 'width=400'), 'opened');
  assert.strictEqual(conversions, 1);
  assert.deepStrictEqual(events, [
    ['report', ['http://127.0.0.1:8000/dir/next.html', 'child', 'width=400']],
    ['open', ['next.html', 'child', 'width=400']],
  ]);

  events.length = 0;
  win.open();
  win.open('', '_BLANK');
  assert.deepStrictEqual(events, [
    ['report', ['about:blank', '', '']], ['open', []],
    ['report', ['about:blank', '', '']], ['open', ['', '_BLANK']],
  ]);

  events.length = 0;
  win.open('http://[bad', 'x');  // no report for a URL the real open rejects
  assert.deepStrictEqual(events, [['open', ['http://[bad', 'x']]]);
});
