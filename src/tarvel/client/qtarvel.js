// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
"use strict";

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
    // members: a description may name a method, property or signal
    // "signalEmitted", "unwrapProperties" or "__id__", and that member then
    // replaces the proxy's own.
    var proxyInternals = new WeakMap();

    // A proxy's entry point for the channel: its member, unless the description
    // took the name; the member also when script code replaced it.
    function callProxy(object, functionName, args)
    {
        var internals = proxyInternals.get(object);
        var target = internals !== undefined && hasOwn(internals.described, functionName)
            ? internals[functionName] : object[functionName];
        return target.apply(object, args);
    }

    function proxyId(proxy)
    {
        var internals = proxyInternals.get(proxy);
        return internals !== undefined ? internals.id : proxy.__id__;
    }

    QTarvel = function QTarvel(transport, initCallback)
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

        var channel = this;
        this.transport = transport;

        this.send = function (data)
        {
            if (typeof data !== "string") {
                data = JSON.stringify(data);
            }
            channel.transport.send(data);
        };

        this.transport.onmessage = function (message)
        {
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
            default:
                console.error("invalid message received:", rawData);
                break;
            }
        };

        this.execCallbacks = {};
        this.execId = 0;
        this.exec = function (data, callback)
        {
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
            channel.send(data);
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
            if (typeof ownValue(callbacks, message.id) !== "function") {
                console.error("Response without pending request received: ", asJsonText(message));
                return;
            }
            try {
                callbacks[message.id](message.data);
            } finally {
                delete callbacks[message.id];
            }
        };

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

        // Only now, with every member in place, because a transport may answer
        // synchronously inside send().
        channel.exec({type: QTarvelMessageTypes.init}, function (data) {
            var descriptions = isObject(data) ? data : {};
            Object.keys(descriptions).forEach(function (objectName) {
                new QObject(objectName, descriptions[objectName], channel);
            });

            // Property values may refer to any described object, so they are
            // unwrapped only once every proxy exists.
            Object.keys(channel.objects).forEach(function (objectName) {
                callProxy(channel.objects[objectName], "unwrapProperties", []);
            });

            if (initCallback) {
                // Without the idle below the host would send no property updates.
                try {
                    initCallback(channel);
                } catch (e) {
                    console.error("Exception in the init callback:", e);
                }
            }
            channel.exec({type: QTarvelMessageTypes.idle});
        });
    };

    QObject = function QObject(name, data, tarvel)
    {
        this.__id__ = name;
        setOwn(tarvel.objects, name, this);

        var object = this;
        var objectSignals = this.__objectSignals__ = {};
        var internals = {id: name, described: {}, cache: this.__propertyCache__ = {}};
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
                        // Emptied in place rather than replaced, so that every
                        // script reference to the proxy sees it gone.
                        Object.keys(qObject).forEach(function (key) {
                            delete qObject[key];
                        });
                        // Like its deleted members: an emptied proxy names no
                        // object and has no cached values, also for its accessors.
                        var emptied = proxyInternals.get(qObject);
                        emptied.id = undefined;
                        emptied.cache = {};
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

        this.unwrapQObject = unwrapValue;

        this.unwrapProperties = internals.unwrapProperties = function ()
        {
            var cache = propertyCache();
            Object.keys(cache).forEach(function (propertyIndex) {
                setOwn(cache, propertyIndex, unwrapValue(cache[propertyIndex]));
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

        this.propertyUpdate = internals.propertyUpdate = function (signals, propertyMap)
        {
            var properties = isObject(propertyMap) ? propertyMap : {};
            var notified = isObject(signals) ? signals : {};
            // Every value first, so that notify callbacks see the whole update.
            var cache = propertyCache();
            Object.keys(properties).forEach(function (propertyIndex) {
                setOwn(cache, propertyIndex, unwrapValue(properties[propertyIndex]));
            });
            Object.keys(notified).forEach(function (signalIndex) {
                invokeSignalCallbacks(signalIndex, notified[signalIndex]);
            });
        };

        this.signalEmitted = internals.signalEmitted = function (signalName, signalArgs)
        {
            invokeSignalCallbacks(signalName, unwrapValue(signalArgs));
        };

        function setDescribed(memberName, value)
        {
            setOwn(internals.described, memberName, true);
            setOwn(object, memberName, value);
        }

        function isDestroyedSignal(signalName)
        {
            return signalName === "destroyed" || signalName === "destroyed()" || signalName === "destroyed(QObject*)";
        }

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
                        tarvel.exec({
                            type: QTarvelMessageTypes.connectToSignal,
                            object: name,
                            signal: signalIndex
                        });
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
                        tarvel.exec({
                            type: QTarvelMessageTypes.disconnectFromSignal,
                            object: name,
                            signal: signalIndex
                        });
                    }
                }
            });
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
            var invokedMethod = methodName[methodName.length - 1] === ")" ? methodIndex : methodName;

            setDescribed(methodName, function () {
                var args = [];
                var callback;
                var errorCallback;
                for (var i = 0; i < arguments.length; ++i) {
                    var argument = arguments[i];
                    if (typeof argument === "function") {
                        callback = argument;
                    } else {
                        args.push(toHost(argument));
                    }
                }

                var result;
                // Set up before exec(): a transport may answer inside send().
                if (!callback && typeof Promise === "function") {
                    result = new Promise(function (resolve, reject) {
                        callback = resolve;
                        errorCallback = reject;
                    });
                }

                tarvel.exec({
                    type: QTarvelMessageTypes.invokeMethod,
                    object: name,
                    method: invokedMethod,
                    args: args
                }, function (response) {
                    if (response !== undefined) {
                        var value = unwrapValue(response);
                        if (callback) {
                            callback(value);
                        }
                    } else if (errorCallback) {
                        errorCallback();
                    }
                });

                return result;
            });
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
            }

            setOwn(internals.described, propertyName, true);
            Object.defineProperty(object, propertyName, {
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
                    setOwn(propertyCache(), propertyIndex, value);
                    tarvel.exec({
                        type: QTarvelMessageTypes.setProperty,
                        object: name,
                        property: propertyIndex,
                        value: toHost(value)
                    });
                }
            });
        }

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

        var description = isObject(data) ? data : {};
        forEachEntry(description.methods, addMethod);
        forEachEntry(description.properties, bindGetterSetter);
        forEachEntry(description.signals, function (signal) {
            addSignal(signal, false);
        });
        if (isObject(description.enums)) {
            Object.keys(description.enums).forEach(function (enumName) {
                setDescribed(enumName, description.enums[enumName]);
            });
        }
    };
}());

// CommonJS environments such as Node.js.
if (typeof module === "object" && module !== null) {
    module.exports = {
        QTarvel: QTarvel
    };
}
