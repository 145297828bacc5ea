// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// The kit checks itself: its matchers tell what legitimately varies from a fault, a host
// or a client with a deliberate fault fails the cases that see it with a readable
// difference, and the HTML report lists every case with its outcomes.
//
//   TARVEL_CONFORMANCE_HOST="<fixture host command>" node --test conformance/selftest/

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { match } = require('../runner/match');

const kitDir = path.join(__dirname, '..');
const runner = path.join(kitDir, 'run.js');
const host = process.env.TARVEL_CONFORMANCE_HOST;
const clientScript = path.join(kitDir, '../src/tarvel/client/qtarvel.js');
const pythonPackage = path.join(kitDir, '../clients/python/src/qtarvel');
// The Python client's adapter runs under Debian's python3 (3.11 or later), where the
// source tree has the client.
const python = ['/usr/bin/python3', 'python3'].find((command) => fs.existsSync(pythonPackage) &&
    spawnSync(command, ['-c', 'import sys; sys.exit(sys.version_info < (3, 11))']).status === 0);

function run(args, env = {}) {
    const result = spawnSync(process.execPath, [runner, ...args], {
        encoding: 'utf8', env: { ...process.env, ...env }, timeout: 60000,
    });
    return { status: result.status, output: result.stdout + result.stderr };
}

describe('matchers', () => {
    const shared = { greeting: { text: 'hi', id: { $id: 'a' } } };
    const cases = [
        { name: 'numbers by value', expected: { n: 3 }, actual: { n: 3.0 }, ok: true },
        { name: 'a member more', expected: { a: 1 }, actual: { a: 1, b: 2 }, ok: false },
        { name: 'a member less', expected: { a: 1, b: 2 }, actual: { a: 1 }, ok: false },
        { name: 'arrays keep their order', expected: [1, 2], actual: [2, 1], ok: false },
        { name: 'unordered arrays do not', expected: { $unordered: [1, 2] }, actual: [2, 1], ok: true },
        { name: 'unordered arrays keep their length', expected: { $unordered: [1, 1] }, actual: [1, 1, 1], ok: false },
        { name: 'an id is any non-empty string', expected: { $id: 'a' }, actual: '{x}', ok: true },
        { name: 'an id is not empty', expected: { $id: 'a' }, actual: '', ok: false },
        { name: 'an id is not a number', expected: { $id: 'a' }, actual: 7, ok: false },
        { name: 'one name, one id', expected: [{ $id: 'a' }, { $id: 'a' }], actual: ['x', 'y'], ok: false },
        { name: 'two names, two ids', expected: [{ $id: 'a' }, { $id: 'b' }], actual: ['x', 'x'], ok: false },
        { name: 'ids unordered', expected: { $unordered: [{ o: { $id: 'a' }, v: 1 }, { o: { $id: 'b' }, v: 2 }] }, actual: [{ o: 'y', v: 2 }, { o: 'x', v: 1 }], ok: true },
        { name: 'text is any string', expected: { $text: 'why' }, actual: 'anything', ok: true },
        { name: 'text is a string', expected: { $text: 'why' }, actual: null, ok: false },
        { name: 'a reference is matched as its value', expected: { $ref: 'greeting' }, actual: { text: 'hi', id: 'x' }, ok: true },
        { name: 'a reference is not looser', expected: { $ref: 'greeting' }, actual: { text: 'ho', id: 'x' }, ok: false },
        { name: 'a capture is any value, then that value', expected: [{ $capture: 'c' }, { $capture: 'c' }], actual: [{ k: 1 }, { k: 1 }], ok: true },
        { name: 'a capture holds its value', expected: [{ $capture: 'c' }, { $capture: 'c' }], actual: [0, 1], ok: false },
        { name: 'a literal is matched as written', expected: { $literal: { $text: 'x' } }, actual: { $text: 'x' }, ok: true },
        { name: 'null is not false', expected: null, actual: false, ok: false },
    ];
    for (const { name, expected, actual, ok } of cases) {
        it(name, () => {
            const difference = match(expected, actual, { ids: new Map(), shared });
            assert.equal(difference === null, ok, difference ? JSON.stringify(difference) : 'matched');
        });
    }
});

describe('a faulty host', { skip: !host && 'TARVEL_CONFORMANCE_HOST is not set' }, () => {
    const faults = [
        {
            fault: 'batch-key', only: 'host/batching/collapse',
            difference: 'at data[0].properties.1: the member is missing; expected 3, got nothing',
        },
        {
            fault: 'no-destroyed', only: 'host/lifetime/destroyed',
            difference: 'expected: {"type":1,"object":{"$id":"task"},"signal":0',
        },
    ];
    for (const { fault, only, difference } of faults) {
        it(`fails with the difference when it has the fault "${fault}"`, () => {
            const { status, output } = run(['host', '--command', host, '--only', only], { TARVEL_FIXTURE_FAULT: fault });
            assert.equal(status, 1, output);
            assert.match(output, new RegExp(`^FAIL ${only}`, 'm'));
            assert.ok(output.includes(difference), output);
            assert.match(output, /0 passed, [1-9]\d* failed/);
        });
    }
});

describe('the HTML report', { skip: !host && 'TARVEL_CONFORMANCE_HOST is not set' }, () => {
    it('lists every case with its outcome on each transport', () => {
        const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvel-conformance-'));
        const report = path.join(dir, 'report.html');
        const { status, output } = run(['host', '--command', host, '--only', 'host/lifetime/',
            '--transports', 'stdio,local', '--report', report], { TARVEL_FIXTURE_FAULT: 'no-destroyed' });
        assert.equal(status, 1, output);
        const html = fs.readFileSync(report, 'utf8');
        fs.rmSync(dir, { recursive: true, force: true });

        assert.match(html, /^<!DOCTYPE html>/);
        const rows = [...html.matchAll(/<tr data-case="([^"]+)">([\s\S]*?)<\/tr>/g)].map(([, id, cells]) => ({
            id,
            outcomes: Object.fromEntries([...cells.matchAll(/data-target="([^"]+)" data-outcome="([^"]+)"/g)]
                .map(([, target, outcome]) => [target, outcome])),
        }));
        const expectedIds = fs.readdirSync(path.join(kitDir, 'cases/host/lifetime'))
            .map((file) => `host/lifetime/${file.replace(/\.json$/, '')}`).sort();
        assert.deepEqual(rows.map((row) => row.id).sort(), expectedIds);
        const outcome = (id, target) => rows.find((row) => row.id === id).outcomes[target];
        // The fault is only in the host's standard input and output.
        assert.equal(outcome('host/lifetime/destroyed', 'stdio'), 'fail');
        assert.equal(outcome('host/lifetime/destroyed', 'local'), 'pass');
        assert.equal(outcome('host/lifetime/shared-survives', 'stdio'), 'na');
        assert.equal(outcome('host/lifetime/shared-survives', 'local'), 'pass');
        assert.equal(outcome('host/lifetime/delete-later-registered', 'stdio'), 'pass');
        // The failing cell carries its difference, and the summary adds up.
        assert.match(html, /<td class="outcome fail"[^>]*><details><summary>fail<\/summary><pre>step \d+ \(expect\)/);
        const counts = { pass: 0, fail: 0, na: 0 };
        for (const row of rows) {
            for (const value of Object.values(row.outcomes))
                ++counts[value];
        }
        for (const [kind, count] of Object.entries(counts))
            assert.match(html, new RegExp(`data-count="${kind}">${count} `));
    });
});

describe('a faulty client', () => {
    it('that never acknowledges a property update fails the case that sees it', () => {
        const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvel-conformance-'));
        const broken = path.join(dir, 'qtarvel.js');
        const source = fs.readFileSync(clientScript, 'utf8');
        // The idle that answers a property update ends handlePropertyUpdate.
        const handler = source.indexOf('this.handlePropertyUpdate = function');
        const idle = 'channel.exec({type: QTarvelMessageTypes.idle});';
        const at = source.indexOf(idle, handler);
        assert.ok(handler >= 0 && at > handler);
        fs.writeFileSync(broken, source.slice(0, at) + source.slice(at + idle.length));
        const adapter = `${process.execPath} ${path.join(kitDir, 'adapters/js/adapter.js')} ${broken}`;
        const { status, output } = run(['client', '--adapter', adapter, '--only', 'client/batching/']);
        fs.rmSync(dir, { recursive: true, force: true });
        assert.equal(status, 1, output);
        assert.match(output, /^FAIL client\/batching\/property-update \[adapter\]/m);
        assert.ok(output.includes('expected {"type":4}, but nothing arrived'), output);
    });
});

describe('a faulty Python client', { skip: !python && 'no python3 of version 3.11 or later' }, () => {
    it('that never acknowledges a property update fails the case that sees it', () => {
        const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvel-conformance-'));
        fs.cpSync(pythonPackage, path.join(dir, 'qtarvel'), { recursive: true });
        const channel = path.join(dir, 'qtarvel', '_channel.py');
        const source = fs.readFileSync(channel, 'utf8');
        // The idle that answers a property update ends _handle_property_update.
        const handler = source.indexOf('def _handle_property_update');
        const idle = 'self._send({"type": IDLE})';
        const at = source.indexOf(idle, handler);
        assert.ok(handler >= 0 && at > handler);
        fs.writeFileSync(channel, source.slice(0, at) + 'pass' + source.slice(at + idle.length));
        const adapter = `${python} ${path.join(kitDir, 'adapters/python/adapter.py')} ${dir}`;
        const { status, output } = run(['client', '--adapter', adapter, '--only', 'client/batching/']);
        fs.rmSync(dir, { recursive: true, force: true });
        assert.equal(status, 1, output);
        assert.match(output, /^FAIL client\/batching\/property-update \[adapter\]/m);
        assert.ok(output.includes('expected {"type":4}, but nothing arrived'), output);
    });
});

describe('an adapter whose client cannot play a case', () => {
    it('makes the case not applicable, with its reason', () => {
        const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvel-conformance-'));
        const script = path.join(dir, 'adapter.js');
        fs.writeFileSync(script, `
            const lines = require('node:readline').createInterface({ input: process.stdin });
            lines.on('line', (line) => {
                const { do: action } = JSON.parse(line);
                if (action && action.action === 'start' && action.options.liveness)
                    console.log(JSON.stringify({ seen: { event: 'unsupported', action: 'start', reason: 'no heartbeats here' } }));
            });
            lines.on('close', () => process.exit(0));`);
        const { status, output } = run(['client', '--adapter', `${process.execPath} ${script}`,
            '--only', 'client/extensions/liveness']);
        fs.rmSync(dir, { recursive: true, force: true });
        assert.equal(status, 0, output);
        assert.match(output, /^N\/A  client\/extensions\/liveness-heartbeats \[adapter\] — the client cannot start: no heartbeats here$/m);
        assert.match(output, /: 0 passed, 0 failed, 2 not applicable$/m);
    });
});

describe('a copy of the kit alone', { skip: !host && 'TARVEL_CONFORMANCE_HOST is not set' }, () => {
    it('runs from an unpacked tarball of its folder with only Node.js', () => {
        const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvel-conformance-'));
        const tarball = path.join(dir, 'conformance.tar');
        const packed = spawnSync('tar', ['-cf', tarball, '-C', path.dirname(kitDir), path.basename(kitDir)]);
        assert.equal(packed.status, 0, String(packed.stderr));
        const unpackDir = path.join(dir, 'elsewhere');
        fs.mkdirSync(unpackDir);
        assert.equal(spawnSync('tar', ['-xf', tarball, '-C', unpackDir]).status, 0);
        const copy = path.join(unpackDir, path.basename(kitDir));
        const options = { encoding: 'utf8', cwd: unpackDir, timeout: 60000 };
        const hostRun = spawnSync(process.execPath, [path.join(copy, 'run.js'), 'host', '--command', host,
            '--only', 'host/messages/invoke-by-name'], options);
        const adapter = `${process.execPath} ${path.join(copy, 'adapters/js/adapter.js')} ${clientScript}`;
        const clientRun = spawnSync(process.execPath, [path.join(copy, 'run.js'), 'client', '--adapter', adapter,
            '--only', 'client/course/'], options);
        fs.rmSync(dir, { recursive: true, force: true });
        assert.equal(hostRun.status, 0, hostRun.stdout + hostRun.stderr);
        assert.match(hostRun.stdout, /: 1 passed, 0 failed, 0 not applicable$/m);
        assert.equal(clientRun.status, 0, clientRun.stdout + clientRun.stderr);
        assert.match(clientRun.stdout, /: 1 passed, 0 failed, 0 not applicable$/m);
    });
});
