// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// A client of the greenhouse demo, typed with the declarations generated from it.

import { QTarvel } from "qtarvel";
import type { HostObjects as Greenhouse, Sensor } from "./demo-host.js";

declare const socket: WebSocket;
const transport = { send: (text: string) => socket.send(text), onmessage: null };

new QTarvel<Greenhouse>(transport, async ({ objects }) => {
    const { board, calculator, sensor, tasks } = objects;
    const product: number = await calculator.compute(calculator.Operation.Multiply, 6, 7);
    board.title = `Greenhouse ${product}`;
    board.titleChanged.connect((title) => title.trim());
    const unit: Sensor.Unit = sensor.Unit.Fahrenheit;
    sensor.unit = unit;
    sensor.unitChanged.connect((now) => now === "Fahrenheit");
    sensor.thresholdCrossed.connect((temperature, rising) => (rising ? temperature : -temperature));
    const task = await tasks.addTask("Water the ferns", tasks.Priority.High);
    await tasks.removeTask(task);
    const removed: number = await tasks.clearCompleted();
    await calculator.add([1, 2, removed]);

    // @ts-expect-error compute takes an operation first
    calculator.compute("multiply", 6, 7);
    // @ts-expect-error time is read-only
    board.time = "noon";
    // @ts-expect-error 7 is no priority
    tasks.addTask("Prune", 7);
    // @ts-expect-error the unit is an enumeration value
    sensor.unit = "Kelvin";
});
