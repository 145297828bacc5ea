// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// A host class whose members are named as proxies name their own and as the language names
// what it calls by itself ("then", "toString", "constructor", ...), and results whose keys
// are such names, through the whole stack: the proxies stay proxies, nothing calls the host
// by itself, and every member is reached in __members__.

const { describe, it, before, after, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const util = require('node:util');
const {
    startHost, loadClient, connect, dropInitialisationReports, nextEmission, closed, timeout,
} = require('./host.js');

describe('host members and keys named as the language names its own', () => {
    let host;
    let client;
    let calc;
    let channel;

    before(async () => {
        host = await startHost();
    }, { timeout });

    after(async () => {
        const { code, signal, stderr } = await host.stop();
        assert.equal(signal, null, stderr);
        assert.equal(code, 0, stderr);
    }, { timeout });

    beforeEach(async () => {
        client = loadClient(host.clientScript);
        ({ channel } = client.connection = await connect(host.url, client.QTarvel));
        dropInitialisationReports(client.reports);
        ({ calc } = channel.objects);
    }, { timeout });

    afterEach(async () => {
        const { ws } = client.connection;
        ws.close();
        await closed(ws);
        assert.deepEqual(client.reports, [], 'the client reported nothing');
    }, { timeout });

    it('resolves a call with the proxy of an object whose class has a method "then", which runs only when asked', { timeout }, async () => {
        const oddity = await calc.createOddity();
        assert.equal(channel.objects[oddity.__id__], oddity);
        assert.equal(await Promise.resolve(oddity), oddity);
        assert.equal(await oddity.thenCalls(), 0, 'awaiting the proxy called nothing');
        assert.equal(await oddity.__members__.then(1), 2);
        assert.equal(await oddity['then(int)'](2), 3);
        assert.equal(await oddity.thenCalls(), 2);
        await oddity.deleteLater();
    });

    it('turns such a proxy into text without calling the host, its own property "self" included', { timeout }, async () => {
        const oddity = await calc.createOddity();
        assert.equal(oddity.__members__.self, oddity);
        assert.equal(String(oddity), '[object Object]');
        assert.equal(`${oddity}`, '[object Object]');
        assert.equal(JSON.stringify(oddity), JSON.stringify({ __id__: oddity.__id__ }));
        assert.match(util.inspect(oddity), /^<ref \*1> QObject \{/);
        assert.equal(oddity.__members__.toString, 'host text');
        assert.equal(oddity.__members__.constructor, 'host text');
        assert.equal(oddity.constructor.name, 'QObject');
        assert.equal(await oddity.thenCalls(), 0);
        await oddity.deleteLater();
    });

    it('keeps enumerations of such names and keys apart from the proxy, and converts them to text', { timeout }, async () => {
        const oddity = await calc.createOddity();
        const shape = oddity.Shape;
        assert.deepEqual({ ...shape }, { toString: 1, constructor: 2, hasOwnProperty: 3, toJSON: 4 });
        assert.equal(Object.getPrototypeOf(shape), Object.prototype);
        assert.equal(String(shape), '[object Object]');
        assert.equal(JSON.stringify(shape), '{"constructor":2,"hasOwnProperty":3,"toJSON":4,"toString":1}');
        assert.equal(typeof oddity.unwrapQObject, 'function', 'the proxy keeps its own member');
        assert.deepEqual({ ...oddity.__members__.unwrapQObject }, { Plain: 0 });
        await oddity.deleteLater();
    });

    it('relays a signal named "valueOf" to who connects to it in __members__', { timeout }, async () => {
        const oddity = await calc.createOddity();
        assert.equal(oddity.valueOf, Object.prototype.valueOf);
        const rung = nextEmission(oddity.__members__.valueOf);
        await oddity.ring();
        assert.deepEqual(await rung, [7]);
        await oddity.deleteLater();
    });

    it('gives a map result with keys "__proto__", "then" and "constructor" as own data', { timeout }, async () => {
        const oddity = await calc.createOddity();
        const keys = await oddity.keys();
        assert.equal(Object.getPrototypeOf(keys), Object.prototype);
        assert.deepEqual(Object.keys(keys), ['__proto__', 'constructor', 'then', 'toString']);
        assert.deepEqual(Object.getOwnPropertyDescriptor(keys, '__proto__').value, { polluted: true });
        assert.equal(keys.then, 'later');
        assert.deepEqual(keys.constructor, { prototype: { polluted: true } });
        assert.equal({}.polluted, undefined);
        await oddity.deleteLater();
    });

    it('answers containers that Qt 5 knows only once registered as Qt 6 does', { timeout }, async () => {
        assert.deepEqual(await calc.digits(1203), [1, 2, 0, 3]);
        const first = await calc.createTask('first');
        const second = await calc.createTask('second');
        const byName = await calc.tasksByName();
        assert.equal(byName.first, first);
        assert.equal(byName.second, second);
        await calc.dropTasks();
    });
});
