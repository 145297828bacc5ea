// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// The client script over a local socket, through the Node.js helper of QtTarvelLocalSocket
// and QTarvelLocalServer: calls, signals and property updates end to end, frames that
// arrive split or several at once, frames that the host refuses, a host found by its
// name alone, and sockets that the helper refuses because another user could have put
// them there.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const { loadClient, nextEmission, timeout } = require('./host.js');
const { connectLocalSocket, localSocketPath, frame } = require('../../../src/tarvellocalsocket/node/qtarvel-localsocket.js');

const buildDir = process.env.TARVEL_BUILD_DIR || path.join(__dirname, '../../../build');
const hostPath = path.join(buildDir, 'tests/e2e/localsocket/tarvel_e2e_localsocket_host');

// Starts the host on the local socket `name` (by default a path in a folder of its own)
// with the environment `env`.
async function startHost({ name, env = process.env } = {}) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvel-local-'));
    const clientPath = path.join(dir, 'qtarvel.js');
    const child = spawn(hostPath, ['--name', name ?? path.join(dir, 'socket'), '--client-out', clientPath],
        { stdio: ['pipe', 'pipe', 'pipe'], env });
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

async function connectClient(host, name = host.socketPath) {
    const transport = await connectLocalSocket(name);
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

// Another user, for files that the suite (which may run as root, who owns all it makes)
// hands over with chown.
const otherUser = 65534;
const isRoot = process.geteuid?.() === 0;
const onUnix = process.platform !== 'win32';

// Runs `body` with the variables of `env` in this process's environment (undefined to
// unset one), as a client started there would have them.
async function withEnvironment(env, body) {
    const saved = Object.fromEntries(Object.keys(env).map((key) => [key, process.env[key]]));
    const apply = (values) => {
        for (const [key, value] of Object.entries(values)) {
            if (value === undefined)
                delete process.env[key];
            else
                process.env[key] = value;
        }
    };
    apply(env);
    try {
        return await body();
    } finally {
        apply(saved);
    }
}

function makeDirectory(dir, mode, owner) {
    fs.mkdirSync(dir);
    fs.chmodSync(dir, mode);
    if (owner !== undefined)
        fs.chownSync(dir, owner, owner);
    return dir;
}

describe('a host found by its name', { timeout, skip: !onUnix && 'named pipes have no folders' }, () => {
    let root;
    before(() => { root = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvel-names-')); });
    after(() => fs.rmSync(root, { recursive: true, force: true }));

    const uid = process.geteuid?.();
    const cases = [
        { name: 'with no runtime directory, in a folder of the user\'s in the temporary folder', runtimeMode: null, where: `tmp/qttarvel-${uid}` },
        { name: 'in a runtime directory of the user\'s alone', runtimeMode: 0o700, where: 'run' },
        { name: 'not in a runtime directory open to others', runtimeMode: 0o755, where: `tmp/qttarvel-${uid}` },
    ];
    for (const [index, { name, runtimeMode, where }] of cases.entries()) {
        it(`listens and is found ${name}`, async () => {
            const base = makeDirectory(path.join(root, `case-${index}`), 0o700);
            // Like /tmp: everyone may write, only owners may remove.
            const env = {
                TMPDIR: makeDirectory(path.join(base, 'tmp'), 0o1777),
                XDG_RUNTIME_DIR: runtimeMode === null ? undefined : makeDirectory(path.join(base, 'run'), runtimeMode),
            };
            const hostEnv = { ...process.env, ...env };
            if (env.XDG_RUNTIME_DIR === undefined)
                delete hostEnv.XDG_RUNTIME_DIR;
            const host = await startHost({ name: 'counter', env: hostEnv });
            try {
                assert.equal(host.socketPath, path.join(base, where, 'counter'));
                await withEnvironment(env, async () => {
                    assert.equal(localSocketPath('counter'), host.socketPath);
                    const { transport, counter } = await connectClient(host, 'counter');
                    assert.equal(await counter.add(40, 2), 42);
                    transport.close();
                });
            } finally {
                const { code } = await host.stop();
                assert.equal(code, 0, host.stderr());
            }
        });
    }
});

describe('sockets that another user could have put there', { timeout, skip: !onUnix && 'named pipes have no owners' }, () => {
    let root;
    before(() => { root = makeDirectory(fs.mkdtempSync(path.join(os.tmpdir(), 'tarvel-owners-')) + '/root', 0o755); });
    after(() => fs.rmSync(path.dirname(root), { recursive: true, force: true }));

    // A listening socket at `socketPath`, owned by `owner`, that counts who connects.
    async function listenAt(socketPath, owner) {
        const server = net.createServer((socket) => { ++server.connections; socket.destroy(); });
        server.connections = 0;
        await new Promise((resolve) => server.listen(socketPath, resolve));
        if (owner !== undefined)
            fs.chownSync(socketPath, owner, owner);
        return server;
    }

    const refused = [
        { name: 'a socket of another user', needsRoot: true, socket: (dir) => listenAt(path.join(makeDirectory(dir, 0o700), 's'), otherUser), message: /belongs to user 65534, not 0/ },
        { name: 'a socket in a folder of another user', needsRoot: true, socket: (dir) => listenAt(path.join(makeDirectory(dir, 0o755, otherUser), 's')), message: /the directory .* belongs to user 65534/ },
        { name: 'a socket in a folder that anyone may change', socket: (dir) => listenAt(path.join(makeDirectory(dir, 0o777), 's')), message: /is open to other users/ },
    ];
    for (const [index, { name, needsRoot, socket, message }] of refused.entries()) {
        it(`refuses ${name} before it connects`, { skip: needsRoot && !isRoot && 'chown takes root' }, async () => {
            const dir = path.join(root, `refused-${index}`);
            const server = await socket(dir);
            try {
                await assert.rejects(connectLocalSocket(path.join(dir, 's')),
                    (error) => error.code === 'ERR_TARVEL_NOT_THE_HOSTS' && message.test(error.message));
                assert.equal(server.connections, 0);
            } finally {
                server.close();
            }
        });
    }

    it('refuses a file that is not a socket, and a path where nothing is', async () => {
        const file = path.join(root, 'notes');
        fs.writeFileSync(file, 'keep');
        await assert.rejects(connectLocalSocket(file), { code: 'ERR_TARVEL_NOT_THE_HOSTS', message: /is not a socket/ });
        await assert.rejects(connectLocalSocket(path.join(root, 'nothing')), { code: 'ENOENT' });
    });

    it('connects to a host of another user when told its user id', { skip: !isRoot && 'chown takes root' }, async () => {
        const dir = makeDirectory(path.join(root, 'theirs'), 0o755, otherUser);
        const server = await listenAt(path.join(dir, 's'), otherUser);
        try {
            const transport = await connectLocalSocket(path.join(dir, 's'), { owner: otherUser });
            await new Promise((resolve) => { transport.onclose = resolve; });
            assert.equal(server.connections, 1);
        } finally {
            server.close();
        }
    });
});
