// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// Several clients of one host at once, and clients that leave.

const { describe, it, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const {
    startHost, loadClient, connect, dropInitialisationReports, nextEmission, closed, timeout,
} = require('./host.js');

describe('clients of one host', () => {
    let host;
    let open = [];

    before(async () => {
        host = await startHost();
    }, { timeout });

    after(async () => {
        const { code, signal, stderr } = await host.stop();
        assert.equal(signal, null, stderr);
        assert.equal(code, 0, stderr);
    }, { timeout });

    async function newClient() {
        const client = loadClient(host.clientScript);
        const connection = await connect(host.url, client.QTarvel);
        open.push(connection.ws);
        dropInitialisationReports(client.reports);
        return { ...connection, objects: connection.channel.objects, reports: client.reports };
    }

    afterEach(async () => {
        for (const ws of open)
            ws.close();
        await Promise.all(open.map(closed));
        open = [];
    }, { timeout });

    it('answer each client on its own connection, with its own request ids', { timeout }, async () => {
        const a = await newClient();
        const b = await newClient();
        assert.equal(await a.objects.diag.transportCount(), 2);

        // Both clients number their requests from the same start, so the ids collide.
        const calls = [];
        for (let i = 0; i < 20; ++i) {
            calls.push(a.objects.calc.add(i, 1000).then((r) => ['a', i, r]));
            calls.push(b.objects.calc.add(`${i}`, 'b').then((r) => ['b', i, r]));
        }
        for (const [who, i, result] of await Promise.all(calls))
            assert.equal(result, who === 'a' ? i + 1000 : `${i}b`);
        assert.deepEqual([...a.reports, ...b.reports], []);
    });

    it('tell every client about a property that one of them writes', { timeout }, async () => {
        const a = await newClient();
        const b = await newClient();
        const target = a.objects.calc.count + 10;
        const seenByA = nextEmission(a.objects.calc.countChanged);
        const seenByB = nextEmission(b.objects.calc.countChanged);
        a.objects.calc.count = target;
        await Promise.all([seenByA, seenByB]);
        assert.equal(a.objects.calc.count, target);
        assert.equal(b.objects.calc.count, target);
    });

    it('publish a returned object only to the client that received it', { timeout }, async () => {
        const a = await newClient();
        const b = await newClient();
        const task = await a.objects.calc.createTask('mine');
        assert.equal(b.objects[task.__id__], undefined);

        const seen = await b.objects.calc.lastTask();
        assert.equal(seen.__id__, task.__id__, 'the same host object has one id');
        assert.equal(seen.name, 'mine');
        assert.notEqual(seen, task, 'each client has its own proxy');
    });

    for (const departure of ['closes the connection', 'drops the connection abruptly']) {
        it(`forget what only a client knew when it ${departure}, and keep serving the others`, { timeout }, async () => {
            const leaving = await newClient();
            const staying = await newClient();
            const { calc, diag } = staying.objects;
            const wrappedBefore = await diag.wrappedObjectCount();
            const liveBefore = await diag.liveTaskCount();

            const onlyTheLeaverKnows = await leaving.objects.calc.createTask('private');
            const shared = await leaving.objects.calc.createTask('shared');
            const sharedHere = await calc.lastTask();
            assert.equal(sharedHere.__id__, shared.__id__);
            assert.equal(await diag.wrappedObjectCount(), wrappedBefore + 2);
            assert.ok(onlyTheLeaverKnows.__id__);

            const gone = nextEmission(diag.clientDisconnected);
            // The subscription travels on this client's connection, the departure on
            // another: a round trip here makes sure the host has subscribed first.
            assert.equal(await diag.transportCount(), 2);
            if (departure === 'closes the connection')
                leaving.ws.close();
            else
                leaving.ws.terminate();
            assert.deepEqual(await gone, [1]);

            assert.equal(await diag.transportCount(), 1);
            assert.equal(await diag.wrappedObjectCount(), wrappedBefore + 1,
                'the object that only the leaver knew is forgotten, the shared one is kept');
            assert.equal(await diag.liveTaskCount(), liveBefore + 2, 'forgetting deletes nothing');
            const progressed = nextEmission(sharedHere.progressChanged);
            assert.equal(await sharedHere.advance(2), 2);
            assert.deepEqual(await progressed, [2], 'updates of the shared object still arrive');

            // A newcomer is served as well.
            const newcomer = await newClient();
            assert.equal(await newcomer.objects.calc.add(2, 2), 4);
            assert.deepEqual(staying.reports, []);
        });
    }
});
