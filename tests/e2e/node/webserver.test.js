// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// A browser's way in: the page and the client script fetched over plain HTTP from the
// host's own port, then the channel opened from the page's origin on the same port.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const WebSocket = require('ws');
const { startHost, loadClient, connect, dropInitialisationReports, timeout } = require('./host.js');

const page = `<!DOCTYPE html>
<title>calculator</title>
<script src="/qtarvel.js"></script>
<script src="app.js"></script>
`;
const app = 'QTarvel.connect(`ws://${location.host}/`, { onready: (channel) => channel.objects.calc.add(1, 2) });\n';

// Resolves with the status and text of the answer to a WebSocket handshake that the host
// refuses.
function refusedHandshake(url, origin) {
    return new Promise((resolve, reject) => {
        const ws = new WebSocket(url, { origin });
        ws.on('open', () => reject(new Error('the handshake was accepted')));
        ws.on('error', () => {});
        ws.on('unexpected-response', (request, response) => {
            let text = '';
            response.setEncoding('utf8');
            response.on('data', (chunk) => { text += chunk; });
            response.on('end', () => resolve({ status: response.statusCode, text }));
        });
    });
}

describe('pages served by the host', () => {
    let host;
    let root;
    let base;

    before(async () => {
        root = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvel-pages-'));
        fs.writeFileSync(path.join(root, 'index.html'), page);
        fs.writeFileSync(path.join(root, 'app.js'), app);
        host = await startHost(['--static-root', root]);
        base = host.url.replace(/^ws:/, 'http:');
    }, { timeout });

    after(async () => {
        const { code, signal, stderr } = await host.stop();
        fs.rmSync(root, { recursive: true, force: true });
        assert.equal(signal, null, stderr);
        assert.equal(code, 0, stderr);
    }, { timeout });

    it('serve the page, its script and the client script, then the channel', { timeout }, async () => {
        const index = await fetch(`${base}/`);
        assert.equal(index.status, 200);
        assert.equal(index.headers.get('content-type'), 'text/html; charset=utf-8');
        assert.equal(await index.text(), page);
        const script = await fetch(new URL('app.js', `${base}/`));
        assert.equal(script.headers.get('content-type'), 'text/javascript; charset=utf-8');
        assert.equal(await script.text(), app);

        const client = await fetch(`${base}/qtarvel.js`);
        assert.equal(client.status, 200);
        assert.equal(client.headers.get('content-type'), 'text/javascript; charset=utf-8');
        assert.equal(client.headers.get('cache-control'), 'no-cache');
        const clientText = await client.text();
        assert.equal(clientText, host.clientScript);
        const again = await fetch(`${base}/qtarvel.js`, { headers: { 'If-None-Match': client.headers.get('etag') } });
        assert.equal(again.status, 304);

        // The page's origin is the host's own: the handshake takes it.
        const { QTarvel, reports } = loadClient(clientText);
        const { channel, ws } = await connect(host.url, QTarvel, { origin: base });
        try {
            assert.equal(await channel.objects.calc.add(1, 2), 3);
            dropInitialisationReports(reports);
            assert.deepEqual(reports, []);
        } finally {
            ws.close();
        }
    });

    it('tell a page opened from a file why its channel is refused', { timeout }, async () => {
        const { status, text } = await refusedHandshake(host.url, 'null');
        assert.equal(status, 403);
        assert.match(text, /^origin null is not allowed; .*serve it over http/);
        assert.match(text, /setAllowedOrigins\(\)/);
        await host.printed(/refused a client from 127\.0\.0\.1: its origin null is not allowed/);
    });
});
