// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// Shared helpers of the client unit tests: an in-memory transport, a console
// that records what the client prints, and the two ways of loading the client.

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const clientPath = path.join(__dirname, '../../../src/tarvel/client/qtarvel.js');

// The wire protocol's type numbers, written out here so that the tests do not take them
// from the script under test.
const types = Object.freeze({
    signal: 1,
    propertyUpdate: 2,
    init: 3,
    idle: 4,
    debug: 5,
    invokeMethod: 6,
    connectToSignal: 7,
    disconnectFromSignal: 8,
    setProperty: 9,
    response: 10,
});

// A transport that keeps the client's transport contract. `sent` holds every text given to
// send() in order; `onSend(text, transport)` lets a test answer synchronously,
// from inside send(). With `events`, it is also an event target like a WebSocket, with
// close(), and `emit(type)` fires one of its events.
function createFakeTransport({ onSend, events = false } = {}) {
    const transport = {
        onmessage: undefined,
        sent: [],
        sendReceivers: [],
        send(text) {
            transport.sent.push(text);
            transport.sendReceivers.push(this);
            if (onSend)
                onSend(text, transport);
        },
        // Every message sent so far, parsed.
        messages() {
            return transport.sent.map((text) => JSON.parse(text));
        },
        // The messages sent since the last take(), parsed; forgets them.
        take() {
            const taken = transport.messages();
            transport.sent.length = 0;
            transport.sendReceivers.length = 0;
            return taken;
        },
        // Delivers a host message as JSON text, as a WebSocket does.
        deliver(message) {
            transport.onmessage({ data: typeof message === 'string' ? message : JSON.stringify(message) });
        },
        // Delivers an already parsed message object.
        deliverParsed(message) {
            transport.onmessage({ data: message });
        },
    };
    if (events) {
        const target = new EventTarget();
        transport.closeCalls = 0;
        transport.addEventListener = target.addEventListener.bind(target);
        transport.removeEventListener = target.removeEventListener.bind(target);
        transport.emit = (type) => target.dispatchEvent(new Event(type));
        transport.close = () => { ++transport.closeCalls; };
    }
    return transport;
}

const consoleMethods = ['error', 'warn', 'log', 'info', 'debug'];

// Records console calls made through `target` (the global console by default)
// until restore(). take(kind) returns the argument lists of one kind and
// forgets them; restore() returns whatever was left untaken.
function captureConsole(target = console) {
    const calls = {};
    const saved = {};
    for (const kind of consoleMethods) {
        calls[kind] = [];
        saved[kind] = target[kind];
        target[kind] = (...args) => { calls[kind].push(args); };
    }
    return {
        take(kind) {
            const taken = calls[kind].slice();
            calls[kind].length = 0;
            return taken;
        },
        restore() {
            for (const kind of consoleMethods)
                target[kind] = saved[kind];
            const left = {};
            for (const kind of consoleMethods) {
                if (calls[kind].length)
                    left[kind] = calls[kind];
            }
            return left;
        },
    };
}

// Loads the client like a browser loads a classic <script>: into a fresh
// global scope, where its top-level names become globals. The context's
// console is a recording one; `globals` adds or overrides context globals
// before the script runs.
function loadInContext(globals = {}) {
    const fakeConsole = {};
    const capture = captureConsole(fakeConsole);
    const context = vm.createContext({ console: fakeConsole });
    for (const [name, value] of Object.entries(globals))
        context[name] = value;
    vm.runInContext(fs.readFileSync(clientPath, 'utf8'), context, { filename: clientPath });
    return { context, console: capture };
}

// The description of a host object as the host builds it, with the members
// inherited from QObject.
function calcDescription() {
    return {
        signals: [
            ['destroyed', 0], ['destroyed(QObject*)', 0], ['destroyed()', 1],
            ['finished', 7], ['finished(bool)', 7],
        ],
        methods: [
            ['deleteLater', 3], ['deleteLater()', 3],
            ['reset', 8], ['reset()', 8],
            ['scale', 9], ['scale(int)', 9], ['scale(double)', 10],
        ],
        properties: [
            [0, 'objectName', [1, 2], 'calc'],
            [1, 'count', [1, 5], 3],
            [2, 'label', ['updated', 6], 'abc'],
            [3, 'limit', [], 100],
        ],
        enums: { Mode: { Fast: 0, Safe: 1 } },
    };
}

// A minimal description: QObject's own members and the given properties.
function plainDescription(properties = []) {
    return {
        signals: [['destroyed', 0], ['destroyed(QObject*)', 0], ['destroyed()', 1]],
        methods: [['deleteLater', 3], ['deleteLater()', 3]],
        properties: [[0, 'objectName', [1, 2], '']].concat(properties),
    };
}

// A wrapped-object reference as the host sends it.
function ref(id, data) {
    return data === undefined ? { '__QObject*__': true, id } : { '__QObject*__': true, id, data };
}

// A channel on a fresh fake transport that has gone through the opening
// exchange with the given descriptions; the init and idle messages are
// checked and taken.
// `options` go to the constructor; `extensions` are what the host confirms in its answer.
function openChannel(QTarvel, descriptions, initCallback, { options, extensions, events } = {}) {
    const transport = createFakeTransport({ events });
    const channel = new QTarvel(transport, initCallback, options);
    if (transport.take().length !== 1)
        throw new Error('expected exactly the init request');
    const answer = { type: types.response, id: 0, data: descriptions };
    if (extensions)
        answer.extensions = extensions;
    transport.deliver(answer);
    const after = transport.take();
    if (after.length !== 1 || after[0].type !== types.idle)
        throw new Error('expected exactly one idle after init');
    return { transport, channel };
}

module.exports = {
    clientPath,
    types,
    createFakeTransport,
    captureConsole,
    loadInContext,
    calcDescription,
    plainDescription,
    ref,
    openChannel,
};
