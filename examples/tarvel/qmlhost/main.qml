// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

import QtQml 2.15
import QtTarvel 1.0

// A document publishes its objects with no native glue: the channel lists them and
// each one carries its id.
QtObject {
    property list<QtObject> parts: [
        Tarvel {
            id: channel
            registeredObjects: [counter]
            // The host's WebSocket server connects one transport per client; they show
            // in channel.transports as if they had been listed here.
        },
        QtObject {
            id: counter
            Tarvel.id: "counter"
            property int value: 0

            function increment() {
                value += 1;
                return value;
            }
        },
        Timer {
            // tickInterval comes from the host's command line; 0 stops the ticking.
            interval: Math.max(tickInterval, 1)
            running: tickInterval > 0
            repeat: true
            onTriggered: counter.value += 1
        }
    ]
}
