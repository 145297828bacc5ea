// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
"use strict";
// The console texts that the protocol's description of the client gives keep its
// wording, typos included: pages and tests match them.

// The message types of the wire protocol, defined once for the client.
var QTarvelMessageTypes = {
    signal: 1,
    propertyUpdate: 2,
    init: 3,
    idle: 4,
    debug: 5,
    invokeMethod: 6,
    connectToSignal: 7,
    disconnectFromSignal: 8,
    setProperty: 9,
    response: 10
};

var QTarvel;
var QObject;

// One scope for the helpers below, so that the script adds no global names
// besides its three.
(function () {
    // Tables in this file are plain objects indexed with keys that the host chose
    // (object ids, request ids, member indices, member names). Every access with
    // such a key goes through these helpers, so that a key like "__proto__" or
    // "constructor" only ever names an own member and never reaches
    // Object.prototype, and a key that is not a string or a number (a malformed
    // message) finds nothing instead of throwing while it is converted.
    function isKey(key)
    {
        return typeof key === "string" || typeof key === "number";
    }

    function hasOwn(table, key)
    {
        return isKey(key) && Object.prototype.hasOwnProperty.call(table, key);
    }

    function ownValue(table, key)
    {
        return hasOwn(table, key) ? table[key] : undefined;
    }

    // Assignment would run an inherited "__proto__" setter or an accessor defined
    // earlier under the same name; defining the member replaces either, like a
    // plain assignment to a new name would create it.
    function setOwn(table, key, value)
    {
        Object.defineProperty(table, key, {
            value: value,
            writable: true,
            enumerable: true,
            configurable: true
        });
    }

    function isObject(value)
    {
        return value !== null && typeof value === "object";
    }

    function isDestroyedSignal(signalName)
    {
        return signalName === "destroyed" || signalName === "destroyed()" || signalName === "destroyed(QObject*)";
    }

    // The array entries of a description's list; anything else in it is skipped.
    function forEachEntry(list, handler)
    {
        if (!Array.isArray(list)) {
            return;
        }
        list.forEach(function (entry) {
            if (Array.isArray(entry)) {
                handler(entry);
            }
        });
    }

    // Host data concatenated into console texts: a JSON object whose own
    // "toString" and "valueOf" are not functions cannot be converted to text.
    function asText(value)
    {
        try {
            return String(value);
        } catch (e) {
            return Object.prototype.toString.call(value);
        }
    }

    // The same for JSON text: a document nested deeper than the stack reaches
    // parses, but does not turn back into text.
    function asJsonText(value)
    {
        try {
            return JSON.stringify(value);
        } catch (e) {
            return asText(value);
        }
    }

    // What the channel and other proxies need of a proxy, kept out of its
    // members, which page code may replace.
    var proxyInternals = new WeakMap();

    // Names that no member of a description takes on a proxy: the proxy's own
    // members, and those that the language gives a meaning of its own (a
    // "then" makes an object a thenable, which await and promises call; String()
    // calls "toString" and "valueOf"; JSON.stringify calls "toJSON"). Every
    // described member, reserved or not, is in the proxy's __members__ under its
    // own name. The members of Object.prototype are also read when the script
    // loads, for engines and pages that have more than the standard ones.
    var reservedNames = {};
    ["__id__", "__objectSignals__", "__propertyCache__", "__members__",
     "unwrapQObject", "unwrapProperties", "propertyUpdate", "signalEmitted",
     "then", "toJSON",
     "constructor", "__proto__", "hasOwnProperty", "isPrototypeOf", "propertyIsEnumerable",
     "toString", "toLocaleString", "valueOf",
     "__defineGetter__", "__defineSetter__", "__lookupGetter__", "__lookupSetter__"
    ].concat(Object.getOwnPropertyNames(Object.prototype)).forEach(function (name) {
        setOwn(reservedNames, name, true);
    });

    function isReserved(name)
    {
        return hasOwn(reservedNames, name);
    }

    // What String() and template literals make of an object whose own keys do not
    // replace its conversion.
    function plainObjectText()
    {
        return Object.prototype.toString.call(this);
    }

    // An enumeration of a description as its proxy holds it: a table of its own, whose
    // keys are own data members whatever their names, and which turns into text as any
    // object does, also with keys named "toString" and "valueOf". The conversion is a
    // symbol, which no key of the host can name, and it is not enumerable, so that
    // listings, copies and JSON show the keys alone.
    function enumerationTable(keys)
    {
        if (!isObject(keys) || Array.isArray(keys)) {
            return keys;
        }
        var table = {};
        Object.keys(keys).forEach(function (key) {
            setOwn(table, key, keys[key]);
        });
        if (typeof Symbol === "function" && typeof Symbol.toPrimitive === "symbol") {
            Object.defineProperty(table, Symbol.toPrimitive, {value: plainObjectText, configurable: true});
        }
        return table;
    }

    // The same for a channel: its state, options and pending timers live here
    // and behind accessors on QTarvel.prototype, so that its own members stay
    // the ones every client has.
    var channelInternals = new WeakMap();

    // How the client itself handles the answer to one of its requests (a method
    // call, the init, a write or a subscription), keyed by the answer callback
    // that execCallbacks holds for it.
    var requestRecords = new WeakMap();

    // The protocol extensions this client speaks, with their versions. The
    // client itself reads nothing of "types": it adds type information to the
    // descriptions, for tools that build forms or declarations from them.
    var supportedExtensions = {errors: 1, types: 1, calls: 1, liveness: 1, models: 1};

    // The messages of the calls extension, outside the table that every client
    // speaks: progress of a call (host to client) and its cancellation.
    var callsMessageTypes = {progress: 11, cancel: 12};

    // Options name the extensions a channel asks for: {errors: true, types: true}.
    function askedExtensions(settings)
    {
        var asked = null;
        Object.keys(supportedExtensions).forEach(function (name) {
            if (settings[name]) {
                asked = asked || {};
                setOwn(asked, name, supportedExtensions[name]);
            }
        });
        return asked;
    }

    // A proxy's entry point for the channel: its member, also when script code
    // replaced it, or its own function when script code removed it.
    function callProxy(object, functionName, args)
    {
        var target = object[functionName];
        var internals = proxyInternals.get(object);
        if (typeof target !== "function" && internals !== undefined) {
            target = internals[functionName];
        }
        return target.apply(object, args);
    }

    function proxyId(proxy)
    {
        var internals = proxyInternals.get(proxy);
        return internals !== undefined ? internals.id : proxy.__id__;
    }

    // Why a call failed: `code` is one of the host's codes (such as
    // "unknownMethod") or "closed" or "timeout"; `details` holds whatever else the
    // host sent with it (such as "candidates").
    class QTarvelError extends Error {
        constructor(code, message, details)
        {
            super(message);
            this.name = "QTarvelError";
            this.code = code;
            this.details = details || {};
        }
    }

    function closedError(message)
    {
        return new QTarvelError("closed", message || "The connection to the host is closed.");
    }

    function errorFromHost(error)
    {
        var details = {};
        Object.keys(error).forEach(function (key) {
            if (key !== "code" && key !== "message") {
                setOwn(details, key, error[key]);
            }
        });
        var code = typeof error.code === "string" ? error.code : "unknown";
        var message = typeof error.message === "string" ? error.message : "The host refused the request (" + code + ").";
        return new QTarvelError(code, message, details);
    }

    // Milliseconds, or 0 for no timeout. Timers are the engine's setTimeout,
    // which a plain QJSEngine lacks; asking for a timeout there is a mistake
    // better found at once.
    function checkedTimeout(value, what)
    {
        if (value === undefined || value === null || value === 0 || value === Infinity) {
            return 0;
        }
        if (typeof value !== "number" || !(value > 0)) {
            throw new TypeError("QTarvel: " + what + " must be a positive number of milliseconds");
        }
        if (typeof setTimeout !== "function") {
            throw new TypeError("QTarvel: " + what + " needs setTimeout, which this script engine does not have");
        }
        return value;
    }

    // liveness: true or {interval, timeout} in milliseconds: a heartbeat every
    // interval, and the connection given up when the host then sends nothing
    // for timeout.
    var defaultLiveness = {interval: 5000, timeout: 10000};
    function livenessSettings(value)
    {
        if (value === undefined || value === null || value === false) {
            return null;
        }
        if (value === true) {
            value = {};
        }
        if (!isObject(value)) {
            throw new TypeError("QTarvel: the liveness option must be true, false or {interval, timeout}");
        }
        var settings = {};
        ["interval", "timeout"].forEach(function (key) {
            var given = value[key] === undefined ? defaultLiveness[key] : value[key];
            settings[key] = checkedTimeout(given, "liveness." + key);
            if (settings[key] === 0) {
                throw new TypeError("QTarvel: liveness." + key + " must be a positive number of milliseconds");
            }
        });
        return settings;
    }

    // The error a channel closes with when its host stopped answering; the
    // connection that reconnects keeps it as the reason.
    var silenceErrors = new WeakSet();
    // The liveness extension's message; kept out of QTarvelMessageTypes, which
    // pages know as the protocol's ten types.
    var heartbeatType = 16;
    function silenceError(timeout)
    {
        var error = closedError("The host sent nothing for " + timeout + " ms after a heartbeat.");
        silenceErrors.add(error);
        return error;
    }

    // Runs every function, also when one of them throws; the first exception is
    // thrown again once all have run, so that no caller is left waiting.
    function runAll(functions)
    {
        var failure = null;
        functions.forEach(function (run) {
            try {
                run();
            } catch (e) {
                if (failure === null) {
                    failure = {error: e};
                }
            }
        });
        if (failure !== null) {
            throw failure.error;
        }
    }

    function settleRecord(record)
    {
        record.settled = true;
        if (record.timer !== null) {
            clearTimeout(record.timer);
            record.timer = null;
        }
    }

    function timeoutError(timeout)
    {
        return new QTarvelError("timeout", "No answer from the host within " + timeout + " ms.");
    }

    // A request that JSON cannot carry: a BigInt or a cycle among its arguments.
    function unsendableError(error)
    {
        var unsendable = new QTarvelError("argumentNotConvertible", "The request cannot be sent as JSON: " + error.message);
        unsendableErrors.add(unsendable);
        return unsendable;
    }
    var unsendableErrors = new WeakSet();
    function isUnsendableError(error)
    {
        return unsendableErrors.has(error);
    }

    // Sends a request whose answer the client handles itself: handlers.answer
    // gets the answer's data, handlers.fail a QTarvelError when the host refuses
    // the request (with the errors extension), when no answer comes in time, or
    // when the channel closes first. A stand-in channel without internals gets a
    // plain exec with an answer callback. Returns what cancel(error) gives up on
    // the answer with, or null when the request settled or could not be sent.
    function sendRequest(channel, message, handlers, timeout)
    {
        var internals = channelInternals.get(channel);
        if (internals === undefined) {
            channel.exec(message, function (data) {
                handlers.answer(data);
            });
            return null;
        }
        if (internals.state === "closed") {
            handlers.fail(internals.closeError);
            return null;
        }
        var record = {settled: false, timer: null, handlers: handlers, message: null};
        var callback = function (data) {
            settleRecord(record);
            handlers.answer(data, record.message);
        };
        requestRecords.set(callback, record);
        try {
            channel.exec(message, callback);
        } catch (error) {
            if (!isUnsendableError(error)) {
                throw error;
            }
            settleRecord(record);
            handlers.fail(error);
            return null;
        }
        if (record.settled || channel.execCallbacks[message.id] !== callback) {
            return null;
        }
        var id = message.id;
        var request = {
            // tellHost: with the calls extension, the host is asked to cancel the call.
            cancel: function (error, tellHost) {
                if (record.settled) {
                    return;
                }
                settleRecord(record);
                if (ownValue(channel.execCallbacks, id) === callback) {
                    delete channel.execCallbacks[id];
                    // A late answer is expected, not an error.
                    setOwn(internals.expired, id, true);
                    if (tellHost && callsEnabled(channel)) {
                        channel.exec({type: callsMessageTypes.cancel, call: id});
                    }
                }
                handlers.fail(error);
            }
        };
        if (timeout) {
            record.timer = setTimeout(function () {
                record.timer = null;
                request.cancel(timeoutError(timeout));
            }, timeout);
        }
        return request;
    }

    // Page code's calls and writes on a channel of QTarvel.connect with
    // queueWhileReconnecting wait here while it reconnects; once the refreshed
    // channel is open they go out in the order they were made. While entries are
    // left, new ones line up behind them, so that nothing overtakes.
    function waitsInQueue(internals)
    {
        var queue = internals !== undefined ? internals.queue : null;
        return queue !== null && (queue.holding || queue.entries.length > 0);
    }

    // entry: {dispatch(), fail(error)}. Returns false, having failed the entry,
    // when the queue is full.
    function enqueue(internals, entry)
    {
        var queue = internals.queue;
        if (queue.entries.length >= queue.limit) {
            entry.fail(new QTarvelError("queueFull", "Already " + queue.limit
                                        + " calls and writes wait for the connection to the host."));
            return false;
        }
        queue.entries.push(entry);
        return true;
    }

    function dequeue(internals, entry)
    {
        var entries = internals.queue !== null ? internals.queue.entries : [];
        var position = entries.indexOf(entry);
        if (position !== -1) {
            entries.splice(position, 1);
        }
    }

    function abortedError(signal)
    {
        return new QTarvelError("aborted", "The call was aborted.", {reason: signal.reason});
    }

    // An AbortSignal, or anything that behaves like one; engines without one
    // (a plain QJSEngine) cannot pass one.
    function checkedSignal(signal)
    {
        if (signal === undefined || signal === null) {
            return null;
        }
        if (!isObject(signal) || typeof signal.aborted !== "boolean" || typeof signal.addEventListener !== "function"
            || typeof signal.removeEventListener !== "function") {
            throw new TypeError("QTarvel: the signal option must be an AbortSignal");
        }
        return signal;
    }

    // One method call from the call until it settles: sent at once or after the
    // queue, ended by its timeout (counted from the call) or its abort signal,
    // whichever comes first. message() builds what is sent, or returns a
    // QTarvelError when the call can no longer be made.
    function startCall(channel, message, handlers, timeout, signal)
    {
        var internals = channelInternals.get(channel);
        if (signal !== null && signal.aborted) {
            handlers.fail(abortedError(signal));
            return;
        }
        if (internals === undefined) {
            sendRequest(channel, message(), handlers, 0);
            return;
        }
        var settled = false;
        var timer = null;
        var sent = null;
        var onAbort = null;
        var entry = null;
        var finish = function () {
            settled = true;
            if (timer !== null) {
                clearTimeout(timer);
                timer = null;
            }
            if (onAbort !== null) {
                signal.removeEventListener("abort", onAbort);
                onAbort = null;
            }
            if (entry !== null) {
                dequeue(internals, entry);
                entry = null;
            }
        };
        var settling = {
            answer: function (data, response) {
                if (!settled) {
                    finish();
                    handlers.answer(data, response);
                }
            },
            fail: function (error) {
                if (!settled) {
                    finish();
                    handlers.fail(error);
                }
            },
            progress: function (value) {
                if (!settled && typeof handlers.progress === "function") {
                    handlers.progress(value);
                }
            }
        };
        var cancel = function (error, tellHost) {
            if (sent !== null) {
                sent.cancel(error, tellHost);
            }
            settling.fail(error);
        };
        var dispatch = function () {
            entry = null;
            var built = message();
            if (built instanceof QTarvelError) {
                settling.fail(built);
                return;
            }
            sent = sendRequest(channel, built, settling, 0);
        };
        if (waitsInQueue(internals)) {
            entry = {dispatch: dispatch, fail: settling.fail};
            if (!enqueue(internals, entry)) {
                return;
            }
        }
        if (timeout) {
            timer = setTimeout(function () {
                timer = null;
                cancel(timeoutError(timeout));
            }, timeout);
        }
        if (signal !== null) {
            onAbort = function () {
                cancel(abortedError(signal), true);
            };
            signal.addEventListener("abort", onAbort);
        }
        if (entry === null) {
            dispatch();
        }
    }

    // An error that no caller waits for, such as a refused property write: the
    // channel's onerror hears it, or the console.
    function reportError(channel, error)
    {
        var internals = channelInternals.get(channel);
        if (internals !== undefined && typeof internals.onerror === "function") {
            internals.onerror.call(channel, error);
        } else {
            console.error("QTarvel: " + error.message);
        }
    }

    function callsEnabled(channel)
    {
        var internals = channelInternals.get(channel);
        return internals !== undefined && internals.state !== "closed" && hasOwn(internals.extensions, "calls");
    }

    function checkedProgressCallback(onProgress)
    {
        if (onProgress === undefined || onProgress === null) {
            return null;
        }
        if (typeof onProgress !== "function") {
            throw new TypeError("QTarvel: the onProgress option must be a function");
        }
        return onProgress;
    }

    function errorsEnabled(channel)
    {
        var internals = channelInternals.get(channel);
        return internals !== undefined && internals.state !== "closed" && hasOwn(internals.extensions, "errors");
    }

    QTarvel = function QTarvel(transport, initCallback, options)
    {
        // typeof null is "object": null and undefined have no members to read.
        var transportIsObject = typeof transport === "object" && transport !== null;
        if (!transportIsObject || typeof transport.send !== "function") {
            var sendType = transport === null || transport === undefined ? "undefined" : typeof transport.send;
            console.error("The QTarvel expects a transport object with a send function and onmessage callback property." +
                          " Given is: transport: " + typeof transport + ", transport.send: " + sendType);
            return;
        }
        if (initCallback && typeof initCallback !== "function") {
            throw new TypeError("QTarvel: initCallback must be a function");
        }
        if (options !== undefined && options !== null && typeof options !== "object") {
            throw new TypeError("QTarvel: options must be an object");
        }

        var channel = this;
        var settings = isObject(options) ? options : {};
        var internals = {
            // With options the page uses this client's own additions to the
            // call conventions (an error callback after the callback).
            extendedCalls: isObject(options),
            askedExtensions: askedExtensions(settings),
            timeout: checkedTimeout(settings.timeout, "the timeout option"),
            liveness: livenessSettings(settings.liveness),
            heartbeat: null,
            state: "connecting",
            closeError: null,
            extensions: {},
            expired: {},
            transport: transport,
            detachTransport: function () {},
            refresh: null,
            ready: null,
            // Set by QTarvel.connect with queueWhileReconnecting: {limit, entries,
            // holding}, holding while the connection is down or initialising again.
            queue: null,
            onclose: typeof settings.onclose === "function" ? settings.onclose : null,
            onerror: typeof settings.onerror === "function" ? settings.onerror : null
        };
        channelInternals.set(this, internals);
        this.transport = transport;

        this.send = function (data)
        {
            if (typeof data !== "string") {
                try {
                    data = JSON.stringify(data);
                } catch (error) {
                    // A BigInt or a cycle among the values: nothing goes out.
                    throw error instanceof TypeError ? unsendableError(error) : error;
                }
            }
            channel.transport.send(data);
        };

        // Each transport gets its own handler: once the channel has closed or
        // moved to another transport, what the old one still delivers is ignored.
        function messageHandler(attached)
        {
            return function (message) {
                if (internals.transport !== attached || internals.state === "closed") {
                    return;
                }
                internals.heard();
                var rawData = message === null || message === undefined ? undefined : message.data;
                var data = rawData;
                if (typeof data === "string") {
                    try {
                        data = JSON.parse(data);
                    } catch (e) {
                        console.error("invalid JSON message received:", rawData);
                        return;
                    }
                }
                switch (isObject(data) ? data.type : undefined) {
                case QTarvelMessageTypes.signal:
                    channel.handleSignal(data);
                    break;
                case QTarvelMessageTypes.response:
                    channel.handleResponse(data);
                    break;
                case QTarvelMessageTypes.propertyUpdate:
                    channel.handlePropertyUpdate(data);
                    break;
                case modelChangedType:
                    if (!hasOwn(internals.extensions, "models")) {
                        console.error("invalid message received:", rawData);
                        break;
                    }
                    handleModelChanged(channel, data);
                    // Model changes are paced by the same acknowledgement as property updates.
                    channel.exec({type: QTarvelMessageTypes.idle});
                    break;
                case callsMessageTypes.progress:
                    if (hasOwn(internals.extensions, "calls")) {
                        handleProgress(data);
                        break;
                    }
                    console.error("invalid message received:", rawData);
                    break;
                default:
                    console.error("invalid message received:", rawData);
                    break;
                }
            };
        }

        this.transport.onmessage = messageHandler(transport);

        this.execCallbacks = {};
        this.execId = 0;
        this.exec = function (data, callback)
        {
            if (internals.state === "closed") {
                return;
            }
            if (!callback) {
                channel.send(data);
                return;
            }
            if (typeof callback !== "function") {
                throw new TypeError("QTarvel.exec: callback must be a function");
            }
            if (!isObject(data)) {
                throw new TypeError("QTarvel.exec: a message with a callback must be an object");
            }
            if (channel.execId === Number.MAX_VALUE) {
                // Number.MIN_VALUE is the smallest positive number.
                channel.execId = Number.MIN_VALUE;
            }
            if (Object.prototype.hasOwnProperty.call(data, "id")) {
                console.error("Cannot exec message with property id: " + JSON.stringify(data));
                return;
            }
            data.id = channel.execId++;
            // Recorded before sending: a transport may answer inside send().
            channel.execCallbacks[data.id] = callback;
            try {
                channel.send(data);
            } catch (error) {
                delete channel.execCallbacks[data.id];
                throw error;
            }
        };

        this.objects = {};

        this.handleSignal = function (message)
        {
            var object = ownValue(channel.objects, message.object);
            if (object) {
                callProxy(object, "signalEmitted", [message.signal, message.args]);
            } else {
                console.warn("Unhandled signal: " + asText(message.object) + "::" + asText(message.signal));
            }
        };

        this.handleResponse = function (message)
        {
            if (!Object.prototype.hasOwnProperty.call(message, "id")) {
                console.error("Invalid response message received: ", asJsonText(message));
                return;
            }
            var callbacks = channel.execCallbacks;
            var callback = ownValue(callbacks, message.id);
            if (typeof callback !== "function") {
                if (hasOwn(internals.expired, message.id)) {
                    delete internals.expired[message.id];
                    return;
                }
                console.error("Response without pending request received: ", asJsonText(message));
                return;
            }
            var record = requestRecords.get(callback);
            if (record !== undefined) {
                settleRecord(record);
                if (hasOwn(internals.extensions, "errors") && isObject(message.error)) {
                    delete callbacks[message.id];
                    record.handlers.fail(errorFromHost(message.error));
                    return;
                }
                record.message = message;
            }
            try {
                callback(message.data);
            } finally {
                delete callbacks[message.id];
            }
        };

        // Progress of a call of the calls extension, for its onProgress option;
        // progress of a call that settled here already is dropped silently.
        function handleProgress(message)
        {
            var callback = ownValue(channel.execCallbacks, message.id);
            var record = typeof callback === "function" ? requestRecords.get(callback) : undefined;
            if (record === undefined) {
                if (!hasOwn(internals.expired, message.id)) {
                    console.error("Progress without pending request received: ", asJsonText(message));
                }
                return;
            }
            if (typeof record.handlers.progress === "function") {
                try {
                    record.handlers.progress(message.progress);
                } catch (e) {
                    console.error("Exception in a progress callback:", e);
                }
            }
        }

        this.handlePropertyUpdate = function (message)
        {
            var entries = Array.isArray(message.data) ? message.data : [];
            for (var i = 0; i < entries.length; ++i) {
                var entry = isObject(entries[i]) ? entries[i] : {};
                var object = ownValue(channel.objects, entry.object);
                if (object) {
                    // Page code runs in the change callbacks: whatever it throws, the
                    // other entries are applied and the batch is acknowledged below.
                    try {
                        callProxy(object, "propertyUpdate", [entry.signals, entry.properties]);
                    } catch (e) {
                        console.error("Exception in a property update callback of " + asText(entry.object) + ":", e);
                    }
                } else {
                    console.warn("Unhandled property update: " + asText(entry.object));
                }
            }
            // Sent for every update message, whatever it held: the host sends its
            // next batch only after this idle.
            channel.exec({type: QTarvelMessageTypes.idle});
        };

        this.debug = function (message)
        {
            channel.send({type: QTarvelMessageTypes.debug, data: message});
        };

        function transportLost()
        {
            internals.close(closedError("The connection to the host closed."));
        }

        // A transport with addEventListener (a WebSocket) tells of its end; any
        // other transport's owner calls close().
        internals.attach = function (attached)
        {
            internals.detachTransport();
            if (attached !== internals.transport) {
                internals.transport = attached;
                channel.transport = attached;
                attached.onmessage = messageHandler(attached);
            }
            if (typeof attached.addEventListener === "function") {
                attached.addEventListener("close", transportLost);
                attached.addEventListener("error", transportLost);
                internals.detachTransport = function () {
                    internals.detachTransport = function () {};
                    if (typeof attached.removeEventListener === "function") {
                        attached.removeEventListener("close", transportLost);
                        attached.removeEventListener("error", transportLost);
                    }
                };
            }
        };

        // With liveness confirmed, a heartbeat goes out every interval; when the
        // host sends nothing at all within the timeout after one, its event loop
        // or the network is stuck and the channel closes, as a lost connection
        // would (QTarvel.connect then reconnects).
        internals.startHeartbeat = function ()
        {
            internals.stopHeartbeat();
            var liveness = internals.liveness;
            if (liveness === null || !hasOwn(internals.extensions, "liveness")) {
                return;
            }
            var heartbeat = internals.heartbeat = {deadline: null, timer: null};
            heartbeat.timer = setInterval(function () {
                if (heartbeat.deadline !== null || internals.heartbeat !== heartbeat) {
                    return;
                }
                heartbeat.deadline = setTimeout(function () {
                    var transport = internals.transport;
                    if (internals.close(silenceError(liveness.timeout)) && typeof transport.close === "function") {
                        transport.close();
                    }
                }, liveness.timeout);
                channel.exec({type: heartbeatType}, function () {});
            }, liveness.interval);
        };
        internals.heard = function ()
        {
            var heartbeat = internals.heartbeat;
            if (heartbeat !== null && heartbeat.deadline !== null) {
                clearTimeout(heartbeat.deadline);
                heartbeat.deadline = null;
            }
        };
        internals.stopHeartbeat = function ()
        {
            var heartbeat = internals.heartbeat;
            if (heartbeat !== null) {
                clearInterval(heartbeat.timer);
                if (heartbeat.deadline !== null) {
                    clearTimeout(heartbeat.deadline);
                }
                internals.heartbeat = null;
            }
        };

        // Rejects every pending request and the pending init at once; later
        // requests fail at once too.
        internals.close = function (error)
        {
            if (internals.state === "closed") {
                return false;
            }
            internals.stopHeartbeat();
            // What the host kept of its models went with the connection: the model
            // proxies of this connection are closed, and a later close() of one of them
            // sends nothing that could close the model opened again after a reconnection.
            var heldModels = openModels.get(channel);
            openModels.delete(channel);
            if (heldModels !== undefined) {
                Object.keys(heldModels).forEach(function (modelId) {
                    heldModels[modelId].forget();
                });
            }
            internals.state = "closed";
            internals.closeError = error;
            internals.refresh = null;
            internals.detachTransport();
            var failed = [];
            var callbacks = channel.execCallbacks;
            Object.keys(callbacks).forEach(function (id) {
                var record = requestRecords.get(callbacks[id]);
                delete callbacks[id];
                if (record !== undefined && !record.settled) {
                    settleRecord(record);
                    failed.push(function () {
                        record.handlers.fail(error);
                    });
                }
            });
            internals.expired = {};
            if (internals.ready !== null && internals.ready.pending) {
                internals.ready.settle(false, error);
            }
            if (internals.onclose !== null) {
                failed.push(function () {
                    internals.onclose.call(channel, error);
                });
            }
            runAll(failed);
            return true;
        };

        // Sends what waited, in order, unless the connection drops again meanwhile.
        internals.flushQueue = function ()
        {
            var queue = internals.queue;
            queue.holding = false;
            var failures = [];
            while (queue.entries.length > 0 && !queue.holding && internals.state === "open") {
                try {
                    queue.entries.shift().dispatch();
                } catch (e) {
                    failures.push(e);
                }
            }
            failures.forEach(function (e) {
                console.error("Exception in a callback while waiting calls were sent:", e);
            });
        };

        // The connection is closed for good: nothing that waits will be sent.
        internals.releaseQueue = function (error)
        {
            var queue = internals.queue;
            if (queue === null) {
                return;
            }
            queue.holding = false;
            var entries = queue.entries;
            queue.entries = [];
            runAll(entries.map(function (entry) {
                return function () {
                    entry.fail(error);
                };
            }));
        };

        internals.initialise = function (readyCallback)
        {
            var message = {type: QTarvelMessageTypes.init};
            if (internals.askedExtensions !== null) {
                message.extensions = internals.askedExtensions;
            }
            sendRequest(channel, message, {
                answer: function (data, response) {
                    internals.extensions = {};
                    var confirmed = isObject(response) && isObject(response.extensions) ? response.extensions : {};
                    Object.keys(internals.askedExtensions || {}).forEach(function (name) {
                        if (hasOwn(confirmed, name)) {
                            setOwn(internals.extensions, name, confirmed[name]);
                        }
                    });
                    var descriptions = isObject(data) ? data : {};
                    // Page code runs in the callbacks below: without the idle at the
                    // end the host would send no property updates, whatever it throws.
                    try {
                        if (internals.refresh !== null) {
                            refreshProxies(descriptions);
                        } else {
                            buildProxies(descriptions);
                        }
                    } catch (e) {
                        console.error("Exception in a callback while the objects were described:", e);
                    }
                    internals.state = "open";
                    internals.startHeartbeat();
                    if (internals.queue !== null) {
                        internals.flushQueue();
                    }
                    if (internals.ready !== null && internals.ready.pending) {
                        internals.ready.settle(true, channel);
                    }
                    if (readyCallback) {
                        try {
                            readyCallback(channel);
                        } catch (e) {
                            console.error("Exception in the init callback:", e);
                        }
                    }
                    channel.exec({type: QTarvelMessageTypes.idle});
                },
                fail: function (error) {
                    // A channel without its objects is of no use: a refused or
                    // timed-out init ends it.
                    if (internals.close(error) && typeof internals.transport.close === "function") {
                        internals.transport.close();
                    }
                }
            }, internals.timeout);
        };

        function buildProxies(descriptions)
        {
            Object.keys(descriptions).forEach(function (objectName) {
                new QObject(objectName, descriptions[objectName], channel);
            });

            // Property values may refer to any described object, so they are
            // unwrapped only once every proxy exists.
            Object.keys(channel.objects).forEach(function (objectName) {
                callProxy(channel.objects[objectName], "unwrapProperties", []);
            });
        }

        // After a reconnection: the proxies that page code holds are described
        // anew in place; those whose objects the host no longer has are reported
        // destroyed.
        function refreshProxies(descriptions)
        {
            var stale = internals.refresh.stale;
            var refreshed = internals.refresh.refreshed;
            var made = [];
            Object.keys(descriptions).forEach(function (objectName) {
                var existing = ownValue(stale, objectName);
                if (existing !== undefined) {
                    delete stale[objectName];
                    proxyInternals.get(existing).redescribe(descriptions[objectName]);
                    refreshed.push(existing);
                } else {
                    made.push(new QObject(objectName, descriptions[objectName], channel));
                }
            });
            // Unwrapping may refresh wrapped proxies that the host still has, as
            // it finds references to them.
            refreshed.concat(made).forEach(function (proxy) {
                callProxy(proxy, "unwrapProperties", []);
            });
            internals.refresh = null;
            var effects = [];
            Object.keys(stale).forEach(function (objectId) {
                effects.push(function () {
                    proxyInternals.get(stale[objectId]).reportGone();
                });
            });
            refreshed.forEach(function (proxy) {
                proxyInternals.get(proxy).resubscribe();
            });
            refreshed.forEach(function (proxy) {
                effects.push(function () {
                    proxyInternals.get(proxy).notifyChanges();
                });
            });
            runAll(effects);
        }

        // Only now, with every member in place, because a transport may answer
        // synchronously inside send().
        internals.attach(transport);
        internals.initialise(initCallback);
    };

    function channelState(channel)
    {
        var internals = channelInternals.get(channel);
        if (internals === undefined) {
            throw new TypeError("QTarvel: not a working channel");
        }
        return internals;
    }

    function handlerAccessor(name)
    {
        return {
            configurable: true,
            get: function () {
                var internals = channelInternals.get(this);
                return internals !== undefined ? internals[name] : null;
            },
            set: function (handler) {
                if (handler !== null && handler !== undefined && typeof handler !== "function") {
                    throw new TypeError("QTarvel: " + name + " must be a function or null");
                }
                channelState(this)[name] = handler || null;
            }
        };
    }

    Object.defineProperties(QTarvel.prototype, {
        // "connecting" until the init answer, then "open", and "closed" once the
        // transport closed or close() was called.
        state: {
            configurable: true,
            get: function () {
                var internals = channelInternals.get(this);
                return internals !== undefined ? internals.state : "closed";
            }
        },
        // The extensions the host confirmed, by name with their versions.
        extensions: {
            configurable: true,
            get: function () {
                var internals = channelInternals.get(this);
                var copy = {};
                if (internals !== undefined) {
                    Object.keys(internals.extensions).forEach(function (name) {
                        copy[name] = internals.extensions[name];
                    });
                }
                return copy;
            }
        },
        // A promise for the channel once its objects exist; it rejects when the
        // channel closes first. Made on first use, so that an unused one cannot
        // be an unhandled rejection.
        ready: {
            configurable: true,
            get: function () {
                var internals = channelState(this);
                if (typeof Promise !== "function") {
                    return undefined;
                }
                if (internals.ready === null) {
                    var ready = internals.ready = {pending: true};
                    ready.promise = new Promise(function (resolve, reject) {
                        ready.settle = function (resolved, value) {
                            ready.pending = false;
                            (resolved ? resolve : reject)(value);
                        };
                    });
                    if (internals.state === "open") {
                        ready.settle(true, this);
                    } else if (internals.state === "closed") {
                        ready.settle(false, internals.closeError);
                    }
                }
                return internals.ready.promise;
            }
        },
        onclose: handlerAccessor("onclose"),
        onerror: handlerAccessor("onerror"),
        close: {
            configurable: true,
            writable: true,
            value: function () {
                var internals = channelState(this);
                var transport = internals.transport;
                var error = closedError("The channel was closed.");
                var closing = internals.close(error);
                internals.releaseQueue(error);
                if (closing && typeof transport.close === "function") {
                    transport.close();
                }
            }
        },
        // channel.openModel(proxy or id): a published QAbstractItemModel as a model
        // proxy, with the models extension (option models: true).
        openModel: {
            configurable: true,
            writable: true,
            value: function (target) {
                return openModel(this, target);
            }
        },
        // Carries the channel over to a new transport after the old one closed:
        // it initialises again and refreshes its proxies in place, so that page
        // code keeps its proxies and signal connections.
        reconnect: {
            configurable: true,
            writable: true,
            value: function (transport, readyCallback) {
                var internals = channelState(this);
                if (!isObject(transport) || typeof transport.send !== "function") {
                    throw new TypeError("QTarvel.reconnect: the transport needs a send function");
                }
                if (readyCallback && typeof readyCallback !== "function") {
                    throw new TypeError("QTarvel.reconnect: readyCallback must be a function");
                }
                internals.close(closedError("The channel moved to another transport."));
                var stale = {};
                var objects = this.objects;
                Object.keys(objects).forEach(function (objectId) {
                    if (proxyInternals.get(objects[objectId]) !== undefined) {
                        setOwn(stale, objectId, objects[objectId]);
                    }
                });
                internals.refresh = {stale: stale, refreshed: []};
                internals.state = "connecting";
                internals.closeError = null;
                internals.extensions = {};
                internals.ready = null;
                internals.attach(transport);
                internals.initialise(readyCallback);
            }
        }
    });

    // The models extension: a published QAbstractItemModel opened as a model, read by
    // windows of rows that the host keeps up to date.
    var modelMessageTypes = {open: 20, fetch: 21, setData: 22, close: 23};
    var modelChangedType = 24;
    var openModels = new WeakMap(); // channel -> {model id: QTarvelModel}

    function modelRequest(channel, message)
    {
        return new Promise(function (resolve, reject) {
            sendRequest(channel, message, {
                answer: function (data) {
                    if (data === null || data === undefined) {
                        reject(new QTarvelError("refused", "The host refused the model request."));
                    } else {
                        resolve(data);
                    }
                },
                fail: reject
            }, channelInternals.get(channel).timeout);
        });
    }

    // A row: the roles of its first column, with every column's in `cells`.
    function modelRow(cells, flags, hasChildren)
    {
        var row = {};
        var first = isObject(cells[0]) ? cells[0] : {};
        Object.keys(first).forEach(function (role) {
            setOwn(row, role, first[role]);
        });
        Object.defineProperty(row, "cells", {value: cells, writable: true, configurable: true});
        if (flags !== undefined) {
            Object.defineProperty(row, "flags", {value: flags, writable: true, configurable: true});
        }
        if (hasChildren !== undefined) {
            Object.defineProperty(row, "hasChildren", {value: hasChildren, writable: true, configurable: true});
        }
        return row;
    }

    function QTarvelModelWindow(model, name, options)
    {
        this.model = model;
        this.name = name;
        this.parent = Array.isArray(options.parent) ? options.parent.slice() : [];
        this.count = 0;
        this.first = 0;
        this.rowCount = 0;
        this.columnCount = 0;
        this.rows = [];
        this.closed = false;
        this.onchange = null;
        this.options = options;
    }

    QTarvelModelWindow.prototype.take = function (entry)
    {
        var window = this;
        if (typeof entry.rows === "number") {
            window.rowCount = entry.rows;
        }
        if (typeof entry.columns === "number") {
            window.columnCount = entry.columns;
        }
        if (typeof entry.first === "number") {
            window.first = entry.first;
        }
        if (Array.isArray(entry.data)) {
            var flags = Array.isArray(entry.flags) ? entry.flags : [];
            var children = Array.isArray(entry.children) ? entry.children : [];
            window.rows.length = 0;
            entry.data.forEach(function (cells, i) {
                window.rows.push(modelRow(Array.isArray(cells) ? window.model.unwrap(cells) : [], flags[i], children[i]));
            });
        }
        (Array.isArray(entry.cells) ? entry.cells : []).forEach(function (cell) {
            if (!Array.isArray(cell) || !isObject(cell[2])) {
                return;
            }
            var row = window.rows[cell[0] - window.first];
            if (row === undefined) {
                return;
            }
            var column = cell[1];
            var values = isObject(row.cells[column]) ? row.cells[column] : {};
            var changed = window.model.unwrap(cell[2]);
            Object.keys(changed).forEach(function (role) {
                setOwn(values, role, changed[role] === null ? undefined : changed[role]);
                if (column === 0) {
                    setOwn(row, role, values[role]);
                }
            });
            row.cells[column] = values;
        });
    };

    // Shows `count` rows from `first` instead.
    QTarvelModelWindow.prototype.moveTo = function (first, count)
    {
        return this.model.window(first, count === undefined ? this.count : count,
            Object.assign({}, this.options, {name: this.name}));
    };

    QTarvelModelWindow.prototype.close = function ()
    {
        var model = this.model;
        if (this.closed) {
            return;
        }
        this.closed = true;
        delete model.windows[this.name];
        if (!model.closed && model.channel.state === "open") {
            model.channel.exec({type: modelMessageTypes.close, object: model.id, window: this.name});
        }
    };

    function QTarvelModel(channel, id, answer)
    {
        this.channel = channel;
        this.id = id;
        this.roles = isObject(answer.roles) ? answer.roles : {};
        this.roleNames = Object.keys(this.roles);
        this.rowCount = typeof answer.rows === "number" ? answer.rows : 0;
        this.columnCount = typeof answer.columns === "number" ? answer.columns : 0;
        this.headers = Array.isArray(answer.headers) ? answer.headers : [];
        this.windows = {};
        this.listeners = {};
        this.nextWindow = 0;
        this.closed = false;
        // Objects in the rows arrive as references, which the model's proxy turns into
        // proxies as it does for its method results.
        var proxy = ownValue(channel.objects, id);
        var unwrap = proxy !== undefined && typeof proxy.unwrapQObject === "function" ? proxy.unwrapQObject : function (value) {
            return value;
        };
        Object.defineProperty(this, "unwrap", {value: unwrap});
    }

    // A live window: its rows are kept as the model changes, and its onchange hears it.
    QTarvelModel.prototype.window = function (first, count, options)
    {
        var model = this;
        var settings = isObject(options) ? options : {};
        var name = typeof settings.name === "string" && settings.name !== "" ? settings.name : "w" + (++model.nextWindow);
        var message = {type: modelMessageTypes.fetch, object: model.id, window: name, first: first, count: count};
        if (Array.isArray(settings.parent) && settings.parent.length > 0) {
            message.parent = settings.parent;
        }
        if (Array.isArray(settings.roles)) {
            message.roles = settings.roles;
        }
        if (settings.flags) {
            message.flags = true;
        }
        if (settings.children) {
            message.children = true;
        }
        return modelRequest(model.channel, message).then(function (content) {
            var window = ownValue(model.windows, name);
            if (window === undefined || window.closed) {
                window = new QTarvelModelWindow(model, name, settings);
                setOwn(model.windows, name, window);
            }
            window.options = settings;
            window.count = count;
            window.take(content);
            return window;
        });
    };

    // The rows once, as they are now.
    QTarvelModel.prototype.fetch = function (first, count, options)
    {
        var settings = Object.assign({}, isObject(options) ? options : {}, {name: "fetch" + (++this.nextWindow)});
        return this.window(first, count, settings).then(function (window) {
            var rows = window.rows.slice();
            window.close();
            return rows;
        });
    };

    QTarvelModel.prototype.setData = function (row, value, options)
    {
        var settings = isObject(options) ? options : {};
        var message = {type: modelMessageTypes.setData, object: this.id, row: row, value: value};
        if (Array.isArray(settings.parent) && settings.parent.length > 0) {
            message.parent = settings.parent;
        }
        if (settings.column !== undefined) {
            message.column = settings.column;
        }
        if (settings.role !== undefined) {
            message.role = settings.role;
        }
        return modelRequest(this.channel, message);
    };

    QTarvelModel.prototype.on = function (event, listener)
    {
        if (typeof listener !== "function") {
            throw new TypeError("QTarvelModel.on: the listener must be a function");
        }
        var listeners = ownValue(this.listeners, event) || [];
        listeners.push(listener);
        setOwn(this.listeners, event, listeners);
        return this;
    };

    QTarvelModel.prototype.off = function (event, listener)
    {
        var listeners = ownValue(this.listeners, event) || [];
        setOwn(this.listeners, event, listeners.filter(function (held) {
            return held !== listener;
        }));
        return this;
    };

    QTarvelModel.prototype.emit = function (event, detail)
    {
        var model = this;
        (ownValue(model.listeners, event) || []).slice().forEach(function (listener) {
            try {
                listener.call(model, detail);
            } catch (e) {
                console.error("Exception in a model listener:", e);
            }
        });
    };

    // for await (const row of model.rows()): every row under the parent, page by page.
    QTarvelModel.prototype.rows = function (options)
    {
        var model = this;
        var settings = isObject(options) ? options : {};
        var pageSize = typeof settings.pageSize === "number" ? settings.pageSize : 100;
        var next = 0;
        var page = [];
        var done = false;
        var iterator = {
            next: function () {
                if (page.length > 0) {
                    return Promise.resolve({value: page.shift(), done: false});
                }
                if (done) {
                    return Promise.resolve({value: undefined, done: true});
                }
                return model.fetch(next, pageSize, settings).then(function (rows) {
                    next += rows.length;
                    done = rows.length < pageSize;
                    page = rows;
                    return iterator.next();
                });
            }
        };
        iterator[Symbol.asyncIterator] = function () {
            return iterator;
        };
        return iterator;
    };

    QTarvelModel.prototype.forget = function ()
    {
        this.closed = true;
        Object.keys(this.windows).forEach(function (name) {
            this.windows[name].closed = true;
        }, this);
        this.windows = {};
    };

    QTarvelModel.prototype.close = function ()
    {
        if (this.closed) {
            return;
        }
        var models = openModels.get(this.channel);
        if (models !== undefined && ownValue(models, this.id) === this) {
            delete models[this.id];
        }
        this.forget();
        if (this.channel.state === "open") {
            this.channel.exec({type: modelMessageTypes.close, object: this.id});
        }
    };

    function handleModelChanged(channel, message)
    {
        var models = openModels.get(channel);
        var model = models !== undefined && isObject(message) ? ownValue(models, message.object) : undefined;
        if (model === undefined) {
            return;
        }
        var changed = [];
        (Array.isArray(message.windows) ? message.windows : []).forEach(function (entry) {
            if (!isObject(entry)) {
                return;
            }
            if (entry.window === undefined) {
                if (typeof entry.rows === "number") {
                    model.rowCount = entry.rows;
                }
                return;
            }
            var window = ownValue(model.windows, entry.window);
            if (window !== undefined) {
                window.take(entry);
                changed.push(window);
            }
        });
        (Array.isArray(message.closed) ? message.closed : []).forEach(function (name) {
            var window = ownValue(model.windows, name);
            if (window !== undefined) {
                window.closed = true;
                delete model.windows[name];
                changed.push(window);
            }
        });
        if (Array.isArray(message.headers)) {
            model.headers = message.headers;
        }
        if (typeof message.columns === "number") {
            model.columnCount = message.columns;
        }
        changed.forEach(function (window) {
            if (typeof window.onchange === "function") {
                try {
                    window.onchange(window);
                } catch (e) {
                    console.error("Exception in a model window's onchange:", e);
                }
            }
        });
        (Array.isArray(message.changes) ? message.changes : []).forEach(function (change) {
            if (isObject(change) && typeof change.op === "string") {
                model.emit(change.op, change);
            }
        });
        model.emit("change", {windows: changed, cut: message.cut === true, reset: message.reset === true});
    }

    // channel.openModel(proxy or id): the published model as a QTarvelModel.
    function openModel(channel, target)
    {
        var internals = channelInternals.get(channel);
        var id = typeof target === "string" ? target : proxyId(target);
        if (internals === undefined || !hasOwn(internals.extensions, "models")) {
            return Promise.reject(new QTarvelError("unsupported", "The channel did not enable the models extension (option models: true)."));
        }
        if (typeof id !== "string") {
            return Promise.reject(new TypeError("QTarvel.openModel: give a proxy or an object id"));
        }
        var models = openModels.get(channel);
        if (models === undefined) {
            models = {};
            openModels.set(channel, models);
        }
        var held = ownValue(models, id);
        if (held !== undefined) {
            return Promise.resolve(held);
        }
        return modelRequest(channel, {type: modelMessageTypes.open, object: id}).then(function (answer) {
            var again = ownValue(models, id);
            if (again !== undefined) {
                return again;
            }
            var model = new QTarvelModel(channel, id, answer);
            setOwn(models, id, model);
            return model;
        });
    }

    QTarvel.Error = QTarvelError;

    QObject = function QObject(name, data, tarvel)
    {
        this.__id__ = name;
        setOwn(tarvel.objects, name, this);

        var object = this;
        var objectSignals = this.__objectSignals__ = {};
        // Every member of the description under its own name, also those whose
        // names the proxy reserves; emptied and filled in place like the proxy.
        var members = Object.create(null);
        Object.defineProperty(this, "__members__", {value: members});
        var internals = {
            id: name,
            described: {},
            cache: this.__propertyCache__ = {},
            // The values as the host last told them, for rolling back a refused write.
            hostValues: {},
            // Per property index, a number that grows with each write, so that only
            // the refusal of the latest write rolls back.
            writes: {},
            notifySignals: {},
            description: {},
            previousValues: null
        };
        proxyInternals.set(this, internals);

        // Kept here rather than read through the member, which a description may
        // replace by anything, an array included; the cleanup of a wrapped proxy
        // swaps it for an empty one.
        function propertyCache()
        {
            return internals.cache;
        }

        function isPublished(value)
        {
            return value instanceof QObject && ownValue(tarvel.objects, proxyId(value)) !== undefined;
        }

        // A published proxy travels to the host as a reference by id.
        function toHost(value)
        {
            return isPublished(value) ? {id: proxyId(value)} : value;
        }

        // During a refresh after reconnection, a reference with data to a proxy
        // from before describes that proxy anew.
        function refreshedByReference(known, description)
        {
            var channel = channelInternals.get(tarvel);
            var refresh = channel !== undefined ? channel.refresh : null;
            if (refresh === null || !description || ownValue(refresh.stale, proxyId(known)) !== known) {
                return;
            }
            delete refresh.stale[proxyId(known)];
            refresh.refreshed.push(known);
            var knownInternals = proxyInternals.get(known);
            knownInternals.redescribe(description);
            knownInternals.unwrapProperties();
        }

        function unwrapQObject(response)
        {
            if (Array.isArray(response)) {
                var list = [];
                for (var i = 0; i < response.length; ++i) {
                    list.push(unwrapQObject(response[i]));
                }
                return list;
            }
            if (!isObject(response)) {
                return response;
            }

            if (!response["__QObject*__"] || response.id === undefined) {
                // A copy: the caller's value is never changed.
                var copy = {};
                Object.keys(response).forEach(function (key) {
                    setOwn(copy, key, unwrapQObject(response[key]));
                });
                return copy;
            }

            var objectId = response.id;
            if (!isKey(objectId)) {
                console.error("Cannot unwrap QObject with invalid id " + asText(objectId) + ".");
                return undefined;
            }
            var known = ownValue(tarvel.objects, objectId);
            if (known !== undefined) {
                refreshedByReference(known, response.data);
                return known;
            }

            if (!response.data) {
                console.error("Cannot unwrap unknown QObject " + objectId + " without data.");
                return undefined;
            }

            var qObject = new QObject(objectId, response.data, tarvel);
            // Connected first, so it runs before any script callback on destroyed.
            var destroyedSignal = qObject.destroyed;
            if (isObject(destroyedSignal) && typeof destroyedSignal.connect === "function") {
                destroyedSignal.connect(function () {
                    if (ownValue(tarvel.objects, objectId) === qObject) {
                        delete tarvel.objects[objectId];
                        proxyInternals.get(qObject).empty();
                    }
                });
            }
            // Made after initialisation, so its properties are unwrapped at once.
            proxyInternals.get(qObject).unwrapProperties();
            return qObject;
        }

        // The unwrapping runs no script code, so whatever it throws is its own
        // failure: a value nested deeper than the stack reaches.
        function unwrapValue(response)
        {
            try {
                return unwrapQObject(response);
            } catch (e) {
                console.error("Cannot unwrap value in object " + name + ": " + asText(e));
                return undefined;
            }
        }

        // Emptied in place rather than replaced, so that every script reference
        // to the proxy sees it gone; like its deleted members, an emptied proxy
        // names no object and has no cached values, also for its accessors.
        internals.empty = function ()
        {
            [object, members].forEach(function (table) {
                Object.keys(table).forEach(function (key) {
                    delete table[key];
                });
            });
            internals.id = undefined;
            internals.cache = {};
            internals.hostValues = {};
            // A channel that reports reasons fails what the page does with the proxy from
            // now on as the host would have failed it: calls reject and writes are
            // reported, with "objectDestroyed". A plain channel leaves the proxy empty.
            if (!errorsEnabled(tarvel)) {
                return;
            }
            var gone = function (what) {
                return new QTarvelError("objectDestroyed", "Cannot " + what + ": object " + name + " is gone.");
            };
            var defineGone = function (memberName, descriptor) {
                descriptor.configurable = true;
                descriptor.enumerable = false;
                Object.defineProperty(members, memberName, descriptor);
                if (!isReserved(memberName)) {
                    Object.defineProperty(object, memberName, descriptor);
                }
            };
            forEachEntry(internals.description.methods, function (method) {
                var methodName = method[0];
                if (typeof methodName !== "string") {
                    return;
                }
                defineGone(methodName, {writable: true, value: function () {
                    var error = gone("call " + methodName);
                    var count = arguments.length;
                    var channel = channelInternals.get(tarvel);
                    // As a call with callbacks: the error callback hears it, if there is one.
                    if (channel !== undefined && channel.extendedCalls && count >= 2
                        && typeof arguments[count - 2] === "function" && typeof arguments[count - 1] === "function") {
                        arguments[count - 1](error);
                        return undefined;
                    }
                    for (var i = 0; i < count; ++i) {
                        if (typeof arguments[i] === "function") {
                            return undefined;
                        }
                    }
                    return Promise.reject(error);
                }});
            });
            forEachEntry(internals.description.properties, function (property) {
                var propertyName = property[1];
                if (typeof propertyName !== "string") {
                    return;
                }
                defineGone(propertyName, {
                    get: function () {
                        return undefined;
                    },
                    set: function () {
                        reportError(tarvel, gone("write " + propertyName));
                    }
                });
            });
        };

        internals.unwrapProperties = function ()
        {
            var cache = propertyCache();
            Object.keys(cache).forEach(function (propertyIndex) {
                var value = unwrapValue(cache[propertyIndex]);
                setOwn(cache, propertyIndex, value);
                setOwn(internals.hostValues, propertyIndex, value);
            });
        };

        function invokeSignalCallbacks(signalIndex, signalArgs)
        {
            var connections = ownValue(objectSignals, signalIndex);
            if (!Array.isArray(connections)) {
                return;
            }
            var args = Array.isArray(signalArgs) ? signalArgs : [];
            // A snapshot: callbacks may connect or disconnect while they run.
            connections.slice().forEach(function (callback) {
                callback.apply(callback, args);
            });
        }

        internals.propertyUpdate = function (signals, propertyMap)
        {
            var properties = isObject(propertyMap) ? propertyMap : {};
            var notified = isObject(signals) ? signals : {};
            // Every value first, so that notify callbacks see the whole update.
            var cache = propertyCache();
            Object.keys(properties).forEach(function (propertyIndex) {
                var value = unwrapValue(properties[propertyIndex]);
                setOwn(cache, propertyIndex, value);
                setOwn(internals.hostValues, propertyIndex, value);
            });
            Object.keys(notified).forEach(function (signalIndex) {
                invokeSignalCallbacks(signalIndex, notified[signalIndex]);
            });
        };

        internals.signalEmitted = function (signalName, signalArgs)
        {
            invokeSignalCallbacks(signalName, unwrapValue(signalArgs));
        };

        function setProxyMembers()
        {
            object.__id__ = name;
            object.__objectSignals__ = objectSignals;
            object.__propertyCache__ = internals.cache;
            object.unwrapQObject = unwrapValue;
            object.unwrapProperties = internals.unwrapProperties;
            object.propertyUpdate = internals.propertyUpdate;
            object.signalEmitted = internals.signalEmitted;
        }

        // A member of the description: in __members__, and on the proxy itself
        // unless the proxy reserves its name.
        function defineDescribed(memberName, descriptor)
        {
            setOwn(internals.described, memberName, true);
            Object.defineProperty(members, memberName, descriptor);
            if (!isReserved(memberName)) {
                Object.defineProperty(object, memberName, descriptor);
            }
        }

        function setDescribed(memberName, value)
        {
            defineDescribed(memberName, {value: value, writable: true, enumerable: true, configurable: true});
        }

        // Requests that the host answers only with the errors extension: a write
        // or a subscription. Without it they go out as they always did, unanswered.
        function sendUnanswered(message, onRefused)
        {
            if (!errorsEnabled(tarvel)) {
                try {
                    tarvel.exec(message);
                } catch (error) {
                    if (!isUnsendableError(error)) {
                        throw error;
                    }
                    onRefused(error);
                }
                return;
            }
            sendRequest(tarvel, message, {
                answer: function () {},
                fail: function (error) {
                    // The page hears of a closed channel elsewhere.
                    if (error.code !== "closed") {
                        onRefused(error);
                    }
                }
            }, 0);
        }

        function subscription(type, signalIndex)
        {
            var channel = channelInternals.get(tarvel);
            // A closed channel subscribes again when it reconnects, and so does one
            // that waits for the answer to its init again.
            if (channel !== undefined
                && (channel.state === "closed" || (channel.queue !== null && channel.queue.holding && channel.refresh !== null))) {
                return;
            }
            sendUnanswered({type: type, object: name, signal: signalIndex}, function (error) {
                reportError(tarvel, error);
            });
        }

        // The indices of the signals that the host relays only on request, for
        // the current description.
        var subscribedSignals = [];

        function addSignal(signalData, isNotifySignal)
        {
            var signalName = signalData[0];
            var signalIndex = signalData[1];
            if (typeof signalName !== "string" || !isKey(signalIndex)) {
                return;
            }
            // Notify signals arrive inside property updates, and the host always
            // sends destroyed, watching it from the start: neither is subscribed.
            var subscribes = !isNotifySignal && !isDestroyedSignal(signalName);
            if (subscribes && subscribedSignals.indexOf(signalIndex) === -1) {
                subscribedSignals.push(signalIndex);
            }
            setDescribed(signalName, {
                connect: function (callback) {
                    if (typeof callback !== "function") {
                        console.error("Bad callback given to connect to signal " + signalName);
                        return;
                    }
                    var connections = ownValue(objectSignals, signalIndex);
                    if (!connections) {
                        connections = [];
                        setOwn(objectSignals, signalIndex, connections);
                    }
                    connections.push(callback);
                    if (subscribes && connections.length === 1) {
                        subscription(QTarvelMessageTypes.connectToSignal, signalIndex);
                    }
                },
                disconnect: function (callback) {
                    if (typeof callback !== "function") {
                        console.error("Bad callback given to disconnect from signal " + signalName);
                        return;
                    }
                    var connections = ownValue(objectSignals, signalIndex) || [];
                    var position = connections.indexOf(callback);
                    if (position === -1) {
                        console.error("Cannot find connection of signal " + signalName + " to " + callback.name);
                        return;
                    }
                    connections.splice(position, 1);
                    if (subscribes && connections.length === 0) {
                        subscription(QTarvelMessageTypes.disconnectFromSignal, signalIndex);
                    }
                }
            });
        }

        // The arguments of one call: a function becomes the callback, the last one
        // winning; on a channel made with options, two functions at the end are
        // the callback and the error callback.
        function splitArguments(callArguments)
        {
            var channel = channelInternals.get(tarvel);
            var count = callArguments.length;
            var pair = channel !== undefined && channel.extendedCalls && count >= 2
                && typeof callArguments[count - 2] === "function" && typeof callArguments[count - 1] === "function";
            var call = {args: [], callback: undefined, errorCallback: undefined};
            for (var i = 0; i < count; ++i) {
                var argument = callArguments[i];
                if (pair && i === count - 2) {
                    call.callback = argument;
                    call.errorCallback = callArguments[count - 1];
                    break;
                }
                if (typeof argument === "function") {
                    call.callback = argument;
                } else {
                    call.args.push(toHost(argument));
                }
            }
            return call;
        }

        function addMethod(methodData)
        {
            var methodName = methodData[0];
            var methodIndex = methodData[1];
            if (typeof methodName !== "string") {
                return;
            }
            // A signature names one overload, invoked by index; a plain name
            // leaves the choice of overload to the host.
            var bySignature = methodName[methodName.length - 1] === ")";
            var invokedMethod = bySignature ? methodIndex : methodName;

            // What a call that waited in the queue invokes: the proxy and the
            // method as the host described them again after the reconnection.
            function currentMethod()
            {
                if (internals.id === undefined) {
                    return new QTarvelError("objectDestroyed", "Cannot call " + methodName + ": object " + name + " is gone.");
                }
                if (!hasOwn(internals.described, methodName)) {
                    return new QTarvelError("unknownMethod", "Object " + name + " no longer has a method " + methodName + ".");
                }
                var found = invokedMethod;
                forEachEntry(internals.description.methods, function (method) {
                    if (method[0] === methodName) {
                        found = bySignature ? method[1] : methodName;
                    }
                });
                return found;
            }

            function invoke(callArguments, timeout, signal, onProgress)
            {
                var call = splitArguments(callArguments);
                var callback = call.callback;
                var errorCallback = call.errorCallback;

                var result;
                // Set up before sending: a transport may answer inside send().
                if (!callback && typeof Promise === "function") {
                    result = new Promise(function (resolve, reject) {
                        callback = resolve;
                        errorCallback = reject;
                    });
                }

                var channel = channelInternals.get(tarvel);
                var queued = waitsInQueue(channel);
                var effectiveTimeout = timeout !== undefined ? timeout : (channel !== undefined ? channel.timeout : 0);
                var calledAt = effectiveTimeout ? Date.now() : 0;
                var message = function () {
                    var method = queued ? currentMethod() : invokedMethod;
                    if (method instanceof QTarvelError) {
                        return method;
                    }
                    var built = {
                        type: QTarvelMessageTypes.invokeMethod,
                        object: name,
                        method: method,
                        args: call.args
                    };
                    // With the calls extension the host learns what the call's
                    // options mean for it: how long it may take, and whether to
                    // report progress.
                    if (callsEnabled(tarvel)) {
                        if (effectiveTimeout) {
                            built.deadline = Math.max(0, Math.min(2147483647,
                                                                  Math.ceil(effectiveTimeout - (Date.now() - calledAt))));
                        }
                        if (onProgress) {
                            built.progress = true;
                        }
                    }
                    return built;
                };
                startCall(tarvel, message, {
                    answer: function (response) {
                        if (response !== undefined) {
                            var value = unwrapValue(response);
                            if (callback) {
                                callback(value);
                            }
                        } else if (errorCallback) {
                            errorCallback();
                        }
                    },
                    fail: function (error) {
                        if (errorCallback) {
                            errorCallback(error);
                        }
                    },
                    progress: onProgress || null
                }, effectiveTimeout, signal || null);

                return result;
            }

            var stub = function () {
                return invoke(arguments);
            };
            // calc.add.withOptions({timeout: 500, signal: controller.signal})(1, 2):
            // one call with its own timeout, which replaces the channel's, and an
            // AbortSignal that ends it; onProgress hears the call's progress when
            // the host speaks the calls extension.
            Object.defineProperty(stub, "withOptions", {
                configurable: true,
                writable: true,
                value: function (callOptions) {
                    var given = isObject(callOptions) ? callOptions : {};
                    var timeout = given.timeout === undefined && (given.signal !== undefined || given.onProgress !== undefined) ? undefined
                        : checkedTimeout(given.timeout, "the timeout option");
                    var signal = checkedSignal(given.signal);
                    var onProgress = checkedProgressCallback(given.onProgress);
                    return function () {
                        return invoke(arguments, timeout, signal, onProgress);
                    };
                }
            });
            setDescribed(methodName, stub);
        }

        function notifyCallbacks(propertyIndex, value)
        {
            var signalIndex = ownValue(internals.notifySignals, propertyIndex);
            if (signalIndex !== undefined) {
                invokeSignalCallbacks(signalIndex, [value]);
            }
        }

        // A refused write, or one that was never sent, gives the cache back the
        // host's value, unless a later write or an update from the host decides it.
        function rollBack(propertyIndex, write)
        {
            if (ownValue(internals.writes, propertyIndex) === write && internals.id !== undefined) {
                var hostValue = ownValue(internals.hostValues, propertyIndex);
                setOwn(propertyCache(), propertyIndex, hostValue);
                notifyCallbacks(propertyIndex, hostValue);
            }
        }

        function cacheWrite(propertyIndex, value)
        {
            setOwn(propertyCache(), propertyIndex, value);
            var write = (ownValue(internals.writes, propertyIndex) || 0) + 1;
            setOwn(internals.writes, propertyIndex, write);
            return write;
        }

        function sendWrite(propertyIndex, value, write)
        {
            sendUnanswered({
                type: QTarvelMessageTypes.setProperty,
                object: name,
                property: propertyIndex,
                value: toHost(value)
            }, function (error) {
                rollBack(propertyIndex, write);
                reportError(tarvel, error);
            });
        }

        // A write that waited in the queue goes to the property of that name in
        // the description the host gave after the reconnection.
        function sendWaitingWrite(propertyName, value)
        {
            if (internals.id === undefined) {
                return;
            }
            var propertyIndex;
            forEachEntry(internals.description.properties, function (property) {
                if (property[1] === propertyName && isKey(property[0])) {
                    propertyIndex = property[0];
                }
            });
            if (propertyIndex === undefined) {
                reportError(tarvel, new QTarvelError("unknownProperty", "Cannot write " + propertyName + ": object " + name
                                                     + " no longer has it."));
                return;
            }
            sendWrite(propertyIndex, value, cacheWrite(propertyIndex, value));
        }

        function writeProperty(propertyIndex, propertyName, value)
        {
            var channel = channelInternals.get(tarvel);
            if (waitsInQueue(channel)) {
                var write = null;
                var entry = {
                    dispatch: function () {
                        sendWaitingWrite(propertyName, value);
                    },
                    fail: function (error) {
                        if (write === null) {
                            reportError(tarvel, error);
                        } else {
                            rollBack(propertyIndex, write);
                        }
                    }
                };
                if (enqueue(channel, entry)) {
                    write = cacheWrite(propertyIndex, value);
                }
                return;
            }
            if (channel !== undefined && channel.state === "closed") {
                reportError(tarvel, new QTarvelError("closed", "Cannot write " + propertyName + ": " + channel.closeError.message));
                return;
            }
            sendWrite(propertyIndex, value, cacheWrite(propertyIndex, value));
        }

        function bindGetterSetter(propertyInfo)
        {
            var propertyIndex = propertyInfo[0];
            var propertyName = propertyInfo[1];
            var notifySignalData = propertyInfo[2];
            if (!isKey(propertyIndex) || typeof propertyName !== "string") {
                return;
            }
            // Object references in the value wait for unwrapProperties(): they may
            // name objects that have no proxy yet.
            setOwn(propertyCache(), propertyIndex, propertyInfo[3]);

            if (Array.isArray(notifySignalData) && notifySignalData.length > 0) {
                // The host sends 1 for the notify name <property>Changed.
                var notifyName = notifySignalData[0] === 1 ? propertyName + "Changed" : notifySignalData[0];
                addSignal([notifyName, notifySignalData[1]], true);
                if (isKey(notifySignalData[1])) {
                    setOwn(internals.notifySignals, propertyIndex, notifySignalData[1]);
                }
            }

            defineDescribed(propertyName, {
                configurable: true,
                enumerable: false,
                get: function () {
                    var propertyValue = ownValue(propertyCache(), propertyIndex);
                    if (propertyValue === undefined) {
                        console.warn("Undefined value in property cache for property \"" + propertyName + "\" in object " + name);
                    }
                    return propertyValue;
                },
                set: function (value) {
                    if (value === undefined) {
                        console.warn("Property setter for " + propertyName + " called with undefined value!");
                        return;
                    }
                    writeProperty(propertyIndex, propertyName, value);
                }
            });
        }

        function describe(data)
        {
            var description = isObject(data) ? data : {};
            internals.description = description;
            forEachEntry(description.methods, addMethod);
            forEachEntry(description.properties, bindGetterSetter);
            forEachEntry(description.signals, function (signal) {
                addSignal(signal, false);
            });
            if (isObject(description.enums)) {
                Object.keys(description.enums).forEach(function (enumName) {
                    setDescribed(enumName, enumerationTable(description.enums[enumName]));
                });
            }
        }

        // A new description for the same object, after a reconnection: members
        // and cached values are replaced; signal connections stay.
        internals.redescribe = function (data)
        {
            var previous = {};
            Object.keys(internals.cache).forEach(function (propertyIndex) {
                setOwn(previous, propertyIndex, internals.cache[propertyIndex]);
            });
            internals.previousValues = previous;
            Object.keys(internals.described).forEach(function (memberName) {
                delete members[memberName];
                if (!isReserved(memberName)) {
                    delete object[memberName];
                }
            });
            internals.described = {};
            internals.cache = {};
            internals.hostValues = {};
            internals.writes = {};
            internals.notifySignals = {};
            subscribedSignals = [];
            setProxyMembers();
            describe(data);
        };

        internals.resubscribe = function ()
        {
            subscribedSignals.forEach(function (signalIndex) {
                var connections = ownValue(objectSignals, signalIndex);
                if (Array.isArray(connections) && connections.length > 0) {
                    subscription(QTarvelMessageTypes.connectToSignal, signalIndex);
                }
            });
        };

        // What changed while the connection was down reaches the notify
        // callbacks, with the new value as the argument.
        internals.notifyChanges = function ()
        {
            var previous = internals.previousValues || {};
            internals.previousValues = null;
            var notified = {};
            Object.keys(internals.cache).forEach(function (propertyIndex) {
                var value = internals.cache[propertyIndex];
                var signalIndex = ownValue(internals.notifySignals, propertyIndex);
                if (signalIndex === undefined || hasOwn(notified, signalIndex)
                    || sameValue(ownValue(previous, propertyIndex), value)) {
                    return;
                }
                setOwn(notified, signalIndex, true);
                invokeSignalCallbacks(signalIndex, [value]);
            });
        };

        // The host no longer has the object: its destroyed callbacks run as if
        // the host had announced it, and the proxy is emptied.
        internals.reportGone = function ()
        {
            var indices = [];
            forEachEntry(internals.description.signals, function (signal) {
                if (isDestroyedSignal(signal[0]) && isKey(signal[1]) && indices.indexOf(signal[1]) === -1) {
                    indices.push(signal[1]);
                }
            });
            try {
                indices.forEach(function (signalIndex) {
                    invokeSignalCallbacks(signalIndex, []);
                });
            } finally {
                if (internals.id !== undefined) {
                    if (ownValue(tarvel.objects, internals.id) === object) {
                        delete tarvel.objects[internals.id];
                    }
                    internals.empty();
                }
            }
        };

        this.unwrapQObject = unwrapValue;
        this.unwrapProperties = internals.unwrapProperties;
        this.propertyUpdate = internals.propertyUpdate;
        this.signalEmitted = internals.signalEmitted;
        describe(data);
    };

    // The JSON of a proxy names its object and nothing else: its members are the
    // host's, its property values may lead back to the proxy itself, and a proxy in
    // a value that goes out as JSON text is sent as this. Not enumerable, like the
    // members of Object.prototype, and shadowed by no member of a description, since
    // "toJSON" is a reserved name.
    Object.defineProperty(QObject.prototype, "toJSON", {
        configurable: true,
        writable: true,
        value: function () {
            var internals = proxyInternals.get(this);
            return {__id__: internals !== undefined ? internals.id : undefined};
        }
    });

    // Values compared across a reconnection: proxies by identity, the rest by
    // their JSON text.
    function sameValue(a, b)
    {
        if (a === b) {
            return true;
        }
        if (!isObject(a) || !isObject(b) || a instanceof QObject || b instanceof QObject) {
            return false;
        }
        // The holder's member, not the value, which a proxy's toJSON already replaced.
        var byId = function (key, value) {
            var original = this[key];
            return original instanceof QObject ? {"\u0000proxy": proxyId(original)} : value;
        };
        try {
            return JSON.stringify(a, byId) === JSON.stringify(b, byId);
        } catch (e) {
            return false;
        }
    }

    // ---- Connecting to a WebSocket URL, again and again ----

    function backoffSettings(reconnect)
    {
        if (reconnect === false) {
            return null;
        }
        var given = isObject(reconnect) ? reconnect : {};
        var setting = function (key, fallback, lowest) {
            var value = given[key];
            if (value === undefined) {
                return fallback;
            }
            if (typeof value !== "number" || !(value >= lowest)) {
                throw new TypeError("QTarvel.connect: reconnect." + key + " must be a number of at least " + lowest);
            }
            return value;
        };
        var settings = {
            initialDelay: setting("initialDelay", 250, 0),
            maxDelay: setting("maxDelay", 10000, 0),
            factor: setting("factor", 2, 1),
            jitter: setting("jitter", 0.5, 0),
            maxAttempts: setting("maxAttempts", Infinity, 0)
        };
        if (settings.jitter > 1) {
            throw new TypeError("QTarvel.connect: reconnect.jitter must be between 0 and 1");
        }
        return settings;
    }

    // queueWhileReconnecting: true keeps up to this many calls and writes.
    var defaultQueueLimit = 1000;

    function queueLimit(setting)
    {
        if (setting === undefined || setting === null || setting === false) {
            return 0;
        }
        if (setting === true) {
            return defaultQueueLimit;
        }
        if (typeof setting !== "number" || !(setting >= 1) || Math.floor(setting) !== setting) {
            throw new TypeError("QTarvel.connect: queueWhileReconnecting must be true, false or a whole number of at least 1");
        }
        return setting;
    }

    function QTarvelConnection(url, options)
    {
        var settings = isObject(options) ? options : {};
        var SocketType = settings.WebSocket !== undefined ? settings.WebSocket
            : (typeof WebSocket === "function" ? WebSocket : undefined);
        if (typeof SocketType !== "function") {
            throw new TypeError("QTarvel.connect: this engine has no WebSocket; pass one as options.WebSocket");
        }
        var backoff = backoffSettings(settings.reconnect);
        var queued = queueLimit(settings.queueWhileReconnecting);
        var channelOptions = {
            errors: settings.errors !== false,
            types: settings.types === true,
            calls: settings.calls === true,
            liveness: settings.liveness === undefined ? true : settings.liveness,
            models: settings.models === true,
            timeout: settings.timeout
        };
        var openTimeout = checkedTimeout(settings.timeout, "the timeout option");
        if (backoff !== null) {
            checkedTimeout(1, "reconnection");
        }

        var connection = this;
        var state = "connecting";
        var socket = null;
        var channel = null;
        var attempt = 0;
        var retryDelay = 0;
        var retryTimer = null;
        var lastError = null;
        var stopOpenTimer = function () {};

        ["onready", "onstatechange", "onerror", "onsend", "onreceive"].forEach(function (handler) {
            connection[handler] = typeof settings[handler] === "function" ? settings[handler] : null;
        });

        // Between transports the channel keeps what page code asks of it, until
        // the connection is closed for good.
        function holdQueue()
        {
            var internals = channel !== null ? channelInternals.get(channel) : undefined;
            if (internals !== undefined && internals.queue !== null) {
                internals.queue.holding = true;
            }
        }

        function releaseQueue()
        {
            if (channel !== null) {
                channelInternals.get(channel).releaseQueue(lastError !== null && lastError.code === "closed" ? lastError
                    : closedError("The connection to " + url + " is closed."));
            }
        }

        function setState(next)
        {
            if (state === next && next !== "reconnecting") {
                return;
            }
            state = next;
            if (next === "closed") {
                releaseQueue();
            }
            if (connection.onstatechange) {
                connection.onstatechange.call(connection, state, {attempt: attempt, delay: retryDelay, error: lastError});
            }
        }

        function nextDelay()
        {
            var base = Math.min(backoff.maxDelay, backoff.initialDelay * Math.pow(backoff.factor, attempt));
            return Math.round(base * (1 - backoff.jitter * Math.random()));
        }

        function scheduleRetry()
        {
            if (state === "closed") {
                return;
            }
            if (backoff === null || attempt >= backoff.maxAttempts) {
                retryDelay = 0;
                setState("closed");
                return;
            }
            retryDelay = nextDelay();
            attempt += 1;
            retryTimer = setTimeout(open, retryDelay);
            setState("reconnecting");
        }

        function whenReady()
        {
            attempt = 0;
            retryDelay = 0;
            lastError = null;
            setState("open");
            if (connection.onready) {
                connection.onready.call(connection, channel);
            }
        }

        function open()
        {
            retryTimer = null;
            retryDelay = 0;
            var current;
            try {
                current = new SocketType(url, settings.protocols);
            } catch (e) {
                // A malformed URL does not get better with time.
                lastError = e;
                setState("closed");
                return;
            }
            socket = current;
            var lost = false;
            // A host that accepts the connection but never completes the handshake
            // would keep the socket connecting for ever: the timeout bounds that too.
            var openTimer = null;
            if (openTimeout > 0) {
                openTimer = setTimeout(function () {
                    openTimer = null;
                    if (socket === current) {
                        current.close();
                        whenLost({type: "timeout"});
                    }
                }, openTimeout);
            }
            // close() ends the wait as well, so that no timer outlives the connection.
            stopOpenTimer = function () {
                if (openTimer !== null) {
                    clearTimeout(openTimer);
                    openTimer = null;
                }
            };
            var transport = {
                send: function (text) {
                    if (connection.onsend) {
                        connection.onsend(text);
                    }
                    current.send(text);
                },
                onmessage: null,
                // The channel gave up on the connection (a host that stopped answering
                // may never complete the closing handshake): it is lost now.
                close: function () {
                    current.close();
                    whenLost({type: "close"});
                }
            };
            var whenLost = function (event) {
                if (lost || socket !== current) {
                    return;
                }
                lost = true;
                socket = null;
                if (openTimer !== null) {
                    clearTimeout(openTimer);
                    openTimer = null;
                }
                var channelClosed = channel !== null ? channelInternals.get(channel) : undefined;
                if (channelClosed !== undefined && channelClosed.state === "closed" && channelClosed.closeError !== null
                    && (channelClosed.closeError.code !== "closed" || silenceErrors.has(channelClosed.closeError))) {
                    // The channel ended it, for a reason of its own such as an init timeout
                    // or a host that stopped answering.
                    lastError = channelClosed.closeError;
                } else if (event && event.type === "timeout") {
                    lastError = new QTarvelError("timeout", "No connection to " + url + " within " + openTimeout + " ms.");
                } else if (event && event.type === "error") {
                    lastError = closedError("The connection to " + url + " failed.");
                } else {
                    lastError = closedError("The connection to " + url + " closed.");
                }
                if (channel !== null) {
                    holdQueue();
                    channelInternals.get(channel).close(lastError);
                }
                scheduleRetry();
            };
            current.onopen = function () {
                if (socket !== current) {
                    return;
                }
                if (openTimer !== null) {
                    clearTimeout(openTimer);
                    openTimer = null;
                }
                if (channel === null) {
                    channel = new QTarvel(transport, whenReady, channelOptions);
                    if (queued > 0) {
                        channelInternals.get(channel).queue = {limit: queued, entries: [], holding: false};
                    }
                    channel.onerror = function (error) {
                        if (connection.onerror) {
                            connection.onerror.call(connection, error);
                        } else {
                            console.error("QTarvel: " + error.message);
                        }
                    };
                } else {
                    channel.reconnect(transport, whenReady);
                }
            };
            current.onmessage = function (event) {
                if (socket !== current) {
                    return;
                }
                if (connection.onreceive) {
                    connection.onreceive(event.data);
                }
                if (transport.onmessage) {
                    transport.onmessage(event);
                }
            };
            current.onclose = whenLost;
            current.onerror = whenLost;
        }

        Object.defineProperties(this, {
            url: {value: url, enumerable: true},
            // "connecting" before the first channel is ready, "open" while it is,
            // "reconnecting" while it waits for the next attempt or makes it, and
            // "closed" after close() or when it gives up.
            state: {enumerable: true, get: function () { return state; }},
            channel: {enumerable: true, get: function () { return channel; }},
            objects: {enumerable: true, get: function () { return channel !== null ? channel.objects : {}; }},
            // The attempts since the last ready channel, and the time before the next one.
            attempt: {enumerable: true, get: function () { return attempt; }},
            retryDelay: {enumerable: true, get: function () { return retryDelay; }},
            lastError: {enumerable: true, get: function () { return lastError; }}
        });

        this.close = function ()
        {
            if (retryTimer !== null) {
                clearTimeout(retryTimer);
                retryTimer = null;
            }
            retryDelay = 0;
            stopOpenTimer();
            var closing = socket;
            socket = null;
            lastError = closedError("The connection was closed.");
            setState("closed");
            if (channel !== null) {
                channelInternals.get(channel).close(lastError);
            }
            if (closing !== null) {
                closing.close();
            }
        };

        // Skips the rest of the wait before the next attempt.
        this.reconnectNow = function ()
        {
            if (retryTimer !== null) {
                clearTimeout(retryTimer);
                open();
            }
        };

        open();
    }

    // QTarvel.connect("ws://host:port/", {onready(channel) {...}}): a channel over a
    // WebSocket that reconnects by itself and keeps its proxies across reconnections.
    QTarvel.connect = function (url, options)
    {
        if (typeof url !== "string" && !(isObject(url) && typeof url.href === "string")) {
            throw new TypeError("QTarvel.connect: the first argument must be a WebSocket URL");
        }
        return new QTarvelConnection(String(typeof url === "string" ? url : url.href), options);
    };
}());

// CommonJS environments such as Node.js.
if (typeof module === "object" && module !== null) {
    module.exports = {
        QTarvel: QTarvel
    };
}
