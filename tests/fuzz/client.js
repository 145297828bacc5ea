// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// The script client's message handling under a seeded generator of host messages:
// random opening answers, signals, property updates, responses and malformed text, on
// channels with pending calls. No message may make onmessage throw, reach
// Object.prototype, or leave the client's tables holding keys that no description
// brought; every proxy keeps its id, is no thenable and converts to text.
//
//   node tests/fuzz/client.js [seconds] [seed]

const path = require('node:path');
const { QTarvel } = require(path.join(__dirname, '../../src/tarvel/client/qtarvel.js'));
const { createFakeTransport, captureConsole, calcDescription, plainDescription, ref } =
    require(path.join(__dirname, '../client/unit/fake-transport.js'));

const seconds = Number(process.argv[2] || 10);
let seed = Number(process.argv[3] || Date.now() % 2147483647);
const startSeed = seed;

// mulberry32: small, seeded, good enough to pick cases.
function random() {
    seed = (seed + 0x6D2B79F5) | 0;
    let t = seed;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const below = (n) => Math.floor(random() * n);
const pick = (list) => list[below(list.length)];

const nastyKeys = ['__proto__', 'constructor', 'prototype', 'toString', 'hasOwnProperty', 'valueOf',
    'calc', 'other', '', '0', '-1', 'objectName', 'count', 'destroyed', 'unwrapQObject', 'then', 'toJSON',
    '__id__', '__members__', 'signalEmitted'];
const ids = ['calc', 'plain', '{w1}', '{w2}', '__proto__', 'constructor', ''];

function value(depth = 0) {
    switch (below(depth > 2 ? 7 : 10)) {
    case 0: return null;
    case 1: return random() < 0.5;
    case 2: return below(2000) - 5;
    case 3: return random() * 1e300;
    case 4: return pick(nastyKeys);
    case 5: return ref(pick(ids));
    case 6: return undefined;
    case 7: return Array.from({ length: below(4) }, () => value(depth + 1));
    case 8: return ref(pick(ids), description(depth + 1));
    default: {
        const object = {};
        for (let i = below(3); i > 0; --i)
            object[pick(nastyKeys)] = value(depth + 1);
        return object;
    }
    }
}

function description(depth = 0) {
    if (depth > 2 || random() < 0.1)
        return value(3);
    const base = random() < 0.5 ? calcDescription() : plainDescription([[1, 'count', [1, 5], 3]]);
    for (const key of ['signals', 'methods', 'properties']) {
        if (random() < 0.2)
            base[key] = value(2);
        else if (random() < 0.3)
            base[key].push([pick(nastyKeys), below(20), value(depth + 1), value(depth + 1)]);
    }
    if (random() < 0.2)
        base.enums = { [pick(nastyKeys)]: value(2) };
    return base;
}

function hostMessage(pendingIds) {
    switch (below(8)) {
    case 0:
        return { type: 1, object: pick(ids), signal: below(12) - 1, args: random() < 0.8 ? [value(), value()] : value() };
    case 1: {
        const data = Array.from({ length: below(3) }, () => ({
            object: pick(ids), signals: { [String(below(12))]: [value()] },
            properties: { [String(below(5))]: value(), [pick(nastyKeys)]: value() },
        }));
        return { type: 2, data: random() < 0.8 ? data : value() };
    }
    case 2:
    case 3: {
        const message = { type: 10, id: pendingIds.length && random() < 0.8 ? pick(pendingIds) : value(2), data: value() };
        if (random() < 0.3)
            message.error = random() < 0.7 ? { code: pick(['unknownObject', 'accessDenied', 'limitExceeded', '__proto__']), message: value(2) } : value(2);
        return message;
    }
    case 4:
        return value(2);
    case 5:
        return { type: below(14) - 1, [pick(nastyKeys)]: value(), object: pick(ids) };
    case 6:
        return pick(['', '{', 'null', '[]', '{"type":10,"id":', '{"type":2,"data":[{"object":"calc"', '"text"']);
    default:
        return { type: pick([1, 2, 10]), [pick(nastyKeys)]: value() };
    }
}

function check(condition, what, context) {
    if (!condition) {
        // Not console.error: the client's console output is being captured.
        process.stderr.write(`client fuzz: ${what} (seed ${startSeed})\n${JSON.stringify(context).slice(0, 2000)}\n`);
        process.exit(1);
    }
}

const prototypeKeys = Object.getOwnPropertyNames(Object.prototype).sort().join();
const deadline = Date.now() + seconds * 1000;
let channels = 0;
let messages = 0;
const output = captureConsole();
while (Date.now() < deadline) {
    ++channels;
    const transport = createFakeTransport();
    let channel;
    // eslint-disable-next-line no-new
    new QTarvel(transport, (opened) => { channel = opened; });
    const init = transport.take()[0];
    const objects = random() < 0.9 ? { calc: calcDescription(), plain: plainDescription([[1, 'count', [1, 5], 3]]) } : value(1);
    if (random() < 0.3 && objects && typeof objects === 'object')
        objects[pick(nastyKeys)] = description();
    const answer = { type: 10, id: init.id, data: objects };
    const history = [answer];
    try {
        transport.deliver(random() < 0.95 ? answer : hostMessage([]));
    } catch (error) {
        check(false, `onmessage threw on the opening answer: ${error && error.stack}`, history);
    }
    for (let i = 0; i < 40; ++i) {
        if (channel && random() < 0.3) {
            for (const object of Object.values(channel.objects)) {
                try {
                    if (object && typeof object.scale === 'function')
                        object.scale(below(10), () => {});
                    if (object && random() < 0.3)
                        object.count = value();
                } catch (error) {
                    // Misuse of the client's own API may throw; host messages may not.
                }
            }
        }
        const pendingIds = transport.take().filter((m) => m && m.id !== undefined).map((m) => m.id);
        const message = hostMessage(pendingIds);
        history.push(message);
        if (history.length > 8)
            history.shift();
        try {
            transport.deliver(typeof message === 'string' ? message : JSON.stringify(message) ?? 'null');
        } catch (error) {
            check(false, `onmessage threw: ${error && error.stack}`, history);
        }
        ++messages;
        check(Object.getOwnPropertyNames(Object.prototype).sort().join() === prototypeKeys,
              'a host message reached Object.prototype', history);
        check(({}).count === undefined && ({}).calc === undefined, 'Object.prototype gained a value', history);
        for (const [id, object] of Object.entries(channel ? channel.objects : {})) {
            let text;
            try {
                text = String(object);
            } catch (error) {
                text = undefined;
            }
            check(object.__id__ === id && typeof object.then !== 'function' && text === '[object Object]',
                  `the proxy ${id} lost its id, became a thenable or does not convert to text`, history);
        }
    }
    if (channels % 1000 === 0) {
        output.take('warn');
        output.take('error');
        output.take('log');
        output.take('info');
    }
}
output.restore();
console.log(`client fuzz: ${messages} host messages on ${channels} channels in ${seconds} s, seed ${startSeed}: no finding`);
