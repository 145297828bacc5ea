// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// The client script over a local socket, through the Node.js helper of QtTarvelLocalSocket
// and QTarvelLocalServer: calls, signals and property updates end to end, frames that
// arrive split or several at once, and frames that the host refuses.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const { loadClient, nextEmission, timeout } = require('./host.js');
const { connectLocalSocket, frame } = require('../../../src/tarvellocalsocket/node/qtarvel-localsocket.js');

const buildDir = process.env.TARVEL_BUILD_DIR || path.join(__dirname, '../../../build');
const hostPath = path.join(buildDir, 'tests/e2e/localsocket/tarvel_e2e_localsocket_host');

async function startHost() {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvel-local-'));
    const clientPath = path.join(dir, 'qtarvel.js');
    const child = spawn(hostPath, ['--name', path.join(dir, 'socket'), '--client-out', clientPath],
        { stdio: ['pipe', 'pipe', 'pipe'] });
    let stderr = '';
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (text) => { stderr += text; });
    const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
    const socketPath = await Promise.race([
        new Promise((resolve) => readline.createInterface({ input: child.stdout }).once('line', resolve)),
        exited.then(({ code, signal }) => { throw new Error(`host exited early (${code ?? signal}):\n${stderr}`); }),
    ]);
    return {
        socketPath: socketPath.trim(),
        clientScript: fs.readFileSync(clientPath, 'utf8'),
        stderr: () => stderr,
        // The host's warnings and its answers travel apart: waits for the warning.
        warned(pattern) {
            if (pattern.test(stderr))
                return Promise.resolve();
            return new Promise((resolve) => {
                const check = () => {
                    if (pattern.test(stderr)) {
                        child.stderr.off('data', check);
                        resolve();
                    }
                };
                child.stderr.on('data', check);
            });
        },
        async stop() {
            child.stdin.end();
            const result = await exited;
            fs.rmSync(dir, { recursive: true, force: true });
            return result;
        },
    };
}

async function connectClient(host) {
    const transport = await connectLocalSocket(host.socketPath);
    const { QTarvel } = loadClient(host.clientScript);
    const channel = await new Promise((resolve) => new QTarvel(transport, resolve));
    return { transport, channel, counter: channel.objects.counter };
}

function closed(transport) {
    return new Promise((resolve) => { transport.onclose = resolve; });
}

// The answer to one raw request, sent as frames of the caller's making.
function rawAnswer(transport, id) {
    return new Promise((resolve) => {
        transport.onmessage = ({ data }) => {
            const message = JSON.parse(data);
            if (message.id === id)
                resolve(message);
        };
    });
}

describe('local socket transport', { timeout }, () => {
    let host;
    before(async () => { host = await startHost(); });
    after(async () => {
        const { code } = await host.stop();
        assert.equal(code, 0, host.stderr());
    });

    const calls = [
        { name: 'a call with numbers', method: 'add', args: [2, 3], expected: 5 },
        { name: 'a text with characters of every UTF-8 length', method: 'echo', args: ['é€😀"\n'], expected: 'é€😀"\n' },
        { name: 'a message of a megabyte, which arrives in many reads', method: 'echo', args: ['x'.repeat(1 << 20)], expected: 'x'.repeat(1 << 20) },
    ];
    for (const { name, method, args, expected } of calls) {
        it(`answers ${name}`, async () => {
            const { transport, counter } = await connectClient(host);
            assert.deepEqual(await counter[method](...args), expected);
            transport.close();
        });
    }

    it('answers many calls in flight, whose frames arrive several in one read', async () => {
        const { transport, counter } = await connectClient(host);
        const results = await Promise.all(Array.from({ length: 200 }, (_, i) => counter.add(i, 1)));
        assert.deepEqual(results, Array.from({ length: 200 }, (_, i) => i + 1));
        transport.close();
    });

    it('relays signals and property updates', async () => {
        const { transport, counter } = await connectClient(host);
        const emission = nextEmission(counter.bumped);
        const before = counter.count;
        await counter.bump();
        assert.deepEqual(await emission, [before + 1]);
        await new Promise((resolve) => counter.countChanged.connect(resolve));
        assert.equal(counter.count, before + 1);
        transport.close();
    });

    it('reads a frame that arrives byte by byte', async () => {
        const transport = await connectLocalSocket(host.socketPath);
        const answer = rawAnswer(transport, 7);
        const bytes = frame(JSON.stringify({ type: 6, object: 'counter', method: 'add', args: [20, 22], id: 7 }));
        for (const byte of bytes) {
            transport.socket.write(Buffer.from([byte]));
            await new Promise((resolve) => setImmediate(resolve));
        }
        assert.equal((await answer).data, 42);
        transport.close();
    });

    it('drops frames that are not JSON objects and goes on with the next', async () => {
        const transport = await connectLocalSocket(host.socketPath);
        const answer = rawAnswer(transport, 8);
        transport.send('{not json');
        transport.send('[1, 2]');
        transport.send('{"type": 6, "type": 6}');
        transport.send(JSON.stringify({ type: 6, object: 'counter', method: 'add', args: [1, 1], id: 8 }));
        assert.equal((await answer).data, 2);
        await host.warned(/dropped a message that is not valid JSON/);
        await host.warned(/dropped a message that is not a JSON object/);
        await host.warned(/dropped a message that repeats a key/);
        transport.close();
    });

    it('closes a connection that announces a frame beyond the limit', async () => {
        const transport = await connectLocalSocket(host.socketPath);
        const gone = closed(transport);
        const header = Buffer.alloc(4);
        header.writeUInt32BE(0xffffffff, 0);
        transport.socket.write(header);
        await gone;
        await host.warned(/announced a larger message/);
        // The host goes on serving others, and forgets the closed clients (those of the
        // tests before may still be on their way out).
        const { transport: other, counter } = await connectClient(host);
        let clients = await counter.clients();
        for (let tries = 0; clients !== 1 && tries < 1000; ++tries)
            clients = await counter.clients();
        assert.equal(clients, 1);
        other.close();
    });
});
