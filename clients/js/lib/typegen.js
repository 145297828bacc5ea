// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// TypeScript declarations for the objects a host publishes, written from its answer to
// init. With the "types" extension the answer names every member's Qt types; without it
// the declarations still list every member, typed as unknown.

const typesExtensionVersion = 1;
const modelsExtensionVersion = 1;
// The objects that are asked whether they are models, at most.
const maxModelProbes = 1000;

const numberTypes = new Set([
    'int', 'uint', 'unsigned', 'unsigned int', 'short', 'ushort', 'unsigned short', 'long', 'ulong',
    'unsigned long', 'qlonglong', 'qulonglong', 'qint8', 'qint16', 'qint32', 'qint64', 'quint8',
    'quint16', 'quint32', 'quint64', 'qintptr', 'quintptr', 'qsizetype', 'float', 'double', 'qreal',
    'char', 'signed char', 'uchar', 'unsigned char', 'long long', 'unsigned long long',
]);
const stringTypes = new Set([
    'QString', 'QByteArray', 'QChar', 'QUrl', 'QUuid', 'QDate', 'QTime', 'QDateTime', 'QLatin1String',
]);
const listTypes = new Set(['QVariantList', 'QList<QVariant>', 'QVector<QVariant>', 'QJsonArray']);
const mapTypes = new Set(['QVariantMap', 'QVariantHash', 'QMap<QString,QVariant>', 'QHash<QString,QVariant>', 'QJsonObject']);
const unknownTypes = new Set(['QVariant', 'QJsonValue', 'QJsonDocument']);

// Words that cannot name a parameter.
const reservedWords = new Set([
    'break', 'case', 'catch', 'class', 'const', 'continue', 'debugger', 'default', 'delete', 'do',
    'else', 'enum', 'export', 'extends', 'false', 'finally', 'for', 'function', 'if', 'import', 'in',
    'instanceof', 'new', 'null', 'return', 'super', 'switch', 'this', 'throw', 'true', 'try',
    'typeof', 'var', 'void', 'while', 'with', 'implements', 'interface', 'let', 'package',
    'private', 'protected', 'public', 'static', 'yield', 'await', 'arguments', 'eval',
]);

const identifierPattern = /^[A-Za-z_$][\w$]*$/;

// Names that the client keeps off a proxy: its own members and those that the language
// gives a meaning. A member of such a name is declared only under the proxy's __members__.
const reservedNames = Object.freeze([
    '__id__', '__objectSignals__', '__propertyCache__', '__members__',
    'unwrapQObject', 'unwrapProperties', 'propertyUpdate', 'signalEmitted',
    'then', 'toJSON',
    'constructor', '__proto__', 'hasOwnProperty', 'isPrototypeOf', 'propertyIsEnumerable',
    'toString', 'toLocaleString', 'valueOf',
    '__defineGetter__', '__defineSetter__', '__lookupGetter__', '__lookupSetter__',
]);
const reservedNameSet = new Set(reservedNames);

// The client types that the declarations import; no interface may take their names.
const importedTypes = ['AnyProxy', 'CallOptions', 'ErrorCallback', 'Method', 'QObjectProxy', 'QTarvel', 'Signal'];

function isTypeName(name) {
    return identifierPattern.test(name) && !reservedWords.has(name);
}

function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function own(table, key) {
    return isObject(table) && Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
}

// A member name as an interface key: quoted unless it is a plain identifier.
function memberKey(name) {
    return identifierPattern.test(name) ? name : JSON.stringify(name);
}

function parameterName(name, position, taken) {
    let result = typeof name === 'string' && identifierPattern.test(name) ? name : `arg${position}`;
    if (reservedWords.has(result))
        result += '_';
    while (taken.has(result))
        result += '_';
    taken.add(result);
    return result;
}

// An enumeration's values as a union type, in ascending order.
function valueUnion(values) {
    const numbers = [...new Set(values.filter((value) => typeof value === 'number'))].sort((a, b) => a - b);
    return numbers.map((value) => String(value)).join(' | ');
}

function typeIdentifier(text) {
    const cleaned = String(text).replace(/::/g, '_').replace(/[^\w$]/g, '_');
    return /^[A-Za-z_$]/.test(cleaned) ? cleaned : `_${cleaned}`;
}

// Reads an init answer in any of the forms it is kept in: the response message, its data,
// or its JSON text.
function readInitAnswer(answer) {
    const parsed = typeof answer === 'string' ? JSON.parse(answer) : answer;
    if (!isObject(parsed))
        throw new TypeError('an init answer is a JSON object');
    if (parsed.type === 10 && Object.prototype.hasOwnProperty.call(parsed, 'data')) {
        const extensions = isObject(parsed.extensions) ? parsed.extensions : {};
        return {
            objects: isObject(parsed.data) ? parsed.data : {},
            classes: isObject(parsed.classes) ? parsed.classes : {},
            typed: extensions.types === typesExtensionVersion,
            models: isObject(parsed.modelRoles) ? parsed.modelRoles : {},
        };
    }
    const typed = Object.values(parsed).some((description) => isObject(own(description, 'types')));
    return { objects: parsed, classes: {}, typed, models: {} };
}

class Generator {
    constructor(answer, options) {
        this.answer = answer;
        this.channelName = options.channelName || 'HostChannel';
        this.objectsName = options.objectsName || 'HostObjects';
        this.modelsName = options.modelsName || 'HostModels';
        this.moduleName = options.moduleName || 'qtarvel';
        this.interfaces = new Map(); // interface name -> description
        this.interfaceByClass = new Map(); // class name -> interface name
        this.enumAliases = new Map(); // Class::Enum -> Interface.Enum
        this.takenNames = new Set([...importedTypes, this.objectsName, this.channelName, this.modelsName]);
    }

    // Every described class gets one interface; a class name seen with two different
    // layouts (QML objects of one type that declare members of their own) gets two.
    interfaceFor(description, fallbackName) {
        const types = own(description, 'types');
        const className = typeof own(types, 'class') === 'string' ? types.class : undefined;
        const layout = JSON.stringify([description.signals, description.methods,
            (description.properties || []).map((entry) => Array.isArray(entry) ? entry.slice(0, 3) : entry),
            description.enums]);
        let base = typeIdentifier(className || fallbackName);
        if (this.takenNames.has(base) || reservedWords.has(base))
            base += '_';
        for (let suffix = 1; ; ++suffix) {
            const name = suffix === 1 ? base : `${base}_${suffix}`;
            const known = this.interfaces.get(name);
            if (!known) {
                this.interfaces.set(name, { description, layout, className });
                if (className && !this.interfaceByClass.has(className))
                    this.interfaceByClass.set(className, name);
                this.collectNested(description);
                return name;
            }
            if (known.layout === layout)
                return name;
        }
    }

    // Objects met inside property values carry their own descriptions.
    collectNested(description) {
        const visit = (value) => {
            if (Array.isArray(value)) {
                value.forEach(visit);
            } else if (isObject(value)) {
                if (value['__QObject*__'] === true && isObject(value.data))
                    this.interfaceFor(value.data, `Object_${value.id}`);
                else
                    Object.values(value).forEach(visit);
            }
        };
        for (const entry of Array.isArray(description.properties) ? description.properties : []) {
            if (Array.isArray(entry))
                visit(entry[3]);
        }
    }

    // The TypeScript type of a Qt type name, as a value going to (input) or coming from the
    // host. Generic values are those the host converts with Qt's own variant-to-JSON
    // conversion (the arguments of notify signals, inside property updates): enumerations
    // arrive as their key names there, and objects are not published.
    tsType(typeInfo, input, generic) {
        if (typeof typeInfo === 'string')
            return this.tsTypeOfName(typeInfo, input, generic);
        if (!isObject(typeInfo))
            return 'unknown';
        const enumeration = own(typeInfo, 'enum');
        if (isObject(enumeration) && generic) {
            const keys = isObject(enumeration.values) ? Object.keys(enumeration.values) : [];
            return enumeration.flag || keys.length === 0 ? 'string | number' : keys.map((key) => JSON.stringify(key)).join(' | ');
        }
        if (isObject(enumeration)) {
            if (enumeration.flag)
                return 'number';
            const alias = this.enumAliases.get(`${enumeration.scope}::${enumeration.name}`);
            if (alias)
                return alias;
            const values = isObject(enumeration.values) ? Object.values(enumeration.values) : [];
            return valueUnion(values) || 'number';
        }
        return this.tsTypeOfName(typeof typeInfo.type === 'string' ? typeInfo.type : '', input, generic);
    }

    tsTypeOfName(rawName, input, generic) {
        const name = rawName.replace(/\s+/g, ' ').replace(/^const /, '').replace(/ ?&$/, '').trim();
        if (name === 'void')
            return 'void';
        if (name === 'bool')
            return 'boolean';
        if (numberTypes.has(name))
            return 'number';
        if (stringTypes.has(name))
            return 'string';
        if (name === 'QStringList' || name === 'QByteArrayList')
            return 'string[]';
        if (listTypes.has(name))
            return 'unknown[]';
        if (mapTypes.has(name))
            return 'Record<string, unknown>';
        if (unknownTypes.has(name))
            return 'unknown';
        const container = /^(?:QList|QVector)<(.+)>$/.exec(name);
        if (container) {
            const element = this.tsTypeOfName(container[1], input, generic);
            return /^[\w.$]+(\[\])*$/.test(element) ? `${element}[]` : `Array<${element}>`;
        }
        const pointer = /^([\w:]+) ?\*$/.exec(name);
        if (pointer && generic)
            return 'unknown';
        if (pointer) {
            // A QObject pointer may hold an object of any class.
            const interfaceName = pointer[1] === 'QObject' ? undefined : this.interfaceByClass.get(pointer[1]);
            if (interfaceName)
                return `${interfaceName} | null`;
            return input ? 'QObjectProxy | null' : 'AnyProxy | null';
        }
        return 'unknown';
    }

    parameters(list, input, generic) {
        const taken = new Set(['callback']);
        return (Array.isArray(list) ? list : []).map((parameter, position) => {
            const info = isObject(parameter) ? parameter : {};
            return { name: parameterName(info.name, position, taken), type: this.tsType(info, input, generic) };
        });
    }

    writeInterface(name, entry, lines) {
        const description = entry.description;
        const types = isObject(own(description, 'types')) ? description.types : null;
        const methodTypes = isObject(own(types, 'methods')) ? types.methods : {};
        const signalTypes = isObject(own(types, 'signals')) ? types.signals : {};
        const propertyTypes = isObject(own(types, 'properties')) ? types.properties : {};
        const enums = isObject(description.enums) ? description.enums : {};
        const members = [];
        // Members whose names the proxy reserves: only in __members__.
        const reservedMembers = [];
        const add = (memberName, text) => (reservedNameSet.has(memberName) ? reservedMembers : members).push(text);
        const enumAliases = [];

        for (const enumName of Object.keys(enums)) {
            const values = isObject(enums[enumName]) ? enums[enumName] : {};
            const keys = Object.keys(values).filter((key) => typeof values[key] === 'number');
            add(enumName, `    readonly ${memberKey(enumName)}: { ${keys.map((key) => `readonly ${memberKey(key)}: ${values[key]};`).join(' ')} };`);
            if (isTypeName(enumName) && keys.length > 0) {
                enumAliases.push(`    type ${enumName} = ${valueUnion(keys.map((key) => values[key]))};`);
            }
        }

        const signalLine = (signalName, signalIndex, notifies) => {
            const info = own(signalTypes, String(signalIndex));
            const args = info ? this.parameters(info.arguments, false, notifies).map((p) => `${p.name}: ${p.type}`).join(', ') : '...args: unknown[]';
            return `    readonly ${memberKey(signalName)}: Signal<${info ? `[${args}]` : 'unknown[]'}>;`;
        };

        for (const property of Array.isArray(description.properties) ? description.properties : []) {
            if (!Array.isArray(property) || typeof property[1] !== 'string')
                continue;
            const info = own(propertyTypes, String(property[0]));
            const type = info ? this.tsType(info, false) : 'unknown';
            // Without type information a property may be written; the host refuses what it must.
            const readonly = info && (!info.writable || info.constant) ? 'readonly ' : '';
            add(property[1], `    ${readonly}${memberKey(property[1])}: ${type};`);
            const notify = property[2];
            if (Array.isArray(notify) && notify.length === 2) {
                const notifyName = notify[0] === 1 ? `${property[1]}Changed` : String(notify[0]);
                add(notifyName, signalLine(notifyName, notify[1], true));
            }
        }

        for (const signal of Array.isArray(description.signals) ? description.signals : []) {
            if (Array.isArray(signal) && typeof signal[0] === 'string')
                add(signal[0], signalLine(signal[0], signal[1], false));
        }

        // A plain name leaves the choice of overload to the host: it offers every public
        // method of that name. A signature names exactly one.
        const overloadsByName = new Map();
        for (const index of Object.keys(methodTypes)) {
            const info = methodTypes[index];
            if (isObject(info) && typeof info.name === 'string') {
                if (!overloadsByName.has(info.name))
                    overloadsByName.set(info.name, []);
                overloadsByName.get(info.name).push(info);
            }
        }
        for (const method of Array.isArray(description.methods) ? description.methods : []) {
            if (!Array.isArray(method) || typeof method[0] !== 'string')
                continue;
            const methodName = method[0];
            const key = memberKey(methodName);
            const isSignature = methodName.endsWith(')');
            const single = own(methodTypes, String(method[1]));
            const overloads = !types ? [] : isSignature ? (single ? [single] : [])
                : (overloadsByName.get(methodName) || (single ? [single] : []));
            if (overloads.length === 0) {
                add(methodName, `    readonly ${key}: Method<unknown[], unknown>;`);
                continue;
            }
            // Every overload in the promise and the callback form, and the same promise
            // forms behind withOptions.
            const calls = [];
            const promises = [];
            for (const overload of overloads) {
                const list = this.parameters(overload.parameters, true).map((p) => `${p.name}: ${p.type}`);
                const promised = overload.returns === undefined ? 'unknown' : this.tsType(overload.returns, false);
                const promise = `(${list.join(', ')}): Promise<${promised}>;`;
                const callback = promised === 'void' ? 'callback: () => void' : `callback: (result: ${promised}) => void`;
                promises.push(promise);
                calls.push(promise, `(${[...list, callback, 'onError?: ErrorCallback'].join(', ')}): void;`);
            }
            add(methodName, [`    readonly ${key}: {`,
                ...[...new Set(calls)].map((line) => `        ${line}`),
                '        withOptions(options: CallOptions): {',
                ...[...new Set(promises)].map((line) => `            ${line}`),
                '        };',
                '    };'].join('\n'));
        }

        const heading = entry.className ? `/** The published class ${entry.className}. */` : '/** A published object. */';
        // Properties that share a notify signal, and overloads that look alike in
        // TypeScript (int and double), give the same line twice.
        // Every member is in __members__ under its own name, those of reserved names only there.
        const allMembers = `Omit<${name}, keyof QObjectProxy>`;
        const membersTable = reservedMembers.length === 0 ? [`    readonly __members__: ${allMembers};`]
            : [`    readonly __members__: ${allMembers} & {`,
                ...[...new Set(reservedMembers)].map((text) => text.replace(/^/gm, '    ')), '    };'];
        lines.push(heading, `export interface ${name} extends QObjectProxy {`, ...new Set(members), ...membersTable, '}');
        if (enumAliases.length > 0)
            lines.push(`export declare namespace ${name} {`, ...enumAliases, '}');
        lines.push('');
    }

    generate() {
        const { objects, classes } = this.answer;
        const objectInterfaces = [];
        // Classes first, so that pointer types name them whatever order objects come in.
        for (const className of Object.keys(classes)) {
            if (isObject(classes[className]))
                this.interfaceFor(classes[className], className);
        }
        for (const id of Object.keys(objects)) {
            const description = isObject(objects[id]) ? objects[id] : {};
            objectInterfaces.push([id, this.interfaceFor(description, `Object_${id}`)]);
        }
        // Enumerations of a class are named through its interface's namespace.
        for (const [name, entry] of this.interfaces) {
            const enums = isObject(entry.description.enums) ? entry.description.enums : {};
            for (const enumName of Object.keys(enums)) {
                const key = `${entry.className}::${enumName}`;
                if (entry.className && isTypeName(enumName) && !this.enumAliases.has(key)
                    && isObject(enums[enumName]) && Object.keys(enums[enumName]).length > 0)
                    this.enumAliases.set(key, `${name}.${enumName}`);
            }
        }

        const lines = ['// Generated by qtarvel-typegen from the host\'s answer to init. Do not edit.'];
        if (!this.answer.typed)
            lines.push('// The host sent no type information: members are typed as unknown.');
        lines.push(
            '',
            `import type { ${importedTypes.join(', ')} } from ${JSON.stringify(this.moduleName)};`,
            '',
        );
        for (const [name, entry] of this.interfaces)
            this.writeInterface(name, entry, lines);
        lines.push('/** The published objects, by id. */', `export interface ${this.objectsName} {`);
        for (const [id, interfaceName] of objectInterfaces)
            lines.push(`    ${memberKey(id)}: ${interfaceName};`);
        lines.push('}', '', `export type ${this.channelName} = QTarvel<${this.objectsName}>;`, '');
        const models = Object.keys(this.answer.models).filter((id) => Array.isArray(this.answer.models[id]));
        if (models.length > 0) {
            lines.push('/** The published item models, by id, with their role names: channel.openModel(id). */',
                `export interface ${this.modelsName} {`);
            for (const id of models) {
                const roles = this.answer.models[id].filter((role) => typeof role === 'string');
                lines.push(`    ${memberKey(id)}: ${roles.length > 0 ? [...new Set(roles)].sort().map((role) => JSON.stringify(role)).join(' | ') : 'never'};`);
            }
            lines.push('}', '');
        }
        return lines.join('\n');
    }
}

/**
 * The declarations for an init answer: the response message (as sent with the "types"
 * extension or without), its "data" member, or the JSON text of either.
 */
function generateDeclarations(initAnswer, options = {}) {
    return new Generator(readInitAnswer(initAnswer), options).generate();
}

/** Asks a host for its init answer with type information, over a WebSocket. */
function fetchInitAnswer(url, options = {}) {
    const WebSocketClass = options.WebSocket || globalThis.WebSocket;
    if (typeof WebSocketClass !== 'function')
        return Promise.reject(new Error('no WebSocket implementation (pass options.WebSocket)'));
    const timeoutMs = options.timeoutMs ?? 10000;
    return new Promise((resolve, reject) => {
        let socket;
        try {
            socket = new WebSocketClass(url);
        } catch (error) {
            reject(new Error(`cannot connect to ${url}: ${error.message}`));
            return;
        }
        let finished = false;
        const finish = (error, answer) => {
            // Closing the socket may report its closing at once: only the first outcome counts.
            if (finished)
                return;
            finished = true;
            clearTimeout(timer);
            socket.onopen = socket.onmessage = socket.onerror = socket.onclose = null;
            try {
                socket.close();
            } catch {
                // already closed
            }
            if (error)
                reject(error);
            else
                resolve(answer);
        };
        const timer = setTimeout(() => finish(new Error(`no answer from ${url} in time`)), timeoutMs);
        socket.onopen = () => {
            socket.send(JSON.stringify({ type: 3, id: 0,
                extensions: { types: typesExtensionVersion, models: modelsExtensionVersion } }));
        };
        // With the models extension each object is asked whether it is a model: the answer
        // to the init waits for those to its questions, which carry the ids from 1 on.
        let answer = null;
        const probes = new Map(); // request id -> object id
        const modelRoles = {};
        const done = () => {
            Object.defineProperty(answer, 'modelRoles', { value: modelRoles, enumerable: false });
            finish(null, answer);
        };
        socket.onmessage = (event) => {
            let message;
            try {
                message = JSON.parse(typeof event.data === 'string' ? event.data : String(event.data));
            } catch {
                return;
            }
            if (!isObject(message) || message.type !== 10)
                return;
            if (message.id === 0 && answer === null) {
                answer = message;
                const extensions = isObject(message.extensions) ? message.extensions : {};
                const ids = isObject(message.data) ? Object.keys(message.data).slice(0, maxModelProbes) : [];
                if (extensions.models !== modelsExtensionVersion || ids.length === 0) {
                    done();
                    return;
                }
                ids.forEach((id, index) => {
                    probes.set(index + 1, id);
                    socket.send(JSON.stringify({ type: 20, id: index + 1, object: id }));
                });
                return;
            }
            if (answer === null || !probes.has(message.id))
                return;
            const id = probes.get(message.id);
            probes.delete(message.id);
            if (isObject(message.data) && isObject(message.data.roles))
                modelRoles[id] = Object.keys(message.data.roles);
            if (probes.size === 0)
                done();
        };
        socket.onerror = () => finish(new Error(`cannot connect to ${url}`));
        socket.onclose = () => finish(new Error(`${url} closed before answering`));
    });
}

/** The declarations for the host at a WebSocket URL. */
async function generateFromUrl(url, options = {}) {
    return generateDeclarations(await fetchInitAnswer(url, options), options);
}

module.exports = { generateDeclarations, fetchInitAnswer, generateFromUrl, typesExtensionVersion, reservedNames };
