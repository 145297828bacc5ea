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
