// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// Member names that a proxy keeps for itself: its own members and the names that the
// language gives a meaning (a "then" makes a thenable, String() calls "toString" and
// "valueOf", JSON.stringify calls "toJSON", and Object.prototype's members). A method,
// property, signal or enumeration of such a name leaves the proxy as a proxy without it,
// and is reached through the proxy's __members__, as every described member is.

const { describe, it, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const { QTarvel } = require(path.join(__dirname, '../../../src/tarvel/client/qtarvel.js'));
const typegen = require(path.join(__dirname, '../../../clients/js/lib/typegen.js'));
const { types, captureConsole, plainDescription, ref, openChannel } = require('./fake-transport.js');

const reservedNames = [
    '__id__', '__objectSignals__', '__propertyCache__', '__members__',
    'unwrapQObject', 'unwrapProperties', 'propertyUpdate', 'signalEmitted',
    'then', 'toJSON',
    'constructor', '__proto__', 'hasOwnProperty', 'isPrototypeOf', 'propertyIsEnumerable',
    'toString', 'toLocaleString', 'valueOf',
    '__defineGetter__', '__defineSetter__', '__lookupGetter__', '__lookupSetter__',
];

// Names that only look special: they are members of the proxy like any other.
const ordinaryNames = [
    'Symbol.toPrimitive', '@@iterator', 'Symbol(Symbol.toStringTag)', 'then(QVariant)', 'toString()',
    'Then', 'catch', 'next', 'length', 'prototype', 'name', 'inspect', '__id', '',
];

// One member of each kind under a given name, at indices no other member uses, and how a
// client reaches it through `target`.
const kinds = [
    {
        kind: 'method',
        add(description, name) { description.methods.push([name, 20]); },
        reach(target, name, transport) {
            target[name](1, () => {});
            // A signature is invoked by index, a plain name by name.
            const method = name.endsWith(')') ? 20 : name;
            assert.deepEqual(transport.take(), [{ type: types.invokeMethod, object: 'odd', method, args: [1], id: 1 }]);
        },
    },
    {
        kind: 'property',
        add(description, name) { description.properties.push([4, name, [], 'host value']); },
        reach(target, name, transport) {
            assert.equal(target[name], 'host value');
            target[name] = 'written';
            assert.equal(target[name], 'written');
            assert.deepEqual(transport.take(), [{ type: types.setProperty, object: 'odd', property: 4, value: 'written' }]);
        },
    },
    {
        kind: 'signal',
        add(description, name) { description.signals.push([name, 20]); },
        reach(target, name, transport) {
            const seen = [];
            target[name].connect((...args) => { seen.push(args); });
            assert.deepEqual(transport.take(), [{ type: types.connectToSignal, object: 'odd', signal: 20 }]);
            transport.deliver({ type: types.signal, object: 'odd', signal: 20, args: [5] });
            assert.deepEqual(seen, [[5]]);
        },
    },
    {
        kind: 'enumeration',
        add(description, name) { description.enums = { [name]: { A: 1 } }; },
        reach(target, name) {
            assert.deepEqual({ ...target[name] }, { A: 1 });
        },
    },
];

function openOdd(name, kind) {
    const description = plainDescription();
    kind.add(description, name);
    const { transport, channel } = openChannel(QTarvel, { odd: description });
    return { transport, channel, odd: channel.objects.odd };
}

function normal(value) {
    if (typeof value === 'function')
        return 'function';
    if (value === null || typeof value !== 'object')
        return value;
    return Object.fromEntries(Object.entries(value).map(([key, inner]) => [key, normal(inner)]));
}

// What a proxy shows under each reserved name: an own member with its attributes (functions
// as "function"), or what it inherits.
function reservedView(proxy) {
    return reservedNames.filter((name) => name !== '__members__').map((name) => {
        const descriptor = Object.getOwnPropertyDescriptor(proxy, name);
        if (descriptor === undefined)
            return [name, 'inherited', proxy[name]];
        return [name, 'own', descriptor.enumerable, 'get' in descriptor, normal(descriptor.value)];
    });
}

describe('member names that a proxy reserves', () => {
    let output;
    beforeEach(() => { output = captureConsole(); });
    afterEach(() => { assert.deepEqual(output.restore(), {}, 'unexpected console output'); });

    for (const name of reservedNames) {
        for (const kind of kinds) {
            it(`a ${kind.kind} named ${JSON.stringify(name)} leaves the proxy as it is, and is reached in __members__`, async () => {
                const { transport, odd } = openOdd(name, kind);
                // The same member under an ordinary name, for what the proxy shows without it.
                const { odd: reference } = openOdd('ordinary', kind);
                assert.deepEqual(reservedView(odd), reservedView(reference));
                assert.deepEqual(Object.keys(odd), Object.keys(reference).filter((key) => key !== 'ordinary'));
                const json = JSON.parse(JSON.stringify(reference));
                delete json.ordinary;
                assert.deepEqual(JSON.parse(JSON.stringify(odd)), json);
                // Text and promises see an object like any other, and nothing is sent.
                assert.equal(String(odd), '[object Object]');
                assert.equal(`${odd}`, '[object Object]');
                assert.ok(Number.isNaN(Number(odd)));
                assert.equal(await Promise.resolve(odd), odd);
                assert.deepEqual(transport.take(), []);

                kind.reach(odd.__members__, name, transport);
            });
        }
    }

    for (const name of ordinaryNames) {
        for (const kind of kinds) {
            it(`a ${kind.kind} named ${JSON.stringify(name)} is a member of the proxy and the same one in __members__`, async () => {
                const { transport, odd } = openOdd(name, kind);
                assert.deepEqual(Object.getOwnPropertyDescriptor(odd.__members__, name), Object.getOwnPropertyDescriptor(odd, name));
                assert.equal(String(odd), '[object Object]');
                assert.equal(await Promise.resolve(odd), odd);
                assert.equal(Symbol.iterator in odd, false);
                kind.reach(odd, name, transport);
            });
        }
    }

    it('makes no thenable of an object returned by a method: the promise resolves with its proxy', async () => {
        const description = plainDescription();
        description.methods.push(['make', 8]);
        const { transport, channel } = openChannel(QTarvel, { calc: description });
        const made = channel.objects.calc.make();
        const request = transport.take()[0];
        const returned = plainDescription([[4, 'toString', [], 'text']]);
        returned.methods.push(['then', 9], ['then(QJSValue)', 9]);
        transport.deliver({ type: types.response, id: request.id, data: ref('{r}', returned) });
        const proxy = await made;
        assert.equal(proxy, channel.objects['{r}']);
        assert.equal(`${proxy}`, '[object Object]');
        assert.deepEqual(transport.take(), []);
        proxy.__members__.then('x');
        proxy['then(QJSValue)']('y');
        assert.deepEqual(transport.take().map((message) => [message.method, message.args]), [['then', ['x']], [9, ['y']]]);
        assert.equal(proxy.__members__.toString, 'text');
    });

    it('keeps __members__ as a read-only table of the proxy that no listing shows', () => {
        const { odd } = openOdd('then', kinds[0]);
        const descriptor = Object.getOwnPropertyDescriptor(odd, '__members__');
        assert.equal(descriptor.enumerable, false);
        assert.equal(descriptor.writable, false);
        assert.equal(Object.getPrototypeOf(odd.__members__), null);
        assert.throws(() => { odd.__members__ = {}; }, TypeError);
        assert.deepEqual(Object.keys(odd.__members__), ['deleteLater', 'deleteLater()', 'then', 'objectNameChanged',
            'destroyed', 'destroyed(QObject*)', 'destroyed()']);
    });

    it('describes __members__ anew in place after a reconnection, and reserved names stay off the proxy', () => {
        const { transport, channel, odd } = openOdd('then', kinds[0]);
        const members = odd.__members__;
        channel.reconnect(transport);
        const init = transport.take()[0];
        const described = plainDescription([[4, 'then', [], 'now a property']]);
        described.signals.push(['toString', 20]);
        transport.deliver({ type: types.response, id: init.id, data: { odd: described } });
        assert.equal(channel.objects.odd, odd);
        assert.equal(odd.__members__, members);
        assert.equal(odd.then, undefined);
        assert.equal(members.then, 'now a property');
        assert.equal(typeof members.toString.connect, 'function');
        assert.equal(String(odd), '[object Object]');
    });

    it('empties __members__ with the proxy when its object is destroyed', () => {
        const description = plainDescription();
        description.methods.push(['make', 8]);
        const { transport, channel } = openChannel(QTarvel, { calc: description });
        let made;
        channel.objects.calc.make((proxy) => { made = proxy; });
        const returned = plainDescription([[4, 'valueOf', [], 1]]);
        returned.methods.push(['then', 9]);
        transport.deliver({ type: types.response, id: transport.take()[0].id, data: ref('{r}', returned) });
        transport.deliver({ type: types.signal, object: '{r}', signal: 0, args: [ref('{r}')] });
        assert.deepEqual(Object.keys(made), []);
        assert.deepEqual(Object.keys(made.__members__), []);
        // Property accessors stay, and find no value, as on the proxy.
        assert.equal(made.__members__.valueOf, undefined);
        assert.deepEqual(output.take('warn'), [['Undefined value in property cache for property "valueOf" in object {r}']]);
    });

    it('reserves the names that the typed declarations leave to __members__', () => {
        assert.deepEqual([...typegen.reservedNames].sort(), [...reservedNames].sort());
    });
});
