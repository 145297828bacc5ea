// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// Method calls per second from one Node.js client over loopback WebSocket, through the
// whole stack (client script, QTarvelWebSocketServer, channel, publisher), against echo
// floors measured in the same run: hosts that do the same WebSocket work, parse the same
// request and answer without the library, called by a client that sends the same
// messages without the client script. The text floor calls the calculator and writes the
// answer straight to text, the generic floor finds object and method by name and
// converts through QVariant, the DOM floor builds the answer as a QJsonObject. Each
// floor's answer is checked byte for byte against the library's first.
//
//   TARVEL_BUILD_DIR=<build dir> node benchmarks/websocket/bench.js [--quick]
//
// One line per figure: "<name>: <value> <unit>", and the cost of a call through the
// library as a multiple of the floor's.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const vm = require('node:vm');
const WebSocket = require('ws');

const buildDir = process.env.TARVEL_BUILD_DIR || path.join(__dirname, '../../build-release');
const hostPath = path.join(buildDir, 'benchmarks/bin/tarvel_websocket_bench_host');
const quick = process.argv.includes('--quick');
const roundMs = quick ? 100 : 300;
const rounds = quick ? 2 : 10;
const inFlight = 32;

function startHost(args) {
    const child = spawn(hostPath, args, { stdio: ['pipe', 'pipe', 'inherit'] });
    return new Promise((resolve, reject) => {
        child.once('error', reject);
        child.once('exit', (code, signal) => reject(new Error(`host exited early: ${code ?? signal}`)));
        readline.createInterface({ input: child.stdout }).once('line', (url) => {
            resolve({
                url: url.trim(),
                stop: () => new Promise((done) => {
                    child.removeAllListeners('exit');
                    child.once('exit', done);
                    child.stdin.end();
                }),
            });
        });
    });
}

function openSocket(url) {
    return new Promise((resolve, reject) => {
        const ws = new WebSocket(url);
        ws.once('error', reject);
        ws.once('open', () => resolve(ws));
    });
}

// add(a, b) through the client script and the library.
async function libraryClient(url, scriptText) {
    const run = vm.compileFunction(scriptText, ['module'], { filename: 'qtarvel.js' });
    const module = { exports: {} };
    run(module);
    const ws = await openSocket(url);
    const transport = { send: (text) => ws.send(text), onmessage: null };
    ws.on('message', (data) => transport.onmessage({ data: data.toString() }));
    const channel = await new Promise((resolve) => new module.exports.QTarvel(transport, resolve));
    const { calc } = channel.objects;
    return { ws, add: (a, b) => calc.add(a, b) };
}

// The same request and answer as JSON text, paired by id, without the client script.
async function echoClient(url) {
    const ws = await openSocket(url);
    const pending = new Map();
    let nextId = 0;
    ws.on('message', (data) => {
        const message = JSON.parse(data.toString());
        const resolve = pending.get(message.id);
        pending.delete(message.id);
        resolve(message.data);
    });
    return {
        ws,
        add: (a, b) => new Promise((resolve) => {
            const id = nextId++;
            pending.set(id, resolve);
            ws.send(JSON.stringify({ type: 6, object: 'calc', method: 'add', args: [a, b], id }));
        }),
    };
}

// Calls per second with `parallel` calls in flight at any time, for one round.
async function callsPerSecond(add, parallel) {
    const start = process.hrtime.bigint();
    const deadline = start + BigInt(roundMs) * 1000000n;
    let calls = 0;
    const worker = async (base) => {
        for (let i = 0; process.hrtime.bigint() < deadline; ++i) {
            const result = await add(base, i);
            if (result !== base + i)
                throw new Error(`add(${base}, ${i}) answered ${result}`);
            ++calls;
        }
    };
    await Promise.all(Array.from({ length: parallel }, (_, base) => worker(base)));
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    return calls / seconds;
}

// The text of the host's answer to one call, sent as it is; the library's host is asked
// for its objects first, as a client must.
async function rawAnswer(url, initialise) {
    const ws = await openSocket(url);
    const next = () => new Promise((resolve) => ws.once('message', (data) => resolve(data.toString())));
    if (initialise) {
        const described = next();
        ws.send('{"type":3,"id":0}');
        await described;
    }
    const answered = next();
    ws.send('{"type":6,"object":"calc","method":"add","args":[1,2],"id":1}');
    const text = await answered;
    ws.close();
    return text;
}

function report(name, value, unit) {
    console.log(`${name}: ${value.toFixed(unit === 'x' ? 2 : 1)}${unit === 'x' ? 'x' : ` ${unit}`}`);
}

async function main() {
    if (!fs.existsSync(hostPath))
        throw new Error(`${hostPath} is missing: build with benchmarks on (TARVEL_BUILD_DIR)`);
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvel-bench-'));
    const scriptPath = path.join(dir, 'qtarvel.js');
    const libraryHost = await startHost(['--client-out', scriptPath]);
    const floorNames = { text: 'text floor', generic: 'generic floor', dom: 'DOM floor' };
    const floorHosts = {};
    for (const floor of Object.keys(floorNames))
        floorHosts[floor] = await startHost(['--echo', floor]);
    const scriptText = fs.readFileSync(scriptPath, 'utf8');
    fs.rmSync(dir, { recursive: true, force: true });

    const clients = { library: await libraryClient(libraryHost.url, scriptText) };
    try {
        const expected = await rawAnswer(libraryHost.url, true);
        for (const [floor, host] of Object.entries(floorHosts)) {
            const answer = await rawAnswer(host.url, false);
            if (answer !== expected)
                throw new Error(`the ${floorNames[floor]} answered ${answer}, the library ${expected}`);
            clients[floorNames[floor]] = await echoClient(host.url);
        }
        for (const [label, parallel] of [['sequential calls', 1], [`pipelined calls (${inFlight} in flight)`, inFlight]]) {
            const best = Object.fromEntries(Object.keys(clients).map((name) => [name, 0]));
            for (const client of Object.values(clients))
                await callsPerSecond(client.add, parallel); // warm-up
            // Interleaved rounds, so that a busy moment of the machine hits all alike.
            for (let r = 0; r < rounds; ++r) {
                for (const [name, client] of Object.entries(clients))
                    best[name] = Math.max(best[name], await callsPerSecond(client.add, parallel));
            }
            for (const [name, callsPerSecond] of Object.entries(best))
                report(`websocket ${label}, ${name}`, callsPerSecond, 'calls/s');
            for (const name of Object.values(floorNames))
                report(`websocket ${label}, cost per call, library / ${name}`, best[name] / best.library, 'x');
        }
    } finally {
        for (const client of Object.values(clients))
            client.ws.close();
        await Promise.all([libraryHost, ...Object.values(floorHosts)].map((host) => host.stop()));
    }
}

main().catch((error) => {
    console.error(error);
    process.exitCode = 1;
});
