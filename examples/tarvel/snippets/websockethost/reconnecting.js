// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';
const WebSocket = require('ws');
const { QTarvel } = require('./qtarvel.js');

const connection = QTarvel.connect(process.argv[2], {
    WebSocket, // in a page, leave this out: the browser's WebSocket is used
    timeout: 5000,
    onstatechange(state, { attempt, delay }) {
        console.log(state === 'reconnecting' ? `reconnecting: attempt ${attempt} in ${delay} ms` : state);
    },
    async onready(channel) {
        const calc = channel.objects.calc;
        try {
            console.log('1 + 2 =', await calc.add(1, 2));
            console.log('no such overload:', await calc.add(1, 2, 3));
        } catch (error) {
            console.log(`refused: ${error.code}`);
        }
        connection.close();
    },
});
