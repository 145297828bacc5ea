// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// The client's own declarations, without declarations of a host.

import { QTarvel } from "qtarvel";
import type { AnyProxy, Method, QTarvelTransport, Signal } from "qtarvel";
import { fetchInitAnswer, generateDeclarations } from "qtarvel/typegen";

declare const socket: WebSocket;

const transport: QTarvelTransport = {
    send: (text) => socket.send(text),
    onmessage: null,
};
socket.onmessage = (event) => transport.onmessage?.(event);

new QTarvel(transport, async (channel) => {
    // Without declarations of the host every member is possible.
    const calculator: AnyProxy = channel.objects.calculator;
    const id: string = calculator.__id__;
    const total: unknown = await calculator.add(1, 2);
    // Host members of reserved names, such as a method "then", are in __members__.
    const later: unknown = await calculator.__members__.then(1);
    const notThenable: undefined = calculator.then;
    const json: { __id__?: string } = calculator.toJSON();
    console.log(later, notThenable, json);
    calculator.finished.connect((ok: boolean) => ok);
    channel.debug(`${id}: ${String(total)}`);
    channel.exec({ type: 4 });
    channel.exec({ type: 6, object: id, method: "add", args: [1] }, (data) => data);
    try {
        await calculator.add("one");
    } catch (error) {
        if (error instanceof QTarvel.Error)
            console.log(error.code === "noMatchingOverload", error.details.candidates, error.message);
    }
    if (channel.state === "open")
        channel.close();
}, { errors: true, types: true, timeout: 5000, onerror: (error) => console.log(error.code) });

// Models, liveness.
new QTarvel(transport, async (channel) => {
    const tasks = await channel.openModel(channel.objects.tasks);
    const roleNumber: number | undefined = tasks.roles.display;
    const window = await tasks.window(0, 20, { roles: ["display"], children: true });
    window.onchange = (changed) => console.log(changed.rows.map((row) => row.display), changed.first);
    tasks.on("rowsInserted", (change) => console.log(change.first, change.last));
    await tasks.setData(0, "done", { role: "edit" });
    for await (const row of tasks.rows({ pageSize: 50 }))
        console.log(row.cells.length, roleNumber);
    window.close();
    tasks.close();
}, { errors: true, models: true, liveness: { interval: 2000 } });

const typed = new QTarvel(transport, null, { types: true });
typed.onclose = (error) => console.log(error.code === "closed");
const typesVersion: number | undefined = typed.extensions.types;
typed.ready.then((channel) => channel.objects.calculator);
typed.reconnect(transport, (channel) => channel.state);

const connection = QTarvel.connect("ws://127.0.0.1:8470/", {
    types: true,
    queueWhileReconnecting: 50,
    reconnect: { initialDelay: 100, maxAttempts: 5 },
    onstatechange(state, { attempt }) {
        console.log(state === "reconnecting" ? attempt : this.url);
    },
    onready(channel) {
        channel.objects.calculator.add(1, 2);
        connection.close();
    },
});
// An open WebSocket is a transport as it is.
new QTarvel(socket, (channel) => channel.objects.calculator);

declare const changed: Signal<[value: number]>;
changed.connect((value) => value.toFixed());
declare const scale: Method<[factor: number], number>;
const scaled: Promise<number> = scale(2);
scale(2, (result) => result.toFixed());
scale(2, (result) => result.toFixed(), (error) => error?.code);
const soon: Promise<number> = scale.withOptions({ timeout: 100 })(2);
const controller = new AbortController();
const cancellable: Promise<number> = scale.withOptions({ signal: controller.signal })(2);
cancellable.catch((error) => error instanceof QTarvel.Error && (error.code === "aborted" || error.code === "queueFull"));
controller.abort();

// @ts-expect-error a transport needs send
new QTarvel({ onmessage: null });
// @ts-expect-error the types option is a switch
new QTarvel(transport, null, { types: 1 });
// @ts-expect-error the state is the channel's to change
typed.state = "open";
// @ts-expect-error a timeout is a number of milliseconds
scale.withOptions({ timeout: "soon" });
// @ts-expect-error a call's signal is an AbortSignal, not a switch
scale.withOptions({ signal: true });
// @ts-expect-error the queue option is a switch or a number of calls
QTarvel.connect("ws://127.0.0.1:8470/", { queueWhileReconnecting: "always" });
// @ts-expect-error a connection's state names no "connected"
const connected: boolean = connection.state === "connected";
// @ts-expect-error the init callback receives the channel, not a number
new QTarvel(transport, (channel: number) => channel);
// @ts-expect-error the signal's argument is a number
changed.connect((value: string) => value);
// @ts-expect-error a method's promise holds its result type
const wrong: Promise<string> = scale(2);

const declarations: Promise<string> = fetchInitAnswer("ws://127.0.0.1:8470/", { timeoutMs: 1000 })
    .then((answer) => generateDeclarations(answer, { objectsName: "Greenhouse" }));
// @ts-expect-error the generator's options name types, not numbers
generateDeclarations("{}", { objectsName: 1 });

export { cancellable, connected, declarations, scaled, soon, typesVersion, wrong };
