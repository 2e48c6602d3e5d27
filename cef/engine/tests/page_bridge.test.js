'use strict';
const test = require('node:test');
const assert = require('node:assert');
const bridge = require('../js/page_bridge.js');

const VT = bridge.VT;

test('values keep their types through encoding', () => {
  const cases = [
    [null, { t: VT.NULL }],
    [undefined, { t: VT.NULL }],
    [true, { t: VT.BOOL, v: true }],
    [2147483647, { t: VT.INT, v: 2147483647 }],
    [2147483648, { t: VT.DOUBLE, v: 2147483648 }],
    [-0.5, { t: VT.DOUBLE, v: -0.5 }],
    [NaN, { t: VT.DOUBLE, v: 'NaN' }],
    [-Infinity, { t: VT.DOUBLE, v: '-Infinity' }],
    ['é😀', { t: VT.STRING, v: 'é😀' }],
    [new Uint8Array([0, 255]), { t: VT.BINARY, v: 'AP8=' }],
    [[1, 'a'], { t: VT.LIST, v: [{ t: VT.INT, v: 1 }, { t: VT.STRING, v: 'a' }] }],
    [{ k: [] }, { t: VT.DICTIONARY, v: { k: { t: VT.LIST, v: [] } } }],
  ];
  for (const [value, typed] of cases) {
    assert.deepStrictEqual(bridge.encodeValue(value), typed);
    const back = bridge.decodeValue(typed);
    assert.deepStrictEqual(back, value === undefined ? null : value);
  }
});

test('values without a typed form are refused', () => {
  assert.throws(() => bridge.encodeValue(() => 1), TypeError);
  assert.throws(() => bridge.encodeValue(Symbol('s')), TypeError);
  assert.throws(() => bridge.decodeValue({ t: 42 }), TypeError);
  assert.throws(() => bridge.decodeMessage('{"name": 1, "args": []}'), TypeError);
  assert.throws(() => bridge.decodeMessage('not json'), SyntaxError);
});

test('messages sent before the channel is up go out in order once it is', () => {
  const sent = [];
  let ready;
  let receive;
  const b = bridge.createBridge((r, recv) => { ready = r; receive = recv; });
  b.send('first', [1]);
  b.send('second', []);
  assert.deepStrictEqual(sent, []);
  ready((text) => sent.push(JSON.parse(text)));
  b.send('third', ['x']);
  assert.deepStrictEqual(sent.map((m) => m.name), ['first', 'second', 'third']);
  assert.deepStrictEqual(sent[0].args, [{ t: VT.INT, v: 1 }]);

  const got = [];
  b.onMessage(() => { throw new Error('a broken listener'); });
  b.onMessage((name, args) => got.push([name, args]));
  const originalError = console.error;
  console.error = () => {};
  try {
    receive(bridge.encodeMessage('reply', [{ a: true }]));
  } finally {
    console.error = originalError;
  }
  assert.deepStrictEqual(got, [['reply', [{ a: true }]]]);
});
