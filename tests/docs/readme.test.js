// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// The code in README.md and in the pages of docs/ is the code of examples/tarvel/snippets,
// and those programs run as the pages say they do. (The QML document is loaded by
// tests/auto/snippets; the quick start's own CMakeLists.txt is built by tst_install.)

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

// The pages and the files each quotes, in their order.
const quotingPages = {
    'README.md': [
        'examples/tarvel/snippets/quickstart/main.cpp',
        'examples/tarvel/snippets/quickstart/page/index.html',
        'examples/tarvel/snippets/quickstart/CMakeLists.txt',
    ],
    'docs/cpp-hosts.md': [
        'examples/tarvel/snippets/linetransport/main.cpp',
        'examples/tarvel/snippets/websockethost/main.cpp',
        'examples/tarvel/snippets/websockethost/client.js',
    ],
    'docs/javascript-client.md': [
        'examples/tarvel/snippets/websockethost/reconnecting.js',
    ],
    'docs/security.md': [
        'examples/tarvel/snippets/securehost/main.cpp',
    ],
    'docs/qml.md': [
        'examples/tarvel/snippets/qmldocument/counter.qml',
    ],
};

function read(file) {
    return fs.readFileSync(path.join(rootDir, file), 'utf8');
}

// Each quoting block follows a comment naming its file: <!-- quoted from <path> -->
function quotedBlocks(page) {
    const pattern = /<!-- quoted from (\S+) -->\n```\w*\n([\s\S]*?)```\n/g;
    return [...read(page).matchAll(pattern)].map(([, file, code]) => ({ file, code }));
}

// The file without its licence header, which the pages leave out.
function withoutLicenceHeader(text) {
    return text.replace(/^(?:(?:(?:\/\/|#) SPDX-[^\n]*|<!-- SPDX-[^\n]* -->)\n)+(?:'use strict';\n)?\n?/, (header) =>
        (header.includes("'use strict';") ? "'use strict';\n" : ''));
}

// The Markdown files of the project that people read: the README, its neighbours and docs/.
function markdownPages() {
    const top = ['README.md', 'HACKING.md', 'CONTRIBUTING.md', 'clients/js/README.md'];
    const docs = fs.readdirSync(path.join(rootDir, 'docs')).filter((name) => name.endsWith('.md')).map((name) => `docs/${name}`);
    return [...top, ...docs, 'docs/src/protocol.md'].filter((file) => fs.existsSync(path.join(rootDir, file)));
}

// The anchors that a Markdown renderer makes of a page's headings.
function anchorsOf(file) {
    const anchors = new Set();
    let inCode = false;
    for (const line of read(file).split('\n')) {
        if (line.startsWith('```'))
            inCode = !inCode;
        const heading = !inCode && /^#{1,6} (.*)$/.exec(line);
        if (heading) {
            anchors.add(heading[1].trim().toLowerCase().replace(/`/g, '')
                .replace(/[^\p{L}\p{N} _-]/gu, '').replace(/ /g, '-'));
        }
    }
    return anchors;
}

function program(name) {
    const file = path.join(buildDir, 'examples/tarvel/snippets', name);
    assert.ok(fs.existsSync(file), `${file} is not built`);
    return file;
}

// Starts a program and resolves with it and the first line of its standard error that
// matches the pattern.
function start(file, pattern, { args = [], ...options } = {}) {
    const child = spawn(file, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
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

describe('README.md and docs/', () => {
    it('quote the snippet files as they are', () => {
        for (const [page, files] of Object.entries(quotingPages)) {
            const blocks = quotedBlocks(page);
            assert.deepEqual(blocks.map(({ file }) => file), files, page);
            for (const { file, code } of blocks)
                assert.equal(code, withoutLicenceHeader(read(file)), `${file} in ${page}`);
        }
        const quoting = markdownPages().filter((page) => /<!-- quoted from /.test(read(page)));
        assert.deepEqual(quoting.sort(), Object.keys(quotingPages).sort(), 'pages that quote snippets');
    });

    it('link to files and headings that exist', () => {
        const broken = [];
        for (const page of markdownPages()) {
            const text = read(page).replace(/```[\s\S]*?```/g, '');
            for (const [, target] of text.matchAll(/\]\(([^)\s]+)\)/g)) {
                if (/^[a-z]+:/.test(target))
                    continue;
                const [file, anchor] = target.split('#');
                const linked = file === '' ? page : path.posix.normalize(path.posix.join(path.posix.dirname(page), file));
                if (!fs.existsSync(path.join(rootDir, linked)))
                    broken.push(`${page}: ${target} (no file ${linked})`);
                else if (anchor !== undefined && linked.endsWith('.md') && !anchorsOf(linked).has(anchor))
                    broken.push(`${page}: ${target} (no heading #${anchor} in ${linked})`);
            }
        }
        assert.deepEqual(broken, []);
    });

    // As a user follows the quick start: the host started in its folder, the page opened
    // in a browser from the address it prints.
    it('the quick start serves its page, which calls the host and says why once the host is gone', async () => {
        const { launchBrowser } = require('../browser/helpers');
        const { child, match } = await start(program('snippet_quickstart'), /Open (http:\/\/\S+)/,
            { cwd: path.join(snippetsDir, 'quickstart'), args: ['0'] });
        let browser;
        try {
            browser = await launchBrowser();
            const page = await browser.newPage();
            const problems = [];
            page.on('pageerror', (error) => problems.push(error.message));
            await page.goto(match[1]);
            await page.click('#greet:enabled', { timeout });
            await page.waitForFunction(() => document.getElementById('answer').textContent === 'Hello, world!', null, { timeout });
            await stop(child);
            await page.waitForFunction(() => /^The connection to ws:\/\/127\.0\.0\.1:\d+\/ (closed|failed)\.$/
                .test(document.getElementById('answer').textContent), null, { timeout });
            await page.click('#greet');
            await page.waitForFunction(() => document.getElementById('answer').textContent.startsWith('closed: '), null, { timeout });
            assert.deepEqual(problems, []);
        } finally {
            await browser?.close();
            await stop(child);
        }
    });

    // What the page and the log say, word for word as docs/troubleshooting.md quotes it.
    it('the troubleshooting page quotes what a host says to a page opened from disk', async () => {
        const { child, match } = await start(program('snippet_quickstart'), /Open http:\/\/127\.0\.0\.1:(\d+)\//,
            { cwd: path.join(snippetsDir, 'quickstart'), args: ['0'] });
        try {
            const refusal = new Promise((resolve) => readline.createInterface({ input: child.stderr })
                .on('line', (line) => { if (line.includes('refused')) resolve(line); }));
            const answer = await new Promise((resolve, reject) => {
                const socket = net.connect(Number(match[1]), '127.0.0.1');
                let text = '';
                socket.on('data', (chunk) => { text += chunk; });
                socket.on('end', () => resolve(text));
                socket.on('error', reject);
                socket.write('GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n'
                    + 'Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: null\r\n\r\n');
            });
            const [head, body] = answer.split('\r\n\r\n');
            assert.match(head, /^HTTP\/1\.1 403 Forbidden\r\n/);
            const page = read('docs/troubleshooting.md').replace(/\s+/g, ' ');
            assert.ok(page.includes(body.trim()), `docs/troubleshooting.md does not quote ${JSON.stringify(body.trim())}`);
            const logged = await refusal;
            assert.ok(page.includes(logged), `docs/troubleshooting.md does not quote ${JSON.stringify(logged)}`);
        } finally {
            await stop(child);
        }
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
