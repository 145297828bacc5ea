// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// The npm package as a web developer gets it: packed with npm pack, installed from the
// tarball into a fresh project with no registry, used from CommonJS, from an ES module and
// in Chromium against a real host, and its type generator run against the test host, the
// demo and the QML example, whose declarations a typed client must satisfy.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFile, spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { promisify } = require('node:util');

const { startHost } = require('../../e2e/node/host.js');
const { startDemo, launchBrowser, buildDir } = require('../../browser/helpers.js');

const run = promisify(execFile);
const rootDir = path.join(__dirname, '../../..');
const packageDir = path.join(rootDir, 'clients/js');
const tscPath = path.join(rootDir, 'node_modules/typescript/bin/tsc');
const timeoutMs = process.env.TARVEL_SANITIZED ? 60000 : 20000;
// Node.js releases before 22 have their WebSocket client behind a flag.
const nodeFlags = typeof WebSocket === 'function' ? [] : ['--experimental-websocket', '--no-warnings'];

// npm with a cache of its own and no way to reach a registry.
const npmEnv = (dir) => ({ ...process.env, npm_config_cache: path.join(dir, 'npm-cache'), npm_config_offline: 'true',
    npm_config_audit: 'false', npm_config_fund: 'false', npm_config_update_notifier: 'false' });

function startQmlHost() {
    const hostPath = path.join(buildDir, 'examples/tarvel/qmlhost/qmlhost');
    return new Promise((resolve, reject) => {
        const child = spawn(hostPath, ['--port', '0'], { stdio: ['ignore', 'pipe', 'pipe'],
            env: { ...process.env, QT_QPA_PLATFORM: 'offscreen' } });
        let stdout = '';
        let stderr = '';
        child.stderr.on('data', (chunk) => { stderr += chunk; });
        child.stdout.on('data', (chunk) => {
            stdout += chunk;
            const match = /serving on (ws:\/\/\S+)/.exec(stdout);
            if (match)
                resolve({ url: match[1], stop: () => new Promise((done) => { child.once('exit', done); child.kill('SIGTERM'); }) });
        });
        child.on('exit', (code, signal) => reject(new Error(`qmlhost exited (${code ?? signal}):\n${stderr}`)));
    });
}

async function node(project, args) {
    const { stdout } = await run(process.execPath, [...nodeFlags, ...args], { cwd: project, timeout: timeoutMs });
    return stdout;
}

// Compiles the project's typed clients; resolves with tsc's exit status and output.
async function typeCheck(project, config) {
    try {
        const { stdout } = await run(process.execPath, [tscPath, '-p', config], { cwd: project, timeout: timeoutMs });
        return { status: 0, output: stdout };
    } catch (error) {
        if (typeof error.code !== 'number')
            throw error;
        return { status: error.code, output: error.stdout + error.stderr };
    }
}

// What both entries run against the test host: a call, a property, an object result.
const usage = (importLine) => `${importLine}
const socket = new WebSocket(process.argv[2]);
socket.onopen = () => {
    const transport = { send: (text) => socket.send(text), onmessage: null };
    socket.onmessage = (event) => transport.onmessage(event);
    new QTarvel(transport, async (channel) => {
        const calc = channel.objects.calc;
        const task = await calc.createTask("packed");
        const result = [await calc.add(2, 3), calc.count, await task.advance(4), typeof task.name];
        console.log(JSON.stringify(result));
        socket.close();
    });
};
`;

describe('the npm package', () => {
    let work;
    let project;
    let host;
    let tarball;
    let installMessages;

    before(async () => {
        work = fs.mkdtempSync(path.join(os.tmpdir(), 'qtarvel-package-'));
        project = path.join(work, 'project');
        fs.mkdirSync(project);
        host = await startHost();
        const { stdout } = await run('npm', ['pack', '--json', '--pack-destination', work],
            { cwd: packageDir, env: npmEnv(work), timeout: timeoutMs });
        tarball = path.join(work, JSON.parse(stdout)[0].filename);
        fs.writeFileSync(path.join(project, 'package.json'), JSON.stringify({ name: 'fresh', private: true, type: 'module' }));
        const { stderr } = await run('npm', ['install', '--no-package-lock', tarball],
            { cwd: project, env: npmEnv(work), timeout: timeoutMs });
        installMessages = stderr;
    });

    after(async () => {
        await host?.stop();
        if (work)
            fs.rmSync(work, { recursive: true, force: true });
    });

    it('installs the same script that the library carries as its resource', () => {
        const installed = fs.readFileSync(path.join(project, 'node_modules/qtarvel/qtarvel.js'));
        assert.ok(installed.equals(Buffer.from(host.clientScript, 'utf8')), 'the packed qtarvel.js differs from :/qttarvel/qtarvel.js');
        const installedFiles = fs.readdirSync(path.join(project, 'node_modules'));
        assert.deepEqual(installedFiles.filter((name) => !name.startsWith('.')), ['qtarvel'], 'the package pulled in dependencies');
    });

    it('installs without a warning, and publishes as it is written', async () => {
        // npm warns of install scripts (prepare among them) when a project installs the tarball.
        assert.equal(installMessages, '');
        // What npm would correct in package.json on publishing, it corrects here too.
        const manifest = path.join(project, 'node_modules/qtarvel/package.json');
        const fixed = path.join(work, 'fixed');
        fs.mkdirSync(fixed);
        fs.copyFileSync(manifest, path.join(fixed, 'package.json'));
        await run('npm', ['pkg', 'fix'], { cwd: fixed, env: npmEnv(work), timeout: timeoutMs });
        assert.deepEqual(JSON.parse(fs.readFileSync(path.join(fixed, 'package.json'))), JSON.parse(fs.readFileSync(manifest)));
        // Their files stay in the source tree: the tarball has none.
        const installScripts = ['preinstall', 'install', 'postinstall', 'prepare'];
        const packed = JSON.parse(fs.readFileSync(manifest));
        assert.deepEqual(Object.keys(packed.scripts ?? {}).filter((name) => installScripts.includes(name)), []);
    });

    const entries = [
        { name: 'CommonJS', file: 'use.cjs', importLine: 'const { QTarvel } = require("qtarvel");' },
        { name: 'an ES module', file: 'use.mjs', importLine: 'import { QTarvel } from "qtarvel";' },
        { name: 'the ES module default export', file: 'default.mjs', importLine: 'import client from "qtarvel"; const { QTarvel } = client;' },
    ];
    for (const entry of entries) {
        it(`works from ${entry.name} against the host`, async () => {
            fs.writeFileSync(path.join(project, entry.file), usage(entry.importLine));
            assert.deepEqual(JSON.parse(await node(project, [entry.file, host.url])), [5, 0, 4, 'string']);
        });
    }

    it('works in Chromium through a script tag', async () => {
        // The project's page and the installed script, served from the host's address, where
        // the host lets browser pages connect from.
        const server = http.createServer((request, response) => {
            const script = request.url === '/qtarvel.js';
            response.writeHead(200, { 'content-type': script ? 'text/javascript' : 'text/html' });
            response.end(script ? fs.readFileSync(path.join(project, 'node_modules/qtarvel/qtarvel.js'))
                : '<!DOCTYPE html><title>fresh</title><script src="/qtarvel.js"></script>');
        });
        await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
        const browser = await launchBrowser();
        try {
            const page = await browser.newPage();
            await page.goto(`http://127.0.0.1:${server.address().port}/`);
            const result = await page.evaluate((url) => new Promise((resolve, reject) => {
                const socket = new WebSocket(url);
                socket.onerror = () => reject(new Error('no connection'));
                socket.onopen = () => {
                    const transport = { send: (text) => socket.send(text), onmessage: null };
                    socket.onmessage = (event) => transport.onmessage(event);
                    new QTarvel(transport, async (channel) => {
                        resolve([await channel.objects.calc.add('page', 'ok'), typeof QObject, typeof QTarvelMessageTypes]);
                        socket.close();
                    });
                };
            }), host.url);
            assert.deepEqual(result, ['pageok', 'function', 'object']);
        } finally {
            await browser.close();
            server.close();
        }
    });

    describe('declarations', () => {
        let demo;
        let qmlHost;

        before(async () => {
            [demo, qmlHost] = await Promise.all([startDemo(['--port', '0']), startQmlHost()]);
            for (const file of fs.readdirSync(path.join(__dirname, 'typed')))
                fs.copyFileSync(path.join(__dirname, 'typed', file), path.join(project, file));
            // The command line, through npx as a developer runs it, and the library.
            const generated = [
                ['e2e-host.d.ts', host.url],
                ['demo-host.d.ts', `ws://127.0.0.1:${demo.port}/`],
            ];
            for (const [file, url] of generated) {
                const { stdout } = await run('npx', ['--no-install', 'qtarvel-typegen', url],
                    { cwd: project, env: npmEnv(work), timeout: timeoutMs });
                fs.writeFileSync(path.join(project, file), stdout);
            }
            const script = 'import { generateFromUrl } from "qtarvel/typegen"; process.stdout.write(await generateFromUrl(process.argv[2]));';
            fs.writeFileSync(path.join(project, 'generate.mjs'), script);
            fs.writeFileSync(path.join(project, 'qml-host.d.ts'), await node(project, ['generate.mjs', qmlHost.url]));
        });

        after(async () => {
            await demo?.stop();
            await qmlHost?.stop();
        });

        it('generated for the hosts compile, and typed clients of them type-check', async () => {
            const { status, output } = await typeCheck(project, 'tsconfig.json');
            assert.equal(status, 0, output);
        });

        it('refuse a call with a wrong argument type', async () => {
            fs.writeFileSync(path.join(project, 'tsconfig.wrong.json'),
                JSON.stringify({ extends: './tsconfig.json', files: ['wrong-argument.ts'] }));
            const { status, output } = await typeCheck(project, 'tsconfig.wrong.json');
            assert.notEqual(status, 0);
            assert.match(output, /wrong-argument\.ts\(9,\d+\): error TS2345: Argument of type 'string' is not assignable to parameter of type 'number'/);
        });

        it('come out the same from a saved init answer', async () => {
            const answer = await node(project, ['-e', `import("qtarvel/typegen").then(async ({ fetchInitAnswer }) =>
                console.log(JSON.stringify(await fetchInitAnswer(process.argv[1]))))`, host.url]);
            fs.writeFileSync(path.join(project, 'answer.json'), answer);
            const { stdout } = await run('npx', ['--no-install', 'qtarvel-typegen', '--answer', 'answer.json'],
                { cwd: project, env: npmEnv(work), timeout: timeoutMs });
            assert.equal(stdout, fs.readFileSync(path.join(project, 'e2e-host.d.ts'), 'utf8'));
        });
    });
});
