// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// The browser form: qtarvel.js loaded through a script tag defines three globals.
// Reference these declarations with `/// <reference types="qtarvel/global" />`.

import type * as client from "./qtarvel.js";

declare global {
    var QTarvel: typeof client.QTarvel;
    type QTarvel<Objects extends object = client.AnyObjects> = client.QTarvel<Objects>;
    var QObject: client.QObjectConstructor;
    var QTarvelMessageTypes: client.QTarvelMessageTypeTable;
}

export {};
