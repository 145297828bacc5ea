// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// The demo host as a program: its command line, what its server answers over plain HTTP
// and refuses, its WebSocket connections on the same port, and a clean stop on SIGTERM.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const net = require('node:net');
const { spawn } = require('node:child_process');
const WebSocket = require('ws');

const { startDemo, demoPath, timeoutMs } = require('./helpers');

// Sends raw bytes and resolves with everything the server sent until it closed.
function rawRequest(port, text) {
    return new Promise((resolve, reject) => {
        const socket = net.connect(port, '127.0.0.1');
        const chunks = [];
        const timer = setTimeout(() => {
            socket.destroy();
            reject(new Error('no answer in time'));
        }, timeoutMs);
        socket.on('connect', () => socket.write(text));
        socket.on('data', (chunk) => chunks.push(chunk));
        socket.on('error', reject);
        socket.on('close', () => {
            clearTimeout(timer);
            resolve(Buffer.concat(chunks).toString('latin1'));
        });
    });
}

function statusOf(answer) {
    const match = /^HTTP\/1\.1 (\d{3}) /.exec(answer);
    return match ? Number(match[1]) : null;
}

function runDemo(args) {
    return new Promise((resolve) => {
        const child = spawn(demoPath, args, { stdio: ['ignore', 'pipe', 'pipe'] });
        let stderr = '';
        child.stderr.on('data', (chunk) => {
            stderr += chunk;
        });
        child.on('exit', (code) => resolve({ code, stderr }));
    });
}

// Opens a WebSocket on the demo's port and resolves with the answer to init.
function initOverWebSocket(port, options = {}) {
    return new Promise((resolve, reject) => {
        const socket = new WebSocket(`ws://127.0.0.1:${port}/`, options);
        const timer = setTimeout(() => reject(new Error('no init answer in time')), timeoutMs);
        socket.on('error', (error) => {
            clearTimeout(timer);
            reject(error);
        });
        socket.on('open', () => socket.send(JSON.stringify({ type: 3, id: 0 })));
        socket.on('message', (data) => {
            const message = JSON.parse(data.toString());
            if (message.type === 10 && message.id === 0) {
                clearTimeout(timer);
                socket.close();
                resolve(message.data);
            }
        });
    });
}

describe('demo host', () => {
    let demo;

    before(async () => {
        demo = await startDemo(['--port', '0']);
    });

    after(async () => {
        if (demo)
            await demo.stop();
    });

    it('prints the address it actually listens on when asked for port 0', () => {
        assert.match(demo.url, /^http:\/\/127\.0\.0\.1:\d+\/$/);
        assert.ok(demo.port > 0 && demo.port !== 8470, `port ${demo.port}`);
        assert.match(demo.stdout(), /^Object inspector: http:\/\/127\.0\.0\.1:\d+\/inspector\/$/m);
    });

    const pages = [
        { path: '/', type: 'text/html', contains: 'id="task-list"' },
        { path: '/index.html?from=test', type: 'text/html', contains: 'src="/demo.js"' },
        { path: '/inspector/', type: 'text/html', contains: 'id="registered-objects"' },
        { path: '/style.css', type: 'text/css', contains: '.inspector-layout' },
        { path: '/favicon.svg', type: 'image/svg+xml', contains: '<svg' },
    ];
    for (const page of pages) {
        it(`serves ${page.path} as ${page.type}`, async () => {
            const response = await fetch(new URL(page.path, demo.url));
            assert.equal(response.status, 200);
            assert.ok(response.headers.get('content-type').startsWith(page.type), response.headers.get('content-type'));
            assert.ok((await response.text()).includes(page.contains));
        });
    }

    it('serves the client script from the library resource, tagged with its SHA-256', async () => {
        const response = await fetch(new URL('/qtarvel.js', demo.url));
        assert.equal(response.status, 200);
        assert.match(response.headers.get('content-type'), /^text\/javascript/);
        const body = Buffer.from(await response.arrayBuffer());
        const digest = crypto.createHash('sha256').update(body).digest('hex');
        assert.equal(response.headers.get('etag'), `"${digest}"`);
        const text = body.toString('utf8');
        const firstStatement = text.split('\n').find((line) => line.trim() && !line.startsWith('//'));
        assert.equal(firstStatement.trim(), '"use strict";');
        assert.ok(text.includes('QTarvelMessageTypes'));

        const again = await fetch(new URL('/qtarvel.js', demo.url), { headers: { 'If-None-Match': `"${digest}"` } });
        assert.equal(again.status, 304);
        assert.equal((await again.arrayBuffer()).byteLength, 0);
    });

    it('redirects /inspector to its folder, where its page finds its scripts', async () => {
        const response = await fetch(new URL('/inspector?ws=ws://127.0.0.1:1/', demo.url), { redirect: 'manual' });
        assert.equal(response.status, 301);
        assert.equal(response.headers.get('location'), '/inspector/?ws=ws://127.0.0.1:1/');
    });

    // Paths are looked up in the demo's compiled-in pages only.
    const refused = [
        { name: 'an unknown path', request: 'GET /nothing-here HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n', status: 404 },
        { name: 'a path that climbs out', request: 'GET /../../etc/passwd HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n', status: 404 },
        { name: 'a resource path', request: 'GET /:/pages/index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n', status: 404 },
        { name: 'a percent-encoded path that climbs out', request: 'GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n', status: 404 },
        { name: 'a folder without an index', request: 'GET /inspector/nothing/ HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n', status: 404 },
        { name: 'a POST with a body', request: 'POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nhello', status: 405 },
        { name: 'a DELETE', request: 'DELETE /qtarvel.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n', status: 405 },
        { name: 'a request line without a version', request: 'GET /\r\nHost: 127.0.0.1\r\n\r\n', status: 400 },
        { name: 'a header line without a colon', request: 'GET / HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n', status: 400 },
        { name: 'HTTP/1.1 without Host', request: 'GET / HTTP/1.1\r\n\r\n', status: 400 },
        { name: 'a host name that could be rebound', request: 'GET / HTTP/1.1\r\nHost: attacker.example:8470\r\n\r\n', status: 403 },
        { name: 'HTTP/2.0 in the request line', request: 'GET / HTTP/2.0\r\nHost: 127.0.0.1\r\n\r\n', status: 505 },
        { name: 'a head larger than 16 KiB', request: `GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Filler: ${'x'.repeat(17000)}\r\n\r\n`, status: 431 },
    ];
    for (const { name, request, status } of refused) {
        it(`answers ${status} to ${name}`, async () => {
            const answer = await rawRequest(demo.port, request);
            assert.equal(statusOf(answer), status, answer.slice(0, 200));
            if (status === 405)
                assert.match(answer, /\r\nAllow: GET, HEAD\r\n/);
        });
    }

    it('answers HEAD with the headers of GET and no body', async () => {
        const answer = await rawRequest(demo.port, 'HEAD /inspector/ HTTP/1.1\r\nHost: localhost\r\n\r\n');
        assert.equal(statusOf(answer), 200);
        const [head, body] = answer.split('\r\n\r\n');
        assert.match(head, /\r\nContent-Length: [1-9]\d*\r\n/);
        assert.equal(body, '');
    });

    it('hands WebSocket upgrades on the same port to the channel', async () => {
        const descriptions = await initOverWebSocket(demo.port);
        assert.deepEqual(Object.keys(descriptions).sort(), ['board', 'calculator', 'catalogue', 'sensor', 'tasks']);
        assert.deepEqual(descriptions.tasks.enums.Priority, { Low: 0, Normal: 1, High: 2 });
    });

    it('refuses a WebSocket opened by a page of another origin', async () => {
        await assert.rejects(initOverWebSocket(demo.port, { origin: 'http://attacker.example' }),
            /Unexpected server response: 403/);
        // and takes one from its own pages
        const descriptions = await initOverWebSocket(demo.port, { origin: `http://127.0.0.1:${demo.port}` });
        assert.ok('board' in descriptions);
    });

    it('stops cleanly on SIGTERM', async () => {
        const { code, signal } = await demo.stop();
        assert.equal(signal, null);
        assert.equal(code, 0, demo.stderr());
        assert.match(demo.stdout(), /^QtTarvel demo: stopping \(SIGTERM\)$/m);
        demo = null;
    });
});

describe('demo host command line', () => {
    const cases = [
        { args: ['--port', '70000'], message: /invalid port: 70000/ },
        { args: ['--port', 'http'], message: /invalid port: http/ },
        { args: ['--address', 'not-an-address'], message: /invalid address: not-an-address/ },
    ];
    for (const { args, message } of cases) {
        it(`refuses ${args.join(' ')}`, async () => {
            const { code, stderr } = await runDemo(args);
            assert.equal(code, 2);
            assert.match(stderr, message);
        });
    }

    it('reports a port that is taken', async () => {
        const blocker = net.createServer();
        await new Promise((resolve) => blocker.listen(0, '127.0.0.1', resolve));
        try {
            const { code, stderr } = await runDemo(['--port', String(blocker.address().port)]);
            assert.equal(code, 1);
            assert.match(stderr, /cannot listen on 127\.0\.0\.1 port \d+/);
        } finally {
            blocker.close();
        }
    });
});
