// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// The QML model example end to end: a ListModel of a QML document opened as a model by
// the script client in Node.js and by the example's page in Chromium, both following the
// document's changes.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const WebSocket = require('ws');

const { QTarvel } = require(path.join(__dirname, '../../../src/tarvel/client/qtarvel.js'));
const { launchBrowser, openPage, waitUntilReady, timeoutMs } = require('../../browser/helpers.js');

const buildDir = process.env.TARVEL_BUILD_DIR || path.join(__dirname, '../../../build');
const hostPath = path.join(buildDir, 'examples/tarvel/qmlmodel/qmlmodel');

function startHost() {
    return new Promise((resolve, reject) => {
        const child = spawn(hostPath, ['--port', '0'], { stdio: ['ignore', 'pipe', 'pipe'] });
        let stdout = '';
        let stderr = '';
        const timer = setTimeout(() => {
            child.kill('SIGKILL');
            reject(new Error(`qmlmodel did not start in time; stderr:\n${stderr}`));
        }, timeoutMs);
        const exited = new Promise((done) => child.once('exit', (code, signal) => done({ code, signal })));
        child.stdout.on('data', (chunk) => {
            stdout += chunk;
            const match = /serving on (ws:\/\/\S+)/.exec(stdout);
            if (match) {
                clearTimeout(timer);
                resolve({ child, exited, url: match[1], stderr: () => stderr });
            }
        });
        child.stderr.on('data', (chunk) => {
            stderr += chunk;
        });
        exited.then(({ code, signal }) => {
            clearTimeout(timer);
            reject(new Error(`qmlmodel exited (${code ?? signal}) before serving; stderr:\n${stderr}`));
        });
    });
}

function connect(url) {
    return new Promise((resolve, reject) => {
        const socket = new WebSocket(url);
        socket.once('error', reject);
        socket.once('open', async () => {
            const transport = { send: (text) => socket.send(text), onmessage: undefined };
            socket.on('message', (data) => transport.onmessage({ data: data.toString() }));
            const channel = new QTarvel(transport, undefined, { models: true, errors: true });
            await channel.ready;
            resolve({ channel, socket });
        });
    });
}

// Resolves once the window's rows, as [name, watered] pairs, are the expected ones.
function rowsBecome(window, expected) {
    const shown = () => window.rows.map((row) => [row.name, row.watered]);
    return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`the window shows ${JSON.stringify(shown())}`)), timeoutMs);
        const check = () => {
            if (JSON.stringify(shown()) === JSON.stringify(expected)) {
                clearTimeout(timer);
                window.onchange = null;
                resolve();
            }
        };
        window.onchange = check;
        check();
    });
}

describe('the QML model example', { skip: !fs.existsSync(hostPath) && `no ${hostPath}` }, () => {
    let host;
    let client;
    let browser;

    before(async () => {
        host = await startHost();
        client = await connect(host.url);
    });

    after(async () => {
        await browser?.close();
        client?.socket.close();
        if (host && host.child.exitCode === null) {
            host.child.kill('SIGTERM');
            const { code, signal } = await host.exited;
            assert.ok(code === 0 || signal === 'SIGTERM', host.stderr());
        }
    });

    it('opens the ListModel with its roles and follows inserts, edits and removals', async () => {
        const { channel } = client;
        const plants = await channel.openModel(channel.objects.plants);
        assert.deepEqual([...plants.roleNames].sort(), ['name', 'row', 'watered']);
        assert.equal(plants.rowCount, 3);
        const window = await plants.window(0, 10, { roles: ['name', 'watered'] });
        assert.deepEqual(window.rows.map((row) => row.name), ['Tomato', 'Basil', 'Lettuce']);

        const inserted = [];
        plants.on('rowsInserted', (change) => inserted.push([change.first, change.last]));
        assert.equal(await channel.objects.bed.plant('Pea', 3), 4);
        await rowsBecome(window, [['Tomato', false], ['Basil', true], ['Lettuce', false], ['Pea', false]]);
        assert.deepEqual(inserted, [[3, 3]]);
        assert.equal(plants.rowCount, 4);

        await channel.objects.bed.water(0);
        await rowsBecome(window, [['Tomato', true], ['Basil', true], ['Lettuce', false], ['Pea', false]]);
        await channel.objects.bed.harvest(1);
        await rowsBecome(window, [['Tomato', true], ['Lettuce', false], ['Pea', false]]);
        // A ListModel's rows are not editable through the model: the document's functions are.
        await assert.rejects(plants.setData(0, 'Beans', { role: 'name' }), (error) => error.code === 'notEditable');
        window.close();
    });

    it('serves a page that lists the model and shows a change made elsewhere', async () => {
        browser = await launchBrowser();
        const context = await browser.newContext({ viewport: { width: 390, height: 844 } });
        const page = await openPage(context, host.url.replace(/^ws:/, 'http:'));
        await waitUntilReady(page);
        const names = () => page.$$eval('#plants li .name', (nodes) => nodes.map((node) => node.textContent));
        assert.deepEqual(await names(), ['Tomato', 'Lettuce', 'Pea']);

        await client.channel.objects.bed.plant('Chard', 2);
        await page.waitForSelector('#plants li[data-row="3"]', { timeout: timeoutMs });
        assert.deepEqual(await names(), ['Tomato', 'Lettuce', 'Pea', 'Chard']);

        // The page's own buttons call the document's functions; its list hears the result.
        await page.click('#plants li[data-row="1"] button:text("Water")');
        await page.waitForSelector('#plants li[data-row="1"].watered', { timeout: timeoutMs });
        assert.deepEqual(page.problems, []);
        await context.close();
    });
});
