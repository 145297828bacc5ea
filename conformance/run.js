#!/usr/bin/env node
// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// The conformance runner.
//
//   node run.js host --command "<host command>" [--transports stdio,local,websocket]
//   node run.js client --adapter "<adapter command>"
//
// Options of both: --only <text> (cases whose id contains it), --report <file.html>,
// --title <text>, --jobs <n> (cases at once, default 4), --patience <n> (multiplies
// every time limit), --cases <dir> (another folder of cases); of host: --without
// <extension,...> (extensions that the host does not offer: their cases do not apply).
// Prints a line per case and target, then "N passed, N failed, N not applicable";
// exits with 1 when a case failed.

const fs = require('node:fs');
const path = require('node:path');
const { loadCases, loadShared, notApplicable, playHostCase, playClientCase, CASES_DIR } = require('./runner/engine');
const { renderReport } = require('./runner/report');

const VERSION = fs.readFileSync(path.join(__dirname, 'VERSION'), 'utf8').trim();

function parseArguments(argv) {
    const [side, ...rest] = argv;
    const options = { side, transports: 'stdio', jobs: '4', patience: '1', without: '' };
    for (let i = 0; i < rest.length; ++i) {
        const key = rest[i];
        if (!key.startsWith('--') || i + 1 >= rest.length)
            throw new Error(`unexpected argument: ${key}`);
        options[key.slice(2)] = rest[++i];
    }
    if (side !== 'host' && side !== 'client')
        throw new Error('the first argument is "host" or "client"');
    if (side === 'host' && !options.command)
        throw new Error('host needs --command "<how to start the host>"');
    if (side === 'client' && !options.adapter)
        throw new Error('client needs --adapter "<how to start the adapter>"');
    return options;
}

// Runs tasks with at most `jobs` at once, keeping their order in the results.
async function pool(tasks, jobs) {
    const results = new Array(tasks.length);
    let next = 0;
    const worker = async () => {
        while (next < tasks.length) {
            const index = next++;
            results[index] = await tasks[index]();
        }
    };
    await Promise.all(Array.from({ length: Math.max(1, jobs) }, worker));
    return results;
}

async function main() {
    let options;
    try {
        options = parseArguments(process.argv.slice(2));
    } catch (error) {
        process.stderr.write(`${error.message}\n(see the comment at the top of run.js, or README.md)\n`);
        return 2;
    }
    const casesDir = options.cases ? path.resolve(options.cases) : CASES_DIR;
    const shared = loadShared(casesDir);
    const cases = loadCases(options.side, casesDir).filter((c) => !options.only || c.id.includes(options.only));
    const patience = Number(options.patience);
    const without = options.without.split(',').filter(Boolean);
    const targets = options.side === 'host' ? options.transports.split(',').filter(Boolean) : ['adapter'];
    const subject = options.side === 'host' ? options.command : options.adapter;
    const started = new Date();

    const tasks = [];
    for (const testCase of cases) {
        for (const target of targets) {
            tasks.push(async () => {
                if (options.side === 'client')
                    return playClientCase(testCase, { command: options.adapter, shared, patience });
                const reason = notApplicable(testCase, target, without);
                if (reason)
                    return { outcome: 'na', detail: reason };
                return playHostCase(testCase, { command: options.command, transport: target, shared, patience });
            });
        }
    }
    const results = await pool(tasks, Number(options.jobs));

    const rows = cases.map((testCase, i) => {
        const row = { id: testCase.id, purpose: testCase.purpose, results: {} };
        targets.forEach((target, j) => {
            row.results[target] = results[i * targets.length + j];
        });
        return row;
    });
    const counts = { pass: 0, fail: 0, na: 0 };
    const labels = { pass: 'PASS', fail: 'FAIL', na: 'N/A ' };
    for (const row of rows) {
        for (const target of targets) {
            const { outcome, detail } = row.results[target];
            ++counts[outcome];
            const line = `${labels[outcome]} ${row.id} [${target}]`;
            if (outcome === 'fail')
                process.stdout.write(`${line}\n  ${row.purpose}\n  ${detail.replace(/\n/g, '\n  ')}\n`);
            else if (options.verbose === 'yes' || outcome === 'na')
                process.stdout.write(`${line}${outcome === 'na' ? ' — ' + detail : ''}\n`);
        }
    }
    const seconds = (Date.now() - started.getTime()) / 1000;
    if (options.report) {
        const title = options.title || `Conformance of ${subject}`;
        fs.mkdirSync(path.dirname(path.resolve(options.report)), { recursive: true });
        fs.writeFileSync(options.report, renderReport({ title, subject, version: VERSION, targets, rows, started: started.toISOString(), seconds }));
        process.stdout.write(`report: ${path.resolve(options.report)}\n`);
    }
    process.stdout.write(`conformance (${options.side}, ${cases.length} cases × ${targets.join(', ')}, ${seconds.toFixed(1)} s): ` +
        `${counts.pass} passed, ${counts.fail} failed, ${counts.na} not applicable\n`);
    return counts.fail > 0 ? 1 : 0;
}

main().then((code) => {
    process.exitCode = code;
}, (error) => {
    process.stderr.write(`${error.stack || error}\n`);
    process.exitCode = 2;
});
