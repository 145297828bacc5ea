// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// Corners of the client where the channel and its proxies meet: request ids,
// which proxies travel as references, and objects that the opening exchange
// brings in nested inside property values.

const { describe, it, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const { QTarvel } = require(path.join(__dirname, '../../../src/tarvel/client/qtarvel.js'));
const { types, captureConsole, calcDescription, plainDescription, ref, openChannel } =
    require('./fake-transport.js');

describe('client edge cases', () => {
    let output;
    beforeEach(() => { output = captureConsole(); });
    afterEach(() => { assert.deepEqual(output.restore(), {}, 'unexpected console output'); });

    describe('exec', () => {
        it('sends a message that has its own id unchanged when no callback is given', () => {
            const { transport, channel } = openChannel(QTarvel, {});
            channel.exec({ type: types.invokeMethod, id: 'mine' });
            assert.deepEqual(transport.sent, ['{"type":6,"id":"mine"}']);
            assert.equal(channel.execId, 1);
            assert.deepEqual(channel.execCallbacks, {});
        });

        it('restarts the counter at Number.MIN_VALUE before it refuses a message with its own id', () => {
            const { transport, channel } = openChannel(QTarvel, {});
            channel.execId = Number.MAX_VALUE;
            channel.exec({ type: types.invokeMethod, id: 1 }, () => {});
            assert.deepEqual(output.take('error'), [['Cannot exec message with property id: {"type":6,"id":1}']]);
            assert.equal(channel.execId, Number.MIN_VALUE);
            assert.deepEqual(transport.sent, []);
        });
    });

    describe('proxies as values sent to the host', () => {
        // Only a proxy given directly becomes a reference; anything holding one
        // is sent as it is, the proxy turned into JSON like any other object.
        const cases = [
            { name: 'a proxy given directly', make: (other) => other, reference: true },
            { name: 'a proxy inside an array', make: (other) => [other], reference: false, pick: (v) => v[0] },
            { name: 'a proxy inside a plain object', make: (other) => ({ target: other }), reference: false, pick: (v) => v.target },
        ];
        for (const c of cases) {
            it(`${c.name}, as a method argument and as a property value`, () => {
                const { transport, channel } = openChannel(QTarvel, { calc: calcDescription(), other: plainDescription() });
                const { calc, other } = channel.objects;
                calc.scale(c.make(other), () => {});
                calc.label = c.make(other);
                const [call, write] = transport.take();
                const asJson = JSON.parse(JSON.stringify(other));
                const expected = c.reference ? { id: 'other' } : asJson;
                const pick = c.pick || ((v) => v);
                assert.deepEqual(pick(call.args[0]), expected);
                assert.deepEqual(pick(write.value), expected);
                if (!c.reference)
                    assert.equal(pick(write.value).__id__, 'other');
            });
        }

        it('sends a proxy as a reference while its id is present in objects, also when another proxy holds that id', () => {
            const { transport, channel } = openChannel(QTarvel, { calc: calcDescription(), other: plainDescription() });
            const { calc, other } = channel.objects;
            const Proxy = Object.getPrototypeOf(other).constructor;
            new Proxy('other', plainDescription(), channel);
            assert.notEqual(channel.objects.other, other);
            calc.scale(other, () => {});
            assert.deepEqual(transport.take()[0].args, [{ id: 'other' }]);
        });
    });

    describe('objects nested in the init answer', () => {
        // "first" holds a wrapped object that the host describes inline, and that
        // wrapped object holds "second", which is described after "first".
        function openNested() {
            const inner = plainDescription([[1, 'peer', [1, 5], ref('second')], [2, 'same', [], ref('{w}')]]);
            return openChannel(QTarvel, {
                first: plainDescription([[1, 'held', [1, 5], ref('{w}', inner)], [2, 'again', [], [ref('{w}', inner)]]]),
                second: plainDescription(),
            });
        }

        it('builds one proxy for a wrapped object, whose own references reach objects described later', () => {
            const { transport, channel } = openNested();
            const { first, second } = channel.objects;
            const w = channel.objects['{w}'];
            assert.deepEqual(Object.keys(channel.objects), ['first', 'second', '{w}']);
            assert.equal(first.held, w);
            assert.equal(first.again[0], w);
            assert.equal(w.peer, second);
            assert.equal(w.same, w);
            assert.deepEqual(transport.sent, []);
        });

        it('cleans up such a wrapped object on its destroyed signal, but leaves the registered ones', () => {
            const { transport, channel } = openNested();
            const w = channel.objects['{w}'];
            transport.deliver({ type: types.signal, object: '{w}', signal: 0, args: [ref('{w}')] });
            transport.deliver({ type: types.signal, object: 'first', signal: 0, args: [ref('first')] });
            assert.deepEqual(Object.keys(channel.objects), ['first', 'second']);
            assert.deepEqual(Object.keys(w), []);
            assert.equal(typeof channel.objects.first.deleteLater, 'function');
            assert.equal(channel.objects.first.held, w);
            assert.deepEqual(transport.sent, []);
        });
    });
});
