// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// A transport for the QtTarvel client script over a local socket, in Node.js: the
// counterpart of QTarvelLocalServer. Each message travels as one frame, its length in
// bytes as a 32-bit unsigned big-endian integer followed by its JSON text in UTF-8.
//
//   const { connectLocalSocket } = require('./qtarvel-localsocket.js');
//   const transport = await connectLocalSocket(server.fullServerName()); // or the bare name
//   new QTarvel(transport, (channel) => { ... });
//
// The transport has what the client script asks of one, `send(text)` and `onmessage`,
// and besides `close()`, `onclose` and the `socket`.
//
// Node.js cannot ask the kernel who is at the other end of a local socket, so before it
// connects the helper checks who could have put the socket there: the socket must belong
// to the host's user (the user who runs this program, or `options.owner`), and its
// directory to that user or root and be closed to others, or sticky, so that no one else
// can have replaced the socket. Another user who took the path first is refused before
// a byte is sent.

const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');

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

// Owners and modes mean something for Unix domain sockets only, not for named pipes.
const checksOwners = process.platform !== 'win32' && typeof process.geteuid === 'function';

// The path at which QTarvelLocalServer::listen(name) makes its socket, by the same rule:
// a name with a leading slash is a path already; any other name is made in
// $XDG_RUNTIME_DIR when that belongs to this user with mode 0700, otherwise in
// qttarvel-<uid> in the temporary folder ($TMPDIR, or /tmp, as Qt has it). On Windows a
// name is a named pipe's.
function localSocketPath(name) {
    if (typeof name !== 'string' || name === '')
        throw new TypeError('qtarvel-localsocket: the name of a local socket is a non-empty string');
    if (!checksOwners)
        return name.startsWith('\\\\') ? name : `\\\\.\\pipe\\${name}`;
    if (name.startsWith('/'))
        return name;
    const uid = process.geteuid();
    const runtime = process.env.XDG_RUNTIME_DIR;
    if (runtime && runtime.startsWith('/')) {
        try {
            const info = fs.statSync(runtime);
            if (info.isDirectory() && info.uid === uid && (info.mode & 0o777) === 0o700)
                return `${path.resolve(runtime)}/${name}`;
        } catch { /* not there: the temporary folder */ }
    }
    return `${path.resolve(process.env.TMPDIR || '/tmp', `qttarvel-${uid}`)}/${name}`;
}

// Why the socket at `socketPath` may not be the host's, or null.
async function ownerProblem(socketPath, owner) {
    const directory = path.dirname(socketPath);
    const [socketInfo, directoryInfo] = await Promise.all([
        fs.promises.lstat(socketPath), fs.promises.stat(directory)]);
    if (!socketInfo.isSocket())
        return `${socketPath} is not a socket`;
    if (socketInfo.uid !== owner)
        return `${socketPath} belongs to user ${socketInfo.uid}, not ${owner}`;
    if (directoryInfo.uid !== owner && directoryInfo.uid !== 0)
        return `the directory ${directory} belongs to user ${directoryInfo.uid}`;
    if ((directoryInfo.mode & 0o022) && !(directoryInfo.mode & 0o1000))
        return `the directory ${directory} is open to other users`;
    return null;
}

// Resolves with a transport once the local socket `name` (a bare name or a path: see
// localSocketPath()) is connected, after the checks above. `options.owner` is the user id
// the host runs as, by default this program's.
async function connectLocalSocket(name, options = {}) {
    const socketPath = localSocketPath(name);
    if (checksOwners) {
        const owner = options.owner ?? process.geteuid();
        // A path that is not there fails here (ENOENT), not at the connection: another
        // user could make it in between.
        const problem = await ownerProblem(socketPath, owner);
        if (problem) {
            const error = new Error(`qtarvel-localsocket: refused to connect: ${problem}`);
            error.code = 'ERR_TARVEL_NOT_THE_HOSTS';
            throw error;
        }
    }
    return new Promise((resolve, reject) => {
        const socket = net.createConnection(socketPath);
        socket.once('error', reject);
        socket.once('connect', () => {
            socket.off('error', reject);
            resolve(transportOver(socket));
        });
    });
}

module.exports = { connectLocalSocket, localSocketPath, frame, frameReader };
