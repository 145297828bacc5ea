// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// Matching what a peer sent against what a case expects. An expected value is plain JSON,
// compared exactly (object members in any order, no member more or less, numbers by
// value so that 3, 3.0 and 3e0 are one number), except for these forms, each a JSON
// object with one member:
//   {"$id": "name"}        an object id that the host generates: a non-empty string; the
//                          first one seen under a name is kept, later ones must equal it,
//                          and two names never hold the same id. In a message to send it
//                          stands for the id kept under the name.
//   {"$capture": "name"}   a value that the peer chooses, such as a client's request id:
//                          any value the first time, the same value later; in a message
//                          to send it stands for the value kept under the name
//   {"$unordered": [...]}  an array whose elements match these, in any order
//   {"$text": "what"}      any string (wording that may change, such as an error message)
//   {"$ref": "name"}       the value of that name in cases/shared.json, matched as if
//                          written here
//   {"$literal": value}    value exactly, even an object with one "$" member

const MATCHERS = new Set(['$id', '$capture', '$unordered', '$text', '$ref', '$literal']);

function matcherOf(value) {
    if (value === null || typeof value !== 'object' || Array.isArray(value))
        return null;
    const keys = Object.keys(value);
    return keys.length === 1 && MATCHERS.has(keys[0]) ? keys[0] : null;
}

function show(value) {
    const text = JSON.stringify(value);
    return text === undefined ? 'nothing' : text.length > 160 ? text.slice(0, 157) + '...' : text;
}

function kind(value) {
    if (value === null)
        return 'null';
    return Array.isArray(value) ? 'array' : typeof value;
}

// Captures: {ids: Map(name -> id)}. Returns null on a match, else a difference
// {path, expected, actual, why}. Captures made during a failed match are undone.
function match(expected, actual, context, path = '') {
    const saved = new Map(context.ids);
    const difference = matchValue(expected, actual, context, path);
    if (difference)
        context.ids = saved;
    return difference;
}

function differ(path, expected, actual, why) {
    return { path: path || '(the message)', expected, actual, why };
}

function matchValue(expected, actual, context, path) {
    const matcher = matcherOf(expected);
    if (matcher === '$literal')
        return matchPlain(expected.$literal, actual, context, path, true);
    if (matcher === '$ref') {
        const shared = context.shared[expected.$ref];
        if (shared === undefined)
            return differ(path, expected, actual, `the case refers to "${expected.$ref}", which shared.json lacks`);
        return matchValue(shared, actual, context, path);
    }
    if (matcher === '$text') {
        return typeof actual === 'string'
            ? null
            : differ(path, `a string (${expected.$text})`, actual, `expected a string, got ${kind(actual)}`);
    }
    if (matcher === '$id') {
        const name = expected.$id;
        if (typeof actual !== 'string' || actual === '')
            return differ(path, `a generated id ("${name}")`, actual, 'expected a non-empty string as id');
        if (context.ids.has(name)) {
            const kept = context.ids.get(name);
            return kept === actual ? null
                                   : differ(path, kept, actual, `expected the id seen before as "${name}"`);
        }
        for (const [other, id] of context.ids) {
            if (!other.startsWith('capture:') && id === actual)
                return differ(path, `a new id ("${name}")`, actual, `this is the id of "${other}"`);
        }
        context.ids.set(name, actual);
        return null;
    }
    if (matcher === '$capture') {
        const key = `capture:${expected.$capture}`;
        if (context.ids.has(key)) {
            const kept = context.ids.get(key);
            return JSON.stringify(kept) === JSON.stringify(actual) ? null
                : differ(path, kept, actual, `expected the value seen before as "${expected.$capture}"`);
        }
        context.ids.set(key, actual);
        return null;
    }
    if (matcher === '$unordered') {
        if (!Array.isArray(actual))
            return differ(path, expected, actual, `expected an array, got ${kind(actual)}`);
        return matchUnordered(expected.$unordered, actual, context, path);
    }
    return matchPlain(expected, actual, context, path, false);
}

function matchPlain(expected, actual, context, path, literal) {
    const inner = literal ? (e, a, p) => matchPlain(e, a, context, p, true)
                          : (e, a, p) => matchValue(e, a, context, p);
    if (Array.isArray(expected)) {
        if (!Array.isArray(actual))
            return differ(path, expected, actual, `expected an array, got ${kind(actual)}`);
        if (expected.length !== actual.length) {
            return differ(path, expected, actual,
                `expected ${expected.length} elements, got ${actual.length}`);
        }
        for (let i = 0; i < expected.length; ++i) {
            const difference = inner(expected[i], actual[i], `${path}[${i}]`);
            if (difference)
                return difference;
        }
        return null;
    }
    if (expected !== null && typeof expected === 'object') {
        if (actual === null || typeof actual !== 'object' || Array.isArray(actual))
            return differ(path, expected, actual, `expected an object, got ${kind(actual)}`);
        for (const key of Object.keys(expected)) {
            const where = path ? `${path}.${key}` : key;
            if (!Object.prototype.hasOwnProperty.call(actual, key))
                return differ(where, expected[key], undefined, 'the member is missing');
            const difference = inner(expected[key], actual[key], where);
            if (difference)
                return difference;
        }
        for (const key of Object.keys(actual)) {
            if (!Object.prototype.hasOwnProperty.call(expected, key))
                return differ(path ? `${path}.${key}` : key, undefined, actual[key], 'a member that is not expected');
        }
        return null;
    }
    if (expected === actual)
        return null;
    return differ(path, expected, actual, kind(expected) === kind(actual) ? 'different values' : `expected ${kind(expected)}, got ${kind(actual)}`);
}

// Tries each assignment of actual elements to expected ones; the arrays of a case are
// small, so a backtracking search is enough.
function matchUnordered(expected, actual, context, path) {
    if (expected.length !== actual.length)
        return differ(path, expected, actual, `expected ${expected.length} elements in any order, got ${actual.length}`);
    const used = new Array(actual.length).fill(false);
    let firstFailure = null;
    const place = (i) => {
        if (i === expected.length)
            return true;
        for (let j = 0; j < actual.length; ++j) {
            if (used[j])
                continue;
            const saved = new Map(context.ids);
            const difference = matchValue(expected[i], actual[j], context, `${path}[${j}]`);
            if (!difference) {
                used[j] = true;
                if (place(i + 1))
                    return true;
                used[j] = false;
            } else if (!firstFailure) {
                firstFailure = difference;
            }
            context.ids = saved;
        }
        return false;
    };
    if (place(0))
        return null;
    return differ(path, expected, actual, `no order of the elements matches (first mismatch at ${firstFailure ? firstFailure.path : '?'}: ${firstFailure ? firstFailure.why : ''})`);
}

// A message to send with every {"$id": name} replaced by the id kept under that name.
function substitute(value, context) {
    const matcher = matcherOf(value);
    if (matcher === '$id') {
        if (!context.ids.has(value.$id))
            throw new Error(`the case sends the id "${value.$id}" before the host gave one`);
        return context.ids.get(value.$id);
    }
    if (matcher === '$capture') {
        const key = `capture:${value.$capture}`;
        if (!context.ids.has(key))
            throw new Error(`the case sends "${value.$capture}" before the peer chose it`);
        return context.ids.get(key);
    }
    if (matcher === '$ref') {
        if (context.shared[value.$ref] === undefined)
            throw new Error(`the case refers to "${value.$ref}", which shared.json lacks`);
        return substitute(context.shared[value.$ref], context);
    }
    if (matcher === '$literal')
        return value.$literal;
    if (Array.isArray(value))
        return value.map((element) => substitute(element, context));
    if (value !== null && typeof value === 'object') {
        const result = {};
        for (const key of Object.keys(value))
            result[key] = substitute(value[key], context);
        return result;
    }
    return value;
}

function describeDifference(difference) {
    return `at ${difference.path}: ${difference.why}; expected ${show(difference.expected)}, got ${show(difference.actual)}`;
}

module.exports = { match, substitute, describeDifference, show };
