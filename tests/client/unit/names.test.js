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
const util = require('node:util');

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

    // How scripts and consoles turn a proxy into text: none may throw, call a member of the
    // host or send anything, whatever the members are named and wherever values lead.
    const textForms = [
        { form: 'String()', convert: (value) => String(value), text: '[object Object]' },
        { form: 'a template literal', convert: (value) => `${value}`, text: '[object Object]' },
        { form: 'concatenation', convert: (value) => '' + value, text: '[object Object]' },
        { form: 'JSON.stringify', convert: (value) => JSON.stringify(value) },
        { form: 'util.inspect, as console.log writes it', convert: (value) => util.inspect(value, { depth: 4 }) },
        { form: 'util.format with %s, %o and %j', convert: (value) => util.format('%s %o %j', value, value, value) },
    ];

    function openOddlyNamed() {
        // JSON text, so that "__proto__" is a key as the host sends it.
        const description = JSON.parse(JSON.stringify(plainDescription([
            [4, 'toString', [], 'text'], [5, 'Symbol.toPrimitive', [], 1], [6, 'self', [], ref('odd')],
            [7, 'peers', [], [ref('odd'), { back: ref('odd') }]],
        ])));
        description.methods.push(['valueOf', 8], ['toJSON', 9], ['inspect', 10], ['constructor', 11]);
        description.signals.push(['hasOwnProperty', 12], ['then', 13]);
        description.enums = JSON.parse('{"__proto__": {"A": 1}, "Mode": {"toString": 1, "valueOf": 2, "__proto__": 3, '
            + '"constructor": 4, "toJSON": 5, "then": 6, "hasOwnProperty": 7}}');
        return openChannel(QTarvel, { odd: description });
    }

    for (const { form, convert, text } of textForms) {
        it(`turns a proxy with such names and values that lead back to it into text by ${form}`, () => {
            const { transport, channel } = openOddlyNamed();
            const odd = channel.objects.odd;
            assert.equal(odd.self, odd);
            const texts = [odd, odd.Mode, { odd }, odd.peers].map(convert);
            assert.deepEqual(texts.map((converted) => typeof converted), ['string', 'string', 'string', 'string']);
            if (text !== undefined)
                assert.deepEqual(texts.slice(0, 3), [text, text, text]);
            assert.deepEqual(transport.take(), []);
        });
    }

    it('writes a proxy as JSON that names its object and nothing else', () => {
        const { channel } = openOddlyNamed();
        const odd = channel.objects.odd;
        assert.equal(JSON.stringify(odd), '{"__id__":"odd"}');
        assert.equal(JSON.stringify({ list: [odd], value: odd.peers }),
            '{"list":[{"__id__":"odd"}],"value":[{"__id__":"odd"},{"back":{"__id__":"odd"}}]}');
        assert.equal(Object.keys(odd).includes('toJSON'), false);
    });

    it('keeps the keys of an enumeration as its own data, whatever they are named', async () => {
        const { channel } = openOddlyNamed();
        const odd = channel.objects.odd;
        const mode = odd.Mode;
        assert.equal(Object.getPrototypeOf(mode), Object.prototype);
        assert.deepEqual(Object.keys(mode), ['toString', 'valueOf', '__proto__', 'constructor', 'toJSON', 'then', 'hasOwnProperty']);
        assert.deepEqual(Object.getOwnPropertyDescriptor(mode, '__proto__'), { value: 3, writable: true, enumerable: true, configurable: true });
        assert.deepEqual({ ...mode }, JSON.parse('{"toString": 1, "valueOf": 2, "__proto__": 3, "constructor": 4, "toJSON": 5, '
            + '"then": 6, "hasOwnProperty": 7}'));
        assert.equal(JSON.stringify(mode), '{"toString":1,"valueOf":2,"__proto__":3,"constructor":4,"toJSON":5,"then":6,"hasOwnProperty":7}');
        assert.equal(await Promise.resolve(mode), mode);
        assert.equal(odd.__members__.Mode, mode);
        // An enumeration named "__proto__" is one of __members__ and leaves the proxy's prototype alone.
        assert.deepEqual({ ...odd.__members__.__proto__ }, { A: 1 });
        assert.equal(Object.getPrototypeOf(odd), channel.objects.odd.constructor.prototype);
        assert.equal({}.A, undefined);
    });

    it('gives results, property values and signal arguments with keys such as "__proto__" and "then" as own data', async () => {
        const description = plainDescription([[4, 'table', [1, 5], {}]]);
        description.methods.push(['make', 8]);
        description.signals.push(['sent', 9]);
        const { transport, channel } = openChannel(QTarvel, { calc: description, other: plainDescription() });
        const calc = channel.objects.calc;
        const hostile = '{"__proto__": {"polluted": true}, "then": "later", "constructor": {"prototype": {"polluted": true}}, '
            + '"toString": 1, "hasOwnProperty": 2, "__QObject*__": false, "nested": [{"__proto__": [1]}], '
            + '"other": {"__QObject*__": true, "id": "other"}}';
        const check = (value) => {
            assert.equal(Object.getPrototypeOf(value), Object.prototype);
            assert.deepEqual(Object.keys(value), ['__proto__', 'then', 'constructor', 'toString', 'hasOwnProperty', '__QObject*__',
                'nested', 'other']);
            assert.deepEqual(Object.getOwnPropertyDescriptor(value, '__proto__').value, { polluted: true });
            assert.equal(value.then, 'later');
            assert.equal(Object.getPrototypeOf(value.nested[0]), Object.prototype);
            assert.deepEqual(Object.getOwnPropertyDescriptor(value.nested[0], '__proto__').value, [1]);
            assert.equal(value.other, channel.objects.other);
        };

        const made = calc.make();
        const request = transport.take()[0];
        transport.deliver(`{"type": 10, "id": ${request.id}, "data": ${hostile}}`);
        check(await made);

        const received = [];
        calc.sent.connect((value) => received.push(value));
        calc.tableChanged.connect(() => received.push(calc.table));
        transport.deliver(`{"type": 1, "object": "calc", "signal": 9, "args": [${hostile}]}`);
        transport.deliver(`{"type": 2, "data": [{"object": "calc", "signals": {"5": []}, "properties": {"4": ${hostile}}}]}`);
        assert.equal(received.length, 2);
        received.forEach(check);
        assert.equal({}.polluted, undefined);
        assert.equal(Object.prototype.polluted, undefined);
    });

    it('reserves the names that the typed declarations leave to __members__', () => {
        assert.deepEqual([...typegen.reservedNames].sort(), [...reservedNames].sort());
    });
});
