// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// Calls to a real host that stops answering: one stuck in the middle of a call, then
// killed with SIGKILL. Every call settles, with "timeout" or "closed".

const { describe, it, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const WebSocket = require('ws');
const { startHost, loadClient, connect, nextEmission, timeout } = require('./host.js');

// A channel over a `ws` socket given directly as its transport: the channel hears the
// socket's close and error events itself.
async function openChannel(url, QTarvel, options) {
    const ws = new WebSocket(url);
    await new Promise((resolve, reject) => {
        ws.once('open', resolve);
        ws.once('error', reject);
    });
    const channel = new QTarvel(ws, undefined, options);
    await new Promise((resolve) => {
        const poll = () => (channel.state === 'open' ? resolve() : setImmediate(poll));
        poll();
    });
    return channel;
}

function settlement(promise) {
    return promise.then((value) => ({ value }), (error) => ({ error }));
}

describe('a host that stops answering', () => {
    let host;
    let client;

    beforeEach(async () => {
        host = await startHost();
        client = loadClient(host.clientScript);
    }, { timeout });

    afterEach(() => {
        host.kill();
    });

    it('times out a call that it never answers, and leaves calls without a timeout pending', { timeout }, async () => {
        const { QTarvel } = client;
        const channel = await openChannel(host.url, QTarvel, { errors: true });
        const { calc } = channel.objects;
        assert.equal(await calc.add(1, 2), 3);

        const started = Date.now();
        const stuck = settlement(calc.hang.withOptions({ timeout: 300 })());
        const waiting = settlement(calc.add(2, 2));
        const { error } = await stuck;
        assert.ok(error instanceof QTarvel.Error, String(error));
        assert.equal(error.code, 'timeout');
        assert.ok(Date.now() - started >= 290, 'not before its timeout');
        assert.equal(channel.state, 'open');

        let settled = false;
        waiting.then(() => { settled = true; });
        await Promise.resolve();
        assert.equal(settled, false, 'a call without a timeout, sent after the stuck one, still waits');
        host.kill();
        assert.equal((await waiting).error.code, 'closed');
    });

    it('lets QTarvel.connect give up on it when it does not even take a new connection in time', { timeout }, async () => {
        const { QTarvel } = client;
        const channel = await openChannel(host.url, QTarvel, { errors: true });
        channel.objects.calc.hang().catch(() => {});
        await host.printed(/^hanging$/m);

        const closed = new Promise((resolve) => {
            QTarvel.connect(host.url, {
                WebSocket,
                timeout: 300,
                reconnect: false,
                onstatechange(state, { error }) {
                    if (state === 'closed')
                        resolve(error);
                },
            });
        });
        const error = await closed;
        assert.ok(error instanceof QTarvel.Error, String(error));
        assert.equal(error.code, 'timeout');
    });

    it('is noticed by the heartbeat of liveness while it is stuck in a call, and the connection tries again', { timeout }, async () => {
        const { QTarvel } = client;
        const changes = [];
        let lost;
        const noticed = new Promise((resolve) => { lost = resolve; });
        const connection = QTarvel.connect(host.url, {
            WebSocket,
            liveness: { interval: 100, timeout: 300 },
            onstatechange(state, { error }) {
                changes.push(state);
                if (state === 'reconnecting')
                    lost(error);
            },
        });
        await new Promise((resolve) => { connection.onready = resolve; });
        assert.deepEqual(connection.channel.extensions, { errors: 1, liveness: 1 });
        // Heartbeats answered: the connection stays open well past the timeout.
        await new Promise((resolve) => setTimeout(resolve, 600));
        assert.equal(connection.state, 'open');

        const stuck = settlement(connection.objects.calc.hang());
        await host.printed(/^hanging$/m);
        const error = await noticed;
        connection.close();
        assert.ok(error instanceof QTarvel.Error, String(error));
        assert.equal(error.code, 'closed');
        assert.match(error.message, /heartbeat/);
        assert.equal((await stuck).error.code, 'closed');
        assert.deepEqual(changes.slice(0, 2), ['open', 'reconnecting']);
    });

    const channels = [
        { name: 'with the errors extension', options: { errors: true, timeout: 60000 } },
        { name: 'made without options, as a client written to the protocol', options: undefined },
    ];
    for (const c of channels) {
        it(`rejects every pending call with "closed" when it is killed mid-call, ${c.name}`, { timeout }, async () => {
            const { QTarvel } = client;
            const channel = await openChannel(host.url, QTarvel, c.options);
            const { calc } = channel.objects;
            const closes = [];
            channel.onclose = (error) => closes.push(error.code);
            const pending = [calc.hang(), calc.add(1, 1), calc.createTask('never')].map(settlement);
            await host.printed(/^hanging$/m);
            host.kill();

            for (const { error } of await Promise.all(pending)) {
                assert.ok(error instanceof QTarvel.Error, String(error));
                assert.equal(error.code, 'closed');
            }
            assert.equal(channel.state, 'closed');
            assert.deepEqual(closes, ['closed']);
            assert.deepEqual(channel.execCallbacks, {});
            // Later calls do not wait either.
            assert.equal((await settlement(calc.add(3, 4))).error.code, 'closed');
            assert.deepEqual(client.reports.filter(({ level }) => level === 'error'), []);
        });
    }
});

describe('a host that is killed and started again on the same port', () => {
    let host;

    afterEach(async () => {
        if (host)
            await host.stop();
    }, { timeout });

    it('finds the proxies of QTarvel.connect refreshed in place, the objects of the old host destroyed', { timeout }, async () => {
        host = await startHost();
        const { QTarvel } = loadClient(host.clientScript);
        const states = [];
        let readies = 0;
        let ready;
        const nextReady = () => new Promise((resolve) => { ready = resolve; });
        let whenReady = nextReady();
        const connection = QTarvel.connect(host.url, {
            WebSocket,
            reconnect: { initialDelay: 50, maxDelay: 200 },
            onstatechange: (state) => states.push(state),
            onready: () => { ++readies; ready(); },
        });
        await whenReady;
        const { calc } = connection.objects;
        const task = await calc.createTask('old');
        const destroyed = new Promise((resolve) => task.destroyed.connect(resolve));
        const announced = [];
        calc.announced.connect((value) => announced.push(value));

        whenReady = nextReady();
        host.kill();
        host = await startHost(['--port', new URL(host.url).port]);
        await whenReady;
        await destroyed;

        assert.equal(readies, 2);
        assert.equal(connection.objects.calc, calc, 'the same proxy');
        assert.deepEqual(Object.keys(task), [], 'the task of the old host is gone');
        assert.ok(states.includes('reconnecting'));
        assert.equal(connection.state, 'open');
        // Calls reach the new host, and the subscription made before is in place again.
        const emitted = nextEmission(calc.announced);
        await calc.announce(7, 'again');
        assert.deepEqual(await emitted, [7, 'again']);
        assert.deepEqual(announced, [7]);
        connection.close();
    });

    // A connection that queues while it reconnects, with the host killed; resolves once
    // the connection is waiting for its next attempt.
    async function queueingConnection(QTarvel, queueWhileReconnecting) {
        let ready;
        let reconnecting;
        const opened = new Promise((resolve) => { ready = resolve; });
        const down = new Promise((resolve) => { reconnecting = resolve; });
        const connection = QTarvel.connect(host.url, {
            WebSocket,
            queueWhileReconnecting,
            reconnect: { initialDelay: 50, maxDelay: 200 },
            onstatechange: (state) => { if (state === 'reconnecting') reconnecting(); },
            onready: () => ready(),
        });
        await opened;
        const { calc } = connection.objects;
        const task = await calc.createTask('old');
        host.kill();
        await down;
        return { connection, calc, task };
    }

    it('sends the calls and writes made during a restart to the new host in order, and settles each', { timeout }, async () => {
        host = await startHost();
        const { QTarvel } = loadClient(host.clientScript);
        const { connection, calc, task } = await queueingConnection(QTarvel, 5);

        const late = settlement(calc.add.withOptions({ timeout: 100 })(0, 0));
        assert.equal((await late).error.code, 'timeout', 'its timeout runs out while the host is down');
        const controller = new AbortController();
        const aborted = settlement(calc.add.withOptions({ signal: controller.signal })(2, 2));
        controller.abort();
        assert.equal((await aborted).error.code, 'aborted');
        const results = [
            calc.add(1, 2),
            (calc.count = 5, calc.increment()),
            calc.add('a', 'b'),
            task.advance(1),
        ].map(settlement);
        const full = await settlement(calc.add(3, 3));
        assert.equal(full.error.code, 'queueFull', 'the add, the write, the increment, the add and the advance fill it');

        host = await startHost(['--port', new URL(host.url).port]);
        const [sum, incremented, joined, advanced] = await Promise.all(results);
        assert.deepEqual([sum.value, incremented.value, joined.value], [3, null, 'ab']);
        assert.equal(advanced.error.code, 'objectDestroyed', 'the task of the old host is gone');
        // A client of its own reads the host's value.
        const observer = await connect(host.url, QTarvel);
        assert.equal(observer.channel.objects.calc.count, 6, 'the write went out before the increment');
        observer.ws.close();
        assert.equal(connection.state, 'open');
        connection.close();
    });

    it('rejects what waits with "closed" when the connection is closed while the host is down', { timeout }, async () => {
        host = await startHost();
        const { QTarvel } = loadClient(host.clientScript);
        const { connection, calc } = await queueingConnection(QTarvel, true);
        const waiting = [calc.add(1, 2), calc.increment()].map(settlement);
        connection.close();
        for (const { error } of await Promise.all(waiting))
            assert.equal(error.code, 'closed');
        host = null; // killed above: nothing left to stop
    });
});
