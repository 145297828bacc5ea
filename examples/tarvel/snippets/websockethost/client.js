// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only
'use strict';
const WebSocket = require('ws');
const { QTarvel } = require('./qtarvel.js');

const ws = new WebSocket(process.argv[2]); // the URL the host printed
ws.on('open', () => {
    const transport = { send: (text) => ws.send(text), onmessage: null };
    ws.on('message', (data) => transport.onmessage({ data: data.toString() }));
    new QTarvel(transport, async (channel) => {
        const calc = channel.objects.calc;
        console.log('1 + 2 =', await calc.add(1, 2));
        calc.countChanged.connect(() => {
            console.log('count is now', calc.count);
            ws.close();
        });
        calc.count = 3;
    }, { errors: true, timeout: 5000 }); // the host's reasons, and no call waits for ever
});
