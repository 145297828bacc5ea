// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
"use strict";

// The small DOM helpers that the demo page and the inspector share.
const PageDom = {
    byId(id)
    {
        return document.getElementById(id);
    },

    element(tag, className, text)
    {
        const node = document.createElement(tag);
        if (className) {
            node.className = className;
        }
        if (text !== undefined) {
            node.textContent = text;
        }
        return node;
    },

    clockTime(date)
    {
        return (date || new Date()).toLocaleTimeString([], {hour12: false});
    },

    // Keys in the order of their values: JSON objects carry no order of their own.
    enumKeys(enumeration)
    {
        return Object.keys(enumeration).sort((a, b) => enumeration[a] - enumeration[b]);
    },

    // Newest first; the placeholder goes with the first entry and the oldest beyond the limit.
    prependToLog(list, item, limit)
    {
        const placeholder = list.querySelector(".empty");
        if (placeholder) {
            placeholder.remove();
        }
        list.prepend(item);
        while (list.children.length > limit) {
            list.lastElementChild.remove();
        }
    },

    // The host's WebSocket endpoint: the server that served the page, on the same port.
    hostSocketUrl()
    {
        return (location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/";
    },

    // A failed call as one line for people: the reason, its code, and what the host
    // added, such as the overloads that exist.
    describeError(error)
    {
        if (!(error instanceof QTarvel.Error)) {
            return error && error.message ? error.message : "The host answered without a result.";
        }
        let text = error.message + " (" + error.code + ")";
        if (Array.isArray(error.details.candidates) && error.details.candidates.length > 0) {
            text += " Candidates: " + error.details.candidates.join(", ") + ".";
        }
        return text;
    },

    // The connection badge of the top bar from the state of a QTarvel.connect()
    // connection; the page's state drives its style.
    showConnection(state, info)
    {
        if (state === "reconnecting") {
            const seconds = Math.max(1, Math.round(info.delay / 1000));
            const reason = info.error ? info.error.message + " " : "";
            PageDom.showConnectionStatus("disconnected", reason + "Retrying in " + seconds + " s (attempt " + info.attempt + ").");
        } else if (state === "closed") {
            PageDom.showConnectionStatus("disconnected", info.error ? info.error.message : "Disconnected");
        } else {
            PageDom.showConnectionStatus(state === "open" ? "connected" : "connecting");
        }
    },

    // The connection badge of the top bar; the page's state drives its style.
    showConnectionStatus(state, text)
    {
        document.body.dataset.state = state;
        const labels = {connecting: "Connecting…", connected: "Live", disconnected: "Offline"};
        const badge = document.getElementById("connection-status");
        badge.textContent = labels[state] || state;
        badge.title = text || "";
    },
};
