// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// A client of the end-to-end test host, typed with the declarations generated from it.

import { QTarvel } from "qtarvel";
import type { Calculator, HostChannel, HostObjects, Task } from "./e2e-host.js";

declare const socket: WebSocket;
const transport = { send: (text: string) => socket.send(text), onmessage: null };

new QTarvel<HostObjects>(transport, async (channel: HostChannel) => {
    const calc: Calculator = channel.objects.calc;
    const sum: number = await calc.add(1, 2);
    const joined: string = await calc.add("a", "b");
    calc.add(1, 2, (total) => total.toFixed());
    calc.add(1, 2, (total) => total.toFixed(), (error) => error?.code);
    const later: string = await calc.add.withOptions({ timeout: 100 })("a", "b");
    await calc.add.withOptions({ signal: new AbortController().signal, onProgress: (value: unknown) => value })(1, 2);
    await calc["add(int,int)"](1, 2);
    calc.count = sum + joined.length + later.length;
    calc.countChanged.connect(() => calc.count.toFixed());
    const mode: Calculator.Mode = calc.Mode.Careful;
    const name: string = await calc.modeName(mode);
    calc.announced.connect((value, text) => value.toFixed() + text.toUpperCase());
    const task: Task | null = await calc.createTask(name);
    if (task) {
        const progress: number = await task.advance(2);
        task.name = `step ${progress}`;
        task.progressChanged.connect((now) => now.toFixed());
        await calc.nameOf(task);
        await calc.announceTask(task);
        // @ts-expect-error progress has no setter
        task.progress = 3;
        // @ts-expect-error advance takes a number of steps
        task.advance("far");
    }
    // An object whose class the host cannot tell has every member.
    const peer = await calc.registeredPeer();
    await peer?.transportCount();
    const remaining: Promise<number> = channel.objects.diag.transportCount();
    await remaining;

    // @ts-expect-error a number and a string fit no overload of add
    calc.add(1, "two");
    // @ts-expect-error count holds a number
    calc.count = "three";
    // @ts-expect-error 2 is no value of Mode
    calc.modeName(2);
    // @ts-expect-error the signal's first argument is a number
    calc.announced.connect((value: string) => value);
    // @ts-expect-error no object is published under this id
    channel.objects.nothing;
    // @ts-expect-error the enumeration has no such key
    calc.Mode.Slow;
    // @ts-expect-error diag has no add
    channel.objects.diag.add(1, 2);
    // @ts-expect-error withOptions offers the overloads too, and none takes a boolean
    calc.add.withOptions({ timeout: 100 })(true, false);
    // @ts-expect-error onProgress is a function
    calc.add.withOptions({ onProgress: 5 });
    // @ts-expect-error peer is a constant property
    calc.peer = null;
});
