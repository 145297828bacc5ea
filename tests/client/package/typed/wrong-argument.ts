// SPDX-FileCopyrightText: 2026 The QtTarvel Authors
// SPDX-License-Identifier: LGPL-3.0-only

// Must not type-check: a text where the host's method takes a number.

import type { HostObjects } from "./e2e-host.js";

declare const objects: HostObjects;
objects.calc.createTask("a").then((task) => task?.advance("one step"));
