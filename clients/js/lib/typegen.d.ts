// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

export interface TypegenOptions {
    /** Module the declarations import the client types from; default "qtarvel". */
    moduleName?: string;
    /** Name of the interface that maps object ids to their types; default "HostObjects". */
    objectsName?: string;
    /** Name of the channel type; default "HostChannel". */
    channelName?: string;
}

export interface FetchOptions {
    /** A WebSocket class; default the global one. */
    WebSocket?: new (url: string) => {
        onopen: ((event: unknown) => void) | null;
        onmessage: ((event: { data: unknown }) => void) | null;
        onerror: ((event: unknown) => void) | null;
        onclose: ((event: unknown) => void) | null;
        send(data: string): void;
        close(): void;
    };
    /** How long to wait for the answer; default 10000. */
    timeoutMs?: number;
}

/** The version of the "types" extension that the generator asks for. */
export declare const typesExtensionVersion: 1;

/**
 * The member names that the client keeps off a proxy; the declarations give members of
 * these names only under the proxy's `__members__`.
 */
export declare const reservedNames: readonly string[];

/** Declarations for an init answer: the response message, its data, or the JSON text of either. */
export declare function generateDeclarations(initAnswer: string | object, options?: TypegenOptions): string;

/** The host's answer to an init that asks for type information. */
export declare function fetchInitAnswer(url: string, options?: FetchOptions): Promise<object>;

/** Declarations for the host at a WebSocket URL. */
export declare function generateFromUrl(url: string, options?: TypegenOptions & FetchOptions): Promise<string>;
