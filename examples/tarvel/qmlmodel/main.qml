// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

import QtQml 2.15
import QtQml.Models 2.15
import QtTarvel 1.0

// A ListModel published as it is: a page that asks for models lists its rows and hears of
// every change, and the bed's functions change it.
QtObject {
    property list<QtObject> parts: [
        Tarvel {
            id: channel
            registeredObjects: [plants, bed]
        },
        ListModel {
            id: plants
            Tarvel.id: "plants"
            ListElement { name: "Tomato"; row: 1; watered: false }
            ListElement { name: "Basil"; row: 1; watered: true }
            ListElement { name: "Lettuce"; row: 2; watered: false }
        },
        QtObject {
            id: bed
            Tarvel.id: "bed"

            function plant(name, row) {
                plants.append({name: String(name), row: Number(row), watered: false});
                return plants.count;
            }
            function water(index) {
                if (index < 0 || index >= plants.count)
                    return false;
                plants.setProperty(index, "watered", true);
                return true;
            }
            function harvest(index) {
                if (index < 0 || index >= plants.count)
                    return false;
                plants.remove(index);
                return true;
            }
        }
    ]
}
