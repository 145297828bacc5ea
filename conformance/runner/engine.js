// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// Loads the cases and plays one case against a host or a client adapter.

const fs = require('node:fs');
const path = require('node:path');
const { match, substitute, describeDifference, show } = require('./match');
const { Host, Adapter } = require('./peers');

const CASES_DIR = path.join(__dirname, '..', 'cases');
const STEP_KINDS = ['send', 'sendText', 'expect', 'expectAnyOrder', 'quiet', 'connect', 'disconnect',
    'expectClose', 'output', 'wait', 'do', 'observe'];

// Every case of a side ("host" or "client"): {id, area, name, file, ...case}.
function loadCases(side, casesDir = CASES_DIR) {
    const root = path.join(casesDir, side);
    const cases = [];
    for (const area of fs.readdirSync(root).sort()) {
        const dir = path.join(root, area);
        if (!fs.statSync(dir).isDirectory())
            continue;
        for (const file of fs.readdirSync(dir).sort()) {
            if (!file.endsWith('.json'))
                continue;
            const full = path.join(dir, file);
            let data;
            try {
                data = JSON.parse(fs.readFileSync(full, 'utf8'));
            } catch (error) {
                throw new Error(`${full}: ${error.message}`);
            }
            const name = file.replace(/\.json$/, '');
            checkCase(data, full, side);
            cases.push({ id: `${side}/${area}/${name}`, area, name, file: full, ...data });
        }
    }
    return cases;
}

function checkCase(data, file, side) {
    if (typeof data.purpose !== 'string' || data.purpose.includes('\n'))
        throw new Error(`${file}: "purpose" must be one line of text`);
    if (side === 'host' && typeof data.fixture !== 'string')
        throw new Error(`${file}: "fixture" names the fixture host`);
    if (!Array.isArray(data.steps) || data.steps.length === 0)
        throw new Error(`${file}: "steps" must list what happens`);
    for (const step of data.steps) {
        const kinds = Object.keys(step).filter((key) => STEP_KINDS.includes(key));
        if (kinds.length !== 1)
            throw new Error(`${file}: a step has one of ${STEP_KINDS.join(', ')}: ${JSON.stringify(step)}`);
    }
}

function loadShared(casesDir = CASES_DIR) {
    return JSON.parse(fs.readFileSync(path.join(casesDir, 'shared.json'), 'utf8'));
}

function clientsOf(testCase) {
    const names = new Set(['a']);
    for (const step of testCase.steps) {
        if (step.client)
            names.add(step.client);
        if (step.connect)
            names.add(step.connect);
    }
    return names;
}

// Why a case does not apply to this host and transport, or null.
function notApplicable(testCase, transport, without) {
    if (testCase.transports && !testCase.transports.includes(transport))
        return `only over ${testCase.transports.join(', ')}`;
    if (transport === 'stdio' && clientsOf(testCase).size > 1)
        return 'needs several clients, which standard input and output cannot carry';
    for (const extension of testCase.extensions || []) {
        if (without.includes(extension))
            return `the host does not offer "${extension}"`;
    }
    return null;
}

class CaseFailure extends Error {}

function fail(index, step, text) {
    const what = Object.keys(step).find((key) => STEP_KINDS.includes(key));
    throw new CaseFailure(`step ${index + 1} (${what}${step.client ? ' on ' + step.client : ''}): ${text}`);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function parseMessage(text) {
    if (typeof text !== 'string')
        return { value: text };
    try {
        return { value: JSON.parse(text) };
    } catch {
        return { error: `received text that is not JSON: ${show(text)}` };
    }
}

async function expectOne(inbox, expected, context, index, step, timeout) {
    const received = await inbox.next('message', timeout);
    if (received === undefined) {
        const reported = inbox.pending('seen') > 0 ? `; meanwhile the adapter reported ${show(inbox.queues.get('seen'))}` : '';
        fail(index, step, `expected ${show(expected)}, but ${inbox.closed ? 'the connection closed' : `nothing arrived within ${timeout} ms`}${reported}`);
    }
    const { value, error } = parseMessage(received);
    if (error)
        fail(index, step, error);
    const difference = match(expected, value, context);
    if (difference)
        fail(index, step, `${describeDifference(difference)}\n    expected: ${show(expected)}\n    received: ${show(value)}`);
}

async function expectAnyOrder(inbox, expected, context, index, step, timeout) {
    const values = [];
    for (let i = 0; i < expected.length; ++i) {
        const received = await inbox.next('message', timeout);
        if (received === undefined) {
            fail(index, step, `expected ${expected.length} messages in any order, got ${values.length}: ${show(values)}`);
        }
        const { value, error } = parseMessage(received);
        if (error)
            fail(index, step, error);
        values.push(value);
    }
    const difference = match({ $unordered: expected }, values, context);
    if (difference)
        fail(index, step, `${describeDifference(difference)}`);
}

async function expectQuiet(inboxes, ms, index, step, channel = 'message') {
    await sleep(ms);
    for (const [name, inbox] of inboxes) {
        if (inbox.pending(channel) > 0) {
            const { value } = parseMessage(await inbox.next(channel, 0));
            fail(index, step, `expected nothing for ${ms} ms, but ${name} received ${show(value)}`);
        }
    }
}

// Plays a host case; resolves with {outcome: "pass"|"fail", detail}.
async function playHostCase(testCase, { command, transport, shared, patience = 1 }) {
    const timeout = (testCase.timeout || 2000) * patience;
    const context = { ids: new Map(), shared };
    let host;
    try {
        host = await Host.start(command, testCase.fixture, transport, patience);
    } catch (error) {
        return { outcome: 'fail', detail: `the host did not start: ${error.message}` };
    }
    const connections = new Map();
    try {
        connections.set('a', await host.connect());
        for (const [index, step] of testCase.steps.entries()) {
            const name = step.client || 'a';
            const connection = connections.get(name);
            const needsConnection = !['connect', 'disconnect', 'quiet', 'wait', 'output'].some((k) => k in step);
            if (!connection && needsConnection)
                fail(index, step, `no client "${name}" is connected`);
            if ('send' in step) {
                connection.sendText(JSON.stringify(substitute(step.send, context)));
            } else if ('sendText' in step) {
                connection.sendText(step.sendText);
            } else if ('expect' in step) {
                await expectOne(connection.inbox, step.expect, context, index, step, timeout);
            } else if ('expectAnyOrder' in step) {
                await expectAnyOrder(connection.inbox, step.expectAnyOrder, context, index, step, timeout);
            } else if ('quiet' in step) {
                const inboxes = [...connections].map(([n, c]) => [n, c.inbox]);
                await expectQuiet(inboxes, step.quiet * patience, index, step);
            } else if ('connect' in step) {
                connections.set(step.connect, await host.connect());
            } else if ('disconnect' in step) {
                if (!connections.has(step.disconnect))
                    fail(index, step, `no client "${step.disconnect}" is connected`);
                // The host closing its end too tells that it has let the client go.
                const leaving = connections.get(step.disconnect);
                leaving.close();
                connections.delete(step.disconnect);
                if (!(await leaving.inbox.whenClosed(timeout)))
                    fail(index, step, `the host kept the connection open for ${timeout} ms after the client closed it`);
            } else if ('expectClose' in step) {
                const received = await connection.inbox.next('message', timeout);
                if (received !== undefined)
                    fail(index, step, `expected the host to close the connection, but received ${show(received)}`);
                if (!connection.inbox.closed)
                    fail(index, step, `expected the host to close the connection within ${timeout} ms`);
            } else if ('output' in step) {
                if (!(await host.program.waitForLine(step.output, timeout)))
                    fail(index, step, `expected the host to print ${show(step.output)}; its last lines: ${show(host.program.printed.slice(-3))}`);
            } else if ('wait' in step) {
                await sleep(step.wait * patience);
            } else {
                fail(index, step, 'a step that only client cases take');
            }
        }
        return { outcome: 'pass' };
    } catch (error) {
        if (error instanceof CaseFailure)
            return { outcome: 'fail', detail: error.message };
        return { outcome: 'fail', detail: `the runner could not play the case: ${error.message}` };
    } finally {
        for (const connection of connections.values())
            connection.close();
        await host.stop();
    }
}

// Plays a client case against an adapter program.
async function playClientCase(testCase, { command, shared, patience = 1 }) {
    const timeout = (testCase.timeout || 2000) * patience;
    const context = { ids: new Map(), shared };
    const adapter = new Adapter(command);
    const inbox = adapter.inbox;
    // An adapter that answers an action with "unsupported" makes the case not applicable.
    const unsupported = () => {
        const [seen] = inbox.queues.get('unsupported') || [];
        if (!seen)
            return null;
        const what = typeof seen.action === 'string' ? `cannot ${seen.action}` : 'cannot do what the case asks';
        return { outcome: 'na', detail: `the client ${what}: ${typeof seen.reason === 'string' ? seen.reason : 'no reason given'}` };
    };
    try {
        for (const [index, step] of testCase.steps.entries()) {
            if (unsupported())
                return unsupported();
            if (inbox.pending('invalid') > 0)
                fail(index, step, `the adapter wrote a line that is neither "wire" nor "seen": ${show(await inbox.next('invalid', 0))}`);
            if ('send' in step) {
                adapter.write({ wire: substitute(step.send, context) });
            } else if ('do' in step) {
                adapter.write({ do: step.do });
            } else if ('expect' in step) {
                await expectOne(inbox, step.expect, context, index, step, timeout);
            } else if ('expectAnyOrder' in step) {
                await expectAnyOrder(inbox, step.expectAnyOrder, context, index, step, timeout);
            } else if ('observe' in step) {
                const seen = await inbox.next('seen', timeout);
                if (seen === undefined)
                    fail(index, step, `expected the client's application to see ${show(step.observe)}, but nothing was reported within ${timeout} ms`);
                const difference = match(step.observe, seen, context);
                if (difference)
                    fail(index, step, `${describeDifference(difference)}\n    reported: ${show(seen)}`);
            } else if ('quiet' in step) {
                await expectQuiet([['the host', inbox]], step.quiet * patience, index, step);
            } else if ('wait' in step) {
                await sleep(step.wait * patience);
            } else {
                fail(index, step, 'a step that only host cases take');
            }
        }
        return unsupported() || { outcome: 'pass' };
    } catch (error) {
        if (unsupported())
            return unsupported();
        if (error instanceof CaseFailure)
            return { outcome: 'fail', detail: error.message };
        return { outcome: 'fail', detail: `the runner could not play the case: ${error.message}` };
    } finally {
        await adapter.stop();
    }
}

module.exports = { loadCases, loadShared, notApplicable, playHostCase, playClientCase, CASES_DIR };
