// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// One session of requests, played against the same host built with Qt 5 and with Qt 6:
// every text the two hosts send must be the same, byte for byte, once the random object
// ids are numbered in order of appearance. TARVEL_BUILD_DIR and TARVEL_OTHER_BUILD_DIR
// name the two build trees; ./run.sh test sets them.

const {describe, it, before, after} = require('node:test');
const assert = require('node:assert/strict');
const {spawn} = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');
const WebSocket = require('ws');

const buildDirs = [ process.env.TARVEL_BUILD_DIR, process.env.TARVEL_OTHER_BUILD_DIR ];
const hostIn = (dir) => path.join(dir, 'tests/e2e/majors/host/tarvel_majors_host');

async function startHost(dir)
{
    const child = spawn(hostIn(dir), [], {stdio : [ 'pipe', 'pipe', 'inherit' ]});
    const url = await new Promise((resolve, reject) => {
        child.once('exit', (code) => reject(new Error(`${hostIn(dir)} exited (${code})`)));
        readline.createInterface({input : child.stdout}).once('line', resolve);
    });
    return {url, stop : () => child.stdin.end()};
}

// A raw client: sends texts and collects every text the host sends.
async function openSession(url)
{
    const ws = new WebSocket(url);
    await new Promise((resolve, reject) => {
        ws.once('open', resolve);
        ws.once('error', reject);
    });
    const received = [];
    let waiter = null;
    ws.on('message', (data) => {
        received.push(data.toString());
        if (waiter && waiter())
            waiter = null;
    });
    return {
        received,
        send : (message) => ws.send(JSON.stringify(message)),
        // Resolves once a received text satisfies `test`.
        until(test) {
            return new Promise((resolve) => {
                const check = () => {
                    if (!received.some((text) => test(JSON.parse(text))))
                        return false;
                    resolve();
                    return true;
                };
                if (!check())
                    waiter = check;
            });
        },
        close : () => ws.close(),
    };
}

// Ids of published objects are random; number them in order of appearance.
function numberedIds(texts)
{
    const ids = new Map();
    return texts.map((text) => text.replace(/\{[0-9a-f]{8}-[0-9a-f-]{27}\}/g, (id) => {
        if (!ids.has(id))
            ids.set(id, `{object-${ids.size}}`);
        return ids.get(id);
    }));
}

const trickyNumbers = [
    0.0001, 0.00012345, 1e-5, 1e16, 1.5e16, 123456789012345680, 1e19, 1.8446744073709552e19, 7e19,
    1e21, 1.2345678901234567e20, 9007199254740993, -0, 2.5e-7, 1.5e300, 5e-324, 0.1, 4294967296,
    -2147483649
];

// The session: each step is a message and, for requests, what answers it.
function session(values, extensions)
{
    let id = 1;
    const call = (method, args) => ({type : 6, object : 'values', method, args, id : id++});
    // Calls that take time: progress, a cancellation and a deadline.
    const calls = extensions && extensions.calls ? [
        {...call('slowly', [ 1e16 ]), progress : true},
        {...call('untilCancelled', []), cancelAfter : true},
        {...call('untilCancelled', []), deadline : 10},
    ] : [];
    return [
        ...calls,
        call('echo', [ trickyNumbers ]),
        call('echoJson', [ trickyNumbers ]),
        call('echo', [ {a : [ 1, 'b', null, true, {c : 2.5} ], '' : 'empty key'} ]),
        call('echoJson', [ {big : 9007199254740993, list : [ 1, 2.5 ]} ]),
        call('half', [ 3 ]),
        call('twice', [ 4611686018427387904 ]),
        call('twice', [ 2.5 ]),
        call('negate', [ 7 ]),
        call('negate', [ '12' ]),
        call('unsignedOf', [ -1 ]),
        call('rounded', [ 0.1 ]),
        call('joined', [ [ 'a', 'b', 3 ] ]),
        call('joined', [ 'not a list' ]),
        call('following', [ 1 ]),
        call('combined', [ 1, 4 ]),
        call('combined', [ 2.5, 'x' ]),
        call('typeOf', [ 3 ]),
        call('typeOf', [ [ 1 ] ]),
        call('typeOf', [ {k : 1} ]),
        call('typeOf', [ 's' ]),
        call('typeOf', [ null ]),
        call('pick', [ 1 ]),
        call('pick', [ 1.5 ]),
        call('pick', [ true ]),
        call('pick', [ 'x' ]),
        call('pick', [ [ 1 ] ]),
        call('pick', [ {k : 1} ]),
        call('pick', [ null ]),
        call('pickNumber', [ 1 ]),
        call('pickNumber', [ '1' ]),
        call('samples', []),
        call('numbers', [ 1, 3000 ]),
        call('numbers', [ 2, 3000 ]),
        call('makeChild', [ 'second child' ]),
        call('noSuchMethod', [ 1 ]),
        call('pick', [ 1, 2 ]),
        // Answered only with the errors extension; the next answer comes after it.
        {type : 6, object : 'nobody', method : 'pick', args : [ 1 ], id : id++, unanswered : true},
        {type : 7, object : 'values', signal : values.signals.fired},
        call('fire', []),
        ...[[ 'text', 42 ],
            [ 'small', 70000.5 ],
            [ 'big', 1e19 ],
            [ 'count', -3 ],
            [ 'ratio', '0.0001' ],
            [ 'rough', 1e-7 ],
            [ 'words', 'one' ],
            [ 'mixed', 'one' ],
            [ 'anything', [ 1e16 ] ],
            [ 'options', 3 ],
            [ 'mode', 2.5 ],
            [ 'table', {n : 1e16} ],
            [ 'json', [ 9007199254740993 ] ],
            [ 'bytes', 'b\u00e9' ],
            [ 'address', 'not a url' ],
    ].map(([ name,
            value ]) => ({type : 9, object : 'values', property : values.properties[name], value})),
    ];
}

// Indices by name in the description the host sent.
function indexDescription(description)
{
    const byName = (entries) => Object.fromEntries(entries.map((e) => [e[0], e[1]]));
    return {
        methods : byName(description.methods),
        signals : byName(description.signals),
        properties : Object.fromEntries(description.properties.map((p) => [p[1], p[0]])),
    };
}

async function play(url, extensions)
{
    const client = await openSession(url);
    client.send(extensions ? {type : 3, id : 0, extensions} : {type : 3, id : 0});
    await client.until((m) => m.type === 10 && m.id === 0);
    const values = indexDescription(JSON.parse(client.received[0]).data.values);
    client.send({type : 4});
    let batches = 0;
    for (const step of session(values, extensions)) {
        const {unanswered, cancelAfter, ...message} = step;
        client.send(message);
        if (cancelAfter)
            client.send({type : 12, call : step.id});
        if (step.type === 6 && !unanswered)
            await client.until((m) => m.type === 10 && m.id === step.id);
        if (step.method === 'fire')
            await client.until((m) => m.type === 1);
        if (step.type === 9) {
            // One batch per write, whether the write changed anything or not.
            client.send(
                {type : 6, object : 'values', method : 'touch', args : [], id : 1000 + batches});
            const seen = batches;
            await client.until(
                () => client.received.filter((t) => JSON.parse(t).type === 2).length > seen);
            ++batches;
            client.send({type : 4});
        }
    }
    client.close();
    return numberedIds(client.received);
}

describe('a host built with either Qt major', {skip : !buildDirs[1] && 'one build only'}, () => {
    const hosts = [];
    before(async () => {
        for (const dir of buildDirs) {
            assert.ok(fs.existsSync(hostIn(dir)), `${hostIn(dir)} is missing`);
            hosts.push(await startHost(dir));
        }
    });
    after(() => hosts.forEach((host) => host.stop()));

    const sessions = [
        [ 'a client without extensions', undefined ],
        [ 'a client that asks for errors and type information', {errors : 1, types : 1} ],
        [ 'a client that asks for errors and calls', {errors : 1, calls : 1} ],
    ];
    for (const [name, extensions] of sessions) {
        it(`sends the same texts to ${name}`, async () => {
            const [first, second]
                = await Promise.all(hosts.map((host) => play(host.url, extensions)));
            assert.ok(first.length > 40, `only ${first.length} messages arrived`);
            // Update batches leave on a timer: their place among the answers may vary,
            // their text may not.
            const answers = (texts) => texts.filter((text) => JSON.parse(text).type !== 2);
            const batches = (texts) => texts.filter((text) => JSON.parse(text).type === 2);
            const [a, b] = [ answers(first), answers(second) ];
            for (let i = 0; i < Math.max(a.length, b.length); ++i)
                assert.equal(b[i], a[i], `answer ${i} differs`);
            assert.deepEqual(batches(second), batches(first));
            if (extensions && extensions.calls) {
                assert.ok(a.some((text) => JSON.parse(text).type === 11), 'no progress arrived');
                const codes = a.map((text) => JSON.parse(text)).filter((m) => m.id === 2 || m.id === 3)
                                  .map((m) => m.error && m.error.code);
                assert.deepEqual(codes, [ 'cancelled', 'timeout' ]);
            }
        });
    }
});
