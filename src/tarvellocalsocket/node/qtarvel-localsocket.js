// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// A transport for the QtTarvel client script over a local socket, in Node.js: the
// counterpart of QTarvelLocalServer. Each message travels as one frame, its length in
// bytes as a 32-bit unsigned big-endian integer followed by its JSON text in UTF-8.
//
//   const { connectLocalSocket } = require('./qtarvel-localsocket.js');
//   const transport = await connectLocalSocket(server.fullServerName());
//   new QTarvel(transport, (channel) => { ... });
//
// The transport has what the client script asks of one, `send(text)` and `onmessage`,
// and besides `close()`, `onclose` and the `socket`.

const net = require('node:net');

const headerSize = 4;

function frame(text) {
    const length = Buffer.byteLength(text, 'utf8');
    const bytes = Buffer.allocUnsafe(headerSize + length);
    bytes.writeUInt32BE(length, 0);
    bytes.write(text, headerSize, 'utf8');
    return bytes;
}

// Calls onFrame with the text of every complete frame in the data handed to it.
function frameReader(onFrame) {
    let pending = Buffer.alloc(0);
    return (chunk) => {
        pending = pending.length ? Buffer.concat([pending, chunk]) : chunk;
        let offset = 0;
        while (pending.length - offset >= headerSize) {
            const length = pending.readUInt32BE(offset);
            if (pending.length - offset - headerSize < length)
                break;
            onFrame(pending.toString('utf8', offset + headerSize, offset + headerSize + length));
            offset += headerSize + length;
        }
        pending = pending.subarray(offset);
    };
}

function transportOver(socket) {
    // The frames sent in one turn of the event loop, e.g. calls in flight, leave in one
    // write.
    let corked = false;
    const uncork = () => {
        corked = false;
        socket.uncork();
    };
    const transport = {
        socket,
        onmessage: null,
        onclose: null,
        send(text) {
            if (!corked) {
                corked = true;
                socket.cork();
                process.nextTick(uncork);
            }
            socket.write(frame(text));
        },
        close() {
            socket.end();
        },
    };
    socket.on('data', frameReader((text) => {
        if (transport.onmessage)
            transport.onmessage({ data: text });
    }));
    socket.on('close', () => {
        if (transport.onclose)
            transport.onclose();
    });
    return transport;
}

// Resolves with a transport once the socket at `path` is connected.
function connectLocalSocket(path) {
    return new Promise((resolve, reject) => {
        const socket = net.createConnection(path);
        socket.once('error', reject);
        socket.once('connect', () => {
            socket.off('error', reject);
            resolve(transportOver(socket));
        });
    });
}

module.exports = { connectLocalSocket, frame, frameReader };
