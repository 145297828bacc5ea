// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// A client of the QML example, typed with the declarations generated from it.

import { QTarvel } from "qtarvel";
import type { HostObjects } from "./qml-host.js";

declare const socket: WebSocket;
const transport = { send: (text: string) => socket.send(text), onmessage: null };

new QTarvel<HostObjects>(transport, async ({ objects: { counter } }) => {
    counter.value = counter.value + 1;
    counter.valueChanged.connect(() => counter.value.toFixed());
    // A QML function's result has no declared type.
    const result: unknown = await counter.increment();

    // @ts-expect-error value holds a number
    counter.value = String(result);
});
