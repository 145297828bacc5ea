// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// Helpers of the end-to-end suites: start the test host, load the client script from
// the copy that the host wrote out of its resource, and connect clients over WebSocket.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const vm = require('node:vm');
const WebSocket = require('ws');

const buildDir = process.env.TARVEL_BUILD_DIR || path.join(__dirname, '../../../build');
const hostPath = path.join(buildDir, 'tests/e2e/host/tarvel_e2e_host');

// Sanitizer builds start and run several times slower.
const patience = process.env.TARVEL_SANITIZED ? 4 : 1;
const timeout = 10000 * patience;

// Starts the host (with `args` added to its command line); resolves once it has printed
// its URL. `stop()` closes its standard input and resolves with its exit code and signal
// and what it wrote to stderr.
async function startHost(args = []) {
    if (!fs.existsSync(hostPath))
        throw new Error(`${hostPath} is missing: build the project first (TARVEL_BUILD_DIR)`);
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tarvel-e2e-'));
    const clientPath = path.join(dir, 'qtarvel.js');
    const child = spawn(hostPath, ['--client-out', clientPath, ...args], {
        stdio: ['pipe', 'pipe', 'pipe'],
    });
    let stderr = '';
    const stderrWaiters = [];
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (text) => {
        stderr += text;
        for (const waiter of stderrWaiters.splice(0)) {
            if (!waiter(stderr))
                stderrWaiters.push(waiter);
        }
    });
    const exited = new Promise((resolve) => {
        child.on('exit', (code, signal) => resolve({ code, signal, stderr }));
    });
    const exitedEarly = exited.then(({ code, signal }) => {
        throw new Error(`host exited before it was ready (${code ?? signal}):\n${stderr}`);
    });
    const ready = new Promise((resolve) => {
        const lines = readline.createInterface({ input: child.stdout });
        lines.once('line', (line) => resolve(line.trim()));
    });
    const url = await Promise.race([ready, exitedEarly]);
    exitedEarly.catch(() => {});
    if (!/^ws:\/\/127\.0\.0\.1:\d+$/.test(url))
        throw new Error(`unexpected first line from the host: ${url}`);

    const clientScript = fs.readFileSync(clientPath, 'utf8');
    fs.rmSync(dir, { recursive: true, force: true });

    return {
        url,
        clientScript,
        pid: child.pid,
        async stop() {
            child.stdin.end();
            const result = await exited;
            return { ...result, stderr };
        },
        kill() {
            child.kill('SIGKILL');
        },
        // Resolves once the host has written a line matching `pattern` to stderr.
        printed(pattern) {
            return new Promise((resolve) => {
                const check = (text) => {
                    if (!pattern.test(text))
                        return false;
                    resolve();
                    return true;
                };
                if (!check(stderr))
                    stderrWaiters.push(check);
            });
        },
    };
}

// Runs the client script as its own module with a console that records what the
// client reports. Every load is a separate copy with separate globals.
function loadClient(scriptText) {
    const reports = [];
    const record = (level) => (...args) => reports.push({ level, args });
    const clientConsole = {
        log: record('log'),
        info: record('info'),
        debug: record('debug'),
        warn: record('warn'),
        error: record('error'),
    };
    const run = vm.compileFunction(scriptText, ['module', 'console'], { filename: 'qtarvel.js' });
    const module = { exports: {} };
    run(module, clientConsole);
    return { QTarvel: module.exports.QTarvel, reports };
}

// Opens a WebSocket to the host and builds a channel on it; resolves once the
// channel's objects exist. `options` go to the socket (`{ origin }` as a browser's page).
function connect(url, QTarvel, options = {}) {
    return new Promise((resolve, reject) => {
        const ws = new WebSocket(url, options);
        ws.once('error', reject);
        ws.once('open', () => {
            const transport = {
                send: (text) => ws.send(text),
                onmessage: null,
            };
            ws.on('message', (data) => transport.onmessage({ data: data.toString() }));
            // eslint-disable-next-line no-new
            new QTarvel(transport, (channel) => resolve({ channel, ws, transport }));
        });
    });
}

// Until its init answer arrives a client has no proxies, so host messages that reach
// it meanwhile (a property update batch for all connected clients) are only warned
// about. Removes those warnings from `reports`; anything else stays for the test.
function dropInitialisationReports(reports) {
    const early = /^Unhandled (property update|signal): /;
    for (let i = reports.length - 1; i >= 0; --i) {
        const { level, args } = reports[i];
        if (level === 'warn' && early.test(args[0]))
            reports.splice(i, 1);
    }
}

// Resolves with the arguments of the next emission of a proxy signal.
function nextEmission(signal) {
    return new Promise((resolve) => {
        const callback = (...args) => {
            signal.disconnect(callback);
            resolve(args);
        };
        signal.connect(callback);
    });
}

// Resolves when the socket has closed.
function closed(ws) {
    if (ws.readyState === WebSocket.CLOSED)
        return Promise.resolve();
    return new Promise((resolve) => ws.once('close', resolve));
}

module.exports = {
    startHost, loadClient, connect, dropInitialisationReports, nextEmission, closed, timeout,
};
