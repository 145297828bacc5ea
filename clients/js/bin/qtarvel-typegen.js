#!/usr/bin/env node
// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// qtarvel-typegen ws://127.0.0.1:PORT > host.d.ts
// qtarvel-typegen --answer init-answer.json > host.d.ts

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const { generateDeclarations, generateFromUrl } = require('../lib/typegen.js');

const usage = `usage: qtarvel-typegen [options] <ws://host:port | --answer <file>>

Writes TypeScript declarations of the objects a QtTarvel host publishes to standard output.

  <url>               ask the host at this WebSocket URL
  --answer <file>     read a saved answer to init instead ("-" for standard input)
  --module <name>     module the declarations import the client types from (default: qtarvel)
  --objects <name>    name of the interface mapping object ids to types (default: HostObjects)
  --channel <name>    name of the channel type (default: HostChannel)
  --out <file>        write to <file> instead of standard output
`;

function parseArguments(argv) {
    const options = {};
    for (let i = 0; i < argv.length; ++i) {
        const argument = argv[i];
        const value = () => {
            if (i + 1 >= argv.length)
                throw new Error(`${argument} needs a value`);
            return argv[++i];
        };
        if (argument === '--help' || argument === '-h')
            options.help = true;
        else if (argument === '--answer')
            options.answer = value();
        else if (argument === '--module')
            options.moduleName = value();
        else if (argument === '--objects')
            options.objectsName = value();
        else if (argument === '--channel')
            options.channelName = value();
        else if (argument === '--out')
            options.out = value();
        else if (argument.startsWith('-') && argument !== '-')
            throw new Error(`unknown option ${argument}`);
        else if (options.url === undefined)
            options.url = argument;
        else
            throw new Error(`unexpected argument ${argument}`);
    }
    if (!options.help && (options.url === undefined) === (options.answer === undefined))
        throw new Error('give either a URL or --answer <file>');
    return options;
}

async function main() {
    let options;
    try {
        options = parseArguments(process.argv.slice(2));
    } catch (error) {
        process.stderr.write(`qtarvel-typegen: ${error.message}\n\n${usage}`);
        return 2;
    }
    if (options.help) {
        process.stdout.write(usage);
        return 0;
    }
    if (options.url !== undefined && typeof globalThis.WebSocket !== 'function') {
        // Node.js releases before 22 have their WebSocket client behind a flag.
        if (process.execArgv.includes('--experimental-websocket')) {
            process.stderr.write('qtarvel-typegen: this Node.js has no WebSocket client; use --answer\n');
            return 1;
        }
        const rerun = spawnSync(process.execPath,
            ['--experimental-websocket', '--no-warnings', ...process.execArgv, __filename, ...process.argv.slice(2)],
            { stdio: 'inherit' });
        return rerun.status ?? 1;
    }
    const declarations = options.answer !== undefined
        ? generateDeclarations(fs.readFileSync(options.answer === '-' ? 0 : options.answer, 'utf8'), options)
        : await generateFromUrl(options.url, options);
    if (options.out)
        fs.writeFileSync(options.out, declarations);
    else
        process.stdout.write(declarations);
    return 0;
}

main().then((status) => {
    process.exitCode = status;
}, (error) => {
    process.stderr.write(`qtarvel-typegen: ${error.message}\n`);
    process.exitCode = 1;
});
