// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// The errors extension over the whole host stack: raw protocol messages through
// WebSocket, QTarvelWebSocketServer, the transport's parsing and the publisher.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const WebSocket = require('ws');
const { startHost, loadClient, closed, timeout } = require('./host.js');

// A connection that sends protocol messages and resolves each request with its answer.
async function rawClient(url) {
    const ws = new WebSocket(url);
    await new Promise((resolve, reject) => {
        ws.once('open', resolve);
        ws.once('error', reject);
    });
    const waiting = new Map();
    ws.on('message', (data) => {
        const message = JSON.parse(data.toString());
        if (message.type === 10 && waiting.has(message.id)) {
            waiting.get(message.id)(message);
            waiting.delete(message.id);
        }
    });
    let nextId = 0;
    return {
        ws,
        // Sends the message, text or object, with the given id and resolves with its answer.
        request(message, id = ++nextId) {
            const answered = new Promise((resolve) => waiting.set(id, resolve));
            ws.send(typeof message === 'string' ? message : JSON.stringify({ ...message, id }));
            return answered;
        },
    };
}

const deep = (depth) => '['.repeat(depth) + ']'.repeat(depth);

describe('the errors extension over WebSocket', () => {
    let host;
    let client;
    let calc;

    before(async () => {
        host = await startHost();
        client = await rawClient(host.url);
        const answer = await client.request({ type: 3, extensions: { errors: 1 } });
        assert.deepEqual(answer.extensions, { errors: 1 });
        calc = answer.data.calc;
    }, { timeout });

    after(async () => {
        client.ws.close();
        await closed(client.ws);
        const { code, signal, stderr } = await host.stop();
        assert.equal(signal, null, stderr);
        assert.equal(code, 0, stderr);
        // However large or deep a refused message, the host's log says it on one short line.
        for (const line of stderr.split('\n'))
            assert.ok(line.length < 700, `a long line in the host's log: ${line.slice(0, 200)}...`);
    }, { timeout });

    const propertyIndex = (name) => calc.properties.find((entry) => entry[1] === name)[0];
    const methodIndex = (name) => calc.methods.find((entry) => entry[0] === name)[1];

    const refusals = [
        {
            name: 'a call to an object that does not exist',
            request: () => ({ type: 6, object: 'nothing', method: 'add', args: [1, 2] }),
            error: { code: 'unknownObject', message: 'No object is published as "nothing"' },
        },
        {
            name: 'a call of a method that does not exist',
            request: () => ({ type: 6, object: 'calc', method: 'subtract', args: [1, 2] }),
            error: { code: 'unknownMethod', message: 'Calculator has no method subtract that a client may call' },
        },
        {
            name: 'a call that no overload takes',
            request: () => ({ type: 6, object: 'calc', method: 'add', args: [[1], [2]] }),
            error: {
                code: 'noMatchingOverload',
                message: 'No overload of add takes these arguments',
                candidates: ['add(int,int)', 'add(QString,QString)'],
            },
        },
        {
            name: 'a call with a reference to an object that does not exist',
            request: () => ({ type: 6, object: 'calc', method: 'nameOf', args: [{ id: 'nobody' }] }),
            error: {
                code: 'argumentNotConvertible',
                message: 'Argument 0 of nameOf(Task*) does not convert to Task*',
                argument: 0,
            },
        },
        {
            name: 'a call with a number that an enumeration cannot hold',
            request: () => ({ type: 6, object: 'calc', method: 'modeName', args: [2 ** 40] }),
            error: {
                code: 'argumentNotConvertible',
                message: 'Argument 0 of modeName(Calculator::Mode) does not convert to Calculator::Mode',
                argument: 0,
            },
        },
        {
            name: 'a write to a read-only property',
            request: () => ({ type: 9, object: 'calc', property: propertyIndex('peer'), value: null }),
            error: { code: 'readOnlyProperty', message: 'Property peer is read-only' },
        },
        {
            name: 'a write of text to an int property',
            request: () => ({ type: 9, object: 'calc', property: propertyIndex('count'), value: 'many' }),
            error: {
                code: 'valueNotConvertible',
                message: 'The value does not convert to int, the type of property count',
            },
        },
        {
            name: 'a write of a number past int to an int property',
            request: () => ({ type: 9, object: 'calc', property: propertyIndex('count'), value: 2 ** 40 }),
            error: {
                code: 'valueNotConvertible',
                message: 'The value does not convert to int, the type of property count',
            },
        },
        {
            name: 'a subscription to a method instead of a signal',
            request: () => ({ type: 7, object: 'calc', signal: methodIndex('increment') }),
            error: () => ({
                code: 'unknownSignal',
                message: `Calculator has no signal of index ${methodIndex('increment')}`,
            }),
        },
    ];

    for (const { name, request, error } of refusals) {
        it(`refuses ${name} with its reason`, { timeout }, async () => {
            const answer = await client.request(request(), name);
            const expected = typeof error === 'function' ? error() : error;
            assert.deepEqual(answer, { type: 10, id: name, data: null, error: expected });
        });
    }

    it('answers a call nested past the parser\'s depth limit as malformed', { timeout }, async () => {
        const text = `{"type": 6, "id": "deep", "object": "calc", "method": "add", "args": ${deep(3000)}}`;
        const answer = await client.request(text, 'deep');
        assert.equal(answer.error.code, 'malformedMessage');
        assert.match(answer.error.message, /^The message nests deeper than \d+ levels$/);
        assert.equal(answer.data, null);
    });

    it('answers a write that it takes with null', { timeout }, async () => {
        const answer = await client.request({ type: 9, object: 'calc', property: propertyIndex('count'), value: 7 });
        assert.deepEqual(Object.keys(answer).sort(), ['data', 'id', 'type']);
        assert.equal(answer.data, null);
        const count = await client.request({ type: 6, object: 'calc', method: 'count', args: [] });
        assert.ok(count.error, 'count is a property, not a method');
    });

    it('quotes a large message without a type in its log, cut short', { timeout }, async () => {
        const nested = JSON.parse(deep(500));
        client.ws.send(JSON.stringify({ id: 'no type', data: nested, text: 'x'.repeat(100000) }));
        // Answered after the message before it has been handled.
        const answer = await client.request({ type: 6, object: 'nothing', method: 'm', args: [] });
        assert.equal(answer.error.code, 'unknownObject');
    });

    it('keeps a client that asked for nothing on the plain protocol', { timeout }, async () => {
        const plain = await rawClient(host.url);
        const answer = await plain.request({ type: 3 });
        assert.deepEqual(Object.keys(answer).sort(), ['data', 'id', 'type']);
        const refused = await plain.request({ type: 6, object: 'calc', method: 'add', args: [[1], [2]] });
        assert.deepEqual(Object.keys(refused).sort(), ['data', 'id', 'type']);
        // A number that the parameter cannot hold is refused, not passed as another number.
        const outOfRange = await plain.request({ type: 6, object: 'calc', method: 'modeName', args: [2 ** 40] }, 'range');
        assert.deepEqual(outOfRange, { type: 10, id: 'range', data: null });
        // The depth limit is no reason to leave a call without an answer.
        const deepCall = await plain.request(`{"type": 6, "id": "deep", "object": "calc", "method": "add", "args": ${deep(3000)}}`, 'deep');
        assert.deepEqual(deepCall, { type: 10, id: 'deep', data: null });
        plain.ws.close();
        await closed(plain.ws);
    });
});

describe('the script client with errors against the host', () => {
    let host;

    before(async () => {
        host = await startHost();
    }, { timeout });

    after(async () => {
        const { code, signal, stderr } = await host.stop();
        assert.equal(signal, null, stderr);
        assert.equal(code, 0, stderr);
    }, { timeout });

    it('rejects refused calls with the host\'s code, message and details', { timeout }, async () => {
        const { QTarvel } = loadClient(host.clientScript);
        const ws = new WebSocket(host.url);
        await new Promise((resolve, reject) => {
            ws.once('open', resolve);
            ws.once('error', reject);
        });
        const channel = await new Promise((resolve) => new QTarvel(ws, resolve, { errors: true }));
        const { calc } = channel.objects;

        const refusals = [
            {
                call: () => calc.add([1], [2]),
                code: 'noMatchingOverload',
                message: 'No overload of add takes these arguments',
                details: { candidates: ['add(int,int)', 'add(QString,QString)'] },
            },
            {
                call: () => calc.nameOf({ id: 'nobody' }),
                code: 'argumentNotConvertible',
                message: 'Argument 0 of nameOf(Task*) does not convert to Task*',
                details: { argument: 0 },
            },
        ];
        for (const { call, code, message, details } of refusals) {
            await assert.rejects(call(), (error) => {
                assert.ok(error instanceof QTarvel.Error);
                assert.deepEqual({ code: error.code, message: error.message, details: error.details },
                    { code, message, details });
                return true;
            });
        }
        assert.equal(await calc.add(1, 2), 3, 'the channel goes on');
        ws.close();
        await closed(ws);
    });
});
