// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// Many WebSocket clients of one host on the loopback interface, bounded in number and
// time. Each client calls, subscribes to a signal, writes a property and receives
// property batches; afterwards every call must have been answered exactly once, every
// announcement must have reached every client exactly once, and every proxy must hold
// the host's final value. Then clients connect and leave many times with wrapped objects
// in flight, and the host's memory must stay flat. Last, 100 clients each send most of
// a large message and stop: what the host holds for them must stay within the server's
// budget for unfinished messages, the clients past it are disconnected, and the host goes
// on serving.
//
//   node tests/load/load.js            200 clients for 60 s, 10,000 reconnections,
//                                      100 clients sending 8 MiB less 16 bytes of a message
//   node tests/load/load.js --short    50 clients for 5 s, 1,000 reconnections,
//                                      100 clients sending 2 MiB of a message

const crypto = require('node:crypto');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { startHost, loadClient, connect, dropInitialisationReports, closed } =
    require(path.join(__dirname, '../e2e/node/host.js'));

const short = process.argv.includes('--short');
const clientCount = short ? 50 : 200;
const seconds = short ? 5 : 60;
const cycles = short ? 1000 : 10000;
const parallelCycles = 20;
const partialClients = 100;
const MiB = 1024 * 1024;
// The default limit of one message is 8 MiB: a message just under it is taken in.
const partialBytes = short ? 2 * MiB : 8 * MiB - 32;
const partialMissing = 16;
// QTarvelWebSocketServer's default budget for unfinished messages of all its clients.
const unfinishedBudget = 128 * MiB;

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

function residentMegabytes(pid) {
    const fields = fs.readFileSync(`/proc/${pid}/statm`, 'utf8').split(' ');
    return Number(fields[1]) * 4096 / MiB;
}

// A WebSocket client on a bare TCP socket that sends `bytes` of a text frame announcing
// `missing` bytes more, and then nothing. Resolves once its bytes are written, or the host
// has closed the connection.
function partialSender(url, bytes, missing) {
    const { hostname, port } = new URL(url);
    return new Promise((resolve, reject) => {
        const socket = net.connect({ host: hostname, port: Number(port) });
        const sender = { socket, closedByHost: false };
        socket.on('error', () => {});
        socket.on('close', () => {
            sender.closedByHost = true;
            resolve(sender);
        });
        socket.once('connect', () => {
            const key = crypto.randomBytes(16).toString('base64');
            socket.write(`GET / HTTP/1.1\r\nHost: ${hostname}:${port}\r\nUpgrade: websocket\r\n`
                + `Connection: Upgrade\r\nSec-WebSocket-Key: ${key}\r\n`
                + 'Sec-WebSocket-Version: 13\r\n\r\n');
        });
        let head = '';
        const onData = (chunk) => {
            head += chunk.toString('latin1');
            if (!head.includes('\r\n\r\n'))
                return;
            socket.off('data', onData);
            if (!head.startsWith('HTTP/1.1 101')) {
                reject(new Error(`handshake refused: ${head.split('\r\n')[0]}`));
                return;
            }
            // A masked text frame with a 64-bit length; a zero mask leaves the spaces as
            // they are.
            const header = Buffer.alloc(14);
            header[0] = 0x81;
            header[1] = 0x80 | 127;
            header.writeBigUInt64BE(BigInt(bytes + missing), 2);
            socket.write(header);
            socket.write(Buffer.alloc(bytes, 0x20), () => resolve(sender));
        };
        socket.on('data', onData);
    });
}

async function partialMessages(host) {
    const script = loadClient(host.clientScript);
    const observer = await connect(host.url, script.QTarvel);
    const before = residentMegabytes(host.pid);
    let peak = before;
    const poll = setInterval(() => {
        peak = Math.max(peak, residentMegabytes(host.pid));
    }, 10);
    const senders = await Promise.all(Array.from({ length: partialClients },
        () => partialSender(host.url, partialBytes, partialMissing)));
    // What the host holds settles once it has read what it will: no growth for half a second.
    for (let last = -1, stable = 0; stable < 25;) {
        await new Promise((resolve) => setTimeout(resolve, 20));
        const now = residentMegabytes(host.pid);
        stable = now === last ? stable + 1 : 0;
        last = now;
    }
    clearInterval(poll);
    const disconnected = senders.filter((sender) => sender.closedByHost).length;
    // The host still answers.
    if (await observer.channel.objects.calc.add(2, 3) !== 5)
        fail('the host answered a call wrongly after the partial messages');
    for (const sender of senders)
        sender.socket.destroy();
    observer.ws.close();
    await closed(observer.ws);

    const growth = peak - before;
    const budget = unfinishedBudget / MiB;
    console.log(`load test: ${partialClients} clients each sent ${partialBytes} bytes of a message `
        + `and stopped (${(partialClients * partialBytes / MiB).toFixed(0)} MiB in all): host memory `
        + `${before.toFixed(1)} MB -> peak ${peak.toFixed(1)} MB (+${growth.toFixed(1)}, budget `
        + `${budget} MiB), ${disconnected} clients disconnected past the budget`);
    // The budget, and as much again for the socket's and the frame reader's own buffers.
    if (growth > 2 * budget)
        fail(`host memory grew by ${growth.toFixed(1)} MB, past twice the ${budget} MiB budget`);
    if (partialClients * partialBytes > unfinishedBudget && disconnected === 0)
        fail('no client was disconnected although their unfinished messages pass the budget');
}

(async () => {
    const host = await startHost();
    try {
        await busyClients(host);
        await reconnections(host);
        await partialMessages(host);
    } finally {
        const { code, stderr } = await host.stop();
        if (code !== 0)
            fail(`host exited with ${code}:\n${stderr.slice(-2000)}`);
    }
})().catch((error) => {
    console.error(error && error.stack);
    process.exitCode = 1;
});
