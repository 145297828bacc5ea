// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

import QtQml 2.15
import QtTarvel 1.0

QtObject {
    property list<QtObject> parts: [
        Tarvel {
            id: channel
            registeredObjects: [counter]
        },
        QtObject {
            id: counter
            Tarvel.id: "counter"
            property int value: 0
        }
    ]
}
