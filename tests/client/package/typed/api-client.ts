// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// The client's own declarations, without declarations of a host.

import { QTarvel } from "qtarvel";
import type { AnyProxy, Method, QTarvelTransport, Signal } from "qtarvel";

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
    calculator.finished.connect((ok: boolean) => ok);
    channel.debug(`${id}: ${String(total)}`);
    channel.exec({ type: 4 });
    channel.exec({ type: 6, object: id, method: "add", args: [1] }, (data) => data);
}, { extensions: { types: 1 } });

const typed = new QTarvel(transport, null, { extensions: { types: 1 } });
// An open WebSocket is a transport as it is.
new QTarvel(socket, (channel) => channel.objects.calculator);
const typesVersion: number | undefined = typed.extensions?.types;

declare const changed: Signal<[value: number]>;
changed.connect((value) => value.toFixed());
declare const scale: Method<[factor: number], number>;
const scaled: Promise<number> = scale(2);
scale(2, (result) => result.toFixed());

// @ts-expect-error a transport needs send
new QTarvel({ onmessage: null });
// @ts-expect-error extension versions are numbers
new QTarvel(transport, null, { extensions: { types: "1" } });
// @ts-expect-error the init callback receives the channel, not a number
new QTarvel(transport, (channel: number) => channel);
// @ts-expect-error the signal's argument is a number
changed.connect((value: string) => value);
// @ts-expect-error a method's promise holds its result type
const wrong: Promise<string> = scale(2);

export { scaled, typesVersion, wrong };
