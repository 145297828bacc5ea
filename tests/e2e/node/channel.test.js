// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// One client against the test host, through the whole stack: the client script from
// the host's resource, WebSocket, QTarvelWebSocketServer, the channel and its
// publisher.

const { describe, it, before, after, beforeEach, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const {
    startHost, loadClient, connect, dropInitialisationReports, nextEmission, closed, timeout,
} = require('./host.js');

describe('a client of the host', () => {
    let host;
    let client;
    let calc;
    let diag;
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
        ({ calc, diag } = channel.objects);
    }, { timeout });

    afterEach(async () => {
        const { ws } = client.connection;
        ws.close();
        await closed(ws);
        assert.deepEqual(client.reports, [], 'the client reported nothing');
    }, { timeout });

    it('sees every registered object with its members after init', { timeout }, () => {
        assert.deepEqual(Object.keys(channel.objects).sort(), ['calc', 'diag']);
        assert.equal(typeof calc.add, 'function');
        assert.equal(typeof calc.createTask, 'function');
        assert.equal(typeof calc.announced.connect, 'function');
        assert.equal(typeof calc.countChanged.connect, 'function');
        assert.deepEqual({ ...calc.Mode }, { Fast: 0, Exact: 1, Careful: 4 });
        assert.equal(typeof calc.count, 'number');
        // A property that holds a registered object becomes that object's proxy.
        assert.equal(calc.peer, diag);
    });

    it('resolves promises and calls callbacks with the answer', { timeout }, async () => {
        assert.equal(await calc.add(1, 2), 3);
        const viaCallback = await new Promise((resolve) => {
            assert.equal(calc.add(20, 22, resolve), undefined);
        });
        assert.equal(viaCallback, 42);
        // Awaiting the update keeps it from reaching the next test's client.
        const changed = nextEmission(calc.countChanged);
        assert.equal(await calc.increment(), null, 'a void method answers null');
        await changed;
    });

    const overloads = [
        { member: 'add', args: [2, 3], result: 5, why: 'numbers choose add(int,int) by name' },
        { member: 'add', args: ['ab', 'cd'], result: 'abcd', why: 'strings choose add(QString,QString) by name' },
        { member: 'add(QString,QString)', args: ['1', '2'], result: '12', why: 'a signature calls that overload by index' },
        { member: 'add(int,int)', args: [7, 8], result: 15, why: 'the other signature likewise' },
    ];
    for (const { member, args, result, why } of overloads) {
        it(`resolves overloads: ${why}`, { timeout }, async () => {
            assert.equal(await calc[member](...args), result);
        });
    }

    it('passes enumeration values taken from the proxy', { timeout }, async () => {
        assert.equal(await calc.modeName(calc.Mode.Careful), 'Careful');
        assert.equal(await calc.modeName(calc.Mode.Exact), 'Exact');
    });

    it('sees its own property write come back in a property update', { timeout }, async () => {
        const target = calc.count + 5;
        const notified = nextEmission(calc.countChanged);
        calc.count = target;
        assert.equal(calc.count, target, 'the cache holds the write at once');
        await notified;
        assert.equal(calc.count, target);
        // Host-side changes arrive the same way.
        const again = nextEmission(calc.countChanged);
        await calc.increment();
        await again;
        assert.equal(calc.count, target + 1);
    });

    it('receives the signals it subscribed to, with their arguments, until it unsubscribes', { timeout }, async () => {
        const received = [];
        const listener = (...args) => received.push(args);
        calc.announced.connect(listener);
        await calc.announce(7, 'seven');
        // The signal message leaves the host before the answer to the call that emitted it.
        assert.deepEqual(received, [[7, 'seven']]);

        calc.announced.disconnect(listener);
        await calc.announce(8, 'eight');
        assert.deepEqual(received, [[7, 'seven']]);
    });

    it('gets returned objects as proxies that can be called, written and watched', { timeout }, async () => {
        const task = await calc.createTask('first');
        assert.equal(typeof task.advance, 'function');
        assert.equal(task.name, 'first');
        assert.equal(task.progress, 0);
        assert.equal(channel.objects[task.__id__], task);
        assert.match(task.__id__, /^\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\}$/);

        const progressed = nextEmission(task.progressChanged);
        assert.equal(await task.advance(3), 3);
        assert.deepEqual(await progressed, [3]);
        assert.equal(task.progress, 3);

        const renamed = nextEmission(task.nameChanged);
        task.name = 'renamed';
        await renamed;
        assert.equal(await calc.nameOf(task), 'renamed', 'a proxy argument names its object');

        // The same host object comes back as the same proxy, registered ones included.
        assert.equal(await calc.lastTask(), task);
        assert.equal(await calc.registeredPeer(), diag);

        const announced = nextEmission(calc.taskAnnounced);
        await calc.announceTask(task);
        assert.deepEqual(await announced, [task]);

        await task.deleteLater();
    });

    it('drops a proxy when the host destroys its object after deleteLater', { timeout }, async () => {
        const wrappedBefore = await diag.wrappedObjectCount();
        const liveBefore = await diag.liveTaskCount();
        const task = await calc.createTask('doomed');
        const id = task.__id__;
        assert.equal(await diag.wrappedObjectCount(), wrappedBefore + 1);
        assert.equal(await diag.liveTaskCount(), liveBefore + 1);

        const destroyed = nextEmission(task.destroyed);
        assert.equal(await task.deleteLater(), null);
        await destroyed;

        assert.equal(channel.objects[id], undefined);
        assert.equal(task.advance, undefined, 'the emptied proxy has no methods');
        assert.equal(task.progressChanged, undefined, 'nor signals');
        assert.equal(await diag.wrappedObjectCount(), wrappedBefore);
        assert.equal(await diag.liveTaskCount(), liveBefore);
    });

    it('leaves registered objects alone when asked to delete them', { timeout }, async () => {
        assert.equal(await diag.deleteLater(), null);
        assert.equal(await diag.transportCount(), 1, 'the host still answers through it');
    });
});
