// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// The two ways the client is loaded: as a CommonJS module (Node.js) and as a
// classic script in a global scope of its own (a browser page), through which
// the tests also reach QObject and QTarvelMessageTypes, which are not exported.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const client = require(path.join(__dirname, '../../../src/tarvel/client/qtarvel.js'));
const { clientPath, types, createFakeTransport, loadInContext, calcDescription, plainDescription, ref } =
    require('./fake-transport.js');

const source = fs.readFileSync(clientPath, 'utf8');

// JSON text of a value made in another realm, parsed in this one, so that it
// compares with plain literals here.
const here = (value) => JSON.parse(JSON.stringify(value));

describe('loading the client', () => {
    describe('as a CommonJS module', () => {
        it('exports exactly the channel constructor', () => {
            assert.deepEqual(Object.keys(client), ['QTarvel']);
            assert.equal(typeof client.QTarvel, 'function');
            assert.equal(client.QTarvel.name, 'QTarvel');
        });

        it('defines no globals', () => {
            for (const name of ['QTarvel', 'QObject', 'QTarvelMessageTypes'])
                assert.equal(name in globalThis, false, name);
        });
    });

    describe('as a classic script', () => {
        it('starts with the licence header, and "use strict" is its first statement', () => {
            const lines = source.split('\n');
            assert.equal(lines[0], '// SPDX-FileCopyrightText: 2026 The QtTarvel Authors');
            assert.equal(lines[1], '// SPDX-License-Identifier: LGPL-3.0-only');
            const code = source.replace(/^(\s*\/\/[^\n]*\n|\s*\/\*[\s\S]*?\*\/)*\s*/, '');
            assert.match(code, /^"use strict";/);
        });

        it('runs in strict mode: the constructor called without new throws instead of writing globals', () => {
            const { context } = loadInContext();
            assert.throws(() => context.QTarvel.call(undefined, createFakeTransport()), vm.runInContext('TypeError', context));
            assert.equal('transport' in context, false);
            assert.equal('send' in context, false);
        });

        it('adds exactly its three names to the global scope', () => {
            const before = Object.keys(vm.runInContext('this', vm.createContext({ console })));
            const { context } = loadInContext();
            const added = Object.getOwnPropertyNames(context).filter((name) => !before.includes(name) && name !== 'console');
            assert.deepEqual(added.sort(), ['QObject', 'QTarvel', 'QTarvelMessageTypes']);
            assert.equal(typeof context.QTarvel, 'function');
            assert.equal(typeof context.QObject, 'function');
        });

        it('defines QTarvelMessageTypes as a plain object of exactly the ten types, in order', () => {
            const { context } = loadInContext();
            const table = context.QTarvelMessageTypes;
            assert.deepEqual(Object.keys(table), [
                'signal', 'propertyUpdate', 'init', 'idle', 'debug',
                'invokeMethod', 'connectToSignal', 'disconnectFromSignal', 'setProperty', 'response',
            ]);
            assert.deepEqual(Object.values(table), [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
            assert.deepEqual(here(table), types);
            assert.equal(Object.getPrototypeOf(table), vm.runInContext('Object.prototype', context));
        });

        it('exports nothing without a module object, and the channel constructor with one', () => {
            const { context } = loadInContext();
            assert.equal(vm.runInContext('typeof module', context), 'undefined');
            const withModule = loadInContext({ module: { exports: {} } });
            assert.deepEqual(Object.keys(withModule.context.module.exports), ['QTarvel']);
            assert.equal(withModule.context.module.exports.QTarvel, withModule.context.QTarvel);
        });

        it('runs the opening exchange and builds proxies that are QObject instances', () => {
            const { context } = loadInContext();
            const transport = createFakeTransport();
            let ready;
            const channel = new context.QTarvel(transport, (c) => { ready = c; });
            transport.deliver({ type: types.response, id: 0, data: { calc: calcDescription() } });
            assert.equal(ready, channel);
            assert.ok(channel.objects.calc instanceof context.QObject);
            assert.deepEqual(transport.sent, ['{"type":3,"id":0}', '{"type":4}']);
        });

        it('reports through its own global console', () => {
            const loaded = loadInContext();
            new loaded.context.QTarvel(null);
            assert.deepEqual(here(loaded.console.take('error')), [[
                'The QTarvel expects a transport object with a send function and onmessage callback property.' +
                ' Given is: transport: object, transport.send: undefined',
            ]]);
            assert.deepEqual(loaded.console.restore(), {});
        });

        it('returns no promise from a method stub when the engine has no Promise', () => {
            const { context } = loadInContext({ Promise: undefined });
            const transport = createFakeTransport();
            const channel = new context.QTarvel(transport);
            transport.deliver({ type: types.response, id: 0, data: { calc: calcDescription() } });
            transport.take();
            assert.equal(channel.objects.calc.reset(), undefined);
            assert.deepEqual(transport.take(), [{ type: types.invokeMethod, object: 'calc', method: 'reset', args: [], id: 1 }]);
            transport.deliver({ type: types.response, id: 1 });
            assert.deepEqual(Object.keys(channel.execCallbacks), []);
        });
    });

    describe('QObject with a stand-in channel', () => {
        // QObject relies only on the channel's objects and exec.
        function standIn() {
            const execs = [];
            const keysWhenEntered = [];
            const objects = new Proxy({}, {
                defineProperty(target, key, descriptor) {
                    keysWhenEntered.push([key, Object.keys(descriptor.value)]);
                    return Reflect.defineProperty(target, key, descriptor);
                },
            });
            return {
                channel: { objects, exec(message, callback) { execs.push([here(message), typeof callback]); } },
                execs,
                keysWhenEntered,
            };
        }

        it('enters itself into objects right after setting __id__', () => {
            const { context } = loadInContext();
            const { channel, keysWhenEntered } = standIn();
            const proxy = new context.QObject('calc', calcDescription(), channel);
            assert.deepEqual(keysWhenEntered, [['calc', ['__id__']]]);
            assert.equal(channel.objects.calc, proxy);
            assert.ok(proxy instanceof context.QObject);
        });

        it('replaces a proxy that was under the same id', () => {
            const { context } = loadInContext();
            const { channel } = standIn();
            const first = new context.QObject('calc', plainDescription(), channel);
            const second = new context.QObject('calc', plainDescription(), channel);
            assert.notEqual(first, second);
            assert.equal(channel.objects.calc, second);
        });

        it('calls exec with a callback for methods and without one for writes and subscriptions', () => {
            const { context } = loadInContext();
            const { channel, execs } = standIn();
            const proxy = new context.QObject('calc', calcDescription(), channel);
            proxy['scale(int)'](3, () => {});
            proxy.count = 4;
            proxy.finished.connect(() => {});
            assert.deepEqual(execs, [
                [{ type: types.invokeMethod, object: 'calc', method: 9, args: [3] }, 'function'],
                [{ type: types.setProperty, object: 'calc', property: 1, value: 4 }, 'undefined'],
                [{ type: types.connectToSignal, object: 'calc', signal: 7 }, 'undefined'],
            ]);
        });

        it('unwraps a reference with data into a new QObject on the same channel', () => {
            const { context } = loadInContext();
            const { channel } = standIn();
            const proxy = new context.QObject('calc', calcDescription(), channel);
            const made = proxy.unwrapQObject(ref('{w}', plainDescription()));
            assert.ok(made instanceof context.QObject);
            assert.equal(channel.objects['{w}'], made);
        });

        it('builds an empty proxy from a description that is not an object, without throwing', () => {
            const { context } = loadInContext();
            for (const description of [undefined, null, 5, 'x', { methods: 'x', properties: [null, 5], signals: [[1, 2]], enums: 3 }]) {
                const { channel } = standIn();
                const proxy = new context.QObject('odd', description, channel);
                assert.deepEqual(Object.keys(proxy), [
                    '__id__', '__objectSignals__', '__propertyCache__',
                    'unwrapQObject', 'unwrapProperties', 'propertyUpdate', 'signalEmitted',
                ]);
            }
        });

        it('keeps description names such as "__proto__" off its prototype and off the proxy', () => {
            const { context } = loadInContext();
            const { channel } = standIn();
            const description = JSON.parse('{"signals":[["__proto__",7]],"methods":[["constructor",8]],' +
                '"properties":[["__proto__","hasOwnProperty",[1,5],1]],"enums":{"__proto__":{"A":1}}}');
            const proxy = new context.QObject('odd', description, channel);
            assert.equal(Object.getPrototypeOf(proxy), context.QObject.prototype);
            assert.ok(proxy instanceof context.QObject);
            assert.equal(proxy.__proto__, context.QObject.prototype);
            assert.equal(proxy.constructor, context.QObject);
            assert.equal(proxy.hasOwnProperty, Object.getPrototypeOf(context.QObject.prototype).hasOwnProperty);
            assert.equal(typeof proxy.hasOwnPropertyChanged.connect, 'function');
            const members = proxy.__members__;
            assert.deepEqual(here(Object.getOwnPropertyDescriptor(members, '__proto__').value), { A: 1 });
            assert.equal(typeof members.constructor, 'function');
            assert.equal(members.hasOwnProperty, 1);
        });

        it('survives a description property named "__propertyCache__"', () => {
            const { context } = loadInContext();
            const { channel } = standIn();
            const description = { signals: [], methods: [], properties: [[1, '__propertyCache__', [], 1], [2, 'after', [], 2]] };
            assert.doesNotThrow(() => new context.QObject('odd', description, channel));
        });
    });
});
