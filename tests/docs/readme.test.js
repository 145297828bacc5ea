// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// The code in README.md is the code of examples/tarvel/snippets, and those programs run as
// the README says they do. (The QML document is loaded by tests/auto/snippets.)

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const rootDir = path.join(__dirname, '../..');
const buildDir = process.env.TARVEL_BUILD_DIR || path.join(rootDir, 'build');
const snippetsDir = path.join(rootDir, 'examples/tarvel/snippets');
const timeout = process.env.TARVEL_SANITIZED ? 40000 : 10000;

// Each quoting block follows a comment naming its file: <!-- quoted from <path> -->
function quotedBlocks() {
    const readme = fs.readFileSync(path.join(rootDir, 'README.md'), 'utf8');
    const pattern = /<!-- quoted from (\S+) -->\n```\w*\n([\s\S]*?)```\n/g;
    return [...readme.matchAll(pattern)].map(([, file, code]) => ({ file, code }));
}

// The file without its licence header, which the README leaves out.
function withoutLicenceHeader(text) {
    return text.replace(/^(?:(?:\/\/|#) SPDX-[^\n]*\n)+(?:'use strict';\n)?\n?/, (header) =>
        (header.includes("'use strict';") ? "'use strict';\n" : ''));
}

function program(name) {
    const file = path.join(buildDir, 'examples/tarvel/snippets', name);
    assert.ok(fs.existsSync(file), `${file} is not built`);
    return file;
}

// Starts a program and resolves with it and the first line of its standard error that
// matches the pattern.
function start(file, pattern, options = {}) {
    const child = spawn(file, [], { stdio: ['ignore', 'pipe', 'pipe'], ...options });
    return new Promise((resolve, reject) => {
        let seen = '';
        const timer = setTimeout(() => reject(new Error(`${file} printed nothing matching ${pattern}:\n${seen}`)), timeout);
        readline.createInterface({ input: child.stderr }).on('line', (line) => {
            seen += line + '\n';
            const match = pattern.exec(line);
            if (match) {
                clearTimeout(timer);
                resolve({ child, match });
            }
        });
        child.on('exit', (code, signal) => {
            clearTimeout(timer);
            reject(new Error(`${file} exited (${code ?? signal}):\n${seen}`));
        });
    });
}

async function stop(child) {
    if (child.exitCode !== null || child.signalCode !== null)
        return;
    const exited = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGTERM');
    await exited;
}

describe('README.md', () => {
    it('quotes the snippet files as they are', () => {
        const blocks = quotedBlocks();
        assert.deepEqual(blocks.map(({ file }) => file), [
            'examples/tarvel/snippets/linetransport/main.cpp',
            'examples/tarvel/snippets/websockethost/main.cpp',
            'examples/tarvel/snippets/websockethost/client.js',
            'examples/tarvel/snippets/websockethost/reconnecting.js',
            'examples/tarvel/snippets/securehost/main.cpp',
            'examples/tarvel/snippets/qmldocument/counter.qml',
        ]);
        for (const { file, code } of blocks)
            assert.equal(code, withoutLicenceHeader(fs.readFileSync(path.join(rootDir, file), 'utf8')), file);
    });

    it('the line transport host answers init and calls from a TCP client', async () => {
        const { child, match } = await start(program('snippet_linetransport'), /Listening on 127\.0\.0\.1 port (\d+)/);
        try {
            const socket = net.connect(Number(match[1]), '127.0.0.1');
            const lines = readline.createInterface({ input: socket });
            const answers = [];
            const twoAnswers = new Promise((resolve) => lines.on('line', (line) => {
                const message = JSON.parse(line);
                if (message.type === 10)
                    answers.push(message);
                if (answers.length === 2)
                    resolve();
            }));
            socket.write('{"type": 3, "id": 0}\n{"type": 6, "id": 1, "object": "calculator", "method": "add", "args": [5]}\n');
            await twoAnswers;
            assert.deepEqual(Object.keys(answers[0].data), ['calculator']);
            assert.deepEqual(answers[1], { type: 10, id: 1, data: 5 });
            socket.destroy();
        } finally {
            await stop(child);
        }
    });

    it('the secure host tells clients apart by their token and refuses strangers', async () => {
        const WebSocket = require('ws');
        const { child, match } = await start(program('snippet_securehost'), /Serving on (ws:\/\/\S+)/);
        const url = match[1];
        // Resolves with the init answer's data, or rejects with the refusal.
        const describe = (target, options) => new Promise((resolve, reject) => {
            const ws = new WebSocket(url + target, options);
            ws.on('error', reject);
            ws.on('open', () => ws.send('{"type":3,"id":1}'));
            ws.on('message', (data) => { ws.close(); resolve(JSON.parse(data.toString()).data); });
        });
        const targetOf = (data) => data.thermostat.properties.find((p) => p[1] === 'target');
        const write = (target, options, value) => new Promise((resolve, reject) => {
            const ws = new WebSocket(url + target, options);
            ws.on('error', reject);
            ws.on('open', () => ws.send('{"type":3,"id":1}'));
            ws.once('message', (data) => {
                const index = targetOf(JSON.parse(data.toString()).data)[0];
                ws.send(JSON.stringify({ type: 9, object: 'thermostat', property: index, value }));
                ws.send('{"type":3,"id":2}');
                ws.once('message', () => { ws.close(); resolve(); });
            });
        });
        try {
            const guest = { headers: { Authorization: 'Bearer visitor' } };
            assert.deepEqual(Object.keys(await describe('', guest)), ['thermostat']);
            const admin = await describe('/?token=s3cret', { origin: 'https://panel.example' });
            assert.deepEqual(Object.keys(admin).sort(), ['service', 'thermostat']);
            await write('', guest, 30);
            assert.equal(targetOf(await describe('', guest))[3], 20);
            await write('/?token=s3cret', {}, 25);
            assert.equal(targetOf(await describe('', guest))[3], 25);
            await assert.rejects(describe('', {}), /Unexpected server response: 403/);
            await assert.rejects(describe('/?token=s3cret', { origin: 'http://attacker.example' }),
                /Unexpected server response: 403/);
        } finally {
            await stop(child);
        }
    });

    const clients = [
        { script: 'client.js', prints: '1 + 2 = 3\ncount is now 3\n' },
        { script: 'reconnecting.js', prints: 'open\n1 + 2 = 3\nrefused: noMatchingOverload\nclosed\n' },
    ];
    for (const { script, prints } of clients) {
        it(`the WebSocket host and the Node.js client ${script} print what the README says`, async () => {
            const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvel-readme-'));
            const { child, match } = await start(program('snippet_websockethost'), /Serving on (ws:\/\/\S+)/, { cwd: dir });
            try {
                fs.copyFileSync(path.join(snippetsDir, 'websockethost', script), path.join(dir, script));
                const client = spawn(process.execPath, [script, match[1]], {
                    cwd: dir,
                    env: { ...process.env, NODE_PATH: path.join(rootDir, 'node_modules') },
                });
                let stdout = '';
                let stderr = '';
                client.stdout.on('data', (chunk) => { stdout += chunk; });
                client.stderr.on('data', (chunk) => { stderr += chunk; });
                const code = await new Promise((resolve) => client.on('exit', resolve));
                assert.equal(code, 0, stderr);
                assert.equal(stdout, prints);
            } finally {
                await stop(child);
                fs.rmSync(dir, { recursive: true, force: true });
            }
        });
    }
});
