#!/usr/bin/env node
// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// The conformance adapter of the script client: the runner plays the host, this program
// plays the client's application. It speaks the adapter protocol of the kit's README on
// its standard input and output, one JSON object a line:
//   in:  {"wire": message}  a message from the host, handed to the client's transport
//        {"do": action}     something the application does (start, call, write, read,
//                           subscribe, unsubscribe, release, openModel, window, setData)
//   out: {"wire": message}  a message the client sent
//        {"seen": event}    what the application saw (ready, result, error, value,
//                           signal, model, rows)
//
//   node adapter.js [path of qtarvel.js]   (default: the client in this source tree)

const path = require('node:path');
const readline = require('node:readline');

const clientPath = path.resolve(process.argv[2] || path.join(__dirname, '../../../src/tarvel/client/qtarvel.js'));
const { QTarvel } = require(clientPath);

// Standard output carries the protocol: what the client prints goes to standard error.
console.log = console.error;
console.info = console.error;

function write(value) {
    process.stdout.write(JSON.stringify(value) + '\n');
}

// What the application sees of a value: a proxy as {"proxy": id}, the rest as it is.
// A proxy is known by identity too, since the client empties one whose object is gone.
const proxyIds = new WeakMap();
function plain(value) {
    if (value && typeof value === 'object') {
        if (proxyIds.has(value))
            return { proxy: proxyIds.get(value) };
        if (typeof value.__id__ === 'string') {
            proxyIds.set(value, value.__id__);
            return { proxy: value.__id__ };
        }
        if (Array.isArray(value))
            return value.map(plain);
        const result = {};
        for (const key of Object.keys(value))
            result[key] = plain(value[key]);
        return result;
    }
    return value === undefined ? null : value;
}

const transport = {
    send(text) {
        write({ wire: JSON.parse(text) });
    },
    onmessage: null,
};
let channel = null;
const subscriptions = new Map();
const windows = new Map();

// A window as the application sees it: its first row, its parent's row count, and the
// first column's roles of each row.
function rowsSeen(tag, window) {
    return { event: 'rows', tag, first: window.first, rows: window.rowCount, data: plain(window.rows.map((row) => ({ ...row }))) };
}

function failed(tag) {
    return (error) => write({ seen: { event: 'error', tag, code: error && error.code !== undefined ? error.code : String(error) } });
}

function proxy(id) {
    const object = channel && channel.objects[id];
    if (!object)
        throw new Error(`the application has no proxy "${id}"`);
    return object;
}

const actions = {
    start({ options }) {
        channel = new QTarvel(transport, (ready) => {
            write({ seen: { event: 'ready', objects: Object.keys(ready.objects).sort() } });
        }, options || {});
    },
    call({ object, method, args, tag }) {
        const result = proxy(object)[method](...(args || []));
        Promise.resolve(result).then(
            (value) => write({ seen: { event: 'result', tag, value: plain(value) } }),
            (error) => write({ seen: { event: 'error', tag, code: error && error.code !== undefined ? error.code : String(error) } }));
    },
    write({ object, property, value }) {
        proxy(object)[property] = value;
    },
    read({ object, property, tag }) {
        write({ seen: { event: 'value', tag, value: plain(proxy(object)[property]) } });
    },
    subscribe({ object, signal, tag }) {
        const callback = (...args) => write({ seen: { event: 'signal', tag, args: plain(args) } });
        subscriptions.set(tag, { signal: proxy(object)[signal], callback });
        proxy(object)[signal].connect(callback);
    },
    unsubscribe({ tag }) {
        const { signal, callback } = subscriptions.get(tag);
        signal.disconnect(callback);
    },
    release({ object }) {
        proxy(object).deleteLater();
    },
    // The models extension: the model proxy of an object, a live window of it (each
    // change seen as "rows" again), and an edit.
    openModel({ object, tag }) {
        channel.openModel(object).then(
            (model) => write({ seen: { event: 'model', tag, rows: model.rowCount, roles: [...model.roleNames].sort() } }),
            failed(tag));
    },
    window({ object, first, count, roles, tag }) {
        channel.openModel(object)
            .then((model) => model.window(first, count, roles ? { roles } : {}))
            .then((window) => {
                windows.set(tag, window);
                window.onchange = () => write({ seen: rowsSeen(tag, window) });
                write({ seen: rowsSeen(tag, window) });
            }, failed(tag));
    },
    setData({ object, row, value, role, tag }) {
        channel.openModel(object)
            .then((model) => model.setData(row, value, role ? { role } : {}))
            .then((result) => write({ seen: { event: 'result', tag, value: result } }), failed(tag));
    },
};

const lines = readline.createInterface({ input: process.stdin });
lines.on('line', (line) => {
    if (line.trim() === '')
        return;
    const input = JSON.parse(line);
    if ('wire' in input) {
        if (transport.onmessage)
            transport.onmessage({ data: JSON.stringify(input.wire) });
        return;
    }
    const action = input.do;
    try {
        actions[action.action](action);
    } catch (error) {
        write({ seen: { event: 'failed', action: action.action, reason: error.message } });
    }
});
lines.on('close', () => process.exit(0));
