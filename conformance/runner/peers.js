// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';

// The programs under test and the connections to them: a host started from a command
// and reached over its standard input and output, a local socket or WebSocket, or a
// client adapter spoken to over its standard input and output.

const { spawn } = require('node:child_process');
const crypto = require('node:crypto');
const http = require('node:http');
const net = require('node:net');

// Messages that arrive, kept in order per channel, with waiting for the next one.
class Inbox {
    constructor() {
        this.queues = new Map();
        this.waiters = [];
        this.closed = false;
    }
    push(channel, value) {
        if (!this.queues.has(channel))
            this.queues.set(channel, []);
        this.queues.get(channel).push(value);
        this.wake();
    }
    close() {
        this.closed = true;
        this.wake();
    }
    wake() {
        for (const waiter of this.waiters.splice(0))
            waiter();
    }
    // Resolves true once the connection closed, false after ms.
    whenClosed(ms) {
        return new Promise((resolve) => {
            const deadline = Date.now() + ms;
            const check = () => {
                if (this.closed)
                    return resolve(true);
                if (Date.now() >= deadline)
                    return resolve(false);
                const timer = setTimeout(check, deadline - Date.now());
                this.waiters.push(() => {
                    clearTimeout(timer);
                    check();
                });
            };
            check();
        });
    }
    pending(channel) {
        return (this.queues.get(channel) || []).length;
    }
    // Resolves with the next value of channel, or with undefined after ms (or once the
    // connection closed with nothing left).
    next(channel, ms) {
        return new Promise((resolve) => {
            const deadline = Date.now() + ms;
            const attempt = () => {
                const queue = this.queues.get(channel) || [];
                if (queue.length > 0)
                    return resolve(queue.shift());
                if (this.closed || Date.now() >= deadline)
                    return resolve(undefined);
                const timer = setTimeout(() => {
                    this.waiters = this.waiters.filter((w) => w !== wake);
                    attempt();
                }, deadline - Date.now());
                const wake = () => {
                    clearTimeout(timer);
                    attempt();
                };
                this.waiters.push(wake);
            };
            attempt();
        });
    }
}

function lineReader(stream, onLine) {
    let buffer = '';
    stream.setEncoding('utf8');
    stream.on('data', (chunk) => {
        buffer += chunk;
        let end;
        while ((end = buffer.indexOf('\n')) >= 0) {
            onLine(buffer.slice(0, end));
            buffer = buffer.slice(end + 1);
        }
    });
}

// Splits a command line into words: spaces separate, double or single quotes group.
function splitCommand(command) {
    const words = [];
    const pattern = /"([^"]*)"|'([^']*)'|(\S+)/g;
    let found;
    while ((found = pattern.exec(command)))
        words.push(found[1] ?? found[2] ?? found[3]);
    return words;
}

// A started program: its output lines (stderr, and stdout when it does not carry
// messages) are kept as what it printed.
class Program {
    constructor(command, args, { messagesOnStdout }) {
        const words = splitCommand(command);
        this.child = spawn(words[0], [...words.slice(1), ...args], { stdio: ['pipe', 'pipe', 'pipe'] });
        this.printed = [];
        this.printWaiters = [];
        this.exited = new Promise((resolve) => {
            this.child.on('exit', (code, signal) => resolve({ code, signal }));
            this.child.on('error', (error) => resolve({ code: null, signal: null, error }));
        });
        this.child.stdin.on('error', () => {});
        lineReader(this.child.stderr, (line) => this.print(line));
        this.firstLine = new Promise((resolve) => {
            this.resolveFirstLine = resolve;
        });
        if (!messagesOnStdout) {
            let first = true;
            lineReader(this.child.stdout, (line) => {
                if (first) {
                    first = false;
                    this.resolveFirstLine(line.trim());
                } else {
                    this.print(line);
                }
            });
            this.exited.then(() => this.resolveFirstLine(undefined));
        }
    }
    print(line) {
        this.printed.push(line);
        for (const waiter of this.printWaiters.splice(0))
            waiter();
    }
    // Resolves true once the program printed exactly this line, false after ms.
    waitForLine(text, ms) {
        return new Promise((resolve) => {
            const deadline = Date.now() + ms;
            const check = () => {
                if (this.printed.includes(text))
                    return resolve(true);
                if (Date.now() >= deadline)
                    return resolve(false);
                const timer = setTimeout(check, deadline - Date.now());
                this.printWaiters.push(() => {
                    clearTimeout(timer);
                    check();
                });
            };
            check();
        });
    }
    async stop() {
        try {
            this.child.stdin.end();
        } catch {
            // already gone
        }
        const timer = setTimeout(() => this.child.kill('SIGKILL'), 2000);
        const result = await this.exited;
        clearTimeout(timer);
        return result;
    }
}

// A connection speaks JSON messages: send(object or text), and inbox channel "message";
// close() ends it from this side, and the inbox closes when the other side ends it.
class StdioConnection {
    constructor(program) {
        this.inbox = new Inbox();
        this.input = program.child.stdin;
        lineReader(program.child.stdout, (line) => {
            if (line.trim() !== '')
                this.inbox.push('message', line);
        });
        program.child.stdout.on('end', () => this.inbox.close());
    }
    sendText(text) {
        this.input.write(text.replace(/\n/g, ' ') + '\n');
    }
    close() {
        this.input.end();
    }
}

class LocalConnection {
    static open(path) {
        return new Promise((resolve, reject) => {
            const socket = net.createConnection(path);
            socket.once('connect', () => resolve(new LocalConnection(socket)));
            socket.once('error', reject);
        });
    }
    constructor(socket) {
        this.socket = socket;
        this.inbox = new Inbox();
        let buffer = Buffer.alloc(0);
        socket.on('data', (chunk) => {
            buffer = Buffer.concat([buffer, chunk]);
            while (buffer.length >= 4) {
                const length = buffer.readUInt32BE(0);
                if (buffer.length < 4 + length)
                    break;
                this.inbox.push('message', buffer.subarray(4, 4 + length).toString('utf8'));
                buffer = buffer.subarray(4 + length);
            }
        });
        socket.on('close', () => this.inbox.close());
        socket.on('error', () => this.inbox.close());
    }
    sendText(text) {
        const body = Buffer.from(text, 'utf8');
        const header = Buffer.alloc(4);
        header.writeUInt32BE(body.length, 0);
        this.socket.write(Buffer.concat([header, body]));
    }
    close() {
        this.socket.end();
    }
}

// The client side of RFC 6455, as much as the kit needs: text messages, ping, close.
class WebSocketConnection {
    static open(url) {
        return new Promise((resolve, reject) => {
            const key = crypto.randomBytes(16).toString('base64');
            const request = http.request(url.replace(/^ws:/, 'http:'), {
                headers: {
                    Connection: 'Upgrade',
                    Upgrade: 'websocket',
                    'Sec-WebSocket-Version': '13',
                    'Sec-WebSocket-Key': key,
                },
            });
            request.on('upgrade', (response, socket, head) => {
                const accept = crypto.createHash('sha1')
                    .update(key + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
                if (response.headers['sec-websocket-accept'] !== accept) {
                    socket.destroy();
                    return reject(new Error('the WebSocket handshake was not accepted'));
                }
                resolve(new WebSocketConnection(socket, head));
            });
            request.on('response', (response) => reject(new Error(`HTTP ${response.statusCode} instead of a WebSocket`)));
            request.on('error', reject);
            request.end();
        });
    }
    constructor(socket, head) {
        this.socket = socket;
        this.inbox = new Inbox();
        this.fragments = [];
        let buffer = head && head.length ? Buffer.from(head) : Buffer.alloc(0);
        socket.on('data', (chunk) => {
            buffer = Buffer.concat([buffer, chunk]);
            for (;;) {
                const frame = this.readFrame(buffer);
                if (!frame)
                    break;
                buffer = buffer.subarray(frame.size);
                this.onFrame(frame);
            }
        });
        socket.on('close', () => this.inbox.close());
        socket.on('error', () => this.inbox.close());
    }
    readFrame(buffer) {
        if (buffer.length < 2)
            return null;
        const fin = (buffer[0] & 0x80) !== 0;
        const opcode = buffer[0] & 0x0f;
        let length = buffer[1] & 0x7f;
        let offset = 2;
        if (length === 126) {
            if (buffer.length < 4)
                return null;
            length = buffer.readUInt16BE(2);
            offset = 4;
        } else if (length === 127) {
            if (buffer.length < 10)
                return null;
            length = Number(buffer.readBigUInt64BE(2));
            offset = 10;
        }
        if (buffer.length < offset + length)
            return null;
        return { fin, opcode, payload: buffer.subarray(offset, offset + length), size: offset + length };
    }
    onFrame({ fin, opcode, payload }) {
        if (opcode === 0x8) {
            this.closeCode = payload.length >= 2 ? payload.readUInt16BE(0) : 1005;
            this.writeFrame(0x8, payload.subarray(0, 2));
            this.socket.end();
            this.inbox.close();
        } else if (opcode === 0x9) {
            this.writeFrame(0xa, payload);
        } else if (opcode === 0x1 || opcode === 0x0) {
            this.fragments.push(payload);
            if (fin) {
                this.inbox.push('message', Buffer.concat(this.fragments).toString('utf8'));
                this.fragments = [];
            }
        }
    }
    writeFrame(opcode, payload) {
        const mask = crypto.randomBytes(4);
        let header;
        if (payload.length < 126) {
            header = Buffer.from([0x80 | opcode, 0x80 | payload.length]);
        } else if (payload.length < 65536) {
            header = Buffer.alloc(4);
            header[0] = 0x80 | opcode;
            header[1] = 0x80 | 126;
            header.writeUInt16BE(payload.length, 2);
        } else {
            header = Buffer.alloc(10);
            header[0] = 0x80 | opcode;
            header[1] = 0x80 | 127;
            header.writeBigUInt64BE(BigInt(payload.length), 2);
        }
        const masked = Buffer.alloc(payload.length);
        for (let i = 0; i < payload.length; ++i)
            masked[i] = payload[i] ^ mask[i % 4];
        if (!this.socket.destroyed)
            this.socket.write(Buffer.concat([header, mask, masked]));
    }
    sendText(text) {
        this.writeFrame(0x1, Buffer.from(text, 'utf8'));
    }
    close() {
        this.writeFrame(0x8, Buffer.from([0x03, 0xe8]));
        setTimeout(() => this.socket.destroy(), 200);
    }
}

// Starts a host for one case and opens its connections on demand.
class Host {
    static async start(command, fixture, transport, patience) {
        const program = new Program(command, ['--fixture', fixture, '--transport', transport],
            { messagesOnStdout: transport === 'stdio' });
        const host = new Host(program, transport);
        if (transport !== 'stdio') {
            const timer = new Promise((resolve) => setTimeout(resolve, 5000 * patience));
            host.address = await Promise.race([program.firstLine, timer]);
            if (!host.address) {
                await program.stop();
                throw new Error(`the host printed no address (${program.printed.slice(-3).join(' | ')})`);
            }
        }
        return host;
    }
    constructor(program, transport) {
        this.program = program;
        this.transport = transport;
        this.opened = 0;
    }
    async connect() {
        ++this.opened;
        if (this.transport === 'stdio') {
            if (this.opened > 1)
                throw new Error('standard input and output carry one client only');
            return new StdioConnection(this.program);
        }
        if (this.transport === 'local')
            return LocalConnection.open(this.address);
        return WebSocketConnection.open(this.address);
    }
    stop() {
        return this.program.stop();
    }
}

// A client adapter: one JSON object a line each way.
class Adapter {
    constructor(command) {
        this.program = new Program(command, [], { messagesOnStdout: true });
        this.inbox = new Inbox();
        lineReader(this.program.child.stdout, (line) => {
            if (line.trim() === '')
                return;
            let value;
            try {
                value = JSON.parse(line);
            } catch {
                this.inbox.push('invalid', line);
                return;
            }
            if (value && typeof value === 'object' && 'wire' in value)
                this.inbox.push('message', value.wire);
            else if (value && typeof value === 'object' && 'seen' in value && value.seen && value.seen.event === 'unsupported') {
                // The client cannot do what the case asks: nothing more is waited for.
                this.inbox.push('unsupported', value.seen);
                this.inbox.close();
            } else if (value && typeof value === 'object' && 'seen' in value)
                this.inbox.push('seen', value.seen);
            else
                this.inbox.push('invalid', line);
        });
        this.program.child.stdout.on('end', () => this.inbox.close());
    }
    write(value) {
        this.program.child.stdin.write(JSON.stringify(value) + '\n');
    }
    stop() {
        return this.program.stop();
    }
}

module.exports = { Host, Adapter, splitCommand };
