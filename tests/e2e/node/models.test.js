// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// Models of a real host opened by the script client: windows of rows that follow the
// host's changes, edits, and a million rows read a window at a time.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const WebSocket = require('ws');
const { startHost, loadClient, timeout } = require('./host.js');

async function openChannel(url, QTarvel, options) {
    const ws = new WebSocket(url);
    await new Promise((resolve, reject) => {
        ws.once('open', resolve);
        ws.once('error', reject);
    });
    const channel = new QTarvel(ws, undefined, options);
    await channel.ready;
    return { channel, ws };
}

function nextChange(window) {
    return new Promise((resolve) => {
        window.onchange = () => {
            window.onchange = null;
            resolve(window);
        };
    });
}

describe('models', () => {
    let host;
    let client;
    let withModels;

    before(async () => {
        host = await startHost(['--models']);
        client = loadClient(host.clientScript);
        withModels = await openChannel(host.url, client.QTarvel, { errors: true, models: true });
    }, { timeout });

    after(async () => {
        withModels.ws.close();
        const { code, signal, stderr } = await host.stop();
        assert.equal(signal, null, stderr);
        assert.equal(code, 0, stderr);
    });

    it('opens a model and lists a window of it', { timeout }, async () => {
        const { channel } = withModels;
        assert.deepEqual(channel.extensions, { errors: 1, models: 1 });
        const names = await channel.openModel(channel.objects.names);
        assert.equal(names.rowCount, 3);
        assert.ok(names.roleNames.includes('display'));
        const rows = await names.fetch(0, 10);
        assert.deepEqual(rows.map((row) => row.display), ['Ada', 'Grace', 'Linus']);
        assert.equal(await channel.openModel('names'), names, 'one model proxy per model');
    });

    it('edits a cell, and the window follows', { timeout }, async () => {
        const names = await withModels.channel.openModel('names');
        const window = await names.window(0, 3, { roles: ['display'] });
        const changed = nextChange(window);
        assert.equal(await names.setData(1, 'Hopper'), true);
        await changed;
        assert.deepEqual(window.rows.map((row) => row.display), ['Ada', 'Hopper', 'Linus']);
        window.close();
    });

    it('refuses an edit with a reason', { timeout }, async () => {
        const names = await withModels.channel.openModel('names');
        await assert.rejects(names.setData(9, 'nobody'), (error) => error.code === 'outOfRange');
        await assert.rejects(names.setData(0, 1, { role: 'colour' }), (error) => error.code === 'unknownRole');
    });

    it('reads a window of a million rows, and follows rows inserted above it', { timeout }, async () => {
        const { channel } = withModels;
        const numbers = await channel.openModel(channel.objects.numbers);
        assert.equal(numbers.rowCount, 1000000);
        const window = await numbers.window(500000, 50);
        assert.equal(window.rows.length, 50);
        assert.equal(window.rows[0].display, 'number 500000');

        const events = [];
        numbers.on('rowsInserted', (change) => events.push(change));
        let changed = nextChange(window);
        await channel.objects.numbers.prepend(10);
        await changed;
        assert.equal(window.first, 500010, 'the window follows its rows');
        assert.equal(window.rowCount, 1000010);
        assert.equal(window.rows[0].display, 'number 500000');
        assert.deepEqual(events.map((change) => [change.first, change.last]), [[0, 9]]);

        changed = nextChange(window);
        await channel.objects.numbers.rename(500012, 'renamed');
        await changed;
        assert.equal(window.rows[2].display, 'renamed');
        assert.equal(numbers.rowCount, 1000010);
    });

    it('iterates over the rows page by page', { timeout }, async () => {
        const names = await withModels.channel.openModel('names');
        const seen = [];
        for await (const row of names.rows({ pageSize: 2 }))
            seen.push(row.display);
        assert.equal(seen.length, 3);
    });

    it('is known to qtarvel-typegen as a model, with its role names', { timeout }, async () => {
        const { generateFromUrl } = require('../../../clients/js/lib/typegen.js');
        const declarations = await generateFromUrl(host.url, { WebSocket });
        const models = declarations.slice(declarations.indexOf('export interface HostModels {'));
        assert.match(models, /^export interface HostModels \{\n/);
        // Qt's default role names, which both models keep.
        const roles = '"decoration" | "display" | "edit" | "statusTip" | "toolTip" | "whatsThis"';
        assert.ok(models.includes(`\n    names: ${roles};\n`), models);
        assert.ok(models.includes(`\n    numbers: ${roles};\n`), models);
        assert.doesNotMatch(models, /calc|diag/, 'objects that are no models are not listed');
    });

    it('is an ordinary object to a channel without the extension', { timeout }, async () => {
        const plain = await openChannel(host.url, client.QTarvel);
        const { names } = plain.channel.objects;
        assert.equal(typeof names.rowCount, 'function');
        await assert.rejects(plain.channel.openModel(names), (error) => error.code === 'unsupported');
        plain.ws.close();
    });
});
