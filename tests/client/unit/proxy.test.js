// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// The client object proxies, driven through a channel on a fake
// transport, so that every request is checked as the text on the wire.

const { describe, it, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const { QTarvel } = require(path.join(__dirname, '../../../src/tarvel/client/qtarvel.js'));
const { types, createFakeTransport, captureConsole, calcDescription, plainDescription, ref, openChannel } =
    require('./fake-transport.js');

// Registered "calc" and "other", as after the opening exchange.
function open(extra = {}) {
    const opened = openChannel(QTarvel, Object.assign({ calc: calcDescription(), other: plainDescription() }, extra));
    return { ...opened, calc: opened.channel.objects.calc, other: opened.channel.objects.other };
}

// Answers the one request that is pending on `transport` with `data`.
function answer(transport, data) {
    const requests = transport.take();
    assert.equal(requests.length, 1, 'one request expected');
    const response = { type: types.response, id: requests[0].id };
    if (data !== undefined)
        response.data = data;
    transport.deliver(response);
    return requests[0];
}

// Gets the host to hand out a wrapped object: a method call answered with a
// reference that carries the object's description.
function wrapped(transport, calc, id, description = plainDescription()) {
    let proxy;
    calc.reset((result) => { proxy = result; });
    answer(transport, ref(id, description));
    return proxy;
}

describe('client object proxies', () => {
    let output;
    beforeEach(() => { output = captureConsole(); });
    afterEach(() => { assert.deepEqual(output.restore(), {}, 'unexpected console output'); });

    describe('members', () => {
        it('sets its own members first, then methods, properties with their notify signals, signals and enumerations', () => {
            const { calc } = open();
            assert.deepEqual(Object.keys(calc), [
                '__id__', '__objectSignals__', '__propertyCache__',
                'unwrapQObject', 'unwrapProperties', 'propertyUpdate', 'signalEmitted',
                'deleteLater', 'deleteLater()', 'reset', 'reset()', 'scale', 'scale(int)', 'scale(double)',
                'objectNameChanged', 'countChanged', 'updated',
                'destroyed', 'destroyed(QObject*)', 'destroyed()', 'finished', 'finished(bool)',
                'Mode',
            ]);
            assert.equal(calc.__id__, 'calc');
            assert.deepEqual(calc.__objectSignals__, {});
            assert.deepEqual(calc.__propertyCache__, { 0: 'calc', 1: 3, 2: 'abc', 3: 100 });
        });

        it('defines each property as a configurable, non-enumerable accessor', () => {
            const { calc } = open();
            for (const name of ['objectName', 'count', 'label', 'limit']) {
                const descriptor = Object.getOwnPropertyDescriptor(calc, name);
                assert.equal(typeof descriptor.get, 'function', name);
                assert.equal(typeof descriptor.set, 'function', name);
                assert.equal(descriptor.configurable, true, name);
                assert.equal(descriptor.enumerable, false, name);
            }
        });

        const notifyCases = [
            { name: 'the number 1 gives the property name followed by "Changed"', notify: [1, 5], member: 'countChanged' },
            { name: 'a signal name is used as it is', notify: ['updated', 5], member: 'updated' },
            { name: 'a name that differs in case is used as it is', notify: ['countchanged', 5], member: 'countchanged' },
        ];
        for (const c of notifyCases) {
            it(`adds a notify signal member: ${c.name}`, () => {
                const { calc } = open({ calc: plainDescription([[1, 'count', c.notify, 3]]) });
                assert.equal(typeof calc[c.member].connect, 'function');
                assert.equal(typeof calc[c.member].disconnect, 'function');
            });
        }

        it('adds no signal member for a property with an empty notify element', () => {
            const { calc } = open({ calc: { signals: [], methods: [], properties: [[1, 'limit', [], 100]] } });
            assert.deepEqual(Object.keys(calc).slice(7), []);
            assert.equal('undefined' in calc, false);
            assert.equal(calc.limit, 100);
        });

        it('copies each enumeration onto the proxy', () => {
            const { calc } = open();
            assert.deepEqual(calc.Mode, { Fast: 0, Safe: 1 });
            assert.equal(calc.Mode.Safe, 1);
        });

        const replacements = [
            {
                name: 'a signal listed under "signals" replaces the notify signal of the same name',
                description: { signals: [['countChanged', 5]], methods: [], properties: [[1, 'count', [1, 5], 3]] },
                check(proxy, transport) {
                    proxy.countChanged.connect(() => {});
                    assert.deepEqual(transport.take(), [{ type: types.connectToSignal, object: 'calc', signal: 5 }]);
                },
            },
            {
                name: 'a signal replaces a property accessor of the same name without calling its setter',
                description: { signals: [['state', 7]], methods: [], properties: [[1, 'state', [], 0]] },
                check(proxy, transport) {
                    assert.deepEqual(transport.sent, []);
                    assert.equal(typeof proxy.state.connect, 'function');
                    assert.ok(Object.keys(proxy).includes('state'));
                },
            },
            {
                name: 'an enumeration replaces a signal of the same name',
                description: { signals: [['Mode', 7]], methods: [], properties: [], enums: { Mode: { A: 1 } } },
                check(proxy) {
                    assert.deepEqual(proxy.Mode, { A: 1 });
                },
            },
        ];
        for (const c of replacements) {
            it(c.name, () => {
                const { transport, calc } = open({ calc: c.description });
                c.check(calc, transport);
            });
        }
    });

    describe('method stubs', () => {
        const invocations = [
            { name: 'a plain name is invoked by name', member: 'scale', method: 'scale' },
            { name: 'a plain name with overloads is invoked by name', member: 'reset', method: 'reset' },
            { name: 'a signature is invoked by index', member: 'scale(int)', method: 9 },
            { name: 'another overload\'s signature is invoked by its own index', member: 'scale(double)', method: 10 },
            { name: 'a signature without parameters is invoked by index', member: 'reset()', method: 8 },
        ];
        for (const c of invocations) {
            it(`${c.name}: ${c.member}`, () => {
                const { transport, calc } = open();
                calc[c.member](2, 'x', () => {});
                assert.deepEqual(transport.sent, [JSON.stringify({ type: types.invokeMethod, object: 'calc', method: c.method, args: [2, 'x'], id: 1 })]);
            });
        }

        it('with a callback returns undefined and calls the callback with the unwrapped answer', async () => {
            const { transport, calc, other } = open();
            const results = [];
            const returned = calc.scale(2, (result) => { results.push(result); });
            assert.equal(returned, undefined);
            answer(transport, { nested: [ref('other')], n: 1 });
            assert.equal(results.length, 1);
            assert.equal(results[0].nested[0], other);
            assert.equal(results[0].n, 1);
        });

        it('with a callback does not call it when the answer has no data', () => {
            const { transport, calc } = open();
            let calls = 0;
            calc.scale(2, () => { ++calls; });
            answer(transport, undefined);
            assert.equal(calls, 0);
        });

        it('without a callback returns a promise that resolves with the unwrapped answer', async () => {
            const { transport, calc, other } = open();
            const returned = calc.scale(2);
            assert.ok(returned instanceof Promise);
            answer(transport, [ref('other'), 3]);
            const result = await returned;
            assert.equal(result[0], other);
            assert.equal(result[1], 3);
        });

        const resolvedValues = [null, 0, false, '', [], {}];
        for (const value of resolvedValues) {
            it(`resolves the promise with the answer ${JSON.stringify(value)}, which is not undefined`, async () => {
                const { transport, calc } = open();
                const returned = calc.reset();
                answer(transport, value);
                assert.deepEqual(await returned, value);
            });
        }

        it('rejects the promise, with no reason, when the answer has no data', async () => {
            const { transport, calc } = open();
            const returned = calc.reset();
            answer(transport, undefined);
            await assert.rejects(returned, (reason) => reason === undefined);
        });

        it('uses the last of several functions as the callback and sends none of them', () => {
            const { transport, calc } = open();
            const calls = [];
            const returned = calc.scale(() => { calls.push('first'); }, 2, () => { calls.push('last'); });
            assert.equal(returned, undefined);
            const request = answer(transport, 1);
            assert.deepEqual(request.args, [2]);
            assert.deepEqual(calls, ['last']);
        });

        it('serves a transport that answers synchronously, inside send, with callbacks and promises', async () => {
            const transport = createFakeTransport({
                onSend(text, t) {
                    const message = JSON.parse(text);
                    if (message.type === types.init)
                        t.deliver({ type: types.response, id: message.id, data: { calc: calcDescription() } });
                    else if (message.type === types.invokeMethod)
                        t.deliver({ type: types.response, id: message.id, data: message.args[0] * 2 });
                },
            });
            const channel = new QTarvel(transport);
            const calc = channel.objects.calc;
            let viaCallback;
            calc.scale(4, (result) => { viaCallback = result; });
            assert.equal(viaCallback, 8);
            assert.equal(await calc.scale(5), 10);
        });

        it('sends a proxy whose object is known as {"id": …}', () => {
            const { transport, calc, other } = open();
            calc.scale(other, [other.__id__], { id: 'other', extra: 1 }, () => {});
            assert.equal(transport.sent[0], '{"type":6,"object":"calc","method":"scale","args":[{"id":"other"},["other"],{"id":"other","extra":1}],"id":1}');
        });

        it('sends a proxy whose id is no longer in objects as its JSON, which names it and holds nothing else', () => {
            const { transport, channel, calc } = open({ gone: { signals: [], methods: [], properties: [[1, 'p', [], 1], [2, 'self', [], ref('gone')]] } });
            const gone = channel.objects.gone;
            assert.equal(gone.self, gone);
            delete channel.objects.gone;
            calc.scale(gone, [calc, gone], () => {});
            assert.deepEqual(transport.take()[0].args, [{ __id__: 'gone' }, [{ __id__: 'calc' }, { __id__: 'gone' }]]);
        });

        it('sends a cleaned-up wrapped proxy as the empty object it has become', () => {
            const { transport, calc } = open();
            const w = wrapped(transport, calc, '{w}');
            transport.deliver({ type: types.signal, object: '{w}', signal: 0, args: [ref('{w}')] });
            calc.scale(w, () => {});
            assert.equal(transport.sent[0], '{"type":6,"object":"calc","method":"scale","args":[{}],"id":2}');
        });
    });

    describe('properties', () => {
        it('reads the cached value', () => {
            const { calc } = open();
            assert.equal(calc.count, 3);
            assert.equal(calc.label, 'abc');
            assert.equal(calc.objectName, 'calc');
        });

        it('writes the cache at once and sends setProperty without id', () => {
            const { transport, calc } = open();
            calc.count = 7;
            assert.equal(calc.count, 7);
            assert.equal(calc.__propertyCache__[1], 7);
            assert.deepEqual(transport.sent, ['{"type":9,"object":"calc","property":1,"value":7}']);
        });

        const written = [null, 0, false, '', [1, { a: 2 }], { nested: true }];
        for (const value of written) {
            it(`writes ${JSON.stringify(value)} as it is`, () => {
                const { transport, calc } = open();
                calc.label = value;
                assert.equal(calc.label, value);
                assert.deepEqual(transport.take(), [{ type: types.setProperty, object: 'calc', property: 2, value }]);
            });
        }

        it('keeps a written proxy in the cache and sends it as {"id": …}', () => {
            const { transport, calc, other } = open();
            calc.label = other;
            assert.equal(calc.label, other);
            assert.deepEqual(transport.sent, ['{"type":9,"object":"calc","property":2,"value":{"id":"other"}}']);
        });

        it('sends a written proxy whose id is no longer in objects as its JSON', () => {
            const { transport, channel, calc } = open({ gone: { signals: [], methods: [], properties: [] } });
            const gone = channel.objects.gone;
            delete channel.objects.gone;
            calc.label = gone;
            assert.deepEqual(transport.take()[0].value, { __id__: 'gone' });
        });

        it('refuses to write undefined: warns, sends nothing, keeps the cache', () => {
            const { transport, calc } = open();
            calc.count = undefined;
            assert.deepEqual(output.take('warn'), [['Property setter for count called with undefined value!']]);
            assert.deepEqual(transport.sent, []);
            assert.equal(calc.count, 3);
        });

        it('warns when the cached value is undefined and returns it', () => {
            const { calc } = open({ calc: { signals: [], methods: [], properties: [[1, 'count', [1, 5]]] } });
            assert.equal(calc.count, undefined);
            assert.deepEqual(output.take('warn'), [['Undefined value in property cache for property "count" in object calc']]);
        });

        it('keeps a local write until a property update overwrites it', () => {
            const { transport, calc } = open();
            calc.count = 7;
            transport.deliver({ type: types.propertyUpdate, data: [{ object: 'calc', signals: {}, properties: { 2: 'new' } }] });
            assert.equal(calc.count, 7);
            transport.deliver({ type: types.propertyUpdate, data: [{ object: 'calc', signals: { 5: [] }, properties: { 1: 3 } }] });
            assert.equal(calc.count, 3);
        });
    });

    describe('signals', () => {
        const plainSignals = [
            { name: 'finished', index: 7 },
            { name: 'finished(bool)', index: 7 },
        ];
        for (const c of plainSignals) {
            it(`${c.name}: two callbacks send one connectToSignal, removing both sends one disconnectFromSignal`, () => {
                const { transport, calc } = open();
                const first = () => {};
                const second = () => {};
                calc[c.name].connect(first);
                assert.deepEqual(transport.sent, [`{"type":7,"object":"calc","signal":${c.index}}`]);
                calc[c.name].connect(second);
                assert.equal(transport.sent.length, 1);
                calc[c.name].disconnect(first);
                assert.equal(transport.sent.length, 1);
                calc[c.name].disconnect(second);
                assert.deepEqual(transport.take(), [
                    { type: types.connectToSignal, object: 'calc', signal: c.index },
                    { type: types.disconnectFromSignal, object: 'calc', signal: c.index },
                ]);
                calc[c.name].connect(first);
                assert.deepEqual(transport.take(), [{ type: types.connectToSignal, object: 'calc', signal: c.index }]);
            });
        }

        it('counts the callbacks of the name and the signature of one signal together', () => {
            const { transport, calc } = open();
            const a = () => {};
            const b = () => {};
            calc.finished.connect(a);
            calc['finished(bool)'].connect(b);
            calc.finished.disconnect(a);
            assert.deepEqual(transport.take(), [{ type: types.connectToSignal, object: 'calc', signal: 7 }]);
            calc['finished(bool)'].disconnect(b);
            assert.deepEqual(transport.take(), [{ type: types.disconnectFromSignal, object: 'calc', signal: 7 }]);
        });

        it('removes only the first occurrence of a callback connected twice', () => {
            const { transport, calc } = open();
            const calls = [];
            const callback = (value) => { calls.push(value); };
            calc.finished.connect(callback);
            calc.finished.connect(callback);
            calc.finished.disconnect(callback);
            transport.deliver({ type: types.signal, object: 'calc', signal: 7, args: [true] });
            assert.deepEqual(calls, [true]);
            calc.finished.disconnect(callback);
            assert.deepEqual(transport.take(), [
                { type: types.connectToSignal, object: 'calc', signal: 7 },
                { type: types.disconnectFromSignal, object: 'calc', signal: 7 },
            ]);
        });

        const silentSignals = [
            { name: 'countChanged', why: 'a notify signal named from 1', index: 5 },
            { name: 'updated', why: 'a notify signal named by the host', index: 6 },
            { name: 'objectNameChanged', why: 'QObject\'s notify signal', index: 2 },
            { name: 'destroyed', why: 'destroyed', index: 0 },
            { name: 'destroyed(QObject*)', why: 'destroyed by signature', index: 0 },
            { name: 'destroyed()', why: 'destroyed without parameters', index: 1 },
        ];
        for (const c of silentSignals) {
            it(`${c.name} (${c.why}): connect and disconnect, down to the last callback, send nothing`, () => {
                const { transport, calc } = open();
                const first = () => {};
                const second = () => {};
                calc[c.name].connect(first);
                calc[c.name].connect(second);
                assert.deepEqual(calc.__objectSignals__[c.index], [first, second]);
                calc[c.name].disconnect(first);
                calc[c.name].disconnect(second);
                assert.deepEqual(calc.__objectSignals__[c.index], []);
                assert.deepEqual(transport.sent, []);
            });
        }

        const badCallbacks = [undefined, null, 'callback', 5, {}, { call() {} }];
        for (const bad of badCallbacks) {
            it(`refuses ${JSON.stringify(bad) ?? 'undefined'} as a callback to connect and disconnect`, () => {
                const { transport, calc } = open();
                calc.finished.connect(bad);
                calc.finished.disconnect(bad);
                assert.deepEqual(output.take('error'), [
                    ['Bad callback given to connect to signal finished'],
                    ['Bad callback given to disconnect from signal finished'],
                ]);
                assert.deepEqual(calc.__objectSignals__, {});
                assert.deepEqual(transport.sent, []);
            });
        }

        it('reports the disconnection of a callback that is not connected, by the callback\'s name, and changes nothing', () => {
            const { transport, calc } = open();
            function listener() {}
            calc.finished.disconnect(listener);
            assert.deepEqual(calc.__objectSignals__, {});
            calc['finished(bool)'].connect(() => {});
            transport.take();
            calc['finished(bool)'].disconnect(listener);
            assert.deepEqual(output.take('error'), [
                ['Cannot find connection of signal finished to listener'],
                ['Cannot find connection of signal finished(bool) to listener'],
            ]);
            assert.deepEqual(Object.keys(calc.__objectSignals__), ['7']);
            assert.equal(calc.__objectSignals__[7].length, 1);
            assert.deepEqual(transport.sent, []);
        });

        it('calls the callbacks in connection order, with the unwrapped arguments and the callback itself as this', () => {
            const { transport, calc, other } = open();
            const calls = [];
            function first(...args) { calls.push(['first', this, args]); }
            function second(...args) { calls.push(['second', this, args]); }
            calc.finished.connect(first);
            calc['finished(bool)'].connect(second);
            const args = [ref('other'), { inner: [ref('calc')] }, 1];
            transport.deliver({ type: types.signal, object: 'calc', signal: 7, args });
            assert.equal(calls.length, 2);
            assert.deepEqual(calls.map((c) => c[0]), ['first', 'second']);
            assert.equal(calls[0][1], first);
            assert.equal(calls[1][1], second);
            for (const [, , received] of calls) {
                assert.equal(received[0], other);
                assert.equal(received[1].inner[0], calc);
                assert.equal(received[2], 1);
            }
        });

        const argumentless = [
            { name: 'without "args"', message: { type: types.signal, object: 'calc', signal: 7 } },
            { name: 'with an empty "args"', message: { type: types.signal, object: 'calc', signal: 7, args: [] } },
            { name: 'whose "args" is not an array', message: { type: types.signal, object: 'calc', signal: 7, args: 'x' } },
        ];
        for (const c of argumentless) {
            it(`calls the callbacks with no arguments for a signal ${c.name}`, () => {
                const { transport, calc } = open();
                const counts = [];
                calc.finished.connect(function () { counts.push(arguments.length); });
                assert.doesNotThrow(() => transport.deliver(c.message));
                assert.deepEqual(counts, [0]);
            });
        }

        it('lets a callback disconnect itself without skipping the next one', () => {
            const { transport, calc } = open();
            const calls = [];
            function once() { calls.push('once'); calc.finished.disconnect(once); }
            calc.finished.connect(once);
            calc.finished.connect(() => { calls.push('next'); });
            transport.deliver({ type: types.signal, object: 'calc', signal: 7 });
            transport.deliver({ type: types.signal, object: 'calc', signal: 7 });
            assert.deepEqual(calls, ['once', 'next', 'next']);
        });

        it('ignores a signal index without callbacks, also "__proto__" and "constructor"', () => {
            const { transport } = open();
            for (const signal of [8, '__proto__', 'constructor', 'length', null])
                assert.doesNotThrow(() => transport.deliver({ type: types.signal, object: 'calc', signal, args: [1] }));
            assert.deepEqual(transport.sent, []);
        });
    });

    describe('property updates', () => {
        it('applies every value of an update before the first notify callback runs', () => {
            const { transport, calc } = open();
            const seen = [];
            calc.countChanged.connect((...args) => { seen.push(['countChanged', args, calc.count, calc.label]); });
            calc.updated.connect((...args) => { seen.push(['updated', args, calc.count, calc.label]); });
            transport.deliver({
                type: types.propertyUpdate,
                data: [{ object: 'calc', signals: { 5: [4], 6: [] }, properties: { 1: 4, 2: 'new' } }],
            });
            assert.deepEqual(seen, [
                ['countChanged', [4], 4, 'new'],
                ['updated', [], 4, 'new'],
            ]);
        });

        it('unwraps property values but hands notify arguments over as they came', () => {
            const { transport, calc, other } = open();
            let received;
            calc.updated.connect((...args) => { received = args; });
            transport.deliver({
                type: types.propertyUpdate,
                data: [{ object: 'calc', signals: { 6: [ref('other')] }, properties: { 2: { list: [ref('other')] } } }],
            });
            assert.equal(calc.label.list[0], other);
            assert.deepEqual(received, [ref('other')]);
            assert.notEqual(received[0], other);
        });

        it('applies an update for one object only to that object', () => {
            const { transport, calc, other } = open();
            transport.deliver({ type: types.propertyUpdate, data: [{ object: 'other', signals: {}, properties: { 0: 'renamed' } }] });
            assert.equal(other.objectName, 'renamed');
            assert.equal(calc.objectName, 'calc');
        });

        it('keeps peer-supplied property and signal indices off Object.prototype', () => {
            const { transport, calc } = open();
            transport.deliver('{"type":2,"data":[{"object":"calc","signals":{"__proto__":[1],"constructor":[]},"properties":{"__proto__":{"x":1},"constructor":5}}]}');
            assert.deepEqual(calc.__propertyCache__.__proto__, { x: 1 });
            assert.equal(Object.getPrototypeOf(calc.__propertyCache__), Object.prototype);
            assert.equal(Object.getPrototypeOf(calc.__objectSignals__), Object.prototype);
            assert.equal(calc.count, 3);
        });
    });

    describe('unwrapping', () => {
        const unchanged = [1, 0, 'text', '', true, false, null, undefined];
        for (const value of unchanged) {
            it(`returns ${JSON.stringify(value) ?? 'undefined'} unchanged`, () => {
                const { calc } = open();
                assert.equal(calc.unwrapQObject(value), value);
            });
        }

        it('unwraps references at any depth in new arrays and objects, leaving the input unchanged', () => {
            const { calc, other } = open();
            const input = { list: [[ref('other')], { deep: { deeper: [1, ref('calc')] } }], ref: ref('other'), n: 1 };
            const before = structuredClone(input);
            const result = calc.unwrapQObject(input);
            assert.deepEqual(input, before);
            assert.notEqual(result, input);
            assert.notEqual(result.list, input.list);
            assert.notEqual(result.list[1].deep, input.list[1].deep);
            assert.equal(result.list[0][0], other);
            assert.equal(result.list[1].deep.deeper[1], calc);
            assert.equal(result.list[1].deep.deeper[0], 1);
            assert.equal(result.ref, other);
            assert.equal(result.n, 1);
            assert.deepEqual(Object.keys(result), ['list', 'ref', 'n']);
        });

        it('copies a plain object even when it holds no reference', () => {
            const { calc } = open();
            const input = { a: [1, 2], b: { c: 'd' } };
            const result = calc.unwrapQObject(input);
            assert.deepEqual(result, input);
            assert.notEqual(result, input);
            assert.notEqual(result.a, input.a);
            assert.notEqual(result.b, input.b);
        });

        const notReferences = [
            { name: 'a false marker', value: { '__QObject*__': false, id: 'other' } },
            { name: 'a marker of 0', value: { '__QObject*__': 0, id: 'other' } },
            { name: 'no marker', value: { id: 'other' } },
            { name: 'a marker but no id', value: { '__QObject*__': true, data: {} } },
        ];
        for (const c of notReferences) {
            it(`copies an object with ${c.name} as a plain object`, () => {
                const { channel, calc } = open();
                const result = calc.unwrapQObject(c.value);
                assert.deepEqual(result, c.value);
                assert.notEqual(result, c.value);
                assert.deepEqual(Object.keys(channel.objects), ['calc', 'other']);
            });
        }

        it('returns the existing proxy for a known object, ignoring the data the reference carries', () => {
            const { channel, calc, other } = open();
            assert.equal(calc.unwrapQObject(ref('other')), other);
            assert.equal(calc.unwrapQObject(ref('other', calcDescription())), other);
            assert.equal(other.reset, undefined);
            assert.deepEqual(Object.keys(channel.objects), ['calc', 'other']);
        });

        const withoutData = [
            { name: 'no data', value: ref('ghost') },
            { name: 'null data', value: { '__QObject*__': true, id: 'ghost', data: null } },
            { name: 'false data', value: { '__QObject*__': true, id: 'ghost', data: false } },
        ];
        for (const c of withoutData) {
            it(`reports a reference to an unknown object with ${c.name} and unwraps it to undefined`, () => {
                const { channel, calc } = open();
                const result = calc.unwrapQObject({ inside: [c.value] });
                assert.deepEqual(result, { inside: [undefined] });
                assert.deepEqual(output.take('error'), [['Cannot unwrap unknown QObject ghost without data.']]);
                assert.deepEqual(Object.keys(channel.objects), ['calc', 'other']);
            });
        }

        it('builds a proxy for an unknown object with data, enters it and unwraps its properties at once', () => {
            const { transport, channel, calc } = open();
            const description = plainDescription([[1, 'owner', [1, 5], ref('calc')], [2, 'self', [], ref('{w}')]]);
            const w = calc.unwrapQObject([ref('{w}', description)])[0];
            assert.equal(channel.objects['{w}'], w);
            assert.equal(Object.getPrototypeOf(w), Object.getPrototypeOf(calc));
            assert.equal(w.__id__, '{w}');
            assert.equal(w.owner, calc);
            assert.equal(w.self, w);
            assert.deepEqual(transport.sent, []);
        });

        it('copies a member named "__proto__" as an own member, not as the prototype', () => {
            const { calc, other } = open();
            const input = JSON.parse('{"__proto__": {"x": [{"__QObject*__": true, "id": "other"}]}, "y": 1}');
            const result = calc.unwrapQObject(input);
            assert.equal(Object.getPrototypeOf(result), Object.prototype);
            assert.ok(Object.prototype.hasOwnProperty.call(result, '__proto__'));
            assert.equal(result.__proto__.x[0], other);
            assert.deepEqual(Object.keys(result), ['__proto__', 'y']);
        });

        const invalidIds = [null, true, {}, [1]];
        for (const id of invalidIds) {
            it(`reports a reference whose id is ${JSON.stringify(id)} and unwraps it to undefined`, () => {
                const { channel, calc } = open();
                assert.equal(calc.unwrapQObject({ '__QObject*__': true, id, data: plainDescription() }), undefined);
                const errors = output.take('error');
                assert.equal(errors.length, 1);
                assert.match(errors[0][0], /^Cannot unwrap QObject with invalid id /);
                assert.deepEqual(Object.keys(channel.objects), ['calc', 'other']);
            });
        }

        // JSON.parse takes this depth; a recursive walk over it runs out of stack.
        const tooDeep = '['.repeat(100000) + ']'.repeat(100000);
        const deepCases = [
            {
                name: 'the arguments of a signal, whose callbacks then run without arguments',
                message: `{"type":1,"object":"calc","signal":7,"args":[${tooDeep}]}`,
                seen: [[]],
                sent: [],
            },
            {
                name: 'a property value of an update, which then caches undefined',
                message: `{"type":2,"data":[{"object":"calc","signals":{"7":[]},"properties":{"3":${tooDeep}}}]}`,
                seen: [[]],
                sent: [{ type: types.idle }],
            },
        ];
        for (const c of deepCases) {
            it(`reports ${c.name}, nested deeper than the stack reaches, without an exception`, () => {
                const { transport, calc } = open();
                const seen = [];
                calc.finished.connect((...args) => { seen.push(args); });
                transport.take();
                assert.doesNotThrow(() => transport.deliver(c.message));
                const errors = output.take('error');
                assert.equal(errors.length, 1);
                assert.match(errors[0][0], /^Cannot unwrap value in object calc: /);
                assert.deepEqual(seen, c.seen);
                assert.deepEqual(transport.take(), c.sent);
                assert.equal(calc.__propertyCache__[3], c.sent.length ? undefined : 100);
            });
        }

        it('unwraps the cached property values of the init answer only once every proxy exists', () => {
            const { channel } = openChannel(QTarvel, {
                a: plainDescription([[1, 'next', [], ref('b')], [2, 'both', [], [ref('a'), { b: ref('b') }]]]),
                b: plainDescription([[1, 'next', [], ref('a')]]),
            });
            const { a, b } = channel.objects;
            assert.equal(a.next, b);
            assert.equal(b.next, a);
            assert.equal(a.both[0], a);
            assert.equal(a.both[1].b, b);
        });
    });

    describe('description names of the proxy\'s own members', () => {
        // Host classes may well have a signal "signalEmitted" or a property
        // "propertyUpdate": the member goes to __members__ only, and the channel
        // still reaches the proxy.
        const shadows = [
            { name: 'a signal named "signalEmitted"', member: ['signals', ['signalEmitted', 9]] },
            { name: 'a property named "signalEmitted"', member: ['properties', [4, 'signalEmitted', [], 1]] },
            { name: 'a method named "signalEmitted"', member: ['methods', ['signalEmitted', 11]] },
            { name: 'a property named "propertyUpdate"', member: ['properties', [4, 'propertyUpdate', [], 1]] },
            { name: 'a signal named "propertyUpdate"', member: ['signals', ['propertyUpdate', 9]] },
            { name: 'a property named "unwrapProperties"', member: ['properties', [4, 'unwrapProperties', [], 1]] },
            { name: 'a method named "unwrapProperties"', member: ['methods', ['unwrapProperties', 11]] },
            { name: 'an enumeration named "__propertyCache__"', member: ['enums', ['__propertyCache__', [1, 2]]] },
            { name: 'a signal named "__propertyCache__"', member: ['signals', ['__propertyCache__', 9]] },
        ];
        for (const c of shadows) {
            it(`${c.name}: init, signals and property updates still reach the proxy, and nothing is invoked`, () => {
                const description = plainDescription([[1, 'peer', [1, 5], ref('other')]]);
                description.signals.push(['finished', 7]);
                const [list, entry] = c.member;
                if (list === 'enums')
                    description.enums = { [entry[0]]: entry[1] };
                else
                    description[list].push(entry);
                const { transport, channel } = openChannel(QTarvel, { odd: description, other: plainDescription() });
                const odd = channel.objects.odd;
                assert.equal(odd.peer, channel.objects.other);

                const seen = [];
                odd.finished.connect((...args) => { seen.push(['finished', ...args]); });
                odd.peerChanged.connect(() => { seen.push(['peerChanged', odd.peer]); });
                transport.take();
                assert.doesNotThrow(() => {
                    transport.deliver({ type: types.signal, object: 'odd', signal: 7, args: [ref('other')] });
                    transport.deliver({ type: types.propertyUpdate, data: [{ object: 'odd', signals: { 5: [] }, properties: { 1: 'new' } }] });
                });
                assert.deepEqual(seen, [['finished', channel.objects.other], ['peerChanged', 'new']]);
                assert.deepEqual(transport.take(), [{ type: types.idle }]);
            });
        }

        it('a property named "__id__": a proxy passed to the host is still named by its object id', () => {
            const { transport, calc, channel } = open({ odd: plainDescription([[1, '__id__', [], 'not the id']]) });
            const odd = channel.objects.odd;
            assert.equal(odd.__id__, 'odd');
            assert.equal(odd.__members__.__id__, 'not the id');
            calc.scale(odd, () => {});
            calc.label = odd;
            assert.deepEqual(transport.take(), [
                { type: types.invokeMethod, object: 'calc', method: 'scale', args: [{ id: 'odd' }], id: 1 },
                { type: types.setProperty, object: 'calc', property: 2, value: { id: 'odd' } },
            ]);
        });
    });

    describe('wrapped objects', () => {
        it('are forgotten and emptied when the host sends their destroyed signal', () => {
            const { transport, channel, calc } = open();
            const w = wrapped(transport, calc, '{w}', plainDescription([[1, 'value', [1, 5], 1]]));
            assert.equal(channel.objects['{w}'], w);
            assert.equal(w.value, 1);
            // The cleanup's connection to destroyed sent nothing.
            assert.deepEqual(transport.sent, []);

            transport.deliver({ type: types.signal, object: '{w}', signal: 0, args: [ref('{w}')] });
            assert.equal(Object.prototype.hasOwnProperty.call(channel.objects, '{w}'), false);
            assert.deepEqual(Object.keys(w), []);
            assert.equal(w.deleteLater, undefined);
            assert.equal(w.destroyed, undefined);
            assert.equal(w.__id__, undefined);
            // The accessors stay, but find no cached value.
            assert.equal(typeof Object.getOwnPropertyDescriptor(w, 'value').get, 'function');
            assert.equal(w.value, undefined);
            assert.deepEqual(output.take('warn'), [['Undefined value in property cache for property "value" in object {w}']]);
            assert.deepEqual(transport.sent, []);
        });

        it('run the cleanup before the script\'s own destroyed callbacks, which still run', () => {
            const { transport, channel, calc } = open();
            const w = wrapped(transport, calc, '{w}');
            const seen = [];
            w.destroyed.connect(function (arg) { seen.push(['destroyed', Object.keys(w).length, arg === w, '{w}' in channel.objects]); });
            assert.deepEqual(transport.sent, []);
            transport.deliver({ type: types.signal, object: '{w}', signal: 0, args: [ref('{w}')] });
            assert.deepEqual(seen, [['destroyed', 0, true, false]]);
        });

        it('can be wrapped anew after their cleanup', () => {
            const { transport, channel, calc } = open();
            const first = wrapped(transport, calc, '{w}');
            transport.deliver({ type: types.signal, object: '{w}', signal: 0, args: [ref('{w}')] });
            const second = wrapped(transport, calc, '{w}');
            assert.notEqual(second, first);
            assert.equal(channel.objects['{w}'], second);
            assert.equal(typeof second.deleteLater, 'function');
        });

        it('are not removed by their cleanup once another proxy holds their id', () => {
            const { transport, channel, calc } = open();
            const w = wrapped(transport, calc, '{w}');
            const Proxy = Object.getPrototypeOf(w).constructor;
            const replacement = new Proxy('{w}', plainDescription(), channel);
            w.signalEmitted(0, []);
            assert.equal(channel.objects['{w}'], replacement);
            assert.equal(w.__id__, '{w}');
            assert.equal(typeof w.deleteLater, 'function');
        });

        it('leave registered objects in objects on destroyed, whose callbacks still run', () => {
            const { transport, channel, calc } = open();
            const seen = [];
            calc.destroyed.connect((arg) => { seen.push(arg); });
            transport.deliver({ type: types.signal, object: 'calc', signal: 0, args: [ref('calc')] });
            assert.deepEqual(seen, [calc]);
            assert.equal(channel.objects.calc, calc);
            assert.equal(typeof calc.reset, 'function');
            assert.equal(calc.count, 3);
            assert.deepEqual(transport.sent, []);
        });

        it('get the cleanup also when they arrive in a signal or a property update', () => {
            const { transport, channel, calc } = open();
            let fromSignal;
            calc.finished.connect((w) => { fromSignal = w; });
            transport.take();
            transport.deliver({ type: types.signal, object: 'calc', signal: 7, args: [ref('{s}', plainDescription())] });
            transport.deliver({ type: types.propertyUpdate, data: [{ object: 'calc', signals: {}, properties: { 2: ref('{p}', plainDescription()) } }] });
            assert.equal(channel.objects['{s}'], fromSignal);
            assert.equal(channel.objects['{p}'], calc.label);
            // The cleanup listens to index 0, destroyed(QObject*), the one the
            // host sends; destroyed() at index 1 does not trigger it.
            transport.deliver({ type: types.signal, object: '{s}', signal: 1 });
            transport.deliver({ type: types.signal, object: '{p}', signal: 0 });
            assert.deepEqual(Object.keys(channel.objects), ['calc', 'other', '{s}']);
            assert.deepEqual(Object.keys(calc.label), []);
        });
    });
});
