// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// The QML host example end to end: a QML document's Tarvel channel, served through
// the WebSocket server, seen by the script client in Node.js.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const WebSocket = require('ws');

const { QTarvel } = require(path.join(__dirname, '../../../src/tarvel/client/qtarvel.js'));

const buildDir = process.env.TARVEL_BUILD_DIR || path.join(__dirname, '../../../build');
const hostPath = path.join(buildDir, 'examples/tarvel/qmlhost/qmlhost');
// Sanitizer builds start and run several times slower.
const timeoutMs = process.env.TARVEL_SANITIZED ? 60000 : 15000;

// Starts the host and resolves once it prints the URL it serves on.
function startHost(args) {
    return new Promise((resolve, reject) => {
        const child = spawn(hostPath, args, {
            stdio: ['ignore', 'pipe', 'pipe'],
            env: { ...process.env, QT_QPA_PLATFORM: 'offscreen' },
        });
        let stdout = '';
        let stderr = '';
        const timer = setTimeout(() => {
            child.kill('SIGKILL');
            reject(new Error(`qmlhost did not start in time; stderr:\n${stderr}`));
        }, timeoutMs);
        child.stdout.on('data', (chunk) => {
            stdout += chunk;
            const match = /serving on (ws:\/\/\S+)/.exec(stdout);
            if (match) {
                clearTimeout(timer);
                resolve({ child, url: match[1], stderr: () => stderr });
            }
        });
        child.stderr.on('data', (chunk) => {
            stderr += chunk;
        });
        child.on('exit', (code, signal) => {
            clearTimeout(timer);
            reject(new Error(`qmlhost exited (${code ?? signal}) before serving; stderr:\n${stderr}`));
        });
    });
}

function stopHost(host) {
    if (!host || host.child.exitCode !== null || host.child.signalCode !== null)
        return Promise.resolve();
    return new Promise((resolve) => {
        host.child.once('exit', resolve);
        host.child.kill('SIGTERM');
    });
}

// Opens a WebSocket to the host and resolves with the initialised client channel.
function connect(url) {
    return new Promise((resolve, reject) => {
        const socket = new WebSocket(url);
        const timer = setTimeout(() => reject(new Error('no init answer in time')), timeoutMs);
        socket.once('error', reject);
        socket.once('open', () => {
            const transport = {
                send: (text) => socket.send(text),
                onmessage: undefined,
            };
            socket.on('message', (data) => transport.onmessage({ data: data.toString() }));
            new QTarvel(transport, (channel) => {
                clearTimeout(timer);
                resolve({ channel, socket });
            });
        });
    });
}

// Resolves with the next values that the counter's notify signal carries to the proxy.
function nextValues(counter, count) {
    return new Promise((resolve, reject) => {
        const values = [];
        const timer = setTimeout(
            () => reject(new Error(`only ${values.length} of ${count} updates arrived`)), timeoutMs);
        const onChanged = () => {
            values.push(counter.value);
            if (values.length === count) {
                clearTimeout(timer);
                counter.valueChanged.disconnect(onChanged);
                resolve(values);
            }
        };
        counter.valueChanged.connect(onChanged);
    });
}

describe('the QML host example', { skip: !fs.existsSync(hostPath) && `no ${hostPath}` }, () => {
    describe('with the counter at rest', () => {
        let host;
        let client;

        before(async () => {
            host = await startHost(['--interval', '0']);
            client = await connect(host.url);
        });

        after(async () => {
            client?.socket.close();
            await stopHost(host);
        });

        it('publishes the counter under its Tarvel.id, and nothing else', () => {
            assert.deepEqual(Object.keys(client.channel.objects), ['counter']);
            const counter = client.channel.objects.counter;
            assert.equal(counter.value, 0);
            assert.equal(typeof counter.increment, 'function');
            assert.equal(typeof counter.valueChanged.connect, 'function');
        });

        it('runs the document\'s function and sends the property change', async () => {
            const counter = client.channel.objects.counter;
            const updates = nextValues(counter, 1);
            assert.equal(await counter.increment(), 1);
            assert.deepEqual(await updates, [1]);
            assert.equal(counter.value, 1);
        });

        it('takes a property write from the client', async () => {
            const counter = client.channel.objects.counter;
            counter.value = 41;
            assert.equal(await counter.increment(), 42);
        });
    });

    describe('with the counter ticking', () => {
        let host;
        let client;

        before(async () => {
            host = await startHost(['--interval', '20']);
            client = await connect(host.url);
        });

        after(async () => {
            client?.socket.close();
            await stopHost(host);
        });

        it('delivers the changes that the document makes by itself', async () => {
            const counter = client.channel.objects.counter;
            const start = counter.value;
            const values = await nextValues(counter, 2);
            assert.ok(values[0] > start, `${values[0]} after ${start}`);
            assert.ok(values[1] > values[0], `${values[1]} after ${values[0]}`);
        });
    });
});
