// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// The calls extension from the client's side: a call's options tell the host its
// deadline and ask for progress, aborting it sends a cancel, and progress reaches the
// call's onProgress. Without the host's confirmation nothing of it goes out.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const { QTarvel } = require(path.join(__dirname, '../../../src/tarvel/client/qtarvel.js'));
const { types, captureConsole, calcDescription, openChannel } = require('./fake-transport.js');

const progressType = 11;
const cancelType = 12;

function open({ ask = true, confirm = true, timeout } = {}) {
    const options = { errors: true, ...(ask ? { calls: true } : {}), ...(timeout ? { timeout } : {}) };
    const extensions = { errors: 1, ...(ask && confirm ? { calls: 1 } : {}) };
    return openChannel(QTarvel, { calc: calcDescription() }, undefined, { options, extensions });
}

function settlement(promise) {
    return promise.then((value) => ({ value }), (error) => ({ code: error.code }));
}

describe('client calls extension', () => {
    it('asks for calls in init only with the option', () => {
        for (const [options, asked] of [[{ calls: true }, { calls: 1 }], [{ errors: true }, { errors: 1 }], [{}, undefined]]) {
            const sent = [];
            new QTarvel({ send: (text) => sent.push(JSON.parse(text)) }, undefined, options);
            assert.deepEqual(sent[0].extensions, asked);
        }
    });

    for (const [options, asked] of [[{ calls: true }, { errors: 1, calls: 1, liveness: 1 }], [{}, { errors: 1, liveness: 1 }]]) {
        it(`hands QTarvel.connect's calls option to its channel: ${JSON.stringify(options)}`, async () => {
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
            const connection = QTarvel.connect('ws://127.0.0.1:1/', { WebSocket: FakeSocket, reconnect: false, ...options });
            await new Promise((resolve) => setImmediate(() => setImmediate(resolve)));
            connection.close();
            assert.deepEqual(sent[0].extensions, asked);
        });
    }

    const calls = [
        { name: 'a timeout goes as the deadline', callOptions: { timeout: 500 }, sends: { deadline: 500 } },
        { name: 'onProgress asks for progress', callOptions: { onProgress: () => {} }, sends: { progress: true } },
        { name: 'the channel\'s timeout counts too', channel: { timeout: 1000 }, callOptions: { onProgress: () => {} },
          sends: { deadline: 1000, progress: true } },
        { name: 'a plain call is unchanged', callOptions: {}, sends: {} },
        { name: 'nothing without the host\'s confirmation', channel: { confirm: false },
          callOptions: { timeout: 500, onProgress: () => {} }, sends: {} },
        { name: 'nothing without asking', channel: { ask: false }, callOptions: { timeout: 500, onProgress: () => {} }, sends: {} },
    ];
    for (const c of calls) {
        it(`sends a call: ${c.name}`, () => {
            const { transport, channel } = open(c.channel);
            channel.objects.calc.scale.withOptions(c.callOptions)(2).catch(() => {});
            const [call] = transport.take();
            const { type, object, method, args, id, ...extra } = call;
            assert.deepEqual({ type, object, method, args }, { type: types.invokeMethod, object: 'calc', method: 'scale', args: [2] });
            assert.equal(typeof id, 'number');
            if (extra.deadline !== undefined) {
                // Counted down from the call: at most what was asked, and not much less.
                assert.ok(extra.deadline <= c.sends.deadline && extra.deadline > c.sends.deadline - 50);
                extra.deadline = c.sends.deadline;
            }
            assert.deepEqual(extra, c.sends);
            channel.close();
        });
    }

    const endings = [
        { name: 'aborting a sent call cancels it on the host', end: 'abort', code: 'aborted', cancels: true },
        { name: 'aborting without the extension sends nothing more', channel: { confirm: false }, end: 'abort',
          code: 'aborted', cancels: false },
        { name: 'a timeout leaves it to the host\'s deadline', end: 'timeout', code: 'timeout', cancels: false },
        { name: 'an answered call is not cancelled', end: 'answer', value: 6, cancels: false },
    ];
    for (const c of endings) {
        it(`ends a call: ${c.name}`, async () => {
            const { transport, channel } = open(c.channel);
            const controller = new AbortController();
            const call = settlement(channel.objects.calc.scale.withOptions({ signal: controller.signal, timeout: c.end === 'timeout' ? 20 : 0 })(3));
            const [sent] = transport.take();
            if (c.end === 'answer')
                transport.deliver({ type: types.response, id: sent.id, data: 6 });
            if (c.end === 'abort')
                controller.abort();
            assert.deepEqual(await call, c.code ? { code: c.code } : { value: c.value });
            controller.abort();
            assert.deepEqual(transport.take(), c.cancels ? [{ type: cancelType, call: sent.id }] : []);
            // The host's late answer, and progress before it, are dropped silently.
            const console = captureConsole();
            if (c.channel?.confirm !== false)
                transport.deliver({ type: progressType, id: sent.id, progress: 1 });
            transport.deliver({ type: types.response, id: sent.id, data: null, error: { code: 'cancelled', message: 'x' } });
            const left = console.restore();
            assert.deepEqual(left, c.end === 'answer'
                ? { error: left.error }
                : {});
            channel.close();
        });
    }

    it('hands progress to onProgress until the call settles', async () => {
        const { transport, channel } = open();
        const seen = [];
        const call = channel.objects.calc.scale.withOptions({ onProgress: (value) => seen.push(value) })(1);
        const [sent] = transport.take();
        for (const progress of [10, { stage: 'rinse' }, [1, 2], null])
            transport.deliver({ type: progressType, id: sent.id, progress });
        transport.deliver({ type: types.response, id: sent.id, data: 7 });
        assert.equal(await call, 7);
        assert.deepEqual(seen, [10, { stage: 'rinse' }, [1, 2], null]);
        channel.close();
    });

    const strays = [
        { name: 'progress of no call', channel: {}, message: { type: progressType, id: 99, progress: 1 },
          logged: /Progress without pending request/ },
        { name: 'progress on a channel without the extension', channel: { confirm: false },
          message: { type: progressType, id: 1, progress: 1 }, logged: /invalid message received/ },
    ];
    for (const c of strays) {
        it(`reports ${c.name}`, () => {
            const { transport, channel } = open(c.channel);
            const console = captureConsole();
            transport.deliver(c.message);
            const left = console.restore();
            assert.equal(left.error.length, 1);
            assert.match(String(left.error[0][0]), c.logged);
            channel.close();
        });
    }

    it('keeps a call going when onProgress throws', async () => {
        const { transport, channel } = open();
        const call = channel.objects.calc.scale.withOptions({ onProgress: () => { throw new Error('page'); } })(1);
        const [sent] = transport.take();
        const console = captureConsole();
        transport.deliver({ type: progressType, id: sent.id, progress: 1 });
        assert.equal(console.restore().error.length, 1);
        transport.deliver({ type: types.response, id: sent.id, data: 2 });
        assert.equal(await call, 2);
        channel.close();
    });

    it('refuses an onProgress that is no function', () => {
        const { channel } = open();
        for (const onProgress of [1, 'x', {}])
            assert.throws(() => channel.objects.calc.scale.withOptions({ onProgress }), TypeError);
        channel.close();
    });
});
