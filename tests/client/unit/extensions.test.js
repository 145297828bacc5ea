// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// The types extension from the client's side: asked for only with the option, and the
// type information it brings changes nothing about the proxies.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const { QTarvel } = require(path.join(__dirname, '../../../src/tarvel/client/qtarvel.js'));
const { types, createFakeTransport, calcDescription } = require('./fake-transport.js');

function typedCalcDescription() {
    return {
        ...calcDescription(),
        types: {
            class: 'Calc',
            properties: { 1: { type: 'int', writable: true, constant: false } },
            methods: { 9: { name: 'scale', parameters: [{ name: 'factor', type: 'int' }], returns: { type: 'int' } } },
            signals: {},
        },
    };
}

describe('client types extension', () => {
    const requests = [
        { name: 'types alone', options: { types: true }, asked: { types: 1 } },
        { name: 'types with errors', options: { types: true, errors: true }, asked: { errors: 1, types: 1 } },
        { name: 'nothing', options: { types: false }, asked: undefined },
    ];
    for (const c of requests) {
        it(`asks for ${c.name} in init and keeps what the host confirmed`, () => {
            const transport = createFakeTransport();
            const channel = new QTarvel(transport, undefined, c.options);
            const [init] = transport.take();
            assert.deepEqual(init.extensions, c.asked);
            transport.deliver({ type: types.response, id: init.id, data: {}, ...(c.asked ? { extensions: c.asked } : {}) });
            assert.deepEqual(channel.extensions, c.asked || {});
        });
    }

    it('builds the same proxy from a description with type information', () => {
        const build = (description) => {
            const transport = createFakeTransport();
            const channel = new QTarvel(transport, undefined, { types: true });
            transport.deliver({ type: types.response, id: 0, data: { calc: description }, extensions: { types: 1 }, classes: {} });
            return channel.objects.calc;
        };
        const plain = build(calcDescription());
        const typed = build(typedCalcDescription());
        assert.deepEqual(Object.getOwnPropertyNames(typed).sort(), Object.getOwnPropertyNames(plain).sort());
        assert.equal(typed.count, 3);
        assert.equal('types' in typed, false);
    });

    it('hands QTarvel.connect\'s types option to its channel', async () => {
        const sent = [];
        class FakeSocket {
            constructor() {
                setImmediate(() => this.onopen && this.onopen());
            }
            send(text) {
                sent.push(JSON.parse(text));
                this.close();
            }
            close() {
                this.onclose?.({ code: 1000 });
            }
            addEventListener() {}
            removeEventListener() {}
        }
        const connection = QTarvel.connect('ws://127.0.0.1:1/', { WebSocket: FakeSocket, types: true, reconnect: false });
        await new Promise((resolve) => setImmediate(() => setImmediate(resolve)));
        connection.close();
        assert.deepEqual(sent[0].extensions, { errors: 1, types: 1, liveness: 1 });
    });
});
