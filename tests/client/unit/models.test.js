// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// The model proxy against a scripted host: objects in rows become proxies, and a model
// proxy of a connection that went is closed for good.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const { QTarvel } = require(path.join(__dirname, '../../../src/tarvel/client/qtarvel.js'));
const { types, createFakeTransport, calcDescription } = require('./fake-transport.js');

const modelTypes = { open: 20, fetch: 21, close: 23, changed: 24 };
const taskReference = (title) => ({ '__QObject*__': true, id: `task:${title}`, data: calcDescription() });

// A channel with the extension on a transport that answers model requests from `rows`.
function modelChannel(rows) {
    const transport = createFakeTransport({
        onSend(text, fake) {
            const message = JSON.parse(text);
            if (message.type === modelTypes.open)
                queueMicrotask(() => fake.deliver({ type: types.response, id: message.id, data: { roles: { title: 257, task: 258 }, rows: rows.length, columns: 1, headers: [null] } }));
            else if (message.type === modelTypes.fetch)
                queueMicrotask(() => fake.deliver({ type: types.response, id: message.id, data: { window: message.window, first: message.first, rows: rows.length, columns: 1, data: rows.slice(message.first, message.first + message.count).map((row) => [row]) } }));
        },
    });
    const channel = new QTarvel(transport, undefined, { models: true });
    const [init] = transport.take();
    transport.deliver({ type: types.response, id: init.id, data: { tasks: calcDescription() }, extensions: { models: 1 } });
    return { channel, transport };
}

describe('client model proxy', () => {
    it('turns objects in the rows and in changed cells into proxies', async () => {
        const { channel, transport } = modelChannel([
            { title: 'Water', task: taskReference('Water') },
            { title: 'Sow', task: taskReference('Sow') },
        ]);
        const model = await channel.openModel('tasks');
        const window = await model.window(0, 2);
        const [water, sow] = window.rows;
        const sowTask = sow.task;
        assert.equal(water.task, channel.objects['task:Water']);
        assert.equal(sowTask, channel.objects['task:Sow']);
        assert.equal(typeof water.task.scale, 'function');
        assert.equal(window.rows[0].cells[0].task, water.task);

        transport.deliver({ type: modelTypes.changed, object: 'tasks', windows: [{ window: window.name, rows: 2, cells: [[1, 0, { task: { '__QObject*__': true, id: 'task:Water' } }]] }], changes: [] });
        assert.equal(window.rows[1].task, water.task);
        assert.equal(typeof sowTask.scale, 'function', 'the proxy of the other row is untouched');
    });

    it('closes the model proxies of a connection that went, and sends nothing for them later', async () => {
        const { channel } = modelChannel([{ title: 'Water' }]);
        const before = await channel.openModel('tasks');
        const window = await before.window(0, 1);

        const next = createFakeTransport();
        channel.reconnect(next);
        const [init] = next.take();
        next.deliver({ type: types.response, id: init.id, data: { tasks: calcDescription() }, extensions: { models: 1 } });
        assert.equal(before.closed, true);
        assert.equal(window.closed, true);
        // A change for the model of the new connection does not reach the old proxy's window.
        let heard = false;
        window.onchange = () => { heard = true; };
        next.deliver({ type: modelTypes.changed, object: 'tasks', windows: [{ window: window.name, rows: 1, cells: [[0, 0, { title: 'Sow' }]] }], changes: [] });
        assert.equal(heard, false);

        next.take();
        before.close();
        window.close();
        assert.deepEqual(next.take(), [], 'the old proxy closes nothing of the new connection');
    });
});
