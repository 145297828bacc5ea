// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// qtarvel-typegen on saved init answers: what the hosts of the package suite do not show
// (flags, classes only reachable through results, QML objects of one class with different
// members, ids and names that are no identifiers, a host without the types extension),
// checked by compiling typed code against the declarations.

const { describe, it, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { promisify } = require('node:util');

const rootDir = path.join(__dirname, '../../..');
const { generateDeclarations } = require(path.join(rootDir, 'clients/js/lib/typegen.js'));
const tscPath = path.join(rootDir, 'node_modules/typescript/bin/tsc');
const clientModule = path.join(rootDir, 'clients/js/qtarvel.js');
const run = promisify(execFile);

const modeEnum = { name: 'Mode', scope: 'Lab::Station', flag: false, values: { Idle: 0, Busy: 2 } };
const optionsEnum = { name: 'Options', scope: 'Lab::Station', flag: true, values: { Loud: 1, Bright: 2 } };
const objectEntries = [['destroyed', 1], ['destroyed(QObject*)', 1]];

const typedAnswer = {
    type: 10,
    id: 0,
    extensions: { types: 1 },
    data: {
        'my station': {
            signals: [...objectEntries, ['levels', 5], ['levels(QList<int>)', 5]],
            methods: [['probe', 6], ['probe(int,QString)', 6], ['probe(Lab::Station::Mode)', 7], ['export', 8], ['export(int)', 8]],
            properties: [[0, 'objectName', [1, 0], ''], [1, 'options', [], 1], [2, 'mode', [1, 4], 0],
                [3, 'names', [], []], [4, 'settings', [], {}]],
            enums: { Mode: modeEnum.values, Options: optionsEnum.values },
            types: {
                class: 'Lab::Station',
                properties: {
                    0: { type: 'QString', writable: true, constant: false },
                    1: { type: 'Options', writable: true, constant: false, enum: optionsEnum },
                    2: { type: 'Mode', writable: true, constant: false, enum: modeEnum },
                    3: { type: 'QStringList', writable: false, constant: true },
                    4: { type: 'QVariantMap', writable: true, constant: false },
                },
                methods: {
                    6: { name: 'probe', parameters: [{ name: 'function', type: 'int' }, { name: '', type: 'const QString &' }],
                        returns: { type: 'Lab::Probe*' } },
                    7: { name: 'probe', parameters: [{ name: 'mode', type: 'Lab::Station::Mode', enum: modeEnum }],
                        returns: { type: 'QVector<double>' } },
                    8: { name: 'export', parameters: [{ name: 'default', type: 'int' }], returns: { type: 'QJsonObject' } },
                },
                signals: {
                    1: { name: 'destroyed', arguments: [{ name: '', type: 'QObject*' }] },
                    4: { name: 'modeChanged', arguments: [{ name: 'mode', type: 'Mode', enum: modeEnum }] },
                    5: { name: 'levels', arguments: [{ name: 'values', type: 'QList<int>' }] },
                },
            },
        },
        '{0b6e1d8c-0000-4000-8000-000000000001}': {
            signals: [], methods: [], properties: [[1, 'width', [1, 2], 4]],
            types: { class: 'QQuickItem_QML_3', properties: { 1: { type: 'double', writable: true, constant: false } }, methods: {}, signals: {} },
        },
        second: {
            signals: [], methods: [], properties: [[1, 'width', [1, 2], 4], [2, 'extra', [], 'x']],
            types: { class: 'QQuickItem_QML_3', properties: { 1: { type: 'double', writable: true, constant: false },
                2: { type: 'QString', writable: false, constant: true } }, methods: {}, signals: {} },
        },
    },
    classes: {
        'Lab::Probe': {
            signals: [], methods: [['read', 3], ['read()', 3]], properties: [[1, 'value', [1, 2]]],
            types: { class: 'Lab::Probe', properties: { 1: { type: 'double', writable: false, constant: false } },
                methods: { 3: { name: 'read', parameters: [], returns: { type: 'double' } } },
                signals: { 2: { name: 'valueChanged', arguments: [] } } },
        },
    },
};

const typedUsage = `
import type { HostObjects, Lab_Probe, Lab_Station } from "./typed.js";
declare const objects: HostObjects;

async function use(): Promise<void> {
    const station: Lab_Station = objects["my station"];
    station.options = station.Options.Loud | station.Options.Bright;
    const mode: Lab_Station.Mode = station.mode;
    // A notify signal's arguments come converted by Qt itself: an enumeration as its key.
    station.modeChanged.connect((now) => now === "Busy");
    const probe: Lab_Probe | null = await station.probe(1, "fine");
    const value: number | undefined = await probe?.read();
    const samples: number[] = await station.probe(mode);
    station.levels.connect((values) => values.map((level) => level.toFixed()));
    const exported: Record<string, unknown> = await station.export(value ?? 0);
    station.settings = exported;
    const names: string[] = station.names;
    const width: number = objects.second.width + objects["{0b6e1d8c-0000-4000-8000-000000000001}"].width + samples.length;
    const extra: string = objects.second.extra;
    console.log(names, width, extra);

    // @ts-expect-error flags are numbers, not key names
    station.options = "Loud";
    // @ts-expect-error the probe's value has no setter
    probe!.value = 2;
    // @ts-expect-error the first QML object does not have the second's extra property
    objects["{0b6e1d8c-0000-4000-8000-000000000001}"].extra;
    // @ts-expect-error names is constant
    station.names = [];
    // @ts-expect-error 1 is no value of Mode
    station.probe(1);
    // @ts-expect-error the notify signal names the key, not the value
    station.modeChanged.connect((now: Lab_Station.Mode) => now);
}
export { use };
`;

// The same host without the types extension: every member, typed unknown.
const untypedAnswer = { type: 10, id: 0, data: { station: {
    signals: [['levels', 5]], methods: [['probe', 6], ['probe(int,QString)', 6]], properties: [[1, 'options', [], 1]],
    enums: { Mode: { Idle: 0, Busy: 2 } } } } };

// What typegen learned from opening each object with the models extension.
const modelsAnswer = { ...typedAnswer, modelRoles: { 'my station': ['title', 'display', 'title'], plain: [] } };
const modelsUsage = `
import type { HostModels } from "./models.js";

const role: HostModels["my station"] = "title";
const other: HostModels["my station"] = "display";
// @ts-expect-error a role the model has not
const wrong: HostModels["my station"] = "colour";
const none: HostModels["plain"][] = [];
export { role, other, wrong, none };
`;

const untypedUsage = `
import type { HostObjects } from "./untyped.js";
declare const objects: HostObjects;

async function use(): Promise<void> {
    const result: unknown = await objects.station.probe(1, "anything", [true]);
    objects.station.options = "whatever the host takes";
    objects.station.levels.connect((...args: unknown[]) => args);
    const busy: 2 = objects.station.Mode.Busy;
    console.log(result, busy);
    // @ts-expect-error members the host did not describe do not exist
    objects.station.missing;
}
export { use };
`;

// Only the data: the classes beside it are missing, so a result of a class that no object
// shows is a proxy of any class.
const dataUsage = `
import type { HostObjects } from "./datatext.js";
declare const objects: HostObjects;

async function use(): Promise<void> {
    const probe = await objects["my station"].probe(1, "fine");
    const anything: unknown = await probe?.whatever();
    // @ts-expect-error the probe's text argument is still a string
    objects["my station"].probe(1, 2);
    console.log(anything);
}
export { use };
`;

// Classes and enumerations named like the types the declarations use or like keywords.
const clashingAnswer = { type: 10, id: 0, extensions: { types: 1 }, data: {
    QTarvel: {
        signals: [], methods: [['emit', 3], ['emit(int)', 3]], properties: [[1, 'kind', [], 1]],
        enums: { default: { On: 1 }, Kind: { A: 1, B: 2 } },
        types: { class: 'Signal', properties: { 1: { type: 'Kind', writable: true, constant: false,
            enum: { name: 'Kind', scope: 'Signal', flag: false, values: { A: 1, B: 2 } } } },
        methods: { 3: { name: 'emit', parameters: [{ name: 'class', type: 'int' }], returns: { type: 'Signal*' } } },
        signals: {} },
    },
    other: { signals: [], methods: [], properties: [], types: { class: 'HostObjects', properties: {}, methods: {}, signals: {} } },
} };

const clashingUsage = `
import type { HostObjects, Signal_, HostObjects_ } from "./clashing.js";
declare const objects: HostObjects;

async function use(): Promise<void> {
    const signal: Signal_ = objects.QTarvel;
    signal.kind = signal.Kind.B;
    const kind: Signal_.Kind = signal.kind;
    const same: Signal_ | null = await signal.emit(kind);
    const other: HostObjects_ = objects.other;
    console.log(same, other, signal.default.On);
    // @ts-expect-error 3 is no Kind
    signal.kind = 3;
}
export { use };
`;

// Members named like the proxy's own and like those the language calls by itself.
const reservedAnswer = { type: 10, id: 0, extensions: { types: 1 }, data: {
    odd: {
        signals: [['constructor', 5]], methods: [['then', 6], ['then(int)', 6], ['count', 7]],
        properties: [[1, '__id__', [], 1], [2, 'toString', [1, 3], 'x']], enums: { valueOf: { On: 1 } },
        types: { class: 'Odd',
            properties: { 1: { type: 'int', writable: true, constant: false }, 2: { type: 'QString', writable: false, constant: false } },
            methods: { 6: { name: 'then', parameters: [{ name: 'x', type: 'int' }], returns: { type: 'int' } },
                7: { name: 'count', parameters: [], returns: { type: 'Odd*' } } },
            signals: { 3: { name: 'toStringChanged', arguments: [] }, 5: { name: 'constructor', arguments: [{ name: 'n', type: 'int' }] } } },
    },
} };

const reservedUsage = `
import type { HostObjects, Odd } from "./reserved.js";
declare const objects: HostObjects;

async function use(): Promise<void> {
    const odd: Odd = objects.odd;
    const id: string = odd.__id__;
    const hostId: number = odd.__members__.__id__;
    odd.__members__.__id__ = 2;
    const text: string = odd.__members__.toString + String(odd);
    const answer: number = await odd.__members__.then(2) + await odd["then(int)"](3);
    odd.__members__.constructor.connect((n) => n.toFixed());
    const on: 1 = odd.__members__.valueOf.On;
    // Members of ordinary names are in both places, and a proxy awaits as itself.
    const same: Odd | null = await odd.__members__.count();
    const itself: Odd = await Promise.resolve(odd);
    odd.toStringChanged.connect(() => odd.__members__.toStringChanged);
    console.log(id, hostId, text, answer, on, same, itself);
    // @ts-expect-error the host's then is not on the proxy
    odd.then(2);
    // @ts-expect-error the proxy's own id stays a string
    const wrongId: number = odd.__id__;
    // @ts-expect-error the host's toString has no setter
    odd.__members__.toString = "y";
}
export { use };
`;

describe('qtarvel-typegen on saved answers', () => {
    let dir;

    before(() => {
        dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qtarvel-typegen-'));
        fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify({ type: 'module' }));
        fs.writeFileSync(path.join(dir, 'tsconfig.json'), JSON.stringify({ compilerOptions: {
            strict: true, noEmit: true, module: 'nodenext', moduleResolution: 'nodenext', target: 'es2022',
            lib: ['es2022', 'dom'], types: [], skipLibCheck: false } }));
    });

    after(() => fs.rmSync(dir, { recursive: true, force: true }));

    const cases = [
        { name: 'a typed answer with flags, pointed-to classes and QML objects', file: 'typed', answer: typedAnswer, usage: typedUsage },
        { name: 'an answer without type information', file: 'untyped', answer: untypedAnswer, usage: untypedUsage },
        { name: 'an answer with the role names of its models', file: 'models', answer: modelsAnswer, usage: modelsUsage },
        { name: 'the data of an answer, as JSON text', file: 'datatext', answer: JSON.stringify(typedAnswer.data), usage: dataUsage },
        { name: 'classes named like the declarations\' own types and keywords', file: 'clashing', answer: clashingAnswer, usage: clashingUsage },
        { name: 'members named like the proxy\'s own and like those the language calls', file: 'reserved', answer: reservedAnswer, usage: reservedUsage },
    ];
    for (const c of cases) {
        it(`compiles for ${c.name}, and code using it type-checks`, async () => {
            fs.writeFileSync(path.join(dir, `${c.file}.d.ts`), generateDeclarations(c.answer, { moduleName: clientModule }));
            fs.writeFileSync(path.join(dir, `${c.file}-use.ts`), c.usage);
            try {
                await run(process.execPath, [tscPath, '-p', 'tsconfig.json'], { cwd: dir });
            } catch (error) {
                assert.fail(`${error.stdout}${error.stderr}`);
            }
        });
    }

    it('refuses what is no init answer', () => {
        for (const answer of ['[1, 2]', 'null', 42])
            assert.throws(() => generateDeclarations(answer), /init answer/);
    });
});

describe('qtarvel-typegen against no host', () => {
    it('says in one line that it cannot connect, and fails', async () => {
        // A port that was free a moment ago: nothing listens there.
        const server = require('node:net').createServer();
        await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
        const { port } = server.address();
        await new Promise((resolve) => server.close(resolve));
        const typegen = path.join(rootDir, 'clients/js/bin/qtarvel-typegen.js');
        const failure = await run(process.execPath, [typegen, `ws://127.0.0.1:${port}`]).then(
            () => assert.fail('typegen succeeded'), (error) => error);
        assert.equal(failure.code, 1);
        assert.equal(failure.stdout, '');
        assert.equal(failure.stderr, `qtarvel-typegen: cannot connect to ws://127.0.0.1:${port}\n`);
    });
});
