// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
"use strict";

// A live view of whatever a host publishes. It knows nothing about the host's classes: all
// it shows comes from the object descriptions on the wire and from the client's proxies.
// It asks for the "types" extension: a host that speaks it names the type of every member,
// and the inspector then offers Edit only for writable properties, shows enumeration keys
// instead of numbers and gives every method argument a field of its own.
(function () {
    const $ = PageDom.byId;
    const element = PageDom.element;
    const maxLogEntries = 200;
    const maxTrafficEntries = 120;
    const inheritedNames = new Set(["objectName", "objectNameChanged", "destroyed", "destroyed()",
                                    "destroyed(QObject*)", "deleteLater", "deleteLater()"]);
    const typeNames = {};
    Object.keys(QTarvelMessageTypes).forEach((name) => {
        typeNames[QTarvelMessageTypes[name]] = name;
    });
    // The models extension's messages.
    Object.assign(typeNames, {20: "modelOpen", 21: "modelFetch", 22: "modelSetData", 23: "modelClose", 24: "modelChanged"});

    let connection = null;
    let channel = null;
    // The id of the last init request, whose answer lists the registered objects.
    let initRequestId = null;
    let hideRefusalTimer = null;
    let registeredIds = new Set();
    let descriptions = new Map();
    let selectedId = null;
    let trail = [];
    let renderQueued = false;
    let shownValues = new Map(); // property name -> value key, of the selected object
    const signalHandlers = new Map(); // object id + "\n" + signal index -> callback
    const emissionCounts = new Map();
    const traffic = {in: 0, out: 0};

    // ---- Small helpers ----

    function isObject(value)
    {
        return value !== null && typeof value === "object";
    }

    function isProxy(value)
    {
        return typeof QObject === "function" && value instanceof QObject;
    }

    // A proxy's id is the key the channel lists it under; a destroyed proxy is listed no more.
    function idOf(proxy)
    {
        if (!channel || !isProxy(proxy)) {
            return undefined;
        }
        return Object.keys(channel.objects).find((id) => channel.objects[id] === proxy);
    }

    function isAlive(proxy)
    {
        return idOf(proxy) !== undefined;
    }

    function shortId(id)
    {
        // Generated ids are braced UUIDs; the first group is enough to tell them apart.
        const match = /^\{([0-9a-f]{8})-[0-9a-f-]{27}\}$/i.exec(id);
        return match ? "{" + match[1] + "…}" : id;
    }

    function proxyOf(id)
    {
        return channel && Object.prototype.hasOwnProperty.call(channel.objects, id) ? channel.objects[id] : undefined;
    }

    // The members of a proxy by the names its description gives, also names such as
    // "then" or "toString" that the proxy keeps for itself.
    function membersOf(proxy)
    {
        return proxy.__members__;
    }

    // Property values as the proxy knows them, kept current by the host's updates.
    function propertyValue(proxy, name)
    {
        return membersOf(proxy)[name];
    }

    // A stable text for a value, with proxies by id, to notice changes.
    function valueKey(value)
    {
        try {
            return JSON.stringify(value, (key, inner) => (isProxy(inner) ? {"→": idOf(inner) || null} : inner)) || String(value);
        } catch (error) {
            return String(value);
        }
    }

    // The JSON a user would type to send the value back; proxies become references.
    function editableJson(value)
    {
        const text = JSON.stringify(value, (key, inner) => (isProxy(inner) ? {id: idOf(inner)} : inner), 2);
        return text === undefined ? "" : text;
    }

    function renderValue(value, depth)
    {
        depth = depth || 0;
        if (isProxy(value)) {
            const id = idOf(value);
            if (id === undefined) {
                return element("span", "object-link gone", "destroyed object");
            }
            const link = element("button", "object-link", shortId(id));
            link.type = "button";
            link.title = "Inspect " + id;
            link.addEventListener("click", () => select(id, true));
            return link;
        }
        if (value === null || value === undefined) {
            return element("span", "json-null", String(value));
        }
        if (typeof value === "string") {
            return element("span", "json-string", JSON.stringify(value));
        }
        if (typeof value === "number") {
            return element("span", "json-number", String(value));
        }
        if (typeof value === "boolean") {
            return element("span", "json-bool", String(value));
        }
        const container = element("span", "json");
        if (depth > 4) {
            container.textContent = Array.isArray(value) ? "[…]" : "{…}";
            return container;
        }
        const limit = 24;
        if (Array.isArray(value)) {
            const shown = value.slice(0, limit).map((item) => [renderValue(item, depth + 1)]);
            if (value.length > limit) {
                shown.push([element("span", "muted", "… " + (value.length - limit) + " more")]);
            }
            appendItems(container, "[", shown, "]");
            return container;
        }
        const keys = Object.keys(value);
        const shown = keys.slice(0, limit).map((key) =>
            [element("span", "json-key", JSON.stringify(key) + ": "), renderValue(value[key], depth + 1)]);
        if (keys.length > limit) {
            shown.push([element("span", "muted", "… " + (keys.length - limit) + " more")]);
        }
        appendItems(container, "{", shown, "}");
        return container;
    }

    // Each item keeps its comma, so that lines only break between items.
    function appendItems(container, open, items, close)
    {
        container.append(open);
        items.forEach((nodes, i) => {
            const item = element("span", "json-item");
            item.append(...nodes);
            if (i < items.length - 1) {
                item.append(",");
            }
            container.append(item);
            if (i < items.length - 1) {
                container.append(" ");
            }
        });
        container.append(close);
    }

    function objectHint(id)
    {
        const proxy = proxyOf(id);
        const description = descriptions.get(id);
        if (!isAlive(proxy) || !description || !Array.isArray(description.properties)) {
            return "";
        }
        let hint = "";
        for (const [, name] of description.properties) {
            const value = propertyValue(proxy, name);
            if (name === "objectName") {
                if (value) {
                    return value;
                }
            } else if (!hint && typeof value === "string" && value) {
                hint = value;
            }
        }
        return hint;
    }

    // ---- Type information (the "types" extension) ----

    function typesOf(description)
    {
        return isObject(description) && isObject(description.types) ? description.types : null;
    }

    function memberTypes(description, kind, index)
    {
        const types = typesOf(description);
        const table = types && isObject(types[kind]) ? types[kind] : null;
        return table && Object.prototype.hasOwnProperty.call(table, index) ? table[index] : null;
    }

    function enumerationOf(typeInfo)
    {
        return isObject(typeInfo) && isObject(typeInfo.enum) && isObject(typeInfo.enum.values) ? typeInfo.enum : null;
    }

    // The keys of an enumeration value: one key, or for flags every key whose bits are set.
    function enumKeys(enumeration, value)
    {
        const keys = Object.keys(enumeration.values);
        const exact = keys.filter((key) => enumeration.values[key] === value);
        if (exact.length > 0 || !enumeration.flag) {
            return exact;
        }
        return keys.filter((key) => enumeration.values[key] !== 0 && (value & enumeration.values[key]) === enumeration.values[key]);
    }

    function renderTypedValue(value, typeInfo)
    {
        const enumeration = enumerationOf(typeInfo);
        if (!enumeration || typeof value !== "number") {
            return renderValue(value);
        }
        const keys = enumKeys(enumeration, value);
        const shown = element("span", "json-enum", keys.length > 0 ? keys.join(" | ") : "?");
        shown.title = enumeration.scope + "::" + enumeration.name + " " + value;
        shown.append(element("b", "", String(value)));
        return shown;
    }

    function typeLabel(typeInfo)
    {
        return isObject(typeInfo) && typeof typeInfo.type === "string" ? typeInfo.type : "";
    }

    const numberTypes = new Set(["int", "uint", "short", "ushort", "long", "ulong", "qlonglong", "qulonglong",
                                 "qint8", "qint16", "qint32", "qint64", "quint8", "quint16", "quint32", "quint64",
                                 "float", "double", "qreal", "char", "uchar"]);
    const textTypes = new Set(["QString", "QByteArray", "QUrl", "QChar", "QDate", "QTime", "QDateTime", "QUuid"]);

    // A field for one argument, and how to read the value from it.
    function argumentField(parameter, position)
    {
        const label = element("label", "call-field");
        const name = parameter.name || "arg" + position;
        label.append(element("span", "call-field-name", name + ": " + typeLabel(parameter)));
        const enumeration = enumerationOf(parameter);
        const type = typeLabel(parameter).replace(/^const /, "").replace(/ ?&$/, "");
        let input;
        let read;
        if (enumeration && !enumeration.flag) {
            input = element("select");
            Object.keys(enumeration.values).sort((a, b) => enumeration.values[a] - enumeration.values[b]).forEach((key) => {
                const option = element("option", "", key);
                option.value = String(enumeration.values[key]);
                input.append(option);
            });
            read = () => Number(input.value);
        } else if (type === "bool") {
            input = element("select");
            ["false", "true"].forEach((text) => input.append(element("option", "", text)));
            read = () => input.value === "true";
        } else if (numberTypes.has(type) || enumeration) {
            input = element("input");
            input.type = "number";
            input.step = "any";
            input.value = "0";
            read = () => {
                if (input.value.trim() === "" || !Number.isFinite(Number(input.value))) {
                    throw new Error(name + " must be a number");
                }
                return Number(input.value);
            };
        } else if (textTypes.has(type)) {
            input = element("input");
            input.type = "text";
            read = () => input.value;
        } else {
            input = element("input", "call-json");
            input.type = "text";
            input.placeholder = type.endsWith("*") ? "{\"id\": …} or null" : "JSON";
            read = () => {
                try {
                    return JSON.parse(input.value.trim() || "null");
                } catch (e) {
                    throw new Error(name + " is not JSON: " + e.message);
                }
            };
        }
        input.spellcheck = false;
        input.dataset.parameter = name;
        input.setAttribute("aria-label", name);
        label.append(input);
        return {label, input, read};
    }

    // ---- Descriptions from the wire ----

    function collectDescriptions(value)
    {
        if (Array.isArray(value)) {
            value.forEach(collectDescriptions);
            return;
        }
        if (!isObject(value)) {
            return;
        }
        if (value["__QObject*__"] === true && typeof value.id === "string" && isObject(value.data)) {
            descriptions.set(value.id, value.data);
        }
        Object.keys(value).forEach((key) => collectDescriptions(value[key]));
    }

    function messageSummary(message)
    {
        const parts = [];
        if (message.object !== undefined) {
            parts.push(shortId(String(message.object)));
        }
        if (typeof message.method === "string") {
            parts.push("." + message.method);
        } else if (message.method !== undefined) {
            parts.push(".#" + message.method);
        }
        if (message.signal !== undefined) {
            parts.push("#" + message.signal);
        }
        if (message.property !== undefined) {
            parts.push("#" + message.property);
        }
        if (message.id !== undefined) {
            parts.push("id " + message.id);
        }
        if (typeof message.window === "string") {
            parts.push(message.window + (typeof message.first === "number" ? " from " + message.first : ""));
        }
        if (message.type === QTarvelMessageTypes.propertyUpdate && Array.isArray(message.data)) {
            parts.push(message.data.length + (message.data.length === 1 ? " object" : " objects"));
        }
        return parts.join(" ");
    }

    function recordTraffic(direction, text)
    {
        traffic[direction] += 1;
        $("traffic-count").textContent = traffic.in + " in · " + traffic.out + " out";
        let message = null;
        try {
            message = typeof text === "string" ? JSON.parse(text) : text;
        } catch (error) {
            message = null;
        }
        const item = element("li", direction);
        item.append(element("span", "direction", direction === "in" ? "↓" : "↑"),
                    element("span", "type", isObject(message) ? (typeNames[message.type] || "type " + message.type) : "?"),
                    element("span", "summary", isObject(message) ? messageSummary(message) : ""),
                    element("span", "size", (typeof text === "string" ? text.length : 0) + " B"));
        item.title = typeof text === "string" ? text.slice(0, 2000) : "";
        PageDom.prependToLog($("traffic"), item, maxTrafficEntries);
        return message;
    }

    function onSend(text)
    {
        const message = recordTraffic("out", text);
        if (isObject(message) && message.type === QTarvelMessageTypes.init) {
            initRequestId = message.id;
        }
    }

    function onReceive(text)
    {
        const message = recordTraffic("in", text);
        if (!isObject(message)) {
            return;
        }
        // Each init answer, also after a reconnection, lists the registered objects anew.
        if (message.type === QTarvelMessageTypes.response && message.id === initRequestId
            && isObject(message.data)) {
            registeredIds = new Set();
            Object.keys(message.data).forEach((id) => {
                registeredIds.add(id);
                descriptions.set(id, message.data[id]);
            });
        }
        collectDescriptions(message.data);
        collectDescriptions(message.args);
    }

    // ---- Rendering ----

    function scheduleRender()
    {
        if (renderQueued) {
            return;
        }
        renderQueued = true;
        requestAnimationFrame(() => {
            renderQueued = false;
            renderObjectLists();
            updateDetail();
        });
    }

    function renderObjectLists()
    {
        const filter = $("object-filter").value.trim().toLowerCase();
        const ids = channel ? Object.keys(channel.objects) : [];
        const registered = ids.filter((id) => registeredIds.has(id)).sort();
        const wrapped = ids.filter((id) => !registeredIds.has(id));
        fillObjectList($("registered-objects"), registered, filter, "No registered objects");
        fillObjectList($("wrapped-objects"), wrapped, filter, "None yet: they appear when the host returns or sends an object");
        $("registered-count").textContent = registered.length;
        $("wrapped-count").textContent = wrapped.length;
    }

    function fillObjectList(list, ids, filter, emptyText)
    {
        const items = [];
        ids.forEach((id) => {
            const hint = objectHint(id);
            if (filter && !id.toLowerCase().includes(filter) && !hint.toLowerCase().includes(filter)) {
                return;
            }
            const item = element("li");
            const button = element("button", id === selectedId ? "selected" : "");
            button.type = "button";
            button.dataset.id = id;
            button.title = id;
            button.append(element("span", "object-name", shortId(id)), element("span", "object-hint", hint));
            button.addEventListener("click", () => select(id, false));
            item.append(button);
            items.push(item);
        });
        if (items.length === 0) {
            items.push(element("li", "none", filter ? "No match" : emptyText));
        }
        list.replaceChildren(...items);
    }

    function select(id, followed)
    {
        if (followed) {
            const position = trail.indexOf(selectedId);
            trail = trail.slice(0, position + 1);
            if (trail[trail.length - 1] !== id) {
                trail.push(id);
            }
        } else if (!trail.includes(id)) {
            trail = [id];
        }
        selectedId = id;
        history.replaceState(null, "", location.pathname + location.search + "#" + encodeURIComponent(id));
        renderDetail();
        renderObjectLists();
    }

    function renderTrail()
    {
        const container = $("trail");
        container.replaceChildren();
        if (trail.length < 2) {
            container.hidden = true;
            return;
        }
        container.hidden = false;
        trail.forEach((id, i) => {
            if (i > 0) {
                container.append("›");
            }
            const button = element("button", "", shortId(id));
            button.type = "button";
            button.disabled = id === selectedId;
            button.addEventListener("click", () => select(id, false));
            container.append(button);
        });
    }

    function renderDetail()
    {
        const proxy = proxyOf(selectedId);
        const description = descriptions.get(selectedId);
        if (!selectedId || !isAlive(proxy) || !description) {
            closeShownModel();
            $("detail-body").hidden = true;
            $("detail-empty").hidden = false;
            if (selectedId) {
                $("detail-empty").replaceChildren(element("strong", "", "Object gone"),
                    "The object " + selectedId + " was destroyed or is no longer published.");
            }
            return;
        }
        $("detail-empty").hidden = true;
        $("detail-body").hidden = false;
        renderTrail();
        $("object-id").textContent = selectedId;
        const registered = registeredIds.has(selectedId);
        $("object-kind").textContent = registered ? "registered" : "wrapped";
        $("object-kind").className = "kind " + (registered ? "registered" : "wrapped");
        const hint = objectHint(selectedId);
        $("object-summary").textContent = hint ? "“" + hint + "”" : "";

        shownValues = new Map();
        if (!shownModel || shownModel.id !== selectedId || !shownModel.window || shownModel.window.closed) {
            renderModel(selectedId, description);
        }
        renderProperties(proxy, description);
        renderMethods(proxy, description);
        renderSignals(proxy, description);
        renderEnums(description);
    }

    function headerRow(table, labels)
    {
        const row = element("tr");
        labels.forEach((label) => row.append(element("th", "", label)));
        table.append(row);
    }

    function renderProperties(proxy, description)
    {
        const table = $("properties");
        table.replaceChildren();
        const properties = Array.isArray(description.properties) ? description.properties : [];
        $("properties-panel").hidden = properties.length === 0;
        headerRow(table, ["#", "Name", "Value", ""]);
        properties.forEach(([index, name, notify]) => {
            const row = element("tr");
            row.dataset.property = name;
            if (inheritedNames.has(name)) {
                row.classList.add("inherited");
            }
            const nameCell = element("td", "name", name);
            const typeInfo = memberTypes(description, "properties", index);
            if (typeInfo) {
                const flags = [typeLabel(typeInfo)];
                if (typeInfo.constant) {
                    flags.push("constant");
                } else if (!typeInfo.writable) {
                    flags.push("read-only");
                }
                nameCell.append(element("span", "type-name alias", flags.join(" · ")));
            }
            const notifyName = Array.isArray(notify) && notify.length > 0
                ? (notify[0] === 1 ? name + "Changed" : String(notify[0])) : "";
            nameCell.append(element("span", notifyName ? "notify alias" : "notify none alias",
                                    notifyName ? "⟳ " + notifyName : "no notify signal"));
            const valueCell = element("td", "value");
            valueCell.dataset.name = name;
            valueCell.dataset.index = index;
            const value = propertyValue(proxy, name);
            valueCell.append(renderTypedValue(value, typeInfo));
            shownValues.set(name, valueKey(value));

            const actions = element("td", "actions");
            // Without type information every property may be tried; the host refuses what it must.
            if (!typeInfo || (typeInfo.writable && !typeInfo.constant)) {
                const edit = element("button", "ghost small", "Edit");
                edit.type = "button";
                edit.addEventListener("click", () => openEditor(row, proxy, name, typeInfo));
                actions.append(edit);
            }
            row.append(element("td", "index", String(index)), nameCell, valueCell, actions);
            table.append(row);
        });
    }

    function openEditor(row, proxy, name, typeInfo)
    {
        const next = row.nextElementSibling;
        if (next && next.classList.contains("edit-row")) {
            next.remove();
            return;
        }
        const editRow = element("tr", "edit-row");
        const cell = element("td");
        cell.colSpan = 4;
        const enumeration = enumerationOf(typeInfo);
        let field;
        let readValue;
        if (enumeration && !enumeration.flag) {
            field = argumentField(typeInfo, 0).input;
            field.value = String(propertyValue(proxy, name));
            field.setAttribute("aria-label", "New value of " + name);
            readValue = () => Number(field.value);
        } else {
            field = element("textarea");
            field.value = editableJson(propertyValue(proxy, name));
            field.rows = Math.min(8, field.value.split("\n").length);
            field.setAttribute("aria-label", "New value of " + name + " as JSON");
            readValue = () => JSON.parse(field.value);
        }
        const error = element("span", "muted small", enumeration ? "The host's answer comes back as a property update."
                                                                 : "A JSON value; the host's answer comes back as a property update.");
        const write = element("button", "small", "Write " + name);
        write.type = "button";
        const cancel = element("button", "ghost small", "Cancel");
        cancel.type = "button";
        cancel.addEventListener("click", () => editRow.remove());
        write.addEventListener("click", () => {
            let value;
            try {
                value = readValue();
            } catch (e) {
                error.textContent = "Not JSON: " + e.message;
                error.className = "small call-result error";
                return;
            }
            membersOf(proxy)[name] = value;
            editRow.remove();
            scheduleRender();
        });
        const buttons = element("div", "row");
        buttons.append(write, cancel, error);
        cell.append(field, buttons);
        editRow.append(cell);
        row.after(editRow);
        field.focus();
    }

    // Members listed under a plain name and a signature share one index; show them once.
    function groupByIndex(entries)
    {
        const groups = new Map();
        (Array.isArray(entries) ? entries : []).forEach(([name, index]) => {
            if (typeof name !== "string") {
                return;
            }
            const group = groups.get(index) || {index, names: []};
            group.names.push(name);
            groups.set(index, group);
        });
        return [...groups.values()].map((group) => {
            const signature = group.names.find((name) => name.endsWith(")"));
            const plain = group.names.find((name) => !name.endsWith(")"));
            return {index: group.index, member: signature || plain, signature, plain};
        });
    }

    function renderMethods(proxy, description)
    {
        const table = $("methods");
        table.replaceChildren();
        const groups = groupByIndex(description.methods);
        // An overloaded name is also callable as itself; the host then picks the overload.
        const byName = new Map();
        groups.forEach((group) => {
            const name = (group.signature || group.plain).replace(/\(.*$/, "");
            byName.set(name, (byName.get(name) || 0) + 1);
        });
        const rows = [];
        groups.forEach((group) => rows.push(group));
        byName.forEach((count, name) => {
            if (count > 1 && typeof membersOf(proxy)[name] === "function") {
                const first = groups.find((group) => (group.signature || "").startsWith(name + "("));
                rows.push({index: first ? first.index : "", member: name, overloaded: count});
            }
        });
        rows.sort((a, b) => (a.index === b.index ? (a.overloaded ? -1 : 1) : a.index - b.index));
        $("methods-panel").hidden = rows.length === 0;
        headerRow(table, ["#", "Method", "Arguments and result", ""]);
        rows.forEach((entry) => table.append(methodRow(proxy, entry, entry.overloaded ? null : memberTypes(description, "methods", entry.index))));
    }

    function methodRow(proxy, entry, typeInfo)
    {
        const row = element("tr");
        row.dataset.method = entry.member;
        if (inheritedNames.has(entry.member)) {
            row.classList.add("inherited");
        }
        const nameCell = element("td", "name", entry.member);
        if (entry.overloaded) {
            nameCell.append(element("span", "alias", "any of " + entry.overloaded + " overloads, chosen by the host"));
        } else if (entry.plain && entry.signature) {
            nameCell.append(element("span", "alias", "also " + entry.plain));
        }
        const valueCell = element("td", "value");
        const result = element("div", "call-result");
        result.hidden = true;
        let readArguments;
        let inputs;
        if (typeInfo && Array.isArray(typeInfo.parameters)) {
            const returns = typeLabel(typeInfo.returns) || "void";
            nameCell.append(element("span", "type-name alias", "returns " + returns));
            const fields = typeInfo.parameters.map((parameter, position) => argumentField(parameter, position));
            const box = element("div", "call-fields");
            fields.forEach((field) => box.append(field.label));
            if (fields.length > 0) {
                valueCell.append(box);
            }
            inputs = fields.map((field) => field.input);
            readArguments = () => fields.map((field) => field.read());
        } else {
            const args = element("input", "call-args");
            args.type = "text";
            args.placeholder = "[]";
            args.spellcheck = false;
            args.setAttribute("aria-label", "Arguments for " + entry.member);
            valueCell.append(args);
            inputs = [args];
            readArguments = () => {
                const text = args.value.trim();
                if (!text) {
                    return [];
                }
                let parsed;
                try {
                    parsed = JSON.parse(text);
                } catch (e) {
                    throw new Error("Arguments are not JSON: " + e.message);
                }
                if (!Array.isArray(parsed)) {
                    throw new Error("Arguments must be a JSON array, such as [1, \"two\"]");
                }
                return parsed;
            };
        }
        valueCell.append(result);

        const call = element("button", "small", "Call");
        call.type = "button";
        const run = () => callMethod(proxy, entry.member, readArguments, result, typeInfo ? typeInfo.returns : null);
        call.addEventListener("click", run);
        inputs.forEach((input) => input.addEventListener("keydown", (event) => {
            if (event.key === "Enter") {
                run();
            }
        }));
        const actions = element("td", "actions");
        actions.append(call);
        row.append(element("td", "index", entry.overloaded ? "*" : String(entry.index)), nameCell, valueCell, actions);
        return row;
    }

    function callMethod(proxy, member, readArguments, result, returnType)
    {
        result.hidden = false;
        result.className = "call-result";
        let args;
        try {
            args = readArguments();
        } catch (e) {
            result.className = "call-result error";
            result.textContent = e.message;
            return;
        }
        if (!isAlive(proxy) || typeof membersOf(proxy)[member] !== "function") {
            result.className = "call-result error";
            result.textContent = "The object is gone.";
            return;
        }
        // While the call is pending: its progress, if the host reports any, and a Cancel
        // button that cancels it on the host too.
        const controller = new AbortController();
        const status = element("span", "pending", "Calling…");
        const cancel = element("button", "small ghost cancel-call", "Cancel");
        cancel.type = "button";
        cancel.addEventListener("click", () => controller.abort());
        result.replaceChildren(status, " ", cancel);
        const started = performance.now();
        membersOf(proxy)[member].withOptions({
            signal: controller.signal,
            onProgress: (value) => { status.textContent = "Calling… " + JSON.stringify(value); },
        })(...args).then((value) => {
            result.replaceChildren(element("span", "elapsed", (performance.now() - started).toFixed(1) + " ms"),
                                   renderTypedValue(value, returnType));
            scheduleRender();
        }, (error) => {
            result.className = "call-result error";
            result.textContent = PageDom.describeError(error);
            scheduleRender();
        });
    }

    function renderSignals(proxy, description)
    {
        const table = $("signals");
        table.replaceChildren();
        const rows = groupByIndex(description.signals);
        (Array.isArray(description.properties) ? description.properties : []).forEach(([, name, notify]) => {
            if (Array.isArray(notify) && notify.length > 0) {
                const notifyName = notify[0] === 1 ? name + "Changed" : String(notify[0]);
                if (!rows.some((row) => row.index === notify[1])) {
                    rows.push({index: notify[1], member: notifyName, plain: notifyName, notifies: name});
                }
            }
        });
        rows.sort((a, b) => a.index - b.index);
        $("signals-panel").hidden = rows.length === 0;
        headerRow(table, ["#", "Signal", "Emissions", ""]);
        rows.forEach((entry) => {
            const row = element("tr");
            row.dataset.signal = entry.member;
            if (inheritedNames.has(entry.member) || inheritedNames.has(entry.plain)) {
                row.classList.add("inherited");
            }
            const nameCell = element("td", "name", entry.member);
            const signalTypes = memberTypes(description, "signals", entry.index);
            if (signalTypes && Array.isArray(signalTypes.arguments) && signalTypes.arguments.length > 0) {
                nameCell.append(element("span", "type-name alias", "(" + signalTypes.arguments.map((argument, i) =>
                    (argument.name || "arg" + i) + ": " + typeLabel(argument)).join(", ") + ")"));
            }
            if (entry.notifies) {
                nameCell.append(element("span", "alias", "notifies " + entry.notifies + ", arrives in property updates"));
            } else if (entry.plain && entry.signature) {
                nameCell.append(element("span", "alias", "also " + entry.plain));
            }
            const key = selectedId + "\n" + entry.index;
            const count = element("td", "value", String(emissionCounts.get(key) || 0));
            count.dataset.emissions = key;
            const toggle = element("button", "small", "");
            toggle.type = "button";
            const showState = () => {
                const connected = signalHandlers.has(key);
                toggle.textContent = connected ? "Disconnect" : "Connect";
                toggle.className = connected ? "small ghost" : "small";
            };
            toggle.addEventListener("click", () => {
                toggleSignal(proxy, selectedId, entry, key);
                showState();
            });
            showState();
            const actions = element("td", "actions");
            actions.append(toggle);
            row.append(element("td", "index", String(entry.index)), nameCell, count, actions);
            table.append(row);
        });
    }

    function toggleSignal(proxy, id, entry, key)
    {
        const signal = membersOf(proxy)[entry.member];
        if (!isObject(signal) || typeof signal.connect !== "function") {
            return;
        }
        const existing = signalHandlers.get(key);
        if (existing) {
            signal.disconnect(existing);
            signalHandlers.delete(key);
            return;
        }
        const handler = function (...args) {
            emissionCounts.set(key, (emissionCounts.get(key) || 0) + 1);
            const signalTypes = memberTypes(descriptions.get(id), "signals", entry.index);
            logSignal(id, entry.member, args, signalTypes && Array.isArray(signalTypes.arguments) ? signalTypes.arguments : []);
            const cell = document.querySelector("[data-emissions=\"" + CSS.escape(key) + "\"]");
            if (cell) {
                cell.textContent = String(emissionCounts.get(key));
            }
        };
        signal.connect(handler);
        signalHandlers.set(key, handler);
    }

    function logSignal(id, signal, args, argumentTypes)
    {
        const item = element("li");
        item.append(element("time", "", PageDom.clockTime()), element("span", "log-source", shortId(id) + "." + signal));
        const argsView = element("span", "");
        argsView.append("(");
        args.forEach((arg, i) => {
            if (i > 0) {
                argsView.append(", ");
            }
            argsView.append(renderTypedValue(arg, argumentTypes[i]));
        });
        argsView.append(")");
        item.append(" ", argsView);
        PageDom.prependToLog($("signal-log"), item, maxLogEntries);
    }

    function renderEnums(description)
    {
        const table = $("enums");
        table.replaceChildren();
        const enums = isObject(description.enums) ? description.enums : {};
        const names = Object.keys(enums);
        $("enums-panel").hidden = names.length === 0;
        names.forEach((name) => {
            const row = element("tr");
            const values = element("td", "value");
            const chips = element("div", "enum-values");
            PageDom.enumKeys(enums[name]).forEach((key) => {
                const chip = element("span", "enum-value", key);
                chip.append(element("b", "", String(enums[name][key])));
                chips.append(chip);
            });
            values.append(chips);
            row.append(element("td", "name", name), values);
            table.append(row);
        });
    }

    // ---- Models: a table of rows, read a window at a time as the user scrolls ----

    // Rows have a fixed height, so that a scroll position names a row without measuring.
    const modelRowHeight = 30;
    const modelWindowRows = 60;
    const modelVisibleRows = 12;
    // Browsers cap an element's height; a taller model scrolls in proportion.
    const modelMaxHeight = 12000000;
    const ItemIsEditable = 2;
    const helperRoles = new Set(["decoration", "edit", "toolTip", "statusTip", "whatsThis", "sizeHint",
                                 "font", "textAlignment", "background", "foreground", "checkState",
                                 "accessibleText", "accessibleDescription"]);
    let shownModel = null;

    // A published QAbstractItemModel has its invokable members in its description.
    function looksLikeModel(description)
    {
        const methods = new Set(((description && description.methods) || []).map((entry) => entry[0]));
        return methods.has("rowCount") && methods.has("columnCount") && methods.has("headerData");
    }

    function closeShownModel()
    {
        if (shownModel && shownModel.window) {
            shownModel.window.close();
        }
        shownModel = null;
    }

    // A table of several columns shows their display role; a list shows its roles as columns.
    function modelColumns(model)
    {
        if (model.columnCount > 1) {
            return {
                roles: model.roleNames.includes("display") ? ["display"] : model.roleNames.slice(0, 1),
                columns: model.headers.map((header, column) => ({
                    label: header === null || header === undefined ? String(column + 1) : String(header),
                    column,
                    role: "display",
                })),
            };
        }
        let roles = model.roleNames.filter((role) => !helperRoles.has(role))
            .sort((a, b) => model.roles[a] - model.roles[b]);
        // The display role of a list that names its roles repeats one of them.
        if (roles.length > 2) {
            roles = roles.filter((role) => role !== "display");
        }
        return {roles, columns: roles.map((role) => ({label: role, column: 0, role}))};
    }

    function renderModel(id, description)
    {
        closeShownModel();
        $("model-panel").hidden = true;
        if (!channel || !looksLikeModel(description) || !("models" in channel.extensions)) {
            return;
        }
        const shown = shownModel = {id, model: null, window: null, layout: null, moving: false};
        channel.openModel(id).then(async (model) => {
            if (shownModel !== shown) {
                return;
            }
            shown.model = model;
            shown.layout = modelColumns(model);
            const window = await model.window(0, modelWindowRows, {roles: shown.layout.roles, flags: true});
            if (shownModel !== shown) {
                window.close();
                return;
            }
            shown.window = window;
            window.onchange = () => {
                drawModel(shown);
                // Rows that went may leave the window short of the rows on screen.
                followModelScroll();
            };
            $("model-scroll").scrollTop = 0;
            drawModel(shown);
            $("model-panel").hidden = false;
        }).catch(() => {
            // Not a model after all, or one of another thread: the members say the rest.
        });
    }

    function modelGeometry(shown)
    {
        const rowCount = shown.window.rowCount;
        const visible = Math.min(rowCount, modelVisibleRows);
        const viewport = Math.max(visible, 1) * modelRowHeight;
        const height = Math.min(rowCount * modelRowHeight, modelMaxHeight);
        const scroller = $("model-scroll");
        const maxScroll = Math.max(0, height - viewport);
        const topExact = maxScroll > 0
            ? Math.min(scroller.scrollTop, maxScroll) / maxScroll * Math.max(0, rowCount - viewport / modelRowHeight)
            : 0;
        return {rowCount, visible, viewport, height, topExact, top: Math.floor(topExact)};
    }

    function placeModelRows(shown)
    {
        const geometry = modelGeometry(shown);
        const offset = $("model-scroll").scrollTop - (geometry.topExact - shown.window.first) * modelRowHeight;
        $("model-rows").style.top = Math.round(offset) + "px";
        return geometry;
    }

    function drawModel(shown)
    {
        if (shownModel !== shown || !shown.window) {
            return;
        }
        const {model, window, layout} = shown;
        // What the user is typing stays; the table is drawn once the edit ends.
        if ($("model-rows").querySelector(".model-editor")) {
            return;
        }
        const digits = String(Math.max(window.rowCount - 1, 0)).length;
        const template = (digits + 2.5) + "ch repeat(" + layout.columns.length + ", minmax(0, 1fr))";
        const head = $("model-head");
        head.style.gridTemplateColumns = template;
        head.replaceChildren(element("span", "model-index", "#"),
                             ...layout.columns.map((column) => element("span", "", column.label)));
        $("model-summary").textContent = window.rowCount + (window.rowCount === 1 ? " row" : " rows")
            + " × " + model.columnCount + (model.columnCount === 1 ? " column" : " columns");
        const geometry = modelGeometry(shown);
        $("model-scroll").style.height = geometry.viewport + "px";
        $("model-spacer").style.height = geometry.height + "px";
        const rows = window.rows.map((row, i) => {
            const rowNumber = window.first + i;
            const line = element("div", "model-row");
            line.setAttribute("role", "row");
            line.dataset.row = String(rowNumber);
            line.style.gridTemplateColumns = template;
            line.append(element("span", "model-index", String(rowNumber)));
            layout.columns.forEach((column) => {
                const values = row.cells[column.column] || {};
                const cell = element("span", "model-cell");
                cell.setAttribute("role", "gridcell");
                cell.dataset.column = String(column.column);
                cell.dataset.role = column.role;
                cell.append(renderValue(values[column.role]));
                const flags = row.flags && row.flags[column.column];
                if (typeof flags === "number" && (flags & ItemIsEditable)) {
                    cell.classList.add("editable");
                    cell.tabIndex = 0;
                    cell.title = "Double-click or Enter to edit";
                    const edit = () => editModelCell(shown, cell, rowNumber, column, values[column.role]);
                    cell.addEventListener("dblclick", edit);
                    cell.addEventListener("keydown", (event) => {
                        if (event.key === "Enter") {
                            edit();
                        }
                    });
                }
                line.append(cell);
            });
            return line;
        });
        $("model-rows").replaceChildren(...rows);
        placeModelRows(shown);
    }

    // Text as typed for a text cell; JSON for anything else.
    function editModelCell(shown, cell, rowNumber, column, current)
    {
        const input = element("input", "model-editor");
        input.type = "text";
        input.value = typeof current === "string" ? current : editableJson(current);
        input.setAttribute("aria-label", "Row " + rowNumber + ", " + column.label);
        let done = false;
        const finish = (save) => {
            if (done) {
                return;
            }
            done = true;
            // Out of the page before the table is drawn again, which skips a table in edit.
            input.remove();
            if (!save) {
                drawModel(shown);
                return;
            }
            let value = input.value;
            if (typeof current !== "string") {
                try {
                    value = JSON.parse(input.value);
                } catch (error) {
                    showRefusal(new Error("“" + input.value + "” is not JSON"));
                    drawModel(shown);
                    return;
                }
            }
            const options = {column: column.column};
            if (column.role !== "display") {
                options.role = column.role;
            }
            shown.model.setData(rowNumber, value, options).catch(showRefusal).then(() => drawModel(shown));
        };
        input.addEventListener("keydown", (event) => {
            // Not to the cell, whose Enter opens the editor.
            event.stopPropagation();
            if (event.key === "Enter") {
                finish(true);
            } else if (event.key === "Escape") {
                finish(false);
            }
        });
        input.addEventListener("blur", () => finish(true), {once: true});
        cell.replaceChildren(input);
        input.focus();
        input.select();
    }

    // Moves the window when the rows on screen leave it; one move at a time, and the
    // latest position wins.
    function followModelScroll()
    {
        const shown = shownModel;
        // A window of a connection that went is opened again once the channel is ready.
        if (!shown || !shown.window || shown.window.closed) {
            return;
        }
        const geometry = placeModelRows(shown);
        const window = shown.window;
        const end = Math.min(geometry.top + geometry.visible + 1, geometry.rowCount);
        if (shown.moving || (geometry.top >= window.first && end <= window.first + window.rows.length)) {
            return;
        }
        const first = Math.max(0, Math.min(geometry.top - Math.floor((modelWindowRows - geometry.visible) / 2),
                                           geometry.rowCount - modelWindowRows));
        shown.moving = true;
        window.moveTo(first).then(() => {
            shown.moving = false;
            drawModel(shown);
            followModelScroll();
        }, (error) => {
            shown.moving = false;
            showRefusal(error);
        });
    }

    $("model-scroll").addEventListener("scroll", followModelScroll, {passive: true});

    // Values of the selected object, refreshed in place after each message.
    function updateDetail()
    {
        const proxy = proxyOf(selectedId);
        if (!selectedId || !isAlive(proxy)) {
            if (!$("detail-body").hidden || selectedId) {
                renderDetail();
            }
            return;
        }
        if ($("detail-body").hidden) {
            renderDetail();
            return;
        }
        document.querySelectorAll("#properties td.value").forEach((cell) => {
            const value = propertyValue(proxy, cell.dataset.name);
            const key = valueKey(value);
            if (shownValues.get(cell.dataset.name) === key) {
                return;
            }
            shownValues.set(cell.dataset.name, key);
            cell.replaceChildren(renderTypedValue(value, memberTypes(descriptions.get(selectedId), "properties", cell.dataset.index)));
            cell.classList.remove("flash");
            void cell.offsetWidth; // restarts the animation
            cell.classList.add("flash");
        });
    }

    // ---- Connection ----

    // What went wrong, in the page itself rather than in a tooltip; empty hides the message.
    function showProblem(text)
    {
        $("connection-message").textContent = text;
        $("connection-message").hidden = !text;
    }

    // A property write or a subscription that the host refused; the proxy is back at the
    // host's value already.
    function showRefusal(error)
    {
        $("call-error").textContent = "Refused: " + PageDom.describeError(error);
        $("call-error").hidden = false;
        clearTimeout(hideRefusalTimer);
        hideRefusalTimer = setTimeout(() => {
            $("call-error").hidden = true;
        }, 10000);
        scheduleRender();
    }

    // The address field takes anything; only ws: and wss: URLs reach a host.
    function addressProblem(url)
    {
        const example = "such as ws://127.0.0.1:8470/";
        let parsed;
        try {
            parsed = new URL(url);
        } catch (error) {
            return "“" + url + "” is not a valid address. Enter the host's WebSocket URL, " + example + ".";
        }
        if (parsed.protocol !== "ws:" && parsed.protocol !== "wss:") {
            return "“" + url + "” is not a WebSocket address: it starts with ws:// or wss://, " + example + ".";
        }
        return "";
    }

    function resetState()
    {
        closeShownModel();
        channel = null;
        registeredIds = new Set();
        descriptions = new Map();
        signalHandlers.clear();
        emissionCounts.clear();
        shownValues = new Map();
    }

    function connect(url)
    {
        if (connection) {
            connection.close();
            connection = null;
        }
        resetState();
        renderObjectLists();
        renderDetail();
        const problem = addressProblem(url);
        if (problem) {
            PageDom.showConnectionStatus("disconnected", problem);
            showProblem(problem);
            return;
        }
        showProblem("");
        $("call-error").hidden = true;
        // Until the first channel, a closed socket means nobody answers at this address.
        let reached = false;
        // The same channel and proxies serve every reconnection: the signal connections
        // made here stay, and the values are refreshed in place.
        const current = connection = QTarvel.connect(url, {
            timeout: 30000,
            // Type information: Edit only on writable properties, enumeration keys, typed fields.
            types: true,
            // Progress and cancellation of calls that take time.
            calls: true,
            // Models are shown as tables.
            models: true,
            onstatechange(state, info) {
                if (connection !== current) {
                    return;
                }
                PageDom.showConnection(state, info);
                if (state === "reconnecting" || state === "closed") {
                    showProblem(reached
                        ? "The connection to " + url + " was lost. Reconnecting…"
                        : "No host answers at " + url + ". Check the address and that the host is running; "
                              + "the inspector keeps trying.");
                    scheduleRender();
                } else if (state === "open") {
                    showProblem("");
                }
            },
            onsend: onSend,
            onreceive(text) {
                onReceive(text);
                scheduleRender();
            },
            onerror: showRefusal,
            onready(readyChannel) {
                reached = true;
                channel = readyChannel;
                const wanted = decodeURIComponent(location.hash.slice(1));
                if (wanted && proxyOf(wanted)) {
                    selectedId = wanted;
                    trail = [wanted];
                } else if (!proxyOf(selectedId)) {
                    selectedId = [...registeredIds].sort()[0] || null;
                    trail = selectedId ? [selectedId] : [];
                }
                renderObjectLists();
                renderDetail();
                document.body.dataset.state = "ready";
            },
        });
    }

    const params = new URLSearchParams(location.search);
    const initialUrl = params.get("ws") || PageDom.hostSocketUrl();
    $("endpoint").value = initialUrl;
    $("endpoint-form").addEventListener("submit", (event) => {
        event.preventDefault();
        const url = $("endpoint").value.trim();
        if (!url) {
            return;
        }
        const search = url === PageDom.hostSocketUrl() ? "" : "?ws=" + encodeURIComponent(url);
        history.replaceState(null, "", location.pathname + search);
        selectedId = null;
        trail = [];
        connect(url);
    });
    $("object-filter").addEventListener("input", renderObjectLists);
    $("clear-signal-log").addEventListener("click", () => {
        $("signal-log").replaceChildren(element("li", "empty", "Cleared."));
    });
    window.addEventListener("hashchange", () => {
        const wanted = decodeURIComponent(location.hash.slice(1));
        if (wanted && wanted !== selectedId && proxyOf(wanted)) {
            select(wanted, false);
        }
    });

    connect(initialUrl);
}());
