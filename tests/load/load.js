// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// Many WebSocket clients of one host on the loopback interface, bounded in number and
// time. Each client calls, subscribes to a signal, writes a property and receives
// property batches; afterwards every call must have been answered exactly once, every
// announcement must have reached every client exactly once, and every proxy must hold
// the host's final value. Then clients connect and leave many times with wrapped objects
// in flight, and the host's memory must stay flat.
//
//   node tests/load/load.js            200 clients for 60 s, 10,000 reconnections
//   node tests/load/load.js --short    50 clients for 5 s, 1,000 reconnections

const path = require('node:path');
const { startHost, loadClient, connect, dropInitialisationReports, closed } =
    require(path.join(__dirname, '../e2e/node/host.js'));

const short = process.argv.includes('--short');
const clientCount = short ? 50 : 200;
const seconds = short ? 5 : 60;
const cycles = short ? 1000 : 10000;
const parallelCycles = 20;

function fail(message) {
    console.error(`load test: ${message}`);
    process.exitCode = 1;
    throw new Error(message);
}

async function until(condition, what, ms = 30000) {
    const deadline = Date.now() + ms;
    while (!condition()) {
        if (Date.now() > deadline)
            fail(`timed out waiting until ${what}`);
        await new Promise((resolve) => setTimeout(resolve, 20));
    }
}

async function busyClients(host) {
    const clients = await Promise.all(Array.from({ length: clientCount }, async (_, index) => {
        const script = loadClient(host.clientScript);
        const connection = await connect(host.url, script.QTarvel);
        dropInitialisationReports(script.reports);
        const client = { index, ...connection, reports: script.reports, calls: 0, answers: new Map(), received: new Map() };
        client.channel.objects.calc.announced.connect((value) => {
            client.received.set(value, (client.received.get(value) || 0) + 1);
        });
        return client;
    }));
    // Subscriptions are sent without an answer: a call behind them on each connection
    // returns once the host has handled them.
    await Promise.all(clients.map((client) => client.channel.objects.calc.add(0, 0)));

    const announced = new Set();
    const deadline = Date.now() + seconds * 1000;
    await Promise.all(clients.map(async (client) => {
        const calc = client.channel.objects.calc;
        let round = 0;
        while (Date.now() < deadline) {
            const id = ++round;
            ++client.calls;
            const batch = [calc.add(client.index, id).then((result) => {
                if (result !== client.index + id)
                    fail(`client ${client.index} got ${result} for add(${client.index}, ${id})`);
                client.answers.set(id, (client.answers.get(id) || 0) + 1);
            })];
            if (round % 10 === 0) {
                const value = client.index * 1000000 + round;
                announced.add(value);
                batch.push(calc.announce(value, 'load'));
            }
            if (round % 7 === 0)
                calc.count = client.index * 1000 + round;
            await Promise.all(batch);
        }
    }));

    // The last write wins everywhere once the batches have settled.
    const final = 424242;
    clients[0].channel.objects.calc.count = final;
    await until(() => clients.every((client) => client.channel.objects.calc.count === final),
        'every proxy holds the final value');
    await until(() => clients.every((client) => client.received.size === announced.size),
        'every client received every announcement');

    let calls = 0;
    for (const client of clients) {
        calls += client.calls;
        if (client.answers.size !== client.calls || [...client.answers.values()].some((n) => n !== 1))
            fail(`client ${client.index}: ${client.calls} calls, answers ${client.answers.size}`);
        for (const value of announced) {
            if (client.received.get(value) !== 1)
                fail(`client ${client.index} received announcement ${value} ${client.received.get(value) || 0} times`);
        }
        if (client.reports.length)
            fail(`client ${client.index} reported ${JSON.stringify(client.reports.slice(0, 3))}`);
    }
    for (const client of clients)
        client.ws.close();
    await Promise.all(clients.map((client) => closed(client.ws)));
    console.log(`load test: ${clientCount} clients, ${calls} calls answered once each, `
        + `${announced.size} announcements delivered to every client, proxies converged`);
}

async function reconnections(host) {
    const script = loadClient(host.clientScript);
    const observer = await connect(host.url, script.QTarvel);
    const diag = observer.channel.objects.diag;
    const calc = observer.channel.objects.calc;

    async function cycle(n) {
        const { channel, ws } = await connect(host.url, script.QTarvel);
        const made = channel.objects.calc.createTask(`task ${n}`);
        if (n % 2 === 0) {
            // Gone while the answer, a newly wrapped object, is on its way.
            ws.close();
        } else {
            const task = await made;
            task.progressChanged.connect(() => {});
            await task.advance(1);
            ws.close();
        }
        await closed(ws);
    }
    async function run(count, offset) {
        for (let done = 0; done < count; done += parallelCycles)
            await Promise.all(Array.from({ length: Math.min(parallelCycles, count - done) }, (_, i) => cycle(offset + done + i)));
        // Only the observer stays connected, and it holds no wrapped objects.
        for (let tries = 0; (await diag.transportCount()) !== 1 || (await diag.wrappedObjectCount()) !== 0; ++tries) {
            if (tries > 500)
                fail(`the host still knows ${await diag.transportCount()} clients and ${await diag.wrappedObjectCount()} wrapped objects`);
            await new Promise((resolve) => setTimeout(resolve, 20));
        }
        await calc.dropTasks();
    }

    const warmUp = Math.ceil(cycles / 10);
    await run(warmUp, 0);
    const before = await diag.residentMegabytes();
    await run(cycles - warmUp, warmUp);
    const after = await diag.residentMegabytes();
    observer.ws.close();
    await closed(observer.ws);
    const growth = after - before;
    console.log(`load test: ${cycles} connect/disconnect cycles with wrapped objects in flight, `
        + `host memory ${before.toFixed(1)} MB -> ${after.toFixed(1)} MB`);
    if (growth > Math.max(3, before * 0.1))
        fail(`host memory grew by ${growth.toFixed(1)} MB over ${cycles - warmUp} cycles`);
}

(async () => {
    const host = await startHost();
    try {
        await busyClients(host);
        await reconnections(host);
    } finally {
        const { code, stderr } = await host.stop();
        if (code !== 0)
            fail(`host exited with ${code}:\n${stderr.slice(-2000)}`);
    }
})().catch((error) => {
    console.error(error && error.stack);
    process.exitCode = 1;
});
