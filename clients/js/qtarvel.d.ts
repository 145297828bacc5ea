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

/** The codes of a QTarvelError: the host's (with the errors extension) and the client's own. */
export type QTarvelErrorCode =
    | "unknownObject" | "unknownMethod" | "noMatchingOverload" | "argumentNotConvertible"
    | "objectDestroyed" | "unknownProperty" | "readOnlyProperty" | "valueNotConvertible"
    | "unknownSignal" | "malformedMessage" | "accessDenied" | "limitExceeded"
    | "closed" | "timeout" | "aborted" | "queueFull"
    // A host may know codes this client does not.
    | (string & {});

/** Why a call failed. */
export interface QTarvelError extends Error {
    readonly name: "QTarvelError";
    code: QTarvelErrorCode;
    /** What else the host sent with the error, such as `candidates` or `argument`. */
    details: Record<string, unknown>;
}

export interface QTarvelErrorConstructor {
    new (code: QTarvelErrorCode, message: string, details?: Record<string, unknown>): QTarvelError;
    readonly prototype: QTarvelError;
}

/** The error callback of a call; it gets no error when the host answered without data. */
export type ErrorCallback = (error?: QTarvelError) => void;

/** What a call's `signal` option needs: an `AbortSignal`, where the engine has one. */
export interface AbortSignalLike {
    readonly aborted: boolean;
    readonly reason?: unknown;
    addEventListener(type: "abort", listener: () => void): void;
    removeEventListener(type: "abort", listener: () => void): void;
}

/** Options of one call: `proxy.method.withOptions({ timeout: 500, signal })(...args)`. */
export interface CallOptions {
    /**
     * Milliseconds until the call rejects with "timeout"; replaces the channel's (0 for none).
     * Left out beside a `signal` or an `onProgress`, the channel's applies. With the calls
     * extension the host receives it as the call's deadline, and cancels the call then.
     */
    timeout?: number;
    /**
     * Aborting it rejects the call at once with "aborted" (the signal's reason in
     * `details.reason`): a call waiting in the queue is never sent, the answer to a sent
     * one is dropped. With the calls extension the host is asked to cancel the call.
     */
    signal?: AbortSignalLike;
    /**
     * With the calls extension: called with each progress value that the host reports for
     * the call (at most one in 50 ms, the newest), until the call settles.
     */
    onProgress?: (value: unknown) => void;
}

/** A signal of a proxy. Callbacks receive the signal's arguments. */
export interface Signal<Args extends unknown[] = unknown[]> {
    connect(callback: (...args: Args) => void): void;
    disconnect(callback: (...args: Args) => void): void;
}

/**
 * A method of a proxy. Called without a callback it returns a promise of the result, which
 * rejects with a QTarvelError when the call fails; called with a callback (and, on a channel
 * made with options, an error callback after it) it returns nothing and calls the callback
 * with the result. Generated declarations spell out every overload in these forms.
 */
export interface Method<Args extends unknown[] = unknown[], Result = unknown> {
    (...args: Args): Promise<Result>;
    (...args: [...Args, (result: Result) => void]): void;
    (...args: [...Args, (result: Result) => void, ErrorCallback]): void;
    /** The same method with options of its own for one call. */
    withOptions(options: CallOptions): (...args: Args) => Promise<Result>;
}

/**
 * An enumeration of a proxy: its keys with their values, own data members whatever their
 * names (a key may be `toString` or `__proto__`); it converts to text as any object does.
 */
export type Enumeration<Keys extends string = string> = { readonly [Key in Keys]: number };

/**
 * The members every proxy has besides those its description adds.
 *
 * A described member (method, property, signal or enumeration) never replaces these, nor
 * members that the language gives a meaning: the proxy keeps the names `__id__`,
 * `__objectSignals__`, `__propertyCache__`, `__members__`, `unwrapQObject`,
 * `unwrapProperties`, `propertyUpdate`, `signalEmitted`, `then`, `toJSON`, and those of
 * `Object.prototype` (`constructor`, `__proto__`, `hasOwnProperty`, `isPrototypeOf`,
 * `propertyIsEnumerable`, `toString`, `toLocaleString`, `valueOf`, `__defineGetter__`,
 * `__defineSetter__`, `__lookupGetter__`, `__lookupSetter__`, and any other that
 * `Object.prototype` has when the script loads). So no proxy is a thenable, and
 * `String(proxy)` is `"[object Object]"` whatever the host's names. A member of a
 * reserved name is reached in `__members__`:
 * `await proxy.__members__.then(1)`, `proxy.__members__.toString = "text"`. A method is
 * also reached by its signature where the description lists one (`proxy["then(int)"]`).
 */
export interface QObjectProxy {
    /** The id the object is published under. */
    readonly __id__: string;
    /**
     * Every member of the description under its own name, those of reserved names
     * included: the same methods, signals and enumerations as on the proxy, and property
     * accessors that read and write the same cached values. Not enumerable, and with no
     * prototype; it may hold a `then` itself, so it is not for awaiting.
     */
    readonly __members__: { [member: string]: unknown };
    /** No proxy is a thenable: a host member named `then` is in `__members__`. */
    readonly then?: never;
    /**
     * What `JSON.stringify` writes of a proxy: its object's id alone (none once the object
     * is gone), never its values, which may lead back to the proxy.
     */
    toJSON(): { __id__?: string };
    /** Turns a value from the host into script values, object references into proxies. */
    unwrapQObject(value: unknown): unknown;
    unwrapProperties(): void;
    propertyUpdate(signals: Record<string, unknown[]>, properties: Record<string, unknown>): void;
    signalEmitted(signal: string | number, args: unknown[]): void;
}

/** A proxy whose host class is not declared: every member is possible. */
export interface AnyProxy extends QObjectProxy {
    // eslint-disable-next-line @typescript-eslint/no-explicit-any
    readonly __members__: { [member: string]: any };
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

/**
 * Options of a channel. A channel made with options (even `{}`) takes an error callback
 * after a call's callback; without options a call takes its last function as the callback.
 */
export interface QTarvelOptions {
    /** Ask the host for the errors extension: failed calls reject with the host's reason. */
    errors?: boolean;
    /** Ask the host for the types extension (type information in descriptions). */
    types?: boolean;
    /**
     * Ask the host for the calls extension: a call's timeout goes to the host as its
     * deadline, aborting a call cancels it there, and `onProgress` hears its progress.
     */
    calls?: boolean;
    /** Milliseconds until a call without answer rejects with "timeout"; 0 for none. */
    timeout?: number;
    /**
     * Ask the host for the liveness extension: a heartbeat every interval (default 5000 ms),
     * and the channel closed with "closed" when the host then sends nothing for timeout
     * (default 10000 ms).
     */
    liveness?: boolean | LivenessOptions;
    /** Ask the host for the models extension: channel.openModel() then works. */
    models?: boolean;
    onclose?: ((error: QTarvelError) => void) | null;
    /** Errors that no caller waits for, such as a refused property write. */
    onerror?: ((error: QTarvelError) => void) | null;
}

/** A row of a model: its first column's roles, with every column's in `cells`. */
export type QTarvelModelRow = Record<string, unknown> & {
    readonly cells: Array<Record<string, unknown>>;
    readonly flags?: number[];
    readonly hasChildren?: boolean;
};

export interface QTarvelModelWindowOptions {
    /** The rows that lead from the root to the parent; the root when left out. */
    parent?: number[];
    /** Role names; every role of the model when left out. */
    roles?: string[];
    flags?: boolean;
    children?: boolean;
    /** The window's name; fetching again under a name moves that window. */
    name?: string;
}

export type QTarvelModelChangeKind = "rowsInserted" | "rowsRemoved" | "rowsMoved" | "dataChanged"
    | "layoutChanged" | "modelReset" | "columnsChanged" | "headerDataChanged";

export interface QTarvelModelChange {
    op: QTarvelModelChangeKind;
    parent?: number[];
    first?: number;
    last?: number;
    destinationParent?: number[];
    destination?: number;
}

/** Rows of a model that the host keeps up to date. */
export interface QTarvelModelWindow {
    readonly model: QTarvelModel;
    readonly name: string;
    readonly parent: number[];
    /** The row the window starts at; it follows rows inserted or removed above it. */
    readonly first: number;
    readonly count: number;
    /** The parent's row count. */
    readonly rowCount: number;
    readonly columnCount: number;
    /** Updated in place. */
    readonly rows: QTarvelModelRow[];
    readonly closed: boolean;
    onchange: ((window: QTarvelModelWindow) => void) | null;
    moveTo(first: number, count?: number): Promise<QTarvelModelWindow>;
    close(): void;
}

/** A published QAbstractItemModel, opened with channel.openModel(). */
export interface QTarvelModel {
    readonly id: string;
    /** Role name to role number. */
    readonly roles: Record<string, number>;
    readonly roleNames: string[];
    /** The root's row count, kept up to date. */
    readonly rowCount: number;
    readonly columnCount: number;
    readonly headers: unknown[];
    /** After close(), and once the connection it was opened on has gone (open it again then). */
    readonly closed: boolean;
    window(first: number, count: number, options?: QTarvelModelWindowOptions): Promise<QTarvelModelWindow>;
    fetch(first: number, count: number, options?: QTarvelModelWindowOptions): Promise<QTarvelModelRow[]>;
    setData(row: number, value: unknown, options?: { column?: number; role?: string; parent?: number[] }): Promise<true>;
    rows(options?: QTarvelModelWindowOptions & { pageSize?: number }): AsyncIterableIterator<QTarvelModelRow>;
    on(event: QTarvelModelChangeKind, listener: (change: QTarvelModelChange) => void): this;
    on(event: "change", listener: (detail: { windows: QTarvelModelWindow[]; cut: boolean; reset: boolean }) => void): this;
    off(event: string, listener: (...args: any[]) => void): this;
    close(): void;
}

export interface LivenessOptions {
    interval?: number;
    timeout?: number;
}

export type QTarvelState = "connecting" | "open" | "closed";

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

    /** "connecting" until the init answer, then "open", and "closed" once closed. */
    readonly state: QTarvelState;
    /** The extensions the host confirmed, by name with their versions. */
    readonly extensions: ExtensionVersions;
    /** Resolves with the channel once its objects exist; rejects if it closes first. */
    readonly ready: Promise<this>;
    onclose: ((error: QTarvelError) => void) | null;
    onerror: ((error: QTarvelError) => void) | null;
    /** Closes the channel (and the transport, when it has close()); pending calls reject. */
    close(): void;
    /** Carries the channel and its proxies over to a new transport. */
    reconnect(transport: QTarvelTransport, readyCallback?: ((channel: this) => void) | null): void;
    /**
     * Opens a published QAbstractItemModel as a model (the option `models: true` asks for
     * the extension); rejects with "unsupported" without it.
     */
    openModel(target: object | string): Promise<QTarvelModel>;

    /** The error class of failed calls. */
    static readonly Error: QTarvelErrorConstructor;
    /** A channel over a WebSocket that reconnects by itself and keeps its proxies. */
    static connect<Objects extends object = AnyObjects>(url: string | { href: string }, options?: ConnectOptions<Objects>): QTarvelConnection<Objects>;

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

/** What QTarvel.connect needs of a WebSocket class. */
export interface WebSocketLike {
    send(data: string): void;
    close(): void;
    onopen: ((event: any) => void) | null;
    onmessage: ((event: any) => void) | null;
    onclose: ((event: any) => void) | null;
    onerror: ((event: any) => void) | null;
}

export type ConnectionState = "connecting" | "open" | "reconnecting" | "closed";

export interface ReconnectOptions {
    /** Milliseconds before the first retry; default 250. */
    initialDelay?: number;
    /** Longest wait between attempts; default 10000. */
    maxDelay?: number;
    /** Growth of the wait per attempt; default 2. */
    factor?: number;
    /** Share of the wait that is random, 0 to 1; default 0.5. */
    jitter?: number;
    /** Attempts before giving up; default unlimited. */
    maxAttempts?: number;
}

export interface ConnectionHandlers<Objects extends object> {
    onready?: ((this: QTarvelConnection<Objects>, channel: QTarvel<Objects>) => void) | null;
    onstatechange?: ((this: QTarvelConnection<Objects>, state: ConnectionState,
                      info: { attempt: number; delay: number; error: QTarvelError | null }) => void) | null;
    onerror?: ((this: QTarvelConnection<Objects>, error: QTarvelError) => void) | null;
    onsend?: ((text: string) => void) | null;
    onreceive?: ((data: unknown) => void) | null;
}

export interface ConnectOptions<Objects extends object = AnyObjects> extends ConnectionHandlers<Objects> {
    /** The WebSocket class; default the global one. */
    WebSocket?: new (url: string, protocols?: string | string[]) => WebSocketLike;
    protocols?: string | string[];
    /** Default true. */
    errors?: boolean;
    types?: boolean;
    /** Default false: see QTarvelOptions.calls. */
    calls?: boolean;
    timeout?: number;
    /** Default true: a host that stops answering is noticed and the connection made again. */
    liveness?: boolean | LivenessOptions;
    models?: boolean;
    /** false for no reconnection. */
    reconnect?: false | ReconnectOptions;
    /**
     * Calls and property writes made while the connection is down or initialising again
     * wait, and are sent in order once the proxies are refreshed: true keeps up to 1000, a
     * number up to that many; beyond that they reject with "queueFull". Default false: they
     * reject at once with "closed".
     */
    queueWhileReconnecting?: boolean | number;
}

/** The result of QTarvel.connect. */
export interface QTarvelConnection<Objects extends object = AnyObjects> extends ConnectionHandlers<Objects> {
    readonly url: string;
    readonly state: ConnectionState;
    /** The channel; the same one across reconnections, null before the first is ready. */
    readonly channel: QTarvel<Objects> | null;
    readonly objects: Objects | Record<string, never>;
    readonly attempt: number;
    readonly retryDelay: number;
    readonly lastError: QTarvelError | null;
    close(): void;
    /** Skips the rest of the wait before the next attempt. */
    reconnectNow(): void;
}
