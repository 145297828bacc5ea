// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// Every call settles: errors from the host with their reasons (the "errors" extension),
// a closed channel, timeouts, and property writes that the host refuses.

const { describe, it, beforeEach, afterEach, mock } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const { QTarvel } = require(path.join(__dirname, '../../../src/tarvel/client/qtarvel.js'));
const { types, createFakeTransport, captureConsole, calcDescription, openChannel, ref } = require('./fake-transport.js');

const withErrors = { options: { errors: true }, extensions: { errors: 1 } };

function openCalc(setup = withErrors) {
    const opened = openChannel(QTarvel, { calc: calcDescription() }, undefined, setup);
    return { ...opened, calc: opened.channel.objects.calc };
}

function isTarvelError(code, message) {
    return (error) => {
        assert.ok(error instanceof QTarvel.Error, `${error} is a QTarvel.Error`);
        assert.ok(error instanceof Error);
        assert.equal(error.name, 'QTarvelError');
        assert.equal(error.code, code);
        if (message !== undefined)
            assert.match(error.message, message);
        return true;
    };
}

describe('settling calls', () => {
    let output;
    beforeEach(() => { output = captureConsole(); });
    afterEach(() => { assert.deepEqual(output.restore(), {}, 'unexpected console output'); });

    describe('asking for the errors extension', () => {
        const cases = [
            { name: 'no options', options: undefined, init: '{"type":3,"id":0}' },
            { name: 'options without errors', options: { timeout: 0 }, init: '{"type":3,"id":0}' },
            { name: 'errors: false', options: { errors: false }, init: '{"type":3,"id":0}' },
            { name: 'errors: true', options: { errors: true }, init: '{"type":3,"extensions":{"errors":1},"id":0}' },
        ];
        for (const c of cases) {
            it(`sends ${c.init} with ${c.name}`, () => {
                const transport = createFakeTransport();
                new QTarvel(transport, undefined, c.options);
                assert.deepEqual(transport.sent, [c.init]);
            });
        }

        const confirmations = [
            { name: 'the host confirms errors', asked: true, extensions: { errors: 1 }, confirmed: { errors: 1 }, ids: true },
            { name: 'the host knows no extensions and leaves the key out', asked: true, extensions: undefined, confirmed: {}, ids: false },
            { name: 'the host confirms only names it was not asked about', asked: true, extensions: { other: 3 }, confirmed: {}, ids: false },
            { name: 'the client did not ask, whatever the host says', asked: false, extensions: { errors: 1 }, confirmed: {}, ids: false },
        ];
        for (const c of confirmations) {
            it(`${c.name}: writes and subscriptions ${c.ids ? 'carry ids' : 'go out as always, without ids'}`, () => {
                const { transport, channel, calc } = openCalc({ options: c.asked ? { errors: true } : {}, extensions: c.extensions });
                assert.deepEqual(channel.extensions, c.confirmed);
                calc.limit = 5;
                calc.finished.connect(() => {});
                const [write, subscription] = transport.take();
                assert.equal('id' in write, c.ids);
                assert.equal('id' in subscription, c.ids);
                assert.deepEqual({ ...write, id: undefined }, { type: types.setProperty, object: 'calc', property: 3, value: 5, id: undefined });
            });
        }
    });

    describe('errors from the host', () => {
        const refusals = [
            { name: 'an unknown method', error: { code: 'unknownMethod', message: 'calc has no method "nope"' }, details: {} },
            {
                name: 'no matching overload, with the candidates',
                error: { code: 'noMatchingOverload', message: 'No overload of scale fits', candidates: ['scale(int)', 'scale(double)'] },
                details: { candidates: ['scale(int)', 'scale(double)'] },
            },
            { name: 'an argument that does not convert', error: { code: 'argumentNotConvertible', message: 'Argument 0', argument: 0 }, details: { argument: 0 } },
            { name: 'an error without a message', error: { code: 'objectDestroyed' }, details: {}, message: /objectDestroyed/ },
        ];
        for (const c of refusals) {
            it(`reject the promise and call the error callback for ${c.name}`, async () => {
                const { transport, calc } = openCalc();
                const promise = calc.scale(1);
                const errors = [];
                const results = [];
                calc.scale(2, (value) => results.push(value), (error) => errors.push(error));
                const [first, second] = transport.take();
                for (const request of [first, second])
                    transport.deliver({ type: types.response, id: request.id, data: null, error: c.error });
                const check = isTarvelError(c.error.code, c.message || new RegExp(`^${c.error.message}$`));
                await assert.rejects(promise, check);
                assert.equal(errors.length, 1);
                check(errors[0]);
                assert.deepEqual(errors[0].details, c.details);
                assert.deepEqual(results, []);
            });
        }

        it('are ignored when the host did not confirm the extension: the data settles the call', async () => {
            const { transport, calc } = openCalc({ options: { errors: true } });
            const promise = calc.scale(1);
            const [request] = transport.take();
            transport.deliver({ type: types.response, id: request.id, data: 7, error: { code: 'unknownMethod' } });
            assert.equal(await promise, 7);
        });

        it('leave a channel made without options as it was: the last function is the callback', () => {
            const { transport, calc } = openCalc({});
            const calls = [];
            calc.scale(1, () => calls.push('first'), () => calls.push('last'));
            const [request] = transport.take();
            transport.deliver({ type: types.response, id: request.id, data: 3 });
            assert.deepEqual(calls, ['last']);
        });
    });

    describe('a closed channel', () => {
        const closings = [
            { name: 'the transport fires close', close: (t) => t.emit('close'), message: /closed/, closesTransport: 0 },
            { name: 'the transport fires error', close: (t) => t.emit('error'), message: /closed/, closesTransport: 0 },
            { name: 'close() is called', close: (t, channel) => channel.close(), message: /channel was closed/, closesTransport: 1 },
        ];
        for (const c of closings) {
            it(`rejects every pending call at once and every later one immediately when ${c.name}`, async () => {
                const { transport, channel, calc } = openCalc({ ...withErrors, events: true });
                const closes = [];
                channel.onclose = (error) => closes.push(error);
                const pending = calc.scale(1);
                const callbackErrors = [];
                calc.scale(2, () => assert.fail('no result expected'), (error) => callbackErrors.push(error.code));
                transport.take();
                assert.equal(channel.state, 'open');

                c.close(transport, channel);
                assert.equal(channel.state, 'closed');
                assert.deepEqual(callbackErrors, ['closed']);
                await assert.rejects(pending, isTarvelError('closed', c.message));
                assert.equal(closes.length, 1);
                assert.equal(closes[0].code, 'closed');
                assert.deepEqual(channel.execCallbacks, {});
                assert.equal(transport.closeCalls, c.closesTransport);

                await assert.rejects(calc.scale(3), isTarvelError('closed'));
                calc.scale(4, () => assert.fail('no result expected'), (error) => callbackErrors.push(error.code));
                assert.deepEqual(callbackErrors, ['closed', 'closed']);
                // Nothing more goes out, and what still comes in is ignored.
                transport.emit('close');
                transport.deliver({ type: types.propertyUpdate, data: [{ object: 'calc', signals: {}, properties: { 1: 9 } }] });
                assert.deepEqual(transport.sent, []);
                assert.equal(calc.count, 3);
                assert.equal(closes.length, 1);
            });
        }

        it('rejects pending calls also on a channel made without options, talking to a host without errors', async () => {
            const { transport, calc } = openCalc({ events: true });
            const pending = calc.reset();
            transport.emit('close');
            await assert.rejects(pending, isTarvelError('closed'));
        });

        it('rejects the pending init: ready rejects and onclose runs', async () => {
            const transport = createFakeTransport({ events: true });
            let initCalled = false;
            const channel = new QTarvel(transport, () => { initCalled = true; }, { errors: true });
            assert.equal(channel.state, 'connecting');
            const ready = channel.ready;
            let closedWith;
            channel.onclose = (error) => { closedWith = error; };
            transport.emit('close');
            await assert.rejects(ready, isTarvelError('closed'));
            assert.equal(closedWith.code, 'closed');
            transport.deliver({ type: types.response, id: 0, data: {} });
            assert.equal(initCalled, false);
            assert.deepEqual(channel.objects, {});
        });

        it('resolves ready with the channel once its objects exist', async () => {
            const { channel } = openCalc();
            assert.equal(await channel.ready, channel);
        });

        it('keeps the cached value and sends nothing when a property is written, and says why', () => {
            const { transport, channel, calc } = openCalc({ ...withErrors, events: true });
            const reported = [];
            channel.onerror = (error) => reported.push(error.code);
            channel.close();
            calc.count = 10;
            assert.equal(calc.count, 3);
            assert.deepEqual(reported, ['closed']);
            assert.deepEqual(transport.sent, []);
        });

        it('settles every call even when an error callback throws, then throws that error', () => {
            const { transport, channel, calc } = openCalc({ ...withErrors, events: true });
            const settled = [];
            calc.scale(1, () => {}, () => { settled.push(1); throw new Error('from the page'); });
            calc.scale(2, () => {}, () => { settled.push(2); });
            transport.take();
            assert.throws(() => channel.close(), /from the page/);
            assert.deepEqual(settled, [1, 2]);
            assert.equal(channel.state, 'closed');
        });
    });

    describe('timeouts', () => {
        beforeEach(() => { mock.timers.enable({ apis: ['setTimeout'] }); });
        afterEach(() => { mock.timers.reset(); });

        const cases = [
            { name: 'no timeout anywhere waits for ever', channel: undefined, call: undefined, rejectsAfter: null },
            { name: 'the channel default applies to every call', channel: 100, call: undefined, rejectsAfter: 100 },
            { name: 'a per-call timeout applies without a channel default', channel: undefined, call: 50, rejectsAfter: 50 },
            { name: 'a per-call timeout replaces the channel default', channel: 100, call: 300, rejectsAfter: 300 },
            { name: 'a per-call timeout of 0 turns the default off', channel: 100, call: 0, rejectsAfter: null },
        ];
        for (const c of cases) {
            it(c.name, async () => {
                const { transport, channel, calc } = openCalc({ options: { errors: true, timeout: c.channel }, extensions: { errors: 1 } });
                let settled = null;
                const call = c.call === undefined ? calc.scale(1) : calc.scale.withOptions({ timeout: c.call })(1);
                call.then(() => { settled = 'resolved'; }, (error) => { settled = error; });
                const [request] = transport.take();
                mock.timers.tick(c.rejectsAfter === null ? 60000 : c.rejectsAfter - 1);
                await Promise.resolve();
                assert.equal(settled, null);
                if (c.rejectsAfter === null)
                    return;
                mock.timers.tick(1);
                await Promise.resolve();
                isTarvelError('timeout', new RegExp(`${c.rejectsAfter} ms`))(settled);
                assert.deepEqual(channel.execCallbacks, {});
                // The late answer is dropped without a word.
                transport.deliver({ type: types.response, id: request.id, data: 2 });
                assert.equal(channel.state, 'open');
            });
        }

        it('does not fire for a call that was answered', async () => {
            const { transport, calc } = openCalc({ options: { timeout: 100 } });
            const call = calc.scale(1);
            const [request] = transport.take();
            transport.deliver({ type: types.response, id: request.id, data: 2 });
            mock.timers.tick(1000);
            assert.equal(await call, 2);
        });

        it('closes the channel and its transport when the init is not answered in time', async () => {
            const transport = createFakeTransport({ events: true });
            const channel = new QTarvel(transport, () => assert.fail('no init expected'), { timeout: 200 });
            const ready = channel.ready;
            mock.timers.tick(200);
            await assert.rejects(ready, isTarvelError('timeout'));
            assert.equal(channel.state, 'closed');
            assert.equal(transport.closeCalls, 1);
        });
    });

    describe('aborting a call', () => {
        // Each case makes a call with an AbortSignal and aborts it at one moment.
        const cases = [
            { name: 'an already aborted signal rejects at once and sends nothing', abortBefore: true, sends: false },
            { name: 'aborting after the call was sent rejects it and drops the late answer', abortBefore: false, sends: true },
        ];
        for (const c of cases) {
            it(c.name, async () => {
                const { transport, channel, calc } = openCalc();
                const controller = new AbortController();
                const reason = new Error('the page moved on');
                if (c.abortBefore)
                    controller.abort(reason);
                const call = calc.scale.withOptions({ signal: controller.signal })(1);
                const sent = transport.take();
                assert.equal(sent.length, c.sends ? 1 : 0);
                if (!c.abortBefore)
                    controller.abort(reason);
                await assert.rejects(call, (error) => isTarvelError('aborted')(error) && error.details.reason === reason);
                assert.deepEqual(channel.execCallbacks, {});
                if (c.sends)
                    transport.deliver({ type: types.response, id: sent[0].id, data: 2 });
                assert.equal(channel.state, 'open');
            });
        }

        it('calls the error callback of a callback-style call, and does nothing once the call is answered', async () => {
            const { transport, calc } = openCalc();
            const controller = new AbortController();
            const seen = [];
            calc.scale.withOptions({ signal: controller.signal })(1, (value) => seen.push(value), (error) => seen.push(error.code));
            controller.abort();
            assert.deepEqual(seen, ['aborted']);

            const answered = new AbortController();
            const call = calc.scale.withOptions({ signal: answered.signal })(2);
            const request = transport.take().at(-1);
            transport.deliver({ type: types.response, id: request.id, data: 4 });
            answered.abort();
            assert.equal(await call, 4);
        });

        it('keeps the channel\'s timeout for a call that gives only a signal', async () => {
            mock.timers.enable({ apis: ['setTimeout'] });
            try {
                const { calc } = openCalc({ options: { errors: true, timeout: 100 }, extensions: { errors: 1 } });
                const call = calc.scale.withOptions({ signal: new AbortController().signal })(1);
                mock.timers.tick(100);
                await assert.rejects(call, isTarvelError('timeout'));
            } finally {
                mock.timers.reset();
            }
        });
    });

    describe('options that make no sense', () => {
        const cases = [
            { name: 'options that are not an object', run: () => new QTarvel(createFakeTransport(), undefined, 'errors') },
            { name: 'a negative timeout', run: () => new QTarvel(createFakeTransport(), undefined, { timeout: -1 }) },
            { name: 'a timeout that is not a number', run: () => new QTarvel(createFakeTransport(), undefined, { timeout: '100' }) },
            { name: 'a per-call timeout that is NaN', run: () => openCalc().calc.scale.withOptions({ timeout: NaN }) },
            { name: 'a signal that is not an AbortSignal', run: () => openCalc().calc.scale.withOptions({ signal: true }) },
            { name: 'an onclose that is not a function', run: () => { openCalc().channel.onclose = 'log'; } },
        ];
        for (const c of cases) {
            it(`throw a TypeError for ${c.name}`, () => {
                assert.throws(c.run, TypeError);
            });
        }
    });

    describe('a refused property write', () => {
        function refuse(transport, request, code = 'readOnlyProperty') {
            transport.deliver({ type: types.response, id: request.id, data: null, error: { code, message: `refused: ${code}` } });
        }

        it('rolls the cached value back to the host\'s and tells the notify callbacks and onerror', () => {
            const { transport, channel, calc } = openCalc();
            const reported = [];
            const notified = [];
            channel.onerror = (error) => reported.push(error.code);
            calc.countChanged.connect((...args) => notified.push(args));
            calc.count = 10;
            assert.equal(calc.count, 10);
            refuse(transport, transport.take()[0], 'valueNotConvertible');
            assert.equal(calc.count, 3);
            assert.deepEqual(notified, [[3]]);
            assert.deepEqual(reported, ['valueNotConvertible']);
        });

        it('rolls back to the value of a property update that came after the write', () => {
            const { transport, channel, calc } = openCalc();
            channel.onerror = () => {};
            calc.count = 10;
            const [write] = transport.take();
            transport.deliver({ type: types.propertyUpdate, data: [{ object: 'calc', signals: {}, properties: { 1: 4 } }] });
            refuse(transport, write);
            assert.equal(calc.count, 4, 'not the value from before the write');
        });

        it('leaves a later write in place when an earlier one is refused', () => {
            const { transport, channel, calc } = openCalc();
            channel.onerror = () => {};
            calc.count = 10;
            calc.count = 11;
            const [first, second] = transport.take();
            refuse(transport, first);
            assert.equal(calc.count, 11);
            refuse(transport, second);
            assert.equal(calc.count, 3);
        });

        it('keeps an accepted write, and reports a refusal on the console without onerror', () => {
            const { transport, calc } = openCalc();
            calc.count = 10;
            calc.label = 'x';
            const [accepted, refused] = transport.take();
            transport.deliver({ type: types.response, id: accepted.id, data: null });
            refuse(transport, refused);
            assert.equal(calc.count, 10);
            assert.equal(calc.label, 'abc');
            assert.deepEqual(output.take('error'), [['QTarvel: refused: readOnlyProperty']]);
        });
    });

    it('reports a refused subscription to onerror', () => {
        const { transport, channel, calc } = openCalc();
        const reported = [];
        channel.onerror = (error) => reported.push([error.code, error.details]);
        calc.finished.connect(() => {});
        const [subscription] = transport.take();
        assert.equal(subscription.type, types.connectToSignal);
        transport.deliver({ type: types.response, id: subscription.id, data: null, error: { code: 'unknownSignal', message: 'no', signal: 7 } });
        assert.deepEqual(reported, [['unknownSignal', { signal: 7 }]]);
    });

    describe('a proxy whose object is gone', () => {
        // An object that a call returned, and its destruction as the host announces it.
        async function goneObject(setup) {
            const opened = openCalc(setup);
            const returned = opened.calc.scale(1);
            const [request] = opened.transport.take();
            opened.transport.deliver({ type: types.response, id: request.id, data: ref('{w}', calcDescription()) });
            const proxy = await returned;
            opened.transport.deliver({ type: types.signal, object: '{w}', signal: 0, args: [ref('{w}')] });
            return { ...opened, proxy };
        }

        it('rejects calls and reports writes with "objectDestroyed", sending nothing', async () => {
            const { transport, channel, proxy } = await goneObject(withErrors);
            const reported = [];
            channel.onerror = (error) => reported.push(error.code);
            assert.deepEqual(Object.keys(proxy), []);
            await assert.rejects(proxy.scale(2), isTarvelError('objectDestroyed', /scale/));
            const failures = [];
            proxy.reset(() => failures.push('answered'), (error) => failures.push(error.code));
            proxy.count = 9;
            assert.equal(proxy.count, undefined);
            assert.deepEqual(failures, ['objectDestroyed']);
            assert.deepEqual(reported, ['objectDestroyed']);
            assert.deepEqual(transport.take(), []);
        });

        it('is emptied as before by a channel without reasons', async () => {
            const { proxy } = await goneObject({});
            assert.equal(proxy.scale, undefined);
        });
    });

    describe('values that JSON cannot carry', () => {
        const cyclic = {};
        cyclic.self = cyclic;
        const values = [
            { name: 'a BigInt', value: 10n },
            { name: 'a cycle', value: cyclic },
        ];
        for (const v of values) {
            for (const setup of [{ name: 'with reasons', setup: withErrors }, { name: 'plain', setup: {} }]) {
                it(`reject a call with ${v.name}, ${setup.name}, and send nothing`, async () => {
                    const { transport, calc } = openCalc(setup.setup);
                    const call = calc.scale(v.value);
                    assert.ok(call instanceof Promise);
                    await assert.rejects(call, isTarvelError('argumentNotConvertible', /cannot be sent as JSON/));
                    assert.deepEqual(transport.take(), []);
                    // The channel goes on.
                    const next = calc.scale(2);
                    const [request] = transport.take();
                    transport.deliver({ type: types.response, id: request.id, data: 6 });
                    assert.equal(await next, 6);
                });
            }
            it(`report a write of ${v.name} and keep the value the host has`, () => {
                const { transport, channel, calc } = openCalc();
                const reported = [];
                channel.onerror = (error) => reported.push(error.code);
                calc.count = v.value;
                assert.equal(calc.count, 3);
                assert.deepEqual(reported, ['argumentNotConvertible']);
                assert.deepEqual(transport.take(), []);
            });
        }
    });
});
