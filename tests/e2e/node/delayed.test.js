// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// Calls whose host methods answer later: the client waits for them as for any call,
// while the host answers its other calls.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const WebSocket = require('ws');
const { startHost, loadClient, timeout } = require('./host.js');

// A channel over a `ws` socket, open once its init answer is in.
async function openChannel(url, QTarvel, options) {
    const ws = new WebSocket(url);
    await new Promise((resolve, reject) => {
        ws.once('open', resolve);
        ws.once('error', reject);
    });
    const channel = new QTarvel(ws, undefined, options);
    await new Promise((resolve) => {
        const poll = () => (channel.state === 'open' ? resolve() : setImmediate(poll));
        poll();
    });
    return { channel, ws };
}

describe('calls answered later', () => {
    let host;
    let withReasons;
    let plain;

    before(async () => {
        host = await startHost();
        const { QTarvel } = loadClient(host.clientScript);
        withReasons = await openChannel(host.url, QTarvel, { errors: true });
        plain = await openChannel(host.url, QTarvel);
    }, { timeout });

    after(async () => {
        withReasons.ws.close();
        plain.ws.close();
        const { code, signal, stderr } = await host.stop();
        assert.equal(signal, null, stderr);
        assert.equal(code, 0, stderr);
    });

    it('resolves when the host answers, after calls made later', { timeout }, async () => {
        const { calc } = withReasons.channel.objects;
        const order = [];
        const later = calc.addLater(2, 3, 300).then((sum) => order.push(['later', sum]));
        const now = calc.add(1, 1).then((sum) => order.push(['now', sum]));
        await Promise.all([later, now]);
        assert.deepEqual(order, [['now', 2], ['later', 5]]);
    });

    it('rejects with the host\'s code, and gives a plain client null', { timeout }, async () => {
        await assert.rejects(withReasons.channel.objects.calc.refuseLater(50), (error) => {
            assert.equal(error.code, 'busy');
            assert.equal(error.message, 'Try again later');
            return true;
        });
        assert.equal(await plain.channel.objects.calc.refuseLater(50), null);
    });
});
