// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// The calls extension through a WebSocket host: progress of a call that takes time,
// cancellation by the client (also racing the answer), deadlines (also while a future
// works on a pool thread), and the calls of a client that leaves.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const WebSocket = require('ws');
const { startHost, loadClient, timeout } = require('./host.js');

const progressType = 11;
const cancelType = 12;

async function openSocket(url) {
    const ws = new WebSocket(url);
    await new Promise((resolve, reject) => {
        ws.once('open', resolve);
        ws.once('error', reject);
    });
    return ws;
}

// A channel over a `ws` socket, open once its init answer is in.
async function openChannel(url, QTarvel, options) {
    const ws = await openSocket(url);
    const channel = new QTarvel(ws, undefined, options);
    await new Promise((resolve) => {
        const poll = () => (channel.state === 'open' ? resolve() : setImmediate(poll));
        poll();
    });
    return { channel, ws };
}

// A client that speaks the protocol by hand and keeps every message it receives.
async function openRaw(url, extensions) {
    const ws = await openSocket(url);
    const received = [];
    const waiters = [];
    ws.on('message', (data) => {
        received.push(JSON.parse(String(data)));
        for (const waiter of waiters.splice(0)) {
            if (!waiter())
                waiters.push(waiter);
        }
    });
    const raw = {
        ws,
        received,
        send: (message) => ws.send(JSON.stringify(message)),
        // Resolves once test(received) holds.
        until: (test) => new Promise((resolve) => {
            const check = () => (test(received) ? (resolve(), true) : false);
            if (!check())
                waiters.push(check);
        }),
        responses: () => received.filter((message) => message.type === 10),
    };
    raw.send({ type: 3, id: 'init', extensions });
    await raw.until((messages) => messages.some((message) => message.id === 'init'));
    received.length = 0;
    return raw;
}

async function eventually(read, accept) {
    const deadline = Date.now() + timeout;
    for (;;) {
        const value = await read();
        if (accept(value))
            return value;
        if (Date.now() > deadline)
            throw new Error(`still ${JSON.stringify(value)}`);
        await new Promise((resolve) => setTimeout(resolve, 20));
    }
}

describe('calls that take time', () => {
    let host;
    let QTarvel;
    let observer;

    before(async () => {
        host = await startHost();
        ({ QTarvel } = loadClient(host.clientScript));
        observer = await openChannel(host.url, QTarvel, { errors: true });
    }, { timeout });

    after(async () => {
        observer.ws.close();
        const { code, signal, stderr } = await host.stop();
        assert.equal(signal, null, stderr);
        assert.equal(code, 0, stderr);
    });

    const cancellations = () => observer.channel.objects.calc.cancellations();
    const delayedCalls = () => observer.channel.objects.diag.delayedCallCount();

    it('reports progress to onProgress, paced, and answers at the end', { timeout }, async () => {
        const { channel, ws } = await openChannel(host.url, QTarvel, { errors: true, calls: true });
        assert.deepEqual(channel.extensions, { errors: 1, calls: 1 });
        const seen = [];
        const result = await channel.objects.calc.irrigate
            .withOptions({ onProgress: (value) => seen.push(value) })(100, 2);
        assert.equal(result, 100);
        assert.ok(seen.length > 0, 'some progress arrived');
        // A message in 50 ms at most, for 100 steps of 2 ms or more.
        assert.ok(seen.length < 50, `${seen.length} progress messages`);
        assert.deepEqual(seen, [...seen].sort((a, b) => a - b));
        ws.close();
    });

    it('cancels on the host when the client aborts', { timeout }, async () => {
        const { channel, ws } = await openChannel(host.url, QTarvel, { errors: true, calls: true });
        const before = await cancellations();
        const controller = new AbortController();
        const seen = [];
        const call = channel.objects.calc.irrigate
            .withOptions({ signal: controller.signal, onProgress: (value) => seen.push(value) })(10000, 5);
        await eventually(async () => seen.length, (count) => count > 0);
        controller.abort();
        await assert.rejects(call, (error) => error.code === 'aborted');
        await eventually(cancellations, (count) => count === before + 1);
        await eventually(delayedCalls, (count) => count === 0);
        // The channel goes on.
        assert.equal(await channel.objects.calc.add(2, 2), 4);
        ws.close();
    });

    it('answers each call once when cancels race the answers', { timeout }, async () => {
        const raw = await openRaw(host.url, { errors: 1, calls: 1 });
        const calls = 60;
        for (let id = 0; id < calls; ++id)
            raw.send({ type: 6, object: 'calc', method: 'addLater', args: [id, 1, 1 + (id % 3)], id });
        await new Promise((resolve) => setTimeout(resolve, 2));
        for (let id = 0; id < calls; ++id)
            raw.send({ type: cancelType, call: id });
        await raw.until(() => raw.responses().length >= calls);
        // Nothing more after a short while: no call is answered twice.
        await new Promise((resolve) => setTimeout(resolve, 100));
        const responses = raw.responses();
        assert.equal(responses.length, calls);
        assert.deepEqual(responses.map((response) => response.id).sort((a, b) => a - b), [...Array(calls).keys()]);
        for (const response of responses) {
            if (response.error)
                assert.equal(response.error.code, 'cancelled');
            else
                assert.equal(response.data, response.id + 1);
        }
        raw.ws.close();
        await eventually(delayedCalls, (count) => count === 0);
    });

    it('ends a call at its deadline while its future works on a pool thread', { timeout }, async () => {
        const raw = await openRaw(host.url, { errors: 1, calls: 1 });
        const before = await cancellations();
        raw.send({ type: 6, object: 'calc', method: 'workOnPool', args: [3000], id: 1, deadline: 100 });
        await raw.until(() => raw.responses().length === 1);
        assert.deepEqual(raw.responses()[0].error,
            { code: 'timeout', message: 'The call\'s deadline passed' });
        // The worker hears of it and stops, before its work is done.
        await eventually(cancellations, (count) => count === before + 1);
        assert.equal(raw.responses().length, 1);
        raw.ws.close();

        // The script client sends its timeout as the deadline.
        const { channel, ws } = await openChannel(host.url, QTarvel, { errors: true, calls: true });
        await assert.rejects(channel.objects.calc.workOnPool.withOptions({ timeout: 100 })(3000),
            (error) => error.code === 'timeout');
        await eventually(cancellations, (count) => count === before + 2);
        ws.close();
    });

    it('cancels the calls of a client that leaves', { timeout }, async () => {
        const { channel, ws } = await openChannel(host.url, QTarvel, { errors: true, calls: true });
        const before = await cancellations();
        const pending = [1, 2, 3].map(() => channel.objects.calc.irrigate(10000, 10).catch((error) => error.code));
        await eventually(delayedCalls, (count) => count === 3);
        ws.close();
        assert.deepEqual(await Promise.all(pending), ['closed', 'closed', 'closed']);
        await eventually(cancellations, (count) => count === before + 3);
        await eventually(delayedCalls, (count) => count === 0);
    });

    it('leaves a client that did not ask as it was', { timeout }, async () => {
        const raw = await openRaw(host.url, { errors: 1 });
        raw.send({ type: 6, object: 'calc', method: 'addLater', args: [1, 2, 30], id: 5, deadline: 1, progress: true });
        raw.send({ type: cancelType, call: 5 });
        await raw.until(() => raw.responses().length === 1);
        assert.deepEqual(raw.received, [{ type: 10, id: 5, data: 3 }]);
        assert.equal(raw.received.some((message) => message.type === progressType), false);
        raw.ws.close();
    });
});
