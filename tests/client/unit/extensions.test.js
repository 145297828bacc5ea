// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// Protocol extensions asked for through the channel's options.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const { QTarvel } = require(path.join(__dirname, '../../../src/tarvel/client/qtarvel.js'));
const { types, createFakeTransport } = require('./fake-transport.js');

describe('client extensions', () => {
    it('asks for the extensions given in the options and keeps what the host enabled', () => {
        const transport = createFakeTransport();
        const seen = [];
        const channel = new QTarvel(transport, (given) => seen.push(given.extensions), { extensions: { types: 1, future: 3 } });
        assert.deepEqual(transport.take(), [{ type: types.init, id: 0, extensions: { types: 1, future: 3 } }]);
        assert.equal(channel.extensions, undefined, 'known only once the host answered');
        transport.deliver({ type: types.response, id: 0, data: {}, extensions: { types: 1 } });
        assert.deepEqual(seen, [{ types: 1 }]);
        assert.deepEqual(channel.extensions, { types: 1 });
    });

    const answers = [
        { name: 'has no extensions member (a host that knows none)', extra: {} },
        { name: 'carries extensions that are not an object', extra: { extensions: [1] } },
        { name: 'carries null extensions', extra: { extensions: null } },
    ];
    for (const c of answers) {
        it(`enables nothing when the answer ${c.name}`, () => {
            const transport = createFakeTransport();
            const channel = new QTarvel(transport, undefined, { extensions: { types: 1 } });
            transport.deliver({ type: types.response, id: 0, data: {}, ...c.extra });
            assert.deepEqual(channel.extensions, {});
        });
    }

    it('sends the plain init and adds no member without options', () => {
        const transport = createFakeTransport();
        const channel = new QTarvel(transport, undefined, {});
        assert.deepEqual(transport.take(), [{ type: types.init, id: 0 }]);
        transport.deliver({ type: types.response, id: 0, data: {}, extensions: { types: 1 } });
        assert.equal('extensions' in channel, false);
    });

    it('does not take the extensions of a later response for those of init', () => {
        const transport = createFakeTransport();
        const channel = new QTarvel(transport, undefined, { extensions: { types: 1 } });
        channel.exec({ type: types.invokeMethod, object: 'o', method: 'm', args: [] }, () => {});
        transport.deliver({ type: types.response, id: 1, data: 1, extensions: { types: 9 } });
        transport.deliver({ type: types.response, id: 0, data: {}, extensions: { types: 1 } });
        assert.deepEqual(channel.extensions, { types: 1 });
    });

    it('refuses options that are not an object', () => {
        assert.throws(() => new QTarvel(createFakeTransport(), undefined, 'types'), TypeError);
    });
});
