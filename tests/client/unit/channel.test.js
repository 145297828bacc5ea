// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// The client channel.

const { describe, it, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const { QTarvel } = require(path.join(__dirname, '../../../src/tarvel/client/qtarvel.js'));
const { types, createFakeTransport, captureConsole, calcDescription, plainDescription, ref, openChannel } =
    require('./fake-transport.js');

const badTransportText = 'The QTarvel expects a transport object with a send function and onmessage callback property.';

describe('client channel', () => {
    let output;
    beforeEach(() => { output = captureConsole(); });
    afterEach(() => { assert.deepEqual(output.restore(), {}, 'unexpected console output'); });

    describe('constructor with a bad transport', () => {
        const cases = [
            { name: 'an object without send', make: () => ({ onmessage: 'untouched' }), given: 'object, transport.send: undefined' },
            { name: 'an object whose send is not a function', make: () => ({ send: 'text', onmessage: 'untouched' }), given: 'object, transport.send: string' },
            { name: 'null', make: () => null, given: 'object, transport.send: undefined' },
            { name: 'undefined', make: () => undefined, given: 'undefined, transport.send: undefined' },
            { name: 'a number', make: () => 42, given: 'number, transport.send: undefined' },
            { name: 'a string', make: () => 'ws://127.0.0.1', given: 'string, transport.send: undefined' },
            { name: 'a function that has send', make: () => Object.assign(() => {}, { send() { throw new Error('sent'); } }), given: 'function, transport.send: function' },
            { name: 'a boolean', make: () => true, given: 'boolean, transport.send: undefined' },
        ];
        for (const c of cases) {
            it(`reports ${c.name}, builds no members and sends nothing`, () => {
                const transport = c.make();
                let initCalled = false;
                const channel = new QTarvel(transport, () => { initCalled = true; });
                assert.deepEqual(Object.keys(channel), []);
                assert.ok(channel instanceof QTarvel);
                assert.deepEqual(output.take('error'), [[badTransportText + ' Given is: transport: ' + c.given]]);
                if (transport !== null && typeof transport === 'object')
                    assert.equal(transport.onmessage, 'untouched');
                assert.equal(initCalled, false);
            });
        }

        it('reports a call without arguments like an undefined transport', () => {
            const channel = new QTarvel();
            assert.deepEqual(Object.keys(channel), []);
            assert.deepEqual(output.take('error'), [[badTransportText + ' Given is: transport: undefined, transport.send: undefined']]);
        });
    });

    describe('misuse of the client\'s own API', () => {
        const cases = [
            { name: 'an initCallback that is not a function', run: () => new QTarvel(createFakeTransport(), 'ready') },
            { name: 'an initCallback that is an object', run: () => new QTarvel(createFakeTransport(), {}) },
            { name: 'exec with a callback that is not a function', run: (channel) => channel.exec({ type: types.invokeMethod }, 'callback') },
            { name: 'exec of a string with a callback', run: (channel) => channel.exec('{"type":6}', () => {}) },
            { name: 'exec of null with a callback', run: (channel) => channel.exec(null, () => {}) },
        ];
        for (const c of cases) {
            it(`throws a TypeError at once for ${c.name}, sending nothing and recording nothing`, () => {
                const { transport, channel } = openChannel(QTarvel, {});
                assert.throws(() => c.run(channel), TypeError);
                assert.deepEqual(transport.sent, []);
                assert.deepEqual(channel.execCallbacks, {});
                assert.equal(channel.execId, 1);
            });
        }
    });

    describe('constructor', () => {
        it('sets its members in their documented order', () => {
            const transport = createFakeTransport();
            const channel = new QTarvel(transport);
            assert.deepEqual(Object.keys(channel), [
                'transport', 'send', 'execCallbacks', 'execId', 'exec', 'objects',
                'handleSignal', 'handleResponse', 'handlePropertyUpdate', 'debug',
            ]);
            assert.equal(channel.transport, transport);
            for (const member of ['send', 'exec', 'handleSignal', 'handleResponse', 'handlePropertyUpdate', 'debug'])
                assert.equal(typeof channel[member], 'function', member);
            assert.deepEqual(channel.objects, {});
            assert.deepEqual(Object.keys(channel.execCallbacks), ['0']);
            assert.equal(channel.execId, 1);
        });

        it('replaces the transport\'s onmessage with its handler', () => {
            const transport = createFakeTransport();
            const previous = () => {};
            transport.onmessage = previous;
            new QTarvel(transport);
            assert.equal(typeof transport.onmessage, 'function');
            assert.notEqual(transport.onmessage, previous);
        });

        it('sends init with id 0 as the only message, through send called on the transport', () => {
            const transport = createFakeTransport();
            new QTarvel(transport);
            assert.deepEqual(transport.sent, ['{"type":3,"id":0}']);
            assert.equal(transport.sendReceivers[0], transport);
        });

        it('does not call initCallback before the init answer', () => {
            const transport = createFakeTransport();
            let calls = 0;
            new QTarvel(transport, () => { ++calls; });
            assert.equal(calls, 0);
        });
    });

    describe('opening exchange', () => {
        it('builds a proxy per described object, unwraps properties once all exist, then calls initCallback, then sends idle', () => {
            const transport = createFakeTransport();
            const seen = [];
            const channel = new QTarvel(transport, (...args) => {
                const [given] = args;
                seen.push({
                    argumentCount: args.length,
                    given,
                    ids: Object.keys(given.objects),
                    peer: given.objects.first.peer,
                    sentMeanwhile: transport.take(),
                });
            });
            assert.deepEqual(transport.take(), [{ type: types.init, id: 0 }]);
            // "first" refers to "second", which is described after it.
            transport.deliver({
                type: types.response, id: 0, data: {
                    first: plainDescription([[1, 'peer', [1, 5], ref('second')]]),
                    second: plainDescription(),
                },
            });
            assert.equal(seen.length, 1);
            assert.equal(seen[0].argumentCount, 1);
            assert.equal(seen[0].given, channel);
            assert.deepEqual(seen[0].ids, ['first', 'second']);
            assert.equal(seen[0].peer, channel.objects.second);
            assert.deepEqual(seen[0].sentMeanwhile, []);
            assert.deepEqual(transport.sent, ['{"type":4}']);
            assert.equal(channel.objects.first.__id__, 'first');
        });

        it('sends idle after the init answer when no initCallback was given', () => {
            const transport = createFakeTransport();
            const channel = new QTarvel(transport);
            transport.take();
            transport.deliver({ type: types.response, id: 0, data: { calc: calcDescription() } });
            assert.deepEqual(transport.take(), [{ type: types.idle }]);
            assert.deepEqual(Object.keys(channel.objects), ['calc']);
        });

        const emptyAnswers = [
            { name: 'describes no objects', data: {} },
            { name: 'has no data', data: undefined },
            { name: 'has null data', data: null },
            { name: 'has a number as data', data: 5 },
        ];
        for (const c of emptyAnswers) {
            it(`still calls initCallback and sends idle when the init answer ${c.name}`, () => {
                const transport = createFakeTransport();
                let calls = 0;
                const channel = new QTarvel(transport, () => { ++calls; });
                transport.take();
                transport.deliver({ type: types.response, id: 0, data: c.data });
                assert.equal(calls, 1);
                assert.deepEqual(channel.objects, {});
                assert.deepEqual(transport.take(), [{ type: types.idle }]);
            });
        }

        it('sends idle after the init answer when initCallback throws, and reports the exception', () => {
            const transport = createFakeTransport();
            const failure = new Error('from page code');
            new QTarvel(transport, () => { throw failure; });
            transport.take();
            transport.deliver({ type: types.response, id: 0, data: { calc: calcDescription() } });
            assert.deepEqual(transport.take(), [{ type: types.idle }]);
            const errors = output.take('error');
            assert.equal(errors.length, 1);
            assert.ok(errors[0].includes(failure), 'the exception itself is reported');
        });

        it('serves a transport that answers init synchronously, inside send', () => {
            const transport = createFakeTransport({
                onSend(text, t) {
                    const message = JSON.parse(text);
                    if (message.type === types.init)
                        t.deliver({ type: types.response, id: message.id, data: { calc: calcDescription() } });
                },
            });
            const seen = [];
            const channel = new QTarvel(transport, (given) => {
                seen.push({ members: Object.keys(given), count: given.objects.calc.count });
            });
            assert.equal(seen.length, 1);
            assert.equal(seen[0].members.length, 10);
            assert.equal(seen[0].count, 3);
            assert.deepEqual(transport.take(), [{ type: types.init, id: 0 }, { type: types.idle }]);
            assert.deepEqual(channel.execCallbacks, {});
            assert.equal(channel.execId, 1);
        });
    });

    describe('send, exec and debug', () => {
        let transport;
        let channel;
        beforeEach(() => {
            ({ transport, channel } = openChannel(QTarvel, {}));
        });

        it('passes a string to the transport unchanged', () => {
            channel.send('{"type": 4}');
            assert.deepEqual(transport.sent, ['{"type": 4}']);
        });

        it('turns any other value into JSON text', () => {
            channel.send({ type: types.debug, data: [1, 'two'] });
            assert.deepEqual(transport.sent, ['{"type":5,"data":[1,"two"]}']);
        });

        const noCallbacks = [undefined, null, 0, false, ''];
        for (const callback of noCallbacks) {
            it(`sends a message unchanged and without id when the callback is ${JSON.stringify(callback) ?? 'undefined'}`, () => {
                const message = { type: types.idle };
                channel.exec(message, callback);
                assert.deepEqual(message, { type: types.idle });
                assert.deepEqual(transport.sent, ['{"type":4}']);
                assert.equal(channel.execId, 1);
                assert.deepEqual(channel.execCallbacks, {});
            });
        }

        it('numbers requests with a callback 1, 2, 3 after the init request 0 and records their callbacks', () => {
            const callbacks = [() => {}, () => {}, () => {}];
            for (const callback of callbacks)
                channel.exec({ type: types.invokeMethod, object: 'calc', method: 'reset', args: [] }, callback);
            assert.deepEqual(transport.take().map((m) => m.id), [1, 2, 3]);
            assert.deepEqual(Object.keys(channel.execCallbacks), ['1', '2', '3']);
            assert.deepEqual(Object.values(channel.execCallbacks), callbacks);
            assert.equal(channel.execId, 4);
        });

        it('gives an exec without callback no id and leaves the counter alone', () => {
            channel.exec({ type: types.invokeMethod }, () => {});
            channel.exec({ type: types.setProperty });
            channel.exec({ type: types.invokeMethod }, () => {});
            assert.deepEqual(transport.take(), [
                { type: types.invokeMethod, id: 1 },
                { type: types.setProperty },
                { type: types.invokeMethod, id: 2 },
            ]);
        });

        const ownIds = [
            { name: 'a number', message: () => ({ type: types.invokeMethod, id: 5 }), text: '{"type":6,"id":5}' },
            { name: 'zero', message: () => ({ type: types.invokeMethod, id: 0 }), text: '{"type":6,"id":0}' },
            { name: 'null', message: () => ({ type: types.invokeMethod, id: null }), text: '{"type":6,"id":null}' },
            { name: 'undefined', message: () => ({ type: types.invokeMethod, id: undefined }), text: '{"type":6}' },
        ];
        for (const c of ownIds) {
            it(`refuses a message whose own id is ${c.name}: reported, not sent, callback dropped`, () => {
                let called = false;
                channel.exec(c.message(), () => { called = true; });
                assert.deepEqual(output.take('error'), [['Cannot exec message with property id: ' + c.text]]);
                assert.deepEqual(transport.sent, []);
                assert.deepEqual(channel.execCallbacks, {});
                assert.equal(channel.execId, 1);
                transport.deliver({ type: types.response, id: 1, data: 1 });
                output.take('error');
                assert.equal(called, false);
            });
        }

        it('accepts a message whose id is only inherited, and gives it an own id', () => {
            const message = Object.create({ id: 'inherited' });
            message.type = types.invokeMethod;
            channel.exec(message, () => {});
            assert.deepEqual(transport.take(), [{ type: types.invokeMethod, id: 1 }]);
        });

        it('wraps the counter from Number.MAX_VALUE to Number.MIN_VALUE, the smallest positive number', () => {
            let answer;
            channel.execId = Number.MAX_VALUE;
            channel.exec({ type: types.invokeMethod }, (data) => { answer = data; });
            assert.deepEqual(transport.sent, ['{"type":6,"id":5e-324}']);
            assert.deepEqual(Object.keys(channel.execCallbacks), ['5e-324']);
            assert.equal(channel.execId, Number.MIN_VALUE + 1);
            transport.deliver({ type: types.response, id: Number.MIN_VALUE, data: 'wrapped' });
            assert.equal(answer, 'wrapped');
        });

        it('sends through the transport that is its current transport member', () => {
            const replacement = createFakeTransport();
            channel.transport = replacement;
            channel.send({ type: types.idle });
            assert.deepEqual(transport.sent, []);
            assert.deepEqual(replacement.sent, ['{"type":4}']);
            assert.equal(replacement.sendReceivers[0], replacement);
        });

        it('debug sends a debug message without id', () => {
            channel.debug('hello');
            assert.deepEqual(transport.sent, ['{"type":5,"data":"hello"}']);
            assert.equal(channel.execId, 1);
        });

        it('keeps working when its functions are called detached from the channel', () => {
            const { send, exec, debug } = channel;
            send({ type: types.idle });
            exec({ type: types.invokeMethod }, () => {});
            debug('detached');
            assert.deepEqual(transport.take(), [
                { type: types.idle },
                { type: types.invokeMethod, id: 1 },
                { type: types.debug, data: 'detached' },
            ]);
        });

        it('calls from one member to another go through the current members', () => {
            const sentThrough = [];
            channel.send = (data) => { sentThrough.push(data); };
            channel.exec({ type: types.invokeMethod }, () => {});
            channel.debug('x');
            assert.deepEqual(sentThrough, [{ type: types.invokeMethod, id: 1 }, { type: types.debug, data: 'x' }]);
            assert.deepEqual(transport.sent, []);

            const execed = [];
            channel.exec = (data, callback) => { execed.push([data, callback]); };
            transport.deliver({ type: types.propertyUpdate, data: [] });
            assert.deepEqual(execed, [[{ type: types.idle }, undefined]]);
        });
    });

    describe('message routing', () => {
        const routes = [
            { type: types.signal, handler: 'handleSignal' },
            { type: types.response, handler: 'handleResponse' },
            { type: types.propertyUpdate, handler: 'handlePropertyUpdate' },
        ];
        for (const route of routes) {
            it(`routes type ${route.type} given as text to ${route.handler}`, () => {
                const { transport, channel } = openChannel(QTarvel, {});
                const calls = [];
                for (const r of routes)
                    channel[r.handler] = (message) => { calls.push([r.handler, message]); };
                transport.deliver({ type: route.type, extra: [1] });
                assert.deepEqual(calls, [[route.handler, { type: route.type, extra: [1] }]]);
            });

            it(`routes type ${route.type} given as a parsed object to ${route.handler} without parsing`, () => {
                const { transport, channel } = openChannel(QTarvel, {});
                const calls = [];
                for (const r of routes)
                    channel[r.handler] = (message) => { calls.push([r.handler, message]); };
                const message = { type: route.type };
                transport.deliverParsed(message);
                assert.equal(calls.length, 1);
                assert.equal(calls[0][0], route.handler);
                assert.equal(calls[0][1], message);
            });
        }

        const invalidTypes = [
            { name: 'init (3)', type: types.init },
            { name: 'idle (4)', type: types.idle },
            { name: 'debug (5)', type: types.debug },
            { name: 'invokeMethod (6)', type: types.invokeMethod },
            { name: 'connectToSignal (7)', type: types.connectToSignal },
            { name: 'disconnectFromSignal (8)', type: types.disconnectFromSignal },
            { name: 'setProperty (9)', type: types.setProperty },
            { name: '0', type: 0 },
            { name: '11', type: 11 },
            { name: '1.5', type: 1.5 },
            { name: 'the string "1"', type: '1' },
            { name: 'the string "10"', type: '10' },
            { name: 'null', type: null },
            { name: 'missing', type: undefined },
        ];
        for (const c of invalidTypes) {
            it(`reports a message whose type is ${c.name} with the text as it arrived`, () => {
                const { transport } = openChannel(QTarvel, {});
                const text = JSON.stringify({ type: c.type, id: 0, object: 'calc' });
                transport.deliver(text);
                assert.deepEqual(output.take('error'), [['invalid message received:', text]]);
                assert.deepEqual(transport.sent, []);
            });
        }

        it('reports an invalid parsed message with the object as it arrived', () => {
            const { transport } = openChannel(QTarvel, {});
            const message = { type: types.init };
            transport.deliverParsed(message);
            const errors = output.take('error');
            assert.equal(errors.length, 1);
            assert.equal(errors[0][0], 'invalid message received:');
            assert.equal(errors[0][1], message);
        });

        const notObjects = ['null', '42', '"text"', 'true', '[]', '[{"type":1}]'];
        for (const text of notObjects) {
            it(`reports the JSON document ${text}, which is no message object, as invalid`, () => {
                const { transport } = openChannel(QTarvel, {});
                assert.doesNotThrow(() => transport.deliver(text));
                assert.deepEqual(output.take('error'), [['invalid message received:', text]]);
            });
        }

        const noData = [
            { name: 'an event without data', event: {} },
            { name: 'a null event', event: null },
            { name: 'an undefined event', event: undefined },
            { name: 'an event with null data', event: { data: null } },
        ];
        for (const c of noData) {
            it(`reports ${c.name} as invalid without throwing`, () => {
                const { transport } = openChannel(QTarvel, {});
                assert.doesNotThrow(() => transport.onmessage(c.event));
                assert.deepEqual(output.take('error'), [['invalid message received:', c.event ? c.event.data : undefined]]);
            });
        }

        const invalidJson = ['{"type": 1,', 'not json', '', '{"type": 10, "id": 1} trailing', '{\'type\': 1}'];
        for (const text of invalidJson) {
            it(`ignores the text ${JSON.stringify(text)}, which is not JSON, with an error and no exception`, () => {
                const { transport, channel } = openChannel(QTarvel, {});
                channel.exec({ type: types.invokeMethod }, () => { assert.fail('no answer expected'); });
                transport.take();
                assert.doesNotThrow(() => transport.deliver(text));
                assert.deepEqual(output.take('error'), [['invalid JSON message received:', text]]);
                assert.deepEqual(transport.sent, []);
                assert.deepEqual(Object.keys(channel.execCallbacks), ['1']);
            });
        }

        it('keeps working when its handler is called detached from the transport', () => {
            const { transport, channel } = openChannel(QTarvel, {});
            let answer;
            channel.exec({ type: types.invokeMethod }, (data) => { answer = data; });
            const handler = transport.onmessage;
            handler.call(undefined, { data: '{"type":10,"id":1,"data":"detached"}' });
            assert.equal(answer, 'detached');
        });
    });

    describe('responses', () => {
        let transport;
        let channel;
        beforeEach(() => {
            ({ transport, channel } = openChannel(QTarvel, {}));
        });

        it('calls the callback of the same id with the response data, once, and removes the entry', () => {
            const answers = [];
            channel.exec({ type: types.invokeMethod }, (data) => { answers.push(['first', data]); });
            channel.exec({ type: types.invokeMethod }, (data) => { answers.push(['second', data]); });
            transport.deliver({ type: types.response, id: 2, data: { value: 2 } });
            assert.deepEqual(answers, [['second', { value: 2 }]]);
            assert.deepEqual(Object.keys(channel.execCallbacks), ['1']);
            transport.deliver({ type: types.response, id: 1, data: null });
            assert.deepEqual(answers, [['second', { value: 2 }], ['first', null]]);
            assert.deepEqual(channel.execCallbacks, {});
        });

        it('passes undefined to the callback when the response has no data', () => {
            const answers = [];
            channel.exec({ type: types.invokeMethod }, (...args) => { answers.push(args); });
            transport.deliver({ type: types.response, id: 1 });
            assert.deepEqual(answers, [[undefined]]);
        });

        it('removes the entry only after the callback returns', () => {
            let pendingDuringCallback;
            channel.exec({ type: types.invokeMethod }, () => { pendingDuringCallback = Object.keys(channel.execCallbacks); });
            transport.deliver({ type: types.response, id: 1, data: 0 });
            assert.deepEqual(pendingDuringCallback, ['1']);
            assert.deepEqual(channel.execCallbacks, {});
        });

        it('removes the entry also when the callback throws, and lets the callback\'s exception through', () => {
            channel.exec({ type: types.invokeMethod }, () => { throw new Error('from the callback'); });
            assert.throws(() => transport.deliver({ type: types.response, id: 1, data: 0 }), /from the callback/);
            assert.deepEqual(channel.execCallbacks, {});
        });

        it('ignores a repeated response, whose callback has run, with an error', () => {
            let calls = 0;
            channel.exec({ type: types.invokeMethod }, () => { ++calls; });
            transport.deliver({ type: types.response, id: 1, data: 0 });
            const text = '{"type":10,"id":1,"data":0}';
            assert.doesNotThrow(() => transport.deliver(text));
            assert.equal(calls, 1);
            assert.deepEqual(output.take('error'), [['Response without pending request received: ', text]]);
        });

        const unknownIds = [99, -1, 1.5, '__proto__', 'constructor', 'toString', 'hasOwnProperty', 'valueOf', null, true, {}, [], [1]];
        for (const id of unknownIds) {
            it(`ignores a response with the unknown id ${JSON.stringify(id)} with an error, keeping the pending callbacks`, () => {
                let calls = 0;
                channel.exec({ type: types.invokeMethod }, () => { ++calls; });
                const text = JSON.stringify({ type: types.response, id, data: 'x' });
                assert.doesNotThrow(() => transport.deliver(text));
                assert.deepEqual(output.take('error'), [['Response without pending request received: ', text]]);
                assert.equal(calls, 0);
                assert.deepEqual(Object.keys(channel.execCallbacks), ['1']);
                assert.equal(Object.getPrototypeOf(channel.execCallbacks), Object.prototype);
            });
        }

        it('reports a response without id and keeps the pending callbacks', () => {
            channel.exec({ type: types.invokeMethod }, () => { assert.fail('not to be called'); });
            transport.deliver({ type: types.response, data: 1 });
            assert.deepEqual(output.take('error'), [['Invalid response message received: ', '{"type":10,"data":1}']]);
            assert.deepEqual(Object.keys(channel.execCallbacks), ['1']);
        });

        it('reports a response whose id is only inherited as a response without id', () => {
            channel.exec({ type: types.invokeMethod }, () => { assert.fail('not to be called'); });
            const message = Object.create({ id: 1 });
            message.type = types.response;
            transport.deliverParsed(message);
            assert.deepEqual(output.take('error'), [['Invalid response message received: ', '{"type":10}']]);
            assert.deepEqual(Object.keys(channel.execCallbacks), ['1']);
        });

        const tooDeep = '['.repeat(100000) + ']'.repeat(100000);
        const deepResponses = [
            { name: 'without id', text: `{"type":10,"data":${tooDeep}}`, error: 'Invalid response message received: ' },
            { name: 'with an unknown id', text: `{"type":10,"id":${tooDeep}}`, error: 'Response without pending request received: ' },
        ];
        for (const c of deepResponses) {
            it(`reports a response ${c.name} nested too deeply for JSON text, without an exception`, () => {
                assert.doesNotThrow(() => transport.deliver(c.text));
                const errors = output.take('error');
                assert.equal(errors.length, 1);
                assert.equal(errors[0][0], c.error);
                assert.equal(typeof errors[0][1], 'string');
            });
        }

        it('reads the id of a response that has its own "hasOwnProperty" member', () => {
            let answer;
            channel.exec({ type: types.invokeMethod }, (data) => { answer = data; });
            transport.deliver('{"type":10,"hasOwnProperty":1,"id":1,"data":"own"}');
            assert.equal(answer, 'own');
        });

        it('serves a request answered synchronously, inside send', () => {
            const answers = [];
            const sync = createFakeTransport({
                onSend(text, t) {
                    const message = JSON.parse(text);
                    if (message.type === types.init || message.type === types.invokeMethod)
                        t.deliver({ type: types.response, id: message.id, data: message.type === types.init ? {} : 'now' });
                },
            });
            const syncChannel = new QTarvel(sync);
            syncChannel.exec({ type: types.invokeMethod }, (data) => { answers.push(data); });
            assert.deepEqual(answers, ['now']);
            assert.deepEqual(syncChannel.execCallbacks, {});
        });
    });

    describe('signal messages', () => {
        it('hands a signal to the proxy of its object with its index and arguments', () => {
            const { transport, channel } = openChannel(QTarvel, { calc: calcDescription(), other: calcDescription() });
            const calls = [];
            channel.objects.calc.signalEmitted = (...args) => { calls.push(['calc', ...args]); };
            channel.objects.other.signalEmitted = (...args) => { calls.push(['other', ...args]); };
            transport.deliver({ type: types.signal, object: 'calc', signal: 7, args: [true] });
            transport.deliver({ type: types.signal, object: 'other', signal: 6 });
            assert.deepEqual(calls, [['calc', 7, [true]], ['other', 6, undefined]]);
            assert.deepEqual(transport.sent, []);
        });

        const unknownObjects = [
            { name: 'an unknown id', object: 'nobody', text: 'nobody::7' },
            { name: '"__proto__"', object: '__proto__', text: '__proto__::7' },
            { name: '"constructor"', object: 'constructor', text: 'constructor::7' },
            { name: '"toString"', object: 'toString', text: 'toString::7' },
            { name: 'no object', object: undefined, text: 'undefined::7' },
            { name: 'an object as id', object: { toString: 1, valueOf: 2 }, text: '[object Object]::7' },
        ];
        for (const c of unknownObjects) {
            it(`warns about a signal for ${c.name}, which has no proxy`, () => {
                const { transport } = openChannel(QTarvel, { calc: calcDescription() });
                assert.doesNotThrow(() => transport.deliver({ type: types.signal, object: c.object, signal: 7 }));
                assert.deepEqual(output.take('warn'), [['Unhandled signal: ' + c.text]]);
                assert.deepEqual(transport.sent, []);
            });
        }

        it('warns about a signal that arrives before the init answer', () => {
            const transport = createFakeTransport();
            new QTarvel(transport);
            transport.deliver({ type: types.signal, object: 'calc', signal: 7, args: [] });
            assert.deepEqual(output.take('warn'), [['Unhandled signal: calc::7']]);
        });
    });

    describe('property update messages', () => {
        const idleCases = [
            { name: 'with no entries', data: [], warnings: [] },
            { name: 'whose entries all lack a proxy', data: [{ object: 'a', signals: {}, properties: {} }, { object: 'b', signals: {}, properties: {} }], warnings: ['a', 'b'] },
            { name: 'mixing entries with and without proxy', data: [{ object: 'x', signals: {}, properties: {} }, { object: 'calc', signals: { 5: [] }, properties: { 1: 4 } }], warnings: ['x'] },
            { name: 'for "__proto__" and "constructor", which have no proxy', data: [{ object: '__proto__', signals: {}, properties: { 1: 1 } }, { object: 'constructor', signals: {}, properties: {} }], warnings: ['__proto__', 'constructor'] },
            { name: 'without data', data: undefined, warnings: [] },
            { name: 'whose data is not an array', data: { object: 'calc' }, warnings: [] },
            { name: 'whose entries are not objects', data: [null, 5, 'calc'], warnings: ['undefined', 'undefined', 'undefined'] },
            { name: 'whose entry lacks signals and properties', data: [{ object: 'calc' }], warnings: [] },
        ];
        for (const c of idleCases) {
            it(`sends exactly one idle after an update ${c.name}`, () => {
                const { transport } = openChannel(QTarvel, { calc: calcDescription() });
                const prototypeBefore = Object.getOwnPropertyNames(Object.prototype);
                assert.doesNotThrow(() => transport.deliver({ type: types.propertyUpdate, data: c.data }));
                assert.deepEqual(transport.sent, ['{"type":4}']);
                assert.deepEqual(output.take('warn'), c.warnings.map((id) => ['Unhandled property update: ' + id]));
                assert.deepEqual(Object.getOwnPropertyNames(Object.prototype), prototypeBefore);
            });
        }

        it('hands each entry, in order, to the proxy of its object', () => {
            const { transport, channel } = openChannel(QTarvel, { calc: calcDescription(), other: calcDescription() });
            const calls = [];
            channel.objects.calc.propertyUpdate = (...args) => { calls.push(['calc', ...args]); };
            channel.objects.other.propertyUpdate = (...args) => { calls.push(['other', ...args]); };
            transport.deliver({
                type: types.propertyUpdate, data: [
                    { object: 'other', signals: { 5: [] }, properties: { 1: 10 } },
                    { object: 'calc', signals: { 6: ['x'] }, properties: { 2: 'x' } },
                ],
            });
            assert.deepEqual(calls, [
                ['other', { 5: [] }, { 1: 10 }],
                ['calc', { 6: ['x'] }, { 2: 'x' }],
            ]);
            assert.deepEqual(transport.sent, ['{"type":4}']);
        });

        it('sends one idle per update message, also for updates in a row', () => {
            const { transport } = openChannel(QTarvel, { calc: calcDescription() });
            for (let i = 0; i < 3; ++i)
                transport.deliver({ type: types.propertyUpdate, data: [{ object: 'calc', signals: {}, properties: { 1: i } }] });
            assert.deepEqual(transport.sent, ['{"type":4}', '{"type":4}', '{"type":4}']);
        });

        // The host sends the next batch only after this client's idle: page code that throws
        // must not end the updates for good.
        it('still updates the other objects and sends idle when a change callback throws, and reports the exception', () => {
            const { transport, channel } = openChannel(QTarvel, { calc: calcDescription(), other: calcDescription() });
            const failure = new Error('from page code');
            channel.objects.calc.countChanged.connect(() => { throw failure; });
            const seen = [];
            channel.objects.other.countChanged.connect(() => { seen.push(channel.objects.other.count); });
            transport.deliver({
                type: types.propertyUpdate, data: [
                    { object: 'calc', signals: { 5: [] }, properties: { 1: 7 } },
                    { object: 'other', signals: { 5: [] }, properties: { 1: 8 } },
                ],
            });
            assert.deepEqual(seen, [8]);
            assert.equal(channel.objects.calc.count, 7);
            assert.deepEqual(transport.sent, ['{"type":4}']);
            const errors = output.take('error');
            assert.equal(errors.length, 1);
            assert.ok(errors[0].includes(failure), 'the exception itself is reported');
        });

        it('warns about an update before the init answer and still sends idle', () => {
            const transport = createFakeTransport();
            new QTarvel(transport);
            transport.take();
            transport.deliver({ type: types.propertyUpdate, data: [{ object: 'calc', signals: {}, properties: { 1: 1 } }] });
            assert.deepEqual(output.take('warn'), [['Unhandled property update: calc']]);
            assert.deepEqual(transport.take(), [{ type: types.idle }]);
        });
    });

    describe('peer-supplied object ids', () => {
        const awkward = ['__proto__', 'constructor', 'hasOwnProperty', 'toString', 'valueOf', '__defineGetter__'];

        function openAwkward() {
            const transport = createFakeTransport();
            const channel = new QTarvel(transport);
            transport.take();
            // As text: in a JS object literal "__proto__" would set the prototype.
            const descriptions = awkward.map((id) => JSON.stringify(id) + ':' + JSON.stringify(plainDescription([[1, 'value', [1, 5], id]])));
            transport.deliver('{"type":10,"id":0,"data":{' + descriptions.join(',') + '}}');
            transport.take();
            return { transport, channel };
        }

        it('keeps every described object as an own member of objects, leaving its prototype alone', () => {
            const { channel } = openAwkward();
            assert.deepEqual(Object.keys(channel.objects), awkward);
            assert.equal(Object.getPrototypeOf(channel.objects), Object.prototype);
            for (const id of awkward) {
                assert.ok(Object.prototype.hasOwnProperty.call(channel.objects, id), id);
                assert.equal(channel.objects[id].__id__, id);
                assert.equal(channel.objects[id].value, id);
            }
            assert.equal(typeof Object.prototype.hasOwnProperty, 'function');
            assert.equal(typeof Object.prototype.toString, 'function');
        });

        it('routes signals, updates and calls of such objects to their proxies', () => {
            const { transport, channel } = openAwkward();
            const seen = [];
            for (const id of awkward)
                channel.objects[id].valueChanged.connect(function () { seen.push([id, channel.objects[id].value]); });
            for (const id of awkward)
                transport.deliver({ type: types.propertyUpdate, data: [{ object: id, signals: { 5: [] }, properties: { 1: id + '!' } }] });
            assert.deepEqual(seen, awkward.map((id) => [id, id + '!']));
            transport.take();
            channel.objects.__proto__.deleteLater();
            assert.deepEqual(transport.take(), [{ type: types.invokeMethod, object: '__proto__', method: 'deleteLater', args: [], id: 1 }]);
        });
    });
});
