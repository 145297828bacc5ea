// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// A channel carried over to a new transport keeps the proxies that page code holds, and
// QTarvel.connect() does that by itself for a WebSocket, with backoff between attempts.

const { describe, it, beforeEach, afterEach, mock } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const { QTarvel } = require(path.join(__dirname, '../../../src/tarvel/client/qtarvel.js'));
const { types, createFakeTransport, captureConsole, calcDescription, plainDescription, ref, openChannel } =
    require('./fake-transport.js');

// Answers the init request among the messages sent so far; returns the other messages.
function answerInit(transport, data, extensions) {
    const messages = transport.take();
    const init = messages.find((m) => m.type === types.init);
    assert.ok(init, 'an init request was sent');
    transport.deliver({ type: types.response, id: init.id, data, ...(extensions ? { extensions } : {}) });
    return transport.take();
}

function calcWith(overrides = {}) {
    const description = calcDescription();
    description.properties = description.properties.map(([index, name, notify, value]) =>
        [index, name, notify, name in overrides ? overrides[name] : value]);
    return description;
}

describe('reconnection', () => {
    let output;
    beforeEach(() => { output = captureConsole(); });
    afterEach(() => { assert.deepEqual(output.restore(), {}, 'unexpected console output'); });

    describe('channel.reconnect(transport)', () => {
        function open(descriptions = { calc: calcDescription(), other: plainDescription() }) {
            return openChannel(QTarvel, descriptions, undefined,
                { options: { errors: true }, extensions: { errors: 1 }, events: true });
        }

        it('keeps the proxies, their values and their connections working on the new transport', async () => {
            const { transport, channel } = open();
            const { calc } = channel.objects;
            const emitted = [];
            const counts = [];
            calc.finished.connect((ok) => emitted.push(ok));
            calc.countChanged.connect((value) => counts.push(value));
            const scale = calc.scale;
            transport.take();
            transport.emit('close');

            const next = createFakeTransport({ events: true });
            let readyWith;
            channel.reconnect(next, (c) => { readyWith = c; });
            assert.equal(channel.state, 'connecting');
            assert.deepEqual(next.messages().map(({ id, ...rest }) => rest), [{ type: types.init, extensions: { errors: 1 } }]);
            const after = answerInit(next, { calc: calcWith({ count: 8 }), other: plainDescription() }, { errors: 1 });

            assert.equal(readyWith, channel);
            assert.equal(channel.state, 'open');
            assert.equal(channel.objects.calc, calc, 'the same proxy object');
            assert.equal(calc.count, 8);
            assert.deepEqual(counts, [8], 'a value that changed meanwhile reaches its notify callbacks');
            // The signal that had callbacks is subscribed again, then the channel is idle.
            assert.deepEqual(after.map((m) => [m.type, m.signal]), [[types.connectToSignal, 7], [types.idle, undefined]]);
            next.deliver({ type: types.response, id: after[0].id, data: null });
            next.deliver({ type: types.signal, object: 'calc', signal: 7, args: [true] });
            assert.deepEqual(emitted, [true]);

            const result = scale(2);
            const [call] = next.take();
            assert.equal(call.type, types.invokeMethod);
            next.deliver({ type: types.response, id: call.id, data: 4 });
            assert.equal(await result, 4);
            assert.deepEqual(transport.sent, [], 'nothing goes to the old transport');
        });

        it('reports objects that the host no longer has as destroyed, and keeps those it still has', () => {
            const { transport, channel } = open({
                calc: calcDescription(),
                gone: plainDescription(),
                holder: plainDescription([[1, 'item', [1, 4], ref('{kept}', plainDescription([[1, 'n', [], 1]]))]]),
            });
            const { calc, gone, holder } = channel.objects;
            const kept = holder.item;
            calc.scale(0, () => {}, () => {});
            const [call] = transport.take();
            transport.deliver({ type: types.response, id: call.id, data: ref('{lost}', plainDescription()) });
            const lost = channel.objects['{lost}'];
            const destroyed = [];
            for (const [label, proxy] of [['gone', gone], ['kept', kept], ['lost', lost], ['calc', calc]])
                proxy.destroyed.connect(() => destroyed.push(label));
            channel.close();

            const next = createFakeTransport();
            channel.reconnect(next);
            answerInit(next, {
                calc: calcDescription(),
                holder: plainDescription([[1, 'item', [1, 4], ref('{kept}', plainDescription([[1, 'n', [], 2]]))]]),
            }, { errors: 1 });

            assert.deepEqual(destroyed.sort(), ['gone', 'lost']);
            assert.deepEqual(Object.keys(channel.objects).sort(), ['calc', 'holder', '{kept}']);
            assert.equal(holder.item, kept, 'a wrapped object the host still has keeps its proxy');
            assert.equal(kept.n, 2);
            for (const proxy of [gone, lost])
                assert.deepEqual(Object.keys(proxy), [], 'an object that is gone leaves an empty proxy');
            assert.equal(typeof calc.scale, 'function');
        });

        it('describes an object anew when its description changed', () => {
            const { channel } = open({ calc: calcDescription() });
            const { calc } = channel.objects;
            channel.close();
            const next = createFakeTransport();
            channel.reconnect(next);
            const description = calcDescription();
            description.methods.push(['extra', 20]);
            description.methods = description.methods.filter(([name]) => !name.startsWith('reset'));
            answerInit(next, { calc: description });
            assert.equal(typeof calc.extra, 'function');
            assert.equal(calc.reset, undefined);
        });

        it('rejects what was pending on the old transport', async () => {
            const { transport, channel } = open();
            const pending = channel.objects.calc.scale(1);
            transport.take();
            channel.reconnect(createFakeTransport());
            await assert.rejects(pending, (error) => error.code === 'closed');
        });

        it('refuses a transport without send', () => {
            const { channel } = open();
            assert.throws(() => channel.reconnect({}), TypeError);
        });
    });

    describe('QTarvel.connect(url)', () => {
        // A WebSocket stand-in: a test opens it, delivers to it and drops it.
        class FakeSocket {
            constructor(url, protocols) {
                this.url = url;
                this.protocols = protocols;
                this.sent = [];
                this.closed = false;
                FakeSocket.made.push(this);
            }

            send(text) { this.sent.push(JSON.parse(text)); }

            close() { this.closed = true; }

            open() { this.onopen({ type: 'open' }); }

            deliver(message) { this.onmessage({ data: JSON.stringify(message) }); }

            answerInit(data = { calc: calcDescription() }) {
                const init = this.sent.find((m) => m.type === types.init);
                this.deliver({ type: types.response, id: init.id, data, extensions: { errors: 1 } });
            }

            drop(type = 'close') { this[`on${type}`]({ type }); }
        }

        let states;
        beforeEach(() => {
            FakeSocket.made = [];
            states = [];
            mock.timers.enable({ apis: ['setTimeout'] });
        });
        afterEach(() => { mock.timers.reset(); });

        function connect(options = {}) {
            return QTarvel.connect('ws://127.0.0.1:1/', {
                WebSocket: FakeSocket,
                onstatechange: (state, info) => states.push([state, info.attempt]),
                ...options,
            });
        }

        it('connects, asks for errors, and hands the ready channel to onready', () => {
            const readies = [];
            const connection = connect({ protocols: ['tarvel'], onready: (channel) => readies.push(channel) });
            assert.equal(connection.state, 'connecting');
            const [socket] = FakeSocket.made;
            assert.equal(socket.url, 'ws://127.0.0.1:1/');
            assert.deepEqual(socket.protocols, ['tarvel']);
            socket.open();
            assert.deepEqual(socket.sent, [{ type: types.init, extensions: { errors: 1, liveness: 1 }, id: 0 }]);
            socket.answerInit();
            assert.equal(connection.state, 'open');
            assert.deepEqual(readies, [connection.channel]);
            assert.equal(connection.objects, connection.channel.objects);
            assert.deepEqual(connection.channel.extensions, { errors: 1 });
            assert.deepEqual(states, [['open', 0]]);
        });

        it('reconnects after a drop with growing, jittered delays, and keeps the same channel and proxies', () => {
            const readies = [];
            const connection = connect({
                reconnect: { initialDelay: 100, factor: 2, maxDelay: 350, jitter: 0.5 },
                onready: (channel) => readies.push(channel),
            });
            FakeSocket.made[0].open();
            FakeSocket.made[0].answerInit();
            const { calc } = connection.objects;
            const pending = connection.channel.objects.calc.scale(1);
            pending.catch(() => {});
            FakeSocket.made[0].drop();
            assert.equal(connection.state, 'reconnecting');
            assert.equal(connection.channel.state, 'closed');

            // Each failed attempt waits longer, up to maxDelay, never less than half (jitter 0.5).
            const bounds = [[50, 100], [100, 200], [175, 350], [175, 350]];
            for (const [index, [low, high]] of bounds.entries()) {
                const delay = connection.retryDelay;
                assert.ok(delay >= low && delay <= high, `attempt ${index + 1}: ${delay} ms within [${low}, ${high}]`);
                assert.equal(connection.attempt, index + 1);
                const made = FakeSocket.made.length;
                mock.timers.tick(delay - 1);
                assert.equal(FakeSocket.made.length, made, 'no attempt before the delay');
                mock.timers.tick(1);
                assert.equal(FakeSocket.made.length, made + 1);
                if (index < bounds.length - 1)
                    FakeSocket.made.at(-1).drop('error');
            }
            const socket = FakeSocket.made.at(-1);
            socket.open();
            socket.answerInit({ calc: calcWith({ count: 5 }) });
            assert.equal(connection.state, 'open');
            assert.equal(connection.attempt, 0);
            assert.equal(connection.objects.calc, calc);
            assert.equal(calc.count, 5);
            assert.deepEqual(readies, [connection.channel, connection.channel]);
            assert.deepEqual(states.map(([state]) => state), ['open', 'reconnecting', 'reconnecting', 'reconnecting', 'reconnecting', 'open']);
        });

        it('gives up after maxAttempts, or at once with reconnect: false', () => {
            for (const [reconnect, attempts] of [[{ maxAttempts: 2, initialDelay: 10 }, 2], [false, 0]]) {
                FakeSocket.made = [];
                const connection = connect({ reconnect });
                for (let i = 0; i <= attempts; ++i) {
                    FakeSocket.made.at(-1).drop();
                    mock.timers.tick(connection.retryDelay);
                }
                assert.equal(connection.state, 'closed');
                assert.equal(FakeSocket.made.length, attempts + 1);
            }
        });

        it('stops for good on close(), rejecting what was pending', async () => {
            const connection = connect();
            FakeSocket.made[0].open();
            FakeSocket.made[0].answerInit();
            const pending = connection.objects.calc.scale(1);
            connection.close();
            assert.equal(connection.state, 'closed');
            assert.equal(FakeSocket.made[0].closed, true);
            await assert.rejects(pending, (error) => error.code === 'closed');
            FakeSocket.made[0].drop();
            mock.timers.tick(60000);
            assert.equal(FakeSocket.made.length, 1);
        });

        it('tries at once on reconnectNow() instead of waiting', () => {
            const connection = connect({ reconnect: { initialDelay: 5000, jitter: 0 } });
            FakeSocket.made[0].drop();
            assert.equal(connection.retryDelay, 5000);
            connection.reconnectNow();
            assert.equal(FakeSocket.made.length, 2);
            mock.timers.tick(5000);
            assert.equal(FakeSocket.made.length, 2, 'the skipped wait does not fire later');
        });

        const silentHosts = [
            { name: 'never completes the handshake', open: false },
            { name: 'never answers init', open: true },
        ];
        for (const c of silentHosts) {
            it(`gives up on a host that ${c.name} within the timeout, says why, and tries again`, () => {
                const errors = [];
                const connection = connect({ timeout: 1000, onstatechange: (state, info) => errors.push([state, info.error && info.error.code]) });
                const [socket] = FakeSocket.made;
                if (c.open)
                    socket.open();
                mock.timers.tick(999);
                assert.equal(socket.closed, false);
                mock.timers.tick(1);
                assert.equal(socket.closed, true, 'the socket is closed');
                // The close event of the socket that was given up on changes nothing.
                socket.drop();
                assert.deepEqual(errors, [['reconnecting', 'timeout']]);
                assert.equal(connection.lastError.code, 'timeout');
                mock.timers.tick(connection.retryDelay);
                assert.equal(FakeSocket.made.length, 2);
            });
        }

        it('passes every message text to onsend and onreceive', () => {
            const seen = [];
            connect({ onsend: (text) => seen.push(['out', JSON.parse(text).type]), onreceive: (text) => seen.push(['in', JSON.parse(text).type]) });
            FakeSocket.made[0].open();
            FakeSocket.made[0].answerInit();
            assert.deepEqual(seen, [['out', types.init], ['in', types.response], ['out', types.idle]]);
        });

        describe('queueWhileReconnecting', () => {
            // Opened once, then dropped: the connection waits 100 ms before its next attempt.
            function dropped(queueWhileReconnecting, options = {}) {
                const connection = connect({ queueWhileReconnecting, reconnect: { initialDelay: 100, jitter: 0 }, ...options });
                FakeSocket.made[0].open();
                FakeSocket.made[0].answerInit();
                FakeSocket.made[0].drop();
                assert.equal(connection.state, 'reconnecting');
                return { connection, calc: connection.objects.calc };
            }

            // The next attempt, opened: its init is sent and not answered yet.
            function reopened(connection) {
                mock.timers.tick(connection.retryDelay);
                const socket = FakeSocket.made.at(-1);
                socket.open();
                return socket;
            }

            function settlement(promise) {
                const outcome = { settled: false };
                promise.then((value) => Object.assign(outcome, { settled: true, value }),
                    (error) => Object.assign(outcome, { settled: true, error }));
                return outcome;
            }

            it('sends what was asked while reconnecting in order, once the proxies are refreshed', async () => {
                const { connection, calc } = dropped(true);
                calc.limit = 7;
                const scaled = calc['scale(int)'](2);
                const finished = [];
                calc.finished.connect((ok) => finished.push(ok));
                const socket = reopened(connection);
                // Still waiting while the init is answered.
                calc.count = 9;
                const reset = calc.reset();
                assert.equal(calc.limit, 7, 'a waiting write shows in the proxy at once');
                assert.deepEqual(socket.sent.map((m) => m.type), [types.init]);

                // The host numbers its methods differently now: the waiting call follows.
                const description = calcWith({ limit: 100, count: 3 });
                description.methods = description.methods.map(([name, index]) => [name, name === 'scale(int)' ? 12 : index]);
                socket.answerInit({ calc: description });
                const sent = socket.sent.slice(1).map(({ id, ...rest }) => rest);
                assert.deepEqual(sent, [
                    { type: types.connectToSignal, object: 'calc', signal: 7 },
                    { type: types.setProperty, object: 'calc', property: 3, value: 7 },
                    { type: types.invokeMethod, object: 'calc', method: 12, args: [2] },
                    { type: types.setProperty, object: 'calc', property: 1, value: 9 },
                    { type: types.invokeMethod, object: 'calc', method: 'reset', args: [] },
                    { type: types.idle },
                ]);
                assert.equal(calc.limit, 7);
                assert.equal(calc.count, 9);
                const calls = socket.sent.filter((m) => m.type === types.invokeMethod);
                socket.deliver({ type: types.response, id: calls[1].id, data: true });
                socket.deliver({ type: types.response, id: calls[0].id, data: 4 });
                assert.equal(await scaled, 4);
                assert.equal(await reset, true);
                socket.deliver({ type: types.signal, object: 'calc', signal: 7, args: [true] });
                assert.deepEqual(finished, [true]);
            });

            it('rolls a waiting write back when the host refuses it after the reconnection', () => {
                const reported = [];
                const { connection, calc } = dropped(true, { onerror: (error) => reported.push(error.code) });
                calc.limit = 7;
                const socket = reopened(connection);
                socket.answerInit({ calc: calcWith({ limit: 50 }) });
                assert.equal(calc.limit, 7);
                const write = socket.sent.find((m) => m.type === types.setProperty);
                socket.deliver({ type: types.response, id: write.id, data: null, error: { code: 'readOnlyProperty', message: 'no' } });
                assert.equal(calc.limit, 50, 'the value the host described after the reconnection');
                assert.deepEqual(reported, ['readOnlyProperty']);
            });

            // The refreshed description moves the property "limit" or drops it.
            const movedWrites = [
                { name: 'to its new index', properties: (list) => list.map((p) => (p[1] === 'limit' ? [7, ...p.slice(1)] : p)), sent: [7], reported: [] },
                { name: 'nowhere, and tells onerror, when the property is gone', properties: (list) => list.filter((p) => p[1] !== 'limit'), sent: [], reported: ['unknownProperty'] },
            ];
            for (const c of movedWrites) {
                it(`sends a waiting write ${c.name}`, () => {
                    const reported = [];
                    const { connection, calc } = dropped(true, { onerror: (error) => reported.push(error.code) });
                    calc.limit = 7;
                    const socket = reopened(connection);
                    const description = calcDescription();
                    description.properties = c.properties(description.properties);
                    socket.answerInit({ calc: description });
                    assert.deepEqual(socket.sent.filter((m) => m.type === types.setProperty).map((m) => m.property), c.sent);
                    assert.deepEqual(reported, c.reported);
                });
            }

            // Each case makes a call while the connection is down, then does something;
            // the call settles with the code, and nothing of it reaches the next socket.
            const settling = [
                {
                    name: 'close() rejects it with "closed"',
                    act: ({ connection }) => connection.close(),
                    code: 'closed',
                },
                {
                    name: 'giving up after the last attempt rejects it with "closed"',
                    options: { reconnect: { initialDelay: 100, jitter: 0, maxAttempts: 1 } },
                    act: ({ connection }) => { mock.timers.tick(connection.retryDelay); FakeSocket.made.at(-1).drop('error'); },
                    code: 'closed',
                },
                {
                    name: 'its timeout, counted from the call, runs out while it waits',
                    call: (calc) => calc.scale.withOptions({ timeout: 50 })(1),
                    act: () => mock.timers.tick(50),
                    code: 'timeout',
                },
                {
                    name: 'the channel\'s timeout runs out while it waits',
                    options: { timeout: 80 },
                    act: () => mock.timers.tick(80),
                    code: 'timeout',
                },
                {
                    name: 'aborting it takes it out of the queue',
                    act: ({ controller }) => controller.abort(),
                    code: 'aborted',
                },
                {
                    name: 'its object is gone after the reconnection',
                    act: ({ connection }) => reopened(connection).answerInit({}),
                    code: 'objectDestroyed',
                },
                {
                    name: 'its method is gone after the reconnection',
                    act: ({ connection }) => {
                        const description = calcDescription();
                        description.methods = description.methods.filter(([name]) => !name.startsWith('scale'));
                        reopened(connection).answerInit({ calc: description });
                    },
                    code: 'unknownMethod',
                },
            ];
            for (const c of settling) {
                it(`settles a waiting call when ${c.name}`, async () => {
                    const { connection, calc } = dropped(true, c.options);
                    const controller = new AbortController();
                    const call = settlement(c.call ? c.call(calc) : calc.scale.withOptions({ signal: controller.signal })(1));
                    const made = FakeSocket.made.length;
                    c.act({ connection, calc, controller });
                    await Promise.resolve();
                    assert.equal(call.settled, true, 'settled at once');
                    assert.ok(call.error instanceof QTarvel.Error, String(call.error));
                    assert.equal(call.error.code, c.code);
                    if (connection.state !== 'closed') {
                        const socket = FakeSocket.made.length > made ? FakeSocket.made.at(-1) : reopened(connection);
                        if (socket.sent.length === 1)
                            socket.answerInit();
                        assert.deepEqual(socket.sent.filter((m) => m.type === types.invokeMethod), [], 'never sent');
                    }
                });
            }

            it('counts a waiting call\'s timeout from the call, not from the reconnection', async () => {
                const { connection, calc } = dropped(true);
                const call = settlement(calc.scale.withOptions({ timeout: 300 })(1));
                const socket = reopened(connection);
                socket.answerInit();
                assert.equal(socket.sent.filter((m) => m.type === types.invokeMethod).length, 1);
                mock.timers.tick(199);
                await Promise.resolve();
                assert.equal(call.settled, false);
                mock.timers.tick(1);
                await Promise.resolve();
                assert.equal(call.error.code, 'timeout');
            });

            it('refuses what does not fit in the queue with "queueFull", and sends what fits', async () => {
                const reported = [];
                const { connection, calc } = dropped(2, { onerror: (error) => reported.push(error.code) });
                const kept = [calc.scale(1), calc.scale(2)];
                await assert.rejects(calc.scale(3), (error) => error instanceof QTarvel.Error && error.code === 'queueFull');
                calc.limit = 5;
                assert.deepEqual(reported, ['queueFull']);
                assert.equal(calc.limit, 100, 'a write that did not fit leaves the value alone');
                const socket = reopened(connection);
                socket.answerInit();
                const calls = socket.sent.filter((m) => m.type === types.invokeMethod);
                assert.deepEqual(calls.map((m) => m.args), [[1], [2]]);
                calls.forEach((m) => socket.deliver({ type: types.response, id: m.id, data: m.args[0] * 2 }));
                assert.deepEqual(await Promise.all(kept), [2, 4]);
            });

            it('puts the host\'s value back for a waiting write that is never sent', () => {
                const { connection, calc } = dropped(true);
                const counts = [];
                calc.countChanged.connect((value) => counts.push(value));
                calc.count = 9;
                connection.close();
                assert.equal(calc.count, 3);
                assert.deepEqual(counts, [3]);
            });

            const limits = [
                { name: 'without the option a call made while reconnecting rejects at once', queue: undefined, code: 'closed' },
                { name: 'with false the same', queue: false, code: 'closed' },
            ];
            for (const c of limits) {
                it(c.name, async () => {
                    const { calc } = dropped(c.queue);
                    await assert.rejects(calc.scale(1), (error) => error.code === c.code);
                });
            }
        });

        describe('liveness', () => {
            // A connection whose host confirmed liveness, with the heartbeat's timers mocked.
            function live(options = {}, confirmed = { errors: 1, liveness: 1 }) {
                mock.timers.reset();
                mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
                const connection = connect(options);
                const [socket] = FakeSocket.made;
                socket.open();
                const init = socket.sent.find((m) => m.type === types.init);
                socket.deliver({ type: types.response, id: init.id, data: { calc: calcDescription() }, extensions: confirmed });
                socket.sent = [];
                return { connection, socket };
            }
            const heartbeats = (socket) => socket.sent.filter((m) => m.type === 16);

            it('sends a heartbeat every interval while the host answers them', () => {
                const { connection, socket } = live({ liveness: { interval: 1000, timeout: 500 } });
                mock.timers.tick(999);
                assert.deepEqual(heartbeats(socket), []);
                for (let beat = 1; beat <= 3; ++beat) {
                    mock.timers.tick(beat === 1 ? 1 : 1000);
                    const sent = heartbeats(socket);
                    assert.equal(sent.length, beat);
                    assert.deepEqual(Object.keys(sent[beat - 1]).sort(), ['id', 'type']);
                    socket.deliver({ type: types.response, id: sent[beat - 1].id, data: null });
                }
                mock.timers.tick(400);
                assert.equal(connection.state, 'open');
                connection.close();
            });

            it('closes with "closed" and reconnects when the host sends nothing after a heartbeat', async () => {
                const changes = [];
                const { connection, socket } = live({
                    liveness: { interval: 1000, timeout: 500 },
                    onstatechange: (state, info) => changes.push([state, info.error]),
                });
                const pending = connection.objects.calc.scale(1);
                mock.timers.tick(1000);
                assert.equal(heartbeats(socket).length, 1);
                mock.timers.tick(499);
                assert.equal(socket.closed, false);
                mock.timers.tick(1);
                assert.equal(socket.closed, true);
                await assert.rejects(pending, (error) => error.code === 'closed' && /heartbeat/.test(error.message));
                socket.drop();
                assert.equal(connection.state, 'reconnecting');
                const [state, error] = changes.at(-1);
                assert.equal(state, 'reconnecting');
                assert.equal(error.code, 'closed');
                assert.match(error.message, /heartbeat/);
                connection.close();
            });

            it('any message from the host counts as an answer', () => {
                const { connection, socket } = live({ liveness: { interval: 1000, timeout: 500 } });
                mock.timers.tick(1000);
                socket.deliver({ type: types.signal, object: 'calc', signal: 5, args: [] });
                mock.timers.tick(900);
                assert.equal(socket.closed, false);
                connection.close();
            });

            const silent = [
                { name: 'a host that does not confirm liveness', options: {}, confirmed: { errors: 1 } },
                { name: 'liveness: false', options: { liveness: false }, confirmed: { errors: 1, liveness: 1 } },
            ];
            for (const c of silent) {
                it(`sends no heartbeat to ${c.name}`, () => {
                    const { connection, socket } = live(c.options, c.confirmed);
                    mock.timers.tick(60000);
                    assert.deepEqual(heartbeats(socket), []);
                    assert.equal(socket.closed, false);
                    connection.close();
                });
            }

            it('asks for nothing with liveness: false', () => {
                const connection = connect({ liveness: false });
                FakeSocket.made[0].open();
                assert.deepEqual(FakeSocket.made[0].sent[0].extensions, { errors: 1 });
                connection.close();
            });

            const wrong = [
                { name: 'a text', liveness: 'yes' },
                { name: 'an interval of 0', liveness: { interval: 0 } },
                { name: 'a negative timeout', liveness: { timeout: -1 } },
            ];
            for (const c of wrong) {
                it(`refuses ${c.name} with a TypeError`, () => {
                    assert.throws(() => new QTarvel(createFakeTransport(), undefined, { liveness: c.liveness }), TypeError);
                });
            }
        });

        const misuse = [
            { name: 'a queue limit that is not a whole number', run: () => QTarvel.connect('ws://127.0.0.1:1/', { WebSocket: FakeSocket, queueWhileReconnecting: 1.5 }) },
            { name: 'a queue limit of 0', run: () => QTarvel.connect('ws://127.0.0.1:1/', { WebSocket: FakeSocket, queueWhileReconnecting: 0 }) },
            { name: 'a URL that is not a string', run: () => QTarvel.connect(42, { WebSocket: FakeSocket }) },
            { name: 'no WebSocket in the engine and none given', run: () => QTarvel.connect('ws://127.0.0.1:1/', {}) },
            { name: 'a jitter above 1', run: () => QTarvel.connect('ws://127.0.0.1:1/', { WebSocket: FakeSocket, reconnect: { jitter: 2 } }) },
        ];
        for (const c of misuse) {
            it(`throws a TypeError for ${c.name}`, () => {
                assert.throws(c.run, TypeError);
            });
        }
    });
});
