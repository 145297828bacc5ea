// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Declarations of the QtTarvel script client (qtarvel.js). Declarations of a particular
// host's objects come from qtarvel-typegen and plug in as the channel's type parameter:
//
//     import { QTarvel } from "qtarvel";
//     import type { HostObjects } from "./host";
//     new QTarvel<HostObjects>(transport, (channel) => channel.objects.calculator.add(2));

/** The message types of the wire protocol. */
export interface QTarvelMessageTypeTable {
    readonly signal: 1;
    readonly propertyUpdate: 2;
    readonly init: 3;
    readonly idle: 4;
    readonly debug: 5;
    readonly invokeMethod: 6;
    readonly connectToSignal: 7;
    readonly disconnectFromSignal: 8;
    readonly setProperty: 9;
    readonly response: 10;
}

/** What arrives from the host: the transport passes on one JSON text (or a parsed object) per message. */
export interface QTarvelTransportMessage {
    data: unknown;
}

/**
 * The channel's link to the host. The channel sends JSON text through `send` and sets
 * `onmessage`, which the transport calls with every message from the host. An open
 * WebSocket is a transport as it is.
 */
export interface QTarvelTransport {
    send(data: string): void;
    // The channel writes the handler, so any handler type of the transport's own will do.
    // eslint-disable-next-line @typescript-eslint/no-explicit-any
    onmessage?: ((message: any) => void) | null;
}

/** A signal of a proxy. Callbacks receive the signal's arguments. */
export interface Signal<Args extends unknown[] = unknown[]> {
    connect(callback: (...args: Args) => void): void;
    disconnect(callback: (...args: Args) => void): void;
}

/**
 * A method of a proxy. Called without a callback it returns a promise of the result; called
 * with a callback as its last argument it returns nothing and calls the callback with the
 * result. Generated declarations spell these two forms out as overloads.
 */
export interface Method<Args extends unknown[] = unknown[], Result = unknown> {
    (...args: Args): Promise<Result>;
    (...args: [...Args, (result: Result) => void]): void;
}

/** An enumeration of a proxy: its keys with their values. */
export type Enumeration<Keys extends string = string> = { readonly [Key in Keys]: number };

/** The members every proxy has besides those its description adds. */
export interface QObjectProxy {
    /** The id the object is published under. */
    readonly __id__: string;
    /** Turns a value from the host into script values, object references into proxies. */
    unwrapQObject(value: unknown): unknown;
    unwrapProperties(): void;
    propertyUpdate(signals: Record<string, unknown[]>, properties: Record<string, unknown>): void;
    signalEmitted(signal: string | number, args: unknown[]): void;
}

/** A proxy whose host class is not declared: every member is possible. */
export interface AnyProxy extends QObjectProxy {
    // eslint-disable-next-line @typescript-eslint/no-explicit-any
    [member: string]: any;
}

/** The objects of a channel, by id, when no declarations of the host are given. */
export type AnyObjects = Record<string, AnyProxy>;

/** One object's description as the host sends it in the answer to init. */
export interface ObjectDescription {
    signals?: Array<[string, number]>;
    methods?: Array<[string, number]>;
    properties?: Array<[number, string, [] | [1 | string, number], unknown]>;
    enums?: Record<string, Record<string, number>>;
    [extension: string]: unknown;
}

export interface SignalMessage {
    type: 1;
    object: string;
    signal: number | string;
    args?: unknown[];
}

export interface PropertyUpdateMessage {
    type: 2;
    data: Array<{ object: string; signals: Record<string, unknown[]>; properties: Record<string, unknown> }>;
}

export interface ResponseMessage {
    type: 10;
    id: number;
    data: unknown;
    [extension: string]: unknown;
}

/** Protocol extensions by name, with their versions. */
export type ExtensionVersions = Record<string, number>;

export interface QTarvelOptions {
    /** The protocol extensions to ask the host for, such as `{ types: 1 }`. */
    extensions?: ExtensionVersions;
}

/** Any message sent to the host: an object with a numeric type, or its JSON text. */
export type OutgoingMessage = string | ({ type: number } & Record<string, unknown>);

/**
 * A connection to a host through a transport. Once the host has answered init, `objects`
 * holds a proxy per published object and the init callback runs.
 *
 * `Objects` maps object ids to proxy types, as qtarvel-typegen writes them.
 */
export declare class QTarvel<Objects extends object = AnyObjects> {
    constructor(transport: QTarvelTransport, initCallback?: ((channel: QTarvel<Objects>) => void) | null,
                options?: QTarvelOptions | null);

    transport: QTarvelTransport;
    /** The proxies, by the ids the objects are published under. */
    objects: Objects;
    /**
     * The extensions the host enabled, with their versions; set when the host has answered
     * init, and only on a channel whose options asked for extensions.
     */
    extensions?: ExtensionVersions;

    /** Sends a message; objects are turned into JSON text. */
    send(data: OutgoingMessage): void;
    /** Sends a message; with a callback it gets an id, and the callback receives the answer's data. */
    exec(data: OutgoingMessage, callback?: (data: unknown) => void): void;
    /** Prints the text on the host's standard output. */
    debug(message: string): void;

    handleSignal(message: SignalMessage): void;
    handleResponse(message: ResponseMessage): void;
    handlePropertyUpdate(message: PropertyUpdateMessage): void;

    execCallbacks: Record<string, (data: unknown) => void>;
    execId: number;
}

/** The constructor of proxies; the channel makes them, scripts rarely do. */
export interface QObjectConstructor {
    new (name: string, data: ObjectDescription, channel: QTarvel<object>): AnyProxy;
    readonly prototype: QObjectProxy;
}
