// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// The browser form: the script tag's globals.

/// <reference types="qtarvel/global" />

declare const socket: WebSocket;

const pageTransport = { send: (text: string) => socket.send(text), onmessage: null };
const pageChannel: QTarvel = new QTarvel(pageTransport, (channel) => channel.objects.board.title);
const initType: 3 = QTarvelMessageTypes.init;
// @ts-expect-error the message types are constants
QTarvelMessageTypes.init = 4;

export { pageChannel, initType };
